#include "kavrel/process/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using Kind = CommandOutcome::Kind;

// A fresh directory put first on PATH, to hold the small scripts each test runs.
class CommandRunner : public ::testing::Test {
 protected:
  int read_pid(const std::string& name) {
    int pid = 0;
    std::ifstream(tree_.path(name)) >> pid;
    return pid;
  }

  test_support::TempTree tree_{"runner"};
  const std::string& dir_ = tree_.root();
  test_support::ScopedPath path_{test_support::ScopedPath::first(dir_)};
};

// The lines run_command_lines should give for a complete output text.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view piece : text::split_lf(text)) lines.emplace_back(piece);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> collect_lines(const std::vector<std::string>& argv,
                                       CommandOutcome& outcome) {
  std::vector<std::string> lines;
  outcome = run_command_lines(argv, 10s, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

TEST_F(CommandRunner, TurnsCrLfAndLoneCrIntoLf) {
  tree_.script("crs", R"(printf 'a\r\nb\rc')");
  CommandOutcome o = run_command({"crs"}, 10s);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.out, "a\nb\nc");
}

TEST_F(CommandRunner, BytesKeepTheOutputAsWrittenUpToTheCap) {
  tree_.script("bin", R"(printf 'a\r\n\377\000b'; printf 'x' >&2)");
  struct Case {
    std::size_t cap;
    std::string out;
    bool cut;
  } cases[] = {{64, std::string("a\r\n\377\0b", 6), false},
               {6, std::string("a\r\n\377\0b", 6), false},
               {3, "a\r\n", true},
               {0, "", true}};
  for (const Case& c : cases) {
    CommandOutcome o = run_command_bytes({"bin"}, 10s, c.cap);
    ASSERT_TRUE(o.completed()) << c.cap;
    EXPECT_EQ(o.out, c.out) << c.cap;
    EXPECT_EQ(o.out_cut, c.cut) << c.cap;
    EXPECT_EQ(o.err, "x");
  }
}

TEST_F(CommandRunner, NonZeroExitIsCompletedWithBothTexts) {
  tree_.script("three", "echo out; echo err >&2; exit 3");
  CommandOutcome o = run_command({"three"}, std::nullopt);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.exit_status, 3);
  EXPECT_EQ(o.out, "out\n");
  EXPECT_EQ(o.err, "err\n");
}

TEST_F(CommandRunner, DeathBySignalIs128PlusSignal) {
  tree_.script("killed", "echo before; kill -KILL $$");
  CommandOutcome o = run_command({"killed"}, 10s);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.exit_status, 128 + SIGKILL);
  EXPECT_EQ(o.out, "before\n");
}

TEST_F(CommandRunner, TimeLimitKillsAndReapsTheChild) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"sleeper", "echo $$ > sleeper.pid; echo partial; exec sleep 30"},
      // Closed pipes leave only the exit to wait for.
      {"closer", "echo $$ > closer.pid; exec sleep 30 >&- 2>&-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.script(c.name, std::string("cd ") + dir_ + "; " + c.body);
    auto start = std::chrono::steady_clock::now();
    CommandOutcome o = run_command({c.name}, 1s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.kind, Kind::timed_out);
    EXPECT_TRUE(o.out.empty());
    EXPECT_LT(took, 10s);
    int pid = read_pid(std::string(c.name) + ".pid");
    ASSERT_GT(pid, 0);
    // Reaped, not a zombie: the process id no longer exists at all.
    int gone = kill(pid, 0) == -1 ? errno : 0;
    EXPECT_EQ(gone, ESRCH);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  }
}

TEST_F(CommandRunner, TimeLimitHoldsAgainstAnEndlessWriter) {
  // Output that never pauses must not keep the runner reading past the limit.
  tree_.script("endless", "cd " + dir_ + "; echo $$ > endless.pid; exec yes");
  std::size_t lines = 0;
  auto start = std::chrono::steady_clock::now();
  CommandOutcome o = run_command_lines({"endless"}, 1s, [&](std::string_view) { ++lines; });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.kind, Kind::timed_out);
  EXPECT_GT(lines, 0u);
  EXPECT_LT(took, 3s);
  int pid = read_pid("endless.pid");
  ASSERT_GT(pid, 0);
  int gone = kill(pid, 0) == -1 ? errno : 0;
  EXPECT_EQ(gone, ESRCH);
}

TEST_F(CommandRunner, DrainsBothStreamsConcurrently) {
  // Stderr, then stdout, then stderr again, each far beyond a pipe's buffer.
  tree_.script("flood",
               "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
               "head -c 3000000 /dev/zero | tr '\\0' o\n"
               "head -c 3000000 /dev/zero | tr '\\0' e >&2");
  CommandOutcome o = run_command({"flood"}, 60s);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_TRUE(o.out == std::string(3000000, 'o')) << o.out.size();
  // Kept up to its cap, read to the end all the same.
  EXPECT_TRUE(o.err == std::string(kErrorCap, 'e')) << o.err.size();
  EXPECT_TRUE(o.err_cut);
}

