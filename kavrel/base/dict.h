// The dictionary form of the report records: an insertion-ordered JSON object,
// so that keys come out in field order. Absent values become null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace kavrel {

using Dict = nlohmann::ordered_json;

/// The value, or null when absent.
template <typename T>
Dict optional_value(const std::optional<T>& v) {
  return v ? Dict(*v) : Dict(nullptr);
}

/// An array of the items' dictionaries, in order.
template <typename T>
Dict list_of(const std::vector<T>& items) {
  Dict out = Dict::array();
  for (const auto& item : items) out.push_back(item.to_dict());
  return out;
}

}  // namespace kavrel
