#include "kavrel/policy/policy_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kavrel/base/test_support.h"
#include "kavrel/policy/policy.h"

namespace kavrel {
namespace {

using test_support::ScopedPath;
using test_support::TempTree;

// selinuxfs and /etc/selinux as a test makes them, with a sudo that runs its
// command (or fails as told) first on PATH.
struct Machine {
  TempTree tree{"policy-reader"};
  std::string selinuxfs = tree.mkdir("selinuxfs");
  std::string config_dir = tree.mkdir("etc_selinux");
  std::string bin = tree.mkdir("bin");

  Machine() {
    tree.write("selinuxfs/policyvers", "33");
    tree.write("etc_selinux/config", "SELINUX=permissive\nSELINUXTYPE=default\n");
    sudo("exec \"$@\"");
  }
  void sudo(const std::string& body) const { tree.script("bin/sudo", body); }
  PolicyRead read() const {
    ScopedPath path(ScopedPath::first(bin));
    return read_loaded_policy(selinuxfs, config_dir);
  }
};

TEST(PolicyReader, ReadsTheLoadedPolicyDirectlyFirst) {
  Machine m;
  m.tree.write("selinuxfs/policy", "loaded");
  m.tree.write("etc_selinux/default/policy/policy.33", "on disk");
  m.sudo("exit 99");
  PolicyRead read = m.read();
  ASSERT_TRUE(read.image) << read.reason;
  EXPECT_EQ(*read.image, (PolicyImage{"loaded", m.selinuxfs + "/policy"}));
}

TEST(PolicyReader, AnEmptyPolicyFileGoesToSudoAsBytes) {
  // Where the direct read gives nothing, sudo's output is the image, byte
  // for byte (CR and NUL kept).
  Machine m;
  m.tree.write("selinuxfs/policy", "");
  m.tree.write("image", std::string("\x8c\xff\x7c\xf9\0bin\r\nary\r", 14));
  m.sudo("[ \"$1 $2\" = 'cat " + m.selinuxfs + "/policy' ] && exec cat '" + m.tree.path("image") +
         "'; exit 9");
  PolicyRead read = m.read();
  ASSERT_TRUE(read.image) << read.reason;
  EXPECT_EQ(*read.image, (PolicyImage{std::string("\x8c\xff\x7c\xf9\0bin\r\nary\r", 14),
                                      "sudo cat " + m.selinuxfs + "/policy"}));
}

// The file the loader would load: up to the kernel's version (33 here), or
// newer up to the newest version libsepol reads, which it downgrades.
TEST(PolicyReader, FallsBackToTheFileTheLoaderWouldLoad) {
  Machine m;
  m.sudo("echo 'sudo: a password is required' >&2; exit 1");
  const std::string too_new = "policy." + std::to_string(SELinuxPolicy::newest_version() + 1);
  for (std::string name : {"policy.31", "policy.33", "policy.34", "policy.3x", "policy.kern"}) {
    m.tree.write("etc_selinux/default/policy/" + name, name);
  }
  m.tree.write("etc_selinux/default/policy/" + too_new, too_new);
  const std::string expected = SELinuxPolicy::newest_version() >= 34 ? "policy.34" : "policy.33";
  PolicyRead read = m.read();
  ASSERT_TRUE(read.image) << read.reason;
  EXPECT_EQ(*read.image,
            (PolicyImage{expected, m.config_dir + "/default/policy/" + expected, true}));

  // Only a newer file than the kernel's, as Debian 13 and RHEL 10 install.
  ::unlink(m.tree.path("etc_selinux/default/policy/policy.33").c_str());
  ::unlink(m.tree.path("etc_selinux/default/policy/policy.31").c_str());
  read = m.read();
  if (SELinuxPolicy::newest_version() >= 34) {
    ASSERT_TRUE(read.image) << read.reason;
    EXPECT_EQ(read.image->source, m.config_dir + "/default/policy/policy.34");
  }

  // Without the kernel's version, the highest of all.
  ::unlink(m.tree.path("selinuxfs/policyvers").c_str());
  EXPECT_EQ(read_disk_policy(m.config_dir, m.selinuxfs).image->source,
            m.config_dir + "/default/policy/" + too_new);
}

TEST(PolicyReader, WithoutAnyPolicyEveryAttemptGivesItsReason) {
  Machine m;
  m.sudo("echo 'sudo: a password is required' >&2; exit 1");
  const unsigned newest = SELinuxPolicy::newest_version();
  m.tree.write("etc_selinux/default/policy/policy." + std::to_string(newest + 1), "too new");
  PolicyRead read = m.read();
  EXPECT_FALSE(read.image);
  EXPECT_EQ(read.reason, "no policy could be read: " + m.selinuxfs +
                             "/policy: No such file or directory; sudo cat " + m.selinuxfs +
                             "/policy: exit status 1 (sudo: a password is required); " +
                             m.config_dir + "/default/policy: no policy.NN of version " +
                             std::to_string(newest) + " or lower");
}

// The sudo read counts among the run's privileged reads: a refusal is
// recorded, and so is nothing when the direct read did not need it.
TEST(PolicyReader, SudoReadIsRecordedAmongThePrivilegedReads) {
  Machine m;
  m.sudo("echo 'sudo: a password is required' >&2; exit 1");
  SourceReads reads;
  {
    ScopedPath path(ScopedPath::first(m.bin));
    read_loaded_policy(m.selinuxfs, m.config_dir, &reads);
  }
  EXPECT_EQ(reads.unread(),
            (std::vector<UnreadSource>{{"sudo cat " + m.selinuxfs + "/policy",
                                        "sudo asked for a password and there is no terminal"}}));
  m.tree.write("selinuxfs/policy", "loaded");
  SourceReads direct;
  read_loaded_policy(m.selinuxfs, m.config_dir, &direct);
  EXPECT_TRUE(direct.unread().empty());
}

TEST(PolicyReader, DiskReasons) {
  struct Case {
    const char* config;  // nullptr: no config file
    bool policy_dir;
    std::string reason;  // after the tree's root
  } cases[] = {
      {nullptr, false, "/etc_selinux/config: No such file or directory"},
      {"SELINUX=enforcing\n", false, "/etc_selinux/config: no SELINUXTYPE"},
      {"SELINUXTYPE=mls\n", false, "/etc_selinux/mls/policy: No such file or directory"},
      {"SELINUXTYPE=mls\n", true, "/etc_selinux/mls/policy: no policy.NN of version 33 or lower"},
  };
  for (const Case& c : cases) {
    TempTree tree("policy-disk");
    tree.write("selinuxfs/policyvers", "33\n");
    if (c.config) tree.write("etc_selinux/config", c.config);
    if (c.policy_dir) tree.mkdir("etc_selinux/mls/policy");
    PolicyRead read = read_disk_policy(tree.path("etc_selinux"), tree.path("selinuxfs"));
    EXPECT_FALSE(read.image);
    EXPECT_EQ(read.reason, tree.root() + c.reason);
  }
}

TEST(PolicyReader, SudoFailuresInWords) {
  struct Case {
    const char* sudo;  // nullptr: no sudo on PATH
    std::string said;
  } cases[] = {
      {nullptr, "sudo is not installed"},
      {"exit 0", "no output"},
      {"exit 3", "exit status 3"},
      {"echo '  cat: /sys/fs/selinux/policy: Permission denied  ' >&2; echo more >&2; exit 1",
       "exit status 1 (cat: /sys/fs/selinux/policy: Permission denied)"},
  };
  for (const Case& c : cases) {
    Machine m;
    if (c.sudo) {
      m.sudo(c.sudo);
    } else {
      ::unlink(m.tree.path("bin/sudo").c_str());
    }
    ScopedPath path(m.bin);
    PolicyRead read = read_loaded_policy(m.selinuxfs, m.config_dir);
    EXPECT_NE(read.reason.find("; sudo cat " + m.selinuxfs + "/policy: " + c.said + "; "),
              std::string::npos)
        << read.reason;
  }
}

}  // namespace
}  // namespace kavrel
