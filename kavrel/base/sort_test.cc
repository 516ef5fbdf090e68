/*
 * Checks orders and the moves made from them. Rankings by key are compared with fixed results and
 * with std::stable_sort, the comparison sort with std::stable_sort on random records, and reorder
 * with a hand-made order. An order lists, for each place, the index of the item that goes there.
 */
#include "kavrel/base/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kavrel {
namespace {

using Order = std::vector<std::size_t>;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t self(std::int64_t v) { return v; }

// For {2, 1, 2, 3, 1}, highest first gives {3, 0, 2, 1, 4}: the equal keys at 0 and 2 stay in
// rising order, so it is not the lowest order read backwards.
TEST(Sort, RankingByKeyKeepsEqualKeysInTheirOrder) {
  struct Case {
    std::vector<std::int64_t> keys;
    Order lowest, highest;
  } cases[] = {
      {{}, {}, {}},
      {{7}, {0}, {0}},
      {{2, 1, 2, 3, 1}, {1, 4, 0, 2, 3}, {3, 0, 2, 1, 4}},
      {{5, 5, 5}, {0, 1, 2}, {0, 1, 2}},
      // The extremes, where reversing by negation would overflow.
      {{0, kMax, kMin, -1, kMin, kMax}, {2, 4, 3, 0, 1, 5}, {1, 5, 0, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowest_first(c.keys, self), c.lowest) << testing::PrintToString(c.keys);
    EXPECT_EQ(highest_first(c.keys, self), c.highest) << testing::PrintToString(c.keys);
  }
}

TEST(Sort, SortedOrderIsStableAndAgreesWithTheLibrary) {
  // Records that compare equal by their key but differ otherwise: only a
  // stable order gives the library's stable sort its result.
  struct Record {
    int key;
    // The place a record was created in; the defaulted equality compares it too, so swapped ties
    // are noticed.
    int seen;
    bool operator==(const Record&) const = default;
  };
  // The fixed seed repeats the same records in each run; six possible keys for up to 39 records
  // make ties frequent.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Record> records;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) records.push_back({static_cast<int>(rng() % 6), i});
    auto by_key = [](const Record& a, const Record& b) { return a.key < b.key; };
    std::vector<Record> expected = records;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    stable_sort_by(records, by_key);
    ASSERT_EQ(records, expected) << "round " << round;

    // Both records and expected are sorted by now, so the two rankings start from the same order.
    Order order = highest_first(records, [](const Record& r) { return r.key; });
    std::vector<Record> ranked;
    for (std::size_t i : order) ranked.push_back(records[i]);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Record& a, const Record& b) { return a.key > b.key; });
    ASSERT_EQ(ranked, expected) << "round " << round;
  }
}

TEST(Sort, ReorderMovesEveryItemToItsPlace) {
  std::vector<std::string> items = {"a", "b", "c", "d"};
  // Place 0 takes item 2, "c". Read the other way, as destinations, the order would give b, d, a,
  // c.
  reorder(items, {2, 0, 3, 1});
  EXPECT_EQ(items, (std::vector<std::string>{"c", "a", "d", "b"}));
  std::vector<std::string> names = {"b", "a", "b", "c", "a"};
  stable_sort_by(names, std::less<>());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b", "b", "c"}));
}

}  // namespace
}  // namespace kavrel
