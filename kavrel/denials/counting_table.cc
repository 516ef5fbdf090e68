/*
 * Counts text keys through an open-addressing table of item indexes, with the items themselves
 * held in the order their keys were first seen. A lookup tries the key counted last, then probes;
 * a miss copies the key into a block, appends an item, and either fills one slot or rebuilds them
 * all at twice the number. The slot count starts at 64 and only doubles, because masking a hash to
 * get a slot needs a power of two.
 */
#include "kavrel/denials/counting_table.h"

#include <algorithm>
#include <cstring>

#include "kavrel/base/keyed_hash.h"
#include "kavrel/base/sort.h"

namespace kavrel {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kFirstSlots = 64;

}  // namespace

// The scalars are reset along with the containers: a stale `last_` would index the emptied
// `items_`, and a stale `block_free_` would write new keys into a block the other table now owns.
CountingTable& CountingTable::operator=(CountingTable&& other) noexcept {
  if (this == &other) return *this;
  items_ = std::exchange(other.items_, {});
  slots_ = std::exchange(other.slots_, {});
  blocks_ = std::exchange(other.blocks_, {});
  block_free_ = std::exchange(other.block_free_, nullptr);
  block_left_ = std::exchange(other.block_left_, 0);
  last_ = std::exchange(other.last_, 0);
  return *this;
}

std::string_view CountingTable::add(std::string_view key, std::int64_t times) {
  // Command output tends to repeat a key on consecutive lines (restorecon
  // walks one directory at a time), so the last key is tried first.
  if (last_ != 0 && text::same_bytes(items_[last_ - 1].key, key)) {
    items_[last_ - 1].count += times;
    return items_[last_ - 1].key;
  }
  if (slots_.empty()) slots_.assign(kFirstSlots, 0);
  const std::uint64_t hash = keyed_hash::hash(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    std::size_t slot = slots_[at];
    if (slot == 0) break;
    Item& item = items_[slot - 1];
    if (item.hash == hash && text::same_bytes(item.key, key)) {
      item.count += times;
      last_ = slot;
      return item.key;
    }
  }
  items_.push_back(Item{keep(key), times, hash});
  last_ = items_.size();
  // At most half the slots in use keeps the probe sequences short.
  if (items_.size() * 2 > slots_.size()) {
    // The new item is already in `items_`, so the rebuild places it too. With 64 slots the 33rd
    // key gets here, as 66 exceeds 64.
    grow();
  } else {
    place(items_.size() - 1);
  }
  return items_.back().key;
}

void CountingTable::append(const CountingTable& later) {
  for (const Item& item : later.items_) add(item.key, item.count);
}

std::string_view CountingTable::keep(std::string_view key) {
  if (key.size() > block_left_) {
    std::size_t size = std::max(kBlockSize, key.size());
    // Not zeroed: every byte is written before it is read.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_free_ = blocks_.back().get();
    block_left_ = size;
  }
  char* at = block_free_;
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  block_free_ += key.size();
  block_left_ -= key.size();
  return {at, key.size()};
}

void CountingTable::place(std::size_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = items_[index].hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = index + 1;
}

void CountingTable::grow() {
  slots_.assign(slots_.size() * 2, 0);
  for (std::size_t i = 0; i < items_.size(); ++i) place(i);
}

std::size_t slice_length(std::size_t size, std::int64_t limit) {
  if (limit >= 0) return std::min(size, static_cast<std::size_t>(limit));
  // Negative: counted from the end; never below zero.
  std::uint64_t drop = static_cast<std::uint64_t>(-(limit + 1)) + 1;
  // Adding one before negating keeps INT64_MIN in range. For -2 the drop is 1 + 1 = 2, so five
  // items keep three.
  return drop >= size ? 0 : size - static_cast<std::size_t>(drop);
}

std::vector<CountingTable::Entry> CountingTable::ranked(std::int64_t limit) const {
  std::vector<std::size_t> order =
      highest_first(items_, [](const Item& item) { return item.count; });
  order.resize(slice_length(order.size(), limit));
  std::vector<Entry> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(Entry{std::string(items_[i].key), items_[i].count});
  return out;
}

}  // namespace kavrel
