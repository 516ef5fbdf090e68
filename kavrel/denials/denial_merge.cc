#include "kavrel/denials/denial_merge.h"

#include <cstring>

#include "kavrel/base/keyed_hash.h"

namespace kavrel {

std::optional<std::string_view> audit_record_text(std::string_view line) {
  // Found from its "(", which comes seldom before it in a log line: the first
  // "(" with "audit" before it begins the first "audit(".
  for (std::size_t at = line.find('(', 5); at != std::string_view::npos;
       at = line.find('(', at + 1)) {
    if (std::memcmp(line.data() + at - 5, "audit", 5) == 0) return line.substr(at - 5);
  }
  return std::nullopt;
}

std::string_view without_daemon_additions(std::string_view line) {
  // The audit daemon ends each record with U+001D and its own reading of the
  // fields (for AVC records nothing after it), which the kernel log does not
  // hold. Field values that hold control characters are logged hex-encoded,
  // so the first U+001D ends the record's own text.
  return line.substr(0, line.find('\x1d'));
}

DenialMerge::RecordParts DenialMerge::split_record(std::string_view record,
                                                   std::string_view line_key) {
  // Both logs write the stamp before the message, so a line's key lies in its
  // record text and is the record's own key as well. Only a line with a
  // denial before its first "audit(" needs the record text searched afresh;
  // either way the parts depend on the record text alone.
  std::optional<std::string_view> key = line_key;
  if (line_key.data() < record.data()) key = denial_key(record);
  if (!key) return {record, {}, {}};
  std::size_t at = static_cast<std::size_t>(key->data() - record.data());
  return {record.substr(0, at), *key, record.substr(at + key->size())};
}

std::size_t DenialMerge::hash_of(const RecordParts& parts) {
  // The stamp in `before` tells records apart; the key need not be hashed.
  // Keyed like the counting table, as the text after the key is the log's.
  return keyed_hash::hash(parts.before) * 31 + keyed_hash::hash(parts.after);
}

DenialMerge::RecordParts DenialMerge::parts_of(const Record& record) const {
  std::string_view text = kept_text_;
  return {text.substr(record.before_at, record.before_size), record.key,
          text.substr(record.after_at, record.after_size)};
}

bool DenialMerge::kernel_holds(const RecordParts& parts) {
  if (index_.empty()) {
    index_.reserve(kernel_records_.size());
    for (std::size_t i = 0; i < kernel_records_.size(); ++i) {
      index_.emplace(hash_of(parts_of(kernel_records_[i])), i);
    }
  }
  auto [first, last] = index_.equal_range(hash_of(parts));
  for (auto it = first; it != last; ++it) {
    RecordParts kept = parts_of(kernel_records_[it->second]);
    if (kept.key == parts.key && kept.before == parts.before && kept.after == parts.after) {
      return true;
    }
  }
  return false;
}

DenialMerge::DenialMerge(bool group) {
  if (group) {
    grouped_.grouper = std::make_unique<DenialGrouper>();
    audit_grouped_.grouper = std::make_unique<DenialGrouper>();
  }
}

void DenialMerge::Grouping::add(std::string_view counted_key) {
  if (!grouper) return;
  if (counted_key.data() == last_key.data() && counted_key.size() == last_key.size()) {
    grouper->add_last_again(1);
  } else {
    grouper->add_key(counted_key, 1);
    last_key = counted_key;
  }
}

void DenialMerge::Grouping::clear() {
  if (grouper) grouper->clear();
  last_key = {};
}

std::vector<AVCDenialGroup> DenialMerge::groups() const {
  return grouped_.grouper ? grouped_.grouper->ranked() : std::vector<AVCDenialGroup>{};
}

void DenialMerge::add_kernel_line(std::string_view line) {
  std::optional<std::string_view> key = denial_key(line);
  if (!key) return;
  std::string_view counted = counted_.add_key(*key);
  grouped_.add(counted);
  // Only a line that counts can be counted twice, so only the records of
  // denial lines are kept: the other lines of a kernel log of any length cost
  // nothing here. A kept record shares its key with the counter and keeps
  // as text of its own only its stamp (and what lies outside the key), so one
  // message flooding the log under new stamps costs far less than its lines.
  // What is kept grows with the number of denial lines alone, and the
  // kernel's ring buffer bounds how many of them dmesg can print.
  std::optional<std::string_view> record = audit_record_text(line);
  if (!record) return;
  RecordParts parts = split_record(*record, *key);
  if (parts.key.data() == key->data()) {
    parts.key = counted;
  } else if (!parts.key.empty()) {
    parts.key = record_keys_.emplace_back(parts.key);
  }
  Record kept{parts.key, kept_text_.size(), parts.before.size(), 0, parts.after.size()};
  kept_text_.append(parts.before);
  kept.after_at = kept_text_.size();
  // The key runs to the end of most lines: nothing after it to keep.
  if (!parts.after.empty()) kept_text_.append(parts.after);
  kernel_records_.push_back(kept);
}

void DenialMerge::forget_kernel_records() {
  kernel_records_.clear();
  kept_text_.clear();
  index_.clear();
  record_keys_.clear();
}

void DenialMerge::end_kernel_log(bool delivered) {
  if (delivered) return;
  forget_kernel_records();
  counted_ = DenialCounter();
  grouped_.clear();
}

void DenialMerge::add_audit_line(std::string_view line) {
  line = without_daemon_additions(line);
  std::optional<std::string_view> key = denial_key(line);
  if (!key) return;
  std::optional<std::string_view> record = audit_record_text(line);
  if (record && !kernel_records_.empty() && kernel_holds(split_record(*record, *key))) return;
  audit_grouped_.add(audit_.add_key(*key));
}

void DenialMerge::end_audit_log(bool delivered) {
  if (delivered) {
    counted_.append(audit_);
    if (grouped_.grouper) grouped_.grouper->append(*audit_grouped_.grouper);
    // The grouper forgot its last group in the append: the next line, were
    // there one, must not count as the key added last.
    grouped_.last_key = {};
  }
  audit_ = DenialCounter();
  audit_grouped_.clear();
  forget_kernel_records();
}

std::vector<AVCDenial> DenialMerge::most_frequent(std::int64_t max_count) const {
  return counted_.most_frequent(max_count);
}

}  // namespace kavrel
