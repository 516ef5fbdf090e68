/*
 * Pins the console summary's exact text, including spaces, empty lines and the missing final line
 * feed. The tests fill a report record by hand, usually starting from a small base report, render
 * it and compare either the whole text or chosen lines by index. A helper checks and removes the
 * closing "Findings: none" section, so that the other blocks can be compared without repeating it;
 * the test with real findings therefore renders the report directly. A change to a label, width or
 * limit in the summary has to be matched by the expected texts here.
 */
#include "kavrel/cli/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrel/base/text.h"

namespace kavrel {
namespace {

// Serves as a realistic warning text; the summary prints it unchanged behind "Warning: ".
const std::string kNoSELinux = "SELinux is not active on this system (selinuxfs is not mounted).";

// The base report has its head values filled and its optional blocks empty, so it renders as the
// five head lines and the empty findings section. Its values and `kHead` have to change together.
SELinuxReport bare_report() {
  return SELinuxReport{
      .present = true,
      .current_mode = "permissive",
      .configured_mode = "enforcing",
      .policy_type = "targeted",
      .policy_version = "33",
      .booleans = {},
      .warnings = {},
  };
}

// Ends without a line feed, so a test that expects more appends text beginning with one. The raw
// strings added to it below open with an empty first line for this reason.
const char* const kHead =
    "SELinux present:  yes\n"
    "Current mode:     permissive\n"
    "Configured mode:  enforcing\n"
    "Policy type:      targeted\n"
    "Policy version:   33";

// The summary of a report without findings, less the findings section that
// closes every summary (checked here): the blocks before it, byte for byte.
std::string summary(const SELinuxReport& report) {
  // The first line feed ends the line before and the second makes the empty line that separates
  // the section.
  const std::string none = "\n\nFindings: none";
  std::string out = _format_report(report);
  // A failed check is recorded but does not stop the test, since gtest's ASSERT macros cannot be
  // used in a function that returns a value. The condition is therefore repeated below: without
  // it, a text shorter than the section would make the subtraction wrap around.
  EXPECT_TRUE(out.ends_with(none)) << out;
  if (out.ends_with(none)) out.resize(out.size() - none.size());
  return out;
}

// Copies the pieces into strings of their own, because callers pass a temporary summary that is
// gone once the call's expression ends.
std::vector<std::string> lines_of(const std::string& summary) {
  std::vector<std::string> out;
  for (auto piece : text::split_lf(summary)) out.emplace_back(piece);
  return out;
}

// Every field but the command is fixed and narrower than its column, so a row's differences come
// from the command alone.
ProcessOverviewEntry overview_entry(std::string command) {
  return ProcessOverviewEntry{.pid = 7,
                              .selinux_context = "ctx",
                              .user = "root",
                              .vsz = 1,
                              .rss = 2,
                              .stat = "S",
                              .command = std::move(command)};
}

// Fills the blocks from the head to the booleans at once, which fixes their order, their
// indentation and the empty lines between them in one comparison.
TEST(Summary, FullExample) {
  SELinuxReport report = bare_report();
  report.linux_os_info = LinuxOSInfo{
      .linux_type = "Example Linux 9.3",
      .kernel_version = "Linux host1 6.1.0 #1 SMP aarch64 GNU/Linux",
  };
  // The first command is cut after 30 code points, which falls inside "--switched-root" and leaves
  // "--swi". The second context has 39 code points for a column of 31: it is printed whole, and
  // the rest of its row moves right.
  report.ps_overview = {
      {.pid = 1,
       .selinux_context = "system_u:system_r:init_t:s0",
       .user = "root",
       .vsz = 940,
       .rss = 120,
       .stat = "Ss",
       .command = "/usr/lib/systemd/systemd --switched-root --system --deserialize 31"},
      {.pid = 812,
       .selinux_context = "system_u:system_r:sshd_t:s0-s0:c0.c1023",
       .user = "root",
       .vsz = 310,
       .rss = 95,
       .stat = "Ss",
       .command = "sshd: /usr/sbin/sshd -D"},
  };
  // The first limits text has four lines, of which the summary keeps three, so "Max data size"
  // must not appear. The second process has nothing but its number and shrinks to a single line
  // without a colon.
  report.processes = {
      {.pid = 1,
       .name = "/usr/lib/systemd/systemd",
       .limits = "Limit                     Soft Limit           Hard Limit           Units\n"
                 "Max cpu time              unlimited            unlimited            seconds\n"
                 "Max file size             unlimited            unlimited            bytes\n"
                 "Max data size             unlimited            unlimited            bytes\n",
       .cgroup = "0::/init.scope\n",
       .selinux_context = "system_u:system_r:init_t:s0"},
      {.pid = 2, .name = std::nullopt, .limits = std::nullopt, .cgroup = std::nullopt},
  };
  // The reclaims and frees counters and this record's own policy version and type are filled
  // although the block does not print them; the exact comparison would show them if they slipped
  // in.
  report.selinux_status = SELinuxStatus{
      .avc_stats =
          AVCStats{.hits = 982, .misses = 41, .allocations = 44, .reclaims = 5, .frees = 3},
      .loaded_modules = {{"apache"}, {"base"}},
      .policy_enforcement = "permissive",
      .alternative_policies = {"minimum", "targeted"},
      .policy_version = "33",
      .policy_type = "targeted",
      .avc_denials = {{.count = 3,
                       .message = "avc:  denied  { write } for  pid=912 "
                                  "scontext=system_u:system_r:syslogd_t:s0 "
                                  "tcontext=system_u:object_r:user_home_dir_t:s0 tclass=dir "
                                  "permissive=1"}},
      .relabel_paths = {{"/var/www/html", 12}, {"/srv/data", 1}},
  };
  // The two flags are the current and the pending value, in that order: the first boolean differs
  // and gets the mark, the second agrees and does not.
  report.booleans = {{"deny_ptrace", false, true}, {"ssh_sysadm_login", true, true}};

  EXPECT_EQ(summary(report), R"(SELinux present:  yes
Current mode:     permissive
Configured mode:  enforcing
Policy type:      targeted
Policy version:   33

Linux system state:
  Linux type: Example Linux 9.3
  Kernel version: Linux host1 6.1.0 #1 SMP aarch64 GNU/Linux
  Process overview (ps -auxZ, 2 processes):
    LABEL                            USER         PID    VSZ   RSS STAT COMMAND
    system_u:system_r:init_t:s0     root              1    940   120 Ss   /usr/lib/systemd/systemd --swi
    system_u:system_r:sshd_t:s0-s0:c0.c1023 root            812    310    95 Ss   sshd: /usr/sbin/sshd -D
  Processes (2) - detailed /proc data:
    PID 1: /usr/lib/systemd/systemd
      SELinux context: system_u:system_r:init_t:s0
      cgroup: 0::/init.scope
      limits:
        Limit                     Soft Limit           Hard Limit           Units
        Max cpu time              unlimited            unlimited            seconds
        Max file size             unlimited            unlimited            bytes
    PID 2

SELinux status:
  AVC cache statistics:
    Hits: 982
    Misses: 41
    Allocations: 44
  Loaded modules (2):
    apache
    base
  Policy enforcement: permissive
  Alternative policies: minimum, targeted
  AVC denials (top 1):
    [3x] avc:  denied  { write } for  pid=912 scontext=system_u:system_r:syslogd_t:s0 tcontext=system_u:object_r:user_home_dir_t:s0 tclass=dir permissive=1...
  Paths needing relabel (top 2):
    /var/www/html (12 files)
    /srv/data (1 files)

Booleans (2):
  deny_ptrace: off (pending change)
  ssh_sysadm_login: on)");
}

TEST(Summary, OnlyHeadLinesWhenNothingElse) {
  SELinuxReport report = bare_report();
  report.processes = {{.pid = 1, .name = "init", .limits = "x", .cgroup = "y"}};
  report.ps_overview = {overview_entry("init")};
  // Without the Linux record, neither the overview nor the processes are shown.
  EXPECT_EQ(summary(report), kHead);
}

// Mixes an absent value with empty ones, so both ways to "unknown" are covered.
TEST(Summary, AbsentOrEmptyHeadValuesAreUnknown) {
  SELinuxReport report{.present = false,
                       .current_mode = "disabled",
                       .configured_mode = std::nullopt,
                       .policy_type = "",
                       .policy_version = "",
                       .booleans = {},
                       .warnings = {}};
  EXPECT_EQ(summary(report),
            "SELinux present:  no\n"
            "Current mode:     disabled\n"
            "Configured mode:  unknown\n"
            "Policy type:      unknown\n"
            "Policy version:   unknown");
}

TEST(Summary, LinuxHeadingAloneAndEmptyTexts) {
  SELinuxReport report = bare_report();
  // With both fields absent the block is its heading and nothing more.
  report.linux_os_info = LinuxOSInfo{.linux_type = std::nullopt, .kernel_version = std::nullopt};
  EXPECT_EQ(summary(report), std::string(kHead) + "\n\nLinux system state:");

  // Present but empty texts behave differently from absent ones: the labels appear, each ending in
  // the space before its missing value.
  report.linux_os_info = LinuxOSInfo{.linux_type = "", .kernel_version = ""};
  EXPECT_EQ(summary(report),
            std::string(kHead) + "\n\nLinux system state:\n  Linux type: \n  Kernel version: ");
}

TEST(Summary, OverviewCommandCutAndWideFields) {
  struct Case {
    std::string command;
    std::string shown;
  };
  // Exactly as long as the cut, so it must come through whole; with "K" behind it the text has 31
  // code points and loses just that letter.
  const std::string thirty = "abcdefghij0123456789ABCDEFGHIJ";
  const Case cases[] = {
      {thirty, thirty},
      {thirty + "K", thirty},
      {"", ""},
      // Widths and cuts count code points, not bytes.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const Case& c : cases) {
    SELinuxReport report = bare_report();
    report.linux_os_info = LinuxOSInfo{.linux_type = std::nullopt, .kernel_version = std::nullopt};
    report.ps_overview = {overview_entry(c.command)};
    auto lines = lines_of(summary(report));
    // Five head lines, an empty line, the block heading, the overview heading and the column
    // heading come to nine, which puts the single row at index 9.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[7], "  Process overview (ps -auxZ, 1 processes):");
    EXPECT_EQ(
        lines[9],
        "    ctx                             root              7      1     2 S    " + c.shown);
  }

  SELinuxReport report = bare_report();
  report.linux_os_info = LinuxOSInfo{.linux_type = std::nullopt, .kernel_version = std::nullopt};
  // These values overflow their columns: the user has 16 characters for 12, the process number 7
  // digits for 6, the two sizes 8 for 6 and 6 for 5, and the state 5 characters for 4. They must
  // be printed uncut with one space between them.
  report.ps_overview = {{.pid = 1234567,
                         .selinux_context = "unconfined_u:unconfined_r:\u00e9:s0",
                         .user = "a_very_long_user",
                         .vsz = 12345678,
                         .rss = 123456,
                         .stat = "Ssl+<",
                         .command = "x"}};
  EXPECT_EQ(lines_of(summary(report)).back(),
            // The context is 30 code points in 31 bytes: one space fills it up.
            "    unconfined_u:unconfined_r:\u00e9:s0  a_very_long_user 1234567 12345678 123456 "
            "Ssl+< x");
}

TEST(Summary, ProcessDetails) {
  SELinuxReport report = bare_report();
  report.linux_os_info = LinuxOSInfo{.linux_type = std::nullopt, .kernel_version = std::nullopt};
  // The empty name and context must act like absent ones: no colon after the number and no context
  // line. The first cgroup text has three lines, of which one is shown, and the second has no line
  // feed and is shown whole. Both limits texts are shorter than the limit of three lines, so
  // nothing of them is lost.
  report.processes = {
      {.pid = 10,
       .name = "",
       .limits = "only one line",
       .cgroup = "12:pids:/a\n11:cpu:/b\n0::/c\n",
       .selinux_context = ""},
      {.pid = 11, .name = "sh", .limits = "a\nb", .cgroup = "no line feed"},
  };
  EXPECT_EQ(summary(report), std::string(kHead) + R"(

Linux system state:
  Processes (2) - detailed /proc data:
    PID 10
      cgroup: 12:pids:/a
      limits:
        only one line
    PID 11: sh
      cgroup: no line feed
      limits:
        a
        b)");
}

// The ten-character message is far below the cut and still gets the dots; the one of 200
// characters keeps its first 170 before them.
TEST(Summary, DenialMessagesAlwaysGetTheMark) {
  const std::string ten = "avc: 12345";
  std::string two_hundred;
  for (int i = 0; i < 20; ++i) two_hundred += "0123456789";
  SELinuxReport report = bare_report();
  report.selinux_status = SELinuxStatus{.avc_denials = {{5, ten}, {1, two_hundred}}};
  auto lines = lines_of(summary(report));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7], "  AVC denials (top 2):");
  EXPECT_EQ(lines[8], "    [5x] avc: 12345...");
  EXPECT_EQ(lines[9], "    [1x] " + two_hundred.substr(0, 170) + "...");
}

