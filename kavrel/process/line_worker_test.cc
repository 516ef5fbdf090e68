#include "kavrel/process/line_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {
namespace {

// Numbered lines of varied lengths, some with CR LF, `bytes` long or a little more.
std::string numbered_lines(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "line " + std::to_string(i) + std::string(i % 97, 'x');
    text += i % 5 == 0 ? "\r\n" : "\n";
  }
  return text;
}

std::vector<std::string> split_alone(std::string_view text) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); });
  splitter.feed(text);
  splitter.finish();
  return lines;
}

TEST(LineWorker, GivesTheSplitterAloneItsLinesInOrder) {
  // Small outputs stay on the feeding thread; large ones pass the worker's
  // ring in chunks that straddle its buffers, lines and CR LF pairs.
  struct Case {
    std::size_t bytes, chunk;
    bool threaded;
  };
  const Case cases[] = {
      {1000, 7, false},
      {LineWorker::kInlineBytes - 1000, 65536, false},
      {3 * LineWorker::kInlineBytes, 65536, true},
      {LineWorker::kInlineBytes + 2 * LineWorker::kSlotSize + 7, 1, true},
      {3 * LineWorker::kInlineBytes + 5, LineWorker::kSlotSize + 3, true},
      {5 * LineWorker::kInlineBytes, 7 * LineWorker::kSlotSize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes in chunks of " << c.chunk);
    const std::string text = numbered_lines(c.bytes);
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); });
    LineWorker worker(splitter);
    for (std::size_t at = 0; at < text.size(); at += c.chunk) {
      worker.feed(std::string_view(text).substr(at, c.chunk));
    }
    worker.finish();
    splitter.finish();
    EXPECT_EQ(worker.threaded(), c.threaded);
    EXPECT_EQ(lines, split_alone(text));
  }
}

TEST(LineWorker, SplitsWithEverySignalBlockedAndLeavesTheFeedersMask) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::atomic<int> unblocked_lines = 0, lines = 0;
  const pthread_t feeder = pthread_self();
  LineSplitter splitter([&](std::string_view) {
    if (pthread_equal(pthread_self(), feeder)) return;
    ++lines;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM) ||
        !sigismember(&mask, SIGCHLD)) {
      ++unblocked_lines;
    }
  });
  LineWorker worker(splitter);
  worker.feed(numbered_lines(3 * LineWorker::kInlineBytes));
  worker.finish();
  EXPECT_GT(lines, 0);
  EXPECT_EQ(unblocked_lines, 0);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGUSR1}) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
}

TEST(LineWorker, AFaultOnTheWorkerIsThrownToTheFeeder) {
  // Thrown on the worker, the fault reaches the feeding thread at a later
  // feed or at finish, whichever comes first, and nothing hangs.
  const std::string text = numbered_lines(3 * LineWorker::kInlineBytes);
  const std::size_t inline_lines = split_alone(text.substr(0, LineWorker::kInlineBytes)).size();
  // A line of the worker's first buffer, and the last line of all.
  for (const std::size_t fault_at : {inline_lines + 10, split_alone(text).size() - 1}) {
    SCOPED_TRACE(fault_at);
    std::size_t seen = 0;
    LineSplitter splitter([&](std::string_view) {
      if (seen++ == fault_at) throw std::runtime_error("line handler");
    });
    LineWorker worker(splitter);
    try {
      for (std::size_t at = 0; at < text.size(); at += 65536) {
        worker.feed(std::string_view(text).substr(at, 65536));
      }
      worker.finish();
      ADD_FAILURE() << "no fault came back";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "line handler");
    }
  }
}

TEST(LineWorker, AbandonedWorkEndsAndLeavesTheSplitterToTheCaller) {
  // A run given up (timed out, interrupted) ends the worker with buffers
  // still queued; once it is gone, no line arrives but the caller's own.
  std::atomic<std::size_t> lines = 0;
  LineSplitter splitter([&](std::string_view) { ++lines; });
  {
    LineWorker worker(splitter);
    worker.feed(numbered_lines(4 * LineWorker::kInlineBytes));
    EXPECT_TRUE(worker.threaded());
  }
  const std::size_t after_abandon = lines;
  splitter.feed("one more\n");
  EXPECT_EQ(lines, after_abandon + 1);
}

}  // namespace
}  // namespace kavrel
