// Native moves: the candidate search from a stored node, sheet rebuilds through the completion or
// the sheet subproblem, sibling branches of a complete path, and the proposals of each operator.
#include "nesting_refined_irregular/native/native_moves.hpp"

#include <algorithm>
#include <limits>

#include "nesting_refined_irregular/native/native_operators.hpp"
#include "nesting_refined_irregular/native/search.hpp"

namespace nesting_refined_irregular {

using refined_engine::OperatorKey;

namespace {

// The native search takes a signed 32-bit limit, so a larger sheet count is capped instead of
// wrapping to a negative number.
std::int32_t bin_limit_of(std::size_t sheets) {
  return static_cast<std::int32_t>(std::min<std::size_t>(sheets, std::numeric_limits<std::int32_t>::max()));
}

// The indices are used unchecked, so the caller must have tested them, as repack_native_sheets
// does with all_below. A repeated index is counted twice.
std::size_t placements_on(const SheetList& sheets, const std::vector<std::uint64_t>& selection) {
  std::size_t n = 0;
  for (auto i : selection) n += sheets[i].placements.size();
  return n;
}

// The tree search continued from the move's node: up to 32 children, the best complete one.
std::optional<NativeState> search_from_node(const NativeIrregularProblem& problem, const NativeState& state,
                                            const NativeNode& node) {
  const NativeNode held = node;  // a shared reference for the whole search
  // Tested before the reservation, so a stopped call spends no search budget.
  if (native_stop_requested(problem)) return std::nullopt;
  const auto request =
      native_request(static_cast<std::int64_t>(problem.native_search_settings[0]), 0, 1, 0.0);
  // The unit is taken before the search starts, and nothing here gives it back if the search fails
  // or finds no complete child.
  if (!reserve_native_budget(problem, kCandidateSearchWork)) return std::nullopt;
  NativeSearchStats stats{};
  auto children = native_candidate_search(held, bin_limit_of(state.sheets().size()), request,
                                          native_problem_stop(problem), stats, 32, held.scheme_key);
  if (!children) {
    problem.native_search_failures.fetch_add(1);
    problem.local->count_native_evaluation(false);
    return std::nullopt;
  }
  merge_native_search_stats(problem, stats);
  std::optional<NativeState> best;
  for (auto it = children->rbegin(); it != children->rend(); ++it) {
    // A child that does not yet place every instance cannot become a layout and is skipped.
    if (it->depth() != static_cast<std::int32_t>(problem.instance_count)) continue;
    auto next = native_state_from_node(problem, *it);
    if (!next) continue;
    // Visiting from the last child, a later (lower-index) success wins unless strictly worse.
    if (!best || compare_native_candidate_keys(best->evaluation, next->evaluation) <= 0) best = std::move(next);
  }
  problem.local->count_native_evaluation(best.has_value());
  return best;
}

// An empty list passes, so callers that need at least one index test for that themselves.
bool all_below(const std::vector<std::uint64_t>& indices, std::size_t n) {
  return std::all_of(indices.begin(), indices.end(), [&](std::uint64_t i) { return i < n; });
}

}  // namespace

// Takes one unit of layer work from a counter shared between threads. Gives false at the limit and
// leaves the counter as it was.
bool claim_native_layer_work(const NativeIrregularProblem& problem) {
  std::uint64_t used = problem.native_work_used.load();
  for (;;) {
    // The test for the maximum keeps used + 1 from wrapping to zero and passing. With a limit of
    // 10, a counter at 9 is granted and becomes 10, and a counter at 10 is refused.
    if (used == std::numeric_limits<std::uint64_t>::max() || used + 1 > problem.native_work_limit) return false;
    // A failed exchange reloads used with the current value, so the next round tests the limit
    // against fresh figures.
    if (problem.native_work_used.compare_exchange_weak(used, used + 1)) return true;
  }
}

// Copies the sheets that stay and hands them to the completion, with the old sheet count as the
// bin limit. An index outside the layout matches no sheet and so removes nothing.
std::optional<NativeState> complete_without_sheets(const NativeIrregularProblem& problem, const NativeState& state,
                                                   const std::vector<std::uint64_t>& sheets, std::uint32_t scheme_key,
                                                   std::uint8_t work_kind) {
  const SheetList& all = state.sheets();
  SheetList kept;
  kept.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (std::find(sheets.begin(), sheets.end(), i) == sheets.end()) kept.push_back(all[i]);
  return complete_native_candidate(problem, state, std::move(kept), all.size(), scheme_key, work_kind, std::nullopt);
}

// Chooses between two ways to rebuild by the number of placements: small selections are cleared
// and completed again, larger ones go to the sheet subproblem. The subproblem reads the layout, so
// a state without one is refused first.
std::optional<NativeState> repack_native_sheets(const NativeIrregularProblem& problem, const NativeState& state,
                                                const std::vector<std::uint64_t>& sheets, std::uint32_t scheme_key,
                                                std::uint8_t work_kind) {
  const SheetList& all = state.sheets();
  if (sheets.empty() || !all_below(sheets, all.size()) || !state.layout) return std::nullopt;
  // A selection of one sheet has its own bound; any larger selection uses the pair's.
  const std::size_t bound = sheets.size() == 1 ? kSubproblemSingleSheet : kSubproblemSheetPair;
  if (placements_on(all, sheets) < bound)
    return complete_without_sheets(problem, state, sheets, scheme_key, work_kind);
  return solve_native_sheet_subproblem(problem, *state.layout, sheets, scheme_key, work_kind);
}

// Builds the result aside and assigns it at the very end, so a false return leaves the caller's
// state untouched. The native walk relies on this return to tell whether its copy holds a new
// state.
bool apply_native_move(const NativeIrregularProblem& problem, NativeState& state, const NativeMove& move) {
  const std::size_t n = state.sheets().size();
  std::optional<NativeState> next;
  switch (move.kind()) {
    case 0: {
      const auto& m = std::get<NativeMove::Sequential>(move.value);
      // One stale index refuses the whole move; the sheets are not dropped in part.
      if (!all_below(m.remove, n)) return false;
      SheetList kept;
      const SheetList& all = state.sheets();
      for (std::size_t i = 0; i < n; ++i)
        if (std::find(m.remove.begin(), m.remove.end(), i) == m.remove.end()) kept.push_back(all[i]);
      // The move itself goes along as the last argument, with its own bin limit and scheme 0,
      // unlike the rebuilds below, which keep the present sheet count.
      next = complete_native_candidate(problem, state, std::move(kept), m.bin_limit, 0, kCandidateSearchWork, m);
      break;
    }
    case 1: next = search_from_node(problem, state, std::get<NativeMove::FromNode>(move.value).node); break;
    case 2: {
      const auto& m = std::get<NativeMove::ClearSheet>(move.value);
      next = complete_without_sheets(problem, state, {m.sheet}, m.scheme_key, kCandidateSearchWork);
      break;
    }
    case 3: {
      const auto& m = std::get<NativeMove::RepackSheet>(move.value);
      if (m.sheet >= n) return false;
      next = repack_native_sheets(problem, state, {m.sheet}, m.scheme_key, kCandidateSearchWork);
      break;
    }
    case 4: {
      // Both indices are checked, as the single-sheet moves check theirs: a stale pair must not
      // reach the subproblem, and a pair of one sheet is no pair.
      const auto& m = std::get<NativeMove::RepackSheetPair>(move.value);
      if (m.first >= n || m.second >= n || m.first == m.second) return false;
      next = repack_native_sheets(problem, state, {m.first, m.second}, m.scheme_key, kCandidateSearchWork);
      break;
    }
    case 5: {
      const auto& m = std::get<NativeMove::ClearSheetChecked>(move.value);
      // The index is tested here, so a move proposed for an earlier layout with more sheets is
      // refused instead of completing with every sheet kept.
      if (m.sheet >= n) return false;
      next = complete_without_sheets(problem, state, {m.sheet}, m.scheme_key, kCandidateSearchWork);
      break;
    }
    default: return false;
  }
  if (!next) return false;
  // A move that leads back to the same identity counts as no move, or callers would take it for
  // progress.
  if (native_state_identity(*next) == native_state_identity(state)) return false;
  state = std::move(*next);
  return true;
}

// Cuts the state's own complete path at depth a, expands that prefix by one layer and returns the
// children that differ from the step the path itself took. An empty list stands for a stop, a
// depth out of range, no layer work left or a failed expansion.
std::vector<NativeNode> native_prefix_alternatives(const NativeIrregularProblem& problem, const NativeState& state,
                                                   std::uint64_t a) {
  if (native_stop_requested(problem)) return {};
  const std::int32_t d = state.node.depth();
  if (d < 0 || static_cast<std::uint64_t>(d) != problem.instance_count) return {};
  // Just the last eight depths can be reopened. A path of 20 allows a from 12 to 19, and a path of
  // 8 or fewer allows every depth from 0.
  const std::uint64_t lower = d > 8 ? static_cast<std::uint64_t>(d) - 8 : 0;
  if (a < lower || a >= static_cast<std::uint64_t>(d)) return {};
  auto prefix = native_node_prefix(state.node, static_cast<std::int32_t>(a));
  if (!prefix) return {};
  NativeNode start = std::move(*prefix);
  const SheetList& sheets = state.sheets();
  std::uint64_t before_last = 0;
  // The depth at which the last sheet begins: sheets of 5, 7 and 6 placements give 12.
  for (std::size_t i = 0; i + 1 < sheets.size(); ++i) before_last += sheets[i].placements.size();
  if (sheets.empty() || a >= before_last) {
    // The prefix lies inside the last sheet: re-guide it so the expansion opens other branches.
    const auto guide = static_cast<std::uint32_t>(start.scheme_key >> 3);
    // The new guide is 2 or 3 and keeps the parity of the old one: 0 and 2 lead to 2, 1 and 3 lead
    // to 3. If the node cannot be re-guided, the plain prefix is expanded.
    if (auto reguided = native_node_with_guide(start, 2 + (guide % 2))) start = std::move(*reguided);
  }
  std::optional<NativePolygonNodeInfo> own_next;
  // The step the path took from this prefix. It exists because a is below the depth, and it is
  // needed to drop that child from the result.
  if (auto n = native_node_prefix(state.node, static_cast<std::int32_t>(a + 1))) own_next = n->info;
  // Claimed after the checks above, so a request that is refused for its depth costs no layer
  // work.
  if (!claim_native_layer_work(problem)) return {};
  auto children = expand_native_layer({start}, bin_limit_of(sheets.size()), std::numeric_limits<std::uint64_t>::max());
  if (!children) return {};
  std::vector<NativeNode> out;
  out.reserve(children->size());
  for (auto& c : *children)
    if (!own_next || !native_node_info_equal(c.info, *own_next)) out.push_back(std::move(c));
  return out;
}

// ---- proposals ----

bool native_sheet_repackable(const IrregularSheetLayout& sheet) {
  return !sheet.placements.empty() && sheet.placements.size() <= 64;
}

namespace {
bool sheet_large(const IrregularSheetLayout& sheet) { return sheet.placements.size() > 8; }

// The same eight keys as the table below, each raised by 16 and in the same order, so clearing the
// last sheet and clearing any sheet do not share a scheme.
constexpr std::uint32_t kClearLastTable[8] = {16, 20, 17, 21, 24, 28, 25, 29};
constexpr std::uint32_t kClearTable[8] = {0, 4, 1, 5, 8, 12, 9, 13};

NativeMove clear_move(std::uint64_t sheet, std::uint32_t key) { return NativeMove{NativeMove::ClearSheet{sheet, key}}; }
}  // namespace

// Describes each sheet as an element the engine can choose. The placement offset is the number of
// placements on the sheets before it, so sheets of 5, 7 and 6 get 0, 5 and 12. The guided operator
// uses that offset as a depth in the node's path.
std::vector<NativeElement> native_sheet_elements(const NativeState& state) {
  std::vector<NativeElement> out;
  if (!state.layout) return out;
  const SheetList& sheets = state.sheets();
  const auto& weak = state.layout->analysis.weak_sheet_indices;
  out.reserve(sheets.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    NativeElement e;
    e.sheet_index = i;
    e.placement_offset = offset;
    e.key = native_sheet_content_key(sheets[i].placements);
    // The first weak sheet gets 1000, the second 999 and so on. Sheets not in the list keep the
    // default bonus.
    if (auto it = std::find(weak.begin(), weak.end(), i); it != weak.end())
      e.bonus = 1000 - static_cast<std::int64_t>(it - weak.begin());
    out.push_back(e);
    offset += sheets[i].placements.size();
  }
  return out;
}

// Walks the order from a shifted start, wrapping at its end, for at most the given number of
// steps. With the order 2, 0, 1 and skip 4 it starts at position 1, which is sheet 0. Indices
// beyond the layout are passed over.
std::optional<std::uint64_t> next_repackable_sheet(const RepackableSheetScan& scan, const SheetList& sheets) {
  if (scan.order == nullptr || scan.order->empty()) return std::nullopt;
  const auto& order = *scan.order;
  std::uint64_t pos = scan.skip % order.size();
  for (std::uint64_t step = 0; step < scan.steps; ++step) {
    const std::uint64_t i = order[pos];
    if (i < sheets.size() && native_sheet_repackable(sheets[i])) return i;
    pos = (pos + 1) % order.size();
  }
  return std::nullopt;
}

// Appends the moves one operator proposes for this state; nothing is searched to build them except
// when the guided operator expands a layer for branches. Adding nothing is a normal outcome.
void native_operator_moves(const NativeIrregularProblem& problem, const NativeState& state, std::uint16_t family,
                           std::uint16_t id, const NativeElement* element, std::vector<NativeMoveProposal>& out,
                           const NativeIterationContext& ctx) {
  using refined_engine::OperatorFamilyTag;
  if (native_stop_requested(problem)) return;
  const bool adapter = family == static_cast<std::uint16_t>(OperatorFamilyTag::Adapter);
  const bool guided = family == static_cast<std::uint16_t>(OperatorFamilyTag::Guided);
  // Queued states are not proposed as moves, so this operator leaves before the budget is looked
  // at.
  if (adapter && id == kNativeQueued) return;
  {
    const auto f = problem.budget_figures();
    const std::uint64_t remaining = f.left(kCandidateSearchWork);
    const bool random = ctx.family == static_cast<std::uint8_t>(OperatorFamilyTag::Random);
    // Random iterations may spend the budget down to zero. All other families stop at the reserve.
    if (random ? remaining == 0 : remaining <= f.budget_reserve) return;
  }
  const OperatorKey op{family, id};
  const SheetList& sheets = state.sheets();
  if (adapter && id == kNativeFollowUp) {
    if (auto follow = find_sequential_follow_up(problem, sheets)) out.push_back({NativeMove{std::move(*follow)}, 100, op});
    return;
  }
  const std::uint64_t rt = ctx.run_index + ctx.iteration;  // wrapping
  const auto order = sheet_improvement_order(state);
  const std::uint64_t n = order.size();
  std::optional<std::uint64_t> target;
  // A given element names its sheet directly. Without one, the rotation picks a rank in the
  // improvement order: run 2, iteration 5 and three sheets give 7 % 3 = 1, so order[1].
  if (element != nullptr && element->sheet_index < n) {
    target = element->sheet_index;
  } else {
    // The lower bound of 1 avoids a division by zero. With no sheets, i is 0, the next test fails
    // and there is no target.
    const std::uint64_t i = rt % std::max<std::uint64_t>(n, 1);
    if (i < n) target = order[i];
  }

  if (adapter && id == kNativeRepackPair) {
    if (!target) return;
    std::vector<std::uint64_t> others;
    for (auto s : order)
      if (s != *target) others.push_back(s);
    // The partner rotates through the other sheets in improvement order. With the order 2, 0, 1,
    // target 0 and rt 7, the others are 2 and 1, and 7 % 2 = 1 picks sheet 1. A single sheet
    // leaves no partner and no proposal.
    const std::uint64_t j = rt % std::max<std::uint64_t>(others.size(), 1);
    if (j >= others.size()) return;
    for (std::uint32_t key : {0u, 8u}) out.push_back({NativeMove{NativeMove::RepackSheetPair{*target, others[j], key}}, 100, op});
  } else if (adapter && id == kNativeRepackLarge) {
    // Gathers large sheets without repeats: the target first, then the one with the largest
    // reusable rectangle, then more in improvement order.
    std::vector<std::uint64_t> large;
    auto listed = [&](std::uint64_t s) { return std::find(large.begin(), large.end(), s) != large.end(); };
    if (target && *target < sheets.size() && sheet_large(sheets[*target])) large.push_back(*target);
    if (state.layout) {
      const auto& lrr = state.layout->analysis.waste.largest_reusable_rect_sheet_index;
      if (lrr && *lrr < sheets.size() && sheet_large(sheets[*lrr]) && !listed(*lrr)) large.push_back(*lrr);
    }
    for (auto s : sheet_improvement_order(state)) {
      if (s < sheets.size() && sheet_large(sheets[s]) && !listed(s)) {
        large.push_back(s);
        // The size is tested after an addition, so a list that already held two sheets can end
        // with three, which makes twelve proposals.
        if (large.size() >= 2) break;
      }
    }
    // Four schemes per sheet. The first sheet listed gets 200, so it ranks apart from the others
    // at 100.
    for (std::size_t k = 0; k < large.size(); ++k)
      for (std::uint32_t key : {0u, 4u, 8u, 12u})
        out.push_back({NativeMove{NativeMove::RepackSheet{large[k], key}}, k == 0 ? 200 : 100, op});
  } else if (adapter && id == kNativeClearSheet) {
    std::optional<std::uint64_t> sheet;
    if (target && *target < sheets.size() && native_sheet_repackable(sheets[*target])) {
      sheet = target;
    } else {
      const auto fresh = sheet_improvement_order(state);
      // The target cannot be cleared, so the scan looks for another sheet. Its step count is the
      // number of sheets, which is one full turn, so a suitable sheet is not missed.
      sheet = next_repackable_sheet({&fresh, rt % std::max<std::uint64_t>(sheets.size(), 1), sheets.size()}, sheets);
    }
    if (!sheet) return;
    // All eight keys are proposed; the rotation shifts just the starting point. With rt 6 the
    // order is entries 6, 7, 0 and on to 5.
    for (std::uint64_t k = 0; k < 8; ++k) out.push_back({clear_move(*sheet, kClearTable[(rt + k) % 8]), 100, op});
  } else if (adapter && id == kNativeClearLastSheet) {
    if (sheets.empty() || !native_sheet_repackable(sheets.back())) return;
    const std::uint64_t last = sheets.size() - 1;
    for (std::uint64_t k = 0; k < 8; ++k)
      out.push_back({NativeMove{NativeMove::ClearSheetChecked{last, kClearLastTable[(rt + k) % 8]}}, 100, op});
  } else if (guided) {
    if (!target) return;
    // The depth in the path at which the target sheet begins, taken from the element or summed
    // here in the same way.
    std::uint64_t d = 0;
    if (element != nullptr) {
      d = element->placement_offset;
    } else {
      for (std::uint64_t i = 0; i < *target && i < sheets.size(); ++i) d += sheets[i].placements.size();
    }
    const std::uint64_t lower = problem.instance_count > 8 ? problem.instance_count - 8 : 0;
    const bool complete = state.node.depth() >= 0 && static_cast<std::uint64_t>(state.node.depth()) == problem.instance_count;
    // Branching needs a complete path and a start within its last eight depths, the window
    // native_prefix_alternatives accepts. With 20 instances on sheets of 5, 7 and 8, the third
    // sheet starts at 12 and is branched, while the second starts at 5 and is rebuilt.
    if (d < lower || !complete) {
      const bool big = *target < sheets.size() && sheets[*target].placements.size() >= kSubproblemSingleSheet;
      for (std::uint32_t key : {0u, 4u, 8u, 12u})
        out.push_back({big ? NativeMove{NativeMove::RepackSheet{*target, key}} : clear_move(*target, key), 100, op});
    } else {
      auto nodes = native_prefix_alternatives(problem, state, d);
      // Values fall from 10000 by one per branch, which keeps the expansion's order. The cap on i
      // holds the lowest at 1.
      for (std::size_t i = 0; i < nodes.size(); ++i)
        out.push_back({NativeMove{NativeMove::FromNode{std::move(nodes[i])}},
                       10000 - static_cast<std::int64_t>(std::min<std::size_t>(i, 9999)), op});
    }
  }
}

}  // namespace nesting_refined_irregular
