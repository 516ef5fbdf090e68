/*
 * Gathers the state of a Linux system from two places: files under the proc path and the
 * os-release path, and the output of uname and ps. collect_system_state is the entry that picks
 * the parts by its switches; the process list joins the files of each pid with the contexts from
 * one ps run. A value that cannot be had is left absent instead of stopping the collection. When
 * reads_ is set, command outcomes and refused process files are noted there, even though the
 * methods are const.
 */
#include "kavrel/linux_state/collector.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>

#include "kavrel/base/debug_log.h"
#include "kavrel/base/file_reader.h"
#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"
#include "kavrel/linux_state/parsers.h"
#include "kavrel/process/command_runner.h"

namespace kavrel {

namespace {

using namespace std::chrono_literals;

const log::DebugLog kLog("kavrel/linux_state");

constexpr auto kUnameTimeout = 5s;
constexpr auto kPsTimeout = 10s;

// Standard output of a run that completed with status 0; any other outcome
// leaves the caller's value absent (noted in `reads`), and the output of a
// failed run is ignored.
std::optional<std::string> successful_output(const std::vector<std::string>& argv,
                                             std::chrono::milliseconds timeout,
                                             SourceReads* reads) {
  CommandOutcome outcome = run_command(argv, timeout);
  // Both tests are needed: a run that did not complete, such as one that timed out, has no exit
  // status to rely on.
  const bool usable = outcome.completed() && outcome.exit_status == 0;
  // Noted before the early return, so that failed runs are recorded as well; a null reads only
  // switches the noting off.
  if (reads) reads->note(argv, outcome, usable, timeout);
  if (!usable) return std::nullopt;
  // The value is read from the part kept.
  if (std::string dropped = dropped_output(outcome); !dropped.empty()) {
    kLog.debug(text::join(argv, " ") + ": " + dropped);
  }
  return std::move(outcome.out);
}

// A file of a process that exists but could not be read (a process that has
// ended since is no unread source).
bool unreadable(const std::string& path) {
  // errno is looked at only after access has failed, which the order of the && operands ensures. A
  // file refused with EACCES gives true; one whose process is gone gives false.
  return ::access(path.c_str(), R_OK) != 0 && errno != ENOENT && errno != ESRCH;
}

// An empty file gives an empty string, not an absent value; absent means that the read failed.
std::optional<std::string> read_trimmed(const std::string& path) {
  auto content = fs::read_text(path);
  if (!content) return std::nullopt;
  return std::string(text::trim(*content));
}

}  // namespace

// Lines reach on_line while ps is still running, before its outcome is known. A caller must
// therefore throw away what it has gathered when this returns false, as both callers here do by
// returning an empty result.
bool LinuxStateCollector::read_ps(const std::function<void(std::string_view)>& on_line) const {
  const std::vector<std::string> argv = {"ps", "-auxZ"};
  CommandOutcome outcome = run_command_lines(argv, kPsTimeout, on_line);
  const bool usable = outcome.completed() && outcome.exit_status == 0;
  if (reads_) reads_->note(argv, outcome, usable, kPsTimeout);
  return usable;
}

LinuxStateCollector::LinuxStateCollector(std::string proc_path, std::string os_release_path)
    : proc_path_(std::move(proc_path)), os_release_path_(std::move(os_release_path)) {}

// With the proc path "/proc", pid 42 and "attr/current" name /proc/42/attr/current. The path is a
// member, so another directory of the same layout can stand in for /proc.
std::string LinuxStateCollector::process_file(std::int64_t pid, const std::string& name) const {
  return fs::join(fs::join(proc_path_, std::to_string(pid)), name);
}

std::optional<std::string> LinuxStateCollector::get_linux_type() const {
  if (!fs::is_regular_file(os_release_path_)) return std::nullopt;
  auto content = fs::read_text(os_release_path_);
  if (!content) return std::nullopt;
  return linux_state::parse_pretty_name(*content);
}

std::optional<std::string> LinuxStateCollector::get_kernel_version() const {
  auto out = successful_output({"uname", "-a"}, kUnameTimeout, reads_);
  if (!out) return std::nullopt;
  return std::string(text::trim(*out));
}

std::optional<std::string> LinuxStateCollector::get_process_name(std::int64_t pid) const {
  // Read as raw bytes because the kernel separates the arguments in cmdline with NUL bytes.
  auto bytes = fs::read_bytes(process_file(pid, "cmdline"));
  if (!bytes) return std::nullopt;
  return linux_state::first_cmdline_element(*bytes);
}

std::optional<std::string> LinuxStateCollector::get_process_limits(std::int64_t pid) const {
  return read_trimmed(process_file(pid, "limits"));
}

std::optional<std::string> LinuxStateCollector::get_process_cgroup(std::int64_t pid) const {
  return read_trimmed(process_file(pid, "cgroup"));
}

std::optional<std::string> LinuxStateCollector::get_process_selinux_context(
    std::int64_t pid) const {
  auto context = read_trimmed(process_file(pid, "attr/current"));
  // An empty context is turned into an absent one, unlike limits and cgroup, which keep an empty
  // string.
  if (!context || context->empty()) return std::nullopt;
  return context;
}

std::map<std::int64_t, std::string> LinuxStateCollector::_get_selinux_contexts_from_ps() const {
  linux_state::ContextMapParser parser;
  // A failed ps gives an empty map, so every process is then listed without a context.
  if (!read_ps([&parser](std::string_view line) { parser.add_line(line); })) return {};
  return parser.take();
}

std::vector<std::int64_t> LinuxStateCollector::_get_process_pids() const {
  std::vector<std::int64_t> pids;
  auto names = fs::list_directory(proc_path_);
  if (!names) return pids;
  for (const std::string& name : *names) {
    // The name test first: it is free, and it drops self, sys and the like
    // without a stat.
    auto pid = text::parse_int(name);
    // Only names that parse as integers are pids.
    if (!pid) continue;
    // An entry that vanished since the listing is not a directory.
    if (!fs::is_directory(fs::join(proc_path_, name))) continue;
    pids.push_back(*pid);
  }
  // Puts the pids in numeric order, whatever order the directory listing had: 9 comes before 10,
  // which a sort by name would reverse.
  stable_sort_by(pids, std::less<>());
  return pids;
}

// The process may end between any two of these reads, so each field is filled or left absent on
// its own. The context comes from the map and not from attr/current, which saves a read per
// process.
ProcessInfo LinuxStateCollector::read_process(
    std::int64_t pid, const std::map<std::int64_t, std::string>& contexts) const {
  ProcessInfo info{
      .pid = pid, .name = std::nullopt, .limits = std::nullopt, .cgroup = std::nullopt};
  info.name = get_process_name(pid);
  info.limits = get_process_limits(pid);
  info.cgroup = get_process_cgroup(pid);
  if (auto it = contexts.find(pid); it != contexts.end()) info.selinux_context = it->second;
  return info;
}

std::vector<ProcessInfo> LinuxStateCollector::get_processes() const {
  // One ps run serves all processes. It comes before the listing, so a process started in between
  // appears without a context.
  const auto contexts = _get_selinux_contexts_from_ps();
  const std::vector<std::int64_t> pids = _get_process_pids();
  std::vector<ProcessInfo> processes;
  processes.reserve(pids.size());
  std::size_t refused = 0, of_processes = 0;
  for (std::int64_t pid : pids) {
    processes.push_back(read_process(pid, contexts));
    const ProcessInfo& p = processes.back();
    // Only a value that is absent may have been refused.
    std::size_t here = 0;
    // The check runs after the failed read, so a process that has ended by then is not counted as
    // refused. Contexts are left out of the count, because they do not come from these files.
    if (!p.name && unreadable(process_file(pid, "cmdline"))) ++here;
    if (!p.limits && unreadable(process_file(pid, "limits"))) ++here;
    if (!p.cgroup && unreadable(process_file(pid, "cgroup"))) ++here;
    refused += here;
    // Counts processes where refused counts files: one process refusing limits and another
    // refusing all three files give "4 entries of 2 processes could not be read".
    of_processes += here > 0 ? 1 : 0;
  }
  // One summary note covers all pids, so that a run without privileges does not add an unread
  // source for each process.
  if (reads_ && refused > 0) {
    reads_->note_unread(fs::join(proc_path_, "<pid>/cmdline, limits and cgroup"),
                        std::to_string(refused) + (refused == 1 ? " entry" : " entries") + " of " +
                            std::to_string(of_processes) +
                            (of_processes == 1 ? " process" : " processes") + " could not be read");
  }
  return processes;
}

std::vector<ProcessOverviewEntry> LinuxStateCollector::get_ps_overview() const {
  linux_state::OverviewParser parser;
  if (!read_ps([&parser](std::string_view line) { parser.add_line(line); })) return {};
  return parser.take();
}

// The parts are independent, and one that is switched off keeps its initial value. With both
// process data and the overview switched on, ps runs twice, so the two can differ in the processes
// they show.
LinuxSystemState LinuxStateCollector::collect_system_state(Switches switches) const {
  LinuxSystemState state{.os_info = {}, .processes = {}};
  if (switches.include_linux_type_version) {
    state.os_info.linux_type = get_linux_type();
    state.os_info.kernel_version = get_kernel_version();
  }
  if (switches.include_proc_data) state.processes = get_processes();
  if (switches.include_ps_overview) state.ps_overview = get_ps_overview();
  return state;
}

}  // namespace kavrel
