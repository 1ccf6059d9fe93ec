#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/stop.hpp"

namespace {

using platform::Stop;
using platform::StopCause;
using platform::StopInstant;

// A clock that stands at a set instant and counts its reads.
struct TestClock {
  static inline StopInstant now_value{};
  static inline std::uint64_t reads = 0;
  static StopInstant now() {
    ++reads;
    return now_value;
  }
};

constexpr StopInstant at(std::int64_t ms) { return StopInstant{std::chrono::milliseconds(ms)}; }

struct Case {
  const char* name;
  bool has_flag;
  bool flag_set;
  std::optional<std::int64_t> deadline_ms;  // the clock stands at 100 ms
  StopCause cancel_first;
  StopCause deadline_first;
  std::uint64_t cancel_first_reads;
  std::uint64_t deadline_first_reads;
};

// cancel_first reads the clock only when the cancel is clear and a deadline is given;
// deadline_first reads it whenever a deadline is given.
constexpr Case kCases[] = {
    {"nothing given", false, false, std::nullopt, StopCause::none, StopCause::none, 0, 0},
    {"clear flag, no deadline", true, false, std::nullopt, StopCause::none, StopCause::none, 0, 0},
    {"set flag, no deadline", true, true, std::nullopt, StopCause::cancel, StopCause::cancel, 0, 0},
    {"clear flag, deadline ahead", true, false, 101, StopCause::none, StopCause::none, 1, 1},
    {"clear flag, deadline now", true, false, 100, StopCause::deadline, StopCause::deadline, 1, 1},
    {"no flag, deadline passed", false, false, 99, StopCause::deadline, StopCause::deadline, 1, 1},
    {"set flag, deadline ahead", true, true, 101, StopCause::cancel, StopCause::cancel, 0, 1},
    {"set flag, deadline passed", true, true, 99, StopCause::cancel, StopCause::deadline, 0, 1},
};

Stop stop_for(const Case& c) {
  Stop stop;
  if (c.has_flag) stop.cancel = std::make_shared<const platform::CancelFlag>(c.flag_set);
  if (c.deadline_ms) stop.deadline = at(*c.deadline_ms);
  stop.clock = &TestClock::now;
  return stop;
}

TEST(Stop, EachCheckGivesItsCauseAndReadsTheClockOnlyWithADeadline) {
  TestClock::now_value = at(100);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Stop stop = stop_for(c);
    TestClock::reads = 0;
    EXPECT_EQ(stop.cancel_first(), c.cancel_first);
    EXPECT_EQ(TestClock::reads, c.cancel_first_reads);
    TestClock::reads = 0;
    EXPECT_EQ(stop.deadline_first(), c.deadline_first);
    EXPECT_EQ(TestClock::reads, c.deadline_first_reads);
    EXPECT_EQ(stop.requested(), c.cancel_first != StopCause::none);
    // The single checks look at their own part only.
    TestClock::reads = 0;
    EXPECT_EQ(stop.cancelled(), c.has_flag && c.flag_set);
    EXPECT_EQ(TestClock::reads, 0u);
    EXPECT_EQ(stop.deadline_passed(), c.deadline_ms && *c.deadline_ms <= 100);
    EXPECT_EQ(TestClock::reads, c.deadline_ms ? 1u : 0u);
  }
}

// The flag is shared with the job that sets it: a cancel set after the record was made is seen.
TEST(Stop, ACancelSetLaterThroughTheSharedFlagIsSeen) {
  auto flag = std::make_shared<platform::CancelFlag>(false);
  Stop stop;
  stop.cancel = flag;
  EXPECT_FALSE(stop.requested());
  flag->store(true);
  EXPECT_TRUE(stop.cancelled());
  EXPECT_EQ(stop.cancel_first(), StopCause::cancel);
}

// A borrowed flag is the caller's own: no owner is counted and the caller's later store is seen.
TEST(Stop, ABorrowedFlagIsTheCallersOwnFlag) {
  platform::CancelFlag flag{false};
  Stop stop;
  stop.cancel = platform::borrowed_flag(flag);
  EXPECT_EQ(stop.cancel.get(), &flag);
  EXPECT_EQ(stop.cancel.use_count(), 0);
  EXPECT_FALSE(stop.cancelled());
  flag.store(true);
  EXPECT_TRUE(stop.cancelled());
}

// A stop made by `borrowing` says at its call site that it borrows: it names the caller's flag
// (by reference, pointer or shared handle) without counting an owner, and keeps the deadline and
// clock given; a null flag cancels nothing. `flag_set` reads a flag alone.
TEST(Stop, ABorrowingStopNamesTheCallersFlagWithoutOwningIt) {
  platform::CancelFlag flag{false};
  auto handle = std::make_shared<const platform::CancelFlag>(true);
  const Stop by_reference = Stop::borrowing(flag, at(50), &TestClock::now);
  EXPECT_EQ(by_reference.cancel.get(), &flag);
  EXPECT_EQ(by_reference.cancel.use_count(), 0);
  EXPECT_EQ(by_reference.deadline, at(50));
  EXPECT_EQ(by_reference.clock, &TestClock::now);
  const Stop by_pointer = Stop::borrowing(&flag);
  EXPECT_EQ(by_pointer.cancel.get(), &flag);
  EXPECT_FALSE(by_pointer.deadline.has_value());
  const Stop by_handle = Stop::borrowing(handle);
  EXPECT_EQ(by_handle.cancel.get(), handle.get());
  EXPECT_EQ(handle.use_count(), 1);
  EXPECT_TRUE(by_handle.cancelled());
  const Stop none = Stop::borrowing(static_cast<const platform::CancelFlag*>(nullptr));
  EXPECT_EQ(none.cancel, nullptr);
  EXPECT_FALSE(none.cancelled());

  EXPECT_FALSE(platform::flag_set(flag));
  EXPECT_FALSE(by_reference.cancelled());
  flag.store(true);
  EXPECT_TRUE(platform::flag_set(flag));
  EXPECT_TRUE(by_reference.cancelled());
  EXPECT_TRUE(by_pointer.cancelled());
  EXPECT_FALSE(platform::flag_set(static_cast<const platform::CancelFlag*>(nullptr)));
}

}  // namespace
