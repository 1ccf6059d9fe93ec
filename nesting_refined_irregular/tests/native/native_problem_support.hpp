// Hand-made native states for the tests of the native problem's records, hooks and proposals:
// layouts assembled placement by placement (no search), with the node depth and scheme key a
// test needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "native_support.hpp"
#include "nesting_refined_irregular/native/native_operators.hpp"

namespace native_problem_test {

using namespace native_test;

inline PolygonPlacement placed(std::string instance, std::string type, std::int64_t x, std::int64_t y,
                               std::uint16_t orientation = 0) {
  PolygonPlacement p;
  p.part_instance_id = std::move(instance);
  p.part_type_id = std::move(type);
  p.orientation_id = orientation;
  p.translation = {x, y};
  return p;
}

inline IrregularSheetLayout sheet_with(std::uint64_t index, std::vector<PolygonPlacement> placements,
                                       std::string stock = "S", std::uint64_t w = 100, std::uint64_t h = 100) {
  IrregularSheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = std::move(stock);
  s.width = w;
  s.height = h;
  for (auto& p : placements) p.sheet_index = index;
  s.placements = std::move(placements);
  return s;
}

// A sheet of n squares of type "Q" (instance ids "Q#<first + i>").
inline IrregularSheetLayout squares_sheet(std::uint64_t index, std::size_t n, std::size_t first = 1) {
  std::vector<PolygonPlacement> ps;
  for (std::size_t i = 0; i < n; ++i)
    ps.push_back(placed("Q#" + std::to_string(first + i), "Q", static_cast<std::int64_t>(i) * 3, 0));
  return sheet_with(index, std::move(ps));
}

inline NativeState hand_state(SheetList sheets, std::int32_t depth = 0, std::int32_t scheme_key = 0,
                              IrregularPackingAnalysis analysis = {}) {
  auto layout = std::make_shared<IrregularDecodedLayout>();
  layout->result.sheets = std::move(sheets);
  layout->analysis = std::move(analysis);
  NativeState s;
  s.layout = std::move(layout);
  s.node.info.number_of_items = depth;
  s.node.scheme_key = scheme_key;
  s.element_keys = empty_native_element_keys();
  return s;
}

inline void set_kind0(NativeIrregularProblem& p, std::uint64_t limit, std::uint64_t used) {
  std::lock_guard lock(p.budget.mutex);
  p.budget.candidate_search_limit = limit;
  p.budget.candidate_search_used = used;
}

}  // namespace native_problem_test
