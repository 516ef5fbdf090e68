#include "kavrel/denials/denials.h"

#include <cstring>

#include "kavrel/base/text.h"

namespace kavrel {

Dict AVCDenial::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "count", count);
  add_member(d, "message", message);
  return d;
}

namespace {

constexpr std::string_view kContext = " scontext=";
// "avc:  denied " is 13 characters; at least one more must precede " scontext=".
constexpr std::size_t kHeadLength = 13;

// Offset of the first "avc:  denied " or "avc:  DENIED ", or npos. Its "v"
// is rarer in kernel logs than its other bytes, so the scan goes from "v" to
// "v".
std::size_t find_denial_start(std::string_view line) {
  constexpr std::size_t kV = 1;  // offset of 'v' in "avc:  "
  for (std::size_t at = line.find('v', kV); at != std::string_view::npos;
       at = line.find('v', at + 1)) {
    std::size_t start = at - kV;
    if (start + kHeadLength > line.size()) return std::string_view::npos;
    // Fixed-size compares, which the compiler does in place.
    const char* head = line.data() + start;
    if (std::memcmp(head, kDenialMarker.data(), kDenialMarker.size()) != 0) continue;
    const char* word = head + kDenialMarker.size();
    if (std::memcmp(word, "denied ", 7) == 0 || std::memcmp(word, "DENIED ", 7) == 0) {
      return start;
    }
  }
  return std::string_view::npos;
}

// Offset of the last " scontext=", or npos. Found from its "=", which stands
// a few times a line, where a space stands every few bytes.
std::size_t find_last_context(std::string_view line) {
  constexpr std::size_t kEquals = kContext.size() - 1;
  for (std::size_t end = line.size(); end > kEquals;) {
    const void* found = memrchr(line.data() + kEquals, '=', end - kEquals);
    if (!found) break;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    if (std::memcmp(line.data() + at - kEquals, kContext.data(), kContext.size()) == 0) {
      return at - kEquals;
    }
    end = at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> denial_key(std::string_view line) {
  std::size_t start = find_denial_start(line);
  if (start == std::string_view::npos) return std::nullopt;
  // The run between "denied " and " scontext=" is as long as possible, so the
  // last " scontext=" decides; a later start could only shorten the room.
  std::size_t context = find_last_context(line);
  if (context == std::string_view::npos || context < start + kHeadLength + 1) return std::nullopt;
  std::size_t end = context + kContext.size();
  std::string_view rest = line.substr(end);
  // No more bytes than the limit means no more code points either.
  std::size_t tail =
      rest.size() <= kDenialTextLimit ? rest.size() : text::prefix(rest, kDenialTextLimit).size();
  return line.substr(start, end - start + tail);
}

std::string denial_message(std::string_view key) {
  return std::string(text::prefix(text::trim(key), kDenialTextLimit));
}

void DenialCounter::add_line(std::string_view line) {
  if (std::optional<std::string_view> key = denial_key(line)) table_.add(*key);
}

std::vector<AVCDenial> DenialCounter::most_frequent(std::int64_t max_count) const {
  return table_.ranked_as<AVCDenial>(max_count, [](const CountingTable::Entry& entry) {
    return AVCDenial{entry.count, denial_message(entry.key)};
  });
}

std::vector<AVCDenial> count_denials(std::string_view log, std::int64_t max_count) {
  DenialCounter counter;
  add_lines(counter, log);
  return counter.most_frequent(max_count);
}

}  // namespace kavrel
