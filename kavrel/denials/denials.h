// AVC denials in the kernel log: which part of a `dmesg` line identifies a
// denial, the message reported for it, and a tally of the distinct messages.
//
// A denial line holds "avc:  denied " (or "avc:  DENIED "), at least one more
// character and then " scontext=". The key of a line runs from the first such
// "avc:" to the end of its last " scontext=", plus at most 2000 code points of
// what follows; the time stamp before it is not part of the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/dict.h"
#include "kavrel/denials/counting_table.h"

namespace kavrel {

/// One group of identical AVC denial messages.
struct AVCDenial {
  std::int64_t count;
  std::string message;  // from "avc:" onward, at most 2000 code points
  Dict to_dict() const;
  bool operator==(const AVCDenial&) const = default;
};

/// Text that every denial line holds: lines without it need not be decoded.
inline constexpr std::string_view kDenialMarker = "avc:  ";

/// Code points kept after a match, and the most a message may hold.
inline constexpr std::size_t kDenialTextLimit = 2000;

/// The counting key of one log line (valid UTF-8, without its LF), or absent
/// when the line holds no denial. A view into `line`; linear in its length.
std::optional<std::string_view> denial_key(std::string_view line);

/// The message reported for a key: trimmed, then cut to 2000 code points.
std::string denial_message(std::string_view key);

/// Counts the denials of a kernel log read line by line.
class DenialCounter {
 public:
  /// Counts the line's key, if it has one.
  void add_line(std::string_view line);

  /// Counts a key as denial_key gave it; returns the counter's own copy of
  /// it, which stays in place as long as the counter.
  std::string_view add_key(std::string_view key) { return table_.add(key); }

  /// Counts the keys of `later` after this counter's own, as if its lines had
  /// followed them.
  void append(const DenialCounter& later) { table_.append(later.table_); }

  /// Calls `visit(key, count)` for every key counted, in first-seen order.
  template <typename Visit>
  void for_each(Visit visit) const {
    table_.for_each(visit);
  }

  /// The most frequent denials first (ties in first-seen order), cut like a
  /// slice [:max_count].
  std::vector<AVCDenial> most_frequent(std::int64_t max_count) const;

 private:
  CountingTable table_;
};

/// Splits a whole log at line feeds and counts it (the pieces are not trimmed).
std::vector<AVCDenial> count_denials(std::string_view log, std::int64_t max_count);

}  // namespace kavrel
