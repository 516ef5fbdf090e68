// The dictionary form of the report records: an insertion-ordered JSON object,
// so that keys come out in field order. Absent values become null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

using Dict = nlohmann::ordered_json;

/// Appends a member to an object, after the members it has. Records build
/// their dictionary forms with it, one member after another: a braced list of
/// key-value pairs would build every member twice (as a two-element array
/// first), in code repeated at every record.
void add_member(Dict& object, std::string_view key, Dict value);

/// A value's dictionary form: a record's `to_dict`, any other value as it is.
template <typename T>
Dict dict_of(const T& v) {
  if constexpr (requires { v.to_dict(); }) {
    return v.to_dict();
  } else {
    return Dict(v);
  }
}

/// The value's dictionary form, or null when absent.
template <typename T>
Dict optional_value(const std::optional<T>& v) {
  return v ? dict_of(*v) : Dict(nullptr);
}

/// An array of the items' dictionary forms, in order.
template <typename T>
Dict list_of(const std::vector<T>& items) {
  Dict out = Dict::array();
  for (const auto& item : items) out.push_back(dict_of(item));
  return out;
}

/// Encodes any dictionary the way the report document is encoded.
std::string encode_json(const Dict& dict);

}  // namespace kavrel
