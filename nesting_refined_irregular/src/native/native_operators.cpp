// Native operators: the partner-sheet transplants (Kick and Random), the sheet-repacking search
// operator, the incumbent walk and the sheet split.
#include "nesting_refined_irregular/native/native_operators.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string_view>

#include "nesting_irregular/metrics.hpp"
#include "nesting_refined_irregular/native/search.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined_irregular {

using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;

namespace {

// The count is shared by the whole problem, so the transplant loops ask again before each sheet.
bool transplants_used_up(const NativeIrregularProblem& problem) {
  return problem.budget.transplant_used.load() >= problem.budget.transplant_limit;
}

NativeOperatorCandidate make_candidate(NativeState state, const NativeStepContext& ctx, OperatorKey op,
                                       std::uint16_t family, bool with_partner) {
  NativeOperatorCandidate c{std::move(state)};
  c.parent_identity = ctx.parent_identity;
  c.parent_identity_again = ctx.parent_identity;
  if (with_partner) c.partner_identity = ctx.partner_identity;
  c.parent_score = ctx.parent_score;
  // Read from the candidate's own state, since the parameter has already been moved from.
  c.child_score = c.state.evaluation;
  c.move_count = ctx.move_count;
  c.op = op;
  c.family = family;
  c.context_word = ctx.context_word;
  return c;
}

std::uint64_t count_equal_keys(const std::vector<NativeSheetKey>& keys, const NativeSheetKey& key) {
  return static_cast<std::uint64_t>(std::count(keys.begin(), keys.end(), key));
}

// Small text-keyed counts (a sheet holds few part types).
struct TypeCounts {
  // The keys are views into the placements' type ids, so those placements must outlive the counts.
  // A linear search is enough for so few entries.
  std::vector<std::pair<std::string_view, std::uint64_t>> entries;
  // Adds a missing type at zero. The reference holds until the next call that adds a type, because
  // the vector may then move its entries.
  std::uint64_t& at(std::string_view t) {
    for (auto& [k, v] : entries)
      if (k == t) return v;
    return entries.emplace_back(t, 0).second;
  }
  std::uint64_t get(std::string_view t) const {
    for (const auto& [k, v] : entries)
      if (k == t) return v;
    return 0;
  }
  bool any_positive() const {
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.second > 0; });
  }
};

// Advances x and returns a multiplied copy, so the return value and x are different numbers; the
// walk below uses both. A zero x stays zero for good, so a seed must be nonzero.
std::uint64_t xorshift_step(std::uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1DULL;
}
// The bound m must not be zero. The callers handle counts of 0 and 1 themselves and draw for two
// or more.
std::uint64_t draw_below(std::uint64_t& x, std::uint64_t m) { return xorshift_step(x) % m; }

// The walk keeps a result only when it is a valid layout no worse than the state it replaces.
bool acceptable_replacement(const NativeState& next, const NativeState& current) {
  return native_walk_replaces(next.evaluation, current.evaluation);
}

}  // namespace

std::uint64_t NativeSheetKeyCounts::get(const NativeSheetKey& key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return v;
  return 0;
}
// Adds an unknown key with a count of zero. A later call that adds another key can invalidate the
// reference.
std::uint64_t& NativeSheetKeyCounts::at(const NativeSheetKey& key) {
  for (auto& [k, v] : entries)
    if (k == key) return v;
  return entries.emplace_back(key, 0).second;
}

// Returns ascending indices, which lets the transplant compare the list directly with its sorted
// donors. A flag list shorter than the sheets leaves the rest unexcluded.
std::vector<std::uint64_t> sheets_with_listed_parts(const SheetList& sheets, const std::vector<bool>& excluded,
                                                    const std::vector<std::string_view>& ids) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (i < excluded.size() && excluded[i]) continue;
    const bool holds = std::any_of(sheets[i].placements.begin(), sheets[i].placements.end(), [&](const auto& p) {
      return std::find(ids.begin(), ids.end(), std::string_view(p.part_instance_id)) != ids.end();
    });
    if (holds) out.push_back(i);
  }
  return out;
}

