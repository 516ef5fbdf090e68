/*
 * Runs the collector against a temporary tree, so that what it reads and which commands it finds
 * are set by the test. A test first fills the fake proc root, the release file and the stub
 * commands, then calls the collector and compares the result. Stubs write every run to one log,
 * which shows whether, how often and in what order commands were started. PATH holds only the stub
 * directory, so a command without a stub counts as not installed. A few tests turn to the real
 * machine instead and skip themselves where it lacks what they need.
 */
#include "kavrel/linux_state/collector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

using test_support::fixture;
using test_support::fixture_path;

// A fresh temporary tree with a fake proc root, a release file and a directory
// of stub commands that stands alone on PATH for the test's duration.
class LinuxStateCollectorTest : public ::testing::Test {
 protected:
  // PATH names the stub directory from construction on, but the directory itself exists only after
  // this.
  void SetUp() override {
    tree_.mkdir("proc");
    tree_.mkdir("bin");
  }

  // A stub command that logs its name and arguments, then runs `body`.
  void stub(const std::string& name, const std::string& body) {
    // A second stub of the same name replaces the first, which lets one test go through several
    // behaviours of a command. The log keeps growing across them.
    tree_.logging_script("bin/" + name, log_, body);
  }

  // The body calls `/bin/cat` by its full path because PATH leads to nothing but the stubs.
  void stub_ps_printing(const std::string& fixture_rel) {
    stub("ps", "exec /bin/cat '" + fixture_path(fixture_rel) + "'");
  }

  // An absent `cmdline` creates no file, while an empty string creates an empty one; the collector
  // reports no name for either, by different routes. Limits and cgroup are the same recorded text
  // for every pid.
  void process(std::int64_t pid, const std::optional<std::string>& cmdline) {
    std::string dir = "proc/" + std::to_string(pid);
    tree_.mkdir(dir);
    if (cmdline) tree_.write(dir + "/cmdline", *cmdline);
    tree_.write(dir + "/limits", fixture("real-selinux/proc_1/limits"));
    tree_.write(dir + "/cgroup", fixture("real-selinux/proc_1/cgroup"));
  }

  std::string commands_run() { return test_support::read_file(log_); }

  // Each call builds a new collector on the same paths, so a test may rewrite files or stubs
  // between two calls.
  LinuxStateCollector collector() { return LinuxStateCollector(proc_, root_ + "/os-release"); }

  // The order of these members matters: the paths below are computed from `tree_`, and `path_`
  // needs `bin_`. Destruction runs the other way, so `path_` goes before the tree does.
  test_support::TempTree tree_{"linux-state"};
  const std::string root_ = tree_.root();
  const std::string proc_ = tree_.path("proc"), bin_ = tree_.path("bin"),
                    log_ = tree_.path("commands.log");
  test_support::ScopedPath path_{bin_};
};

TEST_F(LinuxStateCollectorTest, DefaultPaths) {
  LinuxStateCollector c;
  EXPECT_EQ(c.proc_path(), "/proc");
  EXPECT_EQ(c.os_release_path(), "/etc/os-release");
}

TEST_F(LinuxStateCollectorTest, LinuxTypeFromReleaseFile) {
  tree_.write("os-release", fixture("real-selinux/os-release"));
  EXPECT_EQ(collector().get_linux_type(), "Debian GNU/Linux 12 (bookworm)");

  // The indented line is still found because lines are trimmed first. Its value is just two
  // quotes, both of which are stripped, and the result is a present but empty string.
  tree_.write("os-release", "ID=x\n  PRETTY_NAME=\"\"\n");
  EXPECT_EQ(collector().get_linux_type(), "");

  // Without a PRETTY_NAME line the result is absent, which callers can tell from the empty value
  // above.
  tree_.write("os-release", "ID=x\n");
  EXPECT_EQ(collector().get_linux_type(), std::nullopt);
}

