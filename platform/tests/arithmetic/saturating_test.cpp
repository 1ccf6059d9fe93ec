/*
 * Runs platform::sat_i64 over a table of doubles covering signed zero, fractions, both ends of the
 * 64-bit range, infinities and NaN, then once at compile time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/saturating.hpp"

namespace {

// Just below 2^63 doubles lie 1024 apart, so the largest one in range is 2^63 - 1024, not max
// itself; -2^63 is exactly a double.
TEST(SaturatingDouble, RoundsTowardZeroAndClampsAtTheEnds) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    std::int64_t out;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      // The last doubles inside the range convert exactly; 2^63 is the first one outside.
      {std::nextafter(9223372036854775808.0, 0.0), 9223372036854774784},
      {-9223372036854775808.0, min},
      {9223372036854775808.0, max},
      {std::nextafter(-9223372036854775808.0, -inf), min},
      {2.18446744073709551615e23, max},
      {-1e300, min},
      {inf, max},
      {-inf, min},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::sat_i64(c.in), c.out);
  }
  // Compiles only if sat_i64 can be evaluated in a constant expression.
  static_assert(platform::sat_i64(1e30) == max);
}

}  // namespace
