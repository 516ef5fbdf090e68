// The Linux side of a report: distribution, kernel, per-process data under
// /proc with each process's security context, and the `ps -auxZ` overview.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/linux_state/records.h"

namespace kavrel {

class LinuxStateCollector {
 public:
  explicit LinuxStateCollector(std::string proc_path = "/proc",
                               std::string os_release_path = "/etc/os-release");

  std::optional<std::string> get_linux_type() const;
  std::optional<std::string> get_kernel_version() const;
  std::optional<std::string> get_process_name(std::int64_t pid) const;
  std::optional<std::string> get_process_limits(std::int64_t pid) const;
  std::optional<std::string> get_process_cgroup(std::int64_t pid) const;
  std::optional<std::string> get_process_selinux_context(std::int64_t pid) const;
  std::vector<ProcessInfo> get_processes() const;
  std::vector<ProcessOverviewEntry> get_ps_overview() const;

  struct Switches {
    bool include_proc_data = true;
    bool include_ps_overview = true;
    bool include_linux_type_version = true;
  };
  LinuxSystemState collect_system_state(Switches switches) const;
  LinuxSystemState collect_system_state() const { return collect_system_state(Switches{}); }

  const std::string& proc_path() const { return proc_path_; }
  const std::string& os_release_path() const { return os_release_path_; }

 private:
  std::map<std::int64_t, std::string> _get_selinux_contexts_from_ps() const;
  std::vector<std::int64_t> _get_process_pids() const;

  std::string proc_path_;
  std::string os_release_path_;
};

}  // namespace kavrel
