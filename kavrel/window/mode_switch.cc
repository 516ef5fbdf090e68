#include "kavrel/window/mode_switch.h"

#include <chrono>
#include <stdexcept>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/process/job_control.h"

namespace kavrel {

std::optional<std::string> _get_selinux_mode(const std::string& enforce_path) {
  auto content = fs::read_text(enforce_path);
  if (!content) return std::nullopt;
  return text::trim(*content) == "1" ? "enforcing" : "permissive";
}

CommandOutcome _run_setenforce(const std::string& mode) {
  // No limit while a person may be typing the password; without a terminal
  // no one can, and a sudo that hangs (a directory service) must not keep the
  // machine permissive.
  using namespace std::chrono_literals;
  const Timeout limit = job_control::has_terminal() ? Timeout() : Timeout(30s);
  CommandOutcome outcome = run_command({"sudo", "setenforce", mode}, limit);
  if (outcome.kind == CommandOutcome::Kind::start_failed) {
    throw std::runtime_error("could not start sudo: " + outcome.error);
  }
  return outcome;
}

bool _set_selinux_mode(const std::string& mode) {
  CommandOutcome outcome = _run_setenforce(mode);
  return outcome.completed() && outcome.exit_status == 0;
}

}  // namespace kavrel
