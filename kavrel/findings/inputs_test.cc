/*
 * Exercises the reading of machine facts with short os-release texts and with a temporary
 * directory tree. The family test is a plain table. The tree test builds its files once, then
 * changes the report and single files between calls, so its steps depend on their order.
 */
#include "kavrel/findings/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

TEST(FindingInputs, FamilyFromTheReleaseFile) {
  struct Case {
    const char* release;
    OsFamily family;
  };
  // The cases cover quoted values, a known ID winning over ID_LIKE, ID_LIKE words tried in order
  // with unknown ones skipped, a file with no ID at all, and IDX, which must not pass for ID.
  const Case cases[] = {
      {"ID=debian\n", OsFamily::debian},
      {"ID=ubuntu\nID_LIKE=debian\n", OsFamily::debian},
      {"ID=\"rhel\"\nID_LIKE=\"fedora\"\n", OsFamily::rhel},
      {"ID=rocky\nID_LIKE=\"rhel centos fedora\"\n", OsFamily::rhel},
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", OsFamily::debian},
      {"ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", OsFamily::suse},
      {"ID=myos\nID_LIKE=\"arch fedora\"\n", OsFamily::rhel},
      {"ID=arch\n", OsFamily::unknown},
      {"ID_LIKE=debian\n", OsFamily::debian},
      {"IDX=debian\nNAME=x\n", OsFamily::unknown},
      {"", OsFamily::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(os_family(c.release), c.family) << c.release;
  EXPECT_EQ(os_family(test_support::fixture("real-selinux/os-release")), OsFamily::debian);
}

// Runs from a complete tree to refused policy types, then to a policy on disk, a damaged policy
// and finally missing files.
TEST(FindingInputs, ReadsTheTreeItIsGiven) {
  test_support::TempTree tree("inputs");
  tree.write("proc/cmdline", "ro security=selinux\n");
  tree.write("os-release", "ID=fedora\n");
  tree.write("etc/selinux/config", "SELINUX=enforcing\n");
  tree.mkdir("etc/selinux/targeted/policy");
  // The same program stands in two searched directories; only the first, usr/sbin, may show up in
  // the result.
  tree.write("usr/sbin/mcstransd", "");
  tree.write("sbin/mcstransd", "");
  tree.mkdir("usr/sbin/setroubleshootd");  // a directory is no program
  // selinuxfs keeps its default here, which does not matter to the first call: its report has no
  // booleans, so no policy is read.
  const InputRoots roots{.cmdline = tree.path("proc/cmdline"),
                         .os_release = tree.path("os-release"),
                         .config_path = tree.path("etc/selinux/config"),
                         .program_dirs = {tree.path("usr/sbin"), tree.path("sbin")}};
  // The policy type carries a leading space and quotes, so the targeted directory is found only if
  // both are stripped.
  SELinuxReport report{.present = true,
                       .current_mode = "enforcing",
                       .configured_mode = "enforcing",
                       .policy_type = " \"targeted\"",
                       .policy_version = "33",
                       .booleans = {},
                       .warnings = {}};
  // The mode passed in differs from the report's current mode, which shows that the run's facts
  // are carried over unchanged.
  FindingInputs in = read_finding_inputs(report, {.original_mode = "permissive"}, roots);
  EXPECT_EQ(in.run.original_mode, "permissive");
  EXPECT_EQ(in.kernel_cmdline, "ro security=selinux\n");
  EXPECT_EQ(in.family, OsFamily::rhel);
  EXPECT_EQ(in.config_path, tree.path("etc/selinux/config"));
  EXPECT_TRUE(in.config_exists);
  EXPECT_TRUE(in.policy_directory_exists);
  EXPECT_EQ(in.troubleshooting_daemons, std::vector<std::string>{tree.path("usr/sbin/mcstransd")});

  // mls has no directory in the tree; the other three are refused before any path is built from
  // them.
  for (const char* type : {"mls", "../targeted", "..", ""}) {
    report.policy_type = type;
    EXPECT_FALSE(read_finding_inputs(report, {}, roots).policy_directory_exists) << type;
  }
  EXPECT_EQ(in.disk_booleans, std::nullopt);  // no booleans in the report

  // The policy file on disk gives the values of the next boot.
  report.policy_type = "default";
  // The report has this boolean on while the fixture policy has it off, so the check for false
  // below proves that the value comes from the file.
  report.booleans = {{"httpd_can_network_connect", true, true}};
  tree.write("etc/selinux/config", "SELINUX=enforcing\nSELINUXTYPE=default\n");
  tree.write("etc/selinux/default/policy/policy.33",
             test_support::fixture("real-selinux/explain/policy.33"));
  // The version matches the suffix of policy.33, the file expected as the source.
  tree.write("selinux/policyvers", "33");
  InputRoots with_policy = roots;
  with_policy.selinuxfs = tree.path("selinux");
  FindingInputs disk = read_finding_inputs(report, {}, with_policy);
  ASSERT_TRUE(disk.disk_booleans.has_value());
  EXPECT_EQ(disk.disk_policy_source, tree.path("etc/selinux/default/policy/policy.33"));
  EXPECT_NE(std::find(disk.disk_booleans->begin(), disk.disk_booleans->end(),
                      PolicyBoolean{"httpd_can_network_connect", false}),
            disk.disk_booleans->end());
  // The file still exists but is no policy image, so the booleans must be absent and the call must
  // still return.
  tree.write("etc/selinux/default/policy/policy.33", "not a policy");
  EXPECT_EQ(read_finding_inputs(report, {}, with_policy).disk_booleans, std::nullopt);

  // The report still names a type and a boolean here, so the policy lookup runs as well, against a
  // configuration directory that does not exist.
  FindingInputs missing = read_finding_inputs(report, {},
                                              {.cmdline = tree.path("none"),
                                               .os_release = tree.path("none"),
                                               .config_path = tree.path("none/config"),
                                               .program_dirs = {}});
  EXPECT_EQ(missing.kernel_cmdline, std::nullopt);
  EXPECT_EQ(missing.family, OsFamily::unknown);
  EXPECT_FALSE(missing.config_exists);
  EXPECT_TRUE(missing.troubleshooting_daemons.empty());
}

}  // namespace
}  // namespace kavrel
