// Paths that `restorecon -nv` would relabel: the path named by one output line,
// its parent directory taken on the text alone, and a tally per directory.
//
// A line names a path where, without regard to case, "relabel" is followed by
// an optional "ing", white space, and "/" with at least one character that is
// not white space; the leftmost such "relabel" counts, and the path ends before
// the next white space. A "would" before "relabel" changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/denials/counting_table.h"
#include "kavrel/report/records.h"

namespace kavrel {

/// The path a line (valid UTF-8, without its LF) would relabel, or absent.
/// The line is trimmed first. A view into `line`; linear in its length.
std::optional<std::string_view> relabel_target(std::string_view line);

/// Counts the paths of a restorecon run per parent directory, line by line.
class RelabelCounter {
 public:
  /// Counts the line's path under its parent directory, if it names one.
  void add_line(std::string_view line);

  /// The directories with the most entries first (ties in first-seen order),
  /// cut like a slice [:max_count].
  std::vector<RelabelPath> largest(std::int64_t max_count) const;

 private:
  CountingTable table_;
  std::string scratch_;
};

/// Splits a whole output at line feeds and counts it.
std::vector<RelabelPath> count_relabel_paths(std::string_view out, std::int64_t max_count);

}  // namespace kavrel
