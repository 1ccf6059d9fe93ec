// A stop whose looks are counted on its clock, for tests that end a loop at an exact look and
// nothing else: without a cancel set, every look at a stop with a deadline reads its clock once,
// so the k-th reading is the k-th look. Nothing here depends on time.
//
//   const platform::Stop stop = platform_test::stop_at_look(k);      // the deadline passes at look k
//   const platform::Stop stop = platform_test::cancel_at_look(k, f); // flag f is set at look k
//   ... platform_test::CountingClock::reads ...                      // the looks taken
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/stop.hpp"

namespace platform_test {

// The clock of such a stop: at its `fire_at`-th reading (from 1; 0: never) and after, the deadline
// has passed, or, with `cancel` given, that flag is set at that reading and the deadline never
// passes (the next look sees the cancel). One clock for the process: one such stop at a time.
struct CountingClock {
  static constexpr platform::StopInstant kDeadline = platform::StopInstant{} + std::chrono::hours(1);
  static inline std::atomic<std::uint64_t> reads{0};
  static inline std::atomic<std::uint64_t> fire_at{0};
  static inline std::atomic<platform::CancelFlag*> cancel{nullptr};

  static platform::StopInstant now() {
    const std::uint64_t n = reads.fetch_add(1) + 1;
    const std::uint64_t at = fire_at.load();
    if (at == 0 || n < at) return platform::StopInstant{};
    if (platform::CancelFlag* flag = cancel.load()) {
      flag->store(true);
      return platform::StopInstant{};
    }
    return kDeadline;
  }
  // Counts from 0 again, firing at reading `k`.
  static void reset(std::uint64_t k, platform::CancelFlag* flag = nullptr) {
    reads = 0;
    fire_at = k;
    cancel = flag;
  }
};

// A stop without a cancel flag whose deadline passes at its k-th look (0: never).
inline platform::Stop stop_at_look(std::uint64_t k) {
  CountingClock::reset(k);
  return platform::Stop{nullptr, CountingClock::kDeadline, &CountingClock::now};
}

// A stop that borrows `flag` (clear) and sets it at its k-th look; its deadline never passes.
inline platform::Stop cancel_at_look(std::uint64_t k, platform::CancelFlag& flag) {
  flag.store(false);
  CountingClock::reset(k, &flag);
  return platform::Stop::borrowing(flag, CountingClock::kDeadline, &CountingClock::now);
}

}  // namespace platform_test
