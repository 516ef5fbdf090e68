// Records of the Linux side of a report, with their dictionary form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/base/dict.h"

namespace kavrel {

/// Distribution and kernel.
struct LinuxOSInfo {
  std::optional<std::string> linux_type;      // the distribution's pretty name
  std::optional<std::string> kernel_version;  // the kernel identification line
  Dict to_dict() const;
  bool operator==(const LinuxOSInfo&) const = default;
};

/// Per-process data read under /proc.
struct ProcessInfo {
  std::int64_t pid;
  std::optional<std::string> name;    // first element of the command line
  std::optional<std::string> limits;  // the resource-limits table
  std::optional<std::string> cgroup;  // control-group membership lines
  std::optional<std::string> selinux_context = std::nullopt;
  Dict to_dict() const;
  bool operator==(const ProcessInfo&) const = default;
};

/// One line of the `ps -auxZ` overview.
struct ProcessOverviewEntry {
  std::int64_t pid;
  std::string selinux_context;
  std::string user;
  std::int64_t vsz;  // KiB
  std::int64_t rss;  // KiB
  std::string stat;
  std::string command;  // may be empty
  Dict to_dict() const;
  bool operator==(const ProcessOverviewEntry&) const = default;
};

/// The dictionary form of a Linux system state from its parts, which a report
/// holds apart.
Dict linux_state_dict(const LinuxOSInfo& os_info, const std::vector<ProcessInfo>& processes,
                      const std::vector<ProcessOverviewEntry>& ps_overview);

/// What the Linux state collector returns.
struct LinuxSystemState {
  LinuxOSInfo os_info;
  std::vector<ProcessInfo> processes;
  std::vector<ProcessOverviewEntry> ps_overview = {};
  Dict to_dict() const;
  bool operator==(const LinuxSystemState&) const = default;
};

}  // namespace kavrel
