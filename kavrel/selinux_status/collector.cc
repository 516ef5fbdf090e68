#include "kavrel/selinux_status/collector.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kavrel/base/console.h"
#include "kavrel/base/debug_log.h"
#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/denial_merge.h"
#include "kavrel/process/command_runner.h"
#include "kavrel/process/privilege.h"
#include "kavrel/selinux_status/relabel.h"
#include "kavrel/selinux_status/status_parsers.h"

namespace kavrel {

namespace {

using namespace std::chrono_literals;

const log::DebugLog kLog("kavrel/selinux_status");

// A selinuxfs or configuration file read as text, when it is a regular file.
std::optional<std::string> read_regular(const std::string& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  return fs::read_text(path);
}

// A command whose standard output is used: it ended by itself with status 0.
bool delivered(const CommandOutcome& run) { return run.completed() && run.exit_status == 0; }

// What a command's outcome dropped of its output, for the log.
void log_dropped(std::string_view command, const CommandOutcome& run) {
  std::string dropped = dropped_output(run);
  if (!dropped.empty()) kLog.debug(std::string(command) + ": " + dropped);
}

}  // namespace

SELinuxStatusCollector::SELinuxStatusCollector(std::string selinuxfs, std::string config_path)
    : selinuxfs_(std::move(selinuxfs)), config_path_(std::move(config_path)) {}

std::optional<AVCStats> SELinuxStatusCollector::get_avc_stats() const {
  std::string path = fs::join(selinuxfs_, "avc/cache_stats");
  if (!fs::is_regular_file(path)) return std::nullopt;
  // Counters that do not decode as UTF-8 are not the kernel's table.
  std::optional<std::string> bytes = fs::read_bytes(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return parse_cache_stats(*bytes);
}

std::vector<SELinuxModule> SELinuxStatusCollector::get_loaded_modules() const {
  const std::vector<std::string> argv = privilege::command({"semodule", "-l"});
  CommandOutcome run = run_command(argv, 5s);
  note_read(argv, run, delivered(run), 5s);
  switch (run.kind) {
    case CommandOutcome::Kind::not_found:
      kLog.debug("semodule command not found");
      return {};
    case CommandOutcome::Kind::timed_out:
      kLog.debug("semodule command timed out");
      return {};
    case CommandOutcome::Kind::interrupted:
      kLog.debug("semodule command interrupted");
      return {};
    case CommandOutcome::Kind::start_failed:
      kLog.debug("Error running semodule: " + run.error);
      return {};
    case CommandOutcome::Kind::completed:
      break;
  }
  log_dropped("semodule -l", run);
  if (run.exit_status == 0) return parse_module_list(run.out);
  if (run.err.find("Permission denied") != std::string::npos) {
    console::message(
        "Error: Permission denied when running semodule -l. Try running with root "
        "privileges.\n");
    kLog.debug(
        "Cannot collect SELinux modules: Permission denied. Try running with elevated privileges "
        "(sudo).");
    return {};
  }
  kLog.debug("semodule -l failed: " + std::string(text::trim(run.err)));
  return {};
}

std::optional<std::string> SELinuxStatusCollector::get_policy_enforcement() const {
  std::optional<std::string> content = read_regular(fs::join(selinuxfs_, "enforce"));
  if (!content) return std::nullopt;
  return enforcement_name(*content);
}

std::vector<std::string> SELinuxStatusCollector::get_alternative_policies() const {
  if (!fs::is_directory(config_path_)) return {};
  // A listing cut short by an error still yields the names read before it,
  // and an entry that cannot be examined is simply not a policy directory.
  std::vector<std::string> policies;
  for (fs::NamedEntry& entry : fs::sorted_entries(config_path_)) {
    if (entry.raw == "default") continue;
    std::string dir = fs::join(config_path_, entry.raw);
    if (fs::is_directory(dir) && fs::is_directory(fs::join(dir, "policy"))) {
      policies.push_back(std::move(entry.name));
    }
  }
  return policies;
}

std::optional<std::string> SELinuxStatusCollector::get_policy_version() const {
  std::optional<std::string> content = read_regular(fs::join(selinuxfs_, "policyvers"));
  if (!content) return std::nullopt;
  return std::string(text::trim(*content));
}

std::optional<std::string> SELinuxStatusCollector::get_policy_type() const {
  std::optional<std::string> content = read_regular(fs::join(config_path_, "config"));
  if (!content) return std::nullopt;
  return parse_policy_type(*content);
}

DenialMerge SELinuxStatusCollector::read_denial_logs(bool group) const {
  // Once the audit daemon runs, the kernel hands it the AVC records instead of
  // logging them, so the kernel log keeps only what came before; the audit
  // records since boot cover the same window. Each source is counted as it
  // streams in and counts only when its command ended with status 0 (ausearch
  // ends with 1 when it finds nothing, and is missing where no daemon runs).
  // Only lines holding the denial marker are decoded and looked at, in both
  // sources: its "v" is the rarest of its bytes in kernel logs, so the search
  // runs from "v" to "v".
  const LineFilter marker{kDenialMarker, 1};
  DenialMerge denials(group);
  const std::vector<std::string> dmesg = privilege::command({"dmesg"});
  CommandOutcome kernel = run_command_lines(
      dmesg, 10s, [&](std::string_view line) { denials.add_kernel_line(line); }, marker);
  log_dropped("dmesg", kernel);
  denials.end_kernel_log(delivered(kernel));
  note_read(dmesg, kernel, delivered(kernel), 10s);
  const std::vector<std::string> ausearch =
      privilege::command({"ausearch", "-m", "AVC,USER_AVC", "--raw", "-ts", "boot"});
  CommandOutcome audit = run_command_lines(
      ausearch, 10s, [&](std::string_view line) { denials.add_audit_line(line); }, marker);
  log_dropped("ausearch", audit);
  denials.end_audit_log(delivered(audit));
  // Status 1 with nothing on standard error is ausearch finding no record.
  const bool found_nothing =
      audit.completed() && audit.exit_status == 1 && text::trim(audit.err).empty();
  note_read(ausearch, audit, delivered(audit) || found_nothing, 10s, SourceReads::Tool::optional);
  return denials;
}

std::vector<AVCDenial> SELinuxStatusCollector::get_avc_denials(std::int64_t max_count) const {
  return read_denial_logs(false).most_frequent(max_count);
}

SELinuxStatusCollector::AVCDenialReading SELinuxStatusCollector::read_avc_denials(
    std::int64_t max_count) const {
  DenialMerge denials = read_denial_logs(true);
  return {denials.most_frequent(max_count), denials.groups()};
}

std::vector<RelabelPath> SELinuxStatusCollector::get_relabel_paths(std::int64_t max_count) const {
  RelabelCounter counter;
  const std::vector<std::string> argv = privilege::command({"restorecon", "-nvR", "/"});
  CommandOutcome run =
      run_command_lines(argv, 120s, [&](std::string_view line) { counter.add_line(line); });
  log_dropped("restorecon -nvR /", run);
  // restorecon ends with 1 when it met files it could not handle; its lines still count.
  const bool usable = run.completed() && (run.exit_status == 0 || run.exit_status == 1);
  note_read(argv, run, usable, 120s);
  if (!usable) return {};
  return counter.largest(max_count);
}

SELinuxStatus SELinuxStatusCollector::collect_status(Switches switches,
                                                     std::vector<AVCDenialGroup>* groups) const {
  SELinuxStatus status;
  if (switches.include_avc_stats) status.avc_stats = get_avc_stats();
  if (switches.include_loaded_modules) status.loaded_modules = get_loaded_modules();
  if (switches.include_policy_enforcement) status.policy_enforcement = get_policy_enforcement();
  if (switches.include_alternative_policies) {
    status.alternative_policies = get_alternative_policies();
  }
  if (switches.include_policy_version) status.policy_version = get_policy_version();
  if (switches.include_policy_type) status.policy_type = get_policy_type();
  if (switches.include_avc_denials) {
    if (groups) {
      AVCDenialReading denials = read_avc_denials();
      status.avc_denials = std::move(denials.most_frequent);
      *groups = std::move(denials.groups);
    } else {
      status.avc_denials = get_avc_denials();
    }
  }
  if (switches.include_relabel_paths) status.relabel_paths = get_relabel_paths();
  return status;
}

}  // namespace kavrel
