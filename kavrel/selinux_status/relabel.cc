#include "kavrel/selinux_status/relabel.h"

#include "kavrel/base/path.h"
#include "kavrel/base/text.h"

namespace kavrel {

namespace {

constexpr std::string_view kWord = "relabel";

// ASCII letters without regard to case: `lower` is a lower-case letter.
inline bool is_letter(char c, char lower) { return (c | 0x20) == lower; }

// Offset of the first "relabel" at or after `from`, any case, or npos.
std::size_t find_word(std::string_view line, std::size_t from) {
  if (line.size() < kWord.size()) return std::string_view::npos;
  std::size_t last = line.size() - kWord.size();
  for (std::size_t i = from; i <= last; ++i) {
    if (!is_letter(line[i], 'r')) continue;
    std::size_t k = 1;
    while (k < kWord.size() && is_letter(line[i + k], kWord[k])) ++k;
    if (k == kWord.size()) return i;
  }
  return std::string_view::npos;
}

// The code point at `pos` is white space; advances `pos` past it when so.
inline bool take_space(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    bool space = text::is_ascii_space(b);
    pos += space;
    return space;
  }
  std::size_t next = pos;
  if (!text::is_space(text::next_code_point(s, next))) return false;
  pos = next;
  return true;
}

// Length of "ing" at `pos`, any case, or 0. The "i" also takes the two
// Turkish forms U+0130 and U+0131, which match it without regard to case.
std::size_t ing_length(std::string_view s, std::size_t pos) {
  std::size_t i_len = 0;
  if (pos < s.size() && is_letter(s[pos], 'i')) {
    i_len = 1;
  } else if (pos + 1 < s.size() && s[pos] == '\xC4' &&
             (s[pos + 1] == '\xB0' || s[pos + 1] == '\xB1')) {
    i_len = 2;
  } else {
    return 0;
  }
  std::size_t n = pos + i_len;
  if (n + 2 > s.size() || !is_letter(s[n], 'n') || !is_letter(s[n + 1], 'g')) return 0;
  return i_len + 2;
}

// The path after white space starting at `pos`: "/" and at least one
// character that is not white space, up to the next white space.
std::optional<std::string_view> path_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || !take_space(s, pos)) return std::nullopt;
  while (pos < s.size() && take_space(s, pos)) {
  }
  if (pos >= s.size() || s[pos] != '/') return std::nullopt;
  std::size_t start = pos;
  std::size_t end = pos + 1;
  while (end < s.size()) {
    auto b = static_cast<unsigned char>(s[end]);
    if (b < 0x80) {
      if (text::is_ascii_space(b)) break;
      ++end;
      continue;
    }
    std::size_t next = end;
    if (text::is_space(text::next_code_point(s, next))) break;
    end = next;
  }
  if (end == start + 1) return std::nullopt;
  return s.substr(start, end - start);
}

}  // namespace

std::optional<std::string_view> relabel_target(std::string_view line) {
  line = text::trim(line);
  for (std::size_t at = find_word(line, 0); at != std::string_view::npos;
       at = find_word(line, at + 1)) {
    std::size_t after = at + kWord.size();
    if (std::size_t ing = ing_length(line, after)) {
      if (auto path = path_at(line, after + ing)) return path;
    }
    if (auto path = path_at(line, after)) return path;
  }
  return std::nullopt;
}

void RelabelCounter::add_line(std::string_view line) {
  if (std::optional<std::string_view> path = relabel_target(line)) {
    table_.add(path::parent_directory(*path, scratch_));
  }
}

std::vector<RelabelPath> RelabelCounter::largest(std::int64_t max_count) const {
  return table_.ranked_as<RelabelPath>(max_count, [](const CountingTable::Entry& entry) {
    return RelabelPath{entry.key, entry.count};
  });
}

std::vector<RelabelPath> count_relabel_paths(std::string_view out, std::int64_t max_count) {
  RelabelCounter counter;
  add_lines(counter, out);
  return counter.largest(max_count);
}

}  // namespace kavrel
