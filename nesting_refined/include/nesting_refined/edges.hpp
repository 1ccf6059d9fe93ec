// File: nesting_refined/edges.hpp
//
// Guidance hints of a layout: typed suggestions (contact pair, gap fit, sheet ejection, cut
// alignment, stock choice, sheet level) that the engine ranks and hands back to the problem.
#pragma once

#include <cstdint>

namespace nesting_refined {

// nesting_refined::RectEdgeHint: one guidance hint. Kind 6 stands for no hint.
struct RectEdgeHint {
  std::uint8_t kind = 6;       // 0 contact pair, 1 gap fit, 2 sheet ejection, 3 cut alignment,
                               // 4 stock choice, 5 sheet level
  std::uint8_t sub_kind = 0;   // kind 5: 0 weak sheet, 1 sheet opening, 2 gap pressure
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
  std::uint64_t first = 0;     // instance index
  std::uint64_t second = 0;    // instance or stock type index
  std::int64_t value = 0;      // payload: the hint's own weight
  friend bool operator==(const RectEdgeHint&, const RectEdgeHint&) = default;
};

}  // namespace nesting_refined
