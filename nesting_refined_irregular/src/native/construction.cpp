// The native construction (filled in step by step; until then it queues nothing).
#include "nesting_refined_irregular/native/construction.hpp"

namespace nesting_refined_irregular {

void run_native_construction(const NativeIrregularProblem&) {}
std::vector<NativeState> drain_native_worker_pool(const NativeIrregularProblem&, bool) { return {}; }
std::vector<NativeState> collect_background_construction(const NativeIrregularProblem&, bool) { return {}; }

std::vector<NativeState> take_pending_native_states(const NativeIrregularProblem& problem, std::size_t count) {
  std::vector<NativeState> out;
  std::lock_guard lock(problem.pending_native_states.mutex);
  auto& q = problem.pending_native_states.value;
  while (!q.empty() && out.size() < count) {
    out.push_back(std::move(q.front()));
    q.pop_front();
  }
  return out;
}

void order_and_dedup_native_states(std::vector<NativeState>&) {}

}  // namespace nesting_refined_irregular
