/*
 * Runs the checker against a captured selinuxfs tree and against small trees built on disk for
 * each test. Tree lays out a selinuxfs directory and a config path under one temporary root, and
 * the tests write, replace or remove files there before asking for a checker. The odd cases matter
 * here: dangling links, directories and FIFOs in place of files, and bytes that are not UTF-8.
 */
#include "kavrel/selinux_status/checker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

namespace stdfs = std::filesystem;

const std::string kReal = test_support::fixture_path("real-selinux");

// A fresh directory tree that mimics selinuxfs and /etc/selinux; removed at the end.
class Tree : public test_support::TempTree {
 public:
  Tree() : TempTree("checker") {}

  std::string fs() const { return path("selinuxfs"); }
  std::string config() const { return path("config"); }
  // Each call builds a new checker on the same paths, so a test can change the tree and ask again.
  SELinuxChecker checker() const { return SELinuxChecker(fs(), config()); }
};

TEST(SELinuxChecker, DefaultPaths) {
  SELinuxChecker checker;
  EXPECT_EQ(checker.selinuxfs(), "/sys/fs/selinux");
  EXPECT_EQ(checker.config_path(), "/etc/selinux/config");
}

TEST(SELinuxChecker, RealCapturedTree) {
  SELinuxChecker checker(kReal + "/sys_fs_selinux", kReal + "/etc_selinux/config");
  EXPECT_TRUE(checker.is_present());
  EXPECT_EQ(checker.current_mode(), "permissive");  // "0" without a newline
  EXPECT_EQ(checker.policy_version(), "33");
  EXPECT_EQ(checker.configured_mode(), "permissive");
  EXPECT_EQ(checker.policy_type(), "default");

  auto booleans = checker.booleans();
  ASSERT_EQ(booleans.size(), 40u);
  EXPECT_EQ(booleans.front(), (BooleanState{"aide_mmap_files", false, false}));
  EXPECT_EQ(booleans.back().name, "allow_raw_memory_access");
  // Compares the names in the record, which is the order callers see; the sort is by byte value
  // and not by locale.
  EXPECT_TRUE(std::is_sorted(booleans.begin(), booleans.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(SELinuxChecker, NothingMounted) {
  // Nothing is created under the root, so both the selinuxfs directory and the config file are
  // missing.
  Tree tree;
  auto checker = tree.checker();
  EXPECT_FALSE(checker.is_present());
  EXPECT_EQ(checker.current_mode(), "disabled");
  EXPECT_EQ(checker.policy_version(), std::nullopt);
  EXPECT_TRUE(checker.booleans().empty());
  EXPECT_EQ(checker.configured_mode(), std::nullopt);
  EXPECT_EQ(checker.policy_type(), std::nullopt);
}

TEST(SELinuxChecker, PresenceFollowsSymlinksAndAcceptsAnyKind) {
  Tree tree;
  tree.write("target", "1");
  // symlink() does not create parent directories, so the directory has to exist first.
  tree.mkdir("selinuxfs");
  ASSERT_EQ(::symlink(tree.path("target").c_str(), tree.path("selinuxfs/enforce").c_str()), 0);
  EXPECT_TRUE(tree.checker().is_present());
  EXPECT_EQ(tree.checker().current_mode(), "enforcing");

  // The link itself is still there, but the existence check looks at its target, so the mode falls
  // back to "disabled" and not to "unknown".
  stdfs::remove(tree.path("target"));  // now a dangling link
  EXPECT_FALSE(tree.checker().is_present());
  EXPECT_EQ(tree.checker().current_mode(), "disabled");

  stdfs::remove(tree.path("selinuxfs/enforce"));
  tree.mkdir("selinuxfs/enforce");
  EXPECT_TRUE(tree.checker().is_present());
  EXPECT_EQ(tree.checker().current_mode(), "unknown");  // present but not readable

  // A FIFO with no writer is there but holds nothing to read; it must not
  // hold the run either.
  stdfs::remove(tree.path("selinuxfs/enforce"));
  // A plain blocking open of a FIFO for reading waits for a writer, so this test would hang if the
  // reader opened it that way.
  ASSERT_EQ(::mkfifo(tree.path("selinuxfs/enforce").c_str(), 0600), 0);
  EXPECT_TRUE(tree.checker().is_present());
  EXPECT_EQ(tree.checker().current_mode(), "unknown");
}

TEST(SELinuxChecker, CurrentModeFromEnforceText) {
  struct Case {
    const char* content;
    const char* mode;
  };
  // Only text that is exactly "1" once the white space around it is trimmed means enforcing. "11"
  // and "2" are therefore permissive, and so are an empty file and the word "enforcing".
  for (const Case& c :
       {Case{"1\n", "enforcing"}, Case{"1", "enforcing"}, Case{" 1 \n", "enforcing"},
        Case{"0", "permissive"}, Case{"", "permissive"}, Case{"2", "permissive"},
        Case{"enforcing", "permissive"}, Case{"11", "permissive"}}) {
    Tree tree;
    tree.write("selinuxfs/enforce", c.content);
    EXPECT_EQ(tree.checker().current_mode(), c.mode) << "enforce: \"" << c.content << "\"";
  }
}

TEST(SELinuxChecker, PolicyVersion) {
  Tree tree;
  tree.write("selinuxfs/policyvers", "33\n");
  EXPECT_EQ(tree.checker().policy_version(), "33");
  tree.write("selinuxfs/policyvers", "");
  EXPECT_EQ(tree.checker().policy_version(), "");  // empty, not absent
  stdfs::remove(tree.path("selinuxfs/policyvers"));
  // A directory in place of the file exists but cannot be read as text, which gives an absent
  // version.
  tree.mkdir("selinuxfs/policyvers");
  EXPECT_EQ(tree.checker().policy_version(), std::nullopt);
}

TEST(SELinuxChecker, BooleansSortedAndMalformedLeftOut) {
  Tree tree;
  tree.write("selinuxfs/booleans/ab", "1 0");
  tree.write("selinuxfs/booleans/a_b", " 0\t1 ");
  // Only 1 counts as true, so a current value of 2 is kept as false and the entry is not dropped.
  tree.write("selinuxfs/booleans/Zeta", "2 1");
  tree.write("selinuxfs/booleans/one_word", "1");
  tree.write("selinuxfs/booleans/three_words", "1 0 1");
  tree.write("selinuxfs/booleans/empty", "");
  // This has two words like a good entry, but the invalid byte rules the file out.
  tree.write("selinuxfs/booleans/not_utf8", "1 \xff");
  tree.mkdir("selinuxfs/booleans/a_directory");  // cannot be read as a file
  ASSERT_EQ(::mkfifo(tree.path("selinuxfs/booleans/a_fifo").c_str(), 0600), 0);
  // Byte order puts upper case first and the underscore (0x5F) before "b" (0x62), hence Zeta, a_b,
  // ab. The other six entries are left out without hiding these three.
  EXPECT_EQ(tree.checker().booleans(), (std::vector<BooleanState>{
                                           {"Zeta", false, true},
                                           {"a_b", false, true},
                                           {"ab", true, false},
                                       }));
}

TEST(SELinuxChecker, BooleanNamesThatAreNotUtf8AreReadAsText) {
  // The file is read by its own name; the record holds the name with U+FFFD
  // for the invalid byte, sorted as that text (raw bytes would put it last).
  Tree tree;
  // U+FFFD is encoded as EF BF BD and U+1F600 starts with F0, so the replaced name sorts first,
  // although its raw byte FF is above F0.
  tree.write("selinuxfs/booleans/zz_name\xff", "1 1");
  tree.write("selinuxfs/booleans/zz_name\U0001F600", "0 0");
  EXPECT_EQ(tree.checker().booleans(), (std::vector<BooleanState>{
                                           {"zz_name\uFFFD", true, true},
                                           {"zz_name\U0001F600", false, false},
                                       }));
}

TEST(SELinuxChecker, BooleansNotADirectory) {
  Tree tree;
  // A regular file stands where the directory should be; its content would be a valid boolean, but
  // it must not be read as one.
  tree.write("selinuxfs/booleans", "1 1");
  EXPECT_TRUE(tree.checker().booleans().empty());
}

TEST(SELinuxChecker, ConfigFile) {
  Tree tree;
  // Spaces around the equals sign are dropped, but a "#" after a value does not start a comment
  // and stays part of the value.
  tree.write("config", "# comment\nSELINUX = enforcing\nSELINUXTYPE=targeted # main\n");
  EXPECT_EQ(tree.checker().configured_mode(), "enforcing");
  EXPECT_EQ(tree.checker().policy_type(), "targeted # main");

  // This replaces the whole file, so SELINUXTYPE is gone and its value must be absent.
  tree.write("config", "SELINUX=\xff\n");
  EXPECT_EQ(tree.checker().configured_mode(), "\uFFFD");  // invalid bytes replaced
  EXPECT_EQ(tree.checker().policy_type(), std::nullopt);
}

TEST(SELinuxChecker, ConfigPathFollowsSymlinksAndMustBeARegularFile) {
  Tree tree;
  tree.write("real_config", "SELINUX=permissive\n");
  ASSERT_EQ(::symlink(tree.path("real_config").c_str(), tree.config().c_str()), 0);
  EXPECT_EQ(tree.checker().configured_mode(), "permissive");

  // The first tree already has a link at its config path, so the directory case gets a tree of its
  // own.
  Tree dir_tree;
  dir_tree.mkdir("config");
  EXPECT_EQ(dir_tree.checker().configured_mode(), std::nullopt);
}

}  // namespace
}  // namespace kavrel
