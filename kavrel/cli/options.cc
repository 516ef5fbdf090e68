/*
 * Builds kavrel's option table and turns what the table parser takes from the command line into a
 * ParsedOptions record. Two vectors run in parallel: a row's index in the table is also the index
 * of the member it fills, so both must grow together and in the same order. Parsing delegates to
 * the table parser; when that yields uses, they are applied one by one to a default record, and
 * otherwise its text and status are passed on or end the process.
 */
#include "kavrel/cli/options.h"

#include <utility>

#include "kavrel/base/version.h"

namespace kavrel {

OptionParser::OptionParser(OptionTableParser parser, std::vector<Field> fields)
    : parser_(std::move(parser)), fields_(std::move(fields)) {}

// Starts from the defaults and applies the uses in command-line order, so a repeated value option
// keeps its last value: "--export a --export b" leaves "b".
ParsedOptions OptionParser::apply(const std::vector<OptionUse>& uses) const {
  ParsedOptions parsed;
  for (const OptionUse& use : uses) {
    // The use carries a table row, which indexes the fields directly; at() throws if the fields
    // are fewer than the rows.
    const Field& field = fields_.at(use.option);
    if (auto* flag = std::get_if<bool ParsedOptions::*>(&field)) {
      // get_if returns a pointer to the stored member pointer, so it is dereferenced first and the
      // member pointer is then applied to the record.
      parsed.** flag = true;
    } else if (auto* value = std::get_if<std::optional<std::string> ParsedOptions::*>(&field)) {
      parsed.** value = use.value;
    }
  }
  return parsed;
}

ParseResult OptionParser::parse_args(const std::vector<std::string>& args, int width) const {
  ParseOutcome outcome = parser_.parse_args(args, width);
  // No uses means that help, version or an error ended parsing; text, status and stream go through
  // unchanged and the options stay empty.
  if (!outcome.uses) {
    return ParseResult{std::nullopt, std::move(outcome.output), outcome.exit_status,
                       outcome.to_stderr};
  }
  return ParseResult{apply(*outcome.uses), "", 0, false};
}

ParsedOptions OptionParser::parse(const std::vector<std::string>& args) const {
  ParseOutcome outcome = parser_.parse_args(args, terminal_width());
  // exit() does not return, so the uses hold a value on the line below.
  if (!outcome.uses) outcome.exit();
  return apply(*outcome.uses);
}

OptionParser build_parser() {
  using Kind = OptionSpec::Kind;
  std::vector<OptionSpec> options;
  std::vector<OptionParser::Field> fields;
  // Adds a flag's row and its member in one step, which keeps the two vectors aligned. Rows added
  // by hand below need their own emplace_back right after the push_back.
  auto flag = [&](std::string name, bool ParsedOptions::*field, std::string help) {
    options.push_back({{std::move(name)}, Kind::flag, std::move(help), ""});
    fields.emplace_back(field);
  };
  options.push_back({{"-h", "--help"}, Kind::help, "show this help message and exit", ""});
  // The monostate fills no member but takes up the index; without it every later option would set
  // its neighbour's member.
  fields.emplace_back(std::monostate{});
  flag("--json", &ParsedOptions::json, "Emit the report as JSON instead of human-readable text.");
  options.push_back({{"--export"},
                     Kind::value,
                     "Export the report to a readable TXT file named FILENAME, under the "
                     "current directory unless the path is absolute. If not specified, no file is "
                     "created.",
                     "FILENAME"});
  fields.emplace_back(&ParsedOptions::export_);
  flag("--no-booleans", &ParsedOptions::no_booleans, "Skip collecting SELinux boolean states.");
  flag("--no-proc-data", &ParsedOptions::no_proc_data,
       "Skip collecting per-process information from /proc/<pid>/. Useful for reducing output "
       "or improving performance when process details are not needed.");
  flag("--no-ps-overview", &ParsedOptions::no_ps_overview,
       "Skip collecting 'ps -auxZ' process overview. Useful when only detailed /proc data is "
       "needed.");
  flag("--no-linux-type-version", &ParsedOptions::no_linux_type_version,
       "Skip collecting Linux type and kernel version information.");
  flag("--no-avc-stats", &ParsedOptions::no_avc_stats, "Skip collecting AVC cache statistics.");
  flag("--no-loaded-modules", &ParsedOptions::no_loaded_modules,
       "Skip collecting loaded SELinux modules.");
  flag("--no-policy-enforcement", &ParsedOptions::no_policy_enforcement,
       "Skip collecting policy enforcement mode.");
  flag("--no-alternative-policies", &ParsedOptions::no_alternative_policies,
       "Skip collecting alternative policy list.");
  flag("--no-policy-type", &ParsedOptions::no_policy_type,
       "Skip collecting the configured policy type and the policy version in the extended "
       "status.");
  flag("--no-avc-denials", &ParsedOptions::no_avc_denials,
       "Skip collecting AVC denials from dmesg and the audit log.");
  flag("--relabel-paths", &ParsedOptions::relabel_paths,
       "Collect paths needing relabeling using 'restorecon -nvR /'. Warning: this can be very "
       "slow on large filesystems.");
  flag("--no-avc-explanations", &ParsedOptions::no_avc_explanations,
       "Group the AVC denials without explaining them: the loaded policy is not read.");
  flag("--keep-enforcing", &ParsedOptions::keep_enforcing,
       "Never switch SELinux to permissive: report what enforcing mode lets kavrel read");
  // The choices limit what the parser accepts, so the value that reaches fail_on is one of these
  // four words.
  options.push_back({{"--fail-on"},
                     Kind::value,
                     "Exit with status 3 when a finding of SEVERITY or worse exists (high, "
                     "medium, low or info, from the worst down).",
                     "SEVERITY",
                     {"high", "medium", "low", "info"}});
  fields.emplace_back(&ParsedOptions::fail_on);
  options.push_back({{"--version"}, Kind::version, "show program's version number and exit", ""});
  fields.emplace_back(std::monostate{});
  std::vector<std::string> epilog{
      "On an enforcing machine kavrel switches SELinux to permissive with 'sudo setenforce 0' "
      "for the analysis and back with 'sudo setenforce 1' before it writes any output; "
      "--keep-enforcing leaves it enforcing. Run it as root or as a user that may run those "
      "commands with sudo; as root on a machine without sudo, kavrel runs them itself.",
      "Exit status: 0 when SELinux is present, or the export, the help or the version was "
      "written; 1 when SELinux is not present, or the export or the output failed; 2 on a "
      "command-line error; 3 when a finding of the --fail-on SEVERITY or worse exists."};
  // The program name is fixed here and begins the usage, the error lines and the version line.
  return OptionParser(
      OptionTableParser("kavrel", "Analyze and report the SELinux status of the local system.",
                        std::move(options), std::string("kavrel ") + VERSION, std::move(epilog)),
      std::move(fields));
}

}  // namespace kavrel
