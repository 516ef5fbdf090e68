#include "kavrel/process/privilege.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kavrel/base/test_support.h"
#include "kavrel/process/job_control.h"

namespace kavrel {
namespace {

using Argv = std::vector<std::string>;

// Restores the process-wide way after each test.
class Privilege : public ::testing::Test {
 protected:
  ~Privilege() override { privilege::use(privilege::Way::sudo); }
  test_support::TempTree tree_{"privilege"};
};

TEST_F(Privilege, CommandForEachWay) {
  EXPECT_EQ(privilege::way(), privilege::Way::sudo) << "the default";
  EXPECT_EQ(privilege::command({"semodule", "-l"}), (Argv{"sudo", "semodule", "-l"}));
  privilege::use(privilege::Way::sudo_never_prompt);
  EXPECT_EQ(privilege::command({"dmesg"}), (Argv{"sudo", "-n", "dmesg"}));
  privilege::use(privilege::Way::direct);
  EXPECT_EQ(privilege::command({"setenforce", "1"}), (Argv{"setenforce", "1"}));
}

// Root without sudo on PATH runs its commands itself; with one through it,
// also when that one cannot be started (its failure is then named).
TEST_F(Privilege, RootWithoutSudoRunsDirectly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the choice is root's";
  tree_.write("plain/sudo", "#!/bin/sh\n", 0644);
  tree_.mkdir("dir/sudo");
  tree_.write("real/sudo", "#!/bin/sh\n", 0755);
  struct Case {
    std::string path;
    privilege::Way want;
  };
  tree_.mkdir("empty");
  const Case cases[] = {Case{tree_.path("empty"), privilege::Way::direct},
                        Case{tree_.path("empty") + ":" + tree_.path("real"), privilege::Way::sudo},
                        Case{tree_.path("plain"), privilege::Way::sudo},
                        Case{tree_.path("dir"), privilege::Way::sudo}};
  for (const Case& c : cases) {
    test_support::ScopedPath path(c.path);
    EXPECT_EQ(privilege::detect(), c.want) << c.path;
  }
}

// Without a terminal nothing is asked, and the way stays as it was.
TEST_F(Privilege, NoTerminalNoQuestion) {
  if (job_control::has_terminal()) GTEST_SKIP() << "runs on a terminal";
  EXPECT_EQ(privilege::ask_password_once(std::chrono::seconds(1)), privilege::Asked::not_needed);
  EXPECT_EQ(privilege::way(), privilege::Way::sudo);
}

}  // namespace
}  // namespace kavrel
