// Sheet elimination and the repair hook of the layout problem.
#include "nesting_refined/repair.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "nesting_core/repair_bounds.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_refined/oracle.hpp"
#include "nesting_refined/orderings.hpp"
#include "nesting_refined/problem.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined {

using nesting_core::GrainDirection;
using nesting_core::RectInsertionCandidate;
using nesting_core::RectPackingAnalysis;

namespace {

// Generates repaired layouts that try to empty the least used sheet of a state. The repair hook
// goes through its sources in turn: a native solver in deep calls, geometric moves on the decoded
// sheets, then either a scored elimination search with optional residual oracles or plain
// reorderings of the weakest sheet's parts. The search fixes the other parts to their sheets,
// places the victims by beam, by permutation and by ejection chain, and ranks everything by one
// integer score. Candidates are appended to the caller's list, and oracle evidence gathers in a
// mutex-guarded member.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Score of putting a part at the end without a target. A gap with alone_key 0 loses at most 20000
// for leftover area, so it beats appending; with alone_key 1 the fill and contact terms must
// recover more than 75000 to do so.
constexpr std::int64_t kAppendScore = -25000;

// Clamps instead of wrapping. An addition can overflow upwards only when b is positive, so the
// sign of b picks the limit.
std::int64_t sat_add_i64(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}
// The limits are mirrored against the addition: subtracting a negative b is what overflows
// upwards.
std::int64_t sat_sub_i64(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Saturates, so a huge part still compares as largest rather than wrapping to a small area. The
// index is not checked; callers pass parts below the instance count.
std::uint64_t part_area(std::span<const nesting_core::RectPartInstance> parts, std::uint64_t i) {
  return platform::sat_mul(parts[i].width, parts[i].height);
}

// Null means the analysis does not cover the part, while an empty list means it is covered but has
// no gap. The pointer refers into the analysis and lives only as long as it.
const std::vector<RectInsertionCandidate>* candidates_of(const RectPackingAnalysis& a, std::uint64_t part) {
  return part < a.insertion_candidates.size() ? &a.insertion_candidates[part] : nullptr;
}
bool has_candidates(const RectPackingAnalysis& a, std::uint64_t part) {
  const auto* l = candidates_of(a, part);
  return l != nullptr && !l->empty();
}

bool lex_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Inserts `part` after the first part bordering the candidate's gap (at the end when there is
// none in the order) and aims it at the candidate's position.
void insert_at(const RectPackingAnalysis& a, RefinedLayoutState& s, std::uint64_t part, const RectInsertionCandidate& k) {
  const nesting_core::RectFreeRegion* gap = nullptr;
  for (const auto& g : a.free_regions)
    if (g.region_id == k.region_id) {
      gap = &g;
      break;
    }
  // The end is the default target, used when the region is unknown, has no neighbours, or its
  // first neighbour is not in the order, for example a victim not yet placed. With order 4, 7, 2
  // and first neighbour 7, the part goes between 7 and 2.
  auto it = s.order.end();
  if (gap != nullptr && !gap->neighbours.empty()) {
    it = std::find(s.order.begin(), s.order.end(), std::uint64_t{gap->neighbours.front()});
    if (it != s.order.end()) ++it;
  }
  s.order.insert(it, part);
  // Both vectors are indexed by part number, so they must already have one entry per part; the
  // search checks this before it builds any state.
  s.rotated[part] = k.rotated ? 1 : 0;
  s.directives[part] = PlacementDirective::preferred_position(k.sheet_index, k.region_id, k.x, k.y);
}

// Leaves the rotation as the state has it and clears only the directive. The part must not be in
// the order yet, or it would appear twice.
void append_plain(RefinedLayoutState& s, std::uint64_t part) {
  s.order.push_back(part);
  s.directives[part] = PlacementDirective::none();
}

// Places a victim at its first candidate, or at the end; returns the score it adds.
std::int64_t place_first(const RectPackingAnalysis& a, RefinedLayoutState& s, std::uint64_t v) {
  if (has_candidates(a, v)) {
    const auto& k = a.insertion_candidates[v].front();
    insert_at(a, s, v, k);
    return repair_insertion_score(k);
  }
  append_plain(s, v);
  return kAppendScore;
}

// Grain direction of a part after a quarter turn; a part without grain stays without.
GrainDirection swapped(GrainDirection g) {
  if (g == GrainDirection::along_width) return GrainDirection::along_height;
  if (g == GrainDirection::along_height) return GrainDirection::along_width;
  return g;
}

// Whether a part can lie on a sheet of this stock type at all.
bool part_fits_stock(const nesting_core::RectPartInstance& p, const nesting_core::StockSheetType& st) {
  std::uint64_t lr = 0, tb = 0;
  // Margins that overflow or exceed the sheet are rejected here, because the unsigned subtractions
  // below would otherwise wrap to enormous usable sizes.
  if (__builtin_add_overflow(st.margins.left, st.margins.right, &lr) ||
      __builtin_add_overflow(st.margins.top, st.margins.bottom, &tb) || lr > st.width || tb > st.height)
    return false;
  // A part that names no material goes on any stock; one that names a material needs stock naming
  // the same one.
  if (p.material_id && (!st.material_id || *st.material_id != *p.material_id)) return false;
  const std::uint64_t uw = st.width - lr, uh = st.height - tb;
  // Grain restricts the fit only when both the part and the stock have a direction.
  const bool grains = p.grain_direction != GrainDirection::none && st.grain_direction != GrainDirection::none;
  if (p.width <= uw && p.height <= uh && (!grains || p.grain_direction == st.grain_direction)) return true;
  // The turned fit swaps the sides and the grain. A 600 by 1000 part fails upright on a usable
  // 1000 by 700 area but fits turned, provided rotation is allowed and any grain matches after the
  // swap.
  return p.rotation_allowed && p.height <= uw && p.width <= uh &&
         (!grains || swapped(p.grain_direction) == st.grain_direction);
}

}  // namespace

// Lowest utilization wins and ties go to the higher sheet index: with 800000, 300000 and 300000
// ppm on sheets 0, 1 and 2 the result is sheet 2. Returns null for no sheets; otherwise the
// pointer refers into the caller's span.
const nesting_core::RectSheetAnalysis* weakest_sheet(std::span<const nesting_core::RectSheetAnalysis> sheets) {
  const nesting_core::RectSheetAnalysis* w = nullptr;
  for (const auto& s : sheets)
    if (w == nullptr || s.utilization_ppm < w->utilization_ppm ||
        (s.utilization_ppm == w->utilization_ppm && s.sheet_index > w->sheet_index))
      w = &s;
  return w;
}

// Higher is better. The alone_key penalty dominates, fill adds a twentieth of its ppm, and contact
// and leftover are capped at 20000 each so that long edges or big remnants cannot swamp the rest.
// For alone_key 0, fill 900000, contact 1500 and leftover 40000 the score is 45000 + 300 - 40 =
// 45260.
std::int64_t repair_insertion_score(const RectInsertionCandidate& k) {
  std::int64_t s = -100000 * static_cast<std::int64_t>(k.alone_key);
  s = sat_add_i64(s, static_cast<std::int64_t>(k.fill_ppm / 20));
  s = sat_add_i64(s, static_cast<std::int64_t>(std::min<std::uint64_t>(k.contact_length / 5, 20000)));
  return sat_sub_i64(s, static_cast<std::int64_t>(std::min<std::uint64_t>(k.leftover_area / 1000, 20000)));
}

// Permutes positions rather than part numbers, starting from the identity, so the first order is
// the input order and the limit cuts off the later ones. Victims 9, 4 give 9, 4 and then 4, 9. A
// limit of zero gives nothing; no victims with a positive limit give one empty order.
std::vector<std::vector<std::uint64_t>> enumerate_victim_orders(std::span<const std::uint64_t> victims,
                                                                std::uint64_t limit) {
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::size_t> pos(victims.size());
  for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = i;
  while (out.size() < limit) {
    std::vector<std::uint64_t> order;
    order.reserve(pos.size());
    for (std::size_t i : pos) order.push_back(victims[i]);
    out.push_back(std::move(order));
    if (!std::next_permutation(pos.begin(), pos.end())) break;
  }
  return out;
}

// ---- orderings -------------------------------------------------------------------------------

void stable_sort_repair_parts_by_slot_then_area(std::span<const nesting_core::RectPartInstance> p,
                                                const RectPackingAnalysis& a, std::vector<std::uint64_t>& victims) {
  // A part outside the analysis counts as having the most candidates and so sorts last, unlike a
  // part with an empty list, which sorts first.
  auto count = [&](std::uint64_t v) -> std::uint64_t {
    return v < a.insertion_candidates.size() ? a.insertion_candidates[v].size() : kU64Max;
  };
  // Parts with the fewest gaps go first, while the choice is still wide, and larger ones first
  // among equals. The part number settles the remaining ties, so the result does not depend on the
  // incoming order.
  std::stable_sort(victims.begin(), victims.end(), [&](std::uint64_t x, std::uint64_t y) {
    if (count(x) != count(y)) return count(x) < count(y);
    const std::uint64_t ax = part_area(p, x), ay = part_area(p, y);
    if (ax != ay) return ax > ay;
    return x < y;
  });
}

bool compare_repair_parts_by_slot_and_rank(const RectPackingAnalysis& a, const RankMap& position, std::uint64_t x,
                                           std::uint64_t y) {
  // Parts without a sheet get the largest key and follow all placed parts.
  auto sheet = [&](std::uint64_t v) -> std::uint64_t {
    return v < a.parts.size() && a.parts[v].sheet_index ? *a.parts[v].sheet_index : kU64Max;
  };
  if (sheet(x) != sheet(y)) return sheet(x) < sheet(y);
  const std::uint64_t px = rank_in(position, x), py = rank_in(position, y);
  if (px != py) return px < py;
  return x < y;
}

void stable_sort_repair_parts_by_slot_and_rank(const RectPackingAnalysis& a, std::span<const std::uint64_t> current,
                                               std::vector<std::uint64_t>& kept) {
  // The ranks are taken once from the current order, so parts of one sheet keep their relative
  // sequence after grouping.
  const RankMap position = rank_map_of(current);
  std::stable_sort(kept.begin(), kept.end(), [&](std::uint64_t x, std::uint64_t y) {
    return compare_repair_parts_by_slot_and_rank(a, position, x, y);
  });
}

// Best score first; equal scores fall back to the order of parts, which makes the cut to the beam
// width repeatable.
void stable_sort_repair_entries_d(std::vector<RepairBeamEntry>& beam) {
  std::stable_sort(beam.begin(), beam.end(), [](const RepairBeamEntry& x, const RepairBeamEntry& y) {
    if (x.score != y.score) return x.score > y.score;
    return lex_less(x.state.order, y.state.order);
  });
}

// Lowest anchor score first, then smallest area, so the parts tried first as donors are the ones
// cheapest to move by these measures. A part outside the analysis counts as score 0.
void stable_sort_repair_parts_by_key_then_area(std::span<const nesting_core::RectPartInstance> p,
                                               const RectPackingAnalysis& a, std::vector<std::uint64_t>& donors) {
  auto key = [&](std::uint64_t v) -> std::int64_t { return v < a.parts.size() ? a.parts[v].anchor_score : 0; };
  std::stable_sort(donors.begin(), donors.end(), [&](std::uint64_t x, std::uint64_t y) {
    if (key(x) != key(y)) return key(x) < key(y);
    const std::uint64_t ax = part_area(p, x), ay = part_area(p, y);
    if (ax != ay) return ax < ay;
    return x < y;
  });
}

// On equal scores a permutation candidate precedes the others, which matters because the list is
// cut to the requested count afterwards.
void stable_sort_repair_entries_c(std::vector<RepairCandidate>& ranked) {
  std::stable_sort(ranked.begin(), ranked.end(), [](const RepairCandidate& x, const RepairCandidate& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.from_permutation != y.from_permutation) return x.from_permutation;
    return lex_less(x.state.order, y.state.order);
  });
}