// Puts a copy of the partner's sheet into the current layout. It removes sheets that supply the
// needed part types, gives the copy the instance ids this frees, and lets the completion place
// what is left over. Sheets counted in keep stay where they are.
std::optional<NativeState> transplant_native_sheet(const NativeIrregularProblem& problem, const NativeState& current,
                                                   const IrregularSheetLayout& partner_sheet,
                                                   const NativeSheetKeyCounts& keep, std::uint32_t scheme_key) {
  const SheetList& sheets = current.sheets();
  // 1. The sheets to leave in place.
  NativeSheetKeyCounts left = keep;
  std::vector<bool> kept(sheets.size(), false);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto key = native_sheet_key(sheets[i]);
    // Each kept count is used up by one sheet. If a key is to be kept once and two sheets have it,
    // the lower index stays and the other may become a donor.
    for (auto& [k, v] : left.entries)
      if (v > 0 && k == key) {
        --v;
        kept[i] = true;
        break;
      }
  }
  // A count left over means the layout lacks a sheet it was told to keep, so the request does not
  // fit this state.
  if (std::any_of(left.entries.begin(), left.entries.end(), [](const auto& e) { return e.second > 0; }))
    return std::nullopt;
  // 2. What the partner sheet needs, per part type.
  TypeCounts need;
  for (const auto& p : partner_sheet.placements) ++need.at(p.part_type_id);
  // 3. Donors, greedily: largest supply, then fewer placements, then lower index.
  std::vector<bool> donor(sheets.size(), false);
  std::vector<std::uint64_t> donors;
  TypeCounts have;  // reused for every candidate donor
  // Each round adds a new donor that lowers the need, or gives up, so the loop ends after at most
  // one round per sheet.
  while (need.any_positive()) {
    std::optional<std::size_t> best;
    std::uint64_t best_supply = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      if (kept[i] || donor[i]) continue;
      have.entries.clear();
      for (const auto& p : sheets[i].placements)
        if (need.get(p.part_type_id) > 0) ++have.at(p.part_type_id);
      std::uint64_t supply = 0;
      // Supply beyond the need does not count. With 3 of A and 1 of B needed, a sheet of five A
      // supplies 3, and one of two A and two B also supplies 3. The second has fewer placements
      // and is taken first; the other then covers the last A.
      for (const auto& [t, n] : have.entries) supply += std::min(n, need.get(t));
      if (supply == 0) continue;
      if (!best || supply > best_supply ||
          (supply == best_supply && sheets[i].placements.size() < sheets[*best].placements.size())) {
        best = i;
        best_supply = supply;
      }
    }
    if (!best) return std::nullopt;
    donor[*best] = true;
    donors.push_back(*best);
    for (const auto& p : sheets[*best].placements) {
      // Parts beyond the need are not counted below zero, since the type wraps.
      auto& n = need.at(p.part_type_id);
      if (n > 0) --n;
    }
  }
  std::sort(donors.begin(), donors.end());
  // 5. Sheets outside the kept set that hold an instance the partner sheet places.
  std::vector<std::string_view> ids;
  ids.reserve(partner_sheet.placements.size());
  for (const auto& p : partner_sheet.placements) ids.push_back(p.part_instance_id);
  const auto conflicts = sheets_with_listed_parts(sheets, kept, ids);
  std::vector<std::vector<std::uint64_t>> variants{donors};
  // The second variant frees the very instances the partner sheet names instead of the cheapest
  // supply. It is tried when it is a different set, so the same completion is not paid for twice.
  if (!conflicts.empty() && conflicts != donors) variants.push_back(conflicts);

  std::optional<NativeState> best;
  for (const auto& variant : variants) {
    // Pools of freed ids per type, handed out smallest first.
    std::vector<std::pair<std::string_view, std::vector<std::string>>> pools;
    auto pool_of = [&](std::string_view t) -> std::vector<std::string>* {
      for (auto& [k, v] : pools)
        if (k == t) return &v;
      return nullptr;
    };
    for (auto i : variant)
      for (const auto& p : sheets[i].placements) {
        auto* pool = pool_of(p.part_type_id);
        if (pool == nullptr) pool = &pools.emplace_back(p.part_type_id, std::vector<std::string>{}).second;
        pool->push_back(p.part_instance_id);
      }
    // Sorted in descending order so that taking from the back hands out the smallest id: b, a, c
    // becomes c, b, a and a goes first.
    for (auto& [t, pool] : pools) std::sort(pool.begin(), pool.end(), std::greater<>());
    // The partner's ids may still be in use on sheets that stay, so each placement gets an id
    // freed by this variant. Without that, an instance could appear twice.
    IrregularSheetLayout relabelled = partner_sheet;
    bool complete = true;
    for (auto& p : relabelled.placements) {
      auto* pool = pool_of(p.part_type_id);
      // The donors cover the need by construction, but the conflicting sheets may hold too few of
      // a type. Such a variant is dropped.
      if (pool == nullptr || pool->empty()) {
        complete = false;
        break;
      }
      p.part_instance_id = std::move(pool->back());
      pool->pop_back();
    }
    if (!complete) continue;
    SheetList next;
    next.reserve(sheets.size() + 1);
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (std::find(variant.begin(), variant.end(), i) == variant.end()) next.push_back(sheets[i]);
    next.push_back(std::move(relabelled));
    // The old sheet count is the bin limit, although the kept sheets now include the transplanted
    // one.
    auto done = complete_native_candidate(problem, current, std::move(next), sheets.size(), scheme_key, kTransplantWork,
                                          std::nullopt);
    // A tie keeps the earlier variant, the greedy donors.
    if (done && (!best || compare_native_candidate_keys(done->evaluation, best->evaluation) > 0)) best = std::move(done);
  }
  return best;
}

