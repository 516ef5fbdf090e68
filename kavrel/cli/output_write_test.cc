#include "kavrel/cli/output_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

TEST(OutputWriter, PiecesArriveWholeAndInOrder) {
  // Small pieces gathered into blocks, pieces larger than a block, and one
  // that fills a block exactly, around each other.
  test_support::TempTree tree("output");
  const std::string file = tree.path("out");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    OutputWriter out(fd);
    auto put = [&](const std::string& piece) {
      out.write(piece);
      expected += piece;
    };
    for (int i = 0; i < 5000; ++i) put(std::to_string(i) + ",");
    put(std::string(200000, 'x'));
    put("tail");
    put(std::string(64 * 1024, 'y'));
    put(std::string(70000, 'z'));
    for (int i = 0; i < 3; ++i) put("\n");
    EXPECT_TRUE(out.finish());
  }
  ::close(fd);
  EXPECT_EQ(tree.read("out"), expected);
}

TEST(OutputWriter, ReaderThatLeavesPartWay) {
  // The reader takes the first 100,000 bytes of a 1 MB output and goes: what
  // came before stands, the rest is dropped and the failure is told once.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(pipe_fds[1]);
    char buf[4096];
    std::size_t got = 0;
    while (got < 100000) {
      ssize_t n = ::read(pipe_fds[0], buf, std::min(sizeof buf, 100000 - got));
      if (n <= 0) _exit(1);
      got += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(pipe_fds[0]);
  testing::internal::CaptureStderr();
  bool written;
  {
    OutputWriter out(pipe_fds[1]);
    for (int i = 0; i < 10000; ++i) out.write(std::string(100, 'a'));
    written = out.finish();
    out.finish();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got its 100,000 bytes";
  EXPECT_FALSE(written);
  EXPECT_EQ(err, "kavrel: cannot write the output: Broken pipe\n");
}

}  // namespace
}  // namespace kavrel
