/*
 * Checks the counting table and its slice arithmetic against rankings worked out by hand. Several
 * cases build a table from a short key list and compare `ranked` with the expected entries, which
 * tests counts and tie order at once. Others cover key copies that must stay at their address,
 * growth across slots and blocks, and counting into moved-from tables.
 */
#include "kavrel/denials/counting_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel {
namespace {

using Entries = std::vector<CountingTable::Entry>;

CountingTable table_of(std::initializer_list<const char*> keys) {
  CountingTable table;
  for (const char* key : keys) table.add(key);
  return table;
}

TEST(CountingTable, RanksByCountThenFirstSeen) {
  // b and d tie at one; b leads because it was seen first.
  CountingTable table = table_of({"b", "a", "c", "a", "c", "d", "c"});
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.ranked(10), (Entries{{"c", 3}, {"a", 2}, {"b", 1}, {"d", 1}}));
}

TEST(CountingTable, LimitCutsLikeASlice) {
  CountingTable table = table_of({"x", "y", "y", "z"});
  EXPECT_EQ(table.ranked(0), Entries{});
  EXPECT_EQ(table.ranked(2), (Entries{{"y", 2}, {"x", 1}}));
  EXPECT_EQ(table.ranked(-1), (Entries{{"y", 2}, {"x", 1}}));
  EXPECT_EQ(table.ranked(-3), Entries{});
  EXPECT_EQ(table.ranked(-100), Entries{});
  EXPECT_EQ(table.ranked(INT64_MIN), Entries{});
}

TEST(CountingTable, SliceLength) {
  EXPECT_EQ(slice_length(5, 3), 3u);
  EXPECT_EQ(slice_length(5, 9), 5u);
  EXPECT_EQ(slice_length(5, -2), 3u);
  EXPECT_EQ(slice_length(5, -5), 0u);
  EXPECT_EQ(slice_length(0, -1), 0u);
  EXPECT_EQ(slice_length(5, INT64_MAX), 5u);
}

TEST(CountingTable, AppendCountsLikeOneRunOverBothInOrder) {
  CountingTable first = table_of({"b", "a", "a"});
  first.append(table_of({"c", "a", "c", "b", "d"}));
  first.add("d");  // the last key counted is still found
  CountingTable whole = table_of({"b", "a", "a", "c", "a", "c", "b", "d", "d"});
  EXPECT_EQ(first.ranked(10), whole.ranked(10));
  EXPECT_EQ(first.ranked(10), (Entries{{"a", 3}, {"b", 2}, {"c", 2}, {"d", 2}}));

  CountingTable empty;
  // The argument is a temporary that dies with this statement, so the table must hold its own
  // copies of the keys for the ranking below.
  empty.append(table_of({"x", "y", "x"}));
  empty.append(CountingTable{});
  EXPECT_EQ(empty.ranked(10), (Entries{{"x", 2}, {"y", 1}}));
}

TEST(CountingTable, TheKeyCopyStaysInPlaceWhileTheTableGrowsAndMoves) {
  CountingTable table;
  std::string_view first = table.add(std::string(40, 'k'));
  // About 79,000 key bytes, more than one 64 KiB block, and 10,001 items in all, which takes the
  // slots from 64 to 32,768.
  for (int i = 0; i < 10'000; ++i) table.add("key " + std::to_string(i));
  CountingTable moved = std::move(table);
  // The same address shows that the moved table found its first copy and did not store a second.
  EXPECT_EQ(moved.add(std::string(40, 'k')).data(), first.data());
  EXPECT_EQ(first, std::string(40, 'k'));
}

// Enough keys to grow the table many times and fill several key blocks, one
// key larger than a block, the empty key, and keys met again long after they
// were first seen.
TEST(CountingTable, ManyKeysKeepTheirCountsAndOrder) {
  CountingTable table;
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i)
    keys.push_back("key " + std::to_string(i) + std::string(i % 97, 'x'));
  keys.push_back(std::string(70000, 'b'));
  keys.push_back("");
  for (const std::string& key : keys) table.add(key);
  table.add(std::string_view());  // the empty key again, without any bytes behind it
  for (std::size_t i = 0; i < keys.size(); i += 3) table.add(keys[i]);
  table.add(keys[1]);
  table.add(keys[1]);
  ASSERT_EQ(table.size(), keys.size());
  Entries ranked = table.ranked(4);
  // keys[1] is counted once and then twice more. The empty key, at index 5001, is counted twice
  // and once more by the step of three, as 5001 is 3 * 1667. They tie at three, and keys[1] was
  // seen first.
  EXPECT_EQ(ranked, (Entries{{keys[1], 3}, {"", 3}, {keys[0], 2}, {keys[3], 2}}));
  Entries all = table.ranked(static_cast<std::int64_t>(keys.size()));
  std::vector<std::string> once;
  for (const CountingTable::Entry& e : all) {
    if (e.count == 1) once.push_back(e.key);
  }
  std::vector<std::string> want;
  // keys[0] and keys[1] were counted again, and so was each index divisible by three, which leaves
  // out the empty key too.
  for (std::size_t i = 2; i < keys.size(); ++i) {
    if (i % 3 != 0) want.push_back(keys[i]);
  }
  EXPECT_EQ(once, want);
}

TEST(CountingTable, KeysAreExactText) {
  CountingTable table = table_of({"k", "k ", "K"});
  // The explicit length keeps the zero byte; built from the pointer alone, the view would be a
  // second "k".
  table.add(std::string_view("k\0", 2));
  EXPECT_EQ(table.size(), 4u);
}

// Counting into a table that was moved from, by construction or assignment,
// starts it afresh and leaves the table it moved to alone.
TEST(CountingTable, MovedFromTableStartsEmpty) {
  CountingTable source = table_of({"a", "a"});
  CountingTable built(std::move(source));
  // This is the key counted last before the move, so a `last_` left behind would be used here.
  source.add("a");
  EXPECT_EQ(source.ranked(10), (Entries{{"a", 1}}));
  EXPECT_EQ(built.ranked(10), (Entries{{"a", 2}}));

  CountingTable assigned = table_of({"z"});
  assigned = std::move(built);
  built.add("a");
  EXPECT_EQ(built.ranked(10), (Entries{{"a", 1}}));
  EXPECT_EQ(assigned.ranked(10), (Entries{{"a", 2}}));
}

}  // namespace
}  // namespace kavrel
