// Partner recombination: a child inherits one sheet of an elite partner whole, with the rest of
// its own layout re-inserted around it; or keeps whole sheets of both parents' analysed layouts;
// or, without physical geometry, takes a prefix of its own order and the rest in the partner's.
#include "nesting_refined/recombination.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>

#include "nesting_refined/geometry.hpp"
#include "nesting_refined/orderings.hpp"
#include "nesting_refined/problem.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;

// Every route of geometry_step ends here, so the generated counter rises by exactly one for each
// candidate put in the list. The child is moved from and must not be read afterwards.
void RefinedLayoutProblem::append_candidate(State child, std::uint16_t operator_id,
                                            const refined_engine::OperatorRequest<LayoutObjective>& rq,
                                            std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const {
  out.push_back(operator_candidate(std::move(child), operator_id, refined_engine::OperatorFamilyTag::Random, rq));
  add_diag(Diag::recombination_candidates_generated);
}

// The result starts with the partner's sheet, keeps each own sheet that shares no part with it,
// and breaks up the others. With partner sheet {a, b} and own sheets {a, c} and {d}, the first own
// sheet collides on a, {d} is kept whole, and c is displaced, to be tried on {a, b} and then on
// {d}.
std::optional<std::vector<SheetLayout>> RefinedLayoutProblem::inherit_sheet(std::span<const SheetLayout> own,
                                                                            const SheetLayout& sheet, std::uint8_t axis,
                                                                            Instant limit) const {
  std::vector<std::string> ids;
  ids.reserve(sheet.placements.size());
  for (const auto& pl : sheet.placements) ids.push_back(pl.part_instance_id);
  std::stable_sort(ids.begin(), ids.end(), text_less);
  std::set<std::string, std::less<>> present(ids.begin(), ids.end());
  std::vector<SheetLayout> sheets{sheet};
  std::vector<Placement> displaced;
  for (const auto& sh : own) {
    const bool collides = std::any_of(sh.placements.begin(), sh.placements.end(),
                                      [&](const Placement& pl) { return present.contains(pl.part_instance_id); });
    if (!collides) {
      // Kept parts join the set too, so it always names every part that already has a place in the
      // child.
      for (const auto& pl : sh.placements) present.insert(pl.part_instance_id);
      sheets.push_back(sh);
      continue;
    }
    // Parts the child already holds are dropped here; keeping them would place the same instance
    // twice.
    for (const auto& pl : sh.placements)
      if (!present.contains(pl.part_instance_id)) displaced.push_back(pl);
  }
  // A part that no sheet takes gives up the child: a fresh sheet would only add one.
  for (const Placement& part : displaced) {
    bool placed = false;
    // First fit in sheet order, with the partner's sheet tried first. The accepted placement goes
    // into the sheet at once, so the next displaced part is tested against it.
    for (auto& sh : sheets) {
      auto spot = sheet_insertion_candidates(*this, sh, part, axis, 1, limit);
      if (!spot.empty()) {
        sh.placements.push_back(std::move(spot.front()));
        placed = true;
        break;
      }
    }
    // The deadline is checked after a successful insertion as well, so running out of time gives
    // up the whole child, even on the last part. With nothing displaced the limit is never looked
    // at.
    if (!placed || rect_geometry_should_stop(limit)) return std::nullopt;
  }
  // The sheets were gathered from two layouts, so the numbers they arrive with need not be
  // distinct or consecutive.
  renumber_physical_sheets(sheets);
  return sheets;
}

// Yields one group per analysed sheet, in the analysis's order, even when a sheet has no parts.
// Parts without a sheet index fall into no group, and the parts within a group follow their rank
// in the given order.
std::vector<SheetPartGroup> group_parts_by_sheet_in_order(std::span<const std::uint64_t> order,
                                                          const nesting_core::RectPackingAnalysis& analysis) {
  const RankMap rank = rank_map_of(order);
  std::vector<SheetPartGroup> out;
  out.reserve(analysis.sheets.size());
  for (const auto& sheet : analysis.sheets) {
    SheetPartGroup g;
    g.sheet_index = sheet.sheet_index;
    g.utilisation_ppm = sheet.utilization_ppm;
    for (const auto& part : analysis.parts)
      if (part.sheet_index && *part.sheet_index == sheet.sheet_index) g.parts.push_back(part.instance_index);
    stable_sort_ids_by_rank_map(rank, g.parts);
    out.push_back(std::move(g));
  }
  return out;
}

// Fullest sheet first, then the lower sheet index. Two sheets from different parents can tie on
// both, and the stable sort then leaves them as they were offered, primary parent first. The
// position reached here becomes the preferred sheet number in the child.
void stable_sort_recombination_items_b(std::vector<ChosenSheet>& chosen) {
  std::stable_sort(chosen.begin(), chosen.end(), [](const ChosenSheet& x, const ChosenSheet& y) {
    if (x.group->utilisation_ppm != y.group->utilisation_ppm) return x.group->utilisation_ppm > y.group->utilisation_ppm;
    return x.group->sheet_index < y.group->sheet_index;
  });
}

void stable_sort_recombination_items_a(std::vector<const nesting_core::RectContact*>& contacts) {
  // The analysis calls the touching length `contact_length` and the facing length `overlap`.
  std::stable_sort(contacts.begin(), contacts.end(), [](const nesting_core::RectContact* x, const nesting_core::RectContact* y) {
    // Longest touching length first, then longest facing length; the part numbers only make ties
    // repeatable. The order matters because the caller looks at the first eight contacts only.
    if (x->contact_length != y->contact_length) return x->contact_length > y->contact_length;
    if (x->overlap != y->overlap) return x->overlap > y->overlap;
    if (x->first != y->first) return x->first < y->first;
    return x->second < y->second;
  });
}

// Each child takes alternate sheets of a primary parent, adds the other parent's sheets that do
// not overlap them, and appends the parts left over. Parents with an empty order, orders of
// unequal length or inconsistent rotation tables give no children.
std::vector<RecombinationChild> recombine_rect_layout_states(const RefinedLayoutState& A,
                                                             const nesting_core::RectPackingAnalysis& analysis_a,
                                                             const RefinedLayoutState& B,
                                                             const nesting_core::RectPackingAnalysis& analysis_b,
                                                             std::uint64_t n) {
  std::vector<RecombinationChild> out;
  if (A.order.empty() || A.order.size() != B.order.size()) return out;
  const std::size_t parts = A.directives.size();
  if (A.rotated.size() != parts || B.rotated.size() != B.directives.size()) return out;
  const auto groups_a = group_parts_by_sheet_in_order(A.order, analysis_a);
  const auto groups_b = group_parts_by_sheet_in_order(B.order, analysis_b);
  std::unordered_set<RefinedLayoutState, StateHash> seen(8, StateHash{random_table_key()});
  // A child depends only on the parity of k, so two children are all there can be.
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 2); ++k) {
    const std::uint64_t parity = k % 2;
    const RefinedLayoutState& P = parity == 0 ? A : B;
    const RefinedLayoutState& S = parity == 0 ? B : A;
    const auto& GP = parity == 0 ? groups_a : groups_b;
    const auto& GS = parity == 0 ? groups_b : groups_a;
    std::unordered_set<std::uint64_t> taken;
    std::vector<ChosenSheet> chosen;
    // A sheet is taken whole or not at all: one part already taken rejects it. The stored pointer
    // refers into groups_a or groups_b, which outlive the loop and are never resized.
    auto offer = [&](const SheetPartGroup& g, const RefinedLayoutState* parent) {
      if (std::any_of(g.parts.begin(), g.parts.end(), [&](std::uint64_t q) { return taken.contains(q); })) return;
      taken.insert(g.parts.begin(), g.parts.end());
      chosen.push_back({&g, parent});
    };
    // The even child takes sheets 0, 2, 4 of A and the odd child sheets 1, 3, 5 of B. If B has a
    // single sheet, the odd child therefore takes nothing from B here and is offered all of A's
    // sheets below.
    for (std::size_t i = 0; i < GP.size(); ++i)
      if (i % 2 == parity) offer(GP[i], &P);
    for (const auto& g : GS) offer(g, &S);
    stable_sort_recombination_items_b(chosen);

    RecombinationChild child;
    RefinedLayoutState& st = child.state;
    // Starting from A means that leftover parts keep A's rotation in both children. The physical
    // layout has to go, since it describes A's arrangement and not the new one.
    st = A;
    st.physical_layout.reset();
    st.order.clear();
    st.directives.assign(parts, PlacementDirective::none());
    std::unordered_set<std::uint64_t> placed;
    for (std::size_t ordinal = 0; ordinal < chosen.size(); ++ordinal) {
      const auto& [g, parent] = chosen[ordinal];
      bool any = false;
      for (std::uint64_t q : g->parts) {
        // The range test comes first, so `placed` only ever holds numbers below `parts`. The
        // contact filter further down relies on that when it indexes the directives.
        if (q >= parts || !placed.insert(q).second) continue;
        st.order.push_back(q);
        if (q < parent->rotated.size()) st.rotated[q] = parent->rotated[q];
        // The ordinal is the position among the chosen sheets, not the parent's own sheet index.
        // An empty group still uses up an ordinal, though it is not counted as preserved.
        st.directives[q] = PlacementDirective::preferred_sheet(ordinal);
        any = true;
      }
      if (any) ++child.preserved_sheets;
    }
    // Parts on no chosen sheet follow at the end in A's order, and B's order adds only those that
    // A's lacks. They carry no directive, which is how the contact filter recognises them.
    for (const auto* order : {&A.order, &B.order})
      for (std::uint64_t q : *order)
        if (q < parts && placed.insert(q).second) st.order.push_back(q);

    // Tight contacts between leftover parts become adjacency directives.
    std::vector<const nesting_core::RectContact*> contacts;
    for (const auto* an : {&analysis_a, &analysis_b})
      for (const auto& ct : an->contacts)
        if (placed.contains(ct.first) && placed.contains(ct.second) &&
            st.directives[ct.first].tag == DirectiveTag::None && st.directives[ct.second].tag == DirectiveTag::None)
          contacts.push_back(&ct);
    stable_sort_recombination_items_a(contacts);
    std::unordered_set<std::uint64_t> moved;
    for (std::size_t r = 0; r < contacts.size() && r < 8; ++r) {
      const std::uint64_t lo = contacts[r]->first, hi = contacts[r]->second;
      // A part is moved at most once, so its longest contact decides, and a skipped contact still
      // counts towards the eight.
      if (!moved.insert(hi).second) continue;
      auto ia = std::find(st.order.begin(), st.order.end(), lo);
      if (ia == st.order.end()) continue;
      auto ib = std::find(st.order.begin(), st.order.end(), hi);
      if (ib == st.order.end()) continue;
      // Both positions are taken before the erase, which invalidates the iterators.
      const std::size_t i = static_cast<std::size_t>(ia - st.order.begin());
      const std::size_t j = static_cast<std::size_t>(ib - st.order.begin());
      st.order.erase(ib);
      // Erasing `hi` shifts `lo` down by one if `hi` stood before it. In [5, 7, 9] with lo 5 and
      // hi 9, i is 0 and j is 2, so 9 goes in at 1, giving [5, 9, 7]. With lo 9 and hi 5, i is 2
      // and j is 0, so 5 goes in at 2, giving [7, 9, 5].
      st.order.insert(st.order.begin() + static_cast<std::ptrdiff_t>(j > i ? i + 1 : i), hi);
      st.directives[hi] = PlacementDirective::adjacent(lo, contacts[r]->axis == 1 ? Side::Bottom : Side::Right);
      ++child.preserved_contacts;
    }
    st.stock_order = P.stock_order;
    st.decoder = P.decoder;
    // The set stores its own copy of the state, so the child can still be moved out afterwards.
    // Two parities that lead to equal states yield one child.
    if (seen.insert(st).second) out.push_back(std::move(child));
  }
  return out;
}

