#include "kavrel/selinux_status/status_parsers.h"

#include <array>
#include <cstdint>

#include "kavrel/base/text.h"

namespace kavrel {

namespace {

using Field = std::optional<std::int64_t> AVCStats::*;

// The kept columns; the kernel's first column, lookups, is read but dropped.
constexpr std::array<std::pair<std::string_view, Field>, 5> kKeptColumns{{
    {"hits", &AVCStats::hits},
    {"misses", &AVCStats::misses},
    {"allocations", &AVCStats::allocations},
    {"reclaims", &AVCStats::reclaims},
    {"frees", &AVCStats::frees},
}};

Field kept_field(std::string_view name) {
  for (const auto& [column, field] : kKeptColumns) {
    if (name == column) return field;
  }
  return nullptr;
}

}  // namespace

std::optional<AVCStats> parse_cache_stats(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> lines = text::split_lines(text);
  if (lines.size() < 2) return std::nullopt;

  std::vector<std::string_view> names = text::split_whitespace(lines[0]);
  std::vector<Field> fields;
  fields.reserve(names.size());
  for (std::string_view name : names) fields.push_back(kept_field(name));

  AVCStats total;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> values = text::split_whitespace(lines[i]);
    if (values.size() < names.size()) return std::nullopt;
    AVCStats line;
    for (std::size_t col = 0; col < names.size(); ++col) {
      std::optional<std::int64_t> value = text::parse_int(values[col]);
      if (!value) return std::nullopt;
      if (fields[col]) line.*fields[col] = *value;
    }
    for (const auto& [column, field] : kKeptColumns) {
      const std::optional<std::int64_t>& add = line.*field;
      if (!add) continue;
      std::optional<std::int64_t>& sum = total.*field;
      std::int64_t result = 0;
      if (__builtin_add_overflow(sum.value_or(0), *add, &result)) return std::nullopt;
      sum = result;
    }
  }
  return total;
}

std::vector<SELinuxModule> parse_module_list(std::string_view out) {
  std::vector<SELinuxModule> modules;
  for (std::string_view piece : text::split_lf(text::trim(out))) {
    piece = text::trim(piece);
    if (piece.empty()) continue;
    // The trimmed piece starts with a word, so the first run is never empty.
    modules.push_back(SELinuxModule{std::string(text::split_whitespace(piece).front())});
  }
  return modules;
}

std::string enforcement_name(std::string_view text) {
  text = text::trim(text);
  if (text == "1") return "enforcing";
  if (text == "0") return "permissive";
  return std::string(text);
}

std::optional<std::string> parse_policy_type(std::string_view config) {
  constexpr std::string_view kKey = "SELINUXTYPE=";
  for (std::string_view line : text::split_lines(config)) {
    line = text::trim(line);
    if (line.starts_with(kKey)) return std::string(text::trim(line.substr(kKey.size())));
  }
  return std::nullopt;
}

}  // namespace kavrel
