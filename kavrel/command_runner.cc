#include "kavrel/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kavrel/base/text.h"
#include "kavrel/child_process.h"
#include "kavrel/line_splitter.h"

namespace kavrel {

namespace {

using child_process::Fd;

// While readable, commands are stopped and none is started (set_interrupt_fd).
std::atomic<int> g_interrupt_fd{-1};
CommandWatch g_watch{};

// Terminal settings of standard input taken before the running child started.
struct termios g_saved_termios;
bool g_have_termios = false;

constexpr int kKilledStatus = 128 + SIGKILL;
constexpr std::size_t kReadSize = 64 * 1024;
// Most bytes taken from one pipe per round of the wait loop, so that a child
// that writes without pause still lets the loop look at the clock.
constexpr std::size_t kRoundLimit = 16 * kReadSize;

void save_terminal() {
  g_have_termios = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
}

void restore_terminal() {
  if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

// A command gets a process group of its own, so that a stop reaches whatever
// it started too. Not while this process holds the foreground of its
// controlling terminal: there `sudo` must be able to read the password (a
// background group reading the terminal is stopped), and Ctrl-C and Ctrl-Z
// must reach the command as they reach this process.
bool command_gets_own_group() {
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0) return true;
  bool foreground = tcgetpgrp(tty) == getpgrp();
  close(tty);
  return !foreground;
}

bool interrupt_pending() {
  int fd = g_interrupt_fd.load();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kKilledStatus;
}

// A descriptor that becomes readable when the child exits; -1 where the
// kernel does not offer one (the loop then looks at the child periodically).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

constexpr int kPollTickMs = 20;

// Whether the child has exited, without reaping it. A child that cannot be
// waited for at all (ECHILD) counts as gone.
bool child_exited(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

// How long a stopped command has to end after SIGTERM before SIGKILL; the
// real sudo passes SIGTERM on to its command, SIGKILL it cannot.
constexpr auto kStopGrace = std::chrono::seconds(1);

// Stops a command: SIGTERM to `target` (its group, or the child alone when it
// shares ours), a grace period while the child ends, SIGKILL to `target`
// (whatever of the group ignored SIGTERM), and reaps the child. Returns the
// wait status.
int stop_command(pid_t pid, pid_t target, int pidfd) {
  kill(target, SIGTERM);
  auto until = std::chrono::steady_clock::now() + kStopGrace;
  while (!child_exited(pid)) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, pidfd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), kPollTickMs)));
  }
  kill(target, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

using Sink = std::function<void(std::string_view)>;

// Reads what one pipe has now; false once it reached end of file (or failed).
bool read_available(int fd, char* buf, const Sink& sink, std::size_t limit = SIZE_MAX) {
  while (limit > 0) {
    ssize_t n = read(fd, buf, std::min(kReadSize, limit));
    if (n > 0) {
      sink(std::string_view(buf, static_cast<std::size_t>(n)));
      limit -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

int poll_timeout_ms(std::chrono::steady_clock::time_point deadline, bool has_deadline, bool tick) {
  int ms = -1;
  if (has_deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    ms = left_ms <= 0 ? 0 : static_cast<int>(std::min<long long>(left_ms, 1 << 30));
  }
  if (tick && (ms < 0 || ms > kPollTickMs)) ms = kPollTickMs;
  return ms;
}

CommandOutcome run(const std::vector<std::string>& argv, Timeout timeout, const Sink& on_out,
                   std::string& err_bytes) {
  CommandOutcome outcome;
  if (argv.empty()) {
    outcome.kind = CommandOutcome::Kind::start_failed;
    outcome.error = std::strerror(EINVAL);
    return outcome;
  }
  Fd out_r, out_w, err_r, err_w;
  int e = child_process::make_pipe(out_r, out_w);
  if (!e) e = child_process::make_pipe(err_r, err_w);
  if (interrupt_pending()) {
    outcome.kind = CommandOutcome::Kind::timed_out;
    return outcome;
  }
  pid_t pid = 0;
  const bool own_group = command_gets_own_group();
  auto start = std::chrono::steady_clock::now();
  if (!e) {
    save_terminal();
    e = child_process::spawn(argv, out_w.get(), err_w.get(), own_group, g_watch, pid);
  }
  if (e) {
    outcome.kind = (e == ENOENT || e == ENOTDIR) ? CommandOutcome::Kind::not_found
                                                 : CommandOutcome::Kind::start_failed;
    if (outcome.kind == CommandOutcome::Kind::start_failed) outcome.error = std::strerror(e);
    return outcome;
  }
  const pid_t target = own_group ? -pid : pid;
  out_w.reset();
  err_w.reset();
  Fd pidfd(open_pidfd(pid));

  bool has_deadline = timeout.has_value();
  auto deadline = start + (has_deadline ? *timeout : std::chrono::milliseconds(0));
  Sink on_err = [&err_bytes](std::string_view s) { err_bytes.append(s); };
  Fd* pipes[2] = {&out_r, &err_r};
  const Sink* sinks[2] = {&on_out, &on_err};
  char buf[kReadSize];
  const int interrupt_fd = g_interrupt_fd.load();

  for (;;) {
    pollfd fds[4];
    nfds_t n = 0;
    for (Fd* p : pipes) {
      if (p->get() >= 0) fds[n++] = {p->get(), POLLIN, 0};
    }
    if (pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (interrupt_fd >= 0) fds[n++] = {interrupt_fd, POLLIN, 0};
    // On failure (EINTR) no revents are set and the loop simply looks again.
    poll(fds, n, poll_timeout_ms(deadline, has_deadline, pidfd.get() < 0));
    for (int i = 0; i < 2; ++i) {
      if (pipes[i]->get() < 0) continue;
      for (nfds_t k = 0; k < n; ++k) {
        if (fds[k].fd == pipes[i]->get() && fds[k].revents != 0 &&
            !read_available(pipes[i]->get(), buf, *sinks[i], kRoundLimit)) {
          pipes[i]->reset();
        }
      }
    }
    if (child_exited(pid)) break;
    if ((has_deadline && std::chrono::steady_clock::now() >= deadline) || interrupt_pending()) {
      stop_command(pid, target, pidfd.get());
      if (g_watch.on_end) g_watch.on_end();
      restore_terminal();
      outcome.kind = CommandOutcome::Kind::timed_out;
      return outcome;
    }
  }

  // The child has ended: everything it wrote is in the pipes now. Take that
  // much and no more, so a grandchild still writing cannot hold us here.
  for (int i = 0; i < 2; ++i) {
    if (pipes[i]->get() < 0) continue;
    int pending = 0;
    if (ioctl(pipes[i]->get(), FIONREAD, &pending) == 0 && pending > 0) {
      read_available(pipes[i]->get(), buf, *sinks[i], static_cast<std::size_t>(pending));
    }
  }
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (g_watch.on_end) g_watch.on_end();
  outcome.exit_status = reaped == pid ? status_of(status) : kKilledStatus;
  return outcome;
}

}  // namespace

CommandOutcome run_command(const std::vector<std::string>& argv, Timeout timeout) {
  std::string out_bytes, err_bytes;
  CommandOutcome outcome = run(
      argv, timeout, [&out_bytes](std::string_view s) { out_bytes.append(s); }, err_bytes);
  if (outcome.completed()) {
    outcome.out = text::normalize_newlines(text::decode_utf8_lossy(out_bytes));
    outcome.err = text::normalize_newlines(text::decode_utf8_lossy(err_bytes));
  }
  return outcome;
}

CommandOutcome run_command_lines(const std::vector<std::string>& argv, Timeout timeout,
                                 const std::function<void(std::string_view)>& on_line,
                                 LineFilter filter) {
  std::string err_bytes;
  LineSplitter splitter(on_line, filter);
  CommandOutcome outcome = run(
      argv, timeout, [&splitter](std::string_view s) { splitter.feed(s); }, err_bytes);
  if (outcome.completed()) {
    splitter.finish();
    outcome.err = text::normalize_newlines(text::decode_utf8_lossy(err_bytes));
  }
  return outcome;
}

CommandOutcome run_command_bytes(const std::vector<std::string>& argv, Timeout timeout,
                                 std::size_t max_bytes) {
  std::string out_bytes, err_bytes;
  bool cut = false;
  CommandOutcome outcome = run(
      argv, timeout,
      [&](std::string_view s) {
        std::size_t room = max_bytes - out_bytes.size();
        if (s.size() > room) cut = true;
        out_bytes.append(s.substr(0, std::min(room, s.size())));
      },
      err_bytes);
  if (outcome.completed()) {
    outcome.out = std::move(out_bytes);
    outcome.out_cut = cut;
    outcome.err = text::normalize_newlines(text::decode_utf8_lossy(err_bytes));
  }
  return outcome;
}

void set_interrupt_fd(int fd) { g_interrupt_fd.store(fd); }

void set_command_watch(CommandWatch watch) { g_watch = watch; }

}  // namespace kavrel
