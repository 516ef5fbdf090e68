#include "kavrel/process/source_reads.h"

#include <array>
#include <utility>

#include "kavrel/base/text.h"

namespace kavrel {

namespace {

// A failure's own words are cut here, so that one line of evidence stays one line.
constexpr std::size_t kMaxErrorText = 200;

bool holds(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// What sudo writes when it will not run the command, and what that means.
// The texts are sudo's own (1.8 and 1.9), matched anywhere in its error output.
struct SudoRefusal {
  std::string_view needle;
  std::string_view reason;
};
constexpr std::array<SudoRefusal, 7> kSudoRefusals = {{
    {"a terminal is required", "sudo asked for a password and there is no terminal"},
    {"no tty present", "sudo asked for a password and there is no terminal"},
    {"a password is required", "sudo asked for a password and there is no terminal"},
    {"no password was provided", "sudo refused: no password was given"},
    {"incorrect password attempt", "sudo refused: the password was wrong"},
    {"is not in the sudoers file", "sudo refused: the user may not use sudo"},
    {"is not allowed to execute", "sudo refused: the user may not run this command as root"},
}};

// The first line of the error output that holds anything, its runs of white
// space made one space, cut to a readable length.
std::string first_error_line(std::string_view err) {
  for (std::string_view line : text::split_lines(err)) {
    std::vector<std::string> words;
    for (std::string_view w : text::split_whitespace(line)) words.emplace_back(w);
    if (words.empty()) continue;
    std::string joined = text::join(words, " ");
    if (text::length(joined) > kMaxErrorText) {
      joined = std::string(text::prefix(joined, kMaxErrorText)) + "...";
    }
    return joined;
  }
  return {};
}

std::string seconds_text(Timeout limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

Dict UnreadSource::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "source", source);
  add_member(d, "reason", reason);
  return d;
}

bool names_missing_command(const CommandOutcome& run) {
  // sudo says "sudo: NAME: command not found" and ends with 1; a shell in its
  // place ends with 127.
  return run.completed() && run.exit_status != 0 &&
         (holds(run.err, ": command not found") || run.exit_status == 127);
}

std::optional<std::string> unread_reason(const CommandOutcome& run, bool usable, Timeout time_limit,
                                         std::string_view program) {
  const std::string name(program);
  switch (run.kind) {
    case CommandOutcome::Kind::completed:
      break;
    case CommandOutcome::Kind::not_found:
      return name + " was not found";
    case CommandOutcome::Kind::start_failed:
      return name + " could not be started: " + run.error;
    case CommandOutcome::Kind::timed_out:
      if (!time_limit) return "it was stopped before it ended";
      if (program != "sudo") return "timed out after " + seconds_text(time_limit);
      return "timed out after " + seconds_text(time_limit) +
             " (a sudo that waits for a password counts)";
    default:
      // A kind added to the runner later (a run stopped by a signal) gave
      // nothing usable either.
      return "it was stopped before it ended";
  }
  // sudo ends with 1 when it refuses or finds no command, which a reader
  // that takes its command's 1 (restorecon) would otherwise take for output.
  if (run.exit_status != 0 && program == "sudo") {
    for (const SudoRefusal& refusal : kSudoRefusals) {
      if (holds(run.err, refusal.needle)) return std::string(refusal.reason);
    }
    if (names_missing_command(run)) return "the command was not found";
  }
  if (usable) return std::nullopt;
  if (run.exit_status == 0) return "its output could not be used (none, or more than it may hold)";
  std::string reason = "failed with exit status " + std::to_string(run.exit_status);
  if (std::string line = first_error_line(run.err); !line.empty()) reason += ": " + line;
  return reason;
}

std::string command_as_typed(const std::vector<std::string>& argv) { return text::join(argv, " "); }

void SourceReads::note(const std::vector<std::string>& argv, const CommandOutcome& run, bool usable,
                       Timeout time_limit, Tool tool) {
  const std::string_view program = argv.empty() ? std::string_view() : argv.front();
  const bool through_sudo = program == "sudo";
  // An optional tool that is not installed hides nothing.
  const bool missing =
      through_sudo ? names_missing_command(run) : run.kind == CommandOutcome::Kind::not_found;
  if (tool == Tool::optional && missing) return;
  std::optional<std::string> reason = unread_reason(run, usable, time_limit, program);
  if (!reason) return;
  // `sudo -n` runs once the person at the terminal gave no password when
  // asked up front: that is why it found none.
  if (through_sudo && argv.size() > 1 && argv[1] == "-n" &&
      *reason == "sudo asked for a password and there is no terminal") {
    reason = "sudo was given no password when kavrel asked for it";
  }
  note_unread(command_as_typed(argv), std::move(*reason));
}

void SourceReads::note_unread(std::string source, std::string reason) {
  for (const UnreadSource& s : unread_) {
    if (s.source == source) return;
  }
  unread_.push_back({std::move(source), std::move(reason)});
}

}  // namespace kavrel