TEST_F(CommandRunner, ChildClosingStdoutEarlyStillGivesStderr) {
  tree_.script("early", "echo first; exec >&-; sleep 0.2; echo late >&2");
  CommandOutcome o = run_command({"early"}, 10s);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.out, "first\n");
  EXPECT_EQ(o.err, "late\n");
}

TEST_F(CommandRunner, InvalidUtf8BecomesReplacementCharacter) {
  tree_.script("bad", R"(printf 'a\377b\n'; printf '\342\202x' >&2)");
  CommandOutcome o = run_command({"bad"}, 10s);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.out,
            "a\xEF\xBF\xBD"
            "b\n");
  EXPECT_EQ(o.err, "\xEF\xBF\xBDx");
}

TEST_F(CommandRunner, GrandchildHoldingThePipesDoesNotHoldTheRun) {
  tree_.script("forker",
               "cd " + dir_ + "; echo started; sleep 30 & echo $! > grandchild.pid; echo done");
  CommandOutcome o = run_command({"forker"}, 20s);
  int grandchild = read_pid("grandchild.pid");
  if (grandchild > 0) kill(grandchild, SIGKILL);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_EQ(o.out, "started\ndone\n");
}

TEST_F(CommandRunner, LinesMatchTheSplitOfTheWholeOutput) {
  // The pauses make the CR and its LF arrive in separate reads.
  tree_.script("lines",
               R"(printf 'one\r\ntwo\rthree\n\nbad\377\r'; sleep 0.1; printf '\nx\r'; sleep 0.1; )"
               R"(printf 'y\r'; sleep 0.1; printf 'last'; echo err >&2)");
  CommandOutcome whole = run_command({"lines"}, 10s);
  ASSERT_EQ(whole.kind, Kind::completed);
  CommandOutcome streamed;
  std::vector<std::string> lines = collect_lines({"lines"}, streamed);
  ASSERT_EQ(streamed.kind, Kind::completed);
  EXPECT_TRUE(streamed.out.empty());
  EXPECT_EQ(streamed.err, "err\n");
  EXPECT_EQ(lines, lines_of(whole.out));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "bad\xEF\xBF\xBD", "x", "y",
                                             "last"}));

  // An output of megabytes, whose lines are split on a worker thread.
  tree_.script("many", "seq 1 700000; printf 'no line feed'");
  CommandOutcome many_whole = run_command({"many"}, 60s);
  ASSERT_EQ(many_whole.kind, Kind::completed);
  ASSERT_GT(many_whole.out.size(), 4'000'000u);
  CommandOutcome many_streamed;
  EXPECT_EQ(collect_lines({"many"}, many_streamed), lines_of(many_whole.out));
  EXPECT_EQ(many_streamed.kind, Kind::completed);
}

// Alive and not a zombie waiting for a reaper.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<int> g_watched;
void watch_start(int target, int) { g_watched.push_back(target); }
void watch_end() { g_watched.push_back(0); }

// A command that forks, with a grandchild or a child that shrug off SIGTERM:
// the stop at the time limit still ends every process of it; the grace period
// is waited out only while the child itself lives on. Run in a session of its
// own, as without a controlling terminal the command gets its own group.
TEST_F(CommandRunner, StopAtTheLimitEndsTheWholeCommand) {
  struct Case {
    const char* name;
    const char* body;
    bool needs_grace;
  };
  const Case cases[] = {
      {"both-end-on-term", "sleep 30 & echo $! > grand.pid; wait", false},
      {"grandchild-ignores-term",
       "sh -c 'trap \"\" TERM; echo $$ > grand.pid; exec sleep 30' & wait", false},
      {"child-ignores-term", "trap '' TERM; sleep 30 & echo $! > grand.pid; wait; sleep 30", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.script(c.name, std::string("cd ") + dir_ + "; echo $$ > child.pid; " + c.body);
    std::remove(tree_.path("grand.pid").c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setsid();
      g_watched.clear();
      set_command_watch({watch_start, watch_end});
      CommandOutcome o = run_command({c.name}, 300ms);
      std::ofstream(tree_.path("watched"))
          << g_watched.size() << ' ' << g_watched[0] << ' ' << g_watched.back();
      _exit(o.kind == Kind::timed_out ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not timed out";
    if (c.needs_grace) {
      EXPECT_GE(took, 1200ms);
    } else {
      EXPECT_LT(took, 1200ms);
    }
    EXPECT_LT(took, 3s);
    int child = read_pid("child.pid"), grand = read_pid("grand.pid");
    ASSERT_GT(grand, 0);
    // The grandchild was made an orphan; whoever adopts it reaps it soon.
    for (int i = 0; i < 100 && running(grand); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(grand));
    EXPECT_FALSE(running(child));
    std::ifstream watched(tree_.path("watched"));
    int count = 0, first = 0, last = 1;
    watched >> count >> first >> last;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first, -child) << "the stop signals go to the command's group";
    EXPECT_EQ(last, 0);
  }
}

// A command gets its own process group, except while we hold the foreground
// of our controlling terminal: there sudo must be able to read a password.
TEST_F(CommandRunner, CommandSharesOurGroupOnlyInTheTerminalForeground) {
  // Field 5 of /proc/self/stat is the process group.
  tree_.script("pgrp", "read -r _ _ _ _ pgrp _ < /proc/$$/stat; echo $pgrp");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int verdict = 0;
    std::string own = run_command({"pgrp"}, 10s).out;
    if (own == std::to_string(getpgrp()) + "\n") verdict |= 1;  // no terminal: must differ
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(10);
    // A session leader without a terminal takes the first one it opens.
    int tty = open(ptsname(master), O_RDWR);
    if (tty < 0 || tcgetpgrp(tty) != getpgrp()) _exit(11);
    std::string shared = run_command({"pgrp"}, 10s).out;
    if (shared != std::to_string(getpgrp()) + "\n") verdict |= 2;
    _exit(verdict);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0)
      << "without a terminal the command must get a group of its own";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0)
      << "in the terminal foreground the command must share our group";
  EXPECT_LT(WEXITSTATUS(status), 10) << "no pseudo-terminal to test with";
}

