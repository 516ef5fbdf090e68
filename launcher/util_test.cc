/*
 * Builds small trees in a temporary directory, removes them, and judges the result both by the
 * return value and by what is left on disk. Removal has to take every kind of entry below the
 * root, yet leave alone whatever a symbolic link points to and a directory that has taken over the
 * root's name. Cases that need a harsher setting run the removal elsewhere: as an unprivileged
 * user for missing write permission, in a child process for a full descriptor table.
 */
#include "launcher/util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/test_support.h"

using zarlo_test::TempDir;

namespace {

// Uses lstat, so a dangling link still counts as existing. Any lstat failure, not just ENOENT,
// reads as absent.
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
  // A plain read-only open of a FIFO waits for a writer, so a removal that opened entries to learn
  // their kind would hang here.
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
  // The link names a directory, so a removal that looked through it with stat would descend and
  // delete "keep".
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
  // Makes 41 nested directories counting the root. None can go before the one inside it, so the
  // removal must reach the leaf first.
  for (int i = 0; i < 40; ++i) {
    path += "/d";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  zarlo_test::write_file(path + "/leaf", std::string("x"));
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(exists(root));
}

TEST(RemoveTree, WideTreeOverManyDirectoryReads) {
  // More entries than one read of a directory returns, with subdirectories
  // among them, so directories are read again after each descent.
  TempDir dir;
  std::string root = dir / "wide";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  for (int i = 0; i < 300; ++i) {
    std::string name = root + "/entry-with-a-longish-name-" + std::to_string(i);
    // Picks 0, 10, ... 290: 30 directories with a file in each, among 270 plain files.
    if (i % 10 == 0) {
      ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
      zarlo_test::write_file(name + "/inner", std::string("x"));
    } else {
      zarlo_test::write_file(name, std::string("x"));
    }
  }
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(exists(root));

  // The path given may itself be a plain file, with nothing to descend into.
  std::string file = dir / "plain";
  zarlo_test::write_file(file, std::string("x"));
  EXPECT_EQ(remove_tree(file.c_str()), 0);
  EXPECT_FALSE(exists(file));
}

TEST(RemoveTree, FailureIsNegativeWithErrno) {
  TempDir dir;
  // Starts from another error, so ENOENT afterwards can only come from the call.
  errno = EINTR;
  EXPECT_LT(remove_tree((dir / "missing").c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(RemoveTree, StopsAtEntryThatCannotBeRemoved) {
  TempDir dir;
  std::string root = dir / "bundle";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/locked").c_str(), 0700), 0);
  zarlo_test::write_file(root + "/locked/f", std::string("x"));
  // Root may remove entries of read-only directories: the tree is handed to an
  // unprivileged user, who then tries to remove it.
  ASSERT_TRUE(zarlo_test::give_to_unprivileged({root, root + "/locked", root + "/locked/f"}));
  // Mode 0500 still allows listing and entering "locked" but not unlinking "f", so the failure
  // comes one level below the root.
  ASSERT_EQ(chmod((root + "/locked").c_str(), 0500), 0);
  // If the user could not reach the root at all, EACCES would come from the way there and prove
  // nothing about "locked".
  if (!zarlo_test::unprivileged_reaches(dir, root, R_OK | W_OK | X_OK)) {
    GTEST_SKIP() << "no unprivileged user can reach " << root;
  }
  struct Outcome {
    int result;
    int error;
  };
  std::optional<Outcome> removed = zarlo_test::run_unprivileged<Outcome>([&] {
    // The result is stored first, so that errno is read after the call and before anything else
    // can change it.
    int result = remove_tree(root.c_str());
    return Outcome{result, errno};
  });
  ASSERT_TRUE(removed);
  EXPECT_LT(removed->result, 0);
  EXPECT_EQ(removed->error, EACCES);
  // Gives write permission back, without which an ordinary owner could not delete "f" afterwards.
  chmod((root + "/locked").c_str(), 0700);
}

// Takes every descriptor there is to take, as a launcher under `ulimit -n 4`
// has none left once its directory is open.
void exhaust_descriptors() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Lowers only the soft limit, which keeps the loop below short. The copies are never closed, so
  // this belongs in a process about to exit.
  lim.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(90);
  while (dup(STDERR_FILENO) >= 0) {
  }
  // Any other error would mean that dup stopped before the table was full.
  if (errno != EMFILE) _exit(91);
}

TEST(RemoveTreeAt, NeedsNoDescriptorForFilesOrAnEmptyDirectory) {
  TempDir dir;
  std::string root = dir / "bundle";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  for (const char* name : {"a", "b", "c"}) zarlo_test::write_file(root + "/" + name, "x");
  ASSERT_EQ(symlink("a", (root + "/link").c_str()), 0);
  std::string empty = dir / "empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  // The block runs in a child process, so the full table does not affect the later tests, while
  // the removals show on disk here. Exit codes 90 to 94 tell which step failed.
  EXPECT_EXIT(
      {
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) _exit(92);
        exhaust_descriptors();
        if (remove_tree_at(fd, root.c_str()) != 0) _exit(93);
        if (remove_tree(empty.c_str()) != 0) _exit(94);  // rmdir without opening it
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(exists(root));
  EXPECT_FALSE(exists(empty));
}

TEST(RemoveTreeAt, LeavesADirectoryPutInItsPlace) {
  TempDir dir;
  std::string root = dir / "bundle";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  zarlo_test::write_file(root + "/ours", "x");
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  zarlo_test::write_file(root + "/sub/inner", "x");
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Ours is moved away, and another takes its name.
  ASSERT_EQ(rename(root.c_str(), (dir / "moved").c_str()), 0);
  // The descriptor still refers to the moved directory, while the name now leads to this new one.
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  zarlo_test::write_file(root + "/theirs", "x");

  // Neither is touched: below the top, entries are reached by name.
  errno = 0;
  EXPECT_LT(remove_tree_at(fd, root.c_str()), 0);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_TRUE(exists(root + "/theirs"));
  EXPECT_TRUE(exists(dir / "moved/sub/inner"));
  close(fd);

  // Untouched, the same directory goes with its subdirectories.
  fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The name and the new descriptor now agree on the replacement directory, which still holds
  // "theirs" and gets a subdirectory to descend into.
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  zarlo_test::write_file(root + "/sub/inner", "x");
  EXPECT_EQ(remove_tree_at(fd, root.c_str()), 0);
  EXPECT_FALSE(exists(root));
  // Success leaves the descriptor open too, so closing it stays with the caller.
  close(fd);
}

}  // namespace
