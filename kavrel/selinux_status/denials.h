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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/selinux_status/counting_table.h"
#include "kavrel/selinux_status/records.h"

namespace kavrel {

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

  /// Counts a key as denial_key gave it.
  void add_key(std::string_view key) { table_.add(key); }

  /// Counts the keys of `later` after this counter's own, as if its lines had
  /// followed them.
  void append(const DenialCounter& later) { table_.append(later.table_); }

  /// The most frequent denials first (ties in first-seen order), cut like a
  /// slice [:max_count].
  std::vector<AVCDenial> most_frequent(std::int64_t max_count) const;

 private:
  CountingTable table_;
};

/// The text of a line from its first "audit(" to its end: the stamp and body
/// of one audit record, which the kernel log and the audit log write alike.
/// Absent when the line holds no "audit(".
std::optional<std::string_view> audit_record_text(std::string_view line);

/// Counts the denials of the kernel log and then those of the audit log, so
/// that a record both hold (the backlog the kernel printed and also handed to
/// the audit daemon) counts once: an audit-log line whose record text equals
/// that of a kernel-log line is skipped. Lines without "audit(" are never
/// skipped, and one message under two stamps is two occurrences. An audit-log
/// line is read up to its first U+001D, where the daemon's additions begin.
/// Each source is given whole before the next: the kernel log first.
class DenialMerge {
 public:
  void add_kernel_line(std::string_view line);
  void add_audit_line(std::string_view line);

  /// Forgets what a source gave, when its command did not deliver its output.
  void drop_kernel_lines();
  void drop_audit_lines();

  /// The kernel log's keys counted first, then the audit log's, ranked and
  /// cut like DenialCounter::most_frequent.
  std::vector<AVCDenial> most_frequent(std::int64_t max_count) const;

 private:
  DenialCounter kernel_;
  DenialCounter audit_;
  std::set<std::string, std::less<>> kernel_records_;
};

/// Splits a whole log at line feeds and counts it (the pieces are not trimmed).
std::vector<AVCDenial> count_denials(std::string_view log, std::int64_t max_count);

}  // namespace kavrel
