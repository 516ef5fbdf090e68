/*
 * Checks the three parsers with tables of literal inputs and expected results, without touching a
 * file system. Each loop prints the input on failure, which tells the rows of a table apart.
 */
#include "kavrel/policy/selinux_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kavrel {
namespace {

// "11" and "enforcing" guard against prefix matching and against taking the mode's name for its
// number.
TEST(SelinuxText, ModeFromEnforceText) {
  struct Case {
    const char* content;
    const char* mode;
  };
  for (const Case& c :
       {Case{"1\n", "enforcing"}, Case{"1", "enforcing"}, Case{" 1 \n", "enforcing"},
        Case{"0", "permissive"}, Case{"", "permissive"}, Case{"2", "permissive"},
        Case{"enforcing", "permissive"}, Case{"11", "permissive"}}) {
    EXPECT_EQ(mode_from_enforce(c.content), c.mode) << "enforce: \"" << c.content << "\"";
  }
}

TEST(SelinuxText, BooleanFile) {
  struct Case {
    const char* content;
    std::optional<BooleanValues> values;
  };
  // "2 1" has the right shape, so it parses, with the first value false. A wrong word count, as in
  // "1" or "1 0 1", gives no value at all.
  const Case cases[] = {
      {"1 0", BooleanValues{true, false}},
      {" 0\t1 ", BooleanValues{false, true}},
      {"1 1\n", BooleanValues{true, true}},
      {"2 1", BooleanValues{false, true}},
      {"1", std::nullopt},
      {"1 0 1", std::nullopt},
      {"", std::nullopt},
      {"  \n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_boolean_file(c.content), c.values) << "content: \"" << c.content << "\"";
  }
}

TEST(SelinuxText, ConfigValue) {
  struct Case {
    const char* config;
    const char* key;
    std::optional<std::string> value;
  };
  // "SELINUX=" must give an empty string, distinct from nullopt for a missing key. The SELINUXTYPE
  // rows rule out prefix matches, and the repeated key shows that the first line wins. The last
  // rows with text expect CRLF, a lone CR and U+2028 each to end a line.
  const Case cases[] = {
      {"SELINUX=enforcing\n", "SELINUX", "enforcing"},
      {"  SELINUX = enforcing  \n", "SELINUX", "enforcing"},
      {"SELINUX=permissive # for now\n", "SELINUX", "permissive # for now"},
      {"SELINUX=\"enforcing\"\n", "SELINUX", "\"enforcing\""},
      {"SELINUX=\n", "SELINUX", ""},
      {"#SELINUX=enforcing\n", "SELINUX", std::nullopt},
      {"  # SELINUX=enforcing\n", "SELINUX", std::nullopt},
      {"selinux=enforcing\n", "SELINUX", std::nullopt},
      {"SELINUXTYPE=targeted\n", "SELINUX", std::nullopt},
      {"SELINUXTYPE=targeted\n", "SELINUXTYPE", "targeted"},
      {"SELINUX\nSELINUX=permissive\n", "SELINUX", "permissive"},
      {"SELINUX=enforcing\nSELINUX=permissive\n", "SELINUX", "enforcing"},
      {"SELINUX=a=b\n", "SELINUX", "a=b"},
      {"A=1\r\nSELINUX=mls\r\n", "SELINUX", "mls"},
      {"A=1\rSELINUX=cr\r", "SELINUX", "cr"},
      {"A=1\u2028SELINUX=ls", "SELINUX", "ls"},
      {"", "SELINUX", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_config_value(c.config, c.key), c.value) << "config: \"" << c.config << "\"";
  }
}

}  // namespace
}  // namespace kavrel
