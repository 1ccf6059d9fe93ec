// File: nesting_core/repair_bounds.hpp
//
// Whether parts taken out of a layout (the victims) could possibly go back onto the remaining
// sheets: an area bound and a large-part bound, computed before any placement is tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "nesting_core/analysis.hpp"

namespace nesting_core {

// nesting_core::RepairBounds: the two bounds and their verdict.
struct RepairBounds {
  std::uint64_t victim_area = 0;
  std::uint64_t available_free_area = 0;
  std::uint64_t area_deficit = 0;
  std::uint64_t extra_sheets_by_area = 0;
  std::uint64_t large_part_sheet_bound = 0;
  std::uint64_t victims_with_candidates = 0;
  bool needs_new_sheet = false;

  bool operator==(const RepairBounds&) const = default;
};

// The bounds for `victims` (indexes into `instances`, all valid) against the analysed sheets,
// leaving out the sheet `excluded_sheet` when given. Allocates nothing.
RepairBounds compute_repair_bounds(const NestingProjectWire& project, std::span<const RectPartInstance> instances,
                                   std::span<const std::size_t> victims, const RectPackingAnalysis& analysis,
                                   std::optional<std::uint64_t> excluded_sheet);

}  // namespace nesting_core
