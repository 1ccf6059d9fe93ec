// The counted clock: a deadline read on it passes, or a cancel it sets is seen, exactly from the
// armed look on, and the search for the first reading that gets a run to a count finds it among
// runs that grow with it.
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

// Every way of arming the clock ends a stop at exactly its armed look: a deadline passes from
// that look on, or a cancel set there is seen at the next look, after which the stop reads the
// clock no more; a deadline of the steady clock set after a held arming passes at that look too.
// An arming without a flag leaves alone the flag an earlier one set.
TEST(CountedClock, EachArmingEndsAStopAtItsLook) {
  platform::CancelFlag flag{false};
  struct Row {
    const char* name;
    platform::Stop (*stop)(std::uint64_t at, platform::CancelFlag& flag);
    bool cancels;
  };
  const Row rows[] = {
      {"cancel_at_look",
       [](std::uint64_t at, platform::CancelFlag& f) { return CountedTestClock::cancel_at_look(at, f); }, true},
      {"plain, a steady deadline",
       [](std::uint64_t at, platform::CancelFlag&) {
         CountedTestClock::arm(at);
         return platform::Stop{nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1), &CountedTestClock::now};
       },
       false},
      {"held, its own deadline",
       [](std::uint64_t at, platform::CancelFlag&) {
         CountedTestClock::arm_held(at);
         return platform::Stop{nullptr, CountedTestClock::deadline(), &CountedTestClock::now};
       },
       false},
      {"held, a steady deadline",
       [](std::uint64_t at, platform::CancelFlag&) {
         CountedTestClock::arm_held(at);
         return platform::Stop{nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1), &CountedTestClock::now};
       },
       false},
      {"stop_at_look", [](std::uint64_t at, platform::CancelFlag&) { return CountedTestClock::stop_at_look(at); }, false},
  };
  for (const Row& row : rows) {
    for (const std::uint64_t at : {1u, 2u, 7u}) {
      SCOPED_TRACE(testing::Message() << row.name << " at " << at);
      flag.store(false);
      const platform::Stop stop = row.stop(at, flag);
      for (std::uint64_t look = 1; look <= 9; ++look) {
        const platform::StopCause expected = !row.cancels ? (look >= at ? platform::StopCause::deadline
                                                                        : platform::StopCause::none)
                                                          : (look > at ? platform::StopCause::cancel
                                                                       : platform::StopCause::none);
        EXPECT_EQ(stop.cancel_first(), expected) << look;
        EXPECT_EQ(platform::flag_set(flag), row.cancels && look >= at) << look;
      }
      EXPECT_EQ(CountedTestClock::readings.load(), row.cancels ? at : 9u);
      if (row.cancels) {
        EXPECT_FALSE(stop.deadline_passed());
      }
    }
  }
}

// A held clock stands at its first arming's instant however often it is armed again, so a stop
// made before a re-arming still has its deadline on the clock: disarmed, it never passes it, and
// armed again, it passes it exactly at the new look.
TEST(CountedClock, ARearmedHeldClockKeepsAStopsDeadline) {
  const platform::Stop stop = CountedTestClock::stop_at_look(1);
  ASSERT_TRUE(stop.deadline_passed());
  const auto stands = CountedTestClock::armed();
  CountedTestClock::arm_held(0);
  EXPECT_EQ(CountedTestClock::armed(), stands);
  EXPECT_EQ(CountedTestClock::now(), stands);
  for (int look = 0; look < 100; ++look) ASSERT_FALSE(stop.deadline_passed()) << look;
  CountedTestClock::arm_held(3);
  std::vector<bool> passed;
  for (int look = 1; look <= 5; ++look) passed.push_back(stop.deadline_passed());
  EXPECT_EQ(passed, (std::vector<bool>{false, false, true, true, true}));
}

// Held, the clock stands at its first arming's instant and from the armed reading on exactly the chosen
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
