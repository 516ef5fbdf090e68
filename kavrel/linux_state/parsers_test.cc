/*
 * Feeds the parsers literal text and recorded listings, with no file system or command of the
 * collector involved. Single-line functions are checked first on odd input, then the whole-listing
 * functions, which pass each line through the stateful line parsers and then take the result. The
 * rules that need the whole output, dropping the header and trimming the very end, therefore show
 * only in the latter. Most edge cases sit in tables, where the input is printed on failure to
 * identify the row.
 */
#include "kavrel/linux_state/parsers.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"

namespace kavrel::linux_state {
namespace {

using Fields = std::vector<std::string_view>;

using test_support::fixture;

TEST(PrettyName, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Trimming comes before the quotes are removed, so blanks inside the quotes survive. All quotes
  // at either end go, however many, while inner ones stay. `PRETTY_NAMEX` starts with the key but
  // is not followed by "=", and `#` keeps a line from starting with it. The last rows use other
  // line breaks (CR, U+2028, the group separator) and non-ASCII white space.
  const Case cases[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"   \tPRETTY_NAME=\"Spaced\"  \n", "Spaced"},
      {"PRETTY_NAME='Single'\n", "'Single'"},
      {"PRETTY_NAME=\n", ""},
      {"PRETTY_NAME=\"\"\n", ""},
      {"PRETTY_NAME=\"\"\"Many\"\"\n", "Many"},
      {"PRETTY_NAME=\"Say \"hi\" now\"\n", "Say \"hi\" now"},
      {"PRETTY_NAME=\" inner space \"\n", " inner space "},
      {"PRETTY_NAME=a=b\n", "a=b"},
      {"PRETTY_NAME=\"Esc\\\"aped\"\n", "Esc\\\"aped"},
      {"PRETTY_NAME=First\nPRETTY_NAME=Second\n", "First"},
      {"#PRETTY_NAME=Commented\n", std::nullopt},
      {"PRETTY_NAMEX=Longer\n", std::nullopt},
      {"pretty_name=lower\n", std::nullopt},
      {"NAME=Only\nID=x\n", std::nullopt},
      {"", std::nullopt},
      {"ID=x\rPRETTY_NAME=AfterCR\r", "AfterCR"},
      {"ID=x\u2028PRETTY_NAME=AfterLS", "AfterLS"},
      {"ID=x\x1dPRETTY_NAME=AfterGS", "AfterGS"},
      {"\u00a0PRETTY_NAME=\"Nbsp\"\u3000", "Nbsp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pretty_name(c.text), c.expected) << c.text;
  }
}

TEST(PrettyName, RealReleaseFile) {
  EXPECT_EQ(parse_pretty_name(fixture("real-selinux/os-release")),
            "Debian GNU/Linux 12 (bookworm)");
}

TEST(Cmdline, FirstElement) {
  using namespace std::string_literals;
  // No bytes at all means no name, whereas a leading NUL two lines on means an empty one.
  EXPECT_EQ(first_cmdline_element(""), std::nullopt);
  EXPECT_EQ(first_cmdline_element("/sbin/init\0splash\0"s), "/sbin/init");
  EXPECT_EQ(first_cmdline_element("\0rest\0"s), "");
  // A process may overwrite its command line with a title without any NUL; all of it is then the
  // first element.
  EXPECT_EQ(first_cmdline_element("sshd: user [priv]"), "sshd: user [priv]");
  // Split so that `b` is not read as a further digit of the hex escape.
  EXPECT_EQ(first_cmdline_element("a\xff"
                                  "b\0c"s),
            "a\uFFFDb");
  // The NUL cuts a three-byte sequence after its second byte. Those two bytes together become one
  // U+FFFD, and the `x` behind the NUL plays no part.
  EXPECT_EQ(first_cmdline_element("\xe2\x82\0x"s), "\uFFFD");
}

TEST(Listing, HeaderDroppedAndWholeOutputTrimmed) {
  // Blank lines before the header and after the last line are the trim's,
  // the first line that is not blank is the header, and the last line loses
  // its trailing white space; a last line that gives no entry leaves the
  // entry before it whole.
  const std::string a = "a_t root 1 0.0 0.0 10 20 ? S 04:04 0:00 one  ";
  // U+2028 is white space to the trim but no line break here, because listings are split at LF
  // only. So this command ends as "two" when it comes last.
  const std::string b = "b_t root 2 0.0 0.0 10 20 ? S 04:04 0:00 two \u2028 ";
  struct Case {
    std::string output;
    std::vector<std::string> commands;
  };
  // In the fourth row the process line itself is taken as the header and lost. In the fifth, a
  // line holding only a no-break space is blank and cannot be the header. In the row with `short
  // line`, that line is the last one, so the trim does not touch the command before it.
  const Case cases[] = {
      {"", {}},
      {" \n\n ", {}},
      {"HEADER\n", {}},
      {a + "\n", {}},
      {"\n \u00a0\nHEADER\n" + a + "\n\n" + b + "\n \n\n", {"one  ", "two"}},
      {"HEADER\n" + a, {"one"}},
      {"HEADER\n" + a + "\nshort line  \n", {"one  "}},
      {"HEADER\n" + a + "\n" + b, {"one  ", "two"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> commands;
    for (const auto& e : parse_ps_overview(c.output)) commands.push_back(e.command);
    EXPECT_EQ(commands, c.commands) << c.output;
    // The context map takes the same lines (their pids differ).
    EXPECT_EQ(parse_context_map(c.output).size(), c.commands.size()) << c.output;
  }
}

TEST(ContextMap, Lines) {
  // Three fields are the minimum, since the pid is the third.
  EXPECT_EQ(parse_context_line("a b"), std::nullopt);
  EXPECT_EQ(parse_context_line("a b x"), std::nullopt);
  EXPECT_EQ(parse_context_line("   "), std::nullopt);
  // The returned context is a view into the line passed in; it stays valid here because a literal
  // outlives the test.
  auto line = parse_context_line("  ctx:r:t:s0  root  42  rest of it");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->pid, 42);
  EXPECT_EQ(line->context, "ctx:r:t:s0");
  // An em space and a tab separate fields just as a blank does, and a pid may carry a plus sign.
  auto bare = parse_context_line("-\u2003u\t+7");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->pid, 7);
  EXPECT_EQ(bare->context, "-");
}

TEST(ContextMap, LaterLineReplacesAndBadLinesSkipped) {
  auto map = parse_context_map(
      "LABEL USER PID\n"
      "a_t root 1 x\n"
      "b_t root 2\n"
      "short 3\n"
      "c_t root nan\n"
      "d_t root 1\n");
  // Pid 1 first maps to `a_t` and then to `d_t`, which wins. `b_t` has exactly three fields and is
  // enough; `short 3` has two, and `nan` is no integer.
  EXPECT_EQ(map, (std::map<std::int64_t, std::string>{{1, "d_t"}, {2, "b_t"}}));
  EXPECT_TRUE(parse_context_map("").empty());
  EXPECT_TRUE(parse_context_map("1 2 3\n").empty());  // the first line is always dropped
}

TEST(ContextMap, RealListing) {
  auto map = parse_context_map(fixture("real-selinux/commands/ps-auxZ.stdout"));
  // A lower bound suffices, as the exact contents are checked on the two pids below.
  ASSERT_GE(map.size(), 100u);
  EXPECT_EQ(map.at(1), "system_u:system_r:init_t:s0");
  EXPECT_EQ(map.at(2), "system_u:system_r:kernel_t:s0");
}

TEST(ContextMap, ThisMachineListingHasDashLabels) {
  auto map = parse_context_map(fixture("this-machine/ps-auxZ.stdout"));
  ASSERT_FALSE(map.empty());
  for (const auto& [pid, context] : map) EXPECT_EQ(context, "-") << pid;
}

TEST(Overview, SplitFields) {
  EXPECT_EQ(split_overview_fields(""), Fields{});
  // White space behind the last field is skipped and does not produce an empty field.
  EXPECT_EQ(split_overview_fields("  a  b "), (Fields{"a", "b"}));
  EXPECT_EQ(split_overview_fields("1 2 3 4 5 6 7 8 9 10 11"),
            (Fields{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  // Eleven fields followed by blanks remain eleven; a twelfth exists only if something other than
  // white space follows.
  EXPECT_EQ(split_overview_fields("1 2 3 4 5 6 7 8 9 10 11   "),
            (Fields{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  // The tab and blank before the command are skipped, but from its first character on the text is
  // kept as it is, with double blanks, U+3000 and the trailing blanks.
  EXPECT_EQ(split_overview_fields(" 1 2 3 4 5 6 7 8 9 10 11\t cmd  a\u3000b  "),
            (Fields{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "cmd  a\u3000b  "}));
}

TEST(Overview, LineTable) {
  struct Case {
    std::string line;
    bool parses;
    std::string command;
  };
  // Exactly eleven fields, up to and including TIME, so a line made of this alone has an empty
  // command.
  const std::string head = "ctx_t root 10 0.0 0.1 2000 300 ? Ss 04:04 0:00";
  // Rejected rows have either ten fields or a PID, VSZ or RSS that is not a whole decimal number:
  // `2.5`, `2000K` and `3M` all fail. `2_000` passes because an underscore between digits is
  // accepted.
  const Case cases[] = {
      {head + " /bin/x", true, "/bin/x"},
      {head, true, ""},
      {head + "   ", true, ""},
      {head + " a  b   c  ", true, "a  b   c  "},
      {"ctx_t root 10 0.0 0.1 2000 300 ? Ss 04:04", false, ""},
      {"ctx_t root x 0.0 0.1 2000 300 ? Ss 04:04 0:00 c", false, ""},
      {"ctx_t root 10 0.0 0.1 2.5 300 ? Ss 04:04 0:00 c", false, ""},
      {"ctx_t root 10 0.0 0.1 2000K 300 ? Ss 04:04 0:00 c", false, ""},
      {"ctx_t root 10 0.0 0.1 2000 3M ? Ss 04:04 0:00 c", false, ""},
      {"ctx_t root 10 0.0 0.1 2_000 300 ? Ss 04:04 0:00 c", true, "c"},
  };
  for (const auto& c : cases) {
    auto entry = parse_overview_line(c.line);
    // Stops at the first wrong row, before the command of a missing entry could be looked at.
    ASSERT_EQ(entry.has_value(), c.parses) << c.line;
    if (entry) {
      EXPECT_EQ(entry->command, c.command) << c.line;
    }
  }
  auto entry =
      parse_overview_line("-  alice  4242 1.0 2.0 123456 7890 pts/0 R+ 10:00 0:01 top -d 1");
  ASSERT_TRUE(entry);
  // Compares the whole entry, which shows that columns not kept, such as %CPU and TTY, do not
  // shift the others, and that a command with arguments stays one field.
  EXPECT_EQ(*entry, (ProcessOverviewEntry{.pid = 4242,
                                          .selinux_context = "-",
                                          .user = "alice",
                                          .vsz = 123456,
                                          .rss = 7890,
                                          .stat = "R+",
                                          .command = "top -d 1"}));
}

TEST(Overview, WholeOutput) {
  const std::string line1 = "a_t root 1 0.0 0.0 10 20 ? S 04:04 0:00 one  two  ";
  const std::string line2 = "b_t root 1 0.0 0.0 30 40 ? S 04:04 0:00 last   ";
  EXPECT_TRUE(parse_ps_overview("LABEL USER PID %CPU\n").empty());
  EXPECT_TRUE(parse_ps_overview("").empty());
  // The first line is dropped whatever it holds.
  EXPECT_TRUE(parse_ps_overview(line1 + "\n").empty());
  // The short line in the middle is skipped without ending the listing. `line1` keeps its trailing
  // blanks because another line follows it.
  auto entries = parse_ps_overview("HEADER\n" + line1 + "\nshort line\n" + line2 + "\n");
  ASSERT_EQ(entries.size(), 2u);  // same pid twice: both kept
  EXPECT_EQ(entries[0].command, "one  two  ");
  EXPECT_EQ(entries[1].command, "last");  // lost to the trim of the whole output
  EXPECT_EQ(entries[1].vsz, 30);
  EXPECT_EQ(entries[1].rss, 40);
}

TEST(Overview, RealListing) {
  auto entries = parse_ps_overview(fixture("real-selinux/commands/ps-auxZ.stdout"));
  ASSERT_GE(entries.size(), 100u);
  EXPECT_EQ(entries[0], (ProcessOverviewEntry{.pid = 1,
                                              .selinux_context = "system_u:system_r:init_t:s0",
                                              .user = "root",
                                              .vsz = 54128,
                                              .rss = 36316,
                                              .stat = "Ss",
                                              .command = "/sbin/init"}));
  // The brackets are part of the command text and are not removed.
  EXPECT_EQ(entries[1].command, "[kthreadd]");
}

TEST(Overview, ThisMachineListing) {
  const std::string out = fixture("this-machine/ps-auxZ.stdout");
  auto entries = parse_ps_overview(out);
  // Every process line of a real listing parses: all but the header.
  EXPECT_EQ(entries.size(), text::split_lf(text::trim(out)).size() - 1);
  for (const auto& e : entries) {
    EXPECT_EQ(e.selinux_context, "-");
    EXPECT_FALSE(e.command.empty()) << e.pid;
  }
}

}  // namespace
}  // namespace kavrel::linux_state
