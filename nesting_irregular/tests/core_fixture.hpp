// Small polygon orders built in code for the core's tests.
#pragma once

#include <string>
#include <vector>

#include "../../nesting_geometry/tests/outlines.hpp"
#include "nesting_irregular/decoder.hpp"

namespace core_test {

using namespace nesting_irregular;

inline std::vector<Point> rect(std::int64_t w, std::int64_t h) { return {{0, 0}, {w, 0}, {w, h}, {0, h}}; }

inline IrregularPartType part(std::string id, std::vector<Point> outer, std::uint32_t quantity = 1,
                              std::vector<std::int32_t> angles = {0}) {
  IrregularPartType p;
  p.id = std::move(id);
  p.geometry = PolygonGeometry{std::move(outer), {}};
  p.quantity = quantity;
  for (std::size_t i = 0; i < angles.size(); ++i) {
    p.allowed_orientations.push_back(OrientationSpec{static_cast<std::uint16_t>(i), angles[i]});
  }
  return p;
}

inline StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  return s;
}

inline IrregularNestingProject project_with(std::vector<StockSheetType> stocks, std::vector<IrregularPartType> parts) {
  IrregularNestingProject p;
  p.id = "p1";
  p.unit = "mm";
  p.stock = std::move(stocks);
  p.parts = std::move(parts);
  return p;
}

// The geometry tests' large outlines: a comb of `teeth` teeth (4 × teeth vertices), a gear and a
// round convex outline.
using nesting_geometry::test_outlines::comb;
using nesting_geometry::test_outlines::gear;
using nesting_geometry::test_outlines::round_outline;

// The baseline decode of `project` whose deadline passed before its first placement: the layout
// that leaves every copy out, checked, with its analysis.
inline std::expected<IrregularDecodeOutput, IrregularDecodeError> nothing_placed(
    const IrregularNestingProject& project) {
  platform::Stop passed;
  passed.deadline = platform::StopInstant{};
  return decode_irregular_baseline(project, kSelectedBaselineCandidateBudget, kSelectedBaselineIntersectionBudget,
                                   passed, AtDeadline::keep_placed);
}

// The valid project of the validator's first example: a 100 x 50 part on a 1000 x 500 sheet.
inline IrregularNestingProject simple_project() {
  return project_with({stock("S1", 1000, 500)}, {part("P1", rect(100, 50))});
}

}  // namespace core_test
