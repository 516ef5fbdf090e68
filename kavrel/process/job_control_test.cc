#include "kavrel/process/job_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "kavrel/base/test_support.h"
#include "kavrel/process/command_runner.h"
#include "kavrel/process/signals.h"

namespace kavrel::job_control {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The session a job-control shell makes: a new session whose leader (this
// child, the "shell") has a pseudo-terminal as its controlling terminal and
// holds its foreground. Runs `shell` there and gives its exit code (or 100 +
// the reason it could not start).
int in_terminal_session(const std::function<int()>& shell) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(101);
    // A session leader without a terminal takes the first one it opens.
    int tty = open(ptsname(master), O_RDWR);
    if (tty < 0 || tcgetpgrp(tty) != getpgrp()) _exit(102);
    _exit(shell());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

class JobControl : public ::testing::Test {
 protected:
  test_support::TempTree tree_{"jobs"};
  test_support::ScopedPath path_{test_support::ScopedPath::first(tree_.root())};
};

// Runs `job` as a job of the session's shell (a process group of its own,
// whose parent is in another group of the same session, so that stops are
// not dropped as for an orphaned group), in the foreground when
// `foreground`; gives its exit code, or 50 + the signal that stopped it.
int as_job(int tty, bool foreground, const std::function<int()>& job) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    while (foreground && tcgetpgrp(tty) != getpgrp()) usleep(1000);
    _exit(job());
  }
  setpgid(pid, pid);
  if (foreground) tcsetpgrp(tty, pid);
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid) return 40;
  if (WIFSTOPPED(status)) return 50 + WSTOPSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 41;
}

// In the foreground the command shares our group; a Ctrl-Z that stops it
// alone (sudo stops itself so) is undone at once instead of waiting out the
// time limit.
TEST_F(JobControl, StoppedCommandGoesOnWhileWeHoldTheForeground) {
  tree_.script("stops", "kill -TSTP $$; echo resumed");
  int got = in_terminal_session([] {
    int tty = open("/dev/tty", O_RDWR);
    return as_job(tty, true, [] {
      signals::install();
      auto start = Clock::now();
      CommandOutcome o = run_command({"stops"}, 10s);
      if (!o.completed() || o.out != "resumed\n") return 1;
      return Clock::now() - start < 5s ? 0 : 2;
    });
  });
  EXPECT_EQ(got, 0);
}

// A background job whose command is stopped at its time limit touches no
// terminal setting: setting them from there would stop the job (SIGTTOU).
TEST_F(JobControl, BackgroundJobLeavesTheTerminalAlone) {
  tree_.script("waits", "exec sleep 30");
  int got = in_terminal_session([] {
    int tty = open("/dev/tty", O_RDWR);
    return as_job(tty, false, [] {
      CommandOutcome o = run_command({"waits"}, 300ms);
      return o.kind == CommandOutcome::Kind::timed_out ? 0 : 1;
    });
  });
  EXPECT_EQ(got, 0) << "50 + the signal that stopped the job";
}

// A job started in the background runs a command that needs the terminal
// (stty from there is stopped by SIGTTOU): the job stops itself with the
// same signal, the "shell" sees it stopped and brings it to the foreground
// as `fg` does, and the command is lent the terminal, goes on, and gives the
// terminal back when it ends.
TEST_F(JobControl, BackgroundJobStopsAndIsLentTheTerminalAfterFg) {
  tree_.script("needs-tty", "exec </dev/tty; stty -echo; stty echo; echo done");
  const std::string result = tree_.path("result");
  int got = in_terminal_session([&] {
    int tty = open("/dev/tty", O_RDWR);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      signals::install();
      CommandOutcome o = run_command({"needs-tty"}, 20s);
      std::ofstream(result) << static_cast<int>(o.kind) << ' ' << o.out;
      _exit(tcgetpgrp(tty) == getpgrp() ? 0 : 3);
    }
    setpgid(job, job);
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) return 4;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTTOU) return 5;
    // fg
    if (tcsetpgrp(tty, job) != 0) return 6;
    kill(-job, SIGCONT);
    if (waitpid(job, &status, WUNTRACED) != job) return 7;
    if (!WIFEXITED(status)) return 8;
    return WEXITSTATUS(status);
  });
  EXPECT_EQ(got, 0);
  std::string kind, out;
  std::ifstream(result) >> kind >> out;
  EXPECT_EQ(kind, std::to_string(static_cast<int>(CommandOutcome::Kind::completed)));
  EXPECT_EQ(out, "done");
}

// With its group orphaned no shell can continue the job, and the kernel drops
// the stop: the command waiting for the terminal is given up at once rather
// than left stopped (for the switch and the restore, forever).
TEST_F(JobControl, OrphanedJobGivesUpACommandWaitingForTheTerminal) {
  tree_.script("needs-tty", "exec </dev/tty; stty -echo; stty echo; echo done");
  const std::string result = tree_.path("result");
  int got = in_terminal_session([&] {
    pid_t middle = fork();
    if (middle == 0) {
      pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        // Orphaned once its parent, the only link to the session's other
        // groups, is gone.
        while (getppid() == middle) usleep(10000);
        signals::install();
        auto start = Clock::now();
        CommandOutcome o = run_command({"needs-tty"}, 20s);
        std::ofstream(result) << static_cast<int>(o.kind) << ' '
                              << (Clock::now() - start < 5s ? "soon" : "late");
        _exit(0);
      }
      _exit(0);
    }
    waitpid(middle, nullptr, 0);
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(result);
      std::string line;
      if (std::getline(in, line) && !line.empty()) return 0;
      usleep(20000);
    }
    return 9;
  });
  EXPECT_EQ(got, 0);
  std::string kind, when;
  std::ifstream(result) >> kind >> when;
  EXPECT_EQ(kind, std::to_string(static_cast<int>(CommandOutcome::Kind::timed_out)));
  EXPECT_EQ(when, "soon");
}

}  // namespace
}  // namespace kavrel::job_control
