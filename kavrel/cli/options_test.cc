#include "kavrel/cli/options.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kavrel {
namespace {

constexpr char kUsage80[] =
    R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans]
              [--no-proc-data] [--no-ps-overview] [--no-linux-type-version]
              [--no-avc-stats] [--no-loaded-modules] [--no-policy-enforcement]
              [--no-alternative-policies] [--no-policy-type]
              [--no-avc-denials] [--relabel-paths]
)";

constexpr char kHelp80[] = R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans]
              [--no-proc-data] [--no-ps-overview] [--no-linux-type-version]
              [--no-avc-stats] [--no-loaded-modules] [--no-policy-enforcement]
              [--no-alternative-policies] [--no-policy-type]
              [--no-avc-denials] [--relabel-paths]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of human-readable
                        text.
  --export FILENAME     Export the report to a readable TXT file in the
                        current directory. If not specified, no file is
                        created.
  --no-booleans         Skip collecting SELinux boolean states.
  --no-proc-data        Skip collecting per-process information from
                        /proc/<pid>/. Useful for reducing output or improving
                        performance when process details are not needed.
  --no-ps-overview      Skip collecting 'ps -auxZ' process overview. Useful
                        when only detailed /proc data is needed.
  --no-linux-type-version
                        Skip collecting Linux type and kernel version
                        information.
  --no-avc-stats        Skip collecting AVC cache statistics.
  --no-loaded-modules   Skip collecting loaded SELinux modules.
  --no-policy-enforcement
                        Skip collecting policy enforcement mode.
  --no-alternative-policies
                        Skip collecting alternative policy list.
  --no-policy-type      Skip collecting policy type (monolithic vs modules).
  --no-avc-denials      Skip collecting AVC denials from dmesg.
  --relabel-paths       Collect paths needing relabeling using 'restorecon
                        -nvR /'. Warning: this can be very slow on large
                        filesystems.
)";

constexpr char kHelp40[] = R"(usage: kavrel [-h] [--json]
              [--export FILENAME]
              [--no-booleans]
              [--no-proc-data]
              [--no-ps-overview]
              [--no-linux-type-version]
              [--no-avc-stats]
              [--no-loaded-modules]
              [--no-policy-enforcement]
              [--no-alternative-policies]
              [--no-policy-type]
              [--no-avc-denials]
              [--relabel-paths]

Analyze and report the SELinux status
of the local system.

options:
  -h, --help      show this help
                  message and exit
  --json          Emit the report as
                  JSON instead of
                  human-readable text.
  --export FILENAME
                  Export the report to
                  a readable TXT file
                  in the current
                  directory. If not
                  specified, no file
                  is created.
  --no-booleans   Skip collecting
                  SELinux boolean
                  states.
  --no-proc-data  Skip collecting per-
                  process information
                  from /proc/<pid>/.
                  Useful for reducing
                  output or improving
                  performance when
                  process details are
                  not needed.
  --no-ps-overview
                  Skip collecting 'ps
                  -auxZ' process
                  overview. Useful
                  when only detailed
                  /proc data is
                  needed.
  --no-linux-type-version
                  Skip collecting
                  Linux type and
                  kernel version
                  information.
  --no-avc-stats  Skip collecting AVC
                  cache statistics.
  --no-loaded-modules
                  Skip collecting
                  loaded SELinux
                  modules.
  --no-policy-enforcement
                  Skip collecting
                  policy enforcement
                  mode.
  --no-alternative-policies
                  Skip collecting
                  alternative policy
                  list.
  --no-policy-type
                  Skip collecting
                  policy type
                  (monolithic vs
                  modules).
  --no-avc-denials
                  Skip collecting AVC
                  denials from dmesg.
  --relabel-paths
                  Collect paths
                  needing relabeling
                  using 'restorecon
                  -nvR /'. Warning:
                  this can be very
                  slow on large
                  filesystems.
)";

constexpr char kHelp60[] = R"(usage: kavrel [-h] [--json] [--export FILENAME]
              [--no-booleans] [--no-proc-data]
              [--no-ps-overview] [--no-linux-type-version]
              [--no-avc-stats] [--no-loaded-modules]
              [--no-policy-enforcement]
              [--no-alternative-policies]
              [--no-policy-type] [--no-avc-denials]
              [--relabel-paths]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of
                        human-readable text.
  --export FILENAME     Export the report to a readable
                        TXT file in the current directory.
                        If not specified, no file is
                        created.
  --no-booleans         Skip collecting SELinux boolean
                        states.
  --no-proc-data        Skip collecting per-process
                        information from /proc/<pid>/.
                        Useful for reducing output or
                        improving performance when process
                        details are not needed.
  --no-ps-overview      Skip collecting 'ps -auxZ' process
                        overview. Useful when only
                        detailed /proc data is needed.
  --no-linux-type-version
                        Skip collecting Linux type and
                        kernel version information.
  --no-avc-stats        Skip collecting AVC cache
                        statistics.
  --no-loaded-modules   Skip collecting loaded SELinux
                        modules.
  --no-policy-enforcement
                        Skip collecting policy enforcement
                        mode.
  --no-alternative-policies
                        Skip collecting alternative policy
                        list.
  --no-policy-type      Skip collecting policy type
                        (monolithic vs modules).
  --no-avc-denials      Skip collecting AVC denials from
                        dmesg.
  --relabel-paths       Collect paths needing relabeling
                        using 'restorecon -nvR /'.
                        Warning: this can be very slow on
                        large filesystems.
)";

