/*
 * Pins how the table parser turns arguments into uses or into the text that ends a run, and how
 * the width is chosen from COLUMNS, the terminal and the default of 80. The parser tests build a
 * small table of their own, so they do not depend on kavrel's options. The environment tests
 * change COLUMNS for the whole process, so a fixture saves and restores it around each one.
 */
#include "kavrel/cli/option_parser.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kavrel {
namespace {

TEST(OptionTableParser, UsesComeInCommandLineOrderWithTheirRows) {
  const OptionTableParser parser("prog", "A parser of its own.",
                                 {{{"-h", "--help"}, OptionSpec::Kind::help, "help", ""},
                                  {{"--out"}, OptionSpec::Kind::value, "where", "FILE"},
                                  {{"--verbose"}, OptionSpec::Kind::flag, "more", ""}});
  // "--verb" is a prefix of "--verbose" alone, so it becomes row 2; "--out=a" and "--out b" both
  // become row 1 with their value.
  ParseOutcome r = parser.parse_args({"--verb", "--out=a", "--verbose", "--out", "b"}, 80);
  ASSERT_TRUE(r.uses.has_value()) << r.output;
  EXPECT_EQ(*r.uses,
            (std::vector<OptionUse>{{2, std::nullopt}, {1, "a"}, {2, std::nullopt}, {1, "b"}}));
  EXPECT_EQ(parser.options().size(), 3u);

  // Options act from left to right: -h is reached before the --out that lacks a value, so the
  // result is the help and not an error.
  r = parser.parse_args({"--verbose", "-h", "--out"}, 80);
  EXPECT_FALSE(r.uses.has_value());
  EXPECT_EQ(r.output, parser.format_help(80));
  r = parser.parse_args({"x"}, 80);
  EXPECT_EQ(r.output,
            "usage: prog [-h] [--out FILE] [--verbose]\nprog: error: unrecognized "
            "arguments: x\n");
}

TEST(TerminalWidth, ResolvesColumnsThenTerminalThenDefault) {
  EXPECT_EQ(resolve_terminal_width("120", 0), 120);
  EXPECT_EQ(resolve_terminal_width(" +1_20 ", 50), 120);
  EXPECT_EQ(resolve_terminal_width("1", 50), 1);
  for (const char* bad : {"", "abc", "0", "-5", "12x", "1.5"}) {
    EXPECT_EQ(resolve_terminal_width(bad, 50), 50) << bad;
    EXPECT_EQ(resolve_terminal_width(bad, 0), 80) << bad;
  }
  EXPECT_EQ(resolve_terminal_width(std::nullopt, 132), 132);
  EXPECT_EQ(resolve_terminal_width(std::nullopt, 0), 80);
  // Large values are capped at a million, not rejected.
  EXPECT_EQ(resolve_terminal_width("99999999999999", 0), 1'000'000);
  // Beyond 64 bits it is still a positive whole number.
  EXPECT_EQ(resolve_terminal_width(" +99_999999999999999999999 ", 50), 1'000'000);
  EXPECT_EQ(resolve_terminal_width("-99999999999999999999999", 50), 50);
  EXPECT_EQ(resolve_terminal_width("99999999999999999999999x", 50), 50);
}

class ColumnsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may not survive the setenv calls of the
    // test.
    if (const char* old = std::getenv("COLUMNS")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("COLUMNS", saved_->c_str(), 1);
    } else {
      unsetenv("COLUMNS");
    }
  }
  static int terminal_columns() {
    winsize size{};
    // The ioctl fails when stdout is no terminal, as under a pipe; 80 is expected then.
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  }
  std::optional<std::string> saved_;
};

TEST_F(ColumnsEnv, ReadsTheEnvironment) {
  setenv("COLUMNS", "57", 1);
  EXPECT_EQ(terminal_width(), 57);
  for (const char* bad : {"wide", "0", "-3"}) {
    setenv("COLUMNS", bad, 1);
    EXPECT_EQ(terminal_width(), terminal_columns()) << bad;
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(terminal_width(), terminal_columns());
}

}  // namespace
}  // namespace kavrel
