// The checks that depend on how the run reached the machine: what it could
// not read, the programs missing, a mode read outside the run's turn, and a
// configured-mode line the boot's loader does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrel/findings/checks.h"
#include "kavrel/findings/inputs.h"

namespace kavrel {
namespace {

SELinuxReport report(const std::string& mode) {
  SELinuxReport r{.present = true,
                  .current_mode = mode,
                  .configured_mode = "enforcing",
                  .policy_type = "default",
                  .policy_version = "33",
                  .booleans = {},
                  .warnings = {}};
  r.linux_os_info = LinuxOSInfo{};
  return r;
}

FindingInputs inputs(OsFamily family, const std::string& mode) {
  FindingInputs in;
  in.run.original_mode = mode;
  in.family = family;
  in.config_exists = true;
  in.policy_directory_exists = true;
  return in;
}

const Finding* find(const std::vector<Finding>& findings, const std::string& id) {
  for (const Finding& f : findings) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// A missing program is named with its package on every family, and the fix
// installs each package once; a refused read stays a refused read, and a
// title says "privileged" only when every source it counts went through sudo.
TEST(AccessChecks, MissingProgramsNameTheirPackages) {
  SELinuxReport r = report("enforcing");
  r.unread_sources = {
      {"ps -auxZ", "ps was not found"},
      {"uname -a", "uname was not found"},
      {"sudo restorecon -nvR /", "the command was not found"},
      {"sudo dmesg", "sudo refused: the password was wrong"},
      {"/proc/<pid>/cmdline, limits and cgroup", "3 entries of 1 process could not be read"}};
  struct Case {
    OsFamily family;
    std::vector<std::string> fix;
  };
  const Case cases[] = {
      Case{OsFamily::debian, {"apt-get install procps coreutils policycoreutils"}},
      Case{OsFamily::rhel, {"dnf install procps-ng coreutils policycoreutils"}},
      Case{OsFamily::unknown, {}}};
  for (const Case& c : cases) {
    const std::vector<Finding> findings = evaluate_findings(r, inputs(c.family, "enforcing"));
    const Finding* tools = find(findings, "tools-missing");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->title,
              "3 programs that kavrel runs are not installed: the report lacks what they show");
    EXPECT_EQ(tools->evidence.front(),
              "ps -auxZ: ps is not installed (package procps on Debian, procps-ng on RHEL and "
              "Fedora, procps on SUSE)");
    EXPECT_EQ(tools->fix, c.fix);
    const Finding* refused = find(findings, "reads-refused");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->title, "2 sources could not be read: the report is incomplete there");
    EXPECT_EQ(refused->evidence.size(), 2u);
  }
  // Where sudo itself is missing, the reads are refused, not tools missing.
  r.unread_sources = {{"sudo dmesg", "sudo was not found"}};
  const std::vector<Finding> findings = evaluate_findings(r, inputs(OsFamily::debian, "enforcing"));
  EXPECT_EQ(find(findings, "tools-missing"), nullptr);
  ASSERT_NE(find(findings, "reads-refused"), nullptr);
  EXPECT_EQ(find(findings, "reads-refused")->title,
            "1 privileged source could not be read: the report is incomplete there");
}

// A permissive reading outside the run's turn is not reported as the
// machine's mode: it may be another run's window. Enforcing is no one's.
TEST(AccessChecks, ModeReadOutsideTheTurnIsUnverified) {
  struct Case {
    const char* mode;
    const char* why;
    std::vector<std::string> want;
    std::vector<std::string> fix;
  };
  const char* link = "the turn lock /run/lock/kavrel.lock cannot be used: it is a symbolic link";
  const char* busy = "another kavrel run held /run/lock/kavrel.lock for 180 seconds";
  const Case cases[] = {Case{"permissive", link, {"mode-unverified"}, {"rm /run/lock/kavrel.lock"}},
                        Case{"permissive", busy, {"mode-unverified"}, {}},
                        Case{"permissive", nullptr, {"mode-permissive", "config-drift"}, {}},
                        Case{"enforcing", link, {}, {}}};
  for (const Case& c : cases) {
    FindingInputs in = inputs(OsFamily::debian, c.mode);
    if (c.why) in.run.mode_untrusted = c.why;
    std::vector<std::string> got;
    for (const Finding& f : evaluate_findings(report(c.mode), in)) got.push_back(f.id);
    EXPECT_EQ(got, c.want) << c.mode << " " << (c.why ? c.why : "");
    if (c.want == std::vector<std::string>{"mode-unverified"}) {
      const std::vector<Finding> findings = evaluate_findings(report(c.mode), in);
      const Finding* f = find(findings, "mode-unverified");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->severity, Severity::medium);
      EXPECT_EQ(f->evidence, std::vector<std::string>{c.why});
      EXPECT_EQ(f->fix, c.fix);
    }
  }
}

