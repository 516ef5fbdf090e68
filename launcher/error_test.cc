#include "launcher/error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "launcher/test_support.h"

using zarlo_test::exactly;

namespace {

TEST(Error, FatalMessageWithErrorNumberExitsWithStatus) {
  EXPECT_EXIT(error(2, ENOENT, "Failed to open %s", "/x"), testing::ExitedWithCode(2),
              exactly("zarlo: Failed to open /x: No such file or directory\n"));
}

TEST(Error, FatalMessageWithoutErrorNumber) {
  EXPECT_EXIT(error(2, 0, "Invalid ELF header"), testing::ExitedWithCode(2),
              exactly("zarlo: Invalid ELF header\n"));
}

TEST(Error, FormatEndingInNewlineGivesEmptyLine) {
  EXPECT_EXIT(error(2, 0, "xz_dec_run returned %s (%d)\n", "XZ_DATA_ERROR", 7),
              testing::ExitedWithCode(2),
              exactly("zarlo: xz_dec_run returned XZ_DATA_ERROR (7)\n\n"));
}

TEST(Error, StatusZeroReturns) {
  EXPECT_EXIT(
      {
        error(0, EACCES, "first");
        error(3, 0, "second");
      },
      testing::ExitedWithCode(3), exactly("zarlo: first: Permission denied\nzarlo: second\n"));
}

TEST(Error, ShortNameIsLastComponentOfArgv0) {
  EXPECT_EXIT(
      {
        error_set_program_name("/usr/local/bin/kavrel");
        error(2, 0, "boom");
      },
      testing::ExitedWithCode(2), exactly("kavrel: boom\n"));
  EXPECT_EXIT(
      {
        error_set_program_name("plain");
        error(2, 0, "boom");
      },
      testing::ExitedWithCode(2), exactly("plain: boom\n"));
}

TEST(Error, FlushesStdoutFirst) {
  // Death tests capture only stderr, so stdout goes through a pipe here.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::fputs("pending", stdout);
    error_set_exit_hook([](int) { _exit(2); });  // _exit would lose an unflushed buffer
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    error(2, 0, "gone");
  }
  close(fds[1]);
  char buf[16] = {};
  ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "pending");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

TEST(Error, ExitHookReplacesExit) {
  EXPECT_EXIT(
      {
        error_set_exit_hook([](int status) { _exit(40 + status); });
        error(2, 0, "hooked");
      },
      testing::ExitedWithCode(42), exactly("zarlo: hooked\n"));
}

}  // namespace
