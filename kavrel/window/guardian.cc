#include "kavrel/window/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "kavrel/process/child_process.h"
#include "kavrel/process/command_runner.h"
#include "kavrel/window/mode_switch.h"

namespace kavrel::guardian {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// --- what the run tells it ---------------------------------------------------

// One message per datagram of a SOCK_SEQPACKET pair; a started command's
// pidfd rides along as SCM_RIGHTS. A socket, not a pipe: a guardian that is
// gone gives EPIPE here and no SIGPIPE, which would pass for a signal to the
// run.
enum class Say : std::int32_t { started, ended, release, restore_now };
struct Message {
  Say say;
  std::int32_t target;  // started: the stop target (-group or pid)
};

constexpr char kName[] = "kavrel-guardian";
constexpr auto kRestoreLimit = 30s;
constexpr auto kStopGrace = 1s;

char* g_title = nullptr;
std::size_t g_title_size = 0;
int g_socket = -1;
pid_t g_guardian = 0;

void send_message(Message m, int pidfd = -1) {
  if (g_socket < 0) return;
  iovec iov{&m, sizeof m};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (pidfd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
  }
  while (::sendmsg(g_socket, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void on_command_start(int target, int pidfd) { send_message({Say::started, target}, pidfd); }
void on_command_end() { send_message({Say::ended, 0}); }

// Tells the guardian `say` and waits for it to end.
void finish(Say say) {
  if (g_socket < 0) return;
  set_command_watch({});
  send_message({say, 0});
  ::close(g_socket);
  g_socket = -1;
  while (::waitpid(g_guardian, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_guardian = 0;
}

// --- the guardian's side -------------------------------------------------------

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
  static char* const argv[] = {sudo, n, setenforce, one, nullptr};
  ::execvp(sudo, argv);
  ::_exit(127);
}

enum class Restore { done, failed, time_limit };

// `sudo -n setenforce 1` in a group of its own, for at most kRestoreLimit:
// a sudo stuck on a directory service must not keep the guardian forever.
Restore restore() {
  pid_t pid = ::fork();
  if (pid == 0) exec_restore();
  if (pid < 0) return Restore::failed;
  ::setpgid(pid, pid);
  const int pidfd = child_process::open_pidfd(pid);
  const auto deadline = Clock::now() + kRestoreLimit;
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

[[noreturn]] void restore_and_say(bool run_died) {
  if (_get_selinux_mode() == "enforcing") ::_exit(0);
  const Restore result = restore();
  if (run_died) {
    write_line(result == Restore::done
                   ? "kavrel: the run ended early; SELinux was restored to ENFORCING mode\n"
               : result == Restore::failed
                   ? "kavrel: the run ended early and SELinux could not be restored to ENFORCING "
                     "mode (sudo -n setenforce 1 failed); it is left PERMISSIVE\n"
                   : "kavrel: the run ended early and SELinux could not be restored to ENFORCING "
                     "mode (sudo -n setenforce 1 did not end within 30 seconds); it is left "
                     "PERMISSIVE\n");
  } else {
    write_line(result == Restore::done
                   ? "kavrel: SELinux was restored to ENFORCING mode by sudo -n setenforce 1\n"
               : result == Restore::failed
                   ? "kavrel: sudo -n setenforce 1 failed as well; SELinux is left PERMISSIVE\n"
                   : "kavrel: sudo -n setenforce 1 did not end within 30 seconds; SELinux is left "
                     "PERMISSIVE\n");
  }
  ::_exit(0);
}

// Receives one message and the pidfd that came with it (or -1); false once
// the run's end is closed.
bool receive(int from_run, Message& m, int& pidfd) {
  iovec iov{&m, sizeof m};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(from_run, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  pidfd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&pidfd, CMSG_DATA(c), sizeof pidfd);
    }
  }
  return n == static_cast<ssize_t>(sizeof m);
}

// Nothing of the run but the socket, the kept descriptor and standard error:
// a descriptor held here would keep a reader of the run's output (or a pipe
// of the run's own) waiting for this process.
int keep_only(int from_run, int keep_fd) {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
  }
  const int socket_at = STDERR_FILENO + 1, keep_at = STDERR_FILENO + 2;
  if (keep_fd >= 0 && keep_fd != keep_at) {
    // Out of the way of the socket's place first.
    int moved = ::fcntl(keep_fd, F_DUPFD_CLOEXEC, keep_at + 1);
    keep_fd = moved;
  }
  if (from_run != socket_at) {
    ::dup3(from_run, socket_at, O_CLOEXEC);
    from_run = socket_at;
  }
  if (keep_fd >= 0 && keep_fd != keep_at) ::dup3(keep_fd, keep_at, O_CLOEXEC);
#ifdef SYS_close_range
  const bool closed = ::syscall(SYS_close_range, keep_at + 1, ~0U, 0) == 0;
#else
  const bool closed = false;
#endif
  if (!closed) {
    rlimit lim{};
    int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                  ? static_cast<int>(lim.rlim_cur)
                  : 65536;
    for (int fd = keep_at + 1; fd < top; ++fd) ::close(fd);
  }
  return from_run;
}

// The name in comm (what `killall` and `ps -e` show) and in the command line
// (`ps aux`): the arguments' area is overwritten, and its last byte made
// non-zero, which has the kernel read the command line only up to the first
// zero byte, as it does for a title set with setproctitle.
void take_name() {
  ::prctl(PR_SET_NAME, kName, 0, 0, 0);
  if (g_title != nullptr && g_title_size > sizeof kName) {
    std::memset(g_title, 0, g_title_size);
    std::memcpy(g_title, kName, sizeof kName);
    g_title[g_title_size - 1] = ' ';
  }
}

[[noreturn]] void guardian(int from_run, int keep_fd) {
  // No handler of the run's may run here; the ending signals and the
  // terminal's stops are shrugged off, only the socket counts.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(sig, SIG_IGN);  // SIGTTOU ignored: its line may go to a terminal it does not own
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  take_name();
  from_run = keep_only(from_run, keep_fd);

  pid_t running = 0;
  int running_pidfd = -1;
  for (;;) {
    Message m{};
    int pidfd = -1;
    if (!receive(from_run, m, pidfd)) break;  // the run has ended
    switch (m.say) {
      case Say::started:
        if (running_pidfd >= 0) ::close(running_pidfd);
        running = m.target;
        running_pidfd = pidfd;
        break;
      case Say::ended:
        if (running_pidfd >= 0) ::close(running_pidfd);
        running = 0;
        running_pidfd = -1;
        break;
      case Say::release:
        ::_exit(0);
      case Say::restore_now:
        restore_and_say(false);
    }
  }
  if (running != 0) stop_orphaned_command(running, running_pidfd);
  restore_and_say(true);
}

}  // namespace

void set_title_area(char* begin, std::size_t size) {
  g_title = begin;
  g_title_size = size;
}

bool start(int keep_fd) {
  if (g_socket >= 0) return true;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // No handler of ours may run in the guardian.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(fds[1]);
    guardian(fds[0], keep_fd);
  }
  if (pid > 0) ::setpgid(pid, pid);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return false;
  }
  g_guardian = pid;
  g_socket = fds[1];
  set_command_watch({on_command_start, on_command_end});
  return true;
}

void release() { finish(Say::release); }

void restore_now() { finish(Say::restore_now); }

}  // namespace kavrel::guardian
