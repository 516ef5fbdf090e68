// kavrel's command line: its option table, each row bound to a field of the
// parsed-options record, over the parser of option_parser.h.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kavrel/cli/option_parser.h"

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
  bool no_avc_explanations = false;
  std::optional<std::string> fail_on = std::nullopt;  // `--fail-on` value, one of the severities
  bool keep_enforcing = false;
  bool operator==(const ParsedOptions&) const = default;
};

/// The result of parsing without ending the process: options, or the text to
/// print with the status to end with (help, version: stdout and 0; error: stderr
/// and 2).
struct ParseResult {
  std::optional<ParsedOptions> options;
  std::string output;  // help, version or usage + error line, each ending in a line feed
  int exit_status = 0;
  bool to_stderr = false;
};

/// The parser of kavrel's command line.
class OptionParser {
 public:
  /// Where an option of the table goes: nowhere (help), a flag, or a value.
  using Field = std::variant<std::monostate, bool ParsedOptions::*,
                             std::optional<std::string> ParsedOptions::*>;

  /// `fields` has one entry per row of the parser's table.
  OptionParser(OptionTableParser parser, std::vector<Field> fields);

  /// The table parser underneath, with kavrel's table.
  const OptionTableParser& parser() const { return parser_; }

  /// Parses without side effects; `width` is the terminal width for the help.
  ParseResult parse_args(const std::vector<std::string>& args, int width) const;

  /// Parses; prints the help or the error and ends the process with 0 or 2.
  /// The width comes from `terminal_width`.
  ParsedOptions parse(const std::vector<std::string>& args) const;

  std::string format_help(int width) const { return parser_.format_help(width); }
  std::string format_usage(int width) const { return parser_.format_usage(width); }

  /// The options in table order, for what is generated from them (the shell
  /// completion) so that it cannot drift from what the parser accepts.
  const std::vector<OptionSpec>& options() const { return parser_.options(); }

 private:
  ParsedOptions apply(const std::vector<OptionUse>& uses) const;

  OptionTableParser parser_;
  std::vector<Field> fields_;
};

/// kavrel's parser, program name "kavrel" whatever name it was started under.
OptionParser build_parser();

}  // namespace kavrel
