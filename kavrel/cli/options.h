// The command line: the options, the parsed-options record, help and errors.
#pragma once

#include <optional>
#include <string>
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

class OptionParser {
 public:
  /// Parses without side effects; `width` is the terminal width for the help.
  ParseResult parse_args(const std::vector<std::string>& args, int width) const;

  /// Parses; prints the help or the error and ends the process with 0 or 2.
  /// The width comes from COLUMNS, the terminal on stdout, else 80.
  ParsedOptions parse(const std::vector<std::string>& args) const;

  std::string format_help(int width) const;
  std::string format_usage(int width) const;
};

OptionParser build_parser();

/// Terminal width: COLUMNS when a positive whole number, else the width of the
/// terminal on standard output, else 80.
int terminal_width();

}  // namespace kavrel
