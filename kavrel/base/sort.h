// Orders of records without a copy of a sorting algorithm for every record
// type and comparison. A ranking by a number (a count, a severity) sorts the
// numbers with their indexes, as fast as a sort of the records' own; any
// other order sorts indexes with the comparison called through a function
// pointer, which suits the short lists of a report (booleans, directory
// entries, processes). Only putting the records in their new places is each
// type's own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kavrel {

namespace sort_detail {

// The indexes of `keys` by key, lowest or highest first; equal keys keep
// their order.
std::vector<std::size_t> by_key(const std::vector<std::int64_t>& keys, bool highest);

using IndexLess = bool (*)(const void* context, std::size_t a, std::size_t b);

// 0 .. count-1 ordered by less(context, a, b); equal ones keep their order.
std::vector<std::size_t> by_less(std::size_t count, IndexLess less, const void* context);

template <typename T, typename Key>
std::vector<std::size_t> by_key(const std::vector<T>& items, Key key, bool highest) {
  std::vector<std::int64_t> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(static_cast<std::int64_t>(key(item)));
  return by_key(keys, highest);
}

}  // namespace sort_detail

/// The indexes of `items` by `key(item)` (a whole number), lowest first;
/// items of equal keys keep their order.
template <typename T, typename Key>
std::vector<std::size_t> lowest_first(const std::vector<T>& items, Key key) {
  return sort_detail::by_key(items, key, false);
}

/// The same, highest first.
template <typename T, typename Key>
std::vector<std::size_t> highest_first(const std::vector<T>& items, Key key) {
  return sort_detail::by_key(items, key, true);
}

/// The indexes of `items` in the order of `less` (a strict weak ordering);
/// equal items keep their order.
template <typename T, typename Less>
std::vector<std::size_t> sorted_order(const std::vector<T>& items, Less less) {
  struct Context {
    const std::vector<T>* items;
    Less* less;
  } context{&items, &less};
  return sort_detail::by_less(
      items.size(),
      [](const void* c, std::size_t a, std::size_t b) {
        const Context& at = *static_cast<const Context*>(c);
        return (*at.less)((*at.items)[a], (*at.items)[b]);
      },
      &context);
}

/// Puts `items` in the order of their indexes in `order`.
template <typename T>
void reorder(std::vector<T>& items, const std::vector<std::size_t>& order) {
  std::vector<T> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

/// Sorts `items` by `less`, stably: equal items keep their order.
template <typename T, typename Less>
void stable_sort_by(std::vector<T>& items, Less less) {
  reorder(items, sorted_order(items, less));
}

}  // namespace kavrel
