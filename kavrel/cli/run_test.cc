#include "kavrel/cli/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kavrel {
namespace {

TEST(RunFlow, ModeFromTheEnforceFile) {
  char tmpl[] = "/tmp/kavrel-mode-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    const char* content;
    const char* mode;
  };
  for (const Case& c :
       {Case{"1", "enforcing"}, Case{" 1\n", "enforcing"}, Case{"0", "permissive"},
        Case{"", "permissive"}, Case{"2", "permissive"}, Case{"enforcing", "permissive"}}) {
    std::ofstream(dir + "/enforce", std::ios::trunc) << c.content;
    EXPECT_EQ(_get_selinux_mode(dir + "/enforce"), c.mode) << "'" << c.content << "'";
  }
  EXPECT_EQ(_get_selinux_mode(dir + "/missing"), std::nullopt);
  EXPECT_EQ(_get_selinux_mode(dir), std::nullopt);  // a directory cannot be read
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavrel
