#include "kavrel/linux_state/records.h"

namespace kavrel {

Dict LinuxOSInfo::to_dict() const {
  Dict d = Dict::object();
  d["linux_type"] = optional_value(linux_type);
  d["kernel_version"] = optional_value(kernel_version);
  return d;
}

Dict ProcessInfo::to_dict() const {
  Dict d = Dict::object();
  d["pid"] = pid;
  d["name"] = optional_value(name);
  d["limits"] = optional_value(limits);
  d["cgroup"] = optional_value(cgroup);
  d["selinux_context"] = optional_value(selinux_context);
  return d;
}

Dict ProcessOverviewEntry::to_dict() const {
  Dict d = Dict::object();
  d["pid"] = pid;
  d["selinux_context"] = selinux_context;
  d["user"] = user;
  d["vsz"] = vsz;
  d["rss"] = rss;
  d["stat"] = stat;
  d["command"] = command;
  return d;
}

Dict LinuxSystemState::to_dict() const {
  Dict d = Dict::object();
  d["os_info"] = os_info.to_dict();
  d["processes"] = list_of(processes);
  d["ps_overview"] = list_of(ps_overview);
  return d;
}

}  // namespace kavrel
