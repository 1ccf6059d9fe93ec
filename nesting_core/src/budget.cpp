// The per-thread decode budget.
#include "nesting_core/budget.hpp"

#include <string>
#include <utility>
#include <vector>

namespace nesting_core {
namespace {

struct ThreadBudget {
  std::vector<std::shared_ptr<DecodeBudgetHandle>> stack;
  std::optional<DecodeInstant> deadline;
  DecodeClockSource clock = nullptr;
  std::chrono::nanoseconds placed_cost{0};
};

ThreadBudget& thread_budget() {
  thread_local ThreadBudget budget;
  return budget;
}

}  // namespace

DecodeBudgetScope::~DecodeBudgetScope() { pop_decode_budget_scope(*this); }

DecodeBudgetScope push_decode_budget_scope(std::shared_ptr<DecodeBudgetHandle> handle) {
  thread_budget().stack.push_back(std::move(handle));
  DecodeBudgetScope scope;
  scope.armed_ = true;
  return scope;
}

void pop_decode_budget_scope(DecodeBudgetScope& scope) {
  if (!scope.armed_) return;
  scope.armed_ = false;
  auto& stack = thread_budget().stack;
  if (!stack.empty()) stack.pop_back();
}

std::optional<DecodeInstant> replace_decode_deadline(std::optional<DecodeInstant> deadline) {
  auto& budget = thread_budget();
  const auto previous = budget.deadline;
  budget.deadline = deadline;
  return previous;
}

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

platform::StopCause decode_budget_stop(std::uint64_t placed) {
  const auto& budget = thread_budget();
  for (const auto& handle : budget.stack) {
    if (handle && handle->stop_requested()) return platform::StopCause::cancel;
  }
  if (!budget.deadline) return platform::StopCause::none;
  const DecodeInstant now = budget.clock ? budget.clock() : DecodeClock::now();
  if (now >= *budget.deadline) return platform::StopCause::deadline;
  if (placed != 0 && budget.placed_cost.count() > 0) {
    // The time left against what the placed parts take from it, compared before multiplying so
    // that no count overflows.
    const auto left =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(*budget.deadline - now).count());
    const auto cost = static_cast<std::uint64_t>(budget.placed_cost.count());
    if (placed >= left / cost) return platform::StopCause::deadline;
  }
  return platform::StopCause::none;
}

std::expected<void, NestingError> check_decode_budget() {
  if (decode_budget_stop() != platform::StopCause::none) return std::unexpected(decoder_stopped_error());
  return {};
}

}  // namespace nesting_core