TEST_F(LinuxStateCollectorTest, LinuxTypeFollowsSymlinksAndRefusesOtherKinds) {
  tree_.write("real-release", "PRETTY_NAME=\"Linked\"\n");
  // The link leads to a regular file, so it is read like one.
  stdfs::create_symlink(root_ + "/real-release", root_ + "/os-release");
  EXPECT_EQ(collector().get_linux_type(), "Linked");

  LinuxStateCollector missing(proc_, root_ + "/no-such-file");
  EXPECT_EQ(missing.get_linux_type(), std::nullopt);

  // A directory exists and can be opened on Linux, yet it is not a regular file and must give no
  // value.
  stdfs::create_directories(root_ + "/release-dir");
  LinuxStateCollector directory(proc_, root_ + "/release-dir");
  EXPECT_EQ(directory.get_linux_type(), std::nullopt);

  // The link itself exists, but following it ends nowhere, so this has to come out like a missing
  // file.
  stdfs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  LinuxStateCollector dangling(proc_, root_ + "/dangling");
  EXPECT_EQ(dangling.get_linux_type(), std::nullopt);
}

TEST_F(LinuxStateCollectorTest, KernelVersionIsTrimmedUnameOutput) {
  stub("uname", "exec /bin/cat '" + fixture_path("real-selinux/commands/uname-a.stdout") + "'");
  EXPECT_EQ(collector().get_kernel_version(),
            "Linux selinux-vm 6.1.0-59-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.195-1 "
            "(2026-12-16) x86_64 GNU/Linux");
  // The log pins the exact argument as well as the single run.
  EXPECT_EQ(commands_run(), "uname -a\n");
}

TEST_F(LinuxStateCollectorTest, KernelVersionFailures) {
  EXPECT_EQ(collector().get_kernel_version(), std::nullopt);  // not installed

  // The status decides: text printed before a non-zero exit is discarded.
  stub("uname", "echo 'Linux host'; exit 1");
  EXPECT_EQ(collector().get_kernel_version(), std::nullopt);

  // A successful run that prints nothing gives an empty string; only a failure gives an absent
  // value.
  stub("uname", "exit 0");
  EXPECT_EQ(collector().get_kernel_version(), "");
}

// Overwrites the stub-only PATH with the one saved by `path_`, or with the usual directories if
// none was saved, so that the real `uname` can be found.
TEST_F(LinuxStateCollectorTest, KernelVersionOfThisMachine) {
  ::setenv("PATH", path_.saved().value_or("/usr/bin:/bin").c_str(), 1);
  auto version = collector().get_kernel_version();
  if (!version) GTEST_SKIP() << "uname is not available here";
  EXPECT_TRUE(version->starts_with("Linux ")) << *version;
}

TEST_F(LinuxStateCollectorTest, ProcessName) {
  // The `s` suffix keeps the NUL bytes inside the literal; a plain C string would end at the first
  // one.
  process(1, "/sbin/init\0splash\0"s);
  process(42, ""s);
  // The first byte is a NUL, so the first element has length zero: a present, empty name.
  process(7, "\0after-nul\0"s);
  // The literal is split because a hex escape takes in every hex digit after it, and `b` is one.
  // Cut at the NUL, the bytes are a, ff, fe, b; each of the two invalid ones turns into its own
  // U+FFFD.
  process(8,
          "a\xff\xfe"
          "b\0x\0"s);
  // With no NUL in it, the whole content is the first element, spaces included.
  process(9, "title with spaces"s);
  // Process 10 has a directory but no cmdline file, and process 11 below has no directory at all;
  // both names are absent.
  process(10, std::nullopt);
  auto c = collector();
  EXPECT_EQ(c.get_process_name(1), "/sbin/init");
  EXPECT_EQ(c.get_process_name(42), std::nullopt);
  EXPECT_EQ(c.get_process_name(7), "");
  EXPECT_EQ(c.get_process_name(8), "a\uFFFD\uFFFDb");
  EXPECT_EQ(c.get_process_name(9), "title with spaces");
  EXPECT_EQ(c.get_process_name(10), std::nullopt);
  EXPECT_EQ(c.get_process_name(11), std::nullopt);
}

