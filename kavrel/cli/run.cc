#include "kavrel/cli/run.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/checker.h"
#include "kavrel/cli/options.h"
#include "kavrel/cli/output_write.h"
#include "kavrel/cli/restore_guard.h"
#include "kavrel/cli/summary.h"
#include "kavrel/command_runner.h"
#include "kavrel/exporter/text_report.h"

namespace kavrel {

namespace {

std::vector<std::string> g_process_arguments;

std::string system_name() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return u.sysname;
}

// Where the run flow's messages go: standard output, except when standard
// output carries the JSON document, which then stands there alone.
std::ostream* g_messages = &std::cout;

// Messages are flushed one by one so that they stand in order with what the
// commands started afterwards (sudo's prompt) write to the terminal.
void say(const std::string& line) { *g_messages << line << '\n' << std::flush; }
void blank() { *g_messages << '\n' << std::flush; }

// Switches back to enforcing with the restore messages; never throws. True
// when enforcing is back.
bool restore_enforcing() {
  blank();
  say("Restoring SELinux to ENFORCING mode...");
  bool restored = false;
  try {
    restored = _set_selinux_mode("1");
  } catch (const std::exception&) {
    restored = false;
  }
  disarm_enforcing_restore();
  say(restored ? "\u2713 Restored to ENFORCING mode"
               : "\u2717 Failed to restore ENFORCING mode (requires root)");
  blank();
  return restored;
}

SELinuxChecker::Switches switches_from(const ParsedOptions& o) {
  return {.include_booleans = !o.no_booleans,
          .include_proc_data = !o.no_proc_data,
          .include_ps_overview = !o.no_ps_overview,
          .include_linux_type_version = !o.no_linux_type_version,
          .include_avc_stats = !o.no_avc_stats,
          .include_loaded_modules = !o.no_loaded_modules,
          .include_policy_enforcement = !o.no_policy_enforcement,
          .include_alternative_policies = !o.no_alternative_policies,
          .include_policy_version = !o.no_policy_type,
          .include_policy_type = !o.no_policy_type,
          .include_avc_denials = !o.no_avc_denials,
          .include_relabel_paths = o.relabel_paths};
}

int export_report(const SELinuxReport& report, const std::string& filename) {
  try {
    TextReportExporter exporter;
    std::string path = exporter.export_(report, filename);
    // An earlier line that could not be written leaves the stream failed;
    // this line is tried afresh so that a failure is its own.
    std::cout.clear();
    errno = 0;
    std::cout << "\u2705 Report successfully exported to: " << path << '\n' << std::flush;
    if (!std::cout) {
      const int err = errno != 0 ? errno : EIO;
      throw ExportError("[Errno " + std::to_string(err) + "] " + std::strerror(err));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "\u274c Export failed: " << e.what() << '\n' << std::flush;
    return 1;
  }
}

}  // namespace

void record_restored_mode(SELinuxReport& report) {
  if (report.current_mode == "permissive") report.current_mode = "enforcing";
  if (report.selinux_status && report.selinux_status->policy_enforcement == "permissive") {
    report.selinux_status->policy_enforcement = "enforcing";
  }
}

void set_process_arguments(int argc, char** argv) {
  g_process_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> _get_selinux_mode(const std::string& enforce_path) {
  auto content = fs::read_text(enforce_path);
  if (!content) return std::nullopt;
  return text::trim(*content) == "1" ? "enforcing" : "permissive";
}

bool _set_selinux_mode(const std::string& mode) {
  CommandOutcome outcome = run_command({"sudo", "setenforce", mode}, std::nullopt);
  switch (outcome.kind) {
    case CommandOutcome::Kind::completed:
      return outcome.exit_status == 0;
    case CommandOutcome::Kind::not_found:
    case CommandOutcome::Kind::timed_out:
      return false;
    case CommandOutcome::Kind::start_failed:
      break;
  }
  throw std::runtime_error("could not start sudo: " + outcome.error);
}

int main(std::optional<std::vector<std::string>> argv) {
  std::vector<std::string> args = argv ? std::move(*argv) : g_process_arguments;

  hold_closed_standard_streams();
  if (system_name() != "Linux") {
    std::cerr << "The system is not running Linux\n" << std::flush;
    return 1;
  }
  ParsedOptions options = build_parser().parse(args);
  const bool exporting = options.export_ && !options.export_->empty();
  g_messages = options.json && !exporting ? &std::cerr : &std::cout;

  say("The program will ask for your sudo password to collect certain SELinux information. If "
      "left empty it will skip the privileged operations.");

  const std::optional<std::string> original_mode = _get_selinux_mode();
  std::optional<std::string> current_mode = original_mode;
  bool switched = false;
  try {
    if (current_mode == "enforcing") {
      blank();
      say("\u26a0\ufe0f  SELinux is in ENFORCING mode. Some tests may not be performed due to "
          "access "
          "restrictions.");
      say("    Switching to PERMISSIVE mode temporarily to allow full analysis. Please provide "
          "root password. Leave it blank to skip ...");
      if (_set_selinux_mode("0")) {
        arm_enforcing_restore();
        switched = true;
        say("    \u2713 Switched to PERMISSIVE mode");
        current_mode = "permissive";
      } else {
        say("    \u2717 Failed to switch to PERMISSIVE mode (requires root)");
        say("    Continuing with ENFORCING mode - some checks may be limited");
        blank();
      }
    }

    SELinuxReport report = SELinuxChecker().generate_report(switches_from(options));

    if (original_mode == "enforcing" && current_mode == "permissive") {
      switched = false;
      // The report was read while this run held the machine permissive; once
      // enforcing is back, it tells the mode the machine is really in.
      if (restore_enforcing()) record_restored_mode(report);
    }

    if (exporting) return export_report(report, *options.export_);
    std::string output = options.json ? to_json_document(report) : _format_report(report);
    output += '\n';
    if (!write_output(output)) return 1;
    return report.present ? 0 : 1;
  } catch (const std::exception& e) {
    if (switched) restore_enforcing();
    std::cerr << "kavrel: unexpected failure: " << e.what() << '\n' << std::flush;
    return 1;
  } catch (...) {
    if (switched) restore_enforcing();
    std::cerr << "kavrel: unexpected failure\n" << std::flush;
    return 1;
  }
}

}  // namespace kavrel
