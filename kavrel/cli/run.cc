#include "kavrel/cli/run.h"

#include <signal.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kavrel/base/console.h"
#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/checker.h"
#include "kavrel/cli/options.h"
#include "kavrel/cli/output_write.h"
#include "kavrel/cli/restore_guard.h"
#include "kavrel/cli/summary.h"
#include "kavrel/command_runner.h"
#include "kavrel/exporter/text_report.h"
#include "kavrel/findings/checks.h"
#include "kavrel/output/json_document.h"

namespace kavrel {

namespace {

std::vector<std::string> g_process_arguments;

// What a careless parent may leave behind: SIGCHLD ignored (no command could
// be waited for) and blocked signals (no signal could end the run).
void reset_inherited_signal_state() {
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::string system_name() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return u.sysname;
}

// Messages are flushed one by one so that they stand in order with what the
// commands started afterwards (sudo's prompt) write to the terminal.
void say(const std::string& line) { console::message(line + '\n'); }
void blank() { console::message("\n"); }

// Switches back to enforcing with the restore messages; never throws. True
// when enforcing is back.
bool restore_enforcing() {
  blank();
  say("Restoring SELinux to ENFORCING mode...");
  // The restore runs to its end, whatever signal is recorded meanwhile.
  set_interrupt_fd(-1);
  bool restored = false;
  try {
    restored = _set_selinux_mode("1");
  } catch (const std::exception&) {
    restored = false;
  }
  say(restored ? "\u2713 Restored to ENFORCING mode"
               : "\u2717 Failed to restore ENFORCING mode (requires root)");
  blank();
  return restored;
}

Switches switches_from(const ParsedOptions& o) {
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
          .include_relabel_paths = o.relabel_paths,
          .include_avc_explanations = !o.no_avc_explanations};
}

int export_report(const SELinuxReport& report, const std::string& filename) {
  try {
    TextReportExporter exporter;
    std::string path = exporter.export_(report, filename);
    // Tried afresh whatever became of earlier lines, so a failure is its own.
    errno = 0;
    if (!console::out("\u2705 Report successfully exported to: " + path + '\n')) {
      const int err = errno != 0 ? errno : EIO;
      throw ExportError("[Errno " + std::to_string(err) + "] " + std::strerror(err));
    }
    return 0;
  } catch (const std::exception& e) {
    console::err("\u274c Export failed: " + std::string(e.what()) + '\n');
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
  reset_inherited_signal_state();
  if (system_name() != "Linux") {
    console::err("The system is not running Linux\n");
    return 1;
  }
  ParsedOptions options = build_parser().parse(args);
  const bool exporting = options.export_ && !options.export_->empty();
  console::send_messages_to_stderr(options.json && !exporting);

  say("The program will ask for your sudo password to collect certain SELinux information. If "
      "left empty it will skip the privileged operations.");

  const std::optional<std::string> original_mode = _get_selinux_mode();
  std::optional<std::string> current_mode = original_mode;
  // While armed, a signal stops the running command and the commands after
  // it, and the flow below restores and then ends by that signal.
  auto end_if_signalled = [] {
    if (int sig = pending_signal()) {
      disarm_enforcing_restore();
      end_by_signal(sig);
    }
  };
  try {
    if (current_mode == "enforcing") {
      blank();
      say("\u26a0\ufe0f  SELinux is in ENFORCING mode. Some tests may not be performed due to "
          "access restrictions.");
      say("    Switching to PERMISSIVE mode temporarily to allow full analysis. Please provide "
          "root password. Leave it blank to skip ...");
      // Armed before the switch is issued: it may take effect however the
      // command that makes it ends.
      arm_enforcing_restore();
      const bool ok = _set_selinux_mode("0");
      if (pending_signal()) {
        // Stopped in the middle of the switch: restore if it took effect.
        if (_get_selinux_mode() != "enforcing") restore_enforcing();
        end_if_signalled();
      }
      if (ok) {
        say("    \u2713 Switched to PERMISSIVE mode");
        current_mode = "permissive";
      } else {
        disarm_enforcing_restore();
        say("    \u2717 Failed to switch to PERMISSIVE mode (requires root)");
        say("    Continuing with ENFORCING mode - some checks may be limited");
        blank();
      }
    }

    SELinuxReport report = SELinuxChecker().generate_report(switches_from(options));

    RunFacts facts{.original_mode = original_mode};
    if (original_mode == "enforcing" && current_mode == "permissive") {
      const bool restored = restore_enforcing();
      end_if_signalled();
      disarm_enforcing_restore();
      // The report was read while this run held the machine permissive; once
      // enforcing is back, it tells the mode the machine is really in.
      if (restored) record_restored_mode(report);
      facts.restore_failed = !restored;
    }
    report.findings = evaluate_findings(report, read_finding_inputs(report, facts));
    // Only an output written whole tells of its findings.
    const bool fails =
        options.fail_on && any_at_least(report.findings, *parse_severity(*options.fail_on));

    if (exporting) {
      const int status = export_report(report, *options.export_);
      return status == 0 && fails ? 3 : status;
    }
    // Written as it is made, straight from the records.
    OutputWriter out;
    if (options.json) {
      write_json_document(report, out);
    } else {
      write_summary(report, out);
    }
    out.write("\n");
    if (!out.finish()) return 1;
    if (fails) return 3;
    return report.present ? 0 : 1;
  } catch (...) {
    // Nothing is known of the switch here: restore if it took effect.
    if (original_mode == "enforcing" && _get_selinux_mode() != "enforcing") restore_enforcing();
    end_if_signalled();
    disarm_enforcing_restore();
    try {
      throw;
    } catch (const std::exception& e) {
      console::err("kavrel: unexpected failure: " + std::string(e.what()) + '\n');
    } catch (...) {
      console::err("kavrel: unexpected failure\n");
    }
    return 1;
  }
}

}  // namespace kavrel
