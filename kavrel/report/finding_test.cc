/*
 * Checks how a list of evidence is cut to its cap and how severities are parsed, ranked and
 * counted. The helper puts each item's position in its text, so an expected element shows which
 * items survived the cut.
 */
#include "kavrel/report/finding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel {
namespace {

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back(std::string("e").append(std::to_string(i)));
  return out;
}

TEST(Finding, EvidenceCappedWithHowManyMore) {
  EXPECT_EQ(capped_evidence({}), std::vector<std::string>{});
  EXPECT_EQ(capped_evidence(numbered(kMaxEvidence)), numbered(kMaxEvidence));
  std::vector<std::string> one_over = capped_evidence(numbered(kMaxEvidence + 1));
  ASSERT_EQ(one_over.size(), kMaxEvidence);
  // The count takes the last slot, so the list stays at kMaxEvidence entries: of 11 items e1 to e9
  // remain and two are counted, and of 500 items 491 are.
  EXPECT_EQ(one_over[kMaxEvidence - 2], "e9");
  EXPECT_EQ(one_over.back(), "and 2 more");
  EXPECT_EQ(capped_evidence(numbered(500)).back(), "and 491 more");
}

TEST(Finding, SeveritiesByNameAndRank) {
  for (Severity s : kSeverities) EXPECT_EQ(parse_severity(severity_name(s)), s);
  // Names match by exact case, and unknown text gives no severity instead of a default.
  EXPECT_EQ(parse_severity("High"), std::nullopt);
  EXPECT_EQ(parse_severity(""), std::nullopt);
  EXPECT_TRUE(at_least(Severity::high, Severity::low));
  EXPECT_TRUE(at_least(Severity::low, Severity::low));
  EXPECT_FALSE(at_least(Severity::info, Severity::low));

  std::vector<Finding> findings = {{"a", Severity::low, "", {}, {}},
                                   {"b", Severity::medium, "", {}, {}},
                                   {"c", Severity::low, "", {}, {}}};
  EXPECT_EQ(severity_count_text(severity_counts(findings)), "0 high, 1 medium, 2 low, 0 info");
  EXPECT_TRUE(any_at_least(findings, Severity::medium));
  EXPECT_FALSE(any_at_least(findings, Severity::high));
  // With no findings the answer is false even for the lowest rank.
  EXPECT_FALSE(any_at_least({}, Severity::info));
}

}  // namespace
}  // namespace kavrel
