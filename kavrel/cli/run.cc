#include "kavrel/cli/run.h"

#include <signal.h>
#include <sys/utsname.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kavrel/base/console.h"
#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/base/utc_time.h"
#include "kavrel/cli/options.h"
#include "kavrel/cli/output_write.h"
#include "kavrel/cli/summary.h"
#include "kavrel/exporter/text_report.h"
#include "kavrel/findings/checks.h"
#include "kavrel/output/json_document.h"
#include "kavrel/process/command_runner.h"
#include "kavrel/process/job_control.h"
#include "kavrel/process/privilege.h"
#include "kavrel/process/signals.h"
#include "kavrel/window/guardian.h"
#include "kavrel/window/permissive_window.h"
#include "kavrel/window/turn_lock.h"

namespace kavrel {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> g_process_arguments;

constexpr const char* kEnforcePath = "/sys/fs/selinux/enforce";
// Time to type the sudo password when asked up front: a person's, not a
// command's.
constexpr auto kPasswordLimit = std::chrono::minutes(5);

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

std::string host_name() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return u.nodename;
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
  if (argc > 0) {
    char* last = argv[argc - 1];
    // From the first argument to the zero byte that ends the last.
    guardian::set_title_area(argv[0],
                             static_cast<std::size_t>(last - argv[0]) + std::strlen(last) + 1);
  }
}

int main(std::optional<std::vector<std::string>> argv) {
  std::vector<std::string> args = argv ? std::move(*argv) : g_process_arguments;

  hold_closed_standard_streams();
  reset_inherited_signal_state();
  signals::install();
  if (system_name() != "Linux") {
    console::err("The system is not running Linux\n");
    return 1;
  }
  ParsedOptions options = build_parser().parse(args);
  const bool exporting = options.export_ && !options.export_->empty();
  console::send_messages_to_stderr(options.json && !exporting);

  console::message(
      "The program will ask for your sudo password to collect certain SELinux information. If "
      "left empty it will skip the privileged operations.\n");

  // Root without sudo runs the privileged commands itself.
  privilege::use(privilege::detect());

  // The mode is read in this run's turn: not inside another run's window.
  // Without selinuxfs there is no window, and no turn to wait for.
  TurnLock turn;
  const TurnLock::Result lock =
      fs::exists(kEnforcePath) ? turn.take() : TurnLock::Result::unavailable;
  std::optional<std::string> untrusted;
  if (lock == TurnLock::Result::busy || lock == TurnLock::Result::unusable) untrusted = turn.why();
  const std::optional<std::string> original_mode = _get_selinux_mode();
  if (original_mode != "enforcing" || options.keep_enforcing) turn.release();
  PermissiveWindow window;
  bool switched = false;
  bool switch_tried = false;
  try {
    if (original_mode == "enforcing" && options.keep_enforcing) {
      console::message(
          "\nSELinux is in ENFORCING mode and stays so: the switch to PERMISSIVE mode is skipped "
          "on request (--keep-enforcing); some checks may be limited\n\n");
    } else if (original_mode == "enforcing" && untrusted) {
      // Another run may be in its window: switching now could end it early.
      console::message(
          "\n\u26a0\ufe0f  SELinux is in ENFORCING mode. Some tests may not be performed due to "
          "access restrictions.\n    Continuing with ENFORCING mode - some checks may be "
          "limited\n\n");
    } else if (original_mode == "enforcing") {
      switch_tried = true;
      switched = window.open(turn.fd());
    }
    // The password once, before the commands that give it seconds; one who
    // was just asked for it at the switch and gave none is not asked again.
    if (!switch_tried) privilege::ask_password_once(kPasswordLimit);

    SELinuxReport report = SELinuxChecker().generate_report(switches_from(options));

    // Restored (or not) before any output; a signal recorded in the window
    // ends the run there.
    const bool restored = window.close();
    turn.release();
    // The report was read while this run held the machine permissive; once
    // enforcing is back, it tells the mode the machine is really in.
    if (restored) record_restored_mode(report);
    RunFacts facts{.original_mode = original_mode,
                   .restore_failed = switched && !restored,
                   .mode_untrusted = untrusted};
    report.findings = evaluate_findings(report, read_finding_inputs(report, facts));
    report.host_name = host_name();
    report.generated_at = utc_iso8601(now_seconds());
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
    // Nothing is known of the switch here: the window restores if it took effect.
    window.close();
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
