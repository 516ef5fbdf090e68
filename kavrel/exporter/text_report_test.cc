/*
 * Checks the report text against exact expected strings, then the exporter's files against a
 * temporary directory. The layout tests call the layout functions directly with a fixed time,
 * building the expected text from shared pieces for the header, rules, status block, findings
 * section and footer. Many render the same data both from records and from the dictionary form,
 * because the two differ on purpose in zero counters, empty texts and process blocks. The export
 * tests go through real system calls and change process-wide state such as the umask and working
 * directory, which they put back before they end.
 */
#include "kavrel/exporter/text_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kavrel/base/test_support.h"
#include "kavrel/exporter/report_layout.h"

namespace kavrel {
namespace {

// A fixed time keeps the expected texts independent of the clock; the layout functions take it as
// an argument.
constexpr const char* kTime = "2025-03-14 09:26:53";

// HEADER has no final LF, so the first one ends the contact line and the second leaves a blank
// line. As a function it reads HEADER when a test runs, not during static initialization, whose
// order across source files is not fixed.
std::string header_lines() { return HEADER + "\n\n"; }

// The data is chosen to show the layout rules: processes 1 and 4 share a context, the contexts are
// out of order, one boolean differs between current and pending, and one AVC counter is zero.
SELinuxReport example_report() {
  auto entry = [](std::int64_t pid, std::string ctx, std::string cmd) {
    return ProcessOverviewEntry{.pid = pid,
                                .selinux_context = std::move(ctx),
                                .user = "root",
                                .vsz = 1,
                                .rss = 1,
                                .stat = "S",
                                .command = std::move(cmd)};
  };
  return SELinuxReport{
      .present = true,
      .current_mode = "permissive",
      .configured_mode = "enforcing",
      .policy_type = "targeted",
      .policy_version = "33",
      .booleans = {{"nfs_export_all_ro", false, true}, {"ssh_sysadm_login", true, true}},
      .warnings = {},
      .linux_os_info = LinuxOSInfo{"Example Linux 9.4 (Blue)",
                                   "Linux host1 6.1.0 #1 SMP PREEMPT aarch64 GNU/Linux"},
      .ps_overview = {entry(1, "system_u:system_r:kernel_t:s0", "[kthreadd]"),
                      entry(2, "unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023", "-bash"),
                      entry(3, "system_u:system_r:init_t:s0",
                            "/usr/lib/systemd/systemd --switched-root --system"),
                      entry(4, "system_u:system_r:kernel_t:s0", "[rcu_gp]")},
      .selinux_status = SELinuxStatus{
          .avc_stats =
              AVCStats{.hits = 915, .misses = 87, .allocations = 87, .reclaims = 0, .frees = 64},
          .loaded_modules = {{"base"}, {"apache"}},
          .policy_enforcement = "permissive",
          .alternative_policies = {"mls"},
          .avc_denials = {{3,
                           "avc:  denied  { getattr } for  pid=812 "
                           "scontext=system_u:system_r:named_t:s0 "
                           "tcontext=unconfined_u:object_r:var_t:s0 tclass=dir permissive=1"}},
          .relabel_paths = {{"/srv/www", 12}, {"/root", 3}}}};
}

// The expected text without header lines and findings section. Processes are grouped by context
// and the groups sorted by it, so init_t (pid 3) comes before kernel_t, which holds pids 1 and 4
// in input order. The zero reclaims counter reads N/A. The raw string opens directly on the rule
// and closes right after the last one, so it adds no LF at either end.
constexpr const char* kExample =
    R"(================================================================================
SELinux System Analysis Report
================================================================================
Generated: 2025-03-14 09:26:53

SELINUX STATUS
--------------------------------------------------------------------------------
SELinux Present:       Yes
Current Mode:          permissive
Configured Mode:       enforcing
Policy Type:           targeted
Policy Version:        33

SELINUX BOOLEANS
--------------------------------------------------------------------------------
  nfs_export_all_ro
    Current: off    Pending: on
  ssh_sysadm_login
    Current: on    Pending: on

LINUX SYSTEM STATE
--------------------------------------------------------------------------------
Linux Type:            Example Linux 9.4 (Blue)
Kernel Version:        Linux host1 6.1.0 #1 SMP PREEMPT aarch64 GNU/Linux

PROCESS OVERVIEW (ps -auxZ)
--------------------------------------------------------------------------------
Total processes: 4

