// The command line: the options, the parsed-options record, help and errors.
//
// Long options may be shortened to any unambiguous prefix. Parsing looks at
// the arguments in three passes: every argument is classified first (an
// ambiguous prefix is an error at once), then options are taken from left to
// right (help, missing values and values given to flags act when reached),
// and last the arguments that matched nothing are reported together.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

/// What parsing fills; every field has the default of an option not given.
struct ParsedOptions {
  bool json = false;
  std::optional<std::string> export_ = std::nullopt;  // `--export` value
  bool no_booleans = false;
  bool no_proc_data = false;
  bool no_ps_overview = false;
  bool no_linux_type_version = false;
  bool no_avc_stats = false;
  bool no_loaded_modules = false;
  bool no_policy_enforcement = false;
  bool no_alternative_policies = false;
  bool no_policy_type = false;
  bool no_avc_denials = false;
  bool relabel_paths = false;
  bool operator==(const ParsedOptions&) const = default;
};

/// The result of parsing without ending the process: options, or the text to
/// print with the status to end with (help: stdout and 0; error: stderr and 2).
struct ParseResult {
  std::optional<ParsedOptions> options;
  std::string output;  // help text or usage + error line, each ending in a line feed
  int exit_status = 0;
  bool to_stderr = false;
};

/// One option of the parser's table.
struct OptionSpec {
  enum class Kind { help, flag, value };
  std::vector<std::string> names;  // "-h", "--help"; the first one goes in the usage
  Kind kind = Kind::flag;
  std::string help;
  std::string metavar;                                         // value name, for Kind::value
  bool ParsedOptions::*flag = nullptr;                         // for Kind::flag
  std::optional<std::string> ParsedOptions::*value = nullptr;  // for Kind::value
};

class OptionParser {
 public:
  OptionParser(std::string prog, std::string description, std::vector<OptionSpec> options);

  /// Parses without side effects; `width` is the terminal width for the help.
  ParseResult parse_args(const std::vector<std::string>& args, int width) const;

  /// Parses; prints the help or the error and ends the process with 0 or 2.
  /// The width comes from `terminal_width`.
  ParsedOptions parse(const std::vector<std::string>& args) const;

  /// The help text, ending in one line feed.
  std::string format_help(int width) const;
  /// The usage synopsis, ending in one line feed.
  std::string format_usage(int width) const;

  /// The options in table order, for what is generated from them (the shell
  /// completion) so that it cannot drift from what the parser accepts.
  const std::vector<OptionSpec>& options() const { return options_; }

 private:
  struct Match;
  const OptionSpec* find_exact(std::string_view name) const;
  std::string error_text(std::string_view message, int width) const;

  std::string prog_;
  std::string description_;
  std::vector<OptionSpec> options_;
};

/// The parser of kavrel's command line, program name "kavrel".
OptionParser build_parser();

/// Terminal width from the value of COLUMNS (absent when unset) and the
/// terminal's column count (0 when unknown): COLUMNS when it reads as a
/// positive whole number, else the terminal's, else 80.
int resolve_terminal_width(std::optional<std::string_view> columns, int terminal_columns);

/// `resolve_terminal_width` over the environment and the terminal on stdout.
int terminal_width();

}  // namespace kavrel