TEST_F(LinuxStateCollectorTest, LimitsAndCgroupAreTrimmedText) {
  process(1, "init\0"s);
  auto c = collector();
  auto limits = c.get_process_limits(1);
  ASSERT_TRUE(limits);
  EXPECT_TRUE(limits->starts_with("Limit                     Soft Limit")) << *limits;
  // The result must equal the beginning of the recorded table, so trimming may shorten the end but
  // change nothing before it.
  EXPECT_EQ(*limits, std::string(fixture("real-selinux/proc_1/limits")).substr(0, limits->size()));
  EXPECT_FALSE(limits->ends_with(" ")) << "trailing blanks of the table are trimmed";
  EXPECT_EQ(c.get_process_cgroup(1), "0::/init.scope");

  // An empty cgroup file gives an empty string, unlike an empty security context, which counts as
  // absent.
  tree_.write("proc/1/cgroup", "");
  EXPECT_EQ(c.get_process_cgroup(1), "");
  // Only the outer white space goes; the line break between the two entries stays.
  tree_.write("proc/1/cgroup", "12:pids:/a\n0::/a\n\n");
  EXPECT_EQ(c.get_process_cgroup(1), "12:pids:/a\n0::/a");
  tree_.write("proc/1/limits", "bad \xff byte\n");
  EXPECT_EQ(c.get_process_limits(1), "bad \uFFFD byte");

  EXPECT_EQ(c.get_process_limits(2), std::nullopt);
  EXPECT_EQ(c.get_process_cgroup(2), std::nullopt);
}

TEST_F(LinuxStateCollectorTest, SelinuxContextFromAttrCurrent) {
  process(1, "init\0"s);
  auto c = collector();
  EXPECT_EQ(c.get_process_selinux_context(1), std::nullopt);  // missing
  tree_.write("proc/1/attr/current", "system_u:system_r:init_t:s0\n");
  EXPECT_EQ(c.get_process_selinux_context(1), "system_u:system_r:init_t:s0");
  // The kernel ends the context with a NUL, which is not white space.
  tree_.write("proc/1/attr/current", "system_u:system_r:init_t:s0\0"s);
  EXPECT_EQ(c.get_process_selinux_context(1), "system_u:system_r:init_t:s0\0"s);
  // White space alone trims to nothing, and an empty context is reported as absent.
  tree_.write("proc/1/attr/current", " \n");
  EXPECT_EQ(c.get_process_selinux_context(1), std::nullopt);
}

TEST_F(LinuxStateCollectorTest, ProcessesFromNumericDirectoriesAscending) {
  stub_ps_printing("real-selinux/commands/ps-auxZ.stdout");
  process(1, "/sbin/init\0"s);
  process(42, ""s);
  // One NUL byte, as opposed to the empty file of process 42: the name becomes an empty string
  // here and is absent there.
  process(7, "\0"s);
  process(90000, "/usr/bin/late\0"s);  // not in the listing
  stdfs::create_directories(proc_ + "/sys");
  // `self` leads to a directory, but its name is not a number, so process 42 must not show up a
  // second time.
  stdfs::create_directory_symlink(proc_ + "/42", proc_ + "/self");
  // The reverse case: a numeric name that belongs to a plain file.
  tree_.write("proc/5", "a file, not a process");

  auto processes = collector().get_processes();
  ASSERT_EQ(processes.size(), 4u);
  EXPECT_EQ(processes[0].pid, 1);
  EXPECT_EQ(processes[1].pid, 7);
  EXPECT_EQ(processes[2].pid, 42);
  EXPECT_EQ(processes[3].pid, 90000);

  EXPECT_EQ(processes[0].name, "/sbin/init");
  EXPECT_EQ(processes[0].selinux_context, "system_u:system_r:init_t:s0");
  EXPECT_EQ(processes[0].cgroup, "0::/init.scope");
  EXPECT_EQ(processes[1].name, "");
  EXPECT_EQ(processes[1].selinux_context, "system_u:system_r:kernel_t:s0");
  // An empty cmdline leaves the name absent; limits and cgroup are still read.
  EXPECT_EQ(processes[2].name, std::nullopt);
  EXPECT_TRUE(processes[2].limits);
  EXPECT_TRUE(processes[2].cgroup);
  EXPECT_EQ(processes[3].selinux_context, std::nullopt);
  // One listing serves all four records; `ps` is not run per process.
  EXPECT_EQ(commands_run(), "ps -auxZ\n");
}

