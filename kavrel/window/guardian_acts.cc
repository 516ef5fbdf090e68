#include "kavrel/window/guardian_acts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kavrel/process/child_process.h"
#include "kavrel/process/privilege.h"
#include "kavrel/window/mode_switch.h"

namespace kavrel::guardian {

namespace {

using Clock = std::chrono::steady_clock;

void write_line(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

// A signal to the process behind `pidfd`: never to another that took its id.
void pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
#else
  (void)pidfd;
  (void)sig;
#endif
}

// Whether the process behind `pidfd` has ended, waiting up to `ms` for it.
bool ended_within(int pidfd, int ms) {
  pollfd p{pidfd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

// Sends `sig` to the command: to its leader through the pidfd, and to the
// rest of its group by the group's id, which no other group can take while
// one of its processes lives.
void signal_command(pid_t target, int pidfd, int sig) {
  if (pidfd >= 0) pidfd_signal(pidfd, sig);
  if (target < 0 || pidfd < 0) ::kill(target, sig);
}

}  // namespace

// The guardian is not the parent of the command it stops, so it cannot wait
// for it: it waits for the leader's pidfd (or, without one, until no process
// answers to the target).
void stop_orphaned_command(pid_t target, int pidfd) {
  signal_command(target, pidfd, SIGTERM);
  signal_command(target, pidfd, SIGCONT);
  const int grace = static_cast<int>(std::chrono::milliseconds(kStopGrace).count());
  if (pidfd >= 0) {
    ended_within(pidfd, grace);
  } else {
    for (int waited = 0; waited < grace && ::kill(target, 0) == 0; waited += 20) sleep_ms(20);
  }
  signal_command(target, pidfd, SIGKILL);
}

namespace {

// The child that runs the restore starts clean: default actions, nothing
// blocked, no terminal to read, nothing to print.
[[noreturn]] void exec_restore() {
  ::setpgid(0, 0);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null_fd, fd);
  }
  static char sudo[] = "sudo", n[] = "-n", setenforce[] = "setenforce", one[] = "1";
  static char* const through_sudo[] = {sudo, n, setenforce, one, nullptr};
  static char* const direct[] = {setenforce, one, nullptr};
  char* const* argv = privilege::way() == privilege::Way::direct ? direct : through_sudo;
  ::execvp(argv[0], argv);
  ::_exit(127);
}

// The restore as an administrator would type it.
const char* restore_text() {
  return privilege::way() == privilege::Way::direct ? "setenforce 1" : "sudo -n setenforce 1";
}

enum class Restore { done, failed, not_started, time_limit };
int g_fork_error = 0;  // not_started: the system's error number

// `sudo -n setenforce 1` in a group of its own, for at most kRestoreLimit:
// a sudo stuck on a directory service must not keep the guardian forever.
// A fork refused for a moment (the user's process count at its limit) is
// tried again within that limit.
Restore restore() {
  const auto deadline = Clock::now() + kRestoreLimit;
  pid_t pid;
  while ((pid = ::fork()) < 0 && (errno == EAGAIN || errno == ENOMEM) && Clock::now() < deadline) {
    sleep_ms(100);
  }
  if (pid == 0) exec_restore();
  if (pid < 0) {
    g_fork_error = errno;
    return Restore::not_started;
  }
  ::setpgid(pid, pid);
  const int pidfd = child_process::open_pidfd(pid);
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      break;
    }
    if (r < 0 && errno != EINTR) return Restore::failed;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      ended_within(pidfd, static_cast<int>(left));
    } else {
      sleep_ms(std::min<long long>(left, 50));
    }
  }
  if (!reaped) {
    // Still ours to signal: the child is not reaped, so its id is not free.
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);
    if (pidfd >= 0) ended_within(pidfd, 1000);
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Restore::time_limit;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Restore::done : Restore::failed;
}

}  // namespace

[[noreturn]] void restore_and_say(bool run_died) {
  if (_get_selinux_mode() == "enforcing") ::_exit(0);
  const Restore result = restore();
  const char* command = restore_text();
  // What came of it, in words the administrator can act on.
  auto why = [&] {
    write_line(command);
    if (result == Restore::failed) {
      write_line(" failed");
    } else if (result == Restore::not_started) {
      write_line(" could not be started: ");
      write_line(std::strerror(g_fork_error));
    } else {
      write_line(" did not end within 30 seconds");
    }
  };
  if (run_died) {
    if (result == Restore::done) {
      write_line("kavrel: the run ended early; SELinux was restored to ENFORCING mode\n");
    } else {
      write_line(
          "kavrel: the run ended early and SELinux could not be restored to ENFORCING mode (");
      why();
      write_line("); it is left PERMISSIVE\n");
    }
  } else if (result == Restore::done) {
    write_line("kavrel: SELinux was restored to ENFORCING mode by ");
    write_line(command);
    write_line("\n");
  } else {
    write_line("kavrel: ");
    why();
    write_line(result == Restore::failed ? " as well" : "");
    write_line("; SELinux is left PERMISSIVE\n");
  }
  ::_exit(0);
}

}  // namespace kavrel::guardian
