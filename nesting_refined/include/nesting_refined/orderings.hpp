// File: nesting_refined/orderings.hpp
//
// The orderings of the refined rectangle solver: each is one comparator or key function, used
// by every sort that needs it, with its tie-breaks down to bytewise ids so that equal inputs
// give equal layouts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "nesting_refined/evaluation.hpp"

namespace nesting_refined {

// Bytewise text order: unsigned bytes from the first on, a prefix before its extensions.
bool text_less(std::string_view a, std::string_view b);

// The neutral part order: area (saturating) descending, longer side, shorter side descending,
// then part type id and instance id ascending; stable.
std::vector<std::uint64_t> neutral_part_order(std::span<const nesting_core::RectPartInstance> instances);

// The default stock order: price (cost, or area when the cost is 0) ascending, area ascending,
// id ascending; stable.
std::vector<std::uint64_t> default_stock_order(std::span<const nesting_core::StockSheetType> stock);

// The key of a placement in the geometry fingerprint and its order (type id, x, y, w, h).
struct FingerprintPlacementKey {
  std::string_view part_type_id;
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
};
void sort_fingerprint_placements(std::vector<FingerprintPlacementKey>& keys);

// The baseline choice: true when `a` ranks below `b` (so the maximum of a scan wins, ties to
// the later one). Validity, placed parts, cost, sheets, reusable figures, areas, cutting.
bool baseline_ranks_below(const nesting_core::SolveResultWire& a, const nesting_core::ReusableWasteMetrics& wa,
                          const nesting_core::SolveResultWire& b, const nesting_core::ReusableWasteMetrics& wb);

// Stable sort of placements by area (width × height) descending.
void sort_placements_by_area_desc(std::vector<nesting_core::Placement>& placements);

}  // namespace nesting_refined
