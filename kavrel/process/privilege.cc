/*
 * Commands that need root get their prefix from one process-wide setting, read each time a vector
 * is built, so a change affects only later vectors. Detection just returns a value, which the
 * caller has to store with use. A failed password request also changes the setting.
 */
#include "kavrel/process/privilege.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "kavrel/process/job_control.h"

namespace kavrel::privilege {

namespace {

Way g_way = Way::sudo;

bool holds(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

bool on_path(const std::string& program) {
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    path = "/bin:/usr/bin";  // what execvp searches without a PATH
  }
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find(':', begin);
    std::string file(
        std::string_view(path).substr(begin, end == std::string::npos ? end : end - begin));
    // An empty entry means the current directory: "/bin::/usr/bin" tries "./" plus the program
    // second.
    if (file.empty()) file.push_back('.');
    file.push_back('/');
    file.append(program);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return true;
    if (end == std::string::npos) return false;
    begin = end + 1;
  }
}

// Root with sudo on PATH still goes through sudo.
Way detect() { return ::geteuid() == 0 && !on_path("sudo") ? Way::direct : Way::sudo; }

void use(Way way) { g_way = way; }

Way way() { return g_way; }

std::vector<std::string> command(std::vector<std::string> argv) {
  if (g_way == Way::direct) return argv;
  std::vector<std::string> out;
  out.reserve(argv.size() + 2);
  out.emplace_back("sudo");
  // {"dmesg"} becomes {"sudo", "-n", "dmesg"}.
  if (g_way == Way::sudo_never_prompt) out.emplace_back("-n");
  for (std::string& word : argv) out.push_back(std::move(word));
  return out;
}

Asked ask_password_once(Timeout limit) {
  using namespace std::chrono_literals;
  if (g_way != Way::sudo || !job_control::has_terminal()) return Asked::not_needed;
  // sudo -n says so in words when only a password stands in the way; any
  // other refusal (not in sudoers, no sudo) a password would not cure.
  CommandOutcome probe = run_command({"sudo", "-n", "true"}, 10s);
  // Exit status 0 means sudo already works without asking.
  if (!probe.completed() || probe.exit_status == 0 || !holds(probe.err, "password is required")) {
    return Asked::not_needed;
  }
  CommandOutcome asked = run_command({"sudo", "-v"}, limit);
  if (asked.completed() && asked.exit_status == 0) return Asked::given;
  // An interrupt leaves plain sudo in place, so later commands may still prompt; any other failure
  // ends prompting for the process.
  if (asked.kind != CommandOutcome::Kind::interrupted) g_way = Way::sudo_never_prompt;
  return Asked::refused;
}

}  // namespace kavrel::privilege
