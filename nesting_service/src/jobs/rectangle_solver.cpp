// The baseline stand-in of the rectangle solve.
#include "nesting_service/jobs/rectangle_solver.hpp"

#include <tuple>

#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/lower_bound.hpp"
#include "nesting_refined/solver.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::jobs {

namespace {

auto layout_rank(const nesting_core::SolveResultWire& r) {
  return std::tuple(r.unplaced_part_ids.size(), r.metrics.material_cost_micros, r.metrics.used_sheet_count);
}

RectangleSolveResult solve_with_baselines(nesting_core::NestingProjectWire project, nesting_core::SolveProfile,
                                          std::uint64_t, const RectangleSolveOptions& options) {
  auto cancelled = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };
  if (cancelled()) return std::unexpected(RectangleSolveError{true, std::string(kSolveCancelledText)});
  RectangleSolveOutput out;
  std::optional<std::string> first_error;
  std::size_t best = 0;
  for (std::uint8_t mode = 0; mode < 3; ++mode) {
    auto decoded = nesting_core::decode_rectangle_layout(project, mode);
    out.decoder_evaluations = platform::sat_add<std::uint64_t>(out.decoder_evaluations, 1);
    if (!decoded) {
      if (!first_error) first_error = decoded.error().message();
      continue;
    }
    out.feasible_evaluations = platform::sat_add<std::uint64_t>(out.feasible_evaluations, 1);
    out.baselines.push_back(std::move(*decoded));
    if (out.baselines.size() > 1 && layout_rank(out.baselines.back()) < layout_rank(out.baselines[best])) {
      best = out.baselines.size() - 1;
    }
    if (options.progress) options.progress({out.decoder_evaluations, out.feasible_evaluations});
  }
  if (out.baselines.empty()) return std::unexpected(RectangleSolveError{false, first_error.value_or("no layout")});
  out.baseline = out.baselines[best];
  out.refined = out.baselines[best];
  out.waste_optimization = options.waste_optimization;
  const auto& w = options.waste_optimization;
  out.baseline_reusable_waste = nesting_core::compute_reusable_waste_metrics(
      project, out.baseline.sheets, w.minimum_reusable_width, w.minimum_reusable_height);
  out.refined_reusable_waste = out.baseline_reusable_waste;
  if (auto bound = nesting_core::compute_primary_lower_bound(project)) out.optimality.primary_lower_bound = *bound;
  out.optimality.search_terminated_early = cancelled();
  out.cancelled = cancelled();
  return out;
}

nesting_refined::SolveProfile refined_profile(nesting_core::SolveProfile profile) {
  switch (profile) {
    case nesting_core::SolveProfile::quick: return nesting_refined::SolveProfile::quick;
    case nesting_core::SolveProfile::standard: return nesting_refined::SolveProfile::standard;
    case nesting_core::SolveProfile::strong: return nesting_refined::SolveProfile::strong;
  }
  return nesting_refined::SolveProfile::quick;
}

RectangleSolveResult solve_refined(nesting_core::NestingProjectWire project, nesting_core::SolveProfile profile,
                                   std::uint64_t seed, const RectangleSolveOptions& options) {
  nesting_refined::RefinedSolveOptions refined;
  refined.deadline = options.deadline;
  refined.waste_optimization = options.waste_optimization;
  refined.job_context = options.native_geometry_runtime;
  refined.cancel = options.cancel;
  if (options.progress) {
    refined.progress = std::make_shared<const nesting_refined::ProgressCallback>(
        [report = options.progress](const nesting_refined::LayoutProgressCounters& c) {
          report({c.decoder_evaluations, c.feasible_evaluations});
        });
  }
  refined.physical_geometry = options.physical_geometry;
  refined.stop_at_target = options.stop_at_target;
  auto outcome = nesting_refined::solve_refined_rectangles(std::move(project), refined_profile(profile), seed, refined);
  if (!outcome) {
    const auto& e = outcome.error();
    switch (e.kind) {
      case nesting_refined::RefinedSolveErrorKind::Cancelled:
        return std::unexpected(RectangleSolveError{true, std::string(kSolveCancelledText)});
      case nesting_refined::RefinedSolveErrorKind::Search:
        return std::unexpected(RectangleSolveError{false, "Refined search failed: " + std::string(e.engine.message())});
      case nesting_refined::RefinedSolveErrorKind::Nesting: break;
    }
    return std::unexpected(RectangleSolveError{false, e.message()});
  }
  RectangleSolveOutput out;
  out.baselines = std::move(outcome->baselines);
  out.baseline = std::move(outcome->baseline);
  out.refined = std::move(outcome->refined);
  out.decoder_evaluations = outcome->decoder_evaluations;
  out.feasible_evaluations = outcome->feasible_evaluations;
  out.adapter_diagnostics = outcome->diagnostics;
  out.external_oracle_evidence = std::move(outcome->oracle_evidence);
  out.optimality = outcome->optimality;
  out.waste_optimization = outcome->waste_optimization;
  out.baseline_reusable_waste = outcome->baseline_reusable_waste;
  out.refined_reusable_waste = outcome->refined_reusable_waste;
  out.cancelled = outcome->cancelled;
  return out;
}

}  // namespace

RectangleSolver baseline_rectangle_solver() { return &solve_with_baselines; }

RectangleSolver refined_rectangle_solver() { return &solve_refined; }

RectangleSolver default_rectangle_solver() { return refined_rectangle_solver(); }

}  // namespace nesting_service::jobs