// ---- the search ------------------------------------------------------------------------------

std::optional<std::vector<RepairCandidate>> sheet_elimination_search(const RefinedLayoutProblem& p,
                                                                     const RefinedLayoutState& state,
                                                                     const RectPackingAnalysis& a, std::uint64_t c) {
  const std::uint64_t n = p.n();
  // Later steps index these vectors by part number, so a state of another size is refused up
  // front.
  if (state.rotated.size() != n || state.directives.size() != n) return std::nullopt;
  const auto* s0 = weakest_sheet(a.sheets);
  if (s0 == nullptr || s0->instances.empty()) return std::nullopt;
  std::vector<std::uint64_t> victims;
  for (std::size_t v : s0->instances)
    if (v < n) victims.push_back(v);
  if (victims.empty()) return std::nullopt;
  stable_sort_repair_parts_by_slot_then_area(p.instances, a, victims);

  const std::vector<std::size_t> victim_list(victims.begin(), victims.end());
  // When the bounds already say the victims need a new sheet, emptying this one is hopeless and
  // the search is skipped.
  if (nesting_core::compute_repair_bounds(p.project, p.instances, victim_list, a, s0->sheet_index).needs_new_sheet)
    return std::nullopt;

  // Base: the other parts grouped by their sheet, each pinned to it.
  std::unordered_set<std::uint64_t> is_victim(victims.begin(), victims.end());
  RefinedLayoutState base = state;
  // The order and directives are rewritten below, so the physical layout copied from the input
  // state must not travel with them.
  base.physical_layout.reset();
  std::vector<std::uint64_t> kept;
  for (std::uint64_t v : state.order)
    if (!is_victim.contains(v)) kept.push_back(v);
  stable_sort_repair_parts_by_slot_and_rank(a, state.order, kept);
  base.order = std::move(kept);
  // Clears the directives of the victims too; only kept parts with a known sheet get one back.
  // Rotations carry over from the input state.
  base.directives.assign(n, PlacementDirective::none());
  for (std::uint64_t v : base.order)
    if (v < a.parts.size() && a.parts[v].sheet_index)
      base.directives[v] = PlacementDirective::preferred_sheet(*a.parts[v].sheet_index);

  // Beam over the victims.
  const std::uint64_t width = std::min<std::uint64_t>(std::max<std::uint64_t>(c, 2), 12);
  std::vector<RepairBeamEntry> beam{{base, 0}};
  p.add_diag(Diag::repair_beam_states);
  // Each round adds the same victim to every entry, so all entries of a round hold the same parts
  // and their scores are comparable.
  for (std::uint64_t v : victims) {
    std::vector<RepairBeamEntry> children;
    for (const auto& e : beam) {
      if (const auto* list = candidates_of(a, v))
        for (std::size_t j = 0; j < list->size() && j < 4; ++j) {
          RepairBeamEntry child{e.state, sat_add_i64(e.score, repair_insertion_score((*list)[j]))};
          insert_at(a, child.state, v, (*list)[j]);
          children.push_back(std::move(child));
        }
      // The append child exists even for a victim without gaps, so the beam never runs empty and
      // every final entry contains all victims.
      RepairBeamEntry tail{e.state, sat_add_i64(e.score, kAppendScore)};
      append_plain(tail.state, v);
      children.push_back(std::move(tail));
    }
    p.add_diag(Diag::repair_beam_states, children.size());
    std::unordered_set<RefinedLayoutState, StateHash> seen(children.size() * 2 + 1, StateHash{random_table_key()});
    // Duplicates are removed before sorting and cutting, so that equal states do not use up places
    // in the beam.
    std::erase_if(children, [&](const RepairBeamEntry& e) { return !seen.insert(e.state).second; });
    stable_sort_repair_entries_d(children);
    if (children.size() > width) children.resize(width);
    beam = std::move(children);
  }

  std::vector<RepairCandidate> ranked;
  for (auto& e : beam) ranked.push_back({std::move(e.state), e.score, false});

  // Every order of a small victim set.
  if (victims.size() <= 7) {
    const auto orders = enumerate_victim_orders(victims, platform::sat_mul(c, std::uint64_t{4}));
    for (const auto& order : orders) {
      RepairCandidate cand{base, 0, true};
      // Here each victim takes just its first gap; the variety comes from the sequence, which
      // changes where parts land in the order.
      for (std::uint64_t v : order) cand.score = sat_add_i64(cand.score, place_first(a, cand.state, v));
      ranked.push_back(std::move(cand));
    }
    p.add_diag(Diag::exact_residual_candidates, orders.size());
  }

  // Ejection chains: a victim takes the place of a part of another sheet, which moves to a gap.
  const std::uint64_t chains = std::min<std::uint64_t>(c, 4);
  std::uint64_t made = 0;
  for (std::uint64_t v : victims) {
    if (made >= chains) break;
    // The victim's own sheet; no sheet index reaches the largest value.
    const std::uint64_t own = v < a.parts.size() && a.parts[v].sheet_index ? *a.parts[v].sheet_index : kU64Max;
    for (const auto& sheet : a.sheets) {
      if (made >= chains) break;
      // Swapping within the victim's own sheet would not help to empty it.
      if (own == sheet.sheet_index) continue;
      // A sheet that already offers the victim a gap needs no ejection.
      if (const auto* list = candidates_of(a, v);
          list != nullptr && std::any_of(list->begin(), list->end(),
                                         [&](const RectInsertionCandidate& k) { return k.sheet_index == sheet.sheet_index; }))
        continue;
      const auto* stock = nesting_core::find_stock_type(p.project, sheet.stock_type_id);
      // Tests only whether the victim could lie on an empty sheet of this type; whether it fits
      // beside the remaining parts shows when the state is decoded.
      if (stock == nullptr || !part_fits_stock(p.instances[v], *stock)) continue;
      std::vector<std::uint64_t> donors;
      for (std::size_t d : sheet.instances)
        if (d < n) donors.push_back(d);
      stable_sort_repair_parts_by_key_then_area(p.instances, a, donors);
      for (std::uint64_t d : donors) {
        if (made >= chains) break;
        const auto* dl = candidates_of(a, d);
        if (dl == nullptr || dl->empty()) continue;
        auto k = std::find_if(dl->begin(), dl->end(), [&](const RectInsertionCandidate& x) {
          // The donor has to leave its sheet and must not move onto the sheet being emptied. For a
          // victim without a sheet the second test excludes nothing.
          return x.sheet_index != sheet.sheet_index && x.sheet_index != own;
        });
        if (k == dl->end()) continue;
        RepairCandidate cand{base, 0, false};
        auto& order = cand.state.order;
        auto at = std::find(order.begin(), order.end(), d);
        if (at == order.end()) continue;
        // The victim takes the donor's place in the order. With order 3, 8, 5, donor 8 and victim
        // 6, this gives 3, 6, 8, 5 and, after the erase, 3, 6, 5.
        order.insert(at, v);
        cand.state.directives[v] = PlacementDirective::preferred_sheet(sheet.sheet_index);
        // The insertion may have invalidated the iterator, so the donor is looked up again. It
        // must be gone before insert_at adds it back, or it would be listed twice.
        order.erase(std::find(order.begin(), order.end(), d));
        insert_at(a, cand.state, d, *k);
        // The remaining victims still have to be placed for the state to be complete, but their
        // scores do not count towards the chain.
        for (std::uint64_t other : victims)
          if (other != v) place_first(a, cand.state, other);
        const std::int64_t donor_score = d < a.parts.size() ? a.parts[d].anchor_score : 0;
        // A chain earns a bonus of 10000 and pays the donor's anchor score: a gap worth 45260 and
        // an anchor score of 4000 give 51260.
        cand.score = sat_sub_i64(sat_add_i64(repair_insertion_score(*k), 10000), donor_score);
        ranked.push_back(std::move(cand));
        ++made;
      }
    }
  }

  stable_sort_repair_entries_c(ranked);
  std::unordered_set<RefinedLayoutState, StateHash> seen(ranked.size() * 2 + 1, StateHash{random_table_key()});
  // Sorting came first, so among equal states the one ranked highest survives, whichever method
  // produced it.
  std::erase_if(ranked, [&](const RepairCandidate& e) { return !seen.insert(e.state).second; });
  if (ranked.size() > c) ranked.resize(static_cast<std::size_t>(c));
  return ranked;
}

