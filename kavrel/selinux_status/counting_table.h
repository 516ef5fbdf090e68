// A tally of text keys that remembers the order in which each key was first
// seen, so that a ranking by count can break ties by that order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavrel {

class CountingTable {
 public:
  CountingTable() = default;
  // The order and the last entry point into the map's nodes, so a table moves
  // (nodes move with the map) but is not copied. A moved-from table is empty.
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
  std::size_t size() const { return order_.size(); }

  /// The entries by count, highest first, equal counts in first-seen order,
  /// cut like a slice [:limit]: a limit of n >= 0 keeps the first n, a
  /// negative limit drops that many from the end of the ranking.
  std::vector<Entry> ranked(std::int64_t limit) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>>;
  Map counts_;
  std::vector<const Map::value_type*> order_;  // first-seen order; nodes never move
  Map::value_type* last_ = nullptr;            // the entry counted last
};

/// How many of `size` ranked items a slice [:limit] keeps.
std::size_t slice_length(std::size_t size, std::int64_t limit);

}  // namespace kavrel
