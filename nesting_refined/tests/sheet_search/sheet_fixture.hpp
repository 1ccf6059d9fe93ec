// Fixtures of the sheet-search tests: placements and sheets by hand, a layout problem with its
// decoder baselines evaluated, a sheet-search problem set up as the quick profile would, and a
// state built from a validated result.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "nesting_core/decode.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "../support.hpp"

namespace nesting_refined::sheet_test {

using nesting_core::Placement;
using nesting_core::SheetLayout;


inline Placement pl(std::string inst, std::string type, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
             bool rot = false) {
  Placement p;
  p.part_instance_id = std::move(inst);
  p.part_type_id = std::move(type);
  p.label = p.part_type_id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rot;
  return p;
}

inline SheetLayout sheet(std::vector<Placement> ps, std::string stock = "S0") {
  SheetLayout s;
  s.stock_type_id = std::move(stock);
  s.width = 1000;
  s.height = 800;
  s.placements = std::move(ps);
  return s;
}

// A layout problem over an order, with its decoder baselines evaluated (so the best of them is
// the problem's validated result).
struct Fixture {
  std::unique_ptr<RefinedLayoutProblem> problem;
  std::vector<nesting_core::SolveResultWire> baselines;
  SheetSearchRequest request;
};

inline Fixture fixture(const nesting_core::NestingProjectWire& project) {
  Fixture f;
  auto built = test::build_still_problem(project, nullptr, nullptr, true, false, {});
  EXPECT_TRUE(built.has_value());
  f.problem = std::move(*built);
  for (std::uint8_t mode = 0; mode < 3; ++mode) {
    auto r = nesting_core::decode_rectangle_layout(project, mode);
    if (!r) continue;
    if (auto s = f.problem->rebuild_rect_result_for_problem(*r)) {
      f.problem->evaluate_rect_layout_state(*s);
      f.baselines.push_back(std::move(*r));
    }
  }
  auto req = sheet_search_request(project);
  EXPECT_TRUE(req.has_value());
  if (req) f.request = std::move(*req);
  return f;
}

// A sheet-search problem with the fields the entry would set for the quick profile.
inline void prepare(RefinedSheetSearchProblem& p, const SheetSearchRequest& req) {
  for (const auto& it : req.items) p.item_profits.push_back(sheet_item_profit(it));
  p.items = req.items;
  p.stored_rotated = req.turned;
  for (std::size_t i = 0; i < p.layout_problem.project.parts.size(); ++i)
    p.part_type_index.emplace(p.layout_problem.project.parts[i].id, i);
  p.bin_width = req.bin_width;
  p.bin_height = req.bin_height;
  p.search_sizes = {64, 8, 64, 64, 128, 16, 4};
  p.pools = {4, 4, 4, 4, 2};
  p.work_limit = 18;
  p.fill_limit.limit = 2;
  p.refill_limit.limit = 2;
}


// The sheet-search state of a validated result, priced by the problem's item profits.
inline RefinedSheetSearchState state_of(const RefinedSheetSearchProblem& p, const nesting_core::SolveResultWire& r) {
  RefinedSheetSearchState s;
  s.layout = *p.layout_problem.rebuild_rect_result_for_problem(r);
  s.evaluation = p.layout_problem.evaluate_rect_layout_state(s.layout).objective;
  s.sheets = std::make_shared<const nesting_core::SolveResultWire>(r);
  s.prices = std::make_shared<const PriceList>(p.item_profits);
  return s;
}

inline constexpr OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); }

inline SheetLayout sized(std::vector<Placement> ps, std::uint64_t w, std::uint64_t h) {
  auto s = sheet(std::move(ps));
  s.width = w;
  s.height = h;
  return s;
}

// A prepared search over `project` with its decoder baselines as the layout problem's best.
struct Prepared {
  Fixture f;
  PreparedSheetSearch prep;
  RefinedSheetSearchProblem& p() { return *prep.problem; }
};

inline std::unique_ptr<Prepared> prepared(const nesting_core::NestingProjectWire& project, std::uint8_t profile) {
  auto out = std::make_unique<Prepared>();
  out->f = fixture(project);
  auto prep = prepare_rect_sheet_search(*out->f.problem, out->f.request.items, out->f.request.turned,
                                            out->f.request.bin_width, out->f.request.bin_height, profile, 3,
                                            {nullptr, Clock::now() + std::chrono::seconds(20)});
  EXPECT_TRUE(prep.has_value());
  out->prep = std::move(*prep);
  EXPECT_FALSE(out->prep.fallback.has_value());
  return out;
}

// n parts of w × h, `per_sheet` of them on each sheet in a row, ids A#1 … in sheet order.
inline std::vector<SheetLayout> rows_of(std::uint64_t n, std::uint64_t per_sheet, std::uint64_t w, std::uint64_t h,
                                 std::uint64_t sw, std::uint64_t sh) {
  std::vector<SheetLayout> out;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % per_sheet == 0) out.push_back(sized({}, sw, sh));
    out.back().placements.push_back(pl("A#" + std::to_string(i + 1), "A", (i % per_sheet) * w, 0, w, h));
  }
  return out;
}

inline bool valid(const nesting_core::NestingProjectWire& project, const RefinedSheetSearchState& s) {
  return s.sheets && nesting_core::validate_rectangle_layout(project, *s.sheets).valid;
}

}  // namespace nesting_refined::sheet_test
