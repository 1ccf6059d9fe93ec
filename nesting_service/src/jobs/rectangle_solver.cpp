// The baseline stand-in of the rectangle solve.
#include "nesting_service/jobs/rectangle_solver.hpp"

#include <tuple>

#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/lower_bound.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::jobs {

namespace {

// Here cost comes before sheet count: with nothing unplaced, 3 sheets at cost 100 rank ahead of 1
// sheet at cost 200.
auto layout_rank(const nesting_core::SolveResultWire& r) {
  return std::tuple(r.unplaced_part_ids.size(), r.metrics.material_cost_micros, r.metrics.used_sheet_count);
}

RectangleSolveResult solve_with_baselines(nesting_core::NestingProjectWire project, const RectangleSolveRequest& request) {
  // Reads the flag anew at each call. Before the first decode a cancel is an error; one seen after
  // the loop is reported on the output, with the layouts kept.
  auto cancelled = [&] { return request.stop.cancelled(); };
  if (cancelled()) return std::unexpected(SolveFailure::cancellation(kSolveCancelledText));
  RectangleSolveOutput out;
  std::optional<std::string> first_error;
  std::size_t best = 0;
  for (std::uint8_t mode = 0; mode < 3; ++mode) {
    auto decoded = nesting_core::decode_rectangle_layout(project, mode);
    out.decoder_evaluations = platform::sat_add<std::uint64_t>(out.decoder_evaluations, 1);
    if (!decoded) {
      // A mode that fails is skipped. Its message matters only if all three fail, and then the
      // first one is reported.
      if (!first_error) first_error = decoded.error().message();
      continue;
    }
    out.feasible_evaluations = platform::sat_add<std::uint64_t>(out.feasible_evaluations, 1);
    out.baselines.push_back(std::move(*decoded));
    // A strict comparison, so the earlier mode wins a tie. The best is kept as an index because
    // growing the vector may move its elements.
    if (out.baselines.size() > 1 && layout_rank(out.baselines.back()) < layout_rank(out.baselines[best])) {
      best = out.baselines.size() - 1;
    }
    if (request.progress) request.progress({out.decoder_evaluations, out.feasible_evaluations});
  }
  if (out.baselines.empty()) return std::unexpected(SolveFailure::failure(first_error.value_or("no layout")));
  // Copies, so the list of baselines stays complete.
  out.baseline = out.baselines[best];
  out.refined = out.baselines[best];
  out.waste_optimization = request.extras.waste_optimization;
  const auto& w = request.extras.waste_optimization;
  out.baseline_reusable_waste = nesting_core::compute_reusable_waste_metrics(
      project, out.baseline.sheets, w.minimum_reusable_width, w.minimum_reusable_height);
  // No search follows, so the refined layout is the baseline and shares its waste figures.
  out.refined_reusable_waste = out.baseline_reusable_waste;
  if (auto bound = nesting_core::compute_primary_lower_bound(project)) out.optimality.primary_lower_bound = *bound;
  out.optimality.search_terminated_early = cancelled();
  out.cancelled = cancelled();
  return out;
}

}  // namespace

RectangleSolver baseline_rectangle_solver() { return &solve_with_baselines; }

}  // namespace nesting_service::jobs
