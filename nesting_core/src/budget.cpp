// The per-thread decode budget.
#include "nesting_core/budget.hpp"

#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace nesting_core {

// Costs are counted in nanoseconds, the clock's own steps.
static_assert(std::is_same_v<DecodeClock::duration, std::chrono::nanoseconds>);

namespace {

// What the decode checks of one thread read: the stacked stop handles, the deadline, a clock
// override and the cost charged per placed part. With the defaults nothing stops a decode: no
// handle to ask, no deadline to compare.
struct ThreadBudget {
  std::vector<std::shared_ptr<DecodeBudgetHandle>> stack;
  std::optional<DecodeInstant> deadline;
  DecodeClockSource clock = nullptr;
  std::chrono::nanoseconds placed_cost{0};
};

// Each thread gets its own budget on first use, so a worker thread starts with the defaults and
// inherits nothing from the thread that launched it.
ThreadBudget& thread_budget() {
  thread_local ThreadBudget budget;
  return budget;
}

}  // namespace

DecodeBudgetScope::~DecodeBudgetScope() { pop_decode_budget_scope(*this); }

// The scope is armed only after the push has succeeded, so every armed scope stands for one stack
// entry.
DecodeBudgetScope push_decode_budget_scope(std::shared_ptr<DecodeBudgetHandle> handle) {
  thread_budget().stack.push_back(std::move(handle));
  DecodeBudgetScope scope;
  scope.armed_ = true;
  return scope;
}

// Removes the top entry, whichever handle that is, so scopes must end in reverse order of their
// pushes and on the thread that pushed. Disarming first lets the destructor run harmlessly after
// an explicit pop.
void pop_decode_budget_scope(DecodeBudgetScope& scope) {
  if (!scope.armed_) return;
  scope.armed_ = false;
  auto& stack = thread_budget().stack;
  if (!stack.empty()) stack.pop_back();
}

// Overwrites rather than tightens: a caller that must respect an outer limit combines the two with
// `earlier_deadline` first, and restores the returned value afterwards.
std::optional<DecodeInstant> replace_decode_deadline(std::optional<DecodeInstant> deadline) {
  auto& budget = thread_budget();
  const auto previous = budget.deadline;
  budget.deadline = deadline;
  return previous;
}

// An absent deadline means no limit, so the other one wins; two absent ones stay absent.
std::optional<DecodeInstant> earlier_deadline(std::optional<DecodeInstant> a,
                                              std::optional<DecodeInstant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

DecodeClockSource replace_decode_clock(DecodeClockSource clock) {
  auto& budget = thread_budget();
  const auto previous = budget.clock;
  budget.clock = clock;
  return previous;
}

std::chrono::nanoseconds replace_decode_placed_cost(std::chrono::nanoseconds cost) {
  auto& budget = thread_budget();
  return std::exchange(budget.placed_cost, cost);
}

platform::StopCause decode_budget_stop() { return decode_budget_stop(0); }

// Moves the deadline forward by the cost of the parts already placed: with a deadline at 1000 ns,
// 3 placed and a cost of 100 ns, the result is 700 ns.
std::optional<DecodeInstant> deadline_before_placed(std::optional<DecodeInstant> deadline, std::uint64_t placed,
                                                    std::chrono::nanoseconds cost) {
  if (!deadline || placed == 0 || cost.count() <= 0) return deadline;
  // In unsigned steps from the clock's first instant, compared before multiplying, so that no
  // count overflows.
  constexpr auto kFirst = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  // Subtracting the minimum modulo 2^64 maps the signed range onto 0 to 2^64 − 1 in the same
  // order, so negative instants work too.
  const std::uint64_t room = static_cast<std::uint64_t>(deadline->time_since_epoch().count()) - kFirst;
  const auto per = static_cast<std::uint64_t>(cost.count());
  // Past this test `placed * per` is below `room`, so neither the product nor the subtraction
  // wraps. With room 10 and per 3, 2 placed leave 4, while 3 or more give the earliest instant.
  if (placed >= room / per) return DecodeInstant::min();
  const std::uint64_t rest = room - placed * per;
  return DecodeInstant(DecodeClock::duration(static_cast<std::int64_t>(rest + kFirst)));
}

// Every handle on the stack is asked, outer scopes included, and before the clock: when a cancel
// and a passed deadline coincide, the answer is cancel. The clock is read only if a deadline is
// set.
platform::StopCause decode_budget_stop(std::uint64_t placed) {
  const auto& budget = thread_budget();
  for (const auto& handle : budget.stack) {
    if (handle && handle->stop_requested()) return platform::StopCause::cancel;
  }
  if (!budget.deadline) return platform::StopCause::none;
  const DecodeInstant now = budget.clock ? budget.clock() : DecodeClock::now();
  // The deadline less the placed parts' cost is never later than the deadline itself.
  if (now >= *deadline_before_placed(budget.deadline, placed, budget.placed_cost)) return platform::StopCause::deadline;
  return platform::StopCause::none;
}

// Both causes become the same error, so a caller that must tell them apart asks
// `decode_budget_stop` again.
std::expected<void, NestingError> check_decode_budget() {
  if (decode_budget_stop() != platform::StopCause::none) return std::unexpected(decoder_stopped_error());
  return {};
}

}  // namespace nesting_core
