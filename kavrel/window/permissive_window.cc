#include "kavrel/window/permissive_window.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "kavrel/base/console.h"
#include "kavrel/process/command_runner.h"
#include "kavrel/process/source_reads.h"
#include "kavrel/window/guardian.h"
#include "kavrel/window/mode_switch.h"

namespace kavrel {

namespace {

// Messages are flushed one by one so that they stand in order with what the
// commands started afterwards (sudo's prompt) write to the terminal.
void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  console::message(text);
}
void blank() { console::message("\n"); }

bool enforcing_now() { return _get_selinux_mode() == "enforcing"; }

}  // namespace

bool PermissiveWindow::open(int keep_fd) {
  blank();
  say("\u26a0\ufe0f  SELinux is in ENFORCING mode. Some tests may not be performed due to "
      "access restrictions.");
  say("    Switching to PERMISSIVE mode temporarily to allow full analysis. Please provide "
      "root password. Leave it blank to skip ...");
  // Held and guarded before the switch is issued: it may take effect however
  // the command that makes it ends.
  hold_.emplace();
  guardian::start(keep_fd);
  switch_ = Switch::in_doubt;
  const bool ok = _set_selinux_mode("0");
  // Stopped in the middle of the switch: close() restores if it took effect,
  // then ends the process by the signal.
  if (signals::pending() != 0) close();
  switch_ = ok ? Switch::made : Switch::failed;
  if (ok) {
    say("    \u2713 Switched to PERMISSIVE mode");
  } else {
    close();
    say("    \u2717 Failed to switch to PERMISSIVE mode (requires root)");
    say("    Continuing with ENFORCING mode - some checks may be limited");
    blank();
  }
  return ok;
}

void PermissiveWindow::restore() {
  blank();
  say("Restoring SELinux to ENFORCING mode...");
  // The restore runs to its end, whatever signal is recorded meanwhile; one
  // that ends it (a second Ctrl-C reaches the sudo sharing our group) is told
  // apart from a refusal.
  signals::Shield shield;
  const unsigned before = signals::recorded();
  CommandOutcome outcome;
  std::string cause;  // why it failed, in the system's words
  try {
    outcome = _run_setenforce("1");
  } catch (const std::exception& e) {
    outcome.kind = CommandOutcome::Kind::start_failed;
    cause = e.what();
  }
  const bool restored = outcome.completed() && outcome.exit_status == 0;
  const bool interrupted =
      outcome.kind == CommandOutcome::Kind::interrupted || signals::recorded() != before;
  say(restored      ? "\u2713 Restored to ENFORCING mode"
      : interrupted ? "\u2717 Failed to restore ENFORCING mode (interrupted)"
                    : "\u2717 Failed to restore ENFORCING mode (requires root)");
  blank();
  if (restored || interrupted) return;
  // The line above names the usual cause; this one the real one.
  if (cause.empty()) {
    const std::vector<std::string> argv = setenforce_command("1");
    cause = command_as_typed(argv) + ": " +
            unread_reason(outcome, false, setenforce_limit(), argv.front())
                .value_or("it did not take effect");
  }
  console::err("kavrel: the restore failed: " + cause + "\n");
}

bool PermissiveWindow::close() {
  const Switch made = std::exchange(switch_, Switch::none);
  if (made == Switch::none) return false;
  if (made == Switch::made || (made == Switch::in_doubt && !enforcing_now())) restore();
  // Only an enforcing machine lets the guardian go; otherwise it tries
  // without a prompt and says what came of it.
  if (enforcing_now()) {
    guardian::release();
  } else {
    guardian::restore_now();
  }
  const bool back = made == Switch::made && enforcing_now();
  // A signal recorded in the window ends the process here.
  hold_.reset();
  return back;
}

}  // namespace kavrel
