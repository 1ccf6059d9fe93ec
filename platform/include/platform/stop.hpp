// File: platform/stop.hpp
//
// platform::Stop: the stop test every solver loop shares: the job's cancel flag (set means stop),
// an optional deadline and the clock it is read against. The checks come in the orders the loops
// need: the cancel alone, the deadline alone, a set cancel winning over a passed deadline, and the
// deadline first. No check reads the clock unless a deadline is given.
//
// A stop either shares its flag (`Stop{cancel, deadline}`, with the job's shared handle) or
// borrows one the caller keeps alive for as long as the stop is used (`Stop::borrowing`), which
// the call site then says. A caller that wants the flag alone reads it with `flag_set`.
//
//   platform::Stop stop{cancel, deadline};
//   if (stop.cancel_first() != platform::StopCause::none) return stopped();
//   const auto lent = platform::Stop::borrowing(flag, deadline);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// platform::CancelFlag: one byte, clear or set; set means stop. Read and written without a lock.
using CancelFlag = std::atomic<bool>;
static_assert(sizeof(CancelFlag) == 1 && CancelFlag::is_always_lock_free);

// A flag the caller keeps alive for the whole stop's use (a stack flag, a member): shared without
// ownership, so a loop that takes a Stop needs no allocation for it.
[[nodiscard]] inline std::shared_ptr<const CancelFlag> borrowed_flag(const CancelFlag& flag) {
  return std::shared_ptr<const CancelFlag>(std::shared_ptr<const void>(), &flag);
}
// The same for a flag the caller names by pointer or holds by a shared handle that outlives the
// stop; none stays none.
[[nodiscard]] inline std::shared_ptr<const CancelFlag> borrowed_flag(const CancelFlag* flag) {
  return flag != nullptr ? borrowed_flag(*flag) : nullptr;
}
[[nodiscard]] inline std::shared_ptr<const CancelFlag> borrowed_flag(const std::shared_ptr<const CancelFlag>& flag) {
  return borrowed_flag(flag.get());
}

// Whether `flag` is set (none: nothing cancels): the one read of a cancel flag, relaxed.
[[nodiscard]] inline bool flag_set(const CancelFlag* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}
[[nodiscard]] inline bool flag_set(const CancelFlag& flag) { return flag_set(&flag); }

using StopClock = std::chrono::steady_clock;
using StopInstant = StopClock::time_point;
using StopClockSource = StopInstant (*)();

// Why a check says stop.
enum class StopCause : std::uint8_t { none = 0, cancel = 1, deadline = 2 };

struct Stop {
  std::shared_ptr<const CancelFlag> cancel;  // none: nothing cancels
  std::optional<StopInstant> deadline;       // none: no time limit
  StopClockSource clock = &StopClock::now;

  // A stop that borrows `flag` (see borrowed_flag): the caller keeps the flag alive for as long
  // as the stop, or any copy of it, is used.
  [[nodiscard]] static Stop borrowing(const CancelFlag& flag, std::optional<StopInstant> deadline = std::nullopt,
                                      StopClockSource clock = &StopClock::now) {
    return {borrowed_flag(flag), deadline, clock};
  }
  // The same for a flag named by pointer or by a shared handle that outlives the stop; none
  // stays none (nothing cancels).
  [[nodiscard]] static Stop borrowing(const CancelFlag* flag, std::optional<StopInstant> deadline = std::nullopt,
                                      StopClockSource clock = &StopClock::now) {
    return {borrowed_flag(flag), deadline, clock};
  }
  [[nodiscard]] static Stop borrowing(const std::shared_ptr<const CancelFlag>& flag,
                                      std::optional<StopInstant> deadline = std::nullopt,
                                      StopClockSource clock = &StopClock::now) {
    return borrowing(flag.get(), deadline, clock);
  }

  [[nodiscard]] bool cancelled() const { return flag_set(cancel.get()); }
  [[nodiscard]] bool deadline_passed() const { return deadline && clock() >= *deadline; }

  // A set cancel wins; the clock is read only while the cancel is clear.
  [[nodiscard]] StopCause cancel_first() const {
    if (cancelled()) return StopCause::cancel;
    return deadline_passed() ? StopCause::deadline : StopCause::none;
  }
  // A passed deadline wins; with a deadline the clock is read on every check.
  [[nodiscard]] StopCause deadline_first() const {
    if (deadline_passed()) return StopCause::deadline;
    return cancelled() ? StopCause::cancel : StopCause::none;
  }
  [[nodiscard]] bool requested() const { return cancel_first() != StopCause::none; }
};

}  // namespace platform
