// The one owner of this process's signal handling: which signals end a run,
// when they take effect, and whether the command running at that moment is
// stopped first.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (the ending signals) end the run
// always. The handler only records one, then:
// - while no command runs and nothing holds the ending, it ends the process
//   by that signal at once;
// - while a command runs, the runner stops it (its whole process group) and
//   the process ends by the signal as soon as the command is reaped;
// - while the ending is held (the permissive window), the running command is
//   stopped, no further command starts, and the run flow ends the process by
//   the signal when it lets the hold go, after restoring. SIGPIPE is recorded
//   then too, as a pipe whose reader left must not cut the window short.
// A shield lets one command (the restore) run to its end although a signal
// is recorded. A signal inherited as ignored (nohup) stays ignored.
//
// SIGCHLD and SIGCONT only wake the runner, which looks at a stopped command
// and at the terminal's foreground (job_control).
#pragma once

namespace kavrel::signals {

/// Takes over the ending signals and the wake-ups; called once, first thing
/// in the run. Tests that use neither leave the defaults alone.
void install();

/// Whether install() was called.
bool installed();

/// Makes `sig` end the run as the ending signals do (for a signal that tells
/// of a parent that is gone).
void end_on(int sig);

/// The first ending signal recorded, or 0.
int pending();

/// How many ending signals were recorded so far: a change across a step tells
/// that the step was interrupted.
unsigned recorded();

/// Readable from the first recorded ending signal on (never read; -1 before
/// install).
int pending_fd();

/// Readable after a SIGCHLD or a SIGCONT until drain_wakes().
int wake_fd();
void drain_wakes();

/// How many times this process was continued (SIGCONT) so far.
unsigned continued();

/// Whether the running command must be stopped: a signal is recorded and no
/// shield stands.
bool stop_commands();

/// While one lives, the ending waits: see above. Letting it go (release()
/// or the destructor) ends the process by a recorded signal.
class HoldEnding {
 public:
  HoldEnding();
  ~HoldEnding() { release(); }
  HoldEnding(const HoldEnding&) = delete;
  HoldEnding& operator=(const HoldEnding&) = delete;
  void release();

 private:
  bool held_ = true;
};

/// While one lives, the command that runs is not stopped for a recorded
/// signal (unless it waits, stopped, for a terminal that it cannot get).
class Shield {
 public:
  Shield();
  ~Shield();
  Shield(const Shield&) = delete;
  Shield& operator=(const Shield&) = delete;
};

/// Marks the time a command runs, from before it is started until it has been
/// reaped: a signal is then only recorded. Letting it go ends the process by
/// a recorded signal unless the ending is held.
class CommandSlot {
 public:
  CommandSlot();
  ~CommandSlot() { release(); }
  CommandSlot(const CommandSlot&) = delete;
  CommandSlot& operator=(const CommandSlot&) = delete;
  void release();

 private:
  bool held_ = true;
};

/// Ends the process by `sig` as its default action would (128 + sig if it
/// survives that). Async-signal-safe.
[[noreturn]] void end_by(int sig);

}  // namespace kavrel::signals