// ---- the repair hook -------------------------------------------------------------------------

void RefinedLayoutProblem::append_repair_candidate(
    State child, std::uint16_t operator_id, const refined_engine::RepairRequest<LayoutObjective>& rq,
    std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const {
  refined_engine::EngineCandidate<RefinedLayoutProblem> c{};
  c.source_state_id = rq.entry_state_id;
  c.source_geometry_id = rq.entry_geometry_id;
  refined_engine::CandidateOrigin<LayoutObjective> o;
  o.parent_evaluation = rq.entry_evaluation;
  // The evaluation has to happen before the child is moved into the candidate below.
  o.raw_evaluation = evaluate(child);
  o.step_count = rq.size;
  o.operator_key = refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, operator_id);
  c.origin = o;
  c.state = std::move(child);
  out.push_back(std::move(c));
  add_diag(Diag::repair_candidates_generated);
}

// Returns a copy made under the lock, so the caller can read it while other threads append.
std::vector<nesting_core::ExternalOracleEvidence> RefinedLayoutProblem::rect_problem_oracle_evidence_snapshot() const {
  std::lock_guard lock(evidence_mutex_);
  return oracle_evidence_;
}

void RefinedLayoutProblem::append_oracle_evidence(std::vector<nesting_core::ExternalOracleEvidence> rows) const {
  std::lock_guard lock(evidence_mutex_);
  for (auto& r : rows) oracle_evidence_.push_back(std::move(r));
}