TEST(Summary, OnlyTheFirstFiftyDenials) {
  SELinuxReport report = bare_report();
  report.selinux_status = SELinuxStatus{};
  // The counts run down from 60 to 1, so each line can be told from its neighbours. The fiftieth
  // entry has i = 49 and a count of 11, which is why the last line must read "[11x]".
  for (int i = 0; i < 60; ++i) report.selinux_status->avc_denials.push_back({60 - i, "m"});
  auto lines = lines_of(summary(report));
  // Eight lines come before the denials: five of the head, an empty one, the status heading and
  // the denial heading.
  ASSERT_EQ(lines.size(), 8u + 50u);
  EXPECT_EQ(lines[7], "  AVC denials (top 60):");
  EXPECT_EQ(lines.back(), "    [11x] m...");
}

TEST(Summary, RelabelHeadingCountsTheWholeList) {
  SELinuxReport report = bare_report();
  report.selinux_status = SELinuxStatus{};
  for (int i = 0; i < 1000; ++i) {
    // The file count cycles through 0, 1 and 2. "/d0" gets 0 and must show no parentheses, while
    // "/d4" gets 1 and is the fifth and last path shown.
    report.selinux_status->relabel_paths.push_back({"/d" + std::to_string(i), i % 3});
  }
  auto lines = lines_of(summary(report));
  ASSERT_EQ(lines.size(), 8u + 5u);
  EXPECT_EQ(lines[7], "  Paths needing relabel (top 1000):");
  EXPECT_EQ(lines[8], "    /d0");
  EXPECT_EQ(lines[9], "    /d1 (1 files)");
  EXPECT_EQ(lines[10], "    /d2 (2 files)");
  EXPECT_EQ(lines[12], "    /d4 (1 files)");
}

