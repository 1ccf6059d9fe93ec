// Small polygon orders and helpers for the refined polygon solver's tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "nesting_irregular/metrics.hpp"
#include "nesting_refined_irregular/geometry.hpp"
#include "nesting_refined_irregular/problem.hpp"

namespace refined_irregular_test {

using namespace nesting_refined_irregular;
using nesting_irregular::IrregularPartType;
using nesting_irregular::OrientationSpec;
using nesting_irregular::Point;
using nesting_irregular::PolygonGeometry;
using nesting_irregular::StockSheetType;

inline std::vector<Point> rect(std::int64_t w, std::int64_t h) { return {{0, 0}, {w, 0}, {w, h}, {0, h}}; }
inline std::vector<Point> ell(std::int64_t s) {
  return {{0, 0}, {s, 0}, {s, s / 2}, {s / 2, s / 2}, {s / 2, s}, {0, s}};
}
inline std::vector<Point> triangle(std::int64_t s) { return {{0, 0}, {s, 0}, {0, s}}; }

inline IrregularPartType part(std::string id, std::vector<Point> outer, std::uint32_t quantity,
                              std::vector<std::int32_t> angles = {0, 90000}) {
  IrregularPartType p;
  p.id = std::move(id);
  p.geometry = PolygonGeometry{std::move(outer), {}};
  p.quantity = quantity;
  for (std::size_t i = 0; i < angles.size(); ++i)
    p.allowed_orientations.push_back(OrientationSpec{static_cast<std::uint16_t>(i), angles[i]});
  return p;
}

inline StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = 1000;
  return s;
}

inline IrregularNestingProject project_with(std::vector<StockSheetType> stocks, std::vector<IrregularPartType> parts) {
  IrregularNestingProject p;
  p.id = "order-1";
  p.unit = "mm";
  p.stock = std::move(stocks);
  p.parts = std::move(parts);
  return p;
}

// A concave order of three part types on one sheet type that takes them on two or three sheets.
inline IrregularNestingProject concave_order() {
  return project_with({stock("S", 200, 150)},
                      {part("L", ell(80), 3), part("T", triangle(60), 3), part("R", rect(50, 30), 2)});
}
// The same shapes on two stock types.
inline IrregularNestingProject two_stock_order() {
  auto p = concave_order();
  p.stock.push_back(stock("S2", 300, 300));
  return p;
}
// Squares of `edge` on sheets of `side`: one square per sheet when 2 × edge exceeds the side.
inline IrregularNestingProject squares_order(std::uint32_t n, std::uint64_t side = 100, std::int64_t edge = 60) {
  return project_with({stock("S", side, side)}, {part("Q", rect(edge, edge), n, {0})});
}

// A clock that stands still, so every time box stays open and layouts depend on budgets only.
inline Instant still_clock() { return Instant{} + std::chrono::hours(1000); }
inline std::uint64_t fixed_keys() { return 0x1234567890abcdefULL; }

inline std::unique_ptr<IrregularRefinedProblem> build(IrregularNestingProject p,
                                                      std::shared_ptr<const platform::CancelFlag> stop = nullptr,
                                                      std::optional<std::chrono::nanoseconds> remaining = std::nullopt,
                                                      std::optional<std::uint64_t> polish = std::nullopt,
                                                      const IrregularSolveResult* reused = nullptr) {
  auto r = build_irregular_refined_problem(std::move(p), std::move(stop), nullptr, remaining, polish, reused, false,
                                           BuildOptions{&still_clock, &fixed_keys});
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// A layout of the squares order with one square per sheet at the origin, validated.
inline IrregularSolveResult one_square_per_sheet(const IrregularRefinedProblem& p) {
  IrregularSolveResult r = p.initial_layout->result;
  r.sheets.clear();
  for (std::size_t i = 0; i < p.n(); ++i) {
    IrregularSheetLayout sh;
    sh.sheet_index = i;
    sh.stock_instance_index = static_cast<std::uint32_t>(i);
    sh.stock_type_id = p.project.stock[0].id;
    sh.width = p.project.stock[0].width;
    sh.height = p.project.stock[0].height;
    PolygonPlacement pl;
    pl.part_instance_id = p.instance_ids[i];
    pl.part_type_id = p.project.parts[0].id;
    pl.sheet_index = i;
    sh.placements.push_back(pl);
    r.sheets.push_back(sh);
  }
  r.metrics = *nesting_irregular::compute_irregular_metrics(p.project, r.sheets);
  r.validation = nesting_irregular::validate_irregular_result(p.project, r);
  return r;
}

}  // namespace refined_irregular_test
