#include "kavrel/cli/restore_guard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kavrel/command_runner.h"

namespace kavrel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void say(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Everything here is async-signal-safe: kill, waitpid, fork, write, sigaction,
// sigprocmask and raise. The child may search PATH, as it is a fresh process
// of a single-threaded program.
void on_signal(int sig) {
  kill_running_command();

  say("\nRestoring SELinux to ENFORCING mode...\n");
  bool restored = false;
  pid_t pid = ::fork();
  if (pid == 0) {
    static char sudo[] = "sudo", setenforce[] = "setenforce", one[] = "1";
    static char* const argv[] = {sudo, setenforce, one, nullptr};
    ::execvp(sudo, argv);
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    restored = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  say(restored ? "\u2713 Restored to ENFORCING mode\n\n"
               : "\u2717 Failed to restore ENFORCING mode (requires root)\n\n");

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

void arm_enforcing_restore() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &sa, &g_previous[i]);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

void disarm_enforcing_restore() {
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace kavrel
