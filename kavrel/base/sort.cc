#include "kavrel/base/sort.h"

#include <algorithm>
#include <numeric>

namespace kavrel::sort_detail {

namespace {

struct Keyed {
  std::int64_t key;
  std::size_t index;
};

}  // namespace

std::vector<std::size_t> by_key(const std::vector<std::int64_t>& keys, bool highest) {
  // The bitwise complement reverses the order of every key, the lowest
  // included, where a negation would overflow.
  std::vector<Keyed> keyed;
  keyed.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keyed.push_back({highest ? ~keys[i] : keys[i], i});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(k.index);
  return order;
}

std::vector<std::size_t> by_less(std::size_t count, IndexLess less, const void* context) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Ties go by the index, so that equal items keep their order.
  std::sort(order.begin(), order.end(), [less, context](std::size_t a, std::size_t b) {
    if (less(context, a, b)) return true;
    return !less(context, b, a) && a < b;
  });
  return order;
}

}  // namespace kavrel::sort_detail
