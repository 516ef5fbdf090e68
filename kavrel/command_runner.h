// The one way every external command is started, waited for and read: no
// shell, standard input inherited, both output streams drained concurrently,
// an optional time limit after which the child is killed and reaped.
//
// Exit: a child that ends by a signal reports 128 + the signal number, as a
// shell would. When the child has ended, what it left in the pipes is read and
// the pipes are let go: a grandchild that keeps them open (`sleep 100 &`)
// neither holds the caller nor keeps its later output. Output bytes that are
// not valid UTF-8 become U+FFFD.
//
// Stopping: a command past its time limit, or running when the interrupt
// descriptor becomes readable, gets SIGTERM, about a second to end, then
// SIGKILL, and is reaped. Each command runs in a process group of its own, so
// both signals reach whatever it started (a `sudo` that forks) too; only
// while this process is in the foreground of its controlling terminal does
// the command share our group instead, so that `sudo` can ask for a password
// and terminal signals reach it (a stop then reaches the child alone, and the
// real sudo passes SIGTERM on to its command).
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
  int exit_status = 0;   // completed: the exit code, or 128 + signal after a signal
  std::string out;       // completed: standard output (UTF-8, CR LF and CR made LF)
  std::string err;       // completed: standard error (likewise)
  std::string error;     // start failed: the system's error text
  bool out_cut = false;  // completed, run_command_bytes: output beyond the cap was dropped

  bool completed() const { return kind == Kind::completed; }
};

using Timeout = std::optional<std::chrono::milliseconds>;

/// Runs `argv` (argv[0] looked up on PATH) and returns its outcome. Prints and
/// logs nothing.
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

/// Like run_command, but standard output is kept as the bytes the command
/// wrote (not decoded, CR left alone), at most `max_bytes` of them: what comes
/// after is read and dropped, and `out_cut` tells that it came. For binary
/// output such as a policy image.
CommandOutcome run_command_bytes(const std::vector<std::string>& argv, Timeout timeout,
                                 std::size_t max_bytes);

/// While `fd` is readable, a running command is stopped and no command
/// starts; both give *timed out*. The runner only polls it, never reads it.
/// -1 (the default) turns this off.
void set_interrupt_fd(int fd);

/// Hears of every command started: `on_start` right after the fork, before
/// any signal is taken, with the target of its stop signals (the negated
/// process group id, or the process id when it shares our group), and
/// `on_end` once it has been reaped. Both run on the caller's thread.
struct CommandWatch {
  void (*on_start)(int target) = nullptr;
  void (*on_end)() = nullptr;
};
void set_command_watch(CommandWatch watch);

}  // namespace kavrel
