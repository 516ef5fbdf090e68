#include "kavrel/process/source_reads.h"

#include <gtest/gtest.h>

#include <string>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using Kind = CommandOutcome::Kind;

CommandOutcome ended(int status, std::string err = "") {
  CommandOutcome run;
  run.exit_status = status;
  run.err = std::move(err);
  return run;
}

CommandOutcome of_kind(Kind kind, std::string error = "") {
  CommandOutcome run;
  run.kind = kind;
  run.error = std::move(error);
  return run;
}

TEST(SourceReads, ReasonForEachWayAReadFails) {
  const std::string no_rights =
      test_support::fixture("real-selinux/commands/sudo-n-without-rights.stderr");
  const std::string semodule_as_user =
      test_support::fixture("real-selinux/commands/semodule-l-as-user.stderr");
  struct Case {
    CommandOutcome run;
    bool usable;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {ended(0), true, std::nullopt},
      // The reader decides what counts: restorecon's 1 is usable.
      {ended(1, "some file"), true, std::nullopt},
      // ... but not sudo's own 1.
      {ended(1, "sudo: restorecon: command not found\n"), true, "the command was not found"},
      {ended(1, "sudo: a password is required\n"), true,
       "sudo asked for a password and there is no terminal"},
      {of_kind(Kind::not_found), false, "sudo was not found"},
      {of_kind(Kind::start_failed, "Permission denied"), false,
       "sudo could not be started: Permission denied"},
      {of_kind(Kind::timed_out), false,
       "timed out after 10 seconds (a sudo that waits for a password counts)"},
      {ended(1, no_rights), false, "sudo asked for a password and there is no terminal"},
      {ended(1,
             "sudo: a terminal is required to read the password; either use the -S option to "
             "read from standard input or configure an askpass helper\nsudo: a password is "
             "required\n"),
       false, "sudo asked for a password and there is no terminal"},
      {ended(1, "sudo: no tty present and no askpass program specified\n"), false,
       "sudo asked for a password and there is no terminal"},
      {ended(1, "sudo: no password was provided\n"), false, "sudo refused: no password was given"},
      {ended(1, "Sorry, try again.\nsudo: 3 incorrect password attempts\n"), false,
       "sudo refused: the password was wrong"},
      {ended(1, "ann is not in the sudoers file.  This incident will be reported.\n"), false,
       "sudo refused: the user may not use sudo"},
      {ended(1, "Sorry, user ann is not allowed to execute '/usr/bin/dmesg' as root on h.\n"),
       false, "sudo refused: the user may not run this command as root"},
      {ended(1, "sudo: semodule: command not found\n"), false, "the command was not found"},
      {ended(127, "sh: 1: exec: semodule: not found\n"), false, "the command was not found"},
      {ended(1, semodule_as_user), false,
       "failed with exit status 1: libsemanage.semanage_create_store: Could not read from module "
       "store, active subdirectory at /var/lib/selinux/default/active. (Permission denied)."},
      {ended(0, "warning only"), false,
       "its output could not be used (none, or more than it may hold)"},
      {ended(2, "\n  \n"), false, "failed with exit status 2"},
      {ended(1, "x   y\t z" + std::string(300, 'w')), false,
       "failed with exit status 1: x y z" + std::string(195, 'w') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unread_reason(c.run, c.usable, 10s), c.reason) << c.run.err << c.run.error;
  }
  EXPECT_EQ(unread_reason(of_kind(Kind::timed_out), false, 1s),
            "timed out after 1 second (a sudo that waits for a password counts)");
  EXPECT_EQ(unread_reason(of_kind(Kind::timed_out), false, std::nullopt),
            "it was stopped before it ended");
  // A kind the mapping does not know yet reads as a run stopped early.
  EXPECT_EQ(unread_reason(of_kind(static_cast<Kind>(99)), false, 10s),
            "it was stopped before it ended");
}

TEST(SourceReads, RecordsTheUnreadInOrderAndSkipsAMissingOptionalTool) {
  SourceReads reads;
  reads.note({"sudo", "semodule", "-l"}, ended(0), true, 5s);
  reads.note({"sudo", "dmesg"}, of_kind(Kind::timed_out), false, 10s);
  reads.note({"sudo", "ausearch", "-m", "AVC"}, ended(1, "sudo: ausearch: command not found\n"),
             false, 10s, SourceReads::Tool::optional);
  reads.note({"sudo", "ausearch", "-m", "AVC"}, ended(1, "sudo: a password is required\n"), false,
             10s, SourceReads::Tool::optional);
  reads.note({"sudo", "restorecon", "-nvR", "/"}, ended(1, "sudo: restorecon: command not found"),
             false, 120s);
  EXPECT_EQ(
      reads.unread(),
      (std::vector<UnreadSource>{
          {"sudo dmesg", "timed out after 10 seconds (a sudo that waits for a password counts)"},
          {"sudo ausearch -m AVC", "sudo asked for a password and there is no terminal"},
          {"sudo restorecon -nvR /", "the command was not found"}}));
}

// Commands that root runs itself (no sudo in front) and those that never
// run at all: named by their own program, with no sudo wording; a missing
// optional one hides nothing. A command run twice (ps) counts once; after a
// declined password up front, sudo -n's refusal says so.
TEST(SourceReads, CommandsWithoutSudoAndSudoNeverPrompting) {
  SourceReads reads;
  reads.note({"ps", "-auxZ"}, of_kind(Kind::not_found), false, 10s);
  reads.note({"ps", "-auxZ"}, of_kind(Kind::not_found), false, 10s);
  reads.note({"uname", "-a"}, of_kind(Kind::start_failed, "Permission denied"), false, 5s);
  reads.note({"dmesg"}, of_kind(Kind::timed_out), false, 10s);
  reads.note({"semodule", "-l"}, ended(1, "is not allowed to execute"), false, 5s);
  reads.note({"ausearch", "-m", "AVC"}, of_kind(Kind::not_found), false, 10s,
             SourceReads::Tool::optional);
  reads.note({"sudo", "-n", "cat", "/sys/fs/selinux/policy"},
             ended(1, "sudo: a password is required\n"), false, 10s);
  reads.note_unread("/proc/<pid>/cmdline, limits and cgroup",
                    "2 entries of 1 process could not be read");
  EXPECT_EQ(
      reads.unread(),
      (std::vector<UnreadSource>{
          {"ps -auxZ", "ps was not found"},
          {"uname -a", "uname could not be started: Permission denied"},
          {"dmesg", "timed out after 10 seconds"},
          {"semodule -l", "failed with exit status 1: is not allowed to execute"},
          {"sudo -n cat /sys/fs/selinux/policy",
           "sudo was given no password when kavrel asked for it"},
          {"/proc/<pid>/cmdline, limits and cgroup", "2 entries of 1 process could not be read"}}));
}

}  // namespace
}  // namespace kavrel
