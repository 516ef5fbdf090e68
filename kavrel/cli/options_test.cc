#include "kavrel/cli/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kavrel/base/version.h"

namespace kavrel {
namespace {

ParsedOptions with(void (*set)(ParsedOptions&)) {
  ParsedOptions o;
  set(o);
  return o;
}

TEST(OptionTableParser, ParsesArgumentVectors) {
  struct Case {
    std::vector<std::string> args;
    ParsedOptions expected;
  };
  const std::vector<Case> cases = {
      {{}, ParsedOptions{}},
      {{"--json"}, with([](ParsedOptions& o) { o.json = true; })},
      {{"--json", "--json"}, with([](ParsedOptions& o) { o.json = true; })},
      {{"--j"}, with([](ParsedOptions& o) { o.json = true; })},
      {{"--rel"}, with([](ParsedOptions& o) { o.relabel_paths = true; })},
      {{"--no-avc-s"}, with([](ParsedOptions& o) { o.no_avc_stats = true; })},
      {{"--no-avc-e"}, with([](ParsedOptions& o) { o.no_avc_explanations = true; })},
      {{"--no-b", "--no-pr", "--no-ps", "--no-li", "--no-avc-s", "--no-lo", "--no-policy-e",
        "--no-al", "--no-policy-t", "--no-avc-d"},
       with([](ParsedOptions& o) {
         o.no_booleans = o.no_proc_data = o.no_ps_overview = o.no_linux_type_version = true;
         o.no_avc_stats = o.no_loaded_modules = o.no_policy_enforcement = true;
         o.no_alternative_policies = o.no_policy_type = o.no_avc_denials = true;
       })},
      {{"--export", "report.txt"}, with([](ParsedOptions& o) { o.export_ = "report.txt"; })},
      {{"--export=report.txt"}, with([](ParsedOptions& o) { o.export_ = "report.txt"; })},
      {{"--exp=x"}, with([](ParsedOptions& o) { o.export_ = "x"; })},
      {{"--e", "x"}, with([](ParsedOptions& o) { o.export_ = "x"; })},
      {{"--export="}, with([](ParsedOptions& o) { o.export_.emplace(); })},
      {{"--export", ""}, with([](ParsedOptions& o) { o.export_.emplace(); })},
      {{"--export=a=b"}, with([](ParsedOptions& o) { o.export_ = "a=b"; })},
      // emplace: GCC 12 warns falsely (-Wrestrict) of assigning this literal.
      {{"--export", "a", "--export", "b"}, with([](ParsedOptions& o) { o.export_.emplace("b"); })},
      {{"--export", "-"}, with([](ParsedOptions& o) { o.export_ = "-"; })},
      {{"--export", "-1"}, with([](ParsedOptions& o) { o.export_ = "-1"; })},
      {{"--export", "-1.5"}, with([](ParsedOptions& o) { o.export_ = "-1.5"; })},
      {{"--export", "-.5"}, with([](ParsedOptions& o) { o.export_ = "-.5"; })},
      {{"--export", "-x y"}, with([](ParsedOptions& o) { o.export_ = "-x y"; })},
      {{"--export", "--json x"}, with([](ParsedOptions& o) { o.export_ = "--json x"; })},
      {{"--export=--json"}, with([](ParsedOptions& o) { o.export_ = "--json"; })},
      {{"--export", "r.txt", "--json", "--rel"}, with([](ParsedOptions& o) {
         o.export_ = "r.txt";
         o.json = o.relabel_paths = true;
       })},
      {{"--fail-on", "high"}, with([](ParsedOptions& o) { o.fail_on = "high"; })},
      {{"--fail=info"}, with([](ParsedOptions& o) { o.fail_on = "info"; })},
      {{"--fail-on", "low", "--fail-on", "medium"},
       with([](ParsedOptions& o) { o.fail_on = "medium"; })},
  };
  const OptionParser parser = build_parser();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    ParseResult r = parser.parse_args(c.args, 80);
    ASSERT_TRUE(r.options.has_value()) << shown << "\n" << r.output;
    EXPECT_EQ(*r.options, c.expected) << shown;
    EXPECT_EQ(r.exit_status, 0) << shown;
  }
}

TEST(OptionTableParser, ReportsErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"report.txt"}, "unrecognized arguments: report.txt"},
      {{"a", "--bogus", "--json", "b"}, "unrecognized arguments: a --bogus b"},
      {{"-"}, "unrecognized arguments: -"},
      {{""}, "unrecognized arguments: "},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"-1"}, "unrecognized arguments: -1"},
      {{"---"}, "unrecognized arguments: ---"},
      {{"--json x"}, "unrecognized arguments: --json x"},
      {{"--", "--json"}, "unrecognized arguments: -- --json"},
      {{"--json", "--"}, "unrecognized arguments: --"},
      {{"\xff"}, "unrecognized arguments: \\udcff"},
      {{"--export"}, "argument --export: expected one argument"},
      {{"--export", "--json"}, "argument --export: expected one argument"},
      {{"--export", "-x"}, "argument --export: expected one argument"},
      {{"--export", "--"}, "argument --export: expected one argument"},
      {{"--export", "--bogus"}, "argument --export: expected one argument"},
      {{"--export", "--bogus", "--help"}, "argument --export: expected one argument"},
      {{"--json=yes"}, "argument --json: ignored explicit argument 'yes'"},
      {{"--j=yes"}, "argument --json: ignored explicit argument 'yes'"},
      {{"--json="}, "argument --json: ignored explicit argument ''"},
      {{"--json=it's"}, "argument --json: ignored explicit argument \"it's\""},
      {{"--json=a'\"\\\n"}, "argument --json: ignored explicit argument 'a\\'\"\\\\\\n'"},
      {{"--json=\x01\xc3\xa9\xff"},
       "argument --json: ignored explicit argument '\\x01\xc3\xa9\\udcff'"},
      {{"--help=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-hhx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h="}, "argument -h/--help: ignored explicit argument ''"},
      {{"--version=1"}, "argument --version: ignored explicit argument '1'"},
      {{"--v="}, "argument --version: ignored explicit argument ''"},
      {{"--json=1", "--bogus"}, "argument --json: ignored explicit argument '1'"},
      {{"--no-a"},
       "ambiguous option: --no-a could match --no-avc-stats, --no-alternative-policies, "
       "--no-avc-denials, --no-avc-explanations"},
      {{"--no-a=1"},
       "ambiguous option: --no-a=1 could match --no-avc-stats, --no-alternative-policies, "
       "--no-avc-denials, --no-avc-explanations"},
      {{"--help", "--no-a"},
       "ambiguous option: --no-a could match --no-avc-stats, --no-alternative-policies, "
       "--no-avc-denials, --no-avc-explanations"},
      {{"--export", "--no-p"},
       "ambiguous option: --no-p could match --no-proc-data, --no-ps-overview, "
       "--no-policy-enforcement, --no-policy-type"},
      {{"--bogus", "--no-l"},
       "ambiguous option: --no-l could match --no-linux-type-version, --no-loaded-modules"},
      {{"--=x"},
       "ambiguous option: --=x could match --help, --json, --export, --no-booleans, "
       "--no-proc-data, --no-ps-overview, --no-linux-type-version, --no-avc-stats, "
       "--no-loaded-modules, --no-policy-enforcement, --no-alternative-policies, "
       "--no-policy-type, --no-avc-denials, --relabel-paths, --no-avc-explanations, "
       "--keep-enforcing, --fail-on, --version"},
      {{"--fail-on"}, "argument --fail-on: expected one argument"},
      {{"--fail-on", "High"},
       "argument --fail-on: invalid choice: 'High' (choose from 'high', 'medium', 'low', "
       "'info')"},
      {{"--fail-on="},
       "argument --fail-on: invalid choice: '' (choose from 'high', 'medium', 'low', 'info')"},
      // The value is checked where it is taken, before a help further on.
      {{"--fail-on", "warn", "--help"},
       "argument --fail-on: invalid choice: 'warn' (choose from 'high', 'medium', 'low', "
       "'info')"},
  };
  const OptionParser parser = build_parser();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    ParseResult r = parser.parse_args(c.args, 80);
    EXPECT_FALSE(r.options.has_value()) << shown;
    EXPECT_EQ(r.exit_status, 2) << shown;
    EXPECT_TRUE(r.to_stderr) << shown;
    EXPECT_EQ(r.output, parser.format_usage(80) + "kavrel: error: " + c.message + "\n") << shown;
  }
}

