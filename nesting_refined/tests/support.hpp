// Small builders of rectangle orders for the refined solver tests, and a generator of random
// orders (sizes, quantities, stock types, rotation, kerf and margins drawn from a seed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../nesting_core/tests/layout/support.hpp"
#include "nesting_core/model.hpp"
#include "nesting_refined/problem.hpp"
#include "nesting_refined/solver.hpp"
#include "refined_engine/core/types.hpp"

namespace nesting_refined::test {

using nesting_core::test::layout_digest;

// The clock the tests give the layout problem: it stands still, so no time box closes and a
// search bounded by its budgets repeats exactly, whatever the machine's load.
inline Instant still_clock() { return Instant{}; }

// `build_rect_layout_problem` with the still clock installed.
inline std::expected<std::unique_ptr<RefinedLayoutProblem>, nesting_core::NestingError> build_still_problem(
    nesting_core::NestingProjectWire project, std::shared_ptr<const platform::CancelFlag> cancel,
    ProgressHandle progress, bool physical_moves_enabled, bool stop_at_target, nesting_core::WasteOptimization waste) {
  auto built = build_rect_layout_problem(std::move(project), std::move(cancel), std::move(progress),
                                         physical_moves_enabled, stop_at_target, waste);
  if (built) (*built)->clock = still_clock;
  return built;
}

// Solve options without a deadline, on the still clock.
inline RefinedSolveOptions still_options() {
  RefinedSolveOptions o;
  o.clock = still_clock;
  return o;
}

inline nesting_core::StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost = 0) {
  nesting_core::StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = cost;
  return s;
}

inline nesting_core::PartType part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t q = 1,
                                   bool rotate = false) {
  nesting_core::PartType p;
  p.id = std::move(id);
  p.width = w;
  p.height = h;
  p.quantity = q;
  p.rotation_allowed = rotate;
  return p;
}

inline nesting_core::NestingProjectWire project(std::vector<nesting_core::StockSheetType> stock,
                                                std::vector<nesting_core::PartType> parts, std::uint64_t kerf = 0) {
  nesting_core::NestingProjectWire p;
  p.id = "order-1";
  p.kerf = kerf;
  p.stock = std::move(stock);
  p.parts = std::move(parts);
  return p;
}

// A placement of the part instance `id` ("T#k", of part type "T") at (x, y) with its placed size.
inline nesting_core::Placement placement(std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                         std::uint64_t h, bool turned = false) {
  nesting_core::Placement p;
  p.part_type_id = id.substr(0, id.find('#'));
  p.label = p.part_type_id;
  p.part_instance_id = std::move(id);
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = turned;
  return p;
}

// A sheet of stock type `st` holding `placements`.
inline nesting_core::SheetLayout sheet(const nesting_core::StockSheetType& st,
                                       std::vector<nesting_core::Placement> placements, std::size_t index = 0,
                                       std::uint32_t copy = 0) {
  nesting_core::SheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = copy;
  s.stock_type_id = st.id;
  s.material_id = st.material_id;
  s.source_remnant_id = st.source_remnant_id;
  s.width = st.width;
  s.height = st.height;
  s.placements = std::move(placements);
  return s;
}

// The state pinned to hand-made sheets of the problem's order (none when they do not validate).
inline std::optional<RefinedLayoutState> pinned(const RefinedLayoutProblem& p,
                                                std::vector<nesting_core::SheetLayout> sheets) {
  nesting_core::SolveResultWire r;
  r.project_id = p.project.id;
  r.sheets = std::move(sheets);
  return p.rebuild_rect_result_for_problem(std::move(r));
}

// nesting_refined::test::RandomOrder: the knobs of a generated order.
struct RandomOrder {
  std::uint64_t seed = 1;
  std::uint32_t part_count = 20;  // instances in total (at least 1)
  std::uint32_t stock_types = 1;
  bool rotation = true;
  std::uint64_t kerf = 0;
  std::uint64_t margin = 0;
};

// An order whose parts always fit the smallest stock type.
inline nesting_core::NestingProjectWire random_order(const RandomOrder& o) {
  refined_engine::Xorshift64Star r(o.seed);
  std::vector<nesting_core::StockSheetType> st;
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(o.stock_types, 1); ++i) {
    // Drawn one by one (last argument first, as these orders were first made): the order of
    // draws inside one argument list differs between compilers.
    const std::uint64_t cost = 1'000'000 * (2 + i) + r.next() % 500'000;
    const std::uint64_t height = 800 + 150 * i + r.next() % 200;
    const std::uint64_t width = 1000 + 250 * i + r.next() % 200;
    auto s = stock("S" + std::to_string(i), width, height, cost);
    s.margins = {o.margin, o.margin, o.margin, o.margin};
    st.push_back(std::move(s));
  }
  std::vector<nesting_core::PartType> parts;
  std::uint32_t left = std::max<std::uint32_t>(o.part_count, 1);
  for (std::uint32_t t = 0; left > 0; ++t) {
    const std::uint32_t q = std::min<std::uint32_t>(left, 1 + r.next() % 6);
    left -= q;
    const std::uint64_t w = 40 + r.next() % 360, h = 30 + r.next() % 300;
    parts.push_back(part("P" + std::to_string(t), w, h, q, o.rotation && r.next() % 3 != 0));
  }
  return project(std::move(st), std::move(parts), o.kerf);
}

}  // namespace nesting_refined::test
