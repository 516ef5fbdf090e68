#include "kavrel/linux_state/records.h"

namespace kavrel {

Dict LinuxOSInfo::to_dict() const {
  return Dict{{"linux_type", optional_value(linux_type)},
              {"kernel_version", optional_value(kernel_version)}};
}

Dict ProcessInfo::to_dict() const {
  return Dict{{"pid", pid},
              {"name", optional_value(name)},
              {"limits", optional_value(limits)},
              {"cgroup", optional_value(cgroup)},
              {"selinux_context", optional_value(selinux_context)}};
}

Dict ProcessOverviewEntry::to_dict() const {
  return Dict{{"pid", pid},        {"selinux_context", selinux_context},
              {"user", user},      {"vsz", vsz},
              {"rss", rss},        {"stat", stat},
              {"command", command}};
}

Dict linux_state_dict(const LinuxOSInfo& os_info, const std::vector<ProcessInfo>& processes,
                      const std::vector<ProcessOverviewEntry>& ps_overview) {
  return Dict{{"os_info", os_info.to_dict()},
              {"processes", list_of(processes)},
              {"ps_overview", list_of(ps_overview)}};
}

Dict LinuxSystemState::to_dict() const { return linux_state_dict(os_info, processes, ps_overview); }

}  // namespace kavrel