  Context: system_u:system_r:init_t:s0
    Process count: 1
      - /usr/lib/systemd/systemd --switched-root --system
  Context: system_u:system_r:kernel_t:s0
    Process count: 2
      - [kthreadd]
      - [rcu_gp]
  Context: unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023
    Process count: 1
      - -bash

EXTENDED SELINUX STATUS
--------------------------------------------------------------------------------
AVC Cache Statistics:
  Hits:           915
  Misses:         87
  Allocations:    87
  Reclaims:       N/A
  Frees:          64

Policy Enforcement:    permissive

Loaded SELinux Modules: 2 modules
  - base
  - apache

Alternative Policies:
  - mls

Most Common AVC Denials: 1 patterns
  [3x] avc:  denied  { getattr } for  pid=812 scontext=system_u:system_r:named_t:s0 tcontext=unconfined_u:object_r:var_t:s0 tclass=dir permissive=1

Paths Requiring Relabeling: 2 directories
  - /srv/www (12 files)
  - /root (3 files)

================================================================================
End of Report
================================================================================)";

// The rules must stay above the strings built from them: within one source file, these constants
// are initialized in the order they are written.
const std::string kHeavy(80, '=');
const std::string kLight(80, '-');
const std::string kFooter = kHeavy + "\nEnd of Report\n" + kHeavy;
// What every report made from records ends with before its footer when it
// holds no finding.
const std::string kNoFindings = "FINDINGS\n" + kLight + "\nFindings:              none\n\n";

// The text with the section of a report without findings before its footer.
std::string with_no_findings(std::string text) {
  // The footer begins with the same rule as the title block, but the whole footer string, with its
  // closing words, matches only at the end. A text without it would make insert throw
  // out_of_range, as rfind would return npos.
  return text.insert(text.rfind(kFooter), kNoFindings);
}

// The last three lines share one value, since these tests have them all unset or all absent.
std::string status_block(const char* present, const char* mode, const char* rest = "N/A") {
  return "SELINUX STATUS\n" + kLight + "\nSELinux Present:       " + present +
         "\nCurrent Mode:          " + mode + "\nConfigured Mode:       " + rest +
         "\nPolicy Type:           " + rest + "\nPolicy Version:        " + rest + "\n\n";
}

// Leaves two texts unset and one empty. Rendered from records both kinds read N/A; in the
// dictionary form the empty one stays empty, which the smallest-report test relies on.
SELinuxReport bare_report() {
  return SELinuxReport{.present = false,
                       .current_mode = "disabled",
                       .configured_mode = std::nullopt,
                       .policy_type = "",
                       .policy_version = std::nullopt,
                       .booleans = {},
                       .warnings = {}};
}

TEST(TextReport, ExampleComesOutExactly) {
  EXPECT_EQ(layout::format_report(example_report(), kTime),
            with_no_findings(header_lines() + kExample));
}

TEST(TextReport, DictionaryOfTheExampleDiffersOnlyByTheProcessBlocksAndZeroCounters) {
  std::string expected = header_lines() + kExample;
  // Cutting from one heading up to the next also removes the blank line that closes the process
  // block, so the blank line before it still separates the neighbours.
  std::size_t from = expected.find("PROCESS OVERVIEW");
  std::size_t to = expected.find("EXTENDED SELINUX STATUS");
  expected.erase(from, to - from);
  // The searched text is 19 characters: 9 for the label with its colon, 7 spaces and 3 for N/A.
  // Zero is kept as 0 from a dictionary, while records show it as N/A.
  expected.replace(expected.find("Reclaims:       N/A"), 19, "Reclaims:       0");
  EXPECT_EQ(layout::format_dict(example_report().to_dict(), kTime), with_no_findings(expected));
}

TEST(TextReport, SmallestReportsFromRecordsAndDictionaries) {
  SELinuxReport r = bare_report();
  EXPECT_EQ(layout::format_report(r, kTime),
            header_lines() + kHeavy + "\nSELinux System Analysis Report\n" + kHeavy +
                "\nGenerated: " + kTime + "\n\n" + status_block("No", "disabled") + kNoFindings +
                kFooter);
  // An empty map has no findings key, so the findings section is missing altogether, whereas a
  // report made from records says "none". The absent presence flag reads No.
  EXPECT_EQ(layout::format_dict(Dict::object(), kTime),
            header_lines() + kHeavy + "\nSELinux System Analysis Report\n" + kHeavy +
                "\nGenerated: " + kTime + "\n\n" + status_block("No", "N/A") + kFooter);
  // An empty text is written as it stands when it comes from a dictionary.
  EXPECT_NE(layout::format_dict(r.to_dict(), kTime).find("Policy Type:           \n"),
            std::string::npos);
}

TEST(TextReport, BlocksAndTheirConditions) {
  SELinuxReport r = bare_report();
  r.warnings = {"w1"};
  r.linux_os_info = LinuxOSInfo{};
  // The first process has every detail. Its limits text has three lines, of which the heading is
  // not counted, giving 2 entries; its cgroup text is written with its line breaks and no added
  // indent. The second has no details and is reduced to its PID line.
  r.processes = {ProcessInfo{.pid = 1,
                             .name = "/sbin/init",
                             .limits = "Limit  Soft\nMax cpu time  unlimited\nMax open files  1024",
                             .cgroup = "0::/init.scope\n1:a:/\n2:b:/",
                             .selinux_context = "ctx"},
                 ProcessInfo{.pid = 2, .name = "", .limits = {}, .cgroup = {}}};
  // An empty context is grouped under "unknown", which sorts after "-" although its process comes
  // first. An empty command still gets its dash and the space after it.
  r.ps_overview = {ProcessOverviewEntry{.pid = 5,
                                        .selinux_context = "",
                                        .user = "u",
                                        .vsz = 0,
                                        .rss = 0,
                                        .stat = "S",
                                        .command = ""},
                   ProcessOverviewEntry{.pid = 6,
                                        .selinux_context = "-",
                                        .user = "u",
                                        .vsz = 0,
                                        .rss = 0,
                                        .stat = "S",
                                        .command = "x"}};
  // All counters are zero and read N/A, yet the statistics block stays because it is set. An empty
  // enforcement text keeps its line when it comes from records. A file count of zero or none
  // leaves the parenthesis off the path.
  r.selinux_status = SELinuxStatus{.avc_stats = AVCStats{},
                                   .policy_enforcement = "",
                                   .relabel_paths = {{"/a", 0}, {"/b", std::nullopt}}};
  std::string text = layout::format_report(r, kTime);
  const std::string expected_middle =
      "WARNINGS\n" + kLight + "\n  \u26a0 w1\n\n" +                               //
      "LINUX SYSTEM STATE\n" + kLight + "\nLinux Type:            N/A\n" +        //
      "Kernel Version:        N/A\n\n" +                                          //
      "PROCESS INFORMATION (from /proc/<pid>/)\n" + kLight +                      //
      "\nTotal processes analyzed: 2\n\n  PID: 1\n    Name:      /sbin/init\n" +  //
      "    SELinux:   ctx\n    Limits:    2 entries\n" +                          //
      "    Cgroup:    0::/init.scope\n1:a:/\n2:b:/\n  PID: 2\n\n" +               //
      "PROCESS OVERVIEW (ps -auxZ)\n" + kLight + "\nTotal processes: 2\n\n" +     //
      "  Context: -\n    Process count: 1\n      - x\n" +                         //
      "  Context: unknown\n    Process count: 1\n      - \n\n" +                  //
      "EXTENDED SELINUX STATUS\n" + kLight + "\nAVC Cache Statistics:\n" +        //
      "  Hits:           N/A\n  Misses:         N/A\n  Allocations:    N/A\n" +   //
      "  Reclaims:       N/A\n  Frees:          N/A\n\n" +                        //
      "Policy Enforcement:    \n\n" +                                             //
      "Paths Requiring Relabeling: 2 directories\n  - /a\n  - /b\n\n" + kNoFindings + kFooter;
  // The comparison runs from the first tested heading to the end of the text, so an extra block
  // anywhere after it would fail too.
  EXPECT_EQ(text.substr(text.find("WARNINGS")), expected_middle);

  // A status that is set but holds nothing still gets its heading and rule, with no blank line
  // before the next section.
  r.selinux_status = SELinuxStatus{};
  text = layout::format_report(r, kTime);
  EXPECT_EQ(text.substr(text.find("EXTENDED")),
            "EXTENDED SELINUX STATUS\n" + kLight + "\n" + kNoFindings + kFooter);
}

TEST(TextReport, FindingsStandBeforeTheFooterFromRecordsAndSavedDocuments) {
  SELinuxReport r = bare_report();
  // One finding has evidence and fix lines, the other has neither and so shows no such headings.
  // The counts line names all four severities, including those at zero. Evidence items get a dash;
  // fix lines are only indented.
  r.findings = {Finding{.id = "kernel-cmdline",
                        .severity = Severity::high,
                        .title = "The kernel command line overrides the configuration",
                        .evidence = {"selinux=0 in /proc/cmdline"},
                        .fix = {"sed -i x /etc/default/grub", "update-grub"}},
                Finding{.id = "reads-refused",
                        .severity = Severity::medium,
                        .title = "1 privileged source could not be read",
                        .evidence = {},
                        .fix = {}}};
  const std::string section = "FINDINGS\n" + kLight +
                              "\nFindings:              1 high, 1 medium, 0 low, 0 info\n\n"
                              "  [high] kernel-cmdline: The kernel command line overrides the "
                              "configuration\n"
                              "    Evidence:\n      - selinux=0 in /proc/cmdline\n"
                              "    Fix:\n      sed -i x /etc/default/grub\n      update-grub\n\n"
                              "  [medium] reads-refused: 1 privileged source could not be read\n\n";
  const std::string text = layout::format_report(r, kTime);
  EXPECT_EQ(text.substr(text.find("FINDINGS")), section + kFooter);
  // A saved document reads the same; one from before findings has no such section.
  EXPECT_EQ(layout::format_dict(Dict::parse(to_json_document(r)), kTime),
            layout::format_dict(r.to_dict(), kTime));
  // The equality above would also hold if both texts lacked the section, so its presence is
  // checked on its own.
  EXPECT_NE(layout::format_dict(r.to_dict(), kTime).find(section + kFooter), std::string::npos);
  Dict older = r.to_dict();
  // Removing the key drops the section, unlike an empty list, which is written as "none".
  older.erase("findings");
  EXPECT_EQ(layout::format_dict(older, kTime).find("FINDINGS"), std::string::npos);
}

TEST(TextReport, DenialGroupsStandLastBeforeTheFooter) {
  SELinuxReport r = bare_report();
  r.selinux_status = SELinuxStatus{.policy_enforcement = "permissive"};
  // The reason for missing explanations does not open the section by itself; at least one group is
  // needed, as the next two checks show.
  r.avc_explain_error = "explanations were turned off (--no-avc-explanations)";
  const std::string without = layout::format_report(r, kTime);
  EXPECT_EQ(without.find("AVC DENIAL GROUPS"), std::string::npos);
  r.avc_denial_groups = {AVCDenialGroup{.source_type = "httpd_t",
                                        .target_type = "shadow_t",
                                        .tclass = "file",
                                        .permissions = {"read"},
                                        .count = 2,
                                        .commands = {"cat"}}};
  const std::string text = layout::format_report(r, kTime);
  // The groups come after the extended status and before the findings. One group with a count of 2
  // gives "1 group from 2 denials" in the summary and "[2x]" on its own line. With no explanation
  // present the verdict reads "not explained", and the unset policy source reads N/A.
  EXPECT_EQ(text.substr(text.find("Policy Enforcement:")),
            "Policy Enforcement:    permissive\n\n"
            "AVC DENIAL GROUPS\n" +
                kLight +
                "\n"
                "Policy Source:         N/A\n"
                "Not Explained:         explanations were turned off (--no-avc-explanations)\n"
                "Denial Groups:         1 group from 2 denials\n"
                "\n"
                "  [2x] httpd_t -> shadow_t file { read }\n"
                "    Commands:   cat\n"
                "    Verdict:    not explained\n"
                "\n" +
                kNoFindings + kFooter);
  // The same from the saved document.
  const std::string saved = layout::format_dict(r.to_dict(), kTime);
  // The shorter search text finds the same heading, because the search is case-sensitive and no
  // earlier line has these words in capitals.
  EXPECT_EQ(saved.substr(saved.find("AVC DENIAL GROUPS")), text.substr(text.find("AVC DENIAL")));
}

TEST(TextReport, ProcessBlocksBelongToTheLinuxSystemState) {
  SELinuxReport r = bare_report();
  r.processes = {ProcessInfo{.pid = 1, .name = "init", .limits = {}, .cgroup = {}}};
  r.ps_overview = example_report().ps_overview;
  // Without the Linux system state the process data leaves no trace: the text equals that of a
  // report with no processes at all.
  EXPECT_EQ(layout::format_report(r, kTime), layout::format_report(bare_report(), kTime));
  // An empty system state is enough to bring both blocks in, since its presence counts and not its
  // content.
  r.linux_os_info = LinuxOSInfo{};
  std::string text = layout::format_report(r, kTime);
  EXPECT_NE(text.find("PROCESS INFORMATION"), std::string::npos);
  EXPECT_NE(text.find("PROCESS OVERVIEW"), std::string::npos);
}

TEST(TextReport, DictionaryFallbacksAndOddValues) {
  // Each value is missing, null or of an unexpected kind, and each has its own fallback. Only the
  // last two relabel fields and the denials mix good and missing parts within one entry.
  Dict d = Dict::parse(R"({
    "present": 1, "current_mode": null, "configured_mode": true, "policy_type": 1.5,
    "policy_version": [1, "x"],
    "booleans": [{"name": "b"}, 7, {"current": 1, "pending": "yes"}],
    "linux_system_state": {"processes": [{"pid": 1}]},
    "selinux_status": {
      "avc_stats": {"hits": 0, "misses": null},
      "policy_enforcement": "",
      "loaded_modules": "single",
      "avc_denials": [{"message": "m"}, {"count": 2}],
      "relabel_paths": [{"path": "/p", "file_count": 0}, {"path": "/q", "file_count": null},
                        {"file_count": 4}]
    }
  })");
  std::string text = layout::format_dict(d, kTime);
  // The number 1 counts as true for the presence flag. Where a text is expected, null reads N/A
  // and other values are written as compact JSON, so the list loses the space after its comma.
  EXPECT_NE(text.find("SELinux Present:       Yes\nCurrent Mode:          N/A\n"
                      "Configured Mode:       true\nPolicy Type:           1.5\n"
                      "Policy Version:        [1,\"x\"]\n"),
            std::string::npos);
  // The bare 7 is taken as an empty map and gets the fallback name and both states off. In the
  // third entry 1 and "yes" both count as on.
  EXPECT_NE(text.find("  b\n    Current: off    Pending: off\n  N/A\n    Current: off    Pending: "
                      "off\n  N/A\n    Current: on    Pending: on\n"),
            std::string::npos);
  EXPECT_NE(text.find("Linux Type:            N/A\nKernel Version:        N/A\n"),
            std::string::npos);
  // The dictionary holds a process, but this form of the layout has no process blocks, so the word
  // must not appear anywhere.
  EXPECT_EQ(text.find("PROCESS"), std::string::npos);
  EXPECT_NE(text.find("  Hits:           0\n  Misses:         N/A\n"), std::string::npos);
  // From a dictionary an empty enforcement text drops the line, while the same value from records
  // keeps it.
  EXPECT_EQ(text.find("Policy Enforcement"), std::string::npos);
  // The plain string becomes a list of one, and that entry, not being a map, has no name to show.
  EXPECT_NE(text.find("Loaded SELinux Modules: 1 modules\n  - N/A\n"), std::string::npos);
  // A denial without a count shows a question mark in its place; one without a message shows N/A.
  EXPECT_NE(text.find("  [?x] m\n  [2x] N/A\n"), std::string::npos);
  EXPECT_NE(text.find("  - /p\n  - /q\n  - N/A (4 files)\n"), std::string::npos);
}

