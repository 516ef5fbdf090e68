#include "kavrel/selinux_status/status_parsers.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

using test_support::fixture;

constexpr const char* kHeader = "lookups hits misses allocations reclaims frees\n";

TEST(CacheStats, OneValueLineGivesItsColumns) {
  auto stats =
      parse_cache_stats(std::string(kHeader) + "47805440 47789673 15767 23556 14448 23051\n");
  EXPECT_EQ(stats, (AVCStats{47789673, 15767, 23556, 14448, 23051}));
}

TEST(CacheStats, RealTableIsSummedOverBothCpus) {
  auto stats = parse_cache_stats(fixture("real-selinux/sys_fs_selinux/avc/cache_stats"));
  // 215512+187531, 813+1084, 825+1122, 624+736, 638+800
  EXPECT_EQ(stats, (AVCStats{403043, 1897, 1947, 1360, 1438}));
}

TEST(CacheStats, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AVCStats> want;
  };
  const std::string h = kHeader;
  const Case cases[] = {
      {"two value lines are summed", h + "1 2 3 4 5 6\n10 20 30 40 50 60\n",
       AVCStats{22, 33, 44, 55, 66}},
      {"non-numeric lookups", h + "x 2 3 4 5 6\n", std::nullopt},
      {"non-numeric value on a later line", h + "1 2 3 4 5 6\n1 2 3 4 5 six\n", std::nullopt},
      {"fewer values than names", h + "1 2 3 4 5\n", std::nullopt},
      {"a later line too short", h + "1 2 3 4 5 6\n1 2 3\n", std::nullopt},
      {"extra values ignored", "hits misses allocations reclaims frees\n1 2 3 4 5 6\n",
       AVCStats{1, 2, 3, 4, 5}},
      {"no kept column", "alpha beta\n1 2\n", AVCStats{}},
      {"repeated name: later column wins per line", "hits hits\n1 2\n10 20\n", AVCStats{22}},
      {"only some columns", "frees lookups\n7 8\n", AVCStats{.frees = 7}},
      {"signs and underscores", "hits misses\n+1_000 -5\n", AVCStats{1000, -5}},
      {"blank line between value lines", h + "1 2 3 4 5 6\n\n1 2 3 4 5 6\n", std::nullopt},
      {"trailing blank lines are trimmed", h + "1 2 3 4 5 6\n\n\n", AVCStats{2, 3, 4, 5, 6}},
      {"CR LF lines", "hits\r\n1\r\n2\r\n", AVCStats{3}},
      {"Unicode line separator", "hits\u20281", AVCStats{1}},
      {"header only", h, std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", " \n\t ", std::nullopt},
      {"sum overflows", "hits\n9223372036854775807\n1\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cache_stats(c.text), c.want) << c.name;
}

TEST(ModuleList, FirstWordOfEachNonEmptyLine) {
  EXPECT_EQ(parse_module_list("  abrt 1.4.1\n\n  \naccountsd\t2.0 x\nabrt\n"),
            (std::vector<SELinuxModule>{{"abrt"}, {"accountsd"}, {"abrt"}}));
  EXPECT_TRUE(parse_module_list("").empty());
  EXPECT_TRUE(parse_module_list(" \n \n").empty());
}

TEST(ModuleList, RealList) {
  auto modules = parse_module_list(fixture("real-selinux/commands/semodule-l.stdout"));
  ASSERT_EQ(modules.size(), 314u);
  EXPECT_EQ(modules.front().name, "accountsd");
  EXPECT_EQ(modules[4].name, "aide");
}

TEST(Enforcement, Names) {
  EXPECT_EQ(enforcement_name("1"), "enforcing");
  EXPECT_EQ(enforcement_name("0\n"), "permissive");
  EXPECT_EQ(enforcement_name("2"), "2");
  EXPECT_EQ(enforcement_name(" on \n"), "on");
  EXPECT_EQ(enforcement_name(""), "");
  EXPECT_EQ(enforcement_name("01"), "01");
}

TEST(PolicyType, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"SELINUX=enforcing\nSELINUXTYPE=targeted\n", "targeted"},
      {"  SELINUXTYPE= mls  \nSELINUXTYPE=other\n", "mls"},
      {"SELINUXTYPE=a=b", "a=b"},
      {"SELINUXTYPE=", ""},
      {"SELINUXTYPE = mls\n", std::nullopt},
      {"# SELINUXTYPE=targeted\n", std::nullopt},
      {"selinuxtype=targeted\n", std::nullopt},
      {"x\rSELINUXTYPE=cr\r", "cr"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_policy_type(c.text), c.want) << c.text;
}

TEST(PolicyType, RealConfiguration) {
  EXPECT_EQ(parse_policy_type(fixture("real-selinux/etc_selinux/config")), "default");
}

}  // namespace
}  // namespace kavrel