TEST(Summary, StatusPartsShownOnlyWhenPresent) {
  SELinuxReport report = bare_report();
  // A status record with nothing in it still brings its heading.
  report.selinux_status = SELinuxStatus{};
  EXPECT_EQ(summary(report), std::string(kHead) + "\n\nSELinux status:");

  // Hits of 0 must be printed because the value is present, while the misses, left unset, give no
  // line at all.
  report.selinux_status->avc_stats = AVCStats{.hits = 0, .allocations = 7};
  // The enforcement is a free text to the summary, so "2" is repeated as it stands and not turned
  // into a mode name.
  report.selinux_status->policy_enforcement = "2";
  EXPECT_EQ(summary(report), std::string(kHead) + R"(

SELinux status:
  AVC cache statistics:
    Hits: 0
    Allocations: 7
  Policy enforcement: 2)");
}

TEST(Summary, BooleanPendingMarks) {
  SELinuxReport report = bare_report();
  // Covers the four combinations of current and pending. The word before the mark follows the
  // current value, so "c", on now and off later, reads "on (pending change)".
  report.booleans = {
      {"a", false, true}, {"b", true, true}, {"c", true, false}, {"d", false, false}};
  EXPECT_EQ(summary(report), std::string(kHead) + R"(

Booleans (4):
  a: off (pending change)
  b: on
  c: on (pending change)
  d: off)");
}

