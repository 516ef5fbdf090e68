// The layout of the text report file, as pure functions of a report (or of its
// dictionary form) and the time line: heavy and light rules, titled blocks,
// label columns at 23 characters, nothing capped.
#pragma once

#include <string>

#include "kavrel/selinux_status/records.h"

namespace kavrel::layout {

/// The whole report text, lines joined by LF, no final LF. `generated` is the
/// local time written after "Generated: ".
std::string format_report(const SELinuxReport& report, const std::string& generated);

/// The same layout from a report's dictionary form, without the two process
/// blocks. Any valid JSON value is accepted: a value of an unexpected kind is
/// written as compact JSON text where a text is expected, taken as an empty map
/// where a map is expected, and as a list of itself where a list is expected.
std::string format_dict(const Dict& data, const std::string& generated);

}  // namespace kavrel::layout
