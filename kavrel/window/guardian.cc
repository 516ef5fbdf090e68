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
#include "kavrel/window/guardian_acts.h"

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
// How long the run waits for the guardian to end: once the machine reads
// enforcing it has nothing left to do; after restore_now, its restore and the
// stop of a command that outlived it. A guardian stopped (SIGSTOP) or stuck
// past that is ended, so that it holds neither the run nor the turn lock.
constexpr auto kReleaseWait = 2s;
constexpr auto kRestoreWait = kRestoreLimit + kStopGrace + 5s;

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

// Tells the guardian `say` and waits up to `limit` for it to end, then ends
// it: it is our child and not reaped, so its id is still its own.
void finish(Say say, std::chrono::milliseconds limit) {
  if (g_socket < 0) return;
  set_command_watch({});
  send_message({say, 0});
  ::close(g_socket);
  g_socket = -1;
  const int pidfd = child_process::open_pidfd(g_guardian);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pid_t r = ::waitpid(g_guardian, nullptr, WNOHANG);
    if (r == g_guardian || (r < 0 && errno != EINTR)) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(g_guardian, SIGKILL);
      while (::waitpid(g_guardian, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pollfd p{pidfd, POLLIN, 0};
    // Without a pidfd, a look every 20 ms.
    ::poll(pidfd >= 0 ? &p : nullptr, pidfd >= 0 ? 1 : 0,
           static_cast<int>(std::min<long long>(left, pidfd >= 0 ? left : 20)));
  }
  if (pidfd >= 0) ::close(pidfd);
  g_guardian = 0;
}

// --- the guardian's side -------------------------------------------------------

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

void release() { finish(Say::release, kReleaseWait); }

void restore_now() { finish(Say::restore_now, kRestoreWait); }

}  // namespace kavrel::guardian
