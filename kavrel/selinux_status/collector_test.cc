/*
 * Runs the collector against a temporary tree instead of the machine: plain files and directories
 * stand in for selinuxfs and the configuration directory, and shell scripts for sudo and the
 * commands it would run. A test writes the files and stubs it needs, builds a collector on those
 * roots and compares the records it returns. Two side channels are checked as well: calls.log,
 * where the passing sudo appends command names, and log_, filled by the debug sink that SetUp
 * installs. Files and stubs may be rewritten between two calls, since an operation reads its
 * source anew.
 */
#include "kavrel/selinux_status/collector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kavrel/base/debug_log.h"
#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

namespace stdfs = std::filesystem;
using test_support::fixture_path;

// A fresh temporary tree with a selinuxfs root, a configuration directory and
// a directory of stub commands placed first on PATH.
class CollectorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"selinux", "etc_selinux", "bin"}) tree_.mkdir(dir);
    // The sink holds a pointer to this fixture, so TearDown has to remove it before log_ is
    // destroyed. The first argument is dropped; tests compare the message text alone.
    log::set_debug_sink(
        [this](std::string_view, std::string_view message) { log_.emplace_back(message); });
  }

  void TearDown() override { log::set_debug_sink(nullptr); }

  // A stub command: a shell script with the given body.
  void stub(const std::string& name, const std::string& body) { tree_.script("bin/" + name, body); }

  // A sudo that runs its arguments, appending the command's name to calls.log.
  void passing_sudo() {
    // The name is written before exec, so a command is listed even if it fails or does not exist.
    // After exec the command's output and exit status stand as sudo's own.
    stub("sudo", "echo \"$1\" >> '" + (root_ / "calls.log").string() + "'\nexec \"$@\"");
  }

  // A sudo that refuses like one without rights and no password given.
  void refusing_sudo() {
    // The arguments are never run and calls.log is not touched; the collector sees only sudo's
    // message on stderr and status 1.
    stub("sudo", "cat '" + fixture_path("real-selinux/commands/sudo-n-without-rights.stderr") +
                     "' >&2\n"
                     "exit 1");
  }

  // The file exists only once a passing sudo has run; the test with everything off relies on its
  // absence reading as an empty string.
  std::string calls() { return tree_.read("calls.log"); }

  // Each call builds a new collector with no SourceReads attached, so a test that uses
  // record_reads_in must keep one in a variable.
  SELinuxStatusCollector collector() const {
    return SELinuxStatusCollector(selinuxfs_.string(), config_.string());
  }

  // Must stay the first member: the paths below are initialised from it in declaration order, and
  // being destroyed last it outlives path_.
  test_support::TempTree tree_{"collector"};
  const stdfs::path root_ = tree_.root();
  const stdfs::path selinuxfs_ = root_ / "selinux", config_ = root_ / "etc_selinux",
                    bin_ = root_ / "bin";
  // The former PATH stays behind bin because the stubs themselves call cat and sleep by name.
  // Tests that want no sudo at all overwrite PATH with bin alone.
  test_support::ScopedPath path_{test_support::ScopedPath::first(bin_.string())};
  std::vector<std::string> log_;
};

// --- files -----------------------------------------------------------------

TEST_F(CollectorTest, AvcStatsOfTheRealTable) {
  stdfs::create_directories(selinuxfs_ / "avc");
  stdfs::copy_file(fixture_path("real-selinux/sys_fs_selinux/avc/cache_stats"),
                   selinuxfs_ / "avc/cache_stats");
  EXPECT_EQ(collector().get_avc_stats(), (AVCStats{403043, 1897, 1947, 1360, 1438}));
}

TEST_F(CollectorTest, AvcStatsAbsent) {
  EXPECT_EQ(collector().get_avc_stats(), std::nullopt);  // missing
  stdfs::create_directories(selinuxfs_ / "avc/cache_stats");
  EXPECT_EQ(collector().get_avc_stats(), std::nullopt);  // a directory
  // The directory has to go before a file can be written under the same name.
  stdfs::remove(selinuxfs_ / "avc/cache_stats");
  // The byte 0xFF cannot occur in UTF-8, and it makes the whole table absent instead of being
  // replaced as it would be in a policy name.
  tree_.write("selinux/avc/cache_stats", "hits misses\n1 2\xff\n");
  EXPECT_EQ(collector().get_avc_stats(), std::nullopt);  // not UTF-8
  tree_.write("selinux/avc/cache_stats", "hits misses\n");
  EXPECT_EQ(collector().get_avc_stats(), std::nullopt);  // one line
}

