#include "kavrel/cli/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

// Only the readings that the run's own switch caused are put right; anything
// else the machine reported stands.
TEST(RunFlow, RestoredModeReplacesOnlyPermissiveReadings) {
  struct Case {
    const char* mode;
    std::optional<std::string> enforcement;
    const char* want_mode;
    std::optional<std::string> want_enforcement;
  };
  for (const Case& c : {Case{"permissive", "permissive", "enforcing", "enforcing"},
                        Case{"permissive", std::nullopt, "enforcing", std::nullopt},
                        Case{"enforcing", "2", "enforcing", "2"},
                        Case{"disabled", "permissive", "disabled", "enforcing"},
                        Case{"unknown", "enforcing", "unknown", "enforcing"}}) {
    SELinuxReport report{.present = true,
                         .current_mode = c.mode,
                         .configured_mode = "enforcing",
                         .policy_type = std::nullopt,
                         .policy_version = std::nullopt,
                         .booleans = {},
                         .warnings = {}};
    report.selinux_status = SELinuxStatus{.policy_enforcement = c.enforcement};
    record_restored_mode(report);
    EXPECT_EQ(report.current_mode, c.want_mode) << c.mode;
    EXPECT_EQ(report.selinux_status->policy_enforcement, c.want_enforcement) << c.mode;
    EXPECT_EQ(report.configured_mode, "enforcing");
  }
  SELinuxReport bare{.present = true,
                     .current_mode = "permissive",
                     .configured_mode = std::nullopt,
                     .policy_type = std::nullopt,
                     .policy_version = std::nullopt,
                     .booleans = {},
                     .warnings = {}};
  record_restored_mode(bare);
  EXPECT_EQ(bare.current_mode, "enforcing");
  EXPECT_FALSE(bare.selinux_status.has_value());
}

// The success line of an export that cannot be written is an export failure
// carrying the system's own error for that line.
TEST(RunFlow, ExportLineThatCannotBeWrittenFails) {
  if (fs::exists("/sys/fs/selinux/enforce")) GTEST_SKIP() << "SELinux here: the run would switch";
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test_support::TempTree tree("export-line");
  const std::string& dir = tree.root();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int out = ::open("/dev/full", O_WRONLY);
    int err = ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(99);
    // Only file reads: no command runs and /proc is not read.
    ::_exit(main(std::vector<std::string>{
        "--export", dir + "/r.txt", "--no-booleans", "--no-proc-data", "--no-ps-overview",
        "--no-linux-type-version", "--no-loaded-modules", "--no-avc-denials"}));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(fs::read_text(dir + "/stderr"),
            "\u274c Export failed: [Errno 28] No space left on device\n");
  EXPECT_TRUE(fs::is_regular_file(dir + "/r.txt"));  // a file written is left in place
}

}  // namespace
}  // namespace kavrel
