// Which sources a run could read, privileged or not. An empty module or denial list
// means "none" only when its command was read; a sudo that refused, asked for
// a password without a terminal, or a command that was missing, failed or ran
// out of time leaves the same empty list, so each such read is recorded with
// its reason.
//
// A read counts as refused when its command gave no usable output for any of
// these reasons: sudo missing or not startable, sudo refusing (the user may not
// use sudo or run that command, no password or a wrong one), sudo asking for a
// password where there is no terminal, the command not found, its time limit
// passed, it was stopped, or it ended with a status its reader does not
// accept. An optional tool that is missing where its absence hides nothing is
// not refused: ausearch is missing exactly where the audit daemon is not
// installed, and then the kernel log holds the denials.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/dict.h"
#include "kavrel/process/command_runner.h"

namespace kavrel {

/// A source that gave nothing usable in this run: a command, or the entries
/// of /proc counted as one.
struct UnreadSource {
  std::string source;  // the command as typed, "sudo semodule -l"
  std::string reason;  // in words, "sudo asked for a password and there is no terminal"
  Dict to_dict() const;
  bool operator==(const UnreadSource&) const = default;
};

/// For test failures that read as text.
inline void PrintTo(const UnreadSource& s, std::ostream* os) {
  *os << "{" << s.source << ": " << s.reason << "}";
}

/// Why the command's output could not be used, in words; absent when it was
/// read (`usable`: its reader took the output, and sudo neither refused nor
/// missed the command, which a reader taking status 1 cannot tell).
/// `time_limit` is the one it ran with, `program` the first word of its
/// command (sudo's refusals are read only from sudo). Outcome kinds this
/// mapping does not know read as stopped.
std::optional<std::string> unread_reason(const CommandOutcome& run, bool usable, Timeout time_limit,
                                         std::string_view program = "sudo");

/// True when the reason says that the command itself was not found (sudo
/// found it nowhere on its path).
bool names_missing_command(const CommandOutcome& run);

/// The reads of one run that count, in the order they were made.
class SourceReads {
 public:
  enum class Tool { required, optional };

  /// Notes one read of the command `argv` that ran with `time_limit`.
  void note(const std::vector<std::string>& argv, const CommandOutcome& run, bool usable,
            Timeout time_limit, Tool tool = Tool::required);

  /// Notes a source that is no command (its name and why it was not read).
  void note_unread(std::string source, std::string reason);

  /// The sources that could not be read, one per command (a command run
  /// twice counts once), in order.
  const std::vector<UnreadSource>& unread() const { return unread_; }

 private:
  std::vector<UnreadSource> unread_;
};

/// The command as an administrator types it: the arguments joined by spaces.
std::string command_as_typed(const std::vector<std::string>& argv);

}  // namespace kavrel
