#include "kavrel/window/mode_switch.h"

#include <time.h>

#include <chrono>
#include <stdexcept>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/process/job_control.h"
#include "kavrel/process/privilege.h"
#include "kavrel/process/signals.h"

namespace kavrel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kNoTerminalLimit = 30s;
constexpr long kRetryPauseNs = 100 * 1000 * 1000;

}  // namespace

std::optional<std::string> _get_selinux_mode(const std::string& enforce_path) {
  auto content = fs::read_text(enforce_path);
  if (!content) return std::nullopt;
  return text::trim(*content) == "1" ? "enforcing" : "permissive";
}

std::vector<std::string> setenforce_command(const std::string& mode) {
  return privilege::command({"setenforce", mode});
}

Timeout setenforce_limit() {
  // No limit while a person may be typing the password; without a terminal
  // no one can, and a sudo that hangs (a directory service) must not keep the
  // machine permissive.
  return job_control::has_terminal() ? Timeout() : Timeout(kNoTerminalLimit);
}

CommandOutcome _run_setenforce(const std::string& mode) {
  const std::vector<std::string> argv = setenforce_command(mode);
  const Timeout limit = setenforce_limit();
  // A full process table (another program of the user's at its limit) lasts
  // moments; the machine must not stay permissive for one refused fork.
  const auto give_up = Clock::now() + (limit ? *limit : kNoTerminalLimit);
  CommandOutcome outcome;
  for (;;) {
    outcome = run_command(argv, limit);
    if (!outcome.start_refused_for_now() || Clock::now() >= give_up || signals::stop_commands()) {
      break;
    }
    timespec pause{0, kRetryPauseNs};
    ::nanosleep(&pause, nullptr);
  }
  if (outcome.kind == CommandOutcome::Kind::start_failed) {
    throw std::runtime_error("could not start " + argv.front() + ": " + outcome.error);
  }
  return outcome;
}

bool _set_selinux_mode(const std::string& mode) {
  CommandOutcome outcome = _run_setenforce(mode);
  return outcome.completed() && outcome.exit_status == 0;
}

}  // namespace kavrel
