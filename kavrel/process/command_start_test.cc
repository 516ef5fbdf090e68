// How a command's start ends: not found, refused by the system (for good or
// for a moment), or started with its arguments as they are.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "kavrel/base/test_support.h"
#include "kavrel/process/command_runner.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using Kind = CommandOutcome::Kind;

// A fresh directory put first on PATH, to hold the scripts a test starts.
class CommandStart : public ::testing::Test {
 protected:
  test_support::TempTree tree_{"start"};
  test_support::ScopedPath path_{test_support::ScopedPath::first(tree_.root())};
};

TEST_F(CommandStart, MissingProgramIsNotFound) {
  // The PATH it means: the caller's may hold a directory this user cannot
  // search (a shell started with su from root), where the lookup stops with
  // EACCES as execvp's does.
  test_support::ScopedPath path(tree_.root() + ":/usr/bin:/bin");
  for (const char* program : {"kavrel-no-such-program", "/nonexistent/dir/program", ""}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(run_command({program}, 10s).kind, Kind::not_found);
  }
}

TEST_F(CommandStart, ProgramThatCannotStartGivesTheSystemText) {
  tree_.write("not-executable", "#!/bin/sh\necho hi\n", 0644);
  tree_.write("not-a-program", std::string("\x7f\x01garbage\0\0\0", 12), 0755);
  CommandOutcome o = run_command({"not-executable"}, 10s);
  EXPECT_EQ(o.kind, Kind::start_failed);
  EXPECT_EQ(o.error, std::strerror(EACCES));
  o = run_command({"not-a-program"}, 10s);
  EXPECT_EQ(o.kind, Kind::start_failed);
  EXPECT_EQ(o.error, std::strerror(ENOEXEC));
}

TEST_F(CommandStart, ArgumentsReachTheProgramUnchanged) {
  tree_.script("args", R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
  CommandOutcome o =
      run_command({"args", "a b", "\"quoted\"", "'single'", "*", "$HOME", "", "x\\y"}, 10s);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.out, "[a b]\n[\"quoted\"]\n['single']\n[*]\n[$HOME]\n[]\n[x\\y]\n");
}

// A start the system refuses for a moment (the user's process count at its
// limit) is told apart, with its error number, from one refused for good.
TEST_F(CommandStart, RefusedForAMomentIsToldApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become a user whose limit holds";
  pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit none{0, 0};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
      ::_exit(2);
    }
    CommandOutcome o = run_command({"/bin/true"}, 10s);
    ::_exit(o.kind == Kind::start_failed && o.error_number == EAGAIN &&
                    o.error == std::strerror(EAGAIN) && o.start_refused_for_now()
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  tree_.write("not-executable", "#!/bin/sh\n", 0644);
  CommandOutcome o = run_command({"not-executable"}, 10s);
  EXPECT_EQ(o.error_number, EACCES);
  EXPECT_FALSE(o.start_refused_for_now());
}

}  // namespace
}  // namespace kavrel
