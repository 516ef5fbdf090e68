#include "kavrel/selinux_status/denials.h"

#include "kavrel/base/text.h"

namespace kavrel {

namespace {

constexpr std::string_view kMarker = "avc:  ";
constexpr std::string_view kContext = " scontext=";
// "avc:  denied " is 13 characters; at least one more must precede " scontext=".
constexpr std::size_t kHeadLength = 13;

// Offset of the first "avc:  denied " or "avc:  DENIED ", or npos. Lines
// seldom hold a colon, so the scan goes from colon to colon.
std::size_t find_denial_start(std::string_view line) {
  constexpr std::size_t kColon = 3;  // offset of ':' in "avc:  "
  for (std::size_t at = line.find(':', kColon); at != std::string_view::npos;
       at = line.find(':', at + 1)) {
    std::size_t start = at - kColon;
    if (start + kHeadLength > line.size()) return std::string_view::npos;
    if (line[start] != 'a' || line[start + 1] != 'v' || line[start + 2] != 'c' ||
        line[at + 1] != ' ' || line[at + 2] != ' ') {
      continue;
    }
    std::string_view word = line.substr(start + kMarker.size(), 7);
    if (word == "denied " || word == "DENIED ") return start;
  }
  return std::string_view::npos;
}

// Offset of the last " scontext=", or npos.
std::size_t find_last_context(std::string_view line) {
  if (line.size() < kContext.size()) return std::string_view::npos;
  for (std::size_t at = line.size() - kContext.size() + 1; at-- > 0;) {
    if (line[at] == ' ' && line.compare(at, kContext.size(), kContext) == 0) return at;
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
  std::vector<AVCDenial> out;
  for (const CountingTable::Entry& entry : table_.ranked(max_count)) {
    out.push_back(AVCDenial{entry.count, denial_message(entry.key)});
  }
  return out;
}

std::vector<AVCDenial> count_denials(std::string_view log, std::int64_t max_count) {
  DenialCounter counter;
  for (std::string_view line : text::split_lf(log)) counter.add_line(line);
  return counter.most_frequent(max_count);
}

}  // namespace kavrel
