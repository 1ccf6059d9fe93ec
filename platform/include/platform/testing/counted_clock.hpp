// File: platform/testing/counted_clock.hpp
//
// A clock for a stop that passes every deadline, or sets a cancel flag, from its k-th reading on,
// so a test cuts a loop at an exact look whatever the machine's speed or load. A stop's clock is a
// plain function, so each clock is a type of its own with static counters (one tag per test file).
//
// Armed plainly it is the steady clock until its k-th reading and two days ahead of it from then
// on, so a deadline set on the steady clock less than two days ahead passes exactly there:
//
//   using Clock = platform::testing::CountedClock<struct DecodeTag>;
//   Clock::arm(k);
//   platform::Stop stop{cancel, std::chrono::steady_clock::now() + 1h, &Clock::now};
//
// Held, it stands at the instant it was first armed and from its k-th reading on at a chosen
// distance past it (two days unless given), so nothing read on it depends on time, and a job read
// on it lands exactly between two of its deadlines (a solve's, its own):
//
//   Clock::arm_held(k, limit - reserve / 2);
//
// A stop on it whose deadline passes at its k-th look, or which sets `flag` at its k-th look and
// whose deadline never passes (the next look sees the cancel); without a set cancel every look at
// such a stop reads its clock once, so the readings are the looks taken (k = 0: never):
//
//   const platform::Stop stop = Clock::stop_at_look(k);
//   const platform::Stop stop = Clock::cancel_at_look(k, flag);
//   ... Clock::readings ...
//
// A deadline read on this clock must be one of this clock: the steady clock's, ahead of the
// arming, or `deadline()`, which a held clock passes exactly at its firing reading (and any
// re-arming keeps it so). And the first reading at which such a stop leaves a run with `k` of
// something done (parts placed), found with a few runs:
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

#include "platform/stop.hpp"

namespace platform::testing {

template <class Tag>
struct CountedClock {
  // How far the clock runs ahead once fired, unless a held arming says otherwise, and how far past
  // the arming instant `deadline()` lies: well within the first, well beyond any test's run.
  static constexpr std::chrono::hours kAhead{48};
  static constexpr std::chrono::hours kDeadlineAfter{1};

  // Readings since the last arming, and the reading from which on the clock fires (0: never).
  static inline std::atomic<std::uint64_t> readings{0};
  static inline std::atomic<std::uint64_t> fires_at{0};
  // The steady instant of the first arming (0: none yet), and how far the clock runs ahead once
  // fired, both in steady-clock nanoseconds; whether it stands at that instant; the flag it sets
  // instead of running ahead (none: it runs ahead).
  static inline std::atomic<std::int64_t> armed_ns{0};
  static inline std::atomic<std::int64_t> ahead_ns{std::chrono::nanoseconds(kAhead).count()};
  static inline std::atomic<bool> held{false};
  static inline std::atomic<CancelFlag*> sets{nullptr};

  static void arm(std::uint64_t at) { arm_as(at, false, std::chrono::nanoseconds(kAhead), nullptr); }
  static void arm_held(std::uint64_t at, std::chrono::nanoseconds ahead = kAhead) {
    arm_as(at, true, ahead, nullptr);
  }
  // Held, with `flag` cleared: from reading `at` on it sets the flag and stays where it stands.
  static void arm_cancel(std::uint64_t at, CancelFlag& flag) {
    flag.store(false);
    arm_as(at, true, std::chrono::nanoseconds(0), &flag);
  }

  // The instant of the first arming, where a held clock stands; and a deadline on this clock an
  // hour past it, which a held clock passes from its firing reading on and never before when it
  // runs its two days ahead.
  [[nodiscard]] static StopInstant armed() { return StopInstant(std::chrono::nanoseconds(armed_ns.load())); }
  [[nodiscard]] static StopInstant deadline() { return armed() + kDeadlineAfter; }

  // A stop without a cancel flag whose deadline passes at its k-th look (0: never).
  [[nodiscard]] static Stop stop_at_look(std::uint64_t k) {
    arm_held(k);
    return Stop{nullptr, deadline(), &now};
  }
  // A stop that borrows `flag`, clears it and sets it at its k-th look; its deadline never passes.
  [[nodiscard]] static Stop cancel_at_look(std::uint64_t k, CancelFlag& flag) {
    arm_cancel(k, flag);
    return Stop::borrowing(flag, deadline(), &now);
  }

  static StopInstant now() {
    const std::uint64_t reading = readings.fetch_add(1) + 1;
    const std::uint64_t at = fires_at.load();
    const bool fired = at != 0 && reading >= at;
    CancelFlag* flag = sets.load();
    if (fired && flag != nullptr) flag->store(true);
    const StopInstant base = held.load() ? armed() : StopClock::now();
    return fired && flag == nullptr ? base + std::chrono::nanoseconds(ahead_ns.load()) : base;
  }

 private:
  static void arm_as(std::uint64_t at, bool hold, std::chrono::nanoseconds ahead, CancelFlag* flag) {
    fires_at.store(0);  // no reading fires while the rest is set
    std::int64_t none = 0;
    armed_ns.compare_exchange_strong(none, StopClock::now().time_since_epoch().count());
    ahead_ns.store(ahead.count());
    held.store(hold);
    sets.store(flag);
    readings.store(0);
    fires_at.store(at);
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