constexpr char kHelp100[] =
    R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans] [--no-proc-data]
              [--no-ps-overview] [--no-linux-type-version] [--no-avc-stats] [--no-loaded-modules]
              [--no-policy-enforcement] [--no-alternative-policies] [--no-policy-type]
              [--no-avc-denials] [--relabel-paths]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of human-readable text.
  --export FILENAME     Export the report to a readable TXT file in the current directory. If not
                        specified, no file is created.
  --no-booleans         Skip collecting SELinux boolean states.
  --no-proc-data        Skip collecting per-process information from /proc/<pid>/. Useful for
                        reducing output or improving performance when process details are not
                        needed.
  --no-ps-overview      Skip collecting 'ps -auxZ' process overview. Useful when only detailed
                        /proc data is needed.
  --no-linux-type-version
                        Skip collecting Linux type and kernel version information.
  --no-avc-stats        Skip collecting AVC cache statistics.
  --no-loaded-modules   Skip collecting loaded SELinux modules.
  --no-policy-enforcement
                        Skip collecting policy enforcement mode.
  --no-alternative-policies
                        Skip collecting alternative policy list.
  --no-policy-type      Skip collecting policy type (monolithic vs modules).
  --no-avc-denials      Skip collecting AVC denials from dmesg.
  --relabel-paths       Collect paths needing relabeling using 'restorecon -nvR /'. Warning: this
                        can be very slow on large filesystems.
)";

constexpr char kHelp200[] =
    R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans] [--no-proc-data] [--no-ps-overview] [--no-linux-type-version] [--no-avc-stats] [--no-loaded-modules] [--no-policy-enforcement]
              [--no-alternative-policies] [--no-policy-type] [--no-avc-denials] [--relabel-paths]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of human-readable text.
  --export FILENAME     Export the report to a readable TXT file in the current directory. If not specified, no file is created.
  --no-booleans         Skip collecting SELinux boolean states.
  --no-proc-data        Skip collecting per-process information from /proc/<pid>/. Useful for reducing output or improving performance when process details are not needed.
  --no-ps-overview      Skip collecting 'ps -auxZ' process overview. Useful when only detailed /proc data is needed.
  --no-linux-type-version
                        Skip collecting Linux type and kernel version information.
  --no-avc-stats        Skip collecting AVC cache statistics.
  --no-loaded-modules   Skip collecting loaded SELinux modules.
  --no-policy-enforcement
                        Skip collecting policy enforcement mode.
  --no-alternative-policies
                        Skip collecting alternative policy list.
  --no-policy-type      Skip collecting policy type (monolithic vs modules).
  --no-avc-denials      Skip collecting AVC denials from dmesg.
  --relabel-paths       Collect paths needing relabeling using 'restorecon -nvR /'. Warning: this can be very slow on large filesystems.
)";

TEST(OptionParser, HelpAtEightyColumns) { EXPECT_EQ(build_parser().format_help(80), kHelp80); }

TEST(OptionParser, HelpAtOtherWidths) {
  const OptionParser parser = build_parser();
  EXPECT_EQ(parser.format_help(40), kHelp40);
  EXPECT_EQ(parser.format_help(60), kHelp60);
  EXPECT_EQ(parser.format_help(100), kHelp100);
  EXPECT_EQ(parser.format_help(200), kHelp200);
}

TEST(OptionParser, UsageIsTheHelpsFirstLines) {
  EXPECT_EQ(build_parser().format_usage(80), kUsage80);
  // Wide enough for one line: 274 characters.
  const std::string usage = build_parser().format_usage(276);
  EXPECT_EQ(usage.find('\n'), usage.size() - 1);
  EXPECT_EQ(usage.size(), 275u);
  EXPECT_NE(build_parser().format_usage(275).find("\n              [--relabel-paths]"),
            std::string::npos);
}

TEST(OptionParser, NarrowTerminalPutsProgramAlone) {
  // Below 20 columns the program name stands alone and the items follow,
  // never split, under "usage: ".
  EXPECT_EQ(build_parser().format_usage(19).substr(0, 53),
            "usage: kavrel\n       [-h]\n       [--json]\n       [--e");
  const std::string help = build_parser().format_help(1);
  EXPECT_EQ(help.substr(0, 26), "usage: kavrel\n       [-h]\n");
  EXPECT_NE(help.find("\n  -h, --help\n    show this\n    help\n"), std::string::npos);
  EXPECT_EQ(help.back(), '\n');
  EXPECT_NE(help.find("\n    from /proc/\n    <pid>/.\n"), std::string::npos);
}

ParsedOptions with(void (*set)(ParsedOptions&)) {
  ParsedOptions o;
  set(o);
  return o;
}

