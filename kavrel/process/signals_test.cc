#include "kavrel/process/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kavrel/base/test_support.h"
#include "kavrel/process/command_runner.h"

namespace kavrel::signals {
namespace {

using namespace std::chrono_literals;
using Kind = CommandOutcome::Kind;
using Clock = std::chrono::steady_clock;

// Runs `body` in a child of its own session (no terminal: each command gets
// its own group) and gives its wait status; the signal state is per process.
int in_child(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // As a run starts: other tests of this binary may have left a signal
    // ignored (the output writer ignores SIGPIPE).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void signal_later(int sig, std::chrono::milliseconds after) {
  std::thread([sig, after] {
    std::this_thread::sleep_for(after);
    kill(getpid(), sig);
  }).detach();
}

bool gone(int pid) { return pid > 0 && kill(pid, 0) == -1 && errno == ESRCH; }

class Signals : public ::testing::Test {
 protected:
  int read_pid(const std::string& name) {
    int pid = 0;
    std::ifstream(tree_.path(name)) >> pid;
    return pid;
  }
  test_support::TempTree tree_{"signals"};
  test_support::ScopedPath path_{test_support::ScopedPath::first(tree_.root())};
};

// Off the window each ending signal ends the run: at once when no command
// runs, else once the running command's group has been stopped.
TEST_F(Signals, EndingSignalEndsTheRunAndItsCommand) {
  tree_.script("sleeper", "cd " + tree_.root() + "; echo $$ > sleeper.pid; exec sleep 30");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    int status = in_child([&] {
      install();
      kill(getpid(), sig);
      _exit(99);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;

    auto start = Clock::now();
    status = in_child([&] {
      install();
      signal_later(sig, 300ms);
      run_command({"sleeper"}, 20s);
      _exit(99);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(gone(read_pid("sleeper.pid")));
  }
}

// Held (the permissive window): the running command is stopped, the next one
// does not start unless shielded, and the run ends by the signal when the
// hold is let go. SIGPIPE counts only while held; an inherited SIG_IGN stays.
TEST_F(Signals, HeldEndingStopsCommandsAndEndsOnRelease) {
  tree_.script("sleeper", "exec sleep 30");
  tree_.script("marker", "touch " + tree_.path("ran"));
  const std::string results = tree_.path("results");
  int status = in_child([&] {
    install();
    HoldEnding hold;
    signal_later(SIGINT, 300ms);
    std::ofstream out(results);
    out << static_cast<int>(run_command({"sleeper"}, 20s).kind) << ' ';
    out << static_cast<int>(run_command({"marker"}, 20s).kind) << ' ';
    out << std::filesystem::exists(tree_.path("ran")) << ' ';
    {
      Shield shield;
      out << static_cast<int>(run_command({"marker"}, 20s).kind) << ' ';
    }
    out << std::filesystem::exists(tree_.path("ran")) << ' ' << pending() << ' ' << recorded();
    raise(SIGPIPE);
    out << " survived" << std::endl;
    hold.release();
    _exit(99);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::ifstream in(results);
  std::string got;
  std::getline(in, got);
  const std::string interrupted = std::to_string(static_cast<int>(Kind::interrupted));
  const std::string completed = std::to_string(static_cast<int>(Kind::completed));
  EXPECT_EQ(got, interrupted + " " + interrupted + " 0 " + completed + " 1 2 1 survived");

  status = in_child([&] {
    install();
    { HoldEnding hold; }
    signal(SIGHUP, SIG_IGN);
    end_on(SIGHUP);
    raise(SIGHUP);
    raise(SIGPIPE);
    _exit(99);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

}  // namespace
}  // namespace kavrel::signals
