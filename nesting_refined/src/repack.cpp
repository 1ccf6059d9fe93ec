// The geometry repack operator: a child layout inherits one whole sheet of an elite partner,
// drops the own sheets that share a part with it, and puts their other parts back at corner
// positions of the surviving sheets; each rebuilt layout becomes a candidate carrying it.
#include <algorithm>

#include "nesting_refined/geometry.hpp"

namespace nesting_refined {

using nesting_core::SheetLayout;

refined_engine::EngineCandidate<RefinedLayoutProblem> RefinedLayoutProblem::operator_candidate(
    State child, std::uint16_t operator_id, refined_engine::OperatorFamilyTag origin,
    const refined_engine::OperatorRequest<LayoutObjective>& rq) const {
  refined_engine::EngineCandidate<RefinedLayoutProblem> c{};
  c.source_state_id = rq.parent_state_id;
  c.source_geometry_id = rq.parent_geometry_id;
  refined_engine::CandidateOrigin<LayoutObjective> o;
  o.pairing = refined_engine::CandidatePairing{rq.parent_geometry_id, 0, rq.partner_geometry_id};
  o.parent_evaluation = rq.parent_evaluation;
  o.raw_evaluation = evaluate(child);
  o.step_count = rq.strength;
  o.operator_key = refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, operator_id);
  o.origin_code = static_cast<std::uint16_t>(origin);
  o.origin_id = operator_id;
  c.origin = o;
  c.state = std::move(child);
  return c;
}

bool RefinedLayoutProblem::geometry_repack(const State& s, const refined_engine::EngineEntry<RefinedLayoutProblem>& partner,
                                           const refined_engine::OperatorRequest<LayoutObjective>& rq,
                                           std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const {
  if (project.machine.require_guillotine || !physical_moves_enabled || n() < 7) return false;
  if (rq.count == 0) return true;
  const RectLayoutEvaluation own = evaluate_rect_layout_state(s);
  const RectLayoutEvaluation other = evaluate_rect_layout_state(partner.state);
  if (!own.layout || !other.layout) return true;
  std::vector<SheetLayout> base = own.layout->sheets;
  const std::vector<SheetLayout>& inherited_from = other.layout->sheets;
  const std::uint64_t attempts =
      std::min({rq.count, std::max<std::uint64_t>(rq.strength, 1), static_cast<std::uint64_t>(inherited_from.size())});
  // Placement on the surviving sheets is bounded by the problem's stop test alone.
  const Instant no_limit = Instant::max();
  const StopTest stop = stop_test();
  for (std::uint64_t a = 0; a < attempts; ++a) {
    if (rect_problem_should_stop()) break;
    const std::uint8_t axis = static_cast<std::uint8_t>(a % 2);
    auto inherited = inherit_sheet(base, inherited_from[a], axis, no_limit);
    if (rect_problem_should_stop()) return true;
    if (!inherited) continue;
    std::vector<SheetLayout> sheets = std::move(*inherited);
    if (sheets == base || sheets == inherited_from) continue;
    auto result = rect_result_from_physical_layout(project, sheets, &stop);
    if (!result) continue;
    auto child = rebuild_rect_result_for_problem(std::move(*result));
    if (!child) continue;
    out.push_back(operator_candidate(std::move(*child), 113, refined_engine::OperatorFamilyTag::Kick, rq));
    base = std::move(sheets);
  }
  return true;
}

}  // namespace nesting_refined
