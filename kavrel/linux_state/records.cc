/*
 * Builds the dictionary form of the Linux records, from which the report's JSON is encoded.
 * Optional fields go through optional_value, so an absent one stays as a null member instead of
 * vanishing, and readers can look the key up without testing for it. LinuxSystemState::to_dict and
 * a report that holds the parts separately share linux_state_dict.
 */
#include "kavrel/linux_state/records.h"

namespace kavrel {

Dict LinuxOSInfo::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "linux_type", optional_value(linux_type));
  add_member(d, "kernel_version", optional_value(kernel_version));
  return d;
}

// write_process streams these members in this same order; change both together.
Dict ProcessInfo::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "pid", pid);
  add_member(d, "name", optional_value(name));
  add_member(d, "limits", optional_value(limits));
  add_member(d, "cgroup", optional_value(cgroup));
  add_member(d, "selinux_context", optional_value(selinux_context));
  return d;
}

Dict ProcessOverviewEntry::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "pid", pid);
  add_member(d, "selinux_context", selinux_context);
  add_member(d, "user", user);
  add_member(d, "vsz", vsz);
  add_member(d, "rss", rss);
  add_member(d, "stat", stat);
  add_member(d, "command", command);
  return d;
}

Dict linux_state_dict(const LinuxOSInfo& os_info, const std::vector<ProcessInfo>& processes,
                      const std::vector<ProcessOverviewEntry>& ps_overview) {
  Dict d = Dict::object();
  add_member(d, "os_info", os_info.to_dict());
  add_member(d, "processes", list_of(processes));
  add_member(d, "ps_overview", list_of(ps_overview));
  return d;
}

Dict LinuxSystemState::to_dict() const { return linux_state_dict(os_info, processes, ps_overview); }

}  // namespace kavrel
