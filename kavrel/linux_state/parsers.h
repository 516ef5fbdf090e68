// Pure parsers for what the Linux state collector reads: the release file,
// a process's command line, and the two uses of a `ps -auxZ` listing (the
// pid-to-context map and the line-by-line overview). They take text that is
// already valid UTF-8 (the file readers and the command runner make it so),
// except `first_cmdline_element`, which takes the file's raw bytes.
//
// Every scan is a single linear pass; no regular expressions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/linux_state/records.h"

namespace kavrel::linux_state {

/// A value of the release file: of the trimmed lines (every line-break
/// convention), the first that begins with `key` and "=" gives everything after
/// its "=", with every '"' removed from both ends. Absent without such a line.
/// Single quotes, escapes and inner quotes stay.
std::optional<std::string> parse_os_release_value(std::string_view os_release,
                                                  std::string_view key);

/// The distribution's pretty name: `parse_os_release_value` of "PRETTY_NAME".
std::optional<std::string> parse_pretty_name(std::string_view os_release);

/// The first element of a command line: the bytes made valid UTF-8 (invalid
/// sequences become U+FFFD), cut at the first NUL. Absent when there are no
/// bytes (kernel threads, zombies); empty text when the first byte is NUL.
std::optional<std::string> first_cmdline_element(std::string_view cmdline_bytes);

/// One line of the context listing: the LABEL column (field 1) under the PID
/// column (field 3). Absent when the line has fewer than three fields or its
/// PID does not read as a decimal integer.
struct ContextLine {
  std::int64_t pid;
  std::string_view context;
};
std::optional<ContextLine> parse_context_line(std::string_view line);

// The two parsers of a whole `ps` listing read it as the output trimmed as a
// whole, split at LF, with the first line (the column header) dropped. They
// take it line by line as a streamed read delivers it (split at LF), so that
// the output need not be held: the header is the first line that is not
// blank, and only the very last line's trailing white space, which the trim
// takes, waits for the end.

/// The pid-to-context map of a listing, line by line; a later line with the
/// same pid replaces the earlier one.
class ContextMapParser {
 public:
  void add_line(std::string_view line);
  std::map<std::int64_t, std::string> take() { return std::move(contexts_); }

 private:
  bool header_seen_ = false;
  std::map<std::int64_t, std::string> contexts_;
};

/// The same map from a whole `ps -auxZ` output.
std::map<std::int64_t, std::string> parse_context_map(std::string_view ps_output);

/// Splits a listing line into at most 12 fields: leading white space skipped,
/// then up to 11 runs of non-white-space, each with the white space after it
/// skipped; whatever is left is field 12, unchanged (inner and trailing white
/// space kept).
std::vector<std::string_view> split_overview_fields(std::string_view line);

/// One overview entry from a listing line: label, user, PID, VSZ, RSS, STAT
/// and COMMAND (empty with exactly 11 fields). Absent when there are fewer
/// than 11 fields or PID, VSZ or RSS does not read as a decimal integer.
std::optional<ProcessOverviewEntry> parse_overview_line(std::string_view line);

/// The overview of a listing, line by line, in listing order.
class OverviewParser {
 public:
  void add_line(std::string_view line);
  /// The entries, once the last line has come.
  std::vector<ProcessOverviewEntry> take();

 private:
  bool header_seen_ = false;
  bool last_line_gave_entry_ = false;  // the last line that is not blank
  std::vector<ProcessOverviewEntry> entries_;
};

/// The same overview from a whole `ps -auxZ` output.
std::vector<ProcessOverviewEntry> parse_ps_overview(std::string_view ps_output);

}  // namespace kavrel::linux_state