TEST_F(CollectorTest, PolicyEnforcement) {
  EXPECT_EQ(collector().get_policy_enforcement(), std::nullopt);
  // Only 0 and 1 are translated, after trimming; another value such as 2 comes back as it stands.
  // An empty file gives an empty string, whereas the missing file above gives nullopt.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "enforcing"}, {"0", "permissive"}, {"0\n", "permissive"}, {"2", "2"}, {"", ""}};
  for (const auto& [content, want] : cases) {
    tree_.write("selinux/enforce", content);
    EXPECT_EQ(collector().get_policy_enforcement(), want) << content;
  }
}

TEST_F(CollectorTest, PolicyVersion) {
  EXPECT_EQ(collector().get_policy_version(), std::nullopt);
  stdfs::copy_file(fixture_path("real-selinux/sys_fs_selinux/policyvers"),
                   selinuxfs_ / "policyvers");
  EXPECT_EQ(collector().get_policy_version(), "33");
  tree_.write("selinux/policyvers", " 31 \n");
  EXPECT_EQ(collector().get_policy_version(), "31");
  // As with enforcement, an empty file is a present but empty value, not an absent one.
  tree_.write("selinux/policyvers", "");
  EXPECT_EQ(collector().get_policy_version(), "");
}

TEST_F(CollectorTest, AlternativePolicies) {
  // Two of these must not be listed: default is left out by name, and minimum has contexts but no
  // policy directory.
  for (const char* dir : {"default/policy", "mls/policy", "targeted/policy", "minimum/contexts",
                          "zeta/policy", "Upper/policy"}) {
    stdfs::create_directories(config_ / dir);
  }
  tree_.write("etc_selinux/config", "SELINUX=permissive\n");
  tree_.write("etc_selinux/semanage.conf", "");
  // A regular file named policy does not qualify its parent directory.
  tree_.write("etc_selinux/filepolicy/policy", "a file, not a directory");
  // Links are followed but keep their own names, so linked is listed beside mls, its target, and
  // outside qualifies through a directory beyond the configuration root.
  stdfs::create_directory_symlink(config_ / "mls", config_ / "linked");
  stdfs::create_directories(root_ / "elsewhere/policy");
  stdfs::create_directory_symlink(root_ / "elsewhere", config_ / "outside");
  // A link without a target is passed over and does not end the listing.
  stdfs::create_directory_symlink(root_ / "nowhere", config_ / "dangling");
  EXPECT_EQ(collector().get_alternative_policies(),
            (std::vector<std::string>{"Upper", "linked", "mls", "outside", "targeted", "zeta"}));
}

TEST_F(CollectorTest, AlternativePoliciesLeaveOutDefaultAndPlainDirectories) {
  for (const char* dir : {"default/policy", "mls/policy", "targeted/policy", "old"}) {
    stdfs::create_directories(config_ / dir);
  }
  tree_.write("etc_selinux/config", "");
  tree_.write("etc_selinux/restorecond.conf", "");
  EXPECT_EQ(collector().get_alternative_policies(), (std::vector<std::string>{"mls", "targeted"}));
  // A configuration directory that is missing altogether gives an empty list, not an error.
  stdfs::remove_all(config_);
  EXPECT_EQ(collector().get_alternative_policies(), std::vector<std::string>{});
}

TEST_F(CollectorTest, AlternativePolicyNamesThatAreNotUtf8AreReadAsText) {
  for (const char* dir : {"pol\xe9/policy", "pol\U0001F600/policy", "pol\xff"}) {
    stdfs::create_directories(config_ / dir);
  }
  // The lone byte 0xE9 is read as U+FFFD, and the name ending in 0xFF has no policy directory.
  // U+FFFD sorts before U+1F600 by code point and by UTF-8 bytes (EF before F0); an order by
  // UTF-16 units would swap them.
  EXPECT_EQ(collector().get_alternative_policies(),
            (std::vector<std::string>{"pol\uFFFD", "pol\U0001F600"}));
}

TEST_F(CollectorTest, PolicyType) {
  EXPECT_EQ(collector().get_policy_type(), std::nullopt);
  stdfs::copy_file(fixture_path("real-selinux/etc_selinux/config"), config_ / "config");
  EXPECT_EQ(collector().get_policy_type(), "default");
  // With spaces around the equals sign the line does not count as the setting, so the type is
  // absent and not mls.
  tree_.write("etc_selinux/config", "SELINUXTYPE = mls\n");
  EXPECT_EQ(collector().get_policy_type(), std::nullopt);
}

