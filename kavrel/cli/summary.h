// The console summary: the compact report written when neither --export nor
// --json is given.
#pragma once

#include <string>

#include "kavrel/selinux_status/records.h"

namespace kavrel {

/// The summary's lines joined by line feeds, without a final line feed.
std::string _format_report(const SELinuxReport& report);

}  // namespace kavrel
