#include "kavrel/cli/help_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::help {
namespace {

using Chunks = std::vector<std::string_view>;
using Lines = std::vector<std::string>;

TEST(HelpFormat, SplitsHyphenatedWordsBetweenLetters) {
  struct Case {
    std::string_view text;
    Chunks chunks;
  };
  const std::vector<Case> cases = {
      {"human-readable text.", {"human-", "readable", " ", "text."}},
      {"'ps -auxZ'", {"'ps", " ", "-auxZ'"}},
      {"-nvR /'.", {"-nvR", " ", "/'."}},
      {"per-process", {"per-", "process"}},
      {"a-bc", {"a-bc"}},          // one letter before the hyphen
      {"ab-c", {"ab-c"}},          // one letter after it
      {"ab-c-d", {"ab-", "c-d"}},  // letter, hyphen, letter after
      {"x-y-zz", {"x-y-", "zz"}},  // letter, hyphen, letter before
      {"ab-c-de", {"ab-", "c-", "de"}},
      {"ab--cd", {"ab", "--", "cd"}},  // a dash between words
      {"a1-bc", {"a1-bc"}},
      {"ab-1c", {"ab-1c"}},
      {"self-re-entry", {"self-", "re-", "entry"}},
      {"a  \t b", {"a", "  \t ", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_chunks(c.text), c.chunks) << c.text;
}

TEST(HelpFormat, WrapsGreedilyAndCutsLongWords) {
  EXPECT_EQ(wrap("show this help message and exit", 20),
            (Lines{"show this help", "message and exit"}));
  EXPECT_EQ(wrap("Skip collecting per-process", 20), (Lines{"Skip collecting per-", "process"}));
  EXPECT_EQ(wrap("from /proc/<pid>/. x", 11), (Lines{"from /proc/", "<pid>/. x"}));
  EXPECT_EQ(wrap("a-b-c-d-e-f", 4), (Lines{"a-b-", "c-d-", "e-f"}));
  EXPECT_EQ(wrap("-----abc", 3), (Lines{"---", "--a", "bc"}));
  EXPECT_EQ(wrap("", 10), Lines{});
  EXPECT_EQ(wrap("exactly", 7), Lines{"exactly"});
}

TEST(HelpFormat, CollapsesWhitespace) {
  EXPECT_EQ(collapse_whitespace("  a \t\n b  "), "a b");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
}

TEST(HelpFormat, LaysOutEntriesAroundTheHelpColumn) {
  const std::vector<Entry> entries = {{"-a", "short"}, {"--a-long-label-here", "help text"}};
  // The column follows the longest label when that is short.
  EXPECT_EQ(layout_entries("opts", {{"-a", "x"}}, 78), "opts:\n  -a  x\n");
  EXPECT_EQ(layout_entries("opts", entries, 78),
            "opts:\n  -a                   short\n  --a-long-label-here  help text\n");
  // Labels longer than the column less 4 stand alone.
  EXPECT_EQ(layout_entries("opts", entries, 30),
            "opts:\n  -a      short\n  --a-long-label-here\n          help text\n");
}

}  // namespace
}  // namespace kavrel::help