TEST(Summary, WarningsFollowTheLastBlockDirectly) {
  // The empty status record makes a bare heading the last block, and the warning must come on the
  // very next line without an empty one between.
  SELinuxReport report{.present = false,
                       .current_mode = "disabled",
                       .configured_mode = std::nullopt,
                       .policy_type = std::nullopt,
                       .policy_version = std::nullopt,
                       .booleans = {},
                       .warnings = {kNoSELinux},
                       .linux_os_info = LinuxOSInfo{.linux_type = "Debian GNU/Linux 12 (bookworm)",
                                                    .kernel_version = std::nullopt},
                       .selinux_status = SELinuxStatus{}};
  EXPECT_EQ(summary(report), R"(SELinux present:  no
Current mode:     disabled
Configured mode:  unknown
Policy type:      unknown
Policy version:   unknown

Linux system state:
  Linux type: Debian GNU/Linux 12 (bookworm)

SELinux status:
Warning: SELinux is not active on this system (selinuxfs is not mounted).)");

  // With no optional block present, the warnings follow the head in the same way, one line each
  // and in the order of the list.
  SELinuxReport head_only = bare_report();
  head_only.warnings = {"one", "two"};
  EXPECT_EQ(summary(head_only), std::string(kHead) + "\nWarning: one\nWarning: two");
}

