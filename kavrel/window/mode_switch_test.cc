#include "kavrel/window/mode_switch.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

TEST(ModeSwitch, ModeFromTheEnforceFile) {
  test_support::TempTree tree("mode");
  const std::string& dir = tree.root();
  struct Case {
    const char* content;
    const char* mode;
  };
  for (const Case& c :
       {Case{"1", "enforcing"}, Case{" 1\n", "enforcing"}, Case{"0", "permissive"},
        Case{"", "permissive"}, Case{"2", "permissive"}, Case{"enforcing", "permissive"}}) {
    tree.write("enforce", c.content);
    EXPECT_EQ(_get_selinux_mode(dir + "/enforce"), c.mode) << "'" << c.content << "'";
  }
  EXPECT_EQ(_get_selinux_mode(dir + "/missing"), std::nullopt);
  EXPECT_EQ(_get_selinux_mode(dir), std::nullopt);  // a directory cannot be read
}

}  // namespace
}  // namespace kavrel
