// File: nesting_core/budget.hpp
//
// The decode budget of a thread: a stack of shared stop flags and a deadline, tested once per
// part by every decode on that thread. A caller that can stop a decode pushes its handle and
// narrows the deadline around it:
//
//   auto handle = std::make_shared<nesting_core::DecodeBudgetHandle>();
//   auto result = nesting_core::decode_under_budget(handle, deadline, [&] { return decode(...); });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "nesting_core/nesting_error.hpp"
#include "platform/stop.hpp"

namespace nesting_core {

using DecodeClock = std::chrono::steady_clock;
using DecodeInstant = DecodeClock::time_point;

// nesting_core::DecodeBudgetHandle: a stop flag shared between its owner (who sets it, possibly
// from another thread) and the decodes under it (which read it relaxed, once per part).
// A handle may also follow a caller's own flag (`cancel`, the stop record's cancel flag), so a
// job's cancel stops decodes without a second flag to keep in step.
struct DecodeBudgetHandle {
  platform::CancelFlag stop{false};
  std::shared_ptr<const platform::CancelFlag> cancel;

  void request_stop() { stop.store(true, std::memory_order_relaxed); }
  // The handle's own flag, then the one it follows.
  bool stop_requested() const { return platform::flag_set(stop) || platform::flag_set(cancel.get()); }
};

// nesting_core::DecodeBudgetScope: one pushed handle; pops itself when still armed at the end.
class [[nodiscard]] DecodeBudgetScope {
 public:
  DecodeBudgetScope() = default;
  DecodeBudgetScope(DecodeBudgetScope&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
  DecodeBudgetScope& operator=(DecodeBudgetScope&&) = delete;
  ~DecodeBudgetScope();

  bool armed() const { return armed_; }

 private:
  friend DecodeBudgetScope push_decode_budget_scope(std::shared_ptr<DecodeBudgetHandle> handle);
  friend void pop_decode_budget_scope(DecodeBudgetScope& scope);
  bool armed_ = false;
};

// Pushes a reference to `handle` onto this thread's budget stack.
DecodeBudgetScope push_decode_budget_scope(std::shared_ptr<DecodeBudgetHandle> handle);

// Removes the top handle when `scope` is armed (and disarms it); does nothing otherwise.
void pop_decode_budget_scope(DecodeBudgetScope& scope);

// Sets this thread's decode deadline and returns the previous one.
std::optional<DecodeInstant> replace_decode_deadline(std::optional<DecodeInstant> deadline);

// What this thread's budget says now: `cancel` when a stop flag on the stack is set (it wins over
// a passed deadline), else `deadline` when the deadline has passed, else `none`.
platform::StopCause decode_budget_stop();
// The same for a decode that has placed `placed` parts: its deadline comes earlier by this
// thread's placed-part cost for each of them (none without one).
platform::StopCause decode_budget_stop(std::uint64_t placed);

// The time that each part a decode has placed takes from this thread's decode deadline (zero:
// none); returns the previous one. A caller whose deadline leaves time to store a layout with
// every part unplaced sets what a placed part costs to store beyond that, so that a decode that
// keeps its parts at the deadline ends as soon as what it placed could no longer be stored in
// time: parts of one type are placed far faster than they are checked and stored.
std::chrono::nanoseconds replace_decode_placed_cost(std::chrono::nanoseconds cost);

// nesting_core::DecodePlacedCostScope: this thread's placed-part cost set for the scope's life and
// the previous one back at its end, however the scope is left.
class [[nodiscard]] DecodePlacedCostScope {
 public:
  explicit DecodePlacedCostScope(std::chrono::nanoseconds cost) : previous_(replace_decode_placed_cost(cost)) {}
  DecodePlacedCostScope(const DecodePlacedCostScope&) = delete;
  DecodePlacedCostScope& operator=(const DecodePlacedCostScope&) = delete;
  ~DecodePlacedCostScope() { replace_decode_placed_cost(previous_); }

 private:
  std::chrono::nanoseconds previous_;
};

// The instant by which work that has placed `placed` parts, each costing `cost` after it,
// must end for what follows it to end by `deadline`: `deadline` less `placed` × `cost`, no
// earlier than the clock's first instant (so no count overflows). None without a deadline.
// A decode's placed-part budget is this reading of its own deadline; a caller that keeps the
// layouts of several decodes takes what they placed off the deadline of what comes after them.
std::optional<DecodeInstant> deadline_before_placed(std::optional<DecodeInstant> deadline, std::uint64_t placed,
                                                    std::chrono::nanoseconds cost);

// Nothing, or `InvalidProgram` "decoder stopped before completion" when any stop flag on this
// thread's stack is set or its deadline has passed.
std::expected<void, NestingError> check_decode_budget();

// The clock the budget's deadline is read on, for this thread: none reads the steady clock.
// Tests install a clock that passes the deadline after a given number of budget checks.
using DecodeClockSource = DecodeInstant (*)();
DecodeClockSource replace_decode_clock(DecodeClockSource clock);

// The earlier of two optional instants (an absent one imposes nothing).
std::optional<DecodeInstant> earlier_deadline(std::optional<DecodeInstant> a,
                                              std::optional<DecodeInstant> b);

// The error of a decode that a stop flag or its deadline ended: `InvalidProgram` "decoder
// stopped before completion", marked `stopped`.
[[nodiscard]] inline NestingError decoder_stopped_error() {
  NestingError e = NestingError::invalid_program({std::string(kDecoderStoppedMessage)});
  e.stopped = true;
  return e;
}
// Whether `e` is that error: its mark, whatever its text.
[[nodiscard]] inline bool is_decoder_stopped_error(const NestingError& e) {
  return e.kind == NestingErrorKind::InvalidProgram && e.stopped;
}

// Runs `decode` under `handle` and `deadline` as a stoppable caller does: skipped (stopped at
// once) when the flag is already set; otherwise with the handle pushed and the thread's deadline
// narrowed, both restored afterwards.
template <class Decode>
auto decode_under_budget(const std::shared_ptr<DecodeBudgetHandle>& handle,
                         std::optional<DecodeInstant> deadline, Decode&& decode) -> decltype(decode()) {
  if (handle && handle->stop_requested()) {
    return std::unexpected(decoder_stopped_error());
  }
  DecodeBudgetScope scope = handle ? push_decode_budget_scope(handle) : DecodeBudgetScope{};
  const auto previous = replace_decode_deadline(std::nullopt);
  replace_decode_deadline(earlier_deadline(previous, deadline));
  struct Restore {
    std::optional<DecodeInstant> previous;
    ~Restore() { replace_decode_deadline(previous); }
  } restore{previous};
  return decode();
}

}  // namespace nesting_core
