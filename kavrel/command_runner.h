// The one way every external command is started, waited for and read: no
// shell, standard input inherited, both output streams drained concurrently,
// an optional time limit after which the child is killed and reaped.
//
// Exit: a child that ends by a signal reports 128 + the signal number, as a
// shell would. When the child has ended, what it left in the pipes is read and
// the pipes are let go: a grandchild that keeps them open (`sleep 100 &`)
// neither holds the caller nor keeps its later output. Output bytes that are
// not valid UTF-8 become U+FFFD. The child stays in our process group, so
// that `sudo` can read a password from the terminal; a kill reaches the child
// only, not processes it started itself.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/line_splitter.h"

namespace kavrel {

struct CommandOutcome {
  enum class Kind { completed, not_found, start_failed, timed_out };
  Kind kind = Kind::completed;
  int exit_status = 0;  // completed: the exit code, or 128 + signal after a signal
  std::string out;      // completed: standard output (UTF-8, CR LF and CR made LF)
  std::string err;      // completed: standard error (likewise)
  std::string error;    // start failed: the system's error text

  bool completed() const { return kind == Kind::completed; }
};

using Timeout = std::optional<std::chrono::milliseconds>;

/// Runs `argv` (argv[0] looked up on PATH) and returns its outcome. Prints and
/// logs nothing. A child killed by kill_running_command() while this runs
/// counts as completed with status 128 + SIGKILL.
CommandOutcome run_command(const std::vector<std::string>& argv, Timeout timeout);

/// Like run_command, but standard output is handed to `on_line` line by line
/// as it arrives (each line without its LF, as valid UTF-8) instead of being
/// kept; the outcome's `out` stays empty. A last line without LF is delivered
/// too. Lines are kept whole however long they are: memory holds one line plus
/// a read buffer. A run that times out may already have delivered lines: the
/// caller discards what it gathered. With a filter, only the lines that hold
/// its needle are decoded and delivered.
CommandOutcome run_command_lines(const std::vector<std::string>& argv, Timeout timeout,
                                 const std::function<void(std::string_view)>& on_line,
                                 LineFilter filter = {});

/// Process id of the command running now, or 0. Read by the run flow's signal
/// handling, which kills and reaps it before restoring the SELinux mode.
int running_command_pid();

/// Kills the running command with SIGKILL, reaps it and puts back the terminal
/// settings of standard input saved when it started (a `sudo` killed at its
/// password prompt leaves echo off). Uses only async-signal-safe calls, so the
/// run flow may call it from a signal handler. Returns whether there was a
/// command to kill.
bool kill_running_command();

}  // namespace kavrel