TEST_F(LinuxStateCollectorTest, ProcessRecordMadeWhenEveryReadFails) {
  stub_ps_printing("real-selinux/commands/ps-auxZ.stdout");
  // The directory is empty, so cmdline, limits and cgroup all fail to open. The record is made all
  // the same, and the context still arrives because it comes from the listing.
  stdfs::create_directories(proc_ + "/3");
  auto processes = collector().get_processes();
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0], (ProcessInfo{.pid = 3,
                                       .name = std::nullopt,
                                       .limits = std::nullopt,
                                       .cgroup = std::nullopt,
                                       .selinux_context = "system_u:system_r:kernel_t:s0"}));
}

TEST_F(LinuxStateCollectorTest, PidNamesThatReadAsIntegers) {
  // A sign and an underscore between digits are accepted, giving 12 and 10, whereas `0x10` and
  // `12a` are not decimal integers and are passed over.
  stdfs::create_directories(proc_ + "/+12");
  stdfs::create_directories(proc_ + "/1_0");
  stdfs::create_directories(proc_ + "/0x10");
  stdfs::create_directories(proc_ + "/12a");
  stdfs::create_directories(proc_ + "/thread-self");
  stdfs::create_directories(proc_ + "/real");
  // A link with a numeric name counts if it leads to a directory, so 3 is listed; the dangling 4
  // is not.
  stdfs::create_directory_symlink(proc_ + "/real", proc_ + "/3");
  stdfs::create_symlink(proc_ + "/gone", proc_ + "/4");
  tree_.write("proc/10/cmdline", "ten\0"s);
  std::vector<std::int64_t> pids;
  for (const auto& p : collector().get_processes()) pids.push_back(p.pid);
  // 10 appears twice, once for `10` and once for `1_0`: equal pids are sorted but not merged.
  EXPECT_EQ(pids, (std::vector<std::int64_t>{3, 10, 10, 12}));
}

TEST_F(LinuxStateCollectorTest, UnlistableProcRootGivesNoProcesses) {
  // `ps` works here, so the empty result can only come from the proc root that cannot be listed.
  stub_ps_printing("real-selinux/commands/ps-auxZ.stdout");
  LinuxStateCollector c(root_ + "/no-proc", root_ + "/os-release");
  EXPECT_TRUE(c.get_processes().empty());
}

TEST_F(LinuxStateCollectorTest, FailingOrMissingPsLeavesEveryContextAbsent) {
  process(1, "init\0"s);
  process(2, "two\0"s);
  // The first round has no `ps` at all; the second has one that prints a full listing and then
  // fails.
  for (bool installed : {false, true}) {
    if (installed) {
      // There is no `exec` before `cat`, because the shell has to live on to return status 1.
      stub("ps", "/bin/cat '" + fixture_path("real-selinux/commands/ps-auxZ.stdout") + "'; exit 1");
    }
    auto processes = collector().get_processes();
    ASSERT_EQ(processes.size(), 2u);
    for (const auto& p : processes) {
      EXPECT_EQ(p.selinux_context, std::nullopt) << p.pid;
      EXPECT_TRUE(p.name) << p.pid;
    }
    // The overview drops the lines of the failed run too, although each would have parsed.
    EXPECT_TRUE(collector().get_ps_overview().empty());
  }
}

