/*
 * Solves a packing subproblem by running one prefix search for each pair of guide and direction
 * and pooling the solutions. With a node budget the runs go one after another on the caller's
 * state; without one they run as parallel tasks with their own states, merged afterwards in run
 * order. The last function passes such a subproblem solver on to the sequential value correction.
 */
#include "treepacker/irregular/sequential_value_correction.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/thread_start.hpp"

namespace treepacker::irregular {

namespace {

struct Run {
  int guide;
  BranchingScheme::Direction direction;
};

// One run: a fresh scheme of the subproblem, a prefix search from its root, the best node's
// solution.
Solution run_one(const Instance& sub, const Run& run, SearchState& state) {
  BranchingScheme::Parameters p;
  p.guide_id = static_cast<std::int16_t>(run.guide);
  p.direction = run.direction;
  p.approximation_ratio = state.request.approximation_ratio;
  BranchingScheme scheme(sub, p);
  auto best = run_prefix_search(scheme, scheme.root(), static_cast<std::int32_t>(sub.number_of_bins()), state,
                                nullptr, 0);
  // The solution is built while the scheme still exists, as it ends with this call.
  return scheme.to_solution(best);
}

}  // namespace

SolutionPool<Solution> polygon_svc_subproblem(const Instance& sub, SearchState& state) {
  SolutionPool<Solution> pool(sub, 1);
  const bool knapsack = sub.objective() == Objective::Knapsack;
  // Knapsack gives 2 guides times 4 directions, 8 runs; the other objectives give 16.
  const std::vector<int> guides = knapsack ? std::vector<int>{4, 5} : std::vector<int>{0, 1, 2, 3};
  const std::vector<int> directions = knapsack ? std::vector<int>{0, 4, 3, 7} : std::vector<int>{0, 4, 1, 5};
  std::vector<Run> runs;
  for (int g : guides)
    for (int d : directions) runs.push_back({g, d});
  const char* label = "refined-native-tree";

  // The budget covers all runs together, so each must see the nodes spent by those before it. A
  // stop returns what the pool holds so far, which may be nothing.
  if (state.request.node_budget != 0) {
    for (const Run& run : runs) {
      if (state.stop_test()) return pool;
      pool.add(run_one(sub, run, state), label);
    }
    return pool;
  }

  // A state per run keeps the counters free of data races; work fills either the solution or the
  // error.
  struct Task {
    SearchState state;
    std::optional<Solution> solution;
    std::exception_ptr error;
  };
  std::vector<Task> tasks(runs.size());
  for (Task& t : tasks) {
    t.state.request = state.request;
    t.state.stop_callback = state.stop_callback;
    t.state.callback_data = state.callback_data;
    t.state.account = state.account;
  }
  auto work = [&](std::size_t k) {
    // Each run's nodes count in the caller's account, whichever thread runs it.
    NodeStorageAccountScope scope(tasks[k].state.account);
    try {
      tasks[k].solution.emplace(run_one(sub, runs[k], tasks[k].state));
    } catch (...) {
      tasks[k].error = std::current_exception();
    }
  };
  // The runs are independent and merged in order below, so a run that finds no thread of its
  // own and runs on the calling thread gives the same pool.
  (void)platform::run_parallel_tasks(runs.size(), work);
  for (Task& t : tasks) {
    // The first error in run order is thrown again, and the runs after it are not merged.
    if (t.error) std::rethrow_exception(t.error);
    SearchStats& s = state.stats;
    s.nodes_expanded += t.state.stats.nodes_expanded;
    s.searches += t.state.stats.searches;
    s.directions_used |= t.state.stats.directions_used;
    s.guides_used |= t.state.stats.guides_used;
    s.queue_size = std::max(s.queue_size, t.state.stats.queue_size);
    s.completed_queue_size = std::max(s.completed_queue_size, t.state.stats.completed_queue_size);
    // The last run with a stop reason decides: reasons 1, 0 and 3 leave 3.
    if (t.state.stats.stop_reason != 0) s.stop_reason = t.state.stats.stop_reason;
    pool.add(*t.solution, label);
  }
  return pool;
}

SvcOutput run_sequential_value_correction(const Instance& instance,
                                          const std::function<SolutionPool<Solution>(const Instance&)>& subproblem,
                                          const SvcParameters& parameters) {
  return sequential_value_correction<Instance, InstanceBuilder, Solution>(instance, subproblem, parameters);
}

}  // namespace treepacker::irregular
