// File: platform/stop.hpp
//
// platform::Stop: the stop test every solver loop shares: the job's cancel flag (set means stop),
// an optional deadline and the clock it is read against. The checks come in the orders the loops
// need: the cancel alone, the deadline alone, a set cancel winning over a passed deadline, and the
// deadline first. No check reads the clock unless a deadline is given.
//
//   platform::Stop stop{cancel, deadline};
//   if (stop.cancel_first() != platform::StopCause::none) return stopped();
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

using StopClock = std::chrono::steady_clock;
using StopInstant = StopClock::time_point;
using StopClockSource = StopInstant (*)();

// Why a check says stop.
enum class StopCause : std::uint8_t { none = 0, cancel = 1, deadline = 2 };

struct Stop {
  std::shared_ptr<const CancelFlag> cancel;  // none: nothing cancels
  std::optional<StopInstant> deadline;       // none: no time limit
  StopClockSource clock = &StopClock::now;

  [[nodiscard]] bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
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