// --- semodule -----------------------------------------------------------------

TEST_F(CollectorTest, LoadedModulesOfTheRealList) {
  passing_sudo();
  stub("semodule", "cat '" + fixture_path("real-selinux/commands/semodule-l.stdout") + "'");
  auto modules = collector().get_loaded_modules();
  ASSERT_EQ(modules.size(), 314u);
  EXPECT_EQ(modules.front().name, "accountsd");
  EXPECT_EQ(calls(), "semodule\n");
}

TEST_F(CollectorTest, LoadedModulesNamedByFirstWord) {
  passing_sudo();
  // Any first argument but -l ends with status 9 and would show as an empty list. The blank line
  // yields no module, and the version after the name is dropped.
  stub("semodule", "[ \"$1\" = -l ] || exit 9\nprintf 'abrt 1.4.1\\n\\naccountsd 1.1.0\\n'");
  EXPECT_EQ(collector().get_loaded_modules(),
            (std::vector<SELinuxModule>{{"abrt"}, {"accountsd"}}));
  // Success without output is a valid empty list, so nothing reaches the debug log.
  stub("semodule", "exit 0");
  EXPECT_EQ(collector().get_loaded_modules(), std::vector<SELinuxModule>{});
  EXPECT_TRUE(log_.empty());
}

TEST_F(CollectorTest, LoadedModulesPermissionDeniedPrintsOneLine) {
  passing_sudo();
  stub("semodule",
       "cat '" + fixture_path("real-selinux/commands/semodule-l-as-user.stderr") + "' >&2\nexit 1");
  // The user gets one line on standard output and the debug sink a differently worded one. The
  // next two tests expect the debug message alone.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto modules = collector().get_loaded_modules();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Permission denied when running semodule -l. Try running with root "
            "privileges.\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(modules.empty());
  EXPECT_EQ(log_, std::vector<std::string>{"Cannot collect SELinux modules: Permission denied. "
                                           "Try running with elevated privileges (sudo)."});
}

