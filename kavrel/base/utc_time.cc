#include "kavrel/base/utc_time.h"

#include <chrono>
#include <cstdio>

namespace kavrel {

std::string utc_iso8601(std::int64_t epoch_seconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  if (epoch_seconds < -62167219200 || epoch_seconds > 253402300799) return {};
  using namespace std::chrono;
  const sys_seconds at{seconds(epoch_seconds)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  const int y = static_cast<int>(date.year());
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", y,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return out;
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kavrel
