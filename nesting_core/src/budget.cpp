// The per-thread decode budget.
#include "nesting_core/budget.hpp"

#include <string>
#include <vector>

namespace nesting_core {
namespace {

struct ThreadBudget {
  std::vector<std::shared_ptr<DecodeBudgetHandle>> stack;
  std::optional<DecodeInstant> deadline;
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

std::expected<void, NestingError> check_decode_budget() {
  const auto& budget = thread_budget();
  bool stop = false;
  for (const auto& handle : budget.stack) {
    if (handle && handle->stop_requested()) stop = true;
  }
  if (!stop && budget.deadline && DecodeClock::now() >= *budget.deadline) stop = true;
  if (stop) return std::unexpected(NestingError::invalid_program({std::string(kDecoderStoppedMessage)}));
  return {};
}

}  // namespace nesting_core
