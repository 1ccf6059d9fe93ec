// Partner recombination: a child inherits one sheet of an elite partner whole, with the rest of
// its own layout re-inserted around it, or takes a prefix of its own order and the rest in the
// partner's order.
#include <algorithm>
#include <unordered_set>

#include "nesting_core/stock.hpp"
#include "nesting_refined/orderings.hpp"
#include "nesting_refined/problem.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;

// Declared with the geometric actions.
std::vector<Placement> rect_insertion_candidates(const RefinedLayoutProblem& p, const SheetLayout& sheet,
                                                 const Placement& part, std::uint8_t axis, std::uint64_t limit,
                                                 Instant local_deadline);

void RefinedLayoutProblem::append_candidate(State child, std::uint16_t operator_id,
                                            const refined_engine::OperatorRequest<LayoutObjective>& rq,
                                            std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const {
  out.push_back(operator_candidate(std::move(child), operator_id, refined_engine::OperatorFamilyTag::Random, rq));
  add_diag(Diag::recombination_candidates_generated);
}

std::optional<RefinedLayoutState> RefinedLayoutProblem::inherit_sheet(const nesting_core::SolveResultWire& own,
                                                                      const SheetLayout& sheet,
                                                                      std::uint8_t axis) const {
  std::unordered_set<std::string_view> present;
  for (const auto& pl : sheet.placements) present.insert(pl.part_instance_id);
  std::vector<SheetLayout> work{sheet};
  std::vector<Placement> displaced;
  std::vector<std::string> displaced_stock;
  for (const auto& sh : own.sheets) {
    const bool collides = std::any_of(sh.placements.begin(), sh.placements.end(),
                                      [&](const Placement& pl) { return present.contains(pl.part_instance_id); });
    if (!collides) {
      work.push_back(sh);
      continue;
    }
    for (const auto& pl : sh.placements)
      if (!present.contains(pl.part_instance_id)) {
        displaced.push_back(pl);
        displaced_stock.push_back(sh.stock_type_id);
      }
  }
  // The displaced parts go back largest first, each on the first sheet that takes it, or on a
  // fresh sheet of the stock type it came from.
  std::vector<std::size_t> idx(displaced.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return u128{displaced[a].width} * displaced[a].height > u128{displaced[b].width} * displaced[b].height;
  });
  const Instant local = local_deadline(std::chrono::milliseconds(35));
  for (std::size_t k : idx) {
    if (rect_geometry_should_stop(local)) return std::nullopt;
    bool placed = false;
    for (auto& sh : work) {
      auto c = rect_insertion_candidates(*this, sh, displaced[k], axis, 1, local);
      if (!c.empty()) {
        sh.placements.push_back(std::move(c.front()));
        placed = true;
        break;
      }
    }
    if (!placed) {
      const auto* stock = nesting_core::find_stock_type(project, displaced_stock[k]);
      if (stock == nullptr) return std::nullopt;
      SheetLayout fresh;
      fresh.stock_type_id = stock->id;
      fresh.material_id = stock->material_id;
      fresh.source_remnant_id = stock->source_remnant_id;
      fresh.width = stock->width;
      fresh.height = stock->height;
      auto c = rect_insertion_candidates(*this, fresh, displaced[k], axis, 1, local);
      if (c.empty()) return std::nullopt;
      fresh.placements.push_back(std::move(c.front()));
      work.push_back(std::move(fresh));
    }
  }
  for (std::size_t i = 0; i < work.size(); ++i) {
    work[i].sheet_index = i;
    std::uint32_t same = 0;
    for (std::size_t j = 0; j < i; ++j) same += work[j].stock_type_id == work[i].stock_type_id;
    work[i].stock_instance_index = same;
  }
  auto result = rect_result_from_physical_layout(project, std::move(work));
  if (!result) return std::nullopt;
  return rebuild_rect_result_for_problem(std::move(*result));
}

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
      if (own.layout && other.layout && !other.layout->sheets.empty()) {
        for (std::uint64_t a = 0; a < rq.count; ++a) {
          const auto& sheet = other.layout->sheets[a % other.layout->sheets.size()];
          if (auto child = inherit_sheet(*own.layout, sheet, static_cast<std::uint8_t>(a % 2))) {
            append_candidate(std::move(*child), 103, rq, out);
            add_diag(Diag::recombination_preserved_sheets);
          }
        }
      }
      if (out.size() > before) return true;
    }
    // The layout recombination of the moves is not part of this solver yet: the order
    // crossover below stands in for it.
  }
  const std::uint64_t n = std::max<std::uint64_t>(rq.count, 1);
  const std::uint64_t L = s.order.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t cut = (i + 1) * L < n + 1 ? 1 : std::min((i + 1) * L / (n + 1), L);
    State child;
    child.order.assign(s.order.begin(), s.order.begin() + static_cast<std::ptrdiff_t>(cut));
    std::unordered_set<std::uint64_t> head(child.order.begin(), child.order.end());
    for (std::uint64_t v : partner.state.order)
      if (!head.contains(v)) child.order.push_back(v);
    child.rotated = s.rotated;
    for (std::size_t k = cut; k < child.order.size(); ++k) {
      const std::uint64_t part = child.order[k];
      if (part < child.rotated.size() && part < partner.state.rotated.size())
        child.rotated[part] = partner.state.rotated[part];
    }
    const State& source = i % 2 == 0 ? s : partner.state;
    child.stock_order = source.stock_order;
    child.decoder = source.decoder;
    child.directives.assign(L, PlacementDirective::none());
    append_candidate(std::move(child), 101, rq, out);
  }
  return out.size() > before;
}

}  // namespace nesting_refined
