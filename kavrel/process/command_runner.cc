#include "kavrel/process/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kavrel/base/text.h"
#include "kavrel/process/child_process.h"
#include "kavrel/process/job_control.h"
#include "kavrel/process/line_splitter.h"
#include "kavrel/process/line_worker.h"
#include "kavrel/process/signals.h"

namespace kavrel {

namespace {

using child_process::Child;
using child_process::Fd;
using Clock = std::chrono::steady_clock;
using Sink = std::function<void(std::string_view)>;

CommandWatch g_watch{};

constexpr int kKilledStatus = 128 + SIGKILL;
constexpr std::size_t kReadSize = 64 * 1024;
// Most bytes taken from one pipe per round of the wait loop, so that a child
// that writes without pause still lets the loop look at the clock.
constexpr std::size_t kRoundLimit = 16 * kReadSize;
// The pipe of a streamed output: with its lines split on a worker, a pipe
// larger than the kernel's 64 KiB lets the command write on while this
// thread copies out, instead of waiting for every read.
constexpr std::size_t kStreamPipeSize = 256 * 1024;
// How often the loop looks at the child without a pidfd to wake it, and
// while the child is stopped (a foreground regained without SIGCONT).
constexpr int kPollTickMs = 20;
constexpr int kStoppedTickMs = 250;
// How long a stopped command has to end after SIGTERM before SIGKILL; the
// real sudo passes SIGTERM on to its command, SIGKILL it cannot.
constexpr auto kStopGrace = std::chrono::seconds(1);

// --- output ----------------------------------------------------------------

// Bytes kept up to a cap; what comes after is dropped, and noted. Past a
// mebibyte the buffer is given the whole cap at once: untouched pages cost no
// memory, where growing by doubling would hold the old copy beside the new.
struct CappedBytes {
  explicit CappedBytes(std::size_t limit) : cap(limit) {}
  void add(std::string_view s) {
    std::size_t room = cap - bytes.size();
    if (s.size() > room) cut = true;
    s = s.substr(0, std::min(room, s.size()));
    if (bytes.size() + s.size() > bytes.capacity() && bytes.capacity() >= kEagerGrowth) {
      bytes.reserve(cap);
    }
    bytes.append(s);
  }
  static constexpr std::size_t kEagerGrowth = 1024 * 1024;
  std::string bytes;
  std::size_t cap;
  bool cut = false;
};

// Command output as text: valid UTF-8 with LF line ends, copied only when it
// needs mending.
std::string text_of(std::string&& bytes) {
  if (text::is_valid_utf8(bytes) && bytes.find('\r') == std::string::npos) return std::move(bytes);
  return text::normalize_newlines(text::decode_utf8_lossy(bytes));
}

// Reads what one pipe has now, at most `limit` bytes; false once it reached
// end of file (or failed).
bool read_available(int fd, char* buf, const Sink& sink, std::size_t limit = SIZE_MAX) {
  while (limit > 0) {
    ssize_t n = ::read(fd, buf, std::min(kReadSize, limit));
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

// The child has ended: everything it wrote is in the pipes now. Take that
// much and no more, so a grandchild still writing cannot hold us here.
void drain_after_exit(Child& child, const Sink& on_out, const Sink& on_err, char* buf) {
  const std::pair<Fd*, const Sink*> pipes[] = {{&child.out, &on_out}, {&child.err, &on_err}};
  for (auto [pipe, sink] : pipes) {
    if (pipe->get() < 0) continue;
    int pending = 0;
    if (::ioctl(pipe->get(), FIONREAD, &pending) == 0 && pending > 0) {
      read_available(pipe->get(), buf, *sink, static_cast<std::size_t>(pending));
    }
  }
}

// --- the child's state -----------------------------------------------------

// What the child is doing, without reaping it: ended, stopped by a signal, or
// running. A child that cannot be waited for at all (ECHILD) counts as ended.
struct Look {
  bool exited = false;
  int stop_signal = 0;
};

Look look_at(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) < 0) {
    return {errno != EINTR, 0};
  }
  if (info.si_pid != pid) return {};
  if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) return {false, info.si_status};
  return {true, 0};
}

int reap(pid_t pid) {
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return reaped == pid ? status : -1;
}

int status_of(int wait_status) {
  if (wait_status < 0) return kKilledStatus;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kKilledStatus;
}

// Stops a command: SIGTERM to `target` (its group, or the child alone when it
// shares ours) with a SIGCONT, so that a stopped command can act on it, a
// grace period while the child ends, SIGKILL to `target` (whatever of the
// group ignored SIGTERM), and reaps the child.
void stop_command(pid_t pid, pid_t target, int pidfd) {
  ::kill(target, SIGTERM);
  ::kill(target, SIGCONT);
  auto until = Clock::now() + kStopGrace;
  while (!look_at(pid).exited) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, pidfd >= 0 ? 1 : 0,
           static_cast<int>(std::min<long long>(left.count(), kPollTickMs)));
  }
  ::kill(target, SIGKILL);
  reap(pid);
}