namespace {

PlacementDirective directive_of(const OracleDirective& d) {
  switch (d.tag) {
    case OracleDirectiveTag::PreferredSheet: return PlacementDirective::preferred_sheet(d.sheet);
    case OracleDirectiveTag::PreferredPosition:
      return PlacementDirective::preferred_position(d.sheet, d.gap_id, d.x, d.y);
    // Any other tag leaves the part without a placement preference.
    default: return PlacementDirective::none();
  }
}

}  // namespace

// Returns whether this call added a candidate. The stages run in a fixed sequence, and a candidate
// from the native or geometric stage ends the call before the elimination search and the fallback.
bool RefinedLayoutProblem::repair(const State& s, const refined_engine::RepairRequest<LayoutObjective>& rq,
                                  std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const {
  const std::uint64_t c = rq.count;
  if (rect_problem_should_stop() || c == 0) return false;
  // Success and room are judged by what this call adds, whatever the list held before.
  const std::size_t before = out.size();
  auto added = [&] { return static_cast<std::uint64_t>(out.size() - before); };
  const bool deep = rq.exact != 0 && rq.work_limit != 0;

  // Native repair: once per problem, in a deep call, with the profile's budget.
  if (deep && native_repair_hook && *native_repair_hook) {
    const Instant start = now();
    Instant end = start + time_allowance;
    // The native run ends at the earlier of its own allowance and the problem's deadline.
    if (deadline && *deadline < end) end = *deadline;
    if (!rect_problem_should_stop() && end - start >= std::chrono::milliseconds(100) &&
        !native_repair_used_.exchange(true)) {
      // The hook takes a reference, so a problem without a cancel flag passes this one, which
      // lives as long as the program.
      static const platform::CancelFlag kNeverSet{false};
      const platform::CancelFlag& stop = cancel ? *cancel : kNeverSet;
      auto result = (*native_repair_hook)(*this, std::chrono::duration_cast<std::chrono::nanoseconds>(end - now()), stop);
      nesting_core::ExternalOracleEvidence row;
      row.oracle = "core_scheduled_native_repair";
      row.kind = nesting_core::ResidualOracleKind::tree_packer;
      add_diag(Diag::external_oracle_requests);
      std::optional<State> imported;
      if (result) {
        imported = rebuild_rect_result_for_problem(std::move(*result));
        if (imported) {
          row.imported_candidates = 1;
          add_diag(Diag::external_oracle_candidates);
        } else {
          row.rejected_candidates = 1;
          add_diag(Diag::external_oracle_rejections);
        }
      } else {
        row.error = std::move(result.error());
      }
      // Evidence is recorded for success, rejection and error alike; a candidate follows only when
      // the result could be rebuilt.
      append_oracle_evidence({std::move(row)});
      if (imported) append_repair_candidate(std::move(*imported), 105, rq, out);
    }
  }

  // Geometric repair moves on the decoded sheets.
  {
    // The comparison keeps the unsigned difference from wrapping.
    const std::uint64_t room = c > added() ? c - added() : 0;
    std::uint64_t used = 0;
    for (const Move& m : rect_geometry_action_moves(s, 9)) {
      if (used >= room) break;
      const auto& act = std::get<move::Geometry>(m).action;
      const bool evacuate = std::holds_alternative<action::Evacuate>(act);
      if (!evacuate && !std::holds_alternative<action::Repack>(act) && !std::holds_alternative<action::FreeStrip>(act))
        continue;
      // Counts attempts, not successes, so a move that fails to apply still uses up room.
      ++used;
      State next = s;
      if (apply_rect_layout_move(next, m)) append_repair_candidate(std::move(next), evacuate ? 112 : 111, rq, out);
    }
    if (added() > 0) return true;
  }

  if (physical_moves_possible()) {
    const RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
    const auto analysis = rect_evaluation_layout_analysis(s, eval);
    // With a single sheet there is no other sheet to take its parts.
    if (!eval.layout || !analysis || analysis->sheets.size() < 2) return added() > 0;
    auto ranked = sheet_elimination_search(*this, s, *analysis, c);
    if (!ranked) return added() > 0;

    std::vector<State> imported;
    const auto* weak = weakest_sheet(analysis->sheets);
    const std::vector<std::size_t> residual = weak != nullptr ? weak->instances : std::vector<std::size_t>{};
    if (deep && count_residual_oracles() != 0 && residual.size() < 13) {
      ResidualOracleInputs in{.project = project,
                              .instances = instances,
                              .state = {s.order, s.rotated},
                              .analysis = *analysis,
                              .residual = residual,
                              .candidate_limit = c,
                              .stop = [this] { return rect_problem_should_stop(); }};
      ResidualOracleRun run = run_residual_oracle(in);
      // The counters read the evidence rows before they are moved into the shared list.
      for (const auto& row : run.evidence) {
        add_diag(Diag::external_oracle_requests);
        add_diag(Diag::external_oracle_candidates, row.imported_candidates);
        add_diag(Diag::external_oracle_rejections, row.rejected_candidates);
      }
      append_oracle_evidence(std::move(run.evidence));
      for (auto& cand : run.imported) {
        // An imported answer replaces the order, rotations and directives of the input state, so
        // its physical layout is dropped as well.
        State st = s;
        st.physical_layout.reset();
        st.order = std::move(cand.order);
        st.rotated = std::move(cand.rotated);
        st.directives.clear();
        for (const auto& d : cand.directives) st.directives.push_back(directive_of(d));
        imported.push_back(std::move(st));
      }
    }
    // One place is held back for an oracle result, as the ranked list could fill the whole count.
    // With a count of 5 and an import, up to four ranked states go out and then the import; with a
    // count of 1 only the import does.
    const std::uint64_t reserve = !imported.empty() && c >= 1 ? 1 : 0;
    const std::uint64_t sheets_before = analysis->sheets.size();
    auto count_improvement = [&](const State& st) {
      const RectLayoutEvaluation e = evaluate_rect_layout_state(st);
      // Affects the statistic alone; the candidate is appended whether or not it saves a sheet.
      if (e.layout && e.layout->sheets.size() < sheets_before && rect_evaluation_is_better(e.objective, eval.objective))
        add_diag(Diag::sheet_elimination_improvements);
    };
    for (std::size_t i = 0; i < ranked->size() && i < c - reserve; ++i) {
      if (rect_problem_should_stop()) break;
      State st = std::move((*ranked)[i].state);
      count_improvement(st);
      append_repair_candidate(std::move(st), (*ranked)[i].from_permutation ? 104 : 102, rq, out);
    }
    if (reserve == 1 && !rect_problem_should_stop()) {
      count_improvement(imported.front());
      append_repair_candidate(std::move(imported.front()), 105, rq, out);
    }
    return added() > 0;
  }

  // Fallback: the weakest sheet's parts first, in turned and reversed orders.
  std::vector<std::uint64_t> victims = rect_weakest_sheet_parts(s);
  // At least four victims, otherwise three per unit of size: size 1 gives 4, size 5 gives 15.
  const std::uint64_t cap = std::max<std::uint64_t>(4, platform::sat_mul(std::uint64_t{3}, rq.size));
  if (victims.size() > cap) victims.resize(static_cast<std::size_t>(cap));
  // This return also protects the remainder by head.size() below from a division by zero.
  if (victims.empty()) return added() > 0;
  const std::unordered_set<std::uint64_t> in_victims(victims.begin(), victims.end());
  for (std::uint64_t i = 0; i < c; ++i) {
    std::vector<std::uint64_t> head = victims;
    // Odd rounds reverse the victims and even rounds rotate them left. For 5, 8, 2, round 0 keeps
    // the order, round 1 gives 2, 8, 5, round 2 gives 2, 5, 8 and round 4 gives 8, 2, 5.
    if (i % 2 == 1) {
      std::reverse(head.begin(), head.end());
    } else {
      std::rotate(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(i % head.size()), head.end());
    }
    State next = s;
    next.physical_layout.reset();
    next.order = head;
    for (std::uint64_t v : s.order)
      if (!in_victims.contains(v)) next.order.push_back(v);
    // Rounds 2, 5, 8 and so on also flip the rotation of every victim that may be turned.
    if (i % 3 == 2)
      for (std::uint64_t v : victims)
        if (v < n() && v < next.rotated.size() && instances[v].rotation_allowed) next.rotated[v] ^= 1;
    append_repair_candidate(std::move(next), 100, rq, out);
  }
  return true;
}

}  // namespace nesting_refined
