/*
 * Solves an instance by sequential value correction, with the rectangle session search as the
 * solver of its subproblems. Each subproblem gets a fresh search context, whose counters and flags
 * are then folded into one SvcContext for the whole run. The node budget therefore spans all
 * subproblems, and a stop seen inside one of them also ends the outer loop through its end test.
 * After each iteration the callback records the placements and prices as feedback.
 */
#include "treepacker_geometry/rect_svc_bridge.hpp"

#include "treepacker/sequential_value_correction.hpp"
#include "treepacker_geometry/rect_session_search.hpp"

namespace treepacker_geometry {

using treepacker::Objective;
using treepacker::rectangle::InstanceBuilder;

treepacker::SolutionPool<Solution> rectangle_svc_knapsack_subproblem(SvcContext& ctx,
                                                                     const Instance& sub) {
  NativeSearchRequest request = ctx.request.search;
  // The count is compared before it is raised: with `opening_count` 3, knapsack subproblems that
  // come after 0, 1 or 2 earlier ones use the opening settings. Subproblems of other objectives
  // raise the count too.
  if (sub.objective() == Objective::Knapsack &&
      static_cast<std::uint64_t>(ctx.subproblems) <
          static_cast<std::uint64_t>(ctx.request.opening_count)) {
    request = ctx.request.opening_search;
    ++ctx.opening_subproblems;
  }
  if (sub.objective() == Objective::BinPackingWithLeftovers) request.mode = 0;
  treepacker::SolutionPool<Solution> pool(sub, 1);
  if (request.node_budget != 0) {
    // The fresh context starts at 0 nodes, so the request must carry only what remains: 1000 with
    // 300 used becomes 700. Equality has to return here, since a remainder of 0 would mean no
    // budget at all.
    if (ctx.nodes >= request.node_budget) {
      ctx.budget_spent = true;
      return pool;
    }
    request.node_budget -= ctx.nodes;
  }
  RectSearchContext context(sub);
  rectangle_session_search(sub, request, ctx.stop, ctx.user_data, context, nullptr);
  ++ctx.subproblems;
  ctx.nodes += context.nodes;
  ctx.width_started = std::max(ctx.width_started, context.width_started);
  ctx.width_completed = std::max(ctx.width_completed, context.width_completed);
  ctx.block_library_total += context.block_library_size;
  ctx.algorithm_mask |= context.algorithm_mask;
  ctx.direction_mask |= context.direction_mask;
  ctx.guide_mask |= context.guide_mask;
  ctx.stopped = ctx.stopped || context.stopped;
  ctx.budget_spent = ctx.budget_spent || context.budget_spent;
  pool.add(context.best, "native-one-sheet");
  return pool;
}

SvcRun run_sequential_svc(const Instance& instance, const NativeSvcRequest& request,
                          const std::vector<double>& initial_prices, NativeStopCallback stop,
                          void* user_data) {
  SvcRun run(instance);
  run.context.request = request;
  run.context.stop = stop;
  run.context.user_data = user_data;
  SvcContext& ctx = run.context;
  SvcFeedback& feedback = run.feedback;

  treepacker::SequentialValueCorrectionParameters<Solution> p;
  p.maximum_number_of_iterations = request.iterations;
  p.initial_prices = initial_prices;
  p.verbosity_level = 0;
  p.stop_number_of_bins = 2;
  p.iteration_callback = [&](const Solution& s, const std::vector<double>& prices, bool completed) {
    std::vector<NativePlacement> records = native_placements(s, false);
    // The records are copied here because the next step moves them into the feedback.
    if (completed && s.feasible() && feedback.candidates.size() < kMaxCandidates) {
      feedback.candidates.push_back(records);
    }
    feedback.feedback_records = std::move(records);
    feedback.feedback_values = prices;
    feedback.feedback_status = completed ? 2 : 1;
  };
  p.timer.end_callback = [&ctx] {
    // The flags come first, so after a stop or a spent budget the caller's callback is not asked
    // again.
    if (ctx.stopped || ctx.budget_spent) return true;
    if (ctx.stop != nullptr && ctx.stop(ctx.user_data) != 0) {
      ctx.stopped = true;
      return true;
    }
    return false;
  };
  std::function<treepacker::SolutionPool<Solution>(const Instance&)> solver =
      [&ctx](const Instance& sub) { return rectangle_svc_knapsack_subproblem(ctx, sub); };
  auto output =
      treepacker::sequential_value_correction<Instance, InstanceBuilder, Solution>(instance, solver, p);
  run.best = output.solution_pool.best();
  run.iterations = output.number_of_iterations;
  return run;
}

}  // namespace treepacker_geometry