// What a command finds: /dev/null as standard input, whatever ours is (a
// pipe under cron or ssh would otherwise be read by ausearch in place of the
// logs), and no signal blocked or ignored.
TEST_F(CommandRunner, CommandStartsWithNullInputAndCleanSignals) {
  // The shell reads its own status before it forks: around a fork it blocks
  // every signal for a moment, which a child reading its status could see.
  tree_.script("env",
               "while IFS= read -r l; do case $l in Sig[BI][lg][kn]:*) echo \"$l\";; esac; "
               "done </proc/self/status; readlink /proc/$$/fd/0");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &old);
  auto before = signal(SIGUSR2, SIG_IGN);
  CommandOutcome o = run_command({"env"}, 10s);
  signal(SIGUSR2, before);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_EQ(o.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n/dev/null\n");
}

// Whatever a command writes, what is kept has a bound: standard error its
// first kErrorCap bytes, a whole output its whole lines within kOutputCap, a
// streamed line at most kLineCap (longer ones are skipped and counted).
TEST_F(CommandRunner, OutputBeyondTheCapsIsDropped) {
  tree_.script("loud", "head -c " + std::to_string(kErrorCap + 5000) +
                           " /dev/zero | tr '\\0' e >&2; echo out");
  for (CommandOutcome o :
       {run_command({"loud"}, 20s), run_command_lines({"loud"}, 20s, [](std::string_view) {}),
        run_command_bytes({"loud"}, 20s, 16)}) {
    ASSERT_EQ(o.kind, Kind::completed);
    EXPECT_TRUE(o.err == std::string(kErrorCap, 'e')) << o.err.size();
    EXPECT_TRUE(o.err_cut);
    EXPECT_NE(dropped_output(o).find("standard error cut at 65536 bytes"), std::string::npos);
  }
  // A line of kOutputCap - 1 bytes, then one that crosses the cap.
  tree_.script("long", "head -c " + std::to_string(kOutputCap - 2) +
                           " /dev/zero | tr '\\0' a; echo; echo crossing-the-cap; echo more");
  CommandOutcome whole = run_command({"long"}, 60s);
  ASSERT_EQ(whole.kind, Kind::completed);
  EXPECT_TRUE(whole.out_cut);
  EXPECT_EQ(whole.out.size(), kOutputCap - 1);
  EXPECT_EQ(whole.out.back(), '\n');
  EXPECT_FALSE(whole.err_cut);
  EXPECT_EQ(dropped_output(whole), "standard output cut at its cap");

  tree_.script("lines", "echo first; head -c " + std::to_string(kLineCap + 1) +
                            " /dev/zero | tr '\\0' x; echo; echo last");
  std::vector<std::string> lines;
  CommandOutcome streamed =
      run_command_lines({"lines"}, 20s, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_EQ(streamed.kind, Kind::completed);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(streamed.lines_skipped, 1u);
  EXPECT_EQ(dropped_output(streamed), "1 line(s) longer than 1048576 bytes skipped");
}

std::string g_marker;
bool g_ran_before_told = true;
void watch_and_look(int, int) {
  // Had the command run already, it would have made its marker by now.
  std::this_thread::sleep_for(300ms);
  g_ran_before_told = std::filesystem::exists(g_marker);
}

// The watcher hears of a command before the command may run: should this
// process die in between, the command never runs.
TEST_F(CommandRunner, CommandWaitsUntilTheWatcherWasTold) {
  g_marker = tree_.path("ran");
  tree_.script("marker", "touch " + g_marker);
  set_command_watch({watch_and_look, nullptr});
  CommandOutcome o = run_command({"marker"}, 10s);
  set_command_watch({});
  ASSERT_EQ(o.kind, Kind::completed);
  EXPECT_FALSE(g_ran_before_told);
  EXPECT_TRUE(std::filesystem::exists(g_marker));
}

}  // namespace
}  // namespace kavrel
