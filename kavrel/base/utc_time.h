// A moment written as UTC in ISO 8601, to the second: "2027-01-05T00:06:00Z".
#pragma once

#include <cstdint>
#include <string>

namespace kavrel {

/// The time `epoch_seconds` after the Unix epoch (negative: before it) as
/// "YYYY-MM-DDTHH:MM:SSZ"; years outside 0 to 9999 cannot be written so and
/// give the empty text.
std::string utc_iso8601(std::int64_t epoch_seconds);

/// The current time, in seconds since the Unix epoch.
std::int64_t now_seconds();

}  // namespace kavrel
