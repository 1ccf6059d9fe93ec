// Builders of layout problems, states and hand-made sheets for the refined solver tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nesting_refined/problem.hpp"
#include "support.hpp"

namespace nesting_refined::test {

inline std::unique_ptr<RefinedLayoutProblem> make_problem(const nesting_core::NestingProjectWire& p,
                                                          bool physical = true) {
  return std::move(*build_still_problem(p, nullptr, nullptr, physical, true, {}));
}

// Every part in index order, none turned, no directives, the default stock order.
inline RefinedLayoutState identity_state(const RefinedLayoutProblem& p) {
  RefinedLayoutState s;
  for (std::uint64_t i = 0; i < p.n(); ++i) s.order.push_back(i);
  s.rotated.assign(p.n(), 0);
  s.directives.assign(p.n(), PlacementDirective::none());
  s.stock_order = p.rect_default_stock_order();
  return s;
}

inline nesting_core::Placement placement(const std::string& id, const std::string& type, std::uint64_t x,
                                         std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  nesting_core::Placement p;
  p.part_instance_id = id;
  p.part_type_id = type;
  p.label = type;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

// For an order of one 50 × 100 part A and six 20 × 20 parts B on 100 × 100 sheets S: A alone
// on sheet 0, the six B in a 3 × 2 grid on sheet 1, pinned as the state of the problem.
inline RefinedLayoutState two_sheet_state(const RefinedLayoutProblem& p) {
  nesting_core::SheetLayout s0, s1;
  s0.stock_type_id = s1.stock_type_id = "S";
  s0.width = s1.width = s0.height = s1.height = 100;
  s1.sheet_index = 1;
  s1.stock_instance_index = 1;
  s0.placements = {placement("A#1", "A", 0, 0, 50, 100)};
  for (int i = 0; i < 6; ++i)
    s1.placements.push_back(placement("B#" + std::to_string(i + 1), "B", 20 * (i % 3), 20 * (i / 3), 20, 20));
  auto r = rect_result_from_physical_layout(p.project, {s0, s1});
  if (!r) return {};
  return p.rebuild_rect_result_for_problem(std::move(*r)).value_or(RefinedLayoutState{});
}

}  // namespace nesting_refined::test