// Moves the current layout towards the partner one sheet at a time. Each transplant starts from
// the result of the one before, and each result is also reported as a candidate under the original
// parent's identity.
bool native_operator_candidate_moves(const NativeIrregularProblem& problem, const NativeState& current,
                                     const NativeState& partner, const NativeStepContext& ctx,
                                     std::vector<NativeOperatorCandidate>& out) {
  if (ctx.candidate_cap == 0 || transplants_used_up(problem)) return true;
  // The cap applies to what this call adds, so the candidates already in the vector are counted
  // in. The saturating sum keeps a huge cap from wrapping to a small limit.
  const std::uint64_t limit = platform::sat_add(std::uint64_t{out.size()}, ctx.candidate_cap);
  const std::uint64_t attempts = std::max<std::uint64_t>(ctx.move_count, 1);
  NativeState working = current;
  // The working layout's keys, rebuilt only when a transplant replaces the working state.
  std::vector<NativeSheetKey> working_keys = native_sheet_keys_in_order(working.sheets());
  NativeSheetKeyCounts seen;
  NativeSheetKeyCounts keep;
  std::uint64_t made = 0;
  for (const auto& sheet : partner.sheets()) {
    if (native_stop_requested(problem) || made >= attempts || out.size() >= limit || transplants_used_up(problem)) break;
    const auto key = native_sheet_key(sheet);
    const std::uint64_t f = ++seen.at(key);
    // f says which occurrence of this key the partner sheet is. If the partner has X twice and the
    // working layout once, the first X is matched and kept, and the second, with f = 2, leads to a
    // transplant.
    if (count_equal_keys(working_keys, key) >= f) {
      keep.at(key) = f;
      continue;
    }
    // Sheets matched so far are protected by keep, so a later transplant cannot undo an earlier
    // one. The scheme alternates with the successes, not with the tries.
    auto next = transplant_native_sheet(problem, working, sheet, keep, made % 2 == 0 ? 0 : 8);
    if (!next || next->sheets() == working.sheets()) continue;
    // Copied before the move into the candidate list below, because the next transplant builds on
    // this state.
    working = *next;
    working_keys = native_sheet_keys_in_order(working.sheets());
    keep.at(key) = f;
    out.push_back(make_candidate(std::move(*next), ctx, native_adapter_key(kNativeClearSheet),
                                 static_cast<std::uint16_t>(OperatorFamilyTag::Kick), true));
    ++made;
  }
  return true;
}

