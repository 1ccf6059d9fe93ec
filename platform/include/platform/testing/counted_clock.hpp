// File: platform/testing/counted_clock.hpp
//
// A clock that passes every deadline from its k-th reading on: the steady clock until then, two
// days ahead from then. A deadline set less than two days ahead and read on it is a stop that
// fires at its k-th look, whatever the machine's speed or load. A stop's clock is a plain
// function, so each clock is a type of its own with static counters (one tag per test file).
//
//   using Clock = platform::testing::CountedClock<struct DecodeTag>;
//   Clock::arm(k);
//   platform::Stop stop{cancel, std::chrono::steady_clock::now() + 1h, &Clock::now};
//
// Held, it stands at the instant it was armed and from its k-th reading on at a chosen distance
// past it, so a job read on it lands exactly between two of its deadlines (a solve's, its own):
//
//   Clock::arm_held(k, limit - reserve / 2);
//
// And the first reading at which such a stop leaves a run with `k` of something done (parts
// placed), found with a few runs:
//
//   auto at = platform::testing::first_reading_reaching(k, [&](std::uint64_t r) {
//     Clock::arm(r);
//     return placed_by(run());
//   });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::testing {

template <class Tag>
struct CountedClock {
  // Readings since the last arm, and the reading from which on the clock runs ahead (0: never).
  static inline std::atomic<std::uint64_t> readings{0};
  static inline std::atomic<std::uint64_t> fires_at{0};
  // How far the clock runs ahead once fired, and the instant a held clock stands at (0: not held),
  // both in steady-clock nanoseconds.
  static inline std::atomic<std::int64_t> ahead_ns{std::chrono::nanoseconds(std::chrono::hours(48)).count()};
  static inline std::atomic<std::int64_t> held_ns{0};

  static void arm(std::uint64_t at) {
    held_ns.store(0);
    ahead_ns.store(std::chrono::nanoseconds(std::chrono::hours(48)).count());
    readings.store(0);
    fires_at.store(at);
  }
  static void arm_held(std::uint64_t at, std::chrono::nanoseconds ahead) {
    held_ns.store(std::chrono::steady_clock::now().time_since_epoch().count());
    ahead_ns.store(ahead.count());
    readings.store(0);
    fires_at.store(at);
  }
  static std::chrono::steady_clock::time_point now() {
    const std::uint64_t reading = readings.fetch_add(1) + 1;
    const std::uint64_t at = fires_at.load();
    const bool fired = at != 0 && reading >= at;
    const std::int64_t held = held_ns.load();
    const auto base = held != 0 ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(held))
                                : std::chrono::steady_clock::now();
    return base + (fired ? std::chrono::nanoseconds(ahead_ns.load()) : std::chrono::nanoseconds(0));
  }
};

// The first reading r, from `from` on, for which `run(r)`, what a run reaches when its clock fires
// at its r-th reading, is at least `k`; none when no reading up to 2^32 past `from` gets there. A
// run must reach no less with a later reading (from `from` on: a clock that fires while a caller
// sets its deadline moves the deadline with it). Readings are tried `from`, then ever twice as far
// past it until one reaches k, then halved down between the last two, so the runs tried stop
// early in the work.
template <class Run>
std::optional<std::uint64_t> first_reading_reaching(std::uint64_t k, Run&& run, std::uint64_t from = 1) {
  constexpr std::uint64_t kMost = std::uint64_t{1} << 32;
  if (run(from) >= k) return from;
  std::uint64_t below = from;  // a reading known to fall short
  std::uint64_t step = 1;
  std::uint64_t at = from + step;
  while (run(at) < k) {
    if (step >= kMost) return std::nullopt;
    below = at;
    step *= 2;
    at = from + step;
  }
  // run(below) < k <= run(at)
  while (at - below > 1) {
    const std::uint64_t middle = below + (at - below) / 2;
    if (run(middle) < k)
      below = middle;
    else
      at = middle;
  }
  return at;
}

}  // namespace platform::testing
