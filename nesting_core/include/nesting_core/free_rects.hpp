// File: nesting_core/free_rects.hpp
//
// What a finished layout leaves over: the maximal free rectangles of a sheet (the usable region
// less every part grown by the kerf to the right and downward) and the reusable-waste figures of
// a layout for a minimum offcut size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nesting_core/decoders.hpp"
#include "nesting_core/model.hpp"

namespace nesting_core {

// The maximal free rectangles of `sheet`, sorted by y, x, width, height; empty when the margins
// leave no region.
std::vector<FreeRect> compute_free_rectangles(const SheetLayout& sheet, const Margins& margins,
                                              std::uint64_t kerf);

// Reusable-offcut figures of `sheets`: per sheet the best free rectangle reaching the minimum in
// either orientation, their total, the largest one, and the fragmented rest of the waste.
ReusableWasteMetrics compute_reusable_waste_metrics(const NestingProjectWire& project,
                                                    std::span<const SheetLayout> sheets,
                                                    std::uint64_t minimum_width,
                                                    std::uint64_t minimum_height);

}  // namespace nesting_core
