// The per-thread decode budget.
#include "nesting_core/budget.hpp"

#include <string>
#include <vector>

namespace nesting_core {
namespace {

struct ThreadBudget {
  std::vector<std::shared_ptr<DecodeBudgetHandle>> stack;
  std::optional<DecodeInstant> deadline;
  DecodeClockSource clock = nullptr;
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

platform::StopCause decode_budget_stop() {
  const auto& budget = thread_budget();
  for (const auto& handle : budget.stack) {
    if (handle && handle->stop_requested()) return platform::StopCause::cancel;
  }
  if (budget.deadline && (budget.clock ? budget.clock() : DecodeClock::now()) >= *budget.deadline)
    return platform::StopCause::deadline;
  return platform::StopCause::none;
}

std::expected<void, NestingError> check_decode_budget() {
  if (decode_budget_stop() != platform::StopCause::none) return std::unexpected(decoder_stopped_error());
  return {};
}

}  // namespace nesting_core
