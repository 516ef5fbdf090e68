/*
 * Compares the complete help text and usage of kavrel's parser with literals for several terminal
 * widths, and probes the layout at its limits with short excerpts. The literals repeat the option
 * names, value names, help strings, epilog and row order of build_parser, so a change to any of
 * these needs the same change in each literal that shows it, wrapped anew for that width. In the
 * expected texts lines end at two columns less than the width passed in, for example 78 for 80,
 * and descriptions start at column 24, or further left when the terminal is narrow.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavrel/cli/options.h"

// kavrel's help text and usage synopsis at several terminal widths.

namespace kavrel {
namespace {

// The usage alone at 80 columns, the same text as the first six lines of kHelp80, so both literals
// change together. Items are kept whole and continuation lines are indented by 14, the length of
// "usage: kavrel ". The first line has 63 characters; [--no-proc-data] with its space would make
// it 80, more than the 78 available, so it starts the second line.
constexpr char kUsage80[] =
    R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans]
              [--no-proc-data] [--no-ps-overview] [--no-linux-type-version]
              [--no-avc-stats] [--no-loaded-modules] [--no-policy-enforcement]
              [--no-alternative-policies] [--no-policy-type]
              [--no-avc-denials] [--relabel-paths] [--no-avc-explanations]
              [--keep-enforcing] [--fail-on SEVERITY] [--version]
)";

// The raw string begins right after the parenthesis, so the text starts with "usage:" and no blank
// line, and the closing parenthesis on a line of its own supplies the one line feed at the end.
// Descriptions have 54 characters, from column 24 up to 78: the one for --json would need 55 to
// take in "text.", so that word wraps. An option stands beside its description only if two spaces
// remain before column 24; --no-avc-explanations ends at column 23 and therefore gets a line to
// itself.
constexpr char kHelp80[] = R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans]
              [--no-proc-data] [--no-ps-overview] [--no-linux-type-version]
              [--no-avc-stats] [--no-loaded-modules] [--no-policy-enforcement]
              [--no-alternative-policies] [--no-policy-type]
              [--no-avc-denials] [--relabel-paths] [--no-avc-explanations]
              [--keep-enforcing] [--fail-on SEVERITY] [--version]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of human-readable
                        text.
  --export FILENAME     Export the report to a readable TXT file named
                        FILENAME, under the current directory unless the path
                        is absolute. If not specified, no file is created.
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
  --no-policy-type      Skip collecting the configured policy type and the
                        policy version in the extended status.
  --no-avc-denials      Skip collecting AVC denials from dmesg and the audit
                        log.
  --relabel-paths       Collect paths needing relabeling using 'restorecon
                        -nvR /'. Warning: this can be very slow on large
                        filesystems.
  --no-avc-explanations
                        Group the AVC denials without explaining them: the
                        loaded policy is not read.
  --keep-enforcing      Never switch SELinux to permissive: report what
                        enforcing mode lets kavrel read
  --fail-on SEVERITY    Exit with status 3 when a finding of SEVERITY or worse
                        exists (high, medium, low or info, from the worst
                        down).
  --version             show program's version number and exit

On an enforcing machine kavrel switches SELinux to permissive with 'sudo
setenforce 0' for the analysis and back with 'sudo setenforce 1' before it
writes any output; --keep-enforcing leaves it enforcing. Run it as root or as
a user that may run those commands with sudo; as root on a machine without
sudo, kavrel runs them itself.

Exit status: 0 when SELinux is present, or the export, the help or the version
was written; 1 when SELinux is not present, or the export or the output
failed; 2 on a command-line error; 3 when a finding of the --fail-on SEVERITY
or worse exists.
)";

// At 40 columns lines hold 38 characters and the description column moves left to 18, which leaves
// 20 for the text. --no-proc-data ends at 16 and still fits beside its description with two
// spaces, while --no-ps-overview ends at 18 and goes on its own line. Words may break after a
// hyphen, as in "per-" and "process" or "--keep-" and "enforcing" in the epilog. Usage items do
// not break: [--no-alternative-policies] runs to column 41, past the limit, and stays whole.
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
              [--no-avc-explanations]
              [--keep-enforcing]
              [--fail-on SEVERITY]
              [--version]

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
                  named FILENAME,
                  under the current
                  directory unless the
                  path is absolute. If
                  not specified, no
                  file is created.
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
                  Skip collecting the
                  configured policy
                  type and the policy
                  version in the
                  extended status.
  --no-avc-denials
                  Skip collecting AVC
                  denials from dmesg
                  and the audit log.
  --relabel-paths
                  Collect paths
                  needing relabeling
                  using 'restorecon
                  -nvR /'. Warning:
                  this can be very
                  slow on large
                  filesystems.
  --no-avc-explanations
                  Group the AVC
                  denials without
                  explaining them: the
                  loaded policy is not
                  read.
  --keep-enforcing
                  Never switch SELinux
                  to permissive:
                  report what
                  enforcing mode lets
                  kavrel read
  --fail-on SEVERITY
                  Exit with status 3
                  when a finding of
                  SEVERITY or worse
                  exists (high,
                  medium, low or info,
                  from the worst
                  down).
  --version       show program's
                  version number and
                  exit

On an enforcing machine kavrel
switches SELinux to permissive with
'sudo setenforce 0' for the analysis
and back with 'sudo setenforce 1'
before it writes any output; --keep-
enforcing leaves it enforcing. Run it
as root or as a user that may run
those commands with sudo; as root on a
machine without sudo, kavrel runs them
itself.

Exit status: 0 when SELinux is
present, or the export, the help or
the version was written; 1 when
SELinux is not present, or the export
or the output failed; 2 on a command-
line error; 3 when a finding of the
--fail-on SEVERITY or worse exists.
)";

// At 60 columns lines hold 58 characters and the description column is back at 24, leaving 34 for
// the text. Several lines fill their limit exactly, so an error of one in the width shows here:
// the description sentence is 58 long, the usage line with [--no-ps-overview] and
// [--no-linux-type-version] also ends at 58, and "Emit the report as JSON instead of" takes all
// 34. [--no-policy-type] would bring the line of [--no-alternative-policies] to 60, so it moves to
// the next.
constexpr char kHelp60[] = R"(usage: kavrel [-h] [--json] [--export FILENAME]
              [--no-booleans] [--no-proc-data]
              [--no-ps-overview] [--no-linux-type-version]
              [--no-avc-stats] [--no-loaded-modules]
              [--no-policy-enforcement]
              [--no-alternative-policies]
              [--no-policy-type] [--no-avc-denials]
              [--relabel-paths] [--no-avc-explanations]
              [--keep-enforcing] [--fail-on SEVERITY]
              [--version]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of
                        human-readable text.
  --export FILENAME     Export the report to a readable
                        TXT file named FILENAME, under the
                        current directory unless the path
                        is absolute. If not specified, no
                        file is created.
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
  --no-policy-type      Skip collecting the configured
                        policy type and the policy version
                        in the extended status.
  --no-avc-denials      Skip collecting AVC denials from
                        dmesg and the audit log.
  --relabel-paths       Collect paths needing relabeling
                        using 'restorecon -nvR /'.
                        Warning: this can be very slow on
                        large filesystems.
  --no-avc-explanations
                        Group the AVC denials without
                        explaining them: the loaded policy
                        is not read.
  --keep-enforcing      Never switch SELinux to
                        permissive: report what enforcing
                        mode lets kavrel read
  --fail-on SEVERITY    Exit with status 3 when a finding
                        of SEVERITY or worse exists (high,
                        medium, low or info, from the
                        worst down).
  --version             show program's version number and
                        exit

On an enforcing machine kavrel switches SELinux to
permissive with 'sudo setenforce 0' for the analysis and
back with 'sudo setenforce 1' before it writes any output;
--keep-enforcing leaves it enforcing. Run it as root or as
a user that may run those commands with sudo; as root on a
machine without sudo, kavrel runs them itself.

Exit status: 0 when SELinux is present, or the export, the
help or the version was written; 1 when SELinux is not
present, or the export or the output failed; 2 on a
command-line error; 3 when a finding of the --fail-on
SEVERITY or worse exists.
)";

// At 100 columns lines hold 98 characters, with 74 for a description. The first usage line stops
// at 80, because [--no-ps-overview] and its space would make it 99, one too many. The first line
// of the --export description uses exactly 74, and the epilog lines ending in "leaves it", "on a
// machine" and "1 when" use exactly 98, so a changed word there is likely to move the breaks that
// follow.
constexpr char kHelp100[] =
    R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans] [--no-proc-data]
              [--no-ps-overview] [--no-linux-type-version] [--no-avc-stats] [--no-loaded-modules]
              [--no-policy-enforcement] [--no-alternative-policies] [--no-policy-type]
              [--no-avc-denials] [--relabel-paths] [--no-avc-explanations] [--keep-enforcing]
              [--fail-on SEVERITY] [--version]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of human-readable text.
  --export FILENAME     Export the report to a readable TXT file named FILENAME, under the current
                        directory unless the path is absolute. If not specified, no file is
                        created.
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
  --no-policy-type      Skip collecting the configured policy type and the policy version in the
                        extended status.
  --no-avc-denials      Skip collecting AVC denials from dmesg and the audit log.
  --relabel-paths       Collect paths needing relabeling using 'restorecon -nvR /'. Warning: this
                        can be very slow on large filesystems.
  --no-avc-explanations
                        Group the AVC denials without explaining them: the loaded policy is not
                        read.
  --keep-enforcing      Never switch SELinux to permissive: report what enforcing mode lets kavrel
                        read
  --fail-on SEVERITY    Exit with status 3 when a finding of SEVERITY or worse exists (high,
                        medium, low or info, from the worst down).
  --version             show program's version number and exit

On an enforcing machine kavrel switches SELinux to permissive with 'sudo setenforce 0' for the
analysis and back with 'sudo setenforce 1' before it writes any output; --keep-enforcing leaves it
enforcing. Run it as root or as a user that may run those commands with sudo; as root on a machine
without sudo, kavrel runs them itself.

Exit status: 0 when SELinux is present, or the export, the help or the version was written; 1 when
SELinux is not present, or the export or the output failed; 2 on a command-line error; 3 when a
finding of the --fail-on SEVERITY or worse exists.
)";

// At 200 columns lines hold 198 characters, and each description fits on one line. The description
// column stays at 24 however wide the terminal is, so the long option names, such as
// --no-linux-type-version, still stand above their descriptions. The usage still needs two lines:
// the first has 190 characters, and the next item would add 28. Both epilog paragraphs wrap as
// well.
constexpr char kHelp200[] =
    R"(usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans] [--no-proc-data] [--no-ps-overview] [--no-linux-type-version] [--no-avc-stats] [--no-loaded-modules] [--no-policy-enforcement]
              [--no-alternative-policies] [--no-policy-type] [--no-avc-denials] [--relabel-paths] [--no-avc-explanations] [--keep-enforcing] [--fail-on SEVERITY] [--version]

Analyze and report the SELinux status of the local system.

options:
  -h, --help            show this help message and exit
  --json                Emit the report as JSON instead of human-readable text.
  --export FILENAME     Export the report to a readable TXT file named FILENAME, under the current directory unless the path is absolute. If not specified, no file is created.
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
  --no-policy-type      Skip collecting the configured policy type and the policy version in the extended status.
  --no-avc-denials      Skip collecting AVC denials from dmesg and the audit log.
  --relabel-paths       Collect paths needing relabeling using 'restorecon -nvR /'. Warning: this can be very slow on large filesystems.
  --no-avc-explanations
                        Group the AVC denials without explaining them: the loaded policy is not read.
  --keep-enforcing      Never switch SELinux to permissive: report what enforcing mode lets kavrel read
  --fail-on SEVERITY    Exit with status 3 when a finding of SEVERITY or worse exists (high, medium, low or info, from the worst down).
  --version             show program's version number and exit

On an enforcing machine kavrel switches SELinux to permissive with 'sudo setenforce 0' for the analysis and back with 'sudo setenforce 1' before it writes any output; --keep-enforcing leaves it
enforcing. Run it as root or as a user that may run those commands with sudo; as root on a machine without sudo, kavrel runs them itself.

Exit status: 0 when SELinux is present, or the export, the help or the version was written; 1 when SELinux is not present, or the export or the output failed; 2 on a command-line error; 3 when a
finding of the --fail-on SEVERITY or worse exists.
)";

// Compares the text as a whole, so a difference in spacing, line breaks or the final line feed
// fails as surely as a changed word.
TEST(OptionTableParser, HelpAtEightyColumns) { EXPECT_EQ(build_parser().format_help(80), kHelp80); }

// One parser serves all four widths: format_help is const and takes the width as an argument, so
// one call leaves nothing behind for the next.
TEST(OptionTableParser, HelpAtOtherWidths) {
  const OptionParser parser = build_parser();
  // The one width of these four at which the description column leaves 24; it also covers breaks
  // after hyphens.
  EXPECT_EQ(parser.format_help(40), kHelp40);
  EXPECT_EQ(parser.format_help(60), kHelp60);
  EXPECT_EQ(parser.format_help(100), kHelp100);
  EXPECT_EQ(parser.format_help(200), kHelp200);
}

// Checks the separate usage against its own literal, then finds the exact width at which it stops
// fitting on one line. With the two columns kept free, 350 characters need a width of 352, and 351
// is one too few.
TEST(OptionTableParser, UsageIsTheHelpsFirstLines) {
  EXPECT_EQ(build_parser().format_usage(80), kUsage80);
  // Wide enough for one line: 350 characters.
  const std::string usage = build_parser().format_usage(352);
  // The first line feed is also the last character, so the usage has not wrapped.
  EXPECT_EQ(usage.find('\n'), usage.size() - 1);
  // The 350 characters of the synopsis plus its line feed.
  EXPECT_EQ(usage.size(), 351u);
  // One column less leaves room for 349, so the last item alone moves down: without [--version]
  // and the space before it the line is 338 long. The line feed and the 14 spaces in the searched
  // text show that the item begins a continuation line and does not merely occur somewhere.
  EXPECT_NE(build_parser().format_usage(351).find("\n              [--version]"),
            std::string::npos);
}

// Covers widths too small for the normal layout, where the items are stacked at column 7 and not
// at 14. The excerpts are cut at fixed lengths: 53 characters reach into the --export item at
// width 19, which is enough to show one item on each line.
TEST(OptionTableParser, NarrowTerminalPutsProgramAlone) {
  // Below 20 columns the program name stands alone and the items follow,
  // never split, under "usage: ".
  EXPECT_EQ(build_parser().format_usage(19).substr(0, 53),
            "usage: kavrel\n       [-h]\n       [--json]\n       [--e");
  // A width of 1 leaves nothing once two columns are kept free, yet the help must still come out
  // readable and complete in form. The layout falls back to small fixed measures: descriptions
  // start at column 4 and take up to 11 characters a line.
  const std::string help = build_parser().format_help(1);
  // The 26 characters are the program line, 14 with its line feed, and the first item, 12 with its
  // indent and line feed.
  EXPECT_EQ(help.substr(0, 26), "usage: kavrel\n       [-h]\n");
  // The option stands alone above its description. "show this help" would take 14 characters, more
  // than 11, so "help" wraps, and "message" cannot join it because the two would take 12.
  EXPECT_NE(help.find("\n  -h, --help\n    show this\n    help\n"), std::string::npos);
  // The final line feed does not depend on the width.
  EXPECT_EQ(help.back(), '\n');
  // A word longer than a whole line is cut: "/proc/<pid>/." has 13 characters, so its first six
  // fill the line after "from " up to 11 and the rest goes to the next line.
  EXPECT_NE(help.find("\n    from /proc/\n    <pid>/.\n"), std::string::npos);
}

// An error shows the usage laid out for the width given to parse_args, followed by the error line.
// The argument "x" matches no option, and the table has no place for plain arguments, so it is
// reported as unrecognized.
TEST(OptionTableParser, ErrorUsageFollowsWidth) {
  ParseResult r = build_parser().parse_args({"x"}, 40);
  // The first 46 characters: a line of 27 and its line feed, then the indent of 14 and the start
  // of the --export item, broken as in kHelp40.
  EXPECT_EQ(r.output.substr(0, 46), "usage: kavrel [-h] [--json]\n              [--e");
  // The error line follows the last usage line directly, with no blank line between. It is not
  // wrapped: its 40 characters exceed the 38 that the usage keeps to at this width, and it still
  // stays on one line.
  EXPECT_TRUE(r.output.ends_with("[--version]\nkavrel: error: unrecognized arguments: x\n"));
}

}  // namespace
}  // namespace kavrel
