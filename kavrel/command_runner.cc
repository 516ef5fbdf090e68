#include "kavrel/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include "kavrel/line_splitter.h"

extern char** environ;

namespace kavrel {

namespace {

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

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe whose ends stay clear of 0..2, so that placing the
// write end on the child's 1 or 2 can never collide with another end.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  for (int& fd : fds) {
    if (fd <= STDERR_FILENO) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      int saved = errno;
      close(fd);
      fd = moved;
      if (moved < 0) errno = saved;
    }
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) return errno;
  // Only our end is non-blocking: the flag belongs to the open file, and the
  // child's end must block as usual.
  int flags = fcntl(fds[0], F_GETFL);
  if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

// The files that argv[0] names, in the order execvp would try them: itself
// when it holds a slash, else each PATH directory (an empty entry is the
// working directory; no PATH searches the C library's default; an empty name
// names nothing).
std::vector<std::string> program_candidates(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  const char* env = getenv("PATH");
  std::string_view path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t colon = path.find(':', pos);
    std::string_view dir = path.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return out;
}

// Starts the child; returns 0 or the error of the start. The child reports a
// failed exec through a close-on-exec pipe, which works the same under
// emulators that run vfork-style spawning as a plain fork and so lose the
// error of posix_spawn.
int spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, bool own_group,
          pid_t& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> candidates = program_candidates(argv[0]);

  Fd report_r, report_w;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  report_r.reset(fds[0]);
  report_w.reset(fds[1]);

  // No signal handler of ours may run in the child before exec replaces it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    // The child starts with no blocked signals and default actions for the
    // signals this process handles or ignores for itself.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
      int e = errno;
      (void)!write(report_w.get(), &e, sizeof e);
      _exit(127);
    }
    // As execvp: go on past missing and unreadable entries, stop at any other
    // error, and report EACCES when only refused entries were found.
    bool refused = false;
    int e = ENOENT;
    for (const std::string& file : candidates) {
      execve(file.c_str(), args.data(), environ);
      e = errno;
      if (e == EACCES) {
        refused = true;
      } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
        break;
      }
    }
    if (refused && (e == ENOENT || e == ENOTDIR || e == ESTALE || e == ENODEV || e == ETIMEDOUT)) {
      e = EACCES;
    }
    (void)!write(report_w.get(), &e, sizeof e);
    _exit(127);
  }
  int fork_error = errno;
  if (pid > 0) {
    // Both sides set the group, so it is in place whichever runs first; the
    // watcher hears of the command before any signal can be taken.
    if (own_group) setpgid(pid, pid);
    if (g_watch.on_start) g_watch.on_start(own_group ? -pid : pid);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fork_error;

  report_w.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = read(report_r.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (g_watch.on_end) g_watch.on_end();
    pid = 0;
    return child_error;
  }
  return 0;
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
  int e = make_pipe(out_r, out_w);
  if (!e) e = make_pipe(err_r, err_w);
  if (interrupt_pending()) {
    outcome.kind = CommandOutcome::Kind::timed_out;
    return outcome;
  }
  pid_t pid = 0;
  const bool own_group = command_gets_own_group();
  auto start = std::chrono::steady_clock::now();
  if (!e) {
    save_terminal();
    e = spawn(argv, out_w.get(), err_w.get(), own_group, pid);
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

void set_interrupt_fd(int fd) { g_interrupt_fd.store(fd); }

void set_command_watch(CommandWatch watch) { g_watch = watch; }

}  // namespace kavrel