// Offers single transplants, each made from the unchanged current state, so the candidates do not
// build on one another and no sheet is protected.
bool native_operator_candidate_moves_b(const NativeIrregularProblem& problem, const NativeState& current,
                                       const NativeState& partner, const NativeStepContext& ctx,
                                       std::vector<NativeOperatorCandidate>& out) {
  if (ctx.candidate_cap == 0 || transplants_used_up(problem)) return true;
  const std::uint64_t limit = platform::sat_add(std::uint64_t{out.size()}, ctx.candidate_cap);
  NativeSheetKeyCounts have;
  for (const auto& s : current.sheets()) ++have.at(native_sheet_key(s));
  NativeSheetKeyCounts running;
  std::vector<const IrregularSheetLayout*> listed;
  for (const auto& s : partner.sheets()) {
    const auto key = native_sheet_key(s);
    // Lists the partner's surplus sheets. If the partner has X, X, Y and the current layout has
    // one X, the second X and Y are listed. The pointers refer to the partner's own sheets, which
    // stay unchanged here.
    if (++running.at(key) > have.get(key)) listed.push_back(&s);
  }
  // Fullest sheets go first, as the cap or the budget may end the loop early. Sheets of equal size
  // keep the partner's order.
  std::stable_sort(listed.begin(), listed.end(), [](const auto* a, const auto* b) {
    return a->placements.size() > b->placements.size();
  });
  const NativeSheetKeyCounts none;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (native_stop_requested(problem) || out.size() >= limit || transplants_used_up(problem)) break;
    auto next = transplant_native_sheet(problem, current, *listed[i], none, i % 2 == 0 ? 0 : 8);
    if (!next || next->sheets() == current.sheets()) continue;
    out.push_back(make_candidate(std::move(*next), ctx, native_adapter_key(kNativeClearSheet),
                                 static_cast<std::uint16_t>(OperatorFamilyTag::Random), true));
  }
  return true;
}

// Ranks the sheets from least to best used, then by fewer placements, then by lower index. The
// index settles every tie, so the order is the same on each call. Utilisations of 700000, 550000
// and unknown give 1, 0, 2.
std::vector<std::uint64_t> sheet_improvement_order(const NativeState& state) {
  const SheetList& sheets = state.sheets();
  // A sheet without an analysis entry gets the highest value and so goes last among the sheets.
  constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> util(sheets.size(), kUnknown);
  if (state.layout)
    for (const auto& a : state.layout->analysis.sheets)
      if (a.sheet_index < util.size()) util[a.sheet_index] = a.utilization_ppm;
  std::vector<std::uint64_t> order(sheets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (util[a] != util[b]) return util[a] < util[b];
    if (sheets[a].placements.size() != sheets[b].placements.size())
      return sheets[a].placements.size() < sheets[b].placements.size();
    return a < b;
  });
  return order;
}

// Repacks one weak but well-filled sheet through the subproblem, with up to two schemes, and
// reports each new layout without judging whether it is better.
void native_operator_search_moves(const NativeIrregularProblem& problem, const NativeState& state,
                                  const NativeStepContext& ctx, std::vector<NativeOperatorCandidate>& out,
                                  std::uint64_t rotation) {
  if (ctx.candidate_cap == 0) return;
  const std::uint64_t end = platform::sat_add(std::uint64_t{out.size()}, ctx.candidate_cap);
  auto repacks_left = [&] { return problem.budget.sheet_repack_used.load() < problem.budget.sheet_repack_limit; };
  if (native_stop_requested(problem) || !repacks_left()) return;
  const auto order = sheet_improvement_order(state);
  // The choice is limited to the weakest sheets: at least two, more when the move count is higher,
  // and no more than there are.
  const std::size_t prefix = std::min<std::uint64_t>(order.size(), std::max<std::uint64_t>(2, ctx.move_count));
  // Starts with the state's own identity, so a repack that changes nothing is dropped like any
  // other repeat.
  std::vector<std::uint64_t> seen{native_state_identity(state)};
  const SheetList& sheets = state.sheets();
  const std::uint64_t passes = std::min<std::uint64_t>(ctx.candidate_cap, 2);
  for (std::uint64_t j = 0; j < passes && out.size() < end; ++j) {
    if (native_stop_requested(problem) || !repacks_left()) return;
    // The state does not change between passes, so both choose the same sheet and differ in the
    // key alone. Rotation 0 gives 0 then 8, rotation 1 gives 8 then 0.
    const auto key = static_cast<std::uint32_t>(8 * ((j + rotation) % 2));
    std::optional<std::uint64_t> sheet;
    for (std::size_t k = 0; k < prefix; ++k)
      if (sheets[order[k]].placements.size() >= kSubproblemSingleSheet) {
        sheet = order[k];
        break;
      }
    if (!sheet) continue;
    auto next = solve_native_sheet_subproblem(problem, *state.layout, {*sheet}, key, kSheetRepackWork);
    if (!next) continue;
    const std::uint64_t id = native_state_identity(*next);
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    auto c = make_candidate(std::move(*next), ctx, native_adapter_key(kNativeRepackLarge),
                            static_cast<std::uint16_t>(OperatorFamilyTag::Local), false);
    out.push_back(std::move(c));
  }
}