// Tries sheet inheritance, then recombination over the layout analyses; the order crossover at the
// end is reached only when physical moves are not possible. Parents must have orders of equal,
// non-zero length.
bool RefinedLayoutProblem::geometry_step(const State& s, const refined_engine::EngineEntry<RefinedLayoutProblem>& partner,
                                         const refined_engine::OperatorRequest<LayoutObjective>& rq,
                                         std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const {
  if (rect_problem_should_stop()) return false;
  if (s.order.empty() || s.order.size() != partner.state.order.size()) return false;
  // Success is what this call added, whatever other operators left in the list.
  const std::size_t before = out.size();
  if (physical_moves_possible()) {
    if (!project.machine.require_guillotine) {
      RectLayoutEvaluation own = evaluate_rect_layout_state(s);
      RectLayoutEvaluation other = evaluate_rect_layout_state(partner.state);
      // The check for an empty sheet list also protects the modulo below from dividing by zero.
      if (own.layout && other.layout && !other.layout->sheets.empty()) {
        const StopTest stop = stop_test();
        for (std::uint64_t a = 0; a < rq.count; ++a) {
          // Attempts cycle through the partner's sheets while the axis alternates: with three
          // sheets, attempts 0 to 3 use sheets 0, 1, 2, 0 and axes 0, 1, 0, 1.
          const auto& sheet = other.layout->sheets[a % other.layout->sheets.size()];
          // The deadline is requested anew for each attempt, so one slow insertion does not use up
          // a budget shared with the next.
          const Instant local = local_deadline(std::chrono::milliseconds(35));
          auto sheets = inherit_sheet(own.layout->sheets, sheet, static_cast<std::uint8_t>(a % 2), local);
          if (!sheets) continue;
          auto result = rect_result_from_physical_layout(project, std::move(*sheets), &stop);
          if (!result) continue;
          if (auto child = rebuild_rect_result_for_problem(std::move(*result))) {
            append_candidate(std::move(*child), 103, rq, out);
            add_diag(Diag::recombination_preserved_sheets);
          }
        }
      }
      // One inherited child is enough to finish. The analysis route below serves guillotine
      // machines and the case where every attempt failed.
      if (out.size() > before) return true;
    }
    // Layout recombination over the analyses of both decoded layouts.
    const RectLayoutEvaluation own = evaluate_rect_layout_state(s);
    const RectLayoutEvaluation other = evaluate_rect_layout_state(partner.state);
    const auto an_own = rect_evaluation_layout_analysis(s, own);
    const auto an_other = rect_evaluation_layout_analysis(partner.state, other);
    if (!an_own || !an_other) return false;
    for (auto& child : recombine_rect_layout_states(s, *an_own, partner.state, *an_other,
                                                    std::max<std::uint64_t>(rq.count, 1))) {
      append_candidate(std::move(child.state), 103, rq, out);
      add_diag(Diag::recombination_preserved_sheets, child.preserved_sheets);
      add_diag(Diag::recombination_preserved_contacts, child.preserved_contacts);
    }
    return out.size() > before;
  }
  const std::uint64_t n = std::max<std::uint64_t>(rq.count, 1);
  const std::uint64_t L = s.order.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    // Cuts are spread evenly and never fall below 1: ten parts and three children give cuts 2, 5
    // and 7. With two parts and four children, the first product is 2, less than 5, so the cut is
    // raised to 1.
    const std::uint64_t cut = (i + 1) * L < n + 1 ? 1 : std::min((i + 1) * L / (n + 1), L);
    State child;
    child.order.assign(s.order.begin(), s.order.begin() + static_cast<std::ptrdiff_t>(cut));
    // The head set keeps the child free of repeats: own order [1, 2, 3, 4], partner [4, 3, 2, 1]
    // and cut 2 give [1, 2, 4, 3].
    std::unordered_set<std::uint64_t> head(child.order.begin(), child.order.end());
    for (std::uint64_t v : partner.state.order)
      if (!head.contains(v)) child.order.push_back(v);
    child.rotated = s.rotated;
    // Rotation follows the parent that supplied the part's position, so only the tail takes the
    // partner's values.
    for (std::size_t k = cut; k < child.order.size(); ++k) {
      const std::uint64_t part = child.order[k];
      if (part < child.rotated.size() && part < partner.state.rotated.size())
        child.rotated[part] = partner.state.rotated[part];
    }
    // Stock order and decoder come as a pair from one parent, the own state for even children and
    // the partner for odd ones.
    const State& source = i % 2 == 0 ? s : partner.state;
    child.stock_order = source.stock_order;
    child.decoder = source.decoder;
    child.directives.assign(L, PlacementDirective::none());
    append_candidate(std::move(child), 101, rq, out);
  }
  return out.size() > before;
}

}  // namespace nesting_refined
