/*
 * Builds whole reports with SELinuxChecker::generate_report from a temporary copy of a real
 * machine's SELinux files, and checks both the report and the commands that ran for it. The
 * checker reads the tree through the two paths it is given, while commands such as dmesg and sudo
 * reach stub scripts through PATH. The later tests put a policy file in one place or another, or
 * in none, and check which source explains the denials and what the report says when there is no
 * explanation.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kavrel/base/test_support.h"
#include "kavrel/selinux_status/checker.h"

namespace kavrel {
namespace {

namespace stdfs = std::filesystem;

const std::string kReal = test_support::fixture_path("real-selinux");

// A fresh tree with a selinuxfs and a configuration directory copied from the
// real machine, and a directory of stub commands placed first on PATH. Every
// stub appends its name and arguments to calls.log, so a test sees exactly
// which commands ran. The Linux side is always switched off here: no command
// of its own runs and /proc is not read.
class ReportAssemblyTest : public testing::Test {
 protected:
  void SetUp() override {
    stdfs::copy(kReal + "/sys_fs_selinux", selinuxfs_, stdfs::copy_options::recursive);
    // Overwrites the copied value, so the mode in force is enforcing while the configuration file
    // says permissive. A report that mixed up the two modes would fail.
    tree_.write("selinuxfs/enforce", "1");
    // These calls also create etc_selinux itself, which the copy of config below needs. The policy
    // directories start empty; a test that wants a policy on disk adds it.
    tree_.mkdir("etc_selinux/default/policy");
    tree_.mkdir("etc_selinux/mls/policy");
    stdfs::copy(kReal + "/etc_selinux/config", config_dir_ / "config");
    tree_.mkdir("bin");

    // sudo runs its command; the commands behind it print the real captures.
    logging_stub("sudo", "exec \"$@\"");
    // The exit status is 1 although the output is complete, and the relabel test still expects its
    // paths: a failing status must not discard what was printed.
    logging_stub("restorecon", "cat '" + kReal + "/commands/restorecon-nvR.stdout'\nexit 1");
    logging_stub("semodule", "cat '" + kReal + "/commands/semodule-l.stdout'");
    logging_stub("dmesg", "cat '" + kReal + "/commands/dmesg-avc.stdout'");
    logging_stub("setenforce", "exit 0");
    // ps and uname are stubbed so that a call to them would show up in the log; the tests that
    // expect an empty log rely on this.
    logging_stub("ps", "cat '" + kReal + "/commands/ps-auxZ.stdout'");
    logging_stub("uname", "cat '" + kReal + "/commands/uname-a.stdout'");
  }

  void logging_stub(const std::string& name, const std::string& body) {
    tree_.logging_script("bin/" + name, tree_.path("calls.log"), body);
  }

  std::string calls() const { return tree_.read("calls.log"); }

  SELinuxChecker checker() const {
    return SELinuxChecker(selinuxfs_.string(), (config_dir_ / "config").string());
  }

  // tree_ must stay the first member: the paths below are built from its root, and path_ from
  // bin_. Members are destroyed in reverse order, so path_ goes before the tree it points into.
  test_support::TempTree tree_{"assembly"};
  const stdfs::path root_ = tree_.root();
  const stdfs::path selinuxfs_ = root_ / "selinuxfs", config_dir_ = root_ / "etc_selinux",
                    bin_ = root_ / "bin";
  test_support::ScopedPath path_{test_support::ScopedPath::first(bin_.string())};
};

// The modes, the policy type and the version come from files and are filled in even with every
// switch off. The whole report is compared, so a field not listed here must keep its default
// value.
TEST_F(ReportAssemblyTest, AllSwitchesOffStillReadsTheModes) {
  SELinuxReport report = checker().generate_report(Switches::none());
  EXPECT_EQ(report, (SELinuxReport{.present = true,
                                   .current_mode = "enforcing",
                                   .configured_mode = "permissive",
                                   .policy_type = "default",
                                   .policy_version = "33",
                                   .booleans = {},
                                   .warnings = {},
                                   .linux_os_info = LinuxOSInfo{std::nullopt, std::nullopt},
                                   .processes = {},
                                   .ps_overview = {},
                                   .selinux_status = std::nullopt}));
  EXPECT_EQ(calls(), "");
}

TEST_F(ReportAssemblyTest, BooleansOnlyWhenAskedFor) {
  Switches switches = Switches::none();
  switches.include_booleans = true;
  SELinuxReport report = checker().generate_report(switches);
  ASSERT_EQ(report.booleans.size(), 40u);
  EXPECT_EQ(report.booleans.front().name, "aide_mmap_files");
  // Booleans belong to the basic report, so asking for them alone does not start the extended
  // status.
  EXPECT_EQ(report.selinux_status, std::nullopt);
  EXPECT_EQ(calls(), "");
}

TEST_F(ReportAssemblyTest, OnlyRelabelPathsRunsOnlyTheRelabelScan) {
  Switches switches = Switches::none();
  switches.include_relabel_paths = true;
  SELinuxReport report = checker().generate_report(switches);
  ASSERT_TRUE(report.selinux_status.has_value());
  EXPECT_EQ(
      *report.selinux_status,
      (SELinuxStatus{.relabel_paths = {{"/etc", 3}, {"/etc/sudoers.d", 2}, {"/var/log", 1}}}));
  // One scan leaves two entries: the sudo stub logs itself and then executes its arguments, which
  // finds the restorecon stub on the same PATH.
  EXPECT_EQ(calls(), "sudo restorecon -nvR /\nrestorecon -nvR /\n");
  EXPECT_TRUE(report.booleans.empty());
  EXPECT_EQ(report.current_mode, "enforcing");
}

// The directory searched is the parent of the configuration file's path, not a fixed place.
// no-policy-inside is left out because it has no policy directory, while targeted is listed
// although it is also the configured type.
TEST_F(ReportAssemblyTest, PoliciesAreLookedForBesideTheConfigurationFile) {
  const stdfs::path elsewhere = root_ / "elsewhere";
  stdfs::create_directories(elsewhere / "strict/policy");
  stdfs::create_directories(elsewhere / "targeted/policy");
  stdfs::create_directories(elsewhere / "no-policy-inside");
  tree_.write("elsewhere/config", "SELINUX=enforcing\nSELINUXTYPE=targeted\n");

  Switches switches = Switches::none();
  switches.include_alternative_policies = true;
  switches.include_policy_type = true;
  SELinuxReport report = SELinuxChecker(selinuxfs_.string(), (elsewhere / "config").string())
                             .generate_report(switches);
  ASSERT_TRUE(report.selinux_status.has_value());
  EXPECT_EQ(report.selinux_status->alternative_policies,
            (std::vector<std::string>{"strict", "targeted"}));
  EXPECT_EQ(report.selinux_status->policy_type, "targeted");
  EXPECT_EQ(report.configured_mode, "enforcing");
  EXPECT_EQ(calls(), "");
}

// What comes from selinuxfs is empty or absent even though it was asked for, and the mode reads
// "disabled". What comes from the configuration directory is still filled in: the configured mode,
// the policy type and mls as an alternative. Comparing the whole report also catches a second
// warning.
TEST_F(ReportAssemblyTest, SELinuxfsNotMountedGivesExactlyOneWarning) {
  Switches switches = Switches::none();
  switches.include_booleans = true;
  switches.include_avc_stats = true;
  switches.include_policy_enforcement = true;
  switches.include_alternative_policies = true;
  switches.include_policy_version = true;
  switches.include_policy_type = true;
  SELinuxReport report =
      SELinuxChecker((root_ / "not-mounted").string(), (config_dir_ / "config").string())
          .generate_report(switches);
  EXPECT_EQ(report,
            (SELinuxReport{.present = false,
                           .current_mode = "disabled",
                           .configured_mode = "permissive",
                           .policy_type = "default",
                           .policy_version = std::nullopt,
                           .booleans = {},
                           .warnings = {"SELinux is not active on this system (selinuxfs is not "
                                        "mounted)."},
                           .linux_os_info = LinuxOSInfo{std::nullopt, std::nullopt},
                           .processes = {},
                           .ps_overview = {},
                           .selinux_status = SELinuxStatus{.alternative_policies = {"mls"},
                                                           .policy_type = "default"}}));
  EXPECT_EQ(calls(), "");
}

// --- the denials explained from the loaded policy ---------------------------

Switches denials_only() {
  // Both switches are needed: the first collects and groups the denials, and without the second no
  // policy is read and the groups stay unexplained.
  Switches switches = Switches::none();
  switches.include_avc_denials = true;
  switches.include_avc_explanations = true;
  return switches;
}

TEST_F(ReportAssemblyTest, DenialsAreGroupedAndExplainedFromTheLoadedPolicy) {
  stdfs::copy_file(kReal + "/explain/policy.33", selinuxfs_ / "policy");
  SELinuxReport report = checker().generate_report(denials_only());
  ASSERT_TRUE(report.selinux_status);
  EXPECT_EQ(report.selinux_status->avc_denials.size(), 10u);
  ASSERT_EQ(report.avc_denial_groups.size(), 10u);
  EXPECT_EQ(report.avc_denial_groups[0].source_type, "httpd_t");
  for (const AVCDenialGroup& g : report.avc_denial_groups) {
    EXPECT_NE(g.verdict, DenialVerdict::not_explained) << g.source_type << " " << g.target_type;
  }
  // The source is the bare path because this policy came from selinuxfs. One read from disk also
  // names the directory of the booleans in force, as a later test shows.
  EXPECT_EQ(report.avc_policy_source, (selinuxfs_ / "policy").string());
  EXPECT_EQ(report.avc_explain_error, std::nullopt);
  // An empty list means that a policy was read and has no permissive types; an absent value means
  // that no policy was read.
  EXPECT_EQ(report.permissive_types, std::vector<std::string>{});
  // Read directly: sudo ran for the logs alone.
  EXPECT_EQ(calls().find("sudo cat"), std::string::npos) << calls();
}

TEST_F(ReportAssemblyTest, WithoutAReadablePolicyEachPlaceIsTriedAndNamed) {
  SELinuxReport report = checker().generate_report(denials_only());
  const std::string policy = (selinuxfs_ / "policy").string();
  // cat has no stub of its own, so the sudo stub runs the real one, which fails on the missing
  // file and supplies the error text expected below.
  EXPECT_NE(calls().find("sudo cat " + policy + "\n"), std::string::npos) << calls();
  ASSERT_FALSE(report.avc_denial_groups.empty());
  for (const AVCDenialGroup& g : report.avc_denial_groups) {
    EXPECT_EQ(g.verdict, DenialVerdict::not_explained);
  }
  EXPECT_EQ(report.avc_policy_source, std::nullopt);
  // The clauses follow the order of the attempts: the file read directly, the same file through
  // sudo, then the policy directory of the configured type. That directory exists but is empty, so
  // the last clause speaks of a missing version.
  EXPECT_EQ(report.avc_explain_error,
            "no policy could be read: " + policy + ": No such file or directory; sudo cat " +
                policy + ": exit status 1 (cat: " + policy + ": No such file or directory); " +
                (config_dir_ / "default/policy").string() +
                ": no policy.NN of version 33 or lower");
  EXPECT_EQ(report.permissive_types, std::nullopt);
}

TEST_F(ReportAssemblyTest, ThePolicyIsReadWithoutDenialsAndNotWithoutExplanations) {
  // selinuxfs/policy stays missing here, so the report falls back to this file. The file holds
  // only the stored defaults of the booleans, so the running values are read from selinuxfs and
  // the source text says so.
  stdfs::copy_file(kReal + "/explain/policy.33", config_dir_ / "default/policy/policy.33");
  logging_stub("dmesg", "exit 0");
  SELinuxReport quiet = checker().generate_report(denials_only());
  EXPECT_TRUE(quiet.avc_denial_groups.empty());
  EXPECT_EQ(quiet.avc_policy_source, (config_dir_ / "default/policy/policy.33").string() +
                                         ", with the booleans in force from " +
                                         (selinuxfs_ / "booleans").string());
  EXPECT_EQ(quiet.avc_explain_error, std::nullopt);
  EXPECT_EQ(quiet.permissive_types, std::vector<std::string>{});

  logging_stub("dmesg", "cat '" + kReal + "/commands/dmesg-avc.stdout'");
  // The log is emptied so that the last check sees the second report's commands alone, and not the
  // sudo cat tried for the first one.
  tree_.write("calls.log", "");
  Switches switches = denials_only();
  switches.include_avc_explanations = false;
  SELinuxReport off = checker().generate_report(switches);
  // Turning explanations off keeps the ten groups; only the policy source and the permissive types
  // are absent, and the error text gives the switch as the reason.
  EXPECT_EQ(off.avc_denial_groups.size(), 10u);
  EXPECT_EQ(off.avc_policy_source, std::nullopt);
  EXPECT_EQ(off.avc_explain_error, "explanations were turned off (--no-avc-explanations)");
  EXPECT_EQ(off.permissive_types, std::nullopt);
  EXPECT_EQ(calls().find("sudo cat"), std::string::npos) << calls();
}

}  // namespace
}  // namespace kavrel