// What the state lacks is noted: ps and uname missing (ps once, though it
// runs twice), and the entries of processes that exist but cannot be read,
// as one source. A process that ended meanwhile is no unread source.
TEST_F(LinuxStateCollectorTest, UnreadSourcesAreNoted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read the tree as another user";
  process(1, "init\0"s);
  process(2, "two\0"s);
  // Only the owner, root, can read these three entries. They belong to processes 1 and 2, hence "3
  // entries of 2 processes" below.
  for (const char* entry : {"proc/1/limits", "proc/1/cgroup", "proc/2/cmdline"}) {
    ASSERT_EQ(::chmod(tree_.path(entry).c_str(), 0600), 0);
  }
  // Lets the child enter the tree after it has given up root; otherwise it could not even reach
  // the files it should be refused.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  // A child drops the privileges, since the test process could not regain them. The group has to
  // change first, because after `setuid` there is no right left to do so. `_exit` skips
  // destructors and exit handlers, so the child does not clean up the tree the parent still uses.
  pid_t pid = ::fork();
  if (pid == 0) {
    // As nobody, who may not read what only root may.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    SourceReads reads;
    LinuxStateCollector c = collector();
    c.record_reads_in(&reads);
    c.collect_system_state({.include_proc_data = true,
                            .include_ps_overview = true,
                            .include_linux_type_version = true});
    // The comparison covers the order too: commands in the order they first failed, then the proc
    // entries.
    const std::vector<UnreadSource> want = {{"uname -a", "uname was not found"},
                                            {"ps -auxZ", "ps was not found"},
                                            {proc_ + "/<pid>/cmdline, limits and cgroup",
                                             "3 entries of 2 processes could not be read"}};
    ::_exit(reads.unread() == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 2 means the ids could not be changed, 1 that the notes differ. A child killed by a
  // signal fails the first condition.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LinuxStateCollectorTest, OverviewFromRealListing) {
  stub_ps_printing("real-selinux/commands/ps-auxZ.stdout");
  auto overview = collector().get_ps_overview();
  // The number belongs to the recorded listing and has to change if that recording is replaced.
  ASSERT_EQ(overview.size(), 105u);
  EXPECT_EQ(overview[0].pid, 1);
  EXPECT_EQ(overview[0].command, "/sbin/init");
  EXPECT_EQ(commands_run(), "ps -auxZ\n");
}

TEST_F(LinuxStateCollectorTest, OverviewOfThisMachinesListing) {
  // The listing is a recorded one, so the result does not depend on where the test runs.
  stub_ps_printing("this-machine/ps-auxZ.stdout");
  auto overview = collector().get_ps_overview();
  ASSERT_FALSE(overview.empty());
  EXPECT_EQ(overview[0].pid, 1);
  EXPECT_EQ(overview[0].selinux_context, "-");
  EXPECT_EQ(overview[0].user, "root");
}

TEST_F(LinuxStateCollectorTest, OverviewEdgeOutputs) {
  stub("ps", "exit 0");
  EXPECT_TRUE(collector().get_ps_overview().empty());
  stub("ps", "echo 'LABEL USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND'");
  EXPECT_TRUE(collector().get_ps_overview().empty());
  // `H` serves as the header. The first command keeps its trailing blanks; the last one loses
  // them, as the end of the output is trimmed.
  stub("ps", "printf 'H\\n- u 5 0 0 1 2 ? S 0 0 a  b  \\n- u 6 0 0 1 2 ? S 0 0 c  \\n'");
  auto overview = collector().get_ps_overview();
  ASSERT_EQ(overview.size(), 2u);
  EXPECT_EQ(overview[0].command, "a  b  ");
  EXPECT_EQ(overview[1].command, "c");
  // Read as it comes: CR LF line ends, a line cut across two writes, blank
  // lines around the listing.
  stub("ps",
       "printf '\\r\\n  \\r\\nH\\r\\n- u 5 0 0 1 2 ? S 0 0 a  '; /bin/sleep 0.1; "
       "printf 'b  \\r\\n\\r\\n- u 6 0 0 1 2 ? S 0 0 c  \\r\\n \\r\\n'");
  overview = collector().get_ps_overview();
  // The blank lines before `H` are not mistaken for the header, and the pause inside the first
  // command does not split it into two entries.
  ASSERT_EQ(overview.size(), 2u);
  EXPECT_EQ(overview[0].command, "a  b  ");
  EXPECT_EQ(overview[1].command, "c");
}

TEST_F(LinuxStateCollectorTest, StateWithEverySwitchOffReadsAndRunsNothing) {
  // Every source is in place and would yield data, so an empty state can only be due to the
  // switches.
  tree_.write("os-release", "PRETTY_NAME=x\n");
  process(1, "init\0"s);
  stub_ps_printing("real-selinux/commands/ps-auxZ.stdout");
  stub("uname", "echo Linux");
  auto state = collector().collect_system_state({.include_proc_data = false,
                                                 .include_ps_overview = false,
                                                 .include_linux_type_version = false});
  EXPECT_EQ(state, (LinuxSystemState{.os_info = {}, .processes = {}, .ps_overview = {}}));
  EXPECT_EQ(commands_run(), "");
}

TEST_F(LinuxStateCollectorTest, StateGathersInOrderWithTwoSeparateListings) {
  tree_.write("os-release", "PRETTY_NAME=\"Test OS\"\n");
  process(1, "init\0"s);
  stub("uname", "echo 'Linux host 6.1'");
  // Each run of ps labels pid 1 differently, so the two snapshots differ.
  std::string counter = root_ + "/ps-runs";
  // The script keeps its count in a file, as each run is a new shell. The first run finds no file,
  // starts from 0 and prints label `run1`; the second reads 1 and prints `run2`.
  stub("ps", "n=$(/bin/cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" +
                 counter +
                 "'\necho HEADER; echo \"run$n root 1 0.0 0.0 10 20 ? S 0:00 0:00 init\"");
  auto state = collector().collect_system_state();
  EXPECT_EQ(state.os_info,
            (LinuxOSInfo{.linux_type = "Test OS", .kernel_version = "Linux host 6.1"}));
  ASSERT_EQ(state.processes.size(), 1u);
  // The records use the first listing and the overview the second, so the two may disagree about a
  // process.
  EXPECT_EQ(state.processes[0].selinux_context, "run1");
  ASSERT_EQ(state.ps_overview.size(), 1u);
  EXPECT_EQ(state.ps_overview[0].selinux_context, "run2");
  EXPECT_EQ(commands_run(), "uname -a\nps -auxZ\nps -auxZ\n");
}

TEST_F(LinuxStateCollectorTest, StateKeepsOsInfoWhenOnlyItIsOff) {
  tree_.write("os-release", "PRETTY_NAME=x\n");
  stub("ps", "echo HEADER");
  // Switches left out of the initializer keep their default, which is on.
  auto state = collector().collect_system_state({.include_linux_type_version = false});
  EXPECT_EQ(state.os_info,
            (LinuxOSInfo{.linux_type = std::nullopt, .kernel_version = std::nullopt}));
  // The fake proc root holds no process, yet `ps` still runs once for the contexts and once for
  // the overview.
  EXPECT_EQ(commands_run(), "ps -auxZ\nps -auxZ\n");
}

TEST_F(LinuxStateCollectorTest, ReadsThisMachinesProc) {
  if (!stdfs::is_directory("/proc/self")) GTEST_SKIP() << "no proc file system here";
  LinuxStateCollector c;
  const std::int64_t self = ::getpid();
  auto name = c.get_process_name(self);
  ASSERT_TRUE(name);
  // Ties the test to the name of its own binary: it fails if the executable's path lacks this
  // text.
  EXPECT_NE(name->find("kavrel_tests"), std::string::npos) << *name;
  auto limits = c.get_process_limits(self);
  ASSERT_TRUE(limits);
  EXPECT_TRUE(limits->starts_with("Limit")) << *limits;
  EXPECT_TRUE(c.get_process_cgroup(self));
  auto processes = c.get_processes();  // ps is not on PATH here: contexts absent
  auto it = std::find_if(processes.begin(), processes.end(),
                         [&](const ProcessInfo& p) { return p.pid == self; });
  ASSERT_NE(it, processes.end());
  // Reading one process directly and reading it as part of the whole list must agree.
  EXPECT_EQ(it->name, name);
  EXPECT_EQ(it->selinux_context, std::nullopt);
}

}  // namespace
}  // namespace kavrel