// Moves part of sheet e onto a new sheet and leaves each placement's position on its sheet as it
// was. The result uses one sheet more, so it needs stock for it and at least two placements to
// divide.
std::optional<NativeState> split_native_sheet(const NativeIrregularProblem& problem, const NativeState& state,
                                              std::uint64_t e, std::uint32_t scheme_key) {
  const SheetList& sheets = state.sheets();
  if (!state.layout || e >= sheets.size()) return std::nullopt;
  const IrregularRefinedProblem& local = *problem.local;
  const std::size_t p = sheets[e].placements.size();
  const std::uint64_t n = sheets.size();
  if (p < 2 || local.project.stock.empty()) return std::nullopt;
  const auto& quantity = local.project.stock.front().available_quantity;
  // With three sheets in use, at least four must be available. A stock entry without a quantity
  // sets no limit here.
  if (quantity && *quantity <= n) return std::nullopt;
  std::vector<std::string_view> free;
  // Declared outside the branch because free keeps views into these strings until the split is
  // done.
  std::optional<std::set<std::string>> chosen;
  if (p < 9) {
    // A small sheet gives up the first half of its list, rounded down: five placements move two
    // and leave three.
    for (std::size_t i = 0; i < p / 2; ++i) free.push_back(sheets[e].placements[i].part_instance_id);
  } else {
    chosen = select_free_sheet_placements(*state.layout, e, scheme_key);
    if (!chosen) return std::nullopt;
    for (const auto& id : *chosen) free.push_back(id);
  }
  auto is_free = [&](const PolygonPlacement& pl) {
    return std::find(free.begin(), free.end(), std::string_view(pl.part_instance_id)) != free.end();
  };
  // Both copies start as the full sheet and are filtered by opposite tests, so each placement ends
  // on exactly one of them.
  IrregularSheetLayout stay = sheets[e];
  IrregularSheetLayout moved = sheets[e];
  std::erase_if(stay.placements, is_free);
  std::erase_if(moved.placements, [&](const PolygonPlacement& pl) { return !is_free(pl); });
  // A choice that takes all or none of the placements would leave an empty sheet, which is no
  // split.
  if (stay.placements.empty() || moved.placements.empty()) return std::nullopt;
  // The new sheet is appended, so its index is the old count. Its placements carry the sheet index
  // too and must agree with it.
  moved.sheet_index = n;
  for (auto& pl : moved.placements) pl.sheet_index = n;
  std::uint32_t instance = 0;
  // Finds the smallest stock instance not in use: with 0, 1 and 3 taken, the new sheet gets 2.
  while (std::any_of(sheets.begin(), sheets.end(), [&](const auto& s) { return s.stock_instance_index == instance; }))
    ++instance;
  moved.stock_instance_index = instance;
  IrregularSolveResult result = state.layout->result;
  result.sheets[e] = std::move(stay);
  result.sheets.push_back(std::move(moved));
  // The copied metrics describe the layout before the split, so they are worked out again for the
  // new sheets.
  auto metrics = nesting_irregular::compute_irregular_metrics(local.project, result.sheets, &local.prepared);
  if (!metrics) return std::nullopt;
  result.metrics = *metrics;
  auto materialised = local.materialize_irregular_state(result);
  if (!materialised) return std::nullopt;
  auto layout = local.feasible_layout_of_state(*materialised);
  if (!layout) return std::nullopt;
  const IrregularStateScore score = local.irregular_state_score(*materialised);
  problem.native_layout_count.fetch_add(1);
  auto root = native_session_root_node(*problem.session, 0);
  if (!root) return std::nullopt;
  // The sheet and key are masked to their slots so the key always carries the split tag.
  auto keys = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{
      ((e & 0xFFFFFFFFFFFFULL) << 8) | (scheme_key & 0xFF) | (std::uint64_t{kTagSplitSheet} << kNativeTagShift)});
  return NativeState{std::move(*materialised), score, std::move(*root), *layout, std::move(keys)};
}

