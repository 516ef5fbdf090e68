// The one way every external command is started, waited for and read: no
// shell, /dev/null as standard input (`sudo` reads a password from the
// terminal itself), both output streams drained concurrently, an optional
// time limit after which the child is killed and reaped.
//
// Exit: a child that ends by a signal reports 128 + the signal number, as a
// shell would. When the child has ended, what it left in the pipes is read and
// the pipes are let go: a grandchild that keeps them open (`sleep 100 &`)
// neither holds the caller nor keeps its later output. Output bytes that are
// not valid UTF-8 become U+FFFD.
//
// Memory stays bounded whatever a command writes: standard error is kept up
// to kErrorCap, a whole output up to its cap, a streamed line up to kLineCap;
// what lies beyond is read and dropped, and the outcome tells that it came.
//
// Stopping: a command past its time limit, or running when a signal that
// ends the run is recorded (signals), gets SIGTERM (and SIGCONT, should it be
// stopped), about a second to end, then SIGKILL, and is reaped. Each command
// runs in a process group of its own, so both signals reach whatever it
// started (a `sudo` that forks) too; only while this process is in the
// foreground of its controlling terminal does the command share our group
// instead, so that `sudo` can ask for a password and terminal signals reach
// it (a stop then reaches the child alone, and the real sudo passes SIGTERM
// on to its command). A command stopped for the terminal is handled as
// job_control describes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/process/line_splitter.h"

namespace kavrel {

struct CommandOutcome {
  // interrupted: a signal that ends the run stopped the command, or came
  // before it could start.
  enum class Kind { completed, not_found, start_failed, timed_out, interrupted };
  Kind kind = Kind::completed;
  int exit_status = 0;            // completed: the exit code, or 128 + signal after a signal
  std::string out;                // completed: standard output (UTF-8, CR LF and CR made LF)
  std::string err;                // completed: standard error (likewise), its first kErrorCap bytes
  std::string error;              // start failed: the system's error text
  bool out_cut = false;           // completed: standard output beyond its cap was dropped
  bool err_cut = false;           // completed: standard error beyond kErrorCap was dropped
  std::size_t lines_skipped = 0;  // completed, run_command_lines: lines beyond kLineCap
  int error_number = 0;           // start failed: the system's error number

  /// A start that the system refused for a moment (EAGAIN: the user's
  /// process count at its limit; ENOMEM), which a later try may pass.
  bool start_refused_for_now() const;

  bool completed() const { return kind == Kind::completed; }
};

/// Most bytes of a command's standard error that are kept.
inline constexpr std::size_t kErrorCap = 64 * 1024;
/// Most bytes of standard output that run_command keeps.
inline constexpr std::size_t kOutputCap = 64 * 1024 * 1024;
/// Longest line that run_command_lines delivers.
inline constexpr std::size_t kLineCap = 1024 * 1024;

using Timeout = std::optional<std::chrono::milliseconds>;

/// Runs `argv` (argv[0] looked up on PATH) and returns its outcome. Prints and
/// logs nothing. Standard output is kept up to kOutputCap; when more came,
/// what is kept ends with the last whole line within the cap.
CommandOutcome run_command(const std::vector<std::string>& argv, Timeout timeout);

/// Like run_command, but standard output is handed to `on_line` line by line
/// as it arrives (each line without its LF, as valid UTF-8) instead of being
/// kept; the outcome's `out` stays empty. A last line without LF is delivered
/// too. A line longer than kLineCap is skipped and counted in
/// `lines_skipped`: memory holds at most one such line plus a read buffer.
/// A run that times out may already have delivered lines: the caller discards
/// what it gathered. With a filter, only the lines that hold its needle are
/// decoded and delivered.
CommandOutcome run_command_lines(const std::vector<std::string>& argv, Timeout timeout,
                                 const std::function<void(std::string_view)>& on_line,
                                 LineFilter filter = {});

/// Like run_command, but standard output is kept as the bytes the command
/// wrote (not decoded, CR left alone), at most `max_bytes` of them: what comes
/// after is read and dropped, and `out_cut` tells that it came. For binary
/// output such as a policy image.
CommandOutcome run_command_bytes(const std::vector<std::string>& argv, Timeout timeout,
                                 std::size_t max_bytes);

/// What the caller's debug log should say of what a completed command's
/// outcome dropped ("standard error cut at 65536 bytes", ...); empty when
/// nothing was dropped.
std::string dropped_output(const CommandOutcome& outcome);

/// Hears of every command started: `on_start` right after the fork, before
/// any signal is taken and before the command may run, with the target of
/// its stop signals (the negated process group id, or the process id when it
/// shares our group) and a pidfd of the child (-1 where there is none; valid
/// during the call only), and `on_end` once it has been reaped. Both run on
/// the caller's thread.
struct CommandWatch {
  void (*on_start)(int target, int pidfd) = nullptr;
  void (*on_end)() = nullptr;
};
void set_command_watch(CommandWatch watch);

}  // namespace kavrel
