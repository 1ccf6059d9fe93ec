// The decoder-baseline polygon solver.
#include "nesting_service/jobs/irregular_solver.hpp"

#include <tuple>

#include "nesting_core/nesting_error.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/working_set.hpp"

namespace nesting_service::jobs {

namespace {

namespace ni = nesting_irregular;

// Fewer unplaced parts, then fewer sheets, then lower material cost.
auto layout_key(const ni::IrregularSolveResult& r) {
  // Tuples compare element by element, so a later figure matters only on a tie: 0 unplaced on 3
  // sheets at cost 500 ranks ahead of 1 unplaced on 1 sheet at cost 100.
  return std::tuple(r.unplaced_part_ids.size(), r.metrics.used_sheet_count, r.metrics.material_cost_micros);
}

}  // namespace

// The decode reports this in two shapes: as a BudgetExceeded error with no output at all, or as an
// output marked cut short that placed 0 parts. Every other error, Cancelled among them, gives
// false, so callers still have to test for a missing value afterwards.
bool polygon_decode_cut_before_first_part(
    const std::expected<ni::IrregularDecodeOutput, ni::IrregularDecodeError>& decoded) {
  if (!decoded) return decoded.error().kind == ni::IrregularDecodeErrorKind::BudgetExceeded;
  return decoded->cut_short && decoded->cut_short->kind == ni::IrregularDecodeErrorKind::BudgetExceeded &&
         decoded->result.metrics.placed_part_count == 0;
}

IrregularSolver baseline_irregular_solver() {
  return [](IrregularNestingProject order, const IrregularSolveRequest& request) -> IrregularSolveOutcome {
    const auto& deadline = request.stop.deadline;
    const IrregularIncumbent* incumbent = request.extras.incumbent;
    if (request.stop.cancelled()) return std::unexpected(SolveFailure::cancellation(kIrregularSolveCancelledText));
    // An empty text means the order is accepted; otherwise the text itself becomes the failure,
    // before any decoding is paid for.
    if (auto refusal = ni::irregular_working_set_refusal(order, ni::IrregularLatticeBuild::none, ni::IrregularLocalMoves::none);
        !refusal.empty())
      return std::unexpected(SolveFailure::failure(std::move(refusal)));
    // Read ahead of the decode, so that the wall time budget set near the end covers the time the
    // decode had, not what was left after it.
    const auto started = std::chrono::steady_clock::now();
    // The deadline cuts the decode short with what it placed by then; a cancel ends it with
    // nothing. The decode reads the deadline on the stop's clock.
    const platform::Stop& stop = request.stop;
    auto decoded = ni::decode_irregular_baseline(order, ni::kSelectedBaselineCandidateBudget,
                                                ni::kSelectedBaselineIntersectionBudget, stop,
                                                ni::AtDeadline::keep_placed);
    // Tested before the general error branch further down, which would otherwise report a user's
    // cancel as a failed baseline.
    if (!decoded && decoded.error().kind == ni::IrregularDecodeErrorKind::Cancelled)
      return std::unexpected(SolveFailure::cancellation(kIrregularSolveCancelledText));
    // Nothing placed by the deadline: the incumbent, when there is one, is the layout; without
    // it there is none to give.
    const bool has_incumbent = incumbent && incumbent->result && incumbent->analysis &&
                               incumbent->result->metrics.placed_part_count > 0;
    bool stood_in = false;
    if (polygon_decode_cut_before_first_part(decoded)) {
      // A cancel may arrive just after the deadline ended the decode; it takes precedence over the
      // text about the limit.
      if (request.stop.cancelled()) return std::unexpected(SolveFailure::cancellation(kIrregularSolveCancelledText));
      if (!has_incumbent)
        return std::unexpected(SolveFailure::failure(std::string(nesting_core::kTimeLimitTooShortText)));
      // An output with 0 parts placed is left in place here: it stays as the baseline, and the
      // incumbent can still win the comparison below. With 10 parts, such a decode has 10
      // unplaced, against 6 for an incumbent that placed 4.
      if (!decoded) {
        // The deadline came before the decode: the incumbent stands for both layouts.
        ni::IrregularDecodeOutput stand_in;
        stand_in.result = *incumbent->result;
        stand_in.analysis = *incumbent->analysis;
        decoded = std::move(stand_in);
        stood_in = true;
      }
    }
    if (!decoded)
      return std::unexpected(SolveFailure::failure("irregular baseline failed: " + decoded.error().message()));
    IrregularSolveOutput out;
    // The baseline fields are copied first because the refined ones are then moved out of the same
    // output.
    out.baseline = decoded->result;
    out.baseline_analysis = decoded->analysis;
    out.baseline_diagnostics = decoded->diagnostics;
    out.refined = std::move(decoded->result);
    out.refined_analysis = std::move(decoded->analysis);
    out.refined_diagnostics = decoded->diagnostics;
    out.candidate_states = 1;
    auto& d = out.search_diagnostics;
    d.decode_requests = 1;
    d.decoder_evaluations = 1;
    // Feasible means that no part was left over, so a partial layout counts 0. It is worked out
    // before the swap below, which leaves it unchanged.
    d.feasible_evaluations = out.refined.unplaced_part_ids.empty() ? 1 : 0;
    d.exact_collision_queries = decoded->diagnostics.exact_collision_queries;
    d.exact_collision_pairs = decoded->diagnostics.exact_collision_pairs;
    d.nfp_cache_hits = decoded->diagnostics.nfp_cache_hits;
    d.nfp_cache_misses = decoded->diagnostics.nfp_cache_misses;
    d.contact_cache_hits = decoded->diagnostics.contact_cache_hits;
    d.contact_cache_misses = decoded->diagnostics.contact_cache_misses;
    d.candidate_generation_ns = decoded->diagnostics.candidate_generation_ns;
    d.containment_ns = decoded->diagnostics.containment_ns;
    d.collision_ns = decoded->diagnostics.collision_ns;
    d.scoring_ns = decoded->diagnostics.scoring_ns;
    // Only a strictly better incumbent replaces the decode's layout; on equal keys the decode's
    // own is kept. The baseline fields are not touched either way.
    if (incumbent && incumbent->result && incumbent->analysis &&
        layout_key(*incumbent->result) < layout_key(out.refined)) {
      out.refined = *incumbent->result;
      out.refined_analysis = *incumbent->analysis;
      // The diagnostics measured the decode, so they are cleared once the layout is no longer its
      // work.
      out.refined_diagnostics = {};
      d.external_seed_used = true;
    }
    if (stood_in) {
      out.refined_diagnostics = {};
      d.external_seed_used = true;
    }
    // The refined layout is the decode's own only where no incumbent took its place.
    out.time_limit_reached = !d.external_seed_used && decoded->cut_short &&
                             decoded->cut_short->kind == ni::IrregularDecodeErrorKind::BudgetExceeded;
    // Without a deadline, or with one already past at the start, no budget is recorded, so a
    // negative span cannot be stored.
    if (deadline && *deadline > started) {
      out.wall_time_budget = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - started);
    }
    if (request.progress) request.progress(d);
    // A cancel that comes after the decode does not discard the layout; it is returned with this
    // flag set.
    out.cancelled = request.stop.cancelled();
    return out;
  };
}

}  // namespace nesting_service::jobs