TEST_F(CollectorTest, LoadedModulesFailureIsOnlyLogged) {
  refusing_sudo();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(collector().get_loaded_modules().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The text after the first colon is the trimmed stderr, here sudo's own, since semodule never
  // ran.
  EXPECT_EQ(log_, std::vector<std::string>{"semodule -l failed: sudo: a password is required"});
}

TEST_F(CollectorTest, LoadedModulesCaseOfPermissionDeniedMatters) {
  passing_sudo();
  // Lower case does not match the wording that triggers the printed advice, so this is an ordinary
  // failure. The spaces around the text are trimmed in the logged message.
  stub("semodule", "echo ' permission denied ' >&2\nexit 1");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(collector().get_loaded_modules().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log_, std::vector<std::string>{"semodule -l failed: permission denied"});
}

TEST_F(CollectorTest, LoadedModulesWithoutSudo) {
  ::setenv("PATH", bin_.c_str(), 1);  // no sudo anywhere
  EXPECT_TRUE(collector().get_loaded_modules().empty());
  EXPECT_EQ(log_, std::vector<std::string>{"semodule command not found"});
}

TEST_F(CollectorTest, LoadedModulesSudoNotStartable) {
  // Mode 0600 carries no execute bit for anyone, so the file is present but cannot be executed
  // even by root.
  tree_.write("bin/sudo", "#!/bin/sh\nexit 0\n", 0600);
  EXPECT_TRUE(collector().get_loaded_modules().empty());
  EXPECT_EQ(log_, std::vector<std::string>{"Error running semodule: Permission denied"});
}

TEST_F(CollectorTest, LoadedModulesTimedOut) {
  passing_sudo();
  // Together with the exec in the sudo stub this leaves a single process, so no separate sleep
  // survives to hold the output open. The collector's time limit has to be shorter than the 30
  // seconds.
  stub("semodule", "exec sleep 30");
  EXPECT_TRUE(collector().get_loaded_modules().empty());
  EXPECT_EQ(log_, std::vector<std::string>{"semodule command timed out"});
}

TEST_F(CollectorTest, DiagnosticsAreSilentByDefault) {
  // Takes back the sink from SetUp to restore the default state. The refusal is a failure that
  // otherwise reaches the debug log, so silence here shows that no sink means no output.
  log::set_debug_sink(nullptr);
  refusing_sudo();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(collector().get_loaded_modules().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// --- dmesg -----------------------------------------------------------------

TEST_F(CollectorTest, AvcDenialsFromTheRealLog) {
  passing_sudo();
  // The denial log is printed twice to give counts of 2. Repeats within the kernel log are all
  // counted; only an audit-log line can be skipped as a copy of a kernel line.
  stub("dmesg", "cat '" + fixture_path("this-machine/dmesg.stdout") + "' '" +
                    fixture_path("real-selinux/commands/dmesg-avc.stdout") + "' '" +
                    fixture_path("real-selinux/commands/dmesg-avc.stdout") + "'");
  auto denials = collector().get_avc_denials(3);
  ASSERT_EQ(denials.size(), 3u);
  EXPECT_EQ(denials[0].count, 2);
  EXPECT_TRUE(denials[0].message.starts_with("avc:  denied  { search } for  pid=235"));
  EXPECT_EQ(collector().get_avc_denials().size(), 10u);
}

TEST_F(CollectorTest, AvcDenialsRankedAcrossLines) {
  passing_sudo();
  stub("dmesg",
       "printf '[1] avc:  denied { a } scontext=s\\r\\n[2] avc:  denied { b } scontext=s\\n"
       "[3] avc:  denied { b } scontext=s\\n[4] avc:  Denied { b } scontext=s'");
  EXPECT_EQ(collector().get_avc_denials(),
            (std::vector<AVCDenial>{{2, "avc:  denied { b } scontext=s"},
                                    {1, "avc:  denied { a } scontext=s"}}));
}

TEST_F(CollectorTest, AvcDenialsNeedExitStatusZero) {
  passing_sudo();
  // The whole log is printed before the failing status, so the empty result shows that the output
  // is discarded and not merely missing.
  stub("dmesg", "cat '" + fixture_path("real-selinux/commands/dmesg-avc.stdout") + "'\nexit 1");
  EXPECT_TRUE(collector().get_avc_denials().empty());
  refusing_sudo();
  EXPECT_TRUE(collector().get_avc_denials().empty());
  ::setenv("PATH", bin_.c_str(), 1);
  stdfs::remove(bin_ / "sudo");
  EXPECT_TRUE(collector().get_avc_denials().empty());
  // Unlike semodule failures, those of the denial reads leave no debug message.
  EXPECT_TRUE(log_.empty());
}

TEST_F(CollectorTest, AvcDenialsFromTheKernelLogAndTheAuditLog) {
  // Each source counts when its command ended with status 0, whatever the
  // other did; the kernel log's denials come first.
  const std::string kernel_log =
      "cat '" + fixture_path("real-selinux/commands/dmesg-avc-with-auditd.stdout") + "'";
  // Any other argument list ends with status 9, which would lose the audit log's 7 denials and
  // fail the counts below.
  const std::string audit_log =
      "[ \"$*\" = '-m AVC,USER_AVC --raw -ts boot' ] || exit 9\ncat '" +
      fixture_path("real-selinux/commands/ausearch-m-avc-raw-ts-boot.stdout") + "'";
  const std::string kernel_first =
      "avc:  denied  { search } for  pid=229 comm=\"systemd-udevd\" name=\"fs\"";
  const std::string audit_first = "avc:  denied  { transition } for  pid=612 comm=\"runcon\"";
  // What sudo says of a command it cannot find.
  auto missing = [](const std::string& name) {
    return "echo 'sudo: " + name + ": command not found' >&2\nexit 1";
  };
  struct Case {
    const char* name;
    std::string dmesg, ausearch;
    std::size_t want;
    std::string first;
  };
  // The kernel fixture gives 16 distinct messages and the audit fixture 7; both together give 23,
  // so they have no message in common. The expected first message tells which log was counted
  // first.
  const Case cases[] = {
      {"both deliver", kernel_log, audit_log, 16 + 7, kernel_first},
      {"nothing in the audit log", kernel_log, "exit 1", 16, kernel_first},
      {"no audit daemon", kernel_log, missing("ausearch"), 16, kernel_first},
      {"ausearch fails after printing", kernel_log, audit_log + "\nexit 2", 16, kernel_first},
      {"dmesg fails after printing", kernel_log + "\nexit 1", audit_log, 7, audit_first},
      {"no dmesg", missing("dmesg"), audit_log, 7, audit_first},
      {"neither", kernel_log + "\nexit 1", "exit 1", 0, ""},
  };
  passing_sudo();
  for (const Case& c : cases) {
    stub("dmesg", c.dmesg);
    stub("ausearch", c.ausearch);
    // The limit lies well above 23, so no case is cut short by it.
    auto denials = collector().get_avc_denials(100);
    ASSERT_EQ(denials.size(), c.want) << c.name;
    if (c.want != 0) {
      EXPECT_TRUE(denials[0].message.starts_with(c.first)) << c.name;
    }
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(CollectorTest, AvcDenialsRunDmesgThenAusearchThroughSudo) {
  passing_sudo();
  stub("dmesg", "echo '[1] audit: type=1400 audit(1.0:1): avc:  denied { a } scontext=s'");
  // Octal 035 is U+001D, where an audit line stops being read. What remains from "audit(" on
  // equals the kernel line's text, so the record counts once; with the separator kept the two
  // would differ and count 2.
  stub("ausearch", "printf 'type=AVC msg=audit(1.0:1): avc:  denied { a } scontext=s\\035\\n'");
  EXPECT_EQ(collector().get_avc_denials(),
            (std::vector<AVCDenial>{{1, "avc:  denied { a } scontext=s"}}));
  // The order matters: audit lines are checked against the kernel records already gathered, so
  // dmesg has to be read first.
  EXPECT_EQ(calls(), "dmesg\nausearch\n");
  refusing_sudo();
  EXPECT_TRUE(collector().get_avc_denials().empty());
}

// --- restorecon -------------------------------------------------------------

TEST_F(CollectorTest, RelabelPathsFromTheRealRun) {
  passing_sudo();
  stub("restorecon", "[ \"$*\" = '-nvR /' ] || exit 9\ncat '" +
                         fixture_path("real-selinux/commands/restorecon-nvR.stdout") + "'");
  // Paths are tallied by the directory that holds them, highest count first.
  EXPECT_EQ(collector().get_relabel_paths(),
            (std::vector<RelabelPath>{{"/etc", 3}, {"/etc/sudoers.d", 2}, {"/var/log", 1}}));
  EXPECT_EQ(collector().get_relabel_paths(1), (std::vector<RelabelPath>{{"/etc", 3}}));
  EXPECT_TRUE(collector().get_relabel_paths(0).empty());
}

TEST_F(CollectorTest, RelabelPathsAcceptExitStatusOneOnly) {
  passing_sudo();
  // The parent of /boot is the root, hence the single count for "/". The same output is used with
  // status 2 below, so only the status can make the difference.
  stub("restorecon", "echo 'Would relabel /boot from a to b'\nexit 1");
  EXPECT_EQ(collector().get_relabel_paths(), (std::vector<RelabelPath>{{"/", 1}}));
  stub("restorecon", "echo 'Would relabel /boot from a to b'\nexit 2");
  EXPECT_TRUE(collector().get_relabel_paths().empty());
  // The refusal also ends with status 1, which is accepted here, but it prints no line naming a
  // path, so nothing is counted.
  refusing_sudo();
  EXPECT_TRUE(collector().get_relabel_paths().empty());
}

// --- collect_status ------------------------------------------------------

TEST_F(CollectorTest, CollectStatusWithEverythingOffRunsNothing) {
  passing_sudo();
  // Gives the enforcement a value to find, so a switch that was ignored would show up in the
  // comparison.
  tree_.write("selinux/enforce", "1");
  EXPECT_EQ(collector().collect_status(Switches::none()), SELinuxStatus{});
  EXPECT_EQ(calls(), "");
}

TEST_F(CollectorTest, CollectStatusCallsEachSwitchedOnOperation) {
  passing_sudo();
  stdfs::create_directories(selinuxfs_ / "avc");
  // AVCStats has no field for lookups: 47805440, the sum of 47789673 hits and 15767 misses, is
  // left out and the expected record starts with the hits.
  tree_.write("selinux/avc/cache_stats",
              "lookups hits misses allocations reclaims frees\n"
              "47805440 47789673 15767 23556 14448 23051\n");
  tree_.write("selinux/enforce", "0");
  tree_.write("selinux/policyvers", "33");
  stdfs::create_directories(config_ / "targeted/policy");
  tree_.write("etc_selinux/config", "SELINUXTYPE=targeted\n");
  stub("semodule", "echo base");
  stub("dmesg", "echo '[1] avc:  denied { x } scontext=s'");
  stub("restorecon", "echo 'Would relabel /etc/x from a to b'");

  SELinuxStatus all = collector().collect_status();
  EXPECT_EQ(all, (SELinuxStatus{
                     .avc_stats = AVCStats{47789673, 15767, 23556, 14448, 23051},
                     .loaded_modules = {{"base"}},
                     .policy_enforcement = "permissive",
                     .alternative_policies = {"targeted"},
                     .policy_version = "33",
                     .policy_type = "targeted",
                     .avc_denials = {{1, "avc:  denied { x } scontext=s"}},
                     .relabel_paths = {{"/etc", 1}},
                 }));
  // ausearch has no stub here, yet it is listed because sudo notes the name before trying to run
  // it. One denials switch accounts for both dmesg and ausearch.
  EXPECT_EQ(calls(), "semodule\ndmesg\nausearch\nrestorecon\n");

  // sudo appends to this file, so the calls of the first run must be cleared before the second is
  // checked.
  stdfs::remove(root_ / "calls.log");
  Switches some;
  some.include_loaded_modules = false;
  some.include_relabel_paths = false;
  some.include_policy_type = false;
  SELinuxStatus part = collector().collect_status(some);
  EXPECT_TRUE(part.loaded_modules.empty());
  EXPECT_TRUE(part.relabel_paths.empty());
  EXPECT_EQ(part.policy_type, std::nullopt);
  EXPECT_EQ(part.policy_version, "33");
  EXPECT_EQ(calls(), "dmesg\nausearch\n");
}

// Each privileged read that gave nothing usable is recorded with its reason;
// ausearch finding nothing, or not installed, hides nothing.
TEST_F(CollectorTest, PrivilegedReadsThatGaveNothingAreRecorded) {
  const std::string refusal = fixture_path("real-selinux/commands/sudo-n-without-rights.stderr");
  // One sudo plays each outcome: semodule is refused, restorecon is not found, ausearch ends
  // silently with 1 as it does when nothing matches, and dmesg falls through to status 0 with no
  // output.
  stub("sudo",
       "case $1 in\n"
       "  semodule) cat '" +
           refusal +
           "' >&2; exit 1 ;;\n"
           "  restorecon) echo \"sudo: $1: command not found\" >&2; exit 1 ;;\n"
           "  ausearch) exit \"${AUSEARCH_STATUS:-1}\" ;;\n"
           "esac\n"
           "exit 0");
  SourceReads reads;
  SELinuxStatusCollector c = collector();
  // The collector keeps only this pointer, so reads must outlive the calls that note into it.
  // Attaching another object later redirects the notes.
  c.record_reads_in(&reads);
  c.collect_status();
  EXPECT_EQ(reads.unread(),
            (std::vector<UnreadSource>{
                {"sudo semodule -l", "sudo asked for a password and there is no terminal"},
                {"sudo restorecon -nvR /", "the command was not found"}}));

  stub("sudo",
       "[ \"$1\" = ausearch ] && { echo \"sudo: ausearch: command not found\" >&2; exit 1; }; exit "
       "0");
  // A fresh object for each scenario keeps the entries of the earlier one out of the comparison.
  SourceReads missing;
  c.record_reads_in(&missing);
  c.get_avc_denials();
  EXPECT_TRUE(missing.unread().empty());

  // The status is 1, as when ausearch finds nothing; the text on stderr is what turns it into a
  // recorded failure, and it is quoted in the reason.
  stub("sudo", "[ \"$1\" = ausearch ] && { echo 'ausearch: bad' >&2; exit 1; }; exit 0");
  SourceReads failed;
  c.record_reads_in(&failed);
  c.get_avc_denials();
  EXPECT_EQ(failed.unread(),
            (std::vector<UnreadSource>{{"sudo ausearch -m AVC,USER_AVC --raw -ts boot",
                                        "failed with exit status 1: ausearch: bad"}}));
}

TEST(Collector, DefaultPaths) {
  // Only the stored paths are compared, so the result does not depend on whether the machine has
  // SELinux.
  SELinuxStatusCollector collector;
  EXPECT_EQ(collector.selinuxfs(), "/sys/fs/selinux");
  EXPECT_EQ(collector.config_path(), "/etc/selinux");
}

}  // namespace
}  // namespace kavrel
