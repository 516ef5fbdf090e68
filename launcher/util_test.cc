#include "launcher/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/test_support.h"

using zarlo_test::TempDir;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(RemoveTree, RemovesEverythingBelowAndItself) {
  TempDir dir;
  std::string root = dir / "bundle";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  zarlo_test::write_file(root + "/a", std::string("a"));
  zarlo_test::write_file(root + "/sub/b", std::string("b"));
  ASSERT_EQ(symlink("a", (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (root + "/sub/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);

  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(exists(root));
}

TEST(RemoveTree, LeavesTargetOfLinkToOutsideDirectory) {
  TempDir dir;
  std::string outside = dir / "outside";
  std::string root = dir / "bundle";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  zarlo_test::write_file(outside + "/keep", std::string("keep"));
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);

  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(exists(root));
  EXPECT_TRUE(exists(outside + "/keep"));
}

TEST(RemoveTree, DeeperThanTheDescriptorLimit) {
  TempDir dir;
  std::string root = dir / "deep";
  std::string path = root;
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  for (int i = 0; i < 40; ++i) {
    path += "/d";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  zarlo_test::write_file(path + "/leaf", std::string("x"));
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(exists(root));
}

TEST(RemoveTree, FailureIsNegativeWithErrno) {
  TempDir dir;
  errno = EINTR;
  EXPECT_LT(remove_tree((dir / "missing").c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(RemoveTree, StopsAtEntryThatCannotBeRemoved) {
  if (geteuid() == 0) GTEST_SKIP() << "root may remove entries of read-only directories";
  TempDir dir;
  std::string root = dir / "bundle";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/locked").c_str(), 0700), 0);
  zarlo_test::write_file(root + "/locked/f", std::string("x"));
  ASSERT_EQ(chmod((root + "/locked").c_str(), 0500), 0);
  EXPECT_LT(remove_tree(root.c_str()), 0);
  EXPECT_EQ(errno, EACCES);
  chmod((root + "/locked").c_str(), 0700);
}

}  // namespace
