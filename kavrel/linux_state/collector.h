// The Linux side of a report: distribution, kernel, per-process data under
// /proc with each process's security context, and the `ps -auxZ` overview.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/linux_state/records.h"
#include "kavrel/process/source_reads.h"

namespace kavrel {

/// Reads afresh on every call and keeps no state beside its two paths, which
/// are used as given. Never throws and prints nothing: a file that cannot be
/// read or a command that fails leaves the value absent or the list shorter.
class LinuxStateCollector {
 public:
  explicit LinuxStateCollector(std::string proc_path = "/proc",
                               std::string os_release_path = "/etc/os-release");

  /// PRETTY_NAME of the release file; absent when it is not a regular file
  /// (links followed), cannot be read or has no such line.
  std::optional<std::string> get_linux_type() const;
  /// Trimmed output of `uname -a` (5 s limit); absent on any failure.
  std::optional<std::string> get_kernel_version() const;
  /// First element of the process's cmdline; absent when it is empty or unreadable.
  std::optional<std::string> get_process_name(std::int64_t pid) const;
  /// The process's limits table, trimmed; absent when unreadable.
  std::optional<std::string> get_process_limits(std::int64_t pid) const;
  /// The process's cgroup lines, trimmed; absent when unreadable.
  std::optional<std::string> get_process_cgroup(std::int64_t pid) const;
  /// The process's attr/current, trimmed; absent when empty or unreadable.
  std::optional<std::string> get_process_selinux_context(std::int64_t pid) const;
  /// One record per process directory, ascending by pid, contexts from `ps -auxZ`.
  std::vector<ProcessInfo> get_processes() const;
  /// Every parsable line of a `ps -auxZ` listing (10 s limit), in listing order.
  std::vector<ProcessOverviewEntry> get_ps_overview() const;

  struct Switches {
    bool include_proc_data = true;
    bool include_ps_overview = true;
    bool include_linux_type_version = true;
  };
  /// Distribution and kernel, then the per-process data, then the overview,
  /// each only when its switch is on; with all off nothing is read or run.
  LinuxSystemState collect_system_state(Switches switches) const;
  LinuxSystemState collect_system_state() const { return collect_system_state(Switches{}); }

  /// `ps` and `uname` that gave nothing usable, and the /proc entries that
  /// exist but could not be read (counted as one source), are noted in
  /// `reads` from now on (none when null, the default).
  void record_reads_in(SourceReads* reads) { reads_ = reads; }

  const std::string& proc_path() const { return proc_path_; }
  const std::string& os_release_path() const { return os_release_path_; }

 private:
  /// Pid to security context from one `ps -auxZ` listing; empty when ps fails.
  std::map<std::int64_t, std::string> _get_selinux_contexts_from_ps() const;
  /// Pids of the numeric directories under proc_path, ascending.
  std::vector<std::int64_t> _get_process_pids() const;

  /// `name` inside the directory of process `pid`.
  std::string process_file(std::int64_t pid, const std::string& name) const;
  /// One record: command line, limits and cgroup read in that order, the
  /// context taken from `contexts`.
  ProcessInfo read_process(std::int64_t pid,
                           const std::map<std::int64_t, std::string>& contexts) const;

  /// Runs `ps -auxZ`, handing each line on; true when it completed with
  /// status 0 (else what was handed on is to be dropped).
  bool read_ps(const std::function<void(std::string_view)>& on_line) const;

  std::string proc_path_;
  std::string os_release_path_;
  SourceReads* reads_ = nullptr;
};

}  // namespace kavrel