TEST(TextReport, AnyJsonValueRendersWithoutFailing) {
  for (const char* doc :
       {"null", "[]", "3", "\"x\"", R"({"selinux_status": [1]})",
        R"({"linux_system_state": {"os_info": 5}, "warnings": {"a": 1}})",
        R"({"booleans": [null, [], {"name": {"x": []}}]})",
        R"({"selinux_status": {"avc_stats": [1], "alternative_policies": [{}]}})"}) {
    // The loop goes on after a failure, and the document is added to the message so that the
    // failing one can be told apart.
    EXPECT_NO_THROW(layout::format_dict(Dict::parse(doc), kTime)) << doc;
  }
}

using test_support::read_file;

// GoogleTest builds a new fixture for each test, so every test gets its own tree object.
class ExportTest : public ::testing::Test {
 protected:
  test_support::TempTree tree_{"export"};
  // A reference into tree_, so it must stay declared after it: members are initialized in
  // declaration order.
  const std::string& dir_ = tree_.root();
};

TEST_F(ExportTest, WritesWithoutFinalLineFeedAndHonoursTheUmask) {
  TextReportExporter exporter(dir_);
  // The umask belongs to the whole process, so it is changed only around the export and put back
  // before any check can fail. A new file gets 0666 without the bits of 027, which is 0640.
  mode_t old = ::umask(027);
  std::string path = exporter.export_(bare_report(), "r.txt");
  ::umask(old);
  EXPECT_EQ(path, dir_ + "/r.txt");
  std::string content = read_file(path);
  EXPECT_EQ(content.back(), '=');
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(content.rfind(HEADER, 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A second export replaces the first file.
  exporter.export_from_dict(Dict::object(), "r.txt");
  // The first report had the mode "disabled" and the empty map gives N/A, so this line can only
  // come from the second export.
  EXPECT_NE(read_file(path).find("Current Mode:          N/A"), std::string::npos);
}

TEST_F(ExportTest, GeneratedNameAndCreatedDirectory) {
  // Neither directory exists yet, so the constructor has to create the parent as well.
  TextReportExporter exporter(dir_ + "/a/b");
  std::string path = exporter.export_(bare_report());
  std::string name = path.substr(path.rfind('/') + 1);
  // The name carries the real time, so only its shape is checked. This is an ASSERT because the
  // lines below index into the name and need its full 34 characters.
  ASSERT_EQ(name.size(), std::string("selinux_report_20250314_092653.txt").size()) << name;
  EXPECT_EQ(name.rfind("selinux_report_", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  // The prefix takes 15 characters and the date 8, so position 23 is the underscore between date
  // and time.
  EXPECT_EQ(name[23], '_');
}

TEST_F(ExportTest, FailuresCarryTheSystemError) {
  TextReportExporter exporter(dir_);
  try {
    // Only the output directory is created by the exporter; a directory inside the file name must
    // already exist.
    exporter.export_(bare_report(), "missing/r.txt");
    // Without this an export that succeeds by mistake would pass the test unnoticed.
    FAIL() << "no error";
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "[Errno 2] No such file or directory: '" + dir_ + "/missing/r.txt'");
  }
  try {
    // An empty name is still a given name, so none is generated. The joined path is then the
    // directory itself, which cannot be opened for writing.
    exporter.export_(bare_report(), "");
    FAIL() << "no error";
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir_ + "'");
  }
  // A regular file stands where the directory should go, once as the directory itself and once as
  // its parent; both fail in the constructor, before any export.
  tree_.write("file", "x");
  EXPECT_THROW(TextReportExporter(dir_ + "/file"), ExportError);
  EXPECT_THROW(TextReportExporter(dir_ + "/file/sub"), ExportError);
}

TEST_F(ExportTest, DefaultDirectoryIsTheWorkingDirectory) {
  // With a null buffer, getcwd allocates the result with malloc on Linux, hence the free at the
  // end.
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  // The working directory is read at construction, so the exporter has to be made after the change
  // of directory.
  TextReportExporter exporter;
  // Compared with the current path and not with dir_, because the system returns the path with
  // symbolic links resolved, which may be spelled differently.
  EXPECT_EQ(exporter.output_dir(), std::filesystem::current_path().string());
  // The working directory is shared by the whole process, so later tests depend on this return.
  EXPECT_EQ(::chdir(old), 0);
  std::free(old);
}

}  // namespace
}  // namespace kavrel
