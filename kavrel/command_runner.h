// The one way every external command is started, waited for and read: no
// shell, standard input inherited, both output streams drained concurrently,
// an optional time limit after which the child is killed and reaped.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

struct CommandOutcome {
  enum class Kind { completed, not_found, start_failed, timed_out };
  Kind kind = Kind::completed;
  int exit_status = 0;  // completed: the exit code, or non-zero after a signal
  std::string out;      // completed: standard output (UTF-8, CR LF and CR made LF)
  std::string err;      // completed: standard error (likewise)
  std::string error;    // start failed: the system's error text

  bool completed() const { return kind == Kind::completed; }
};

using Timeout = std::optional<std::chrono::milliseconds>;

/// Runs `argv` (argv[0] looked up on PATH) and returns its outcome. Prints and
/// logs nothing.
CommandOutcome run_command(const std::vector<std::string>& argv, Timeout timeout);

/// Like run_command, but standard output is handed to `on_line` line by line
/// as it arrives (each line without its LF, as valid UTF-8) instead of being
/// kept; the outcome's `out` stays empty. A run that times out may already
/// have delivered lines: the caller discards what it gathered.
CommandOutcome run_command_lines(const std::vector<std::string>& argv, Timeout timeout,
                                 const std::function<void(std::string_view)>& on_line);

/// Process id of the command running now, or 0. Read by the run flow's signal
/// handling, which kills and reaps it before restoring the SELinux mode.
int running_command_pid();

}  // namespace kavrel
