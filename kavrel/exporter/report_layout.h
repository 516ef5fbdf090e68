// The layout of the text report file, as pure functions of a report's
// dictionary form and the time line: heavy and light rules, titled blocks,
// label columns at 23 characters, nothing capped. A report is rendered through
// its own dictionary form, so there is one renderer for both.
#pragma once

#include <string>

#include "kavrel/report/records.h"

namespace kavrel::layout {

/// The whole report text, lines joined by LF, no final LF. `generated` is the
/// local time written after "Generated: ". Unset texts and zero counters read
/// "N/A"; the process blocks stand under the Linux system state, so a report
/// without one (which assembly never makes) has none, as in the summary.
std::string format_report(const SELinuxReport& report, const std::string& generated);

/// The same layout from a report's dictionary form, without the two process
/// blocks. Any valid JSON value is accepted: a value of an unexpected kind is
/// written as compact JSON text where a text is expected, taken as an empty map
/// where a map is expected, and as a list of itself where a list is expected.
std::string format_dict(const Dict& data, const std::string& generated);

}  // namespace kavrel::layout
