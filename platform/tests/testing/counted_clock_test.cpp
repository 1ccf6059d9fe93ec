// The counted clock: a deadline read on it passes exactly from the armed reading on, and the
// search for the first reading that gets a run to a count finds it among runs that grow with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/stop.hpp"
#include "platform/testing/counted_clock.hpp"

namespace {

using CountedTestClock = platform::testing::CountedClock<struct CountedClockTestTag>;

TEST(CountedClock, ADeadlinePassesFromTheArmedReadingOn) {
  for (const std::uint64_t at : {1u, 2u, 7u}) {
    SCOPED_TRACE(at);
    CountedTestClock::arm(at);
    const platform::Stop stop{nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1), &CountedTestClock::now};
    std::vector<bool> passed;
    for (int look = 1; look <= 9; ++look) passed.push_back(stop.deadline_passed());
    for (std::uint64_t look = 1; look <= 9; ++look) EXPECT_EQ(passed[look - 1], look >= at) << look;
    EXPECT_EQ(CountedTestClock::readings.load(), 9u);
  }
  CountedTestClock::arm(0);
  const platform::Stop never{nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1), &CountedTestClock::now};
  for (int look = 0; look < 100; ++look) ASSERT_FALSE(never.deadline_passed()) << look;
}

// Held, the clock stands at its arming instant and from the armed reading on exactly the chosen
// distance past it, so what a job reads on it lands between two deadlines whatever the load.
TEST(CountedClock, AHeldClockStandsStillAndJumpsByTheChosenDistance) {
  CountedTestClock::arm_held(3, std::chrono::milliseconds(900));
  const auto first = CountedTestClock::now();
  EXPECT_EQ(CountedTestClock::now(), first);
  EXPECT_EQ(CountedTestClock::now(), first + std::chrono::milliseconds(900));
  EXPECT_EQ(CountedTestClock::now(), first + std::chrono::milliseconds(900));
  CountedTestClock::arm(0);  // not held again
  const auto a = CountedTestClock::now();
  EXPECT_LT(a - first, std::chrono::hours(1));
}

// Runs that reach one more every `step` readings past `start`: the search gives the first reading
// of each count, trying only readings up to about twice it.
TEST(CountedClock, TheFirstReadingReachingACountIsFound) {
  struct Row {
    std::uint64_t start, step, k;
  };
  for (const Row row : {Row{0, 1, 1}, Row{0, 1, 5}, Row{40, 13, 0}, Row{40, 13, 1}, Row{40, 13, 3}, Row{1000, 7, 2}}) {
    SCOPED_TRACE(testing::Message() << row.start << " " << row.step << " " << row.k);
    std::uint64_t highest = 0;
    auto run = [&](std::uint64_t r) {
      highest = std::max(highest, r);
      return r <= row.start ? 0 : (r - row.start) / row.step;
    };
    const auto at = platform::testing::first_reading_reaching(row.k, run);
    ASSERT_TRUE(at.has_value());
    EXPECT_GE(run(*at), row.k);
    if (*at > 1) EXPECT_LT(run(*at - 1), row.k);
    EXPECT_LE(highest, 2 * *at);
  }
  EXPECT_FALSE(platform::testing::first_reading_reaching(3, [](std::uint64_t) { return 2; }).has_value());
  // Readings before `from` are never tried: a run that reaches everything there (its deadline
  // moved by a clock that fired while it was set) does not count.
  std::uint64_t lowest = UINT64_MAX;
  auto moved = [&](std::uint64_t r) -> std::uint64_t {
    lowest = std::min(lowest, r);
    return r < 3 ? 100 : (r < 50 ? 0 : 1);
  };
  EXPECT_EQ(platform::testing::first_reading_reaching(1, moved, 3), 50u);
  EXPECT_EQ(lowest, 3u);
  EXPECT_EQ(platform::testing::first_reading_reaching(0, moved, 3), 3u);
}

}  // namespace
