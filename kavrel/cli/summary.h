// The console summary: the compact report written when neither --export nor
// --json is given.
#pragma once

#include <string>

#include "kavrel/output/sink.h"
#include "kavrel/report/records.h"

namespace kavrel {

/// Writes the summary's lines into `out` as they are made, joined by line
/// feeds, without a final line feed.
void write_summary(const SELinuxReport& report, OutputSink& out);

/// The same summary as one text.
std::string _format_report(const SELinuxReport& report);

}  // namespace kavrel