// Help and version end the parse where they are reached, before the
// arguments that matched nothing are reported.
TEST(OptionTableParser, HelpOrVersionWinsWhenReachedFirst) {
  const OptionParser parser = build_parser();
  const std::string help = parser.format_help(80);
  const std::string version = std::string("kavrel ") + VERSION + "\n";
  struct Case {
    std::vector<std::string> args;
    const std::string& output;
  };
  for (const Case& c : std::vector<Case>{
           {{"-h"}, help},
           {{"--help"}, help},
           {{"--he"}, help},
           {{"-hh"}, help},
           {{"--bogus", "--help"}, help},
           {{"stray", "-h", "--json=1"}, help},
           {{"--json", "-h", "--export"}, help},
           {{"--help", "--export"}, help},
           {{"--version"}, version},
           {{"--v"}, version},
           {{"--vers"}, version},
           {{"stray", "--version", "--bogus"}, version},
           {{"--json", "--version", "--export"}, version},
           {{"--version", "--help"}, version},
           {{"--help", "--version"}, help},
       }) {
    ParseResult r = parser.parse_args(c.args, 80);
    EXPECT_FALSE(r.options.has_value()) << c.args.front();
    EXPECT_EQ(r.exit_status, 0) << c.args.front();
    EXPECT_FALSE(r.to_stderr);
    EXPECT_EQ(r.output, c.output) << c.args.front();
  }
}

TEST(OptionParserDeathTest, ErrorExitsWithTwo) {
  EXPECT_EXIT(build_parser().parse({"--export"}), ::testing::ExitedWithCode(2),
              "kavrel: error: argument --export: expected one argument\n$");
}

TEST(OptionParserDeathTest, HelpExitsWithZero) {
  EXPECT_EXIT(
      {
        setenv("COLUMNS", "80", 1);
        build_parser().parse({"--bogus", "--help"});
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavrel
