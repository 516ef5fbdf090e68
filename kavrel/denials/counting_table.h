// A tally of text keys that remembers the order in which each key was first
// seen, so that a ranking by count can break ties by that order.
//
// Readers feed it every line of outputs of hundreds of megabytes, most of
// whose keys may be distinct (each denial message names its process id): the
// keys are kept back to back in large blocks, and found through an
// open-addressing table of indexes with their hashes beside them, so that a
// lookup seldom touches more than one slot and one key. The hash is keyed
// afresh in every run: the keys come from logs that any local user can fill
// (a denial names the file), and with a hash known in advance they could be
// chosen to share one probe sequence, each lookup then comparing with every
// key before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/base/text.h"

namespace kavrel {

class CountingTable {
 public:
  CountingTable() = default;
  // Keys stay where they were first kept, moves included; a moved-from table
  // is empty and owns nothing it shares with the table it moved to.
  CountingTable(const CountingTable&) = delete;
  CountingTable& operator=(const CountingTable&) = delete;
  CountingTable(CountingTable&& other) noexcept { *this = std::move(other); }
  CountingTable& operator=(CountingTable&& other) noexcept;

  struct Entry {
    std::string key;
    std::int64_t count;
    bool operator==(const Entry&) const = default;
  };

  /// Adds `times` to the count of `key`; a new key is appended to the first-seen
  /// order. Returns the table's copy of the key, which stays in place as long
  /// as the table (moves included).
  std::string_view add(std::string_view key, std::int64_t times = 1);

  /// Counts every key of `later` after this table's own, as if its items had
  /// been added here one by one in their order.
  void append(const CountingTable& later);

  /// Number of distinct keys.
  std::size_t size() const { return items_.size(); }

  /// Calls `visit(key, count)` for every key, in first-seen order.
  template <typename Visit>
  void for_each(Visit visit) const {
    for (const Item& item : items_) visit(item.key, item.count);
  }

  /// The entries by count, highest first, equal counts in first-seen order,
  /// cut like a slice [:limit]: a limit of n >= 0 keeps the first n, a
  /// negative limit drops that many from the end of the ranking.
  std::vector<Entry> ranked(std::int64_t limit) const;

  /// The ranked entries, each made into a reader's record by `make`.
  template <typename Record, typename Make>
  std::vector<Record> ranked_as(std::int64_t limit, Make make) const {
    std::vector<Record> out;
    for (const Entry& entry : ranked(limit)) out.push_back(make(entry));
    return out;
  }

 private:
  struct Item {
    std::string_view key;  // into blocks_
    std::int64_t count;
    std::uint64_t hash;
  };

  std::string_view keep(std::string_view key);
  void place(std::size_t index);
  void grow();

  std::vector<Item> items_;         // first-seen order
  std::vector<std::size_t> slots_;  // index into items_ plus one; 0 is free
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;  // unused end of the last block
  std::size_t block_left_ = 0;
  std::size_t last_ = 0;  // index plus one of the key counted last, 0 for none
};

/// Hands every line of a whole output, split at line feeds, to a reader's
/// counter, as the streamed reading hands it the lines as they arrive.
template <typename Counter>
void add_lines(Counter& counter, std::string_view output) {
  for (std::string_view line : text::split_lf(output)) counter.add_line(line);
}

/// How many of `size` ranked items a slice [:limit] keeps.
std::size_t slice_length(std::size_t size, std::int64_t limit);

}  // namespace kavrel
