/*
 * Checks the command line code with three tables: lines against their parameters, values against
 * being zero, and lines against the overrides they cause. The last table sends its lines through
 * parse first, so a parsing error can show up there too.
 */
#include "kavrel/findings/kernel_cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::cmdline {
namespace {

TEST(KernelCmdline, ParsesAsTheKernelDoes) {
  using P = Parameter;
  struct Case {
    const char* line;
    std::vector<P> params;
  };
  // Whole lists are compared, which also tells an absent value from an empty one: in "enforcing=
  // x" the first has an empty value and the second none.
  const Case cases[] = {
      {"", {}},
      {"  \n", {}},
      {"ro quiet\n", {{"ro", {}}, {"quiet", {}}}},
      {"root=UUID=ab-cd console=ttyS0,115200",
       {{"root", "UUID=ab-cd"}, {"console", "ttyS0,115200"}}},
      {"enforcing= x", {{"enforcing", ""}, {"x", {}}}},
      // Quotes keep white space inside a value and are dropped around it.
      {"acpi_osi=\"Windows 2015\" a", {{"acpi_osi", "Windows 2015"}, {"a", {}}}},
      {"\"dyndbg=file a.c +p\" b", {{"dyndbg", "file a.c +p"}, {"b", {}}}},
      {"\"quoted word\"", {{"quoted word", {}}}},
      // Whatever follows a lone "--" belongs to init.
      {"quiet -- selinux=0 --init", {{"quiet", {}}}},
      {"a --x b", {{"a", {}}, {"--x", {}}, {"b", {}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.line), c.params) << c.line;
}

TEST(KernelCmdline, ZeroAsTheKernelReadsIt) {
  for (const char* zero : {"0", "00", "0x0", "0X00", "+0", "0\n"}) {
    EXPECT_TRUE(reads_as_zero(zero)) << zero;
  }
  // Near misses: "0x" has no digit after its prefix, "-0" has a sign that is not dropped, and "0 "
  // ends in a space where only a newline is allowed.
  for (const char* other : {"", "1", "01", "0x", "no", "-0", "0 "}) {
    EXPECT_FALSE(reads_as_zero(other)) << other;
  }
}

TEST(KernelCmdline, WhatKeepsSELinuxFromItsConfiguration) {
  struct Case {
    const char* line;
    std::vector<std::string> disabling;
    std::vector<std::string> permissive;
  };
  // Parameters are expected back in their own spelling, such as selinux=0x0. Each line states both
  // lists, so a parameter landing in the wrong one fails as well.
  const Case cases[] = {
      {"ro quiet security=selinux", {}, {}},
      {"selinux=1 enforcing=1", {}, {}},
      {"selinux=0", {"selinux=0"}, {}},
      {"enforcing=0", {}, {"enforcing=0"}},
      {"enforcing=00 selinux=0x0", {"selinux=0x0"}, {"enforcing=00"}},
      // The last value counts.
      {"enforcing=0 enforcing=1", {}, {}},
      {"selinux=1 selinux=0", {"selinux=0"}, {}},
      // A value the kernel cannot read leaves the default.
      {"enforcing=off", {}, {}},
      {"security=apparmor", {"security=apparmor"}, {}},
      {"security=", {"security="}, {}},
      // lsm= decides, and security= is then ignored.
      {"lsm=landlock,yama,apparmor security=selinux", {"lsm=landlock,yama,apparmor"}, {}},
      {"lsm=yama,selinux security=apparmor", {}, {}},
      {"lsm=selinuxfoo", {"lsm=selinuxfoo"}, {}},
      {"enforcing", {}, {}},
      {"-- enforcing=0", {}, {}},
  };
  // The line is printed on failure, since the cases have no names.
  for (const Case& c : cases) {
    Overrides o = selinux_overrides(parse(c.line));
    EXPECT_EQ(o.disabling, c.disabling) << c.line;
    EXPECT_EQ(o.permissive, c.permissive) << c.line;
  }
}

}  // namespace
}  // namespace kavrel::cmdline