// --- the wait --------------------------------------------------------------

enum class Ending { exited, time_limit, interrupted, no_terminal };

int poll_timeout_ms(std::optional<Clock::time_point> deadline, int tick) {
  int ms = -1;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  }
  if (tick > 0 && (ms < 0 || ms > tick)) ms = tick;
  return ms;
}

// Drains both pipes while the child runs, until it has ended, its time has
// passed, a recorded signal stops it, or it waits for a terminal it cannot
// get.
Ending wait_for(Child& child, std::optional<Clock::time_point> deadline,
                job_control::CommandTerminal& terminal, const Sink& on_out, const Sink& on_err,
                char* buf) {
  const std::pair<Fd*, const Sink*> pipes[] = {{&child.out, &on_out}, {&child.err, &on_err}};
  bool stopped = false;
  for (;;) {
    pollfd fds[5];
    nfds_t n = 0;
    for (auto [pipe, sink] : pipes) {
      if (pipe->get() >= 0) fds[n++] = {pipe->get(), POLLIN, 0};
    }
    if (child.pidfd.get() >= 0) fds[n++] = {child.pidfd.get(), POLLIN, 0};
    // The record stays readable; once it is there, only the wake-ups matter.
    if (signals::pending_fd() >= 0 && signals::pending() == 0) {
      fds[n++] = {signals::pending_fd(), POLLIN, 0};
    }
    if (signals::wake_fd() >= 0) fds[n++] = {signals::wake_fd(), POLLIN, 0};
    const int tick = stopped ? kStoppedTickMs : (child.pidfd.get() < 0 ? kPollTickMs : 0);
    // On failure (EINTR) no revents are set and the loop simply looks again.
    ::poll(fds, n, poll_timeout_ms(deadline, tick));
    signals::drain_wakes();
    for (auto [pipe, sink] : pipes) {
      if (pipe->get() < 0) continue;
      for (nfds_t k = 0; k < n; ++k) {
        if (fds[k].fd == pipe->get() && fds[k].revents != 0 &&
            !read_available(pipe->get(), buf, *sink, kRoundLimit)) {
          pipe->reset();
        }
      }
    }
    const Look look = look_at(child.pid);
    if (look.exited) return Ending::exited;
    if (deadline && Clock::now() >= *deadline) return Ending::time_limit;
    if (signals::stop_commands()) return Ending::interrupted;
    stopped = look.stop_signal != 0;
    if (stopped) {
      // Even a shielded command is given up when it waits for the terminal
      // while the run is to end: no one may ever give it.
      if (signals::pending() != 0) return Ending::interrupted;
      if (!terminal.stopped(look.stop_signal)) return Ending::no_terminal;
    }
  }
}

}  // namespace

bool CommandOutcome::start_refused_for_now() const {
  return kind == Kind::start_failed && (error_number == EAGAIN || error_number == ENOMEM);
}

