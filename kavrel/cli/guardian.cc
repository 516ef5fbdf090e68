#include "kavrel/cli/restore_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kavrel/base/text.h"
#include "kavrel/command_runner.h"

namespace kavrel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];

volatile sig_atomic_t g_pending = 0;
int g_self_read = -1, g_self_write = -1;  // the record, for the runner to watch
int g_guardian_write = -1;
pid_t g_guardian = 0;
bool g_armed = false;

// What the guardian is told, one 32-bit value per send:
// the stop target of a command just started, 0 once it was reaped, or that
// the restore is done.
constexpr std::int32_t kCommandEnded = 0;
constexpr std::int32_t kDone = INT32_MIN;

// A socket, not a pipe: a guardian that is gone (killed by someone) gives
// EPIPE here and no SIGPIPE, which would pass for a signal to the run.
void tell_guardian(std::int32_t value) {
  if (g_guardian_write < 0) return;
  while (::send(g_guardian_write, &value, sizeof value, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void on_command_start(int target) { tell_guardian(target); }
void on_command_end() { tell_guardian(kCommandEnded); }

// Only records: the run flow does the rest once the handler has returned.
void on_signal(int sig) {
  const int saved = errno;
  if (g_pending == 0) g_pending = sig;
  const char byte = 0;
  (void)!::write(g_self_write, &byte, 1);
  errno = saved;
}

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

// The guardian is not the parent of the command it stops, so it cannot wait
// for it; the command is gone once no process answers to its target.
void stop_orphaned_command(pid_t target) {
  ::kill(target, SIGTERM);
  for (int i = 0; i < 50 && ::kill(target, 0) == 0; ++i) sleep_ms(20);
  ::kill(target, SIGKILL);
}

bool enforcing_now() {
  int fd = ::open("/sys/fs/selinux/enforce", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return false;
  std::string_view content(buf, static_cast<std::size_t>(n));
  return text::trim(content) == "1";
}

// The child that runs the guardian's restore starts clean: default actions,
// nothing blocked, no terminal to read, nothing to print.
[[noreturn]] void exec_restore() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null_fd, fd);
  }
  static char sudo[] = "sudo", n[] = "-n", setenforce[] = "setenforce", one[] = "1";
  static char* const argv[] = {sudo, n, setenforce, one, nullptr};
  ::execvp(sudo, argv);
  ::_exit(127);
}

bool restore_in_background() {
  pid_t pid = ::fork();
  if (pid == 0) exec_restore();
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void guardian(int from_main) {
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(sig, SIG_IGN);  // SIGTTOU ignored: its line may go to a terminal it does not own
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Nothing of the run but the socket and standard error: a descriptor held
  // here would keep a reader of the run's output (or a pipe of the run's own)
  // waiting for this process.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
  }
  const int keep = STDERR_FILENO + 1;
  if (from_main != keep) {
    ::dup2(from_main, keep);
    ::close(from_main);
    from_main = keep;
  }
#ifdef SYS_close_range
  const bool closed = ::syscall(SYS_close_range, keep + 1, ~0U, 0) == 0;
#else
  const bool closed = false;
#endif
  if (!closed) {
    rlimit lim{};
    int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                  ? static_cast<int>(lim.rlim_cur)
                  : 65536;
    for (int fd = keep + 1; fd < top; ++fd) ::close(fd);
  }

  std::int32_t running = kCommandEnded;
  for (;;) {
    std::int32_t value;
    ssize_t n = ::read(from_main, &value, sizeof value);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof value)) break;  // the run has ended
    if (value == kDone) ::_exit(0);
    running = value;
  }
  if (running != kCommandEnded) stop_orphaned_command(running);
  if (enforcing_now()) ::_exit(0);
  write_line(restore_in_background()
                 ? "kavrel: the run ended early; SELinux was restored to ENFORCING mode\n"
                 : "kavrel: the run ended early and SELinux could not be restored to ENFORCING "
                   "mode (sudo -n setenforce 1 failed); it is left PERMISSIVE\n");
  ::_exit(0);
}

void start_guardian() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  // No handler of ours may run in the guardian.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(fds[1]);
    guardian(fds[0]);
  }
  if (pid > 0) ::setpgid(pid, pid);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  g_guardian = pid;
  g_guardian_write = fds[1];
}

}  // namespace

void arm_enforcing_restore() {
  if (g_armed) return;
  g_armed = true;
  g_pending = 0;
  start_guardian();
  set_command_watch({on_command_start, on_command_end});

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_self_read = fds[0];
    g_self_write = fds[1];
    set_interrupt_fd(g_self_read);
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) {
    ::sigaction(kSignals[i], &sa, &g_previous[i]);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

int pending_signal() { return g_pending; }

void disarm_enforcing_restore() {
  if (!g_armed) return;
  g_armed = false;
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  set_interrupt_fd(-1);
  set_command_watch({});
  if (g_guardian_write >= 0) {
    tell_guardian(kDone);
    ::close(g_guardian_write);
    g_guardian_write = -1;
    while (::waitpid(g_guardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_guardian = 0;
  }
  for (int* fd : {&g_self_read, &g_self_write}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void end_by_signal(int sig) {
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

}  // namespace kavrel
