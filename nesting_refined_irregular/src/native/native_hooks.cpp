// The hooks the engine asks of the native problem: element keys, the operator list, the
// improvement hook, the state distance and the seed states.
#include <algorithm>
#include <limits>

#include "nesting_refined_irregular/native/native_operators.hpp"
#include "nesting_refined_irregular/native/search.hpp"

namespace nesting_refined_irregular {

using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;

namespace {
// Candidate searches are left beyond the reserve that the guided lists keep back.
bool candidate_searches_beyond_reserve(const NativeIrregularProblem& problem) {
  // The comparison is strict: when exactly the reserve is left, the guided lists count the budget
  // as spent.
  const auto f = problem.budget_figures();
  return f.left(kCandidateSearchWork) > f.budget_reserve;
}
}  // namespace

// Appends to the caller's vector without clearing it. Sheets with equal content add equal keys, so
// the list can hold repeats.
void native_problem_element_keys(const NativeIrregularProblem&, const NativeState& state,
                                 std::vector<std::uint64_t>& out) {
  const SheetList& sheets = state.sheets();
  for (const auto& sheet : sheets) out.push_back(native_sheet_content_key(sheet.placements));
  for (const auto& sheet : sheets) out.push_back(native_sheet_key_element(native_sheet_key(sheet)));
  if (state.element_keys) out.insert(out.end(), state.element_keys->begin(), state.element_keys->end());
  // The tag sits above the scheme key, so this element can be told from the others by its high
  // bits.
  out.push_back((std::uint64_t{kTagSchemeKey} << kNativeTagShift) | std::uint64_t{state.scheme_key()});
}

// Builds the list in two stages. The queued operator is judged first, without regard to the search
// budget; the others need search budget beyond the reserve and a layout they can work on.
std::vector<OperatorKey> native_problem_guided_lists(const NativeIrregularProblem& problem, const NativeState& state) {
  std::vector<OperatorKey> out;
  // Before construction has started the queue is offered even though nothing is pending yet.
  // Afterwards it is offered while it holds states, which is read under its lock.
  if (problem.construction_started.load() == 0) {
    out.push_back(native_adapter_key(kNativeQueued));
  } else {
    std::lock_guard lock(problem.pending_native_states.mutex);
    if (!problem.pending_native_states.value.empty()) out.push_back(native_adapter_key(kNativeQueued));
  }
  if (!candidate_searches_beyond_reserve(problem)) return out;
  const SheetList& sheets = state.sheets();
  if (!sheets.empty()) out.push_back(refined_engine::kGuidedKey);
  {
    std::lock_guard lock(problem.completion_contexts.mutex);
    const auto& map = problem.completion_contexts.value;
    // The stored context is found by the exact sheet list, so a follow-up is offered just for a
    // layout that left one behind. The test for an empty map spares the look-up.
    if (!map.empty() && map.contains(sheets)) out.push_back(native_adapter_key(kNativeFollowUp));
  }
  const auto any = [&](auto pred) { return std::any_of(sheets.begin(), sheets.end(), pred); };
  if (any([](const IrregularSheetLayout& s) { return native_sheet_repackable(s); }))
    out.push_back(native_adapter_key(kNativeClearSheet));
  if (!sheets.empty() && native_sheet_repackable(sheets.back())) out.push_back(native_adapter_key(kNativeClearLastSheet));
  // Nine placements or more, the same bound that sheet_large applies when the moves are proposed.
  // If the two bounds drifted apart, the operator could be listed with no sheet to work on.
  if (any([](const IrregularSheetLayout& s) { return s.placements.size() > 8; }))
    out.push_back(native_adapter_key(kNativeRepackLarge));
  if (sheets.size() > 1) out.push_back(native_adapter_key(kNativeRepackPair));
  return out;
}

// A tie is refused, so a chain of accepted improvements rises strictly and cannot circle among
// equal layouts.
bool native_improvement_replaces(const IrregularStateScore& next, const IrregularStateScore& current) {
  return next.valid && compare_native_candidate_keys(next, current) > 0;
}

// A tie is accepted here, which lets the walk step sideways between layouts of equal score. An
// invalid layout is refused whatever its keys say.
bool native_walk_replaces(const IrregularStateScore& next, const IrregularStateScore& current) {
  return next.valid && compare_native_candidate_keys(next, current) >= 0;
}

// Measures the gain at the first level where the scores differ: structure, utilisation, reusable
// rectangle, then the full comparison. The structural level returns 1 without looking at the
// direction, so call this once the new score is known to be better, as
// native_problem_improve_state does.
std::int64_t native_improvement_gain(const IrregularStateScore& next, const IrregularStateScore& old) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (next.valid != old.valid || next.placed_part_count != old.placed_part_count ||
      next.material_cost_micros != old.material_cost_micros || next.used_sheet_count != old.used_sheet_count)
    return 1;
  // Both values are capped at the signed maximum before the cast, so neither turns negative and
  // their difference cannot overflow. For example, 910000 against 905000 gives 5000.
  if (next.utilization_ppm != old.utilization_ppm)
    return static_cast<std::int64_t>(std::min(next.utilization_ppm, kMax)) -
           static_cast<std::int64_t>(std::min(old.utilization_ppm, kMax));
  const u128 a = next.largest_reusable_rect_area_twice;
  const u128 b = old.largest_reusable_rect_area_twice;
  if (a != b) {
    // The type is unsigned, so the smaller area is taken from the larger and the sign is put back
    // afterwards. A difference too large for the signed result is capped.
    const u128 diff = a > b ? a - b : b - a;
    const auto mag = static_cast<std::int64_t>(diff > kMax ? kMax : static_cast<std::uint64_t>(diff));
    return a > b ? mag : -mag;
  }
  const auto c = compare_native_candidate_keys(next, old);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// Tries one sheet repack per attempt and keeps each strictly better result as the base of the next
// attempt. Contexts outside the Local and Kick families get their state back unchanged with an
// empty report.
NativeImproveOutcome native_problem_improve_state(const NativeIrregularProblem& problem, NativeState state,
                                                  std::uint64_t attempt_limit, std::optional<std::uint64_t> search_cap,
                                                  const NativeImproveContext& ctx) {
  NativeImproveOutcome result{std::move(state), {}};
  auto& report = result.report;
  if (ctx.family != static_cast<std::uint8_t>(OperatorFamilyTag::Local) &&
      ctx.family != static_cast<std::uint8_t>(OperatorFamilyTag::Kick))
    return result;
  constexpr std::uint32_t kSchemes[4] = {16, 20, 24, 28};
  for (std::uint64_t attempt = 0; attempt < attempt_limit; ++attempt) {
    if (native_stop_requested(problem)) break;
    if (!candidate_searches_beyond_reserve(problem)) break;
    // The cap counts searches that were really started. An attempt skipped as a repeat uses up an
    // attempt but no search.
    if (search_cap && report.searches >= *search_cap) break;
    NativeState& current = result.state;
    // Ranked afresh on each attempt, because an accepted repack changes the sheets and so their
    // order.
    const auto order = sheet_improvement_order(current);
    if (order.empty()) break;
    // The offsets shift where different calls start. With offset_a 1, offset_b 0, attempt 2 and
    // three sheets, the rank is 3 % 3 = 0 and the scheme is kSchemes[3], which is 28.
    const std::uint64_t sheet = order[(ctx.offset_a + ctx.offset_b + attempt) % order.size()];
    const std::uint32_t scheme = kSchemes[(ctx.offset_a + attempt) % 4];
    {
      ImproveTrialKey key{native_sheet_keys_in_order(current.sheets()), sheet, scheme};
      auto& trials = problem.budget.improve_trials;
      std::lock_guard lock(trials.mutex);
      // The trial is looked up and recorded under one lock, before the search runs, so two threads
      // cannot both start the same one. The lock ends with this block and is not held during the
      // repack.
      if (trials.value.contains(key)) continue;
      // The record is emptied once it holds 256 trials, after which old trials may be run again.
      if (trials.value.size() > 255) trials.value.clear();
      trials.value.insert(std::move(key));
    }
    ++report.searches;
    auto next = repack_native_sheets(problem, current, {sheet}, scheme, kCandidateSearchWork);
    // Only a valid layout strictly better than the current one replaces it.
    if (next && native_improvement_replaces(next->evaluation, current.evaluation)) {
      // The gain must be read before the state is replaced, because current refers to
      // result.state.
      const std::int64_t gain = native_improvement_gain(next->evaluation, current.evaluation);
      // The first accepted repack sets the best gain outright; later ones can just raise it.
      report.best_gain = report.improved ? std::max(report.best_gain, gain) : gain;
      report.improved = true;
      ++report.accepted;
      result.state = std::move(*next);
    } else {
      ++report.rejected;
    }
  }
  return result;
}

std::uint64_t native_problem_state_distance(const NativeState& parent, const NativeState& candidate) {
  return native_state_move_size(parent, candidate);
}

// The initial state is the first seed. A warm start becomes a second seed when it scores strictly
// higher. Both get the root node and empty element keys, as neither came from a native search
// path.
std::expected<NativeSeeds, IrregularRefinedError> native_seed_states(const NativeIrregularProblem& problem,
                                                                     const IrregularSolveResult* warm_start) {
  const IrregularRefinedProblem& local = *problem.local;
  auto solve_error = [](IrregularSolveError e) {
    IrregularRefinedError r;
    r.kind = IrregularRefinedErrorKind::Solve;
    r.solve = std::move(e);
    return std::unexpected(std::move(r));
  };
  auto root = [&]() -> std::expected<NativeNode, IrregularRefinedError> {
    auto node = native_session_root_node(*problem.session, 0);
    if (!node) {
      IrregularRefinedError r;
      r.kind = IrregularRefinedErrorKind::Solve;
      // The library's own text stays inside; the solve falls back to the local path.
      r.solve = IrregularSolveError{IrregularSolveErrorKind::NoValidatedLayout, "the native geometry could not take the order"};
      return std::unexpected(std::move(r));
    }
    return std::move(*node);
  };
  NativeSeeds seeds;
  IrregularSearchState s0 = local.initial_irregular_state();
  auto layout0 = local.feasible_layout_of_state(s0);
  if (!layout0) return solve_error(layout0.error());
  auto node0 = root();
  if (!node0) return std::unexpected(node0.error());
  // The score has to be taken before s0 is moved into the seed below.
  const IrregularStateScore score0 = local.irregular_state_score(s0);
  seeds.states.push_back(NativeState{std::move(s0), score0, std::move(*node0), *layout0, empty_native_element_keys()});
  // The problem's own flag first: when the warm start already became the initial output, it is
  // the first seed and is not strictly better than itself, yet it was used.
  seeds.external_seed_used = local.external_seed_used();
  if (warm_start != nullptr) {
    // A warm start that cannot be materialised is passed over without an error. One that
    // materialises and scores higher but then yields no feasible layout fails the whole call.
    if (auto w = local.materialize_irregular_state(*warm_start)) {
      const IrregularStateScore score_w = local.irregular_state_score(*w);
      if (compare_native_candidate_keys(score_w, score0) > 0) {
        auto layout_w = local.feasible_layout_of_state(*w);
        if (!layout_w) return solve_error(layout_w.error());
        auto node_w = root();
        if (!node_w) return std::unexpected(node_w.error());
        seeds.states.push_back(NativeState{std::move(*w), score_w, std::move(*node_w), *layout_w,
                                           empty_native_element_keys()});
        seeds.external_seed_used = true;
      }
    }
  }
  return seeds;
}

}  // namespace nesting_refined_irregular
