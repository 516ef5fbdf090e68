#include "kavrel/selinux_status/counting_table.h"

#include <algorithm>

namespace kavrel {

CountingTable& CountingTable::operator=(CountingTable&& other) noexcept {
  if (this == &other) return *this;
  counts_ = std::move(other.counts_);
  order_ = std::move(other.order_);
  last_ = std::exchange(other.last_, nullptr);
  // What a moved-from container holds is unspecified; the table it leaves
  // behind must not point into nodes it no longer owns.
  other.counts_.clear();
  other.order_.clear();
  return *this;
}

std::string_view CountingTable::add(std::string_view key, std::int64_t times) {
  // Command output tends to repeat a key on consecutive lines (restorecon
  // walks one directory at a time), so the last key is tried first.
  if (last_ && last_->first == key) {
    last_->second += times;
    return last_->first;
  }
  auto found = counts_.find(key);
  if (found == counts_.end()) {
    found = counts_.emplace(std::string(key), 0).first;
    order_.push_back(&*found);
  }
  found->second += times;
  last_ = &*found;
  return found->first;
}

void CountingTable::append(const CountingTable& later) {
  for (const Map::value_type* item : later.order_) add(item->first, item->second);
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
