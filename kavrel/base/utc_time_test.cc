#include "kavrel/base/utc_time.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(UtcIso8601, WritesTheMomentInUtc) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day
      {1798761599, "2026-12-31T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, ""},  // year 10000
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, ""},  // year -1
  };
  for (const Case& c : cases) EXPECT_EQ(utc_iso8601(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace kavrel