TEST(OptionParser, ParsesArgumentVectors) {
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
      {{"--export="}, with([](ParsedOptions& o) { o.export_ = ""; })},
      {{"--export", ""}, with([](ParsedOptions& o) { o.export_ = ""; })},
      {{"--export=a=b"}, with([](ParsedOptions& o) { o.export_ = "a=b"; })},
      {{"--export", "a", "--export", "b"}, with([](ParsedOptions& o) { o.export_ = "b"; })},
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

TEST(OptionParser, ReportsErrors) {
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
      {{"--json=1", "--bogus"}, "argument --json: ignored explicit argument '1'"},
      {{"--no-a"},
       "ambiguous option: --no-a could match --no-avc-stats, --no-alternative-policies, "
       "--no-avc-denials"},
      {{"--no-a=1"},
       "ambiguous option: --no-a=1 could match --no-avc-stats, --no-alternative-policies, "
       "--no-avc-denials"},
      {{"--help", "--no-a"},
       "ambiguous option: --no-a could match --no-avc-stats, --no-alternative-policies, "
       "--no-avc-denials"},
      {{"--export", "--no-p"},
       "ambiguous option: --no-p could match --no-proc-data, --no-ps-overview, "
       "--no-policy-enforcement, --no-policy-type"},
      {{"--bogus", "--no-l"},
       "ambiguous option: --no-l could match --no-linux-type-version, --no-loaded-modules"},
      {{"--=x"},
       "ambiguous option: --=x could match --help, --json, --export, --no-booleans, "
       "--no-proc-data, --no-ps-overview, --no-linux-type-version, --no-avc-stats, "
       "--no-loaded-modules, --no-policy-enforcement, --no-alternative-policies, "
       "--no-policy-type, --no-avc-denials, --relabel-paths"},
  };
  const OptionParser parser = build_parser();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    ParseResult r = parser.parse_args(c.args, 80);
    EXPECT_FALSE(r.options.has_value()) << shown;
    EXPECT_EQ(r.exit_status, 2) << shown;
    EXPECT_TRUE(r.to_stderr) << shown;
    EXPECT_EQ(r.output, std::string(kUsage80) + "kavrel: error: " + c.message + "\n") << shown;
  }
}

TEST(OptionParser, HelpWinsWhenReachedFirst) {
  const OptionParser parser = build_parser();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"},
           {"--help"},
           {"--he"},
           {"-hh"},
           {"--bogus", "--help"},
           {"stray", "-h", "--json=1"},
           {"--json", "-h", "--export"},
           {"--help", "--export"},
       }) {
    ParseResult r = parser.parse_args(args, 80);
    EXPECT_FALSE(r.options.has_value()) << args.front();
    EXPECT_EQ(r.exit_status, 0) << args.front();
    EXPECT_FALSE(r.to_stderr);
    EXPECT_EQ(r.output, kHelp80) << args.front();
  }
}

TEST(OptionParser, ErrorUsageFollowsWidth) {
  ParseResult r = build_parser().parse_args({"x"}, 40);
  EXPECT_EQ(r.output.substr(0, 46), "usage: kavrel [-h] [--json]\n              [--e");
  EXPECT_TRUE(r.output.ends_with("[--relabel-paths]\nkavrel: error: unrecognized arguments: x\n"));
}

TEST(TerminalWidth, ResolvesColumnsThenTerminalThenDefault) {
  EXPECT_EQ(resolve_terminal_width("120", 0), 120);
  EXPECT_EQ(resolve_terminal_width(" +1_20 ", 50), 120);
  EXPECT_EQ(resolve_terminal_width("1", 50), 1);
  for (const char* bad : {"", "abc", "0", "-5", "12x", "1.5"}) {
    EXPECT_EQ(resolve_terminal_width(bad, 50), 50) << bad;
    EXPECT_EQ(resolve_terminal_width(bad, 0), 80) << bad;
  }
  EXPECT_EQ(resolve_terminal_width(std::nullopt, 132), 132);
  EXPECT_EQ(resolve_terminal_width(std::nullopt, 0), 80);
  EXPECT_EQ(resolve_terminal_width("99999999999999", 0), 1'000'000);
  // Beyond 64 bits it is still a positive whole number.
  EXPECT_EQ(resolve_terminal_width(" +99_999999999999999999999 ", 50), 1'000'000);
  EXPECT_EQ(resolve_terminal_width("-99999999999999999999999", 50), 50);
  EXPECT_EQ(resolve_terminal_width("99999999999999999999999x", 50), 50);
}

class ColumnsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("COLUMNS")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("COLUMNS", saved_->c_str(), 1);
    } else {
      unsetenv("COLUMNS");
    }
  }
  static int terminal_columns() {
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  }
  std::optional<std::string> saved_;
};

TEST_F(ColumnsEnv, ReadsTheEnvironment) {
  setenv("COLUMNS", "57", 1);
  EXPECT_EQ(terminal_width(), 57);
  for (const char* bad : {"wide", "0", "-3"}) {
    setenv("COLUMNS", bad, 1);
    EXPECT_EQ(terminal_width(), terminal_columns()) << bad;
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(terminal_width(), terminal_columns());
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