// The line kavrel reads and the one the boot's loader reads, which takes
// only a line that begins with SELINUX=.
TEST(AccessChecks, ConfigModeLineAsKavrelAndTheLoaderRead) {
  struct Case {
    const char* text;
    std::optional<std::string> read;
    bool at_boot;
    std::optional<std::string> boot;
  };
  const Case cases[] = {
      Case{"SELINUX=enforcing\n", "SELINUX=enforcing", true, "SELINUX=enforcing"},
      Case{"# SELINUX=x\nSELINUX = permissive\n", "SELINUX = permissive", false, std::nullopt},
      Case{"  SELINUX=permissive\nSELINUX=enforcing\n", "SELINUX=permissive", false,
           "SELINUX=enforcing"},
      Case{"SELINUXTYPE=default\n", std::nullopt, true, std::nullopt}};
  for (const Case& c : cases) {
    const ConfigModeLine line = config_mode_line(c.text);
    EXPECT_EQ(line.read, c.read) << c.text;
    EXPECT_EQ(line.read_at_boot, c.at_boot) << c.text;
    EXPECT_EQ(line.boot, c.boot) << c.text;
  }
}

// Every fix that edits the configuration matches the line kavrel read, and
// the finding says when the loader does not read it.
TEST(AccessChecks, ConfigFixMatchesTheLineRead) {
  SELinuxReport r = report("enforcing");
  r.configured_mode = "permissive";
  FindingInputs in = inputs(OsFamily::debian, "enforcing");
  in.config_line = config_mode_line("SELINUX = permissive\n");
  const std::vector<Finding> drifted = evaluate_findings(r, in);
  const Finding* drift = find(drifted, "config-drift");
  ASSERT_NE(drift, nullptr);
  EXPECT_EQ(drift->title,
            "The run-time mode (enforcing) differs from the configuration (permissive): the boot's "
            "loader does not read that line");
  EXPECT_EQ(drift->evidence.back(),
            "the boot's loader does not read \"SELINUX = permissive\": it takes only a line that "
            "begins with SELINUX=, and finds none in /etc/selinux/config");
  EXPECT_EQ(drift->fix, std::vector<std::string>{"sed -i 's/^[[:space:]]*SELINUX[[:space:]]*=.*/"
                                                 "SELINUX=enforcing/' /etc/selinux/config"});

  r.configured_mode = "disabled";
  in.config_line = config_mode_line("\tSELINUX=disabled\nSELINUX=enforcing\n");
  const std::vector<Finding> off = evaluate_findings(r, in);
  const Finding* disabled = find(off, "config-disabled");
  ASSERT_NE(disabled, nullptr);
  EXPECT_EQ(disabled->evidence.back(),
            "the boot's loader does not read \"SELINUX=disabled\": it takes only a line that "
            "begins with SELINUX=, and reads \"SELINUX=enforcing\" instead");
  EXPECT_EQ(disabled->fix.front().substr(0, 40), "sed -i 's/^[[:space:]]*SELINUX[[:space:]");
}

}  // namespace
}  // namespace kavrel
