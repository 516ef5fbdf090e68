// A command-line option parser over a table of options, with the help text and
// the error messages it writes; kavrel's own table is in options.h.
//
// Long options may be shortened to any unambiguous prefix. Parsing looks at
// the arguments in three passes: every argument is classified first (an
// ambiguous prefix is an error at once), then options are taken from left to
// right (help, version, missing values and values given to flags act when
// reached), and last the arguments that matched nothing are reported together.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

/// One option of a parser's table.
struct OptionSpec {
  // help and version print their text and end the run when reached.
  enum class Kind { help, flag, value, version };
  std::vector<std::string> names;  // "-h", "--help"; the first one goes in the usage
  Kind kind = Kind::flag;
  std::string help;
  std::string metavar;                    // value name, for Kind::value
  std::vector<std::string> choices = {};  // for Kind::value: the values it takes (any when empty)
};

/// One option taken from the command line: its row in the table and, for a
/// value option, the value.
struct OptionUse {
  std::size_t option;
  std::optional<std::string> value;
  bool operator==(const OptionUse&) const = default;
};

/// The result of parsing without ending the process: the options taken, in
/// command-line order, or the text that ends the run (help, version: stdout and 0;
/// error: stderr and 2).
struct ParseOutcome {
  std::optional<std::vector<OptionUse>> uses;
  std::string output;  // help, version or usage + error line, each ending in a line feed
  int exit_status = 0;
  bool to_stderr = false;

  /// Writes the output to its stream and ends the process with the status.
  [[noreturn]] void exit() const;
};

class OptionTableParser {
 public:
  /// `version_line` is what a Kind::version option prints, without its line
  /// feed; `epilog` the paragraphs the help ends with, after the options.
  OptionTableParser(std::string prog, std::string description, std::vector<OptionSpec> options,
                    std::string version_line = "", std::vector<std::string> epilog = {});

  /// Parses without side effects; `width` is the terminal width for the help.
  ParseOutcome parse_args(const std::vector<std::string>& args, int width) const;

  /// The help text, ending in one line feed.
  std::string format_help(int width) const;
  /// The usage synopsis, ending in one line feed.
  std::string format_usage(int width) const;

  const std::string& prog() const { return prog_; }
  const std::string& description() const { return description_; }
  /// The table, in the order of the help text and the usage.
  const std::vector<OptionSpec>& options() const { return options_; }

 private:
  struct Match;
  const OptionSpec* find_exact(std::string_view name) const;
  std::string error_text(std::string_view message, int width) const;

  std::string prog_;
  std::string description_;
  std::vector<OptionSpec> options_;
  std::string version_line_;
  std::vector<std::string> epilog_;
};

/// Terminal width from the value of COLUMNS (absent when unset) and the
/// terminal's column count (0 when unknown): COLUMNS when it reads as a
/// positive whole number, else the terminal's, else 80.
int resolve_terminal_width(std::optional<std::string_view> columns, int terminal_columns);

/// `resolve_terminal_width` over the environment and the terminal on stdout.
int terminal_width();

}  // namespace kavrel