// Each pass first tries a branch from the state's own path and, if that is not accepted, one sheet
// rebuild. The caller's x is advanced in place, so a later call goes on with the sequence.
NativeIncumbentWalk native_operator_improve_incumbent(const NativeIrregularProblem& problem, NativeState state,
                                                      std::uint64_t passes, std::uint64_t& x) {
  NativeIncumbentWalk walk{std::move(state)};
  // A request for zero passes still runs one.
  const std::uint64_t total = std::max<std::uint64_t>(passes, 1);
  constexpr std::uint32_t kKeys[4] = {0, 4, 8, 12};
  for (std::uint64_t pass = 0; pass < total; ++pass) {
    if (native_stop_requested(problem)) return walk;
    {
      if (problem.budget_figures().left(kCandidateSearchWork) == 0) return walk;
    }
    NativeState& s = walk.state;
    // Sorted keys ignore the order of the sheets, so a mere reordering does not count as a new
    // layout.
    const auto keys_of_s = sorted_native_sheet_keys(s.sheets());
    // Branch restart from a sibling of the state's own complete path.
    if (s.node.depth() >= 0 && static_cast<std::uint64_t>(s.node.depth()) == problem.instance_count) {
      const auto depth = static_cast<std::uint64_t>(s.node.depth());
      // Drawn over the whole path, though alternatives come from its last eight depths. On a path
      // of 40, depths 32 to 39 can branch, and a lower draw falls through to the rebuild.
      const std::uint64_t a = depth < 2 ? 0 : draw_below(x, depth);
      auto alternatives = native_prefix_alternatives(problem, s, a);
      if (!alternatives.empty()) {
        const std::size_t pick = alternatives.size() == 1 ? 0 : draw_below(x, alternatives.size());
        // The move overwrites the state it is given, so it works on a copy; s must survive a
        // refused result for the rebuild below.
        NativeState copy = s;
        if (apply_native_move(problem, copy, NativeMove{NativeMove::FromNode{alternatives[pick]}}) &&
            sorted_native_sheet_keys(copy.sheets()) != keys_of_s && acceptable_replacement(copy, s)) {
          walk.state = std::move(copy);
          ++walk.accepted;
          // An accepted branch ends the pass. A refused one is not counted as a rejection, because
          // the rebuild still decides the pass.
          continue;
        }
      }
    }
    // Sheet rebuild.
    const std::uint64_t n = s.sheets().size();
    if (n == 0) {
      ++walk.rejected;
      return walk;
    }
    const std::uint64_t e = n == 1 ? 0 : draw_below(x, n);
    xorshift_step(x);
    // Uses x itself after the step, not the multiplied value that draw_below works with.
    const std::uint32_t key = kKeys[x % 4];
    std::optional<std::uint64_t> e2;
    if (n > 1) {
      xorshift_step(x);
      if (x % 2 == 0) {
        const std::uint64_t k = n < 3 ? 0 : draw_below(x, n - 1);
        // k runs from 0 to n - 2, so the sum cannot come back to e. With n = 4, e = 3 and k = 1
        // the second sheet is 5 % 4 = 1.
        e2 = (e + k + 1) % n;
      }
    }
    std::optional<NativeState> next;
    // About one pass in three tries a split first. Whatever yields nothing falls through to the
    // next choice: the pair if one was drawn, then the single sheet.
    if (xorshift_step(x) % 3 == 0) next = split_native_sheet(problem, s, e, key);
    if (!next && e2) next = repack_native_sheets(problem, s, {e, *e2}, key, kCandidateSearchWork);
    if (!next) next = repack_native_sheets(problem, s, {e}, key, kCandidateSearchWork);
    if (!next) {
      ++walk.rejected;
      continue;
    }
    // A result needs different sheets and a score no worse than the present one. A different
    // layout with an equal score is accepted.
    if (sorted_native_sheet_keys(next->sheets()) == keys_of_s || !acceptable_replacement(*next, s)) {
      ++walk.rejected;
    } else {
      // s refers to walk.state, so nothing may read the old state through it after this line.
      walk.state = std::move(*next);
      ++walk.accepted;
    }
  }
  return walk;
}

}  // namespace nesting_refined_irregular