TEST(Summary, FindingsCloseTheSummaryWithTheirFixesOnLinesOfTheirOwn) {
  SELinuxReport report = bare_report();
  report.warnings = {"w"};
  // The three findings differ in what they lack: the second has no fix and the third no evidence,
  // and neither may leave a label or an empty line behind. The first has two commands, of which
  // the second is indented to stand under the first.
  report.findings = {
      Finding{.id = "mode-permissive",
              .severity = Severity::high,
              .title = "SELinux is permissive",
              .evidence = {"enforce read 0", "and 2 more"},
              .fix = {"setenforce 1", "sed -i x /etc/selinux/config"}},
      Finding{.id = "unconfined-daemons",
              .severity = Severity::medium,
              .title = "1 process runs unconfined",
              .evidence = {"pid 7 initrc_t: /x"},
              .fix = {}},
      Finding{
          .id = "denials", .severity = Severity::info, .title = "t", .evidence = {}, .fix = {"f"}}};
  // Rendered without the `summary` helper, which expects a report that has no findings. The count
  // line names a severity even when its number is 0, as "0 low" shows.
  EXPECT_EQ(_format_report(report), std::string(kHead) + R"(
Warning: w

Findings: 1 high, 1 medium, 0 low, 1 info
  [high] mode-permissive: SELinux is permissive
    - enforce read 0
    - and 2 more
    fix: setenforce 1
         sed -i x /etc/selinux/config
  [medium] unconfined-daemons: 1 process runs unconfined
    - pid 7 initrc_t: /x
  [info] denials: t
    fix: f)");
}

TEST(Summary, DenialGroupsComeLastAfterAnEmptyLine) {
  SELinuxReport report = bare_report();
  report.warnings = {"one"};
  report.avc_policy_source = "/sys/fs/selinux/policy";
  // A policy source without any groups must leave no trace, neither a line nor an empty one.
  EXPECT_EQ(summary(report), std::string(kHead) + "\nWarning: one");
  // One group with a count of 2 gives "1 group, 2 denials" in the heading: the second number comes
  // from the denials counted, not from the entries in the list.
  report.avc_denial_groups = {AVCDenialGroup{.source_type = "httpd_t",
                                             .target_type = "shadow_t",
                                             .tclass = "file",
                                             .permissions = {"read"},
                                             .count = 2,
                                             .verdict = DenialVerdict::allow_rule_missing,
                                             .fix = "allow httpd_t shadow_t:file read;"}};
  // The groups come after the warning and, unlike it, after an empty line. The findings section
  // still follows them in the full text, but the helper has already removed it.
  EXPECT_EQ(summary(report), std::string(kHead) + R"(
Warning: one

AVC denial groups (1 group, 2 denials):
  Policy: /sys/fs/selinux/policy
  [2x] httpd_t -> shadow_t file { read }
    no allow rule grants it
    fix: allow httpd_t shadow_t:file read;)");
}

}  // namespace
}  // namespace kavrel
