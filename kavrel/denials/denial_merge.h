// AVC denials from two logs of the same records: the kernel log, which holds
// the records from before the audit daemon started (once it runs, the kernel
// hands them to the daemon instead), and the audit log. A record that both
// hold counts once.
//
// A record is named by the text of its line from the first "audit(" (its
// stamp, "audit(SECONDS.MILLIS:SERIAL)") to the end, which both logs write
// alike; the daemon's own additions after U+001D are not part of it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavrel/denials/denial_group.h"
#include "kavrel/denials/denials.h"

namespace kavrel {

/// The text of a line from its first "audit(" to its end; absent when the
/// line holds no "audit(".
std::optional<std::string_view> audit_record_text(std::string_view line);

/// An audit-log line as far as the kernel wrote it: up to its first U+001D.
std::string_view without_daemon_additions(std::string_view line);

/// Counts the denials of the kernel log and then those of the audit log,
/// where an audit-log line whose record text equals that of a kernel-log
/// denial line is skipped. Lines without "audit(" are never skipped, and one
/// message under two stamps is two occurrences. Each source is given whole and
/// ended before the next, the kernel log first; lines of a source that has
/// not ended do not count.
class DenialMerge {
 public:
  /// With `group`, the lines that count are grouped as well, as they come.
  explicit DenialMerge(bool group = false);

  void add_kernel_line(std::string_view line);
  /// Ends the kernel log: its lines count when its command delivered its
  /// output, else they are forgotten.
  void end_kernel_log(bool delivered);

  /// Takes an audit-log line whole; it is read without the daemon's additions.
  void add_audit_line(std::string_view line);
  void end_audit_log(bool delivered);

  /// The kernel log's keys counted first, then the audit log's, ranked and
  /// cut like DenialCounter::most_frequent.
  std::vector<AVCDenial> most_frequent(std::int64_t max_count) const;

  /// What the ended sources counted, every line of both.
  const DenialCounter& counted() const { return counted_; }

  /// The groups of those lines, as group_denials makes them of counted();
  /// empty unless made to group.
  std::vector<AVCDenialGroup> groups() const;

 private:
  // A record text split around the denial key it holds: the text before the
  // key, the key and the text after it (the key empty when it holds none).
  struct RecordParts {
    std::string_view before, key, after;
  };
  static RecordParts split_record(std::string_view record, std::string_view line_key);

  // A kernel-log record as kept: its key is the counter's own copy (or, for
  // a line whose own key begins before its stamp, one in record_keys_), the
  // text around the key lies in kept_text_.
  struct Record {
    std::string_view key;
    std::size_t before_at, before_size, after_at, after_size;
  };
  static std::size_t hash_of(const RecordParts& parts);
  RecordParts parts_of(const Record& record) const;
  bool kernel_holds(const RecordParts& parts);
  void forget_kernel_records();

  // One source's grouper: its lines' keys are the counter's own copies, so a
  // line whose key is the one counted last is the same denial again.
  struct Grouping {
    std::unique_ptr<DenialGrouper> grouper;
    std::string_view last_key;
    void add(std::string_view counted_key);
    void clear();
  };

  DenialCounter counted_;   // what the ended sources gave
  DenialCounter audit_;     // the audit log's lines until it ends
  Grouping grouped_;        // groups of counted_
  Grouping audit_grouped_;  // groups of audit_
  std::vector<Record> kernel_records_;
  std::string kept_text_;
  // Records by hash, made when the first audit-log denial is looked up: where
  // no audit daemon runs, the kernel log's records are only appended.
  std::unordered_multimap<std::size_t, std::size_t> index_;
  std::deque<std::string> record_keys_;  // keys no kernel line counted under
};

}  // namespace kavrel