namespace {

CommandOutcome run(const std::vector<std::string>& argv, Timeout timeout, const Sink& on_out,
                   CappedBytes& err, std::size_t out_pipe_size = 0) {
  CommandOutcome outcome;
  if (argv.empty()) {
    outcome.kind = CommandOutcome::Kind::start_failed;
    outcome.error = std::strerror(EINVAL);
    return outcome;
  }
  if (signals::stop_commands()) {
    outcome.kind = CommandOutcome::Kind::interrupted;
    return outcome;
  }
  signals::CommandSlot slot;
  job_control::CommandTerminal terminal;
  const auto start = Clock::now();
  Child child;
  if (int e = child_process::start(argv, terminal.own_group(), g_watch, child)) {
    outcome.kind = (e == ENOENT || e == ENOTDIR) ? CommandOutcome::Kind::not_found
                                                 : CommandOutcome::Kind::start_failed;
    if (outcome.kind == CommandOutcome::Kind::start_failed) {
      outcome.error = std::strerror(e);
      outcome.error_number = e;
    }
    return outcome;
  }
  terminal.started(child.pid);
  // A failure leaves the pipe as it was: slower, not wrong.
  if (out_pipe_size > 0) ::fcntl(child.out.get(), F_SETPIPE_SZ, static_cast<int>(out_pipe_size));

  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = start + *timeout;
  const Sink on_err = [&err](std::string_view s) { err.add(s); };
  char buf[kReadSize];
  const Ending ending = wait_for(child, deadline, terminal, on_out, on_err, buf);
  if (ending == Ending::exited) {
    drain_after_exit(child, on_out, on_err, buf);
    const int status = reap(child.pid);
    if (g_watch.on_end) g_watch.on_end();
    terminal.ended(status);
    outcome.exit_status = status_of(status);
  } else {
    stop_command(child.pid, terminal.own_group() ? -child.pid : child.pid, child.pidfd.get());
    if (g_watch.on_end) g_watch.on_end();
    terminal.killed();
    outcome.kind = ending == Ending::interrupted ? CommandOutcome::Kind::interrupted
                                                 : CommandOutcome::Kind::timed_out;
  }
  // A signal recorded while the command ran ends the run here, unless the
  // permissive window holds the ending.
  slot.release();
  return outcome;
}

void keep_error(CommandOutcome& outcome, CappedBytes& err) {
  outcome.err = text_of(std::move(err.bytes));
  outcome.err_cut = err.cut;
}

}  // namespace

CommandOutcome run_command(const std::vector<std::string>& argv, Timeout timeout) {
  CappedBytes out(kOutputCap), err(kErrorCap);
  CommandOutcome outcome = run(
      argv, timeout, [&out](std::string_view s) { out.add(s); }, err);
  if (outcome.completed()) {
    // A line cut in two would be read as a whole one.
    if (out.cut) out.bytes.resize(out.bytes.rfind('\n') + 1);
    outcome.out = text_of(std::move(out.bytes));
    outcome.out_cut = out.cut;
    keep_error(outcome, err);
  }
  return outcome;
}

CommandOutcome run_command_lines(const std::vector<std::string>& argv, Timeout timeout,
                                 const std::function<void(std::string_view)>& on_line,
                                 LineFilter filter) {
  CappedBytes err(kErrorCap);
  LineSplitter splitter(on_line, filter, kLineCap);
  LineWorker worker(splitter);
  CommandOutcome outcome = run(
      argv, timeout, [&worker](std::string_view s) { worker.feed(s); }, err, kStreamPipeSize);
  if (outcome.completed()) {
    worker.finish();
    splitter.finish();
    outcome.lines_skipped = splitter.skipped();
    keep_error(outcome, err);
  }
  return outcome;
}

CommandOutcome run_command_bytes(const std::vector<std::string>& argv, Timeout timeout,
                                 std::size_t max_bytes) {
  CappedBytes out(max_bytes), err(kErrorCap);
  CommandOutcome outcome = run(
      argv, timeout, [&out](std::string_view s) { out.add(s); }, err);
  if (outcome.completed()) {
    outcome.out = std::move(out.bytes);
    outcome.out_cut = out.cut;
    keep_error(outcome, err);
  }
  return outcome;
}

std::string dropped_output(const CommandOutcome& outcome) {
  std::vector<std::string> parts;
  if (outcome.out_cut) parts.push_back("standard output cut at its cap");
  if (outcome.lines_skipped > 0) {
    parts.push_back(std::to_string(outcome.lines_skipped) + " line(s) longer than " +
                    std::to_string(kLineCap) + " bytes skipped");
  }
  if (outcome.err_cut) {
    parts.push_back("standard error cut at " + std::to_string(kErrorCap) + " bytes");
  }
  return text::join(parts, "; ");
}

void set_command_watch(CommandWatch watch) { g_watch = watch; }

}  // namespace kavrel
