// The checker and the report types under one name, for callers that only need
// to run an inspection.
#pragma once

#include "kavrel/selinux_status/checker.h"
#include "kavrel/selinux_status/records.h"

namespace kavrel {
inline constexpr const char* VERSION = "0.1.0";
}  // namespace kavrel
