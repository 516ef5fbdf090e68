#include "kavrel/window/turn_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using Result = TurnLock::Result;

// The result of take() in another process, as a second run would see it,
// with what it wrote to standard error.
Result take_elsewhere(const std::string& path, std::chrono::milliseconds limit,
                      const std::string& err_file) {
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    TurnLock lock;
    _exit(static_cast<int>(lock.take(path, limit)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return static_cast<Result>(WEXITSTATUS(status));
}

// One run at a time: a second waits, and past its limit goes on without the
// turn, saying so; once the first gives it back, the turn is free again. The
// file is made readable to all whatever the umask, so that other users' runs
// can take turns on it too.
TEST(TurnLock, RunsTakeTurns) {
  test_support::TempTree tree("turn");
  const std::string path = tree.path("kavrel.lock"), err = tree.path("err");
  mode_t old = umask(077);
  TurnLock first;
  EXPECT_EQ(first.take(path, 1s), Result::taken);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(take_elsewhere(path, 300ms, err), Result::busy);
  EXPECT_EQ(test_support::read_file(err),
            "kavrel: another kavrel run on this machine holds " + path +
                "; waiting up to 1 seconds for its turn around the permissive window\n"
                "kavrel: " +
                path +
                " was not free within 1 seconds; going on without switching SELinux (the mode "
                "read may be another run's permissive window)\n");
  first.release();
  EXPECT_EQ(take_elsewhere(path, 300ms, err), Result::taken);
  EXPECT_EQ(test_support::read_file(err), "");
}

// Where no lock file can be had, a run goes on as if alone, at once. A file
// that is there but cannot serve (a FIFO would hold the open, a link is not
// followed: anyone may plant either in /run/lock) never passes for "no other
// run": it is unusable, at once too, and says why.
TEST(TurnLock, NoLockFileMeansNoWaitAndAnUnusableOneNoTurn) {
  test_support::TempTree tree("turn");
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(tree.path("elsewhere").c_str(), tree.path("link").c_str()), 0);
  ASSERT_EQ(mkdir(tree.path("dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    Result want;
    const char* why;
  };
  for (const Case& c : {Case{"missing/kavrel.lock", Result::unavailable, ""},
                        Case{"fifo", Result::unusable, "it is not a regular file"},
                        Case{"link", Result::unusable, "it is a symbolic link"},
                        Case{"dir", Result::unusable, "it is not a regular file"}}) {
    const std::string err = tree.path("err");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(take_elsewhere(tree.path(c.name), 5s, err), c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
    if (c.want == Result::unusable) {
      const std::string why = "the turn lock " + tree.path(c.name) + " cannot be used: " + c.why;
      EXPECT_EQ(test_support::read_file(err),
                "kavrel: " + why +
                    "; going on without switching SELinux (the mode read may be another run's "
                    "permissive window)\n");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tree.path("elsewhere"))) << "the link was followed";
}

}  // namespace
}  // namespace kavrel
