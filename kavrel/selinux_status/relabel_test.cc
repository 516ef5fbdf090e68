/*
 * Checks how restorecon output becomes a tally of directories. relabel_target finds the path a
 * line names, and count_relabel_paths counts each such path under its parent directory and ranks
 * the directories by count, with ties in first-seen order. The table covers the matching of single
 * lines; the tests after it cover counting, limits and very long input.
 */
#include "kavrel/selinux_status/relabel.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

using test_support::fixture;

using Paths = std::vector<RelabelPath>;

TEST(RelabelTarget, Table) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  // A "relabel" that does not fit only moves the search on. In "relabelingx /a relabel /b" the
  // word at offset 0 is followed by "ingx", which fits neither with nor without "ing", so /a is
  // passed over and the word at offset 15 gives /b.
  const Case cases[] = {
      {"Would relabel /etc/a from x to y", "/etc/a"},
      {"  RELABELING   /x  ", "/x"},
      {"Relabeling /boot to x", "/boot"},
      {"relabel\t/a b", "/a"},
      {"relabel / from x", std::nullopt},  // the root alone
      {"relabel /", std::nullopt},         // likewise, once trimmed
      {"relabeled /x", std::nullopt},      // only "ing" or white space may follow
      {"relabel ing /x", std::nullopt},
      {"relabelin /x", std::nullopt},
      {"relabel/x", std::nullopt},
      {"relabelingx /a relabel /b", "/b"},  // the first "relabel" does not fit
      {"would  relabel relabel /q", "/q"},
      {"relabelrelabel /x", "/x"},
      {"xrelabel /y", "/y"},
      {"rElAbEl //", "//"},
      {"relabel\u00a0/\u00e9x\u3000y", "/\u00e9x"},  // Unicode white space around the path
      {"relabel /\u00a0", std::nullopt},
      {"relabel\u0131ng /dotless", "/dotless"},  // U+0131 and U+0130 match "i" without case
      {"relabel\u0130NG /dotted", "/dotted"},
      {"relabel\u00edng /x", std::nullopt},
      {"no word here /x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = relabel_target(c.line);
    EXPECT_EQ(path ? std::optional<std::string>(std::string(*path)) : std::nullopt, c.want)
        << c.line;
  }
}

TEST(CountRelabelPaths, CountsPerParentDirectory) {
  EXPECT_EQ(count_relabel_paths("Would relabel /etc/a from x to y\n"
                                "Would relabel /var/c from x to y\n"
                                "Would relabel /etc/b from x to y\n",
                                10),
            (Paths{{"/etc", 2}, {"/var", 1}}));
}

TEST(CountRelabelPaths, PathCutAtSpace) {
  EXPECT_EQ(count_relabel_paths("Would relabel /srv/my dir/file from a to b\n", 10),
            (Paths{{"/srv", 1}}));
}

// "/" alone names no path, so the single count for the root comes from /boot, whose parent
// directory is "/".
TEST(CountRelabelPaths, RootLinesAndOtherLinesIgnored) {
  EXPECT_EQ(count_relabel_paths("Would relabel / from a to b\n"
                                "relabeled /x\n"
                                "\n   \n"
                                "restorecon: warning\n"
                                "Would relabel /boot from a to b\n",
                                10),
            (Paths{{"/", 1}}));
}

// /a reaches two before /b does, yet /b ranks first because it was seen first. The limit of -2
// drops the last two of the three directories and leaves /b.
TEST(CountRelabelPaths, LimitsAndTies) {
  std::string out = "relabel /b/1\nrelabel /a/1\nrelabel /a/2\nrelabel /c/1\nrelabel /b/2\n";
  EXPECT_EQ(count_relabel_paths(out, 2), (Paths{{"/b", 2}, {"/a", 2}}));
  EXPECT_EQ(count_relabel_paths(out, 0), Paths{});
  EXPECT_EQ(count_relabel_paths(out, -2), (Paths{{"/b", 2}}));
}

TEST(CountRelabelPaths, RealOutput) {
  EXPECT_EQ(count_relabel_paths(fixture("real-selinux/commands/restorecon-nvR.stdout"), 1000),
            (Paths{{"/etc", 3}, {"/etc/sudoers.d", 2}, {"/var/log", 1}}));
}

TEST(CountRelabelPaths, EnormousLines) {
  std::string path = "/" + std::string(10'000'000, 'p');
  // The result is a view into a temporary string that ends with this statement, so the test
  // compares its size and must not read its characters.
  auto target = relabel_target("Would relabel " + path + " from a to b");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->size(), path.size());
  EXPECT_FALSE(relabel_target(std::string(10'000'000, 'r')));
  std::string almost;
  for (int i = 0; i < 1'000'000; ++i) almost += "relabelx ";
  EXPECT_FALSE(relabel_target(almost));
  // The whole run of slashes before the "a" collapses to the single "/" as parent directory.
  EXPECT_EQ(count_relabel_paths("relabel " + std::string(5'000'000, '/') + "a\n", 1),
            (Paths{{"/", 1}}));
}

}  // namespace
}  // namespace kavrel
