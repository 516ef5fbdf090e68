#include "kavrel/selinux_status/counting_table.h"

#include <algorithm>
#include <cstring>

namespace kavrel {

std::size_t CountingTable::Hash::operator()(std::string_view s) const {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
  std::uint64_t h = s.size() * kOdd;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    h = (h ^ w) * kOdd;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * kOdd;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

void CountingTable::add(std::string_view key) {
  // Command output tends to repeat a key on consecutive lines (restorecon
  // walks one directory at a time), so the last key is tried first.
  if (last_ && last_->first == key) {
    ++last_->second;
    return;
  }
  auto found = counts_.find(key);
  if (found == counts_.end()) {
    found = counts_.emplace(std::string(key), 0).first;
    order_.push_back(&*found);
  }
  ++found->second;
  last_ = &*found;
}

std::size_t slice_length(std::size_t size, std::int64_t limit) {
  if (limit >= 0) return std::min(size, static_cast<std::size_t>(limit));
  // Negative: counted from the end; never below zero.
  std::uint64_t drop = static_cast<std::uint64_t>(-(limit + 1)) + 1;
  return drop >= size ? 0 : size - static_cast<std::size_t>(drop);
}

std::vector<CountingTable::Entry> CountingTable::ranked(std::int64_t limit) const {
  std::vector<const Map::value_type*> order = order_;
  std::stable_sort(
      order.begin(), order.end(),
      [](const Map::value_type* a, const Map::value_type* b) { return a->second > b->second; });
  order.resize(slice_length(order.size(), limit));
  std::vector<Entry> out;
  out.reserve(order.size());
  for (const Map::value_type* item : order) out.push_back(Entry{item->first, item->second});
  return out;
}

}  // namespace kavrel
