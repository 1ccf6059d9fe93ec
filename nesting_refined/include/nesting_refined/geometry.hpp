// File: nesting_refined/geometry.hpp
//
// Operations on finished sheets (a state's physical layout): the fit test of one placement, the
// ranked positions at which a part can join a sheet, compaction towards the origin, a small beam
// repack of one sheet, and the measures the strip and evacuation actions use. Every operation
// works on copies the caller owns and stops between parts when its stop test fires.
//
//   auto spots = nesting_refined::sheet_insertion_candidates(problem, sheet, placement, 0, 1, limit);
//   if (!spots.empty()) sheet.placements.push_back(spots.front());
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_refined/problem.hpp"

namespace nesting_refined {

// nesting_refined::SheetExtentKey: how far the placements reach along an axis (primary) and
// across it (secondary), and the bounding area from the origin.
struct SheetExtentKey {
  u128 area = 0;
  std::uint64_t primary = 0;
  std::uint64_t secondary = 0;
  friend bool operator==(const SheetExtentKey&, const SheetExtentKey&) = default;
};

// nesting_refined::UsableRect: the usable region of a stock type (inside its margins).
struct UsableRect {
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const UsableRect&, const UsableRect&) = default;
};

// The far edge of a placement along axis 0 (x + width) or 1 (y + height), saturating.
std::uint64_t placement_far_edge(const nesting_core::Placement& p, std::uint8_t axis);

// `sheet_extent_key`: used width and height (largest x + width, y + height; 0 when empty).
SheetExtentKey sheet_extent_key(std::span<const nesting_core::Placement> placements, std::uint8_t axis);

// `stock_usable_rect`: the usable region of the stock type with this id, or none when the type
// is missing or its margins do not fit.
std::optional<UsableRect> stock_usable_rect(std::span<const nesting_core::StockSheetType> stock,
                                            std::string_view stock_type_id);

// `take_placements_beyond`: moves every placement whose far edge along the axis is greater than
// `threshold` to the end of `removed`; both lists keep their relative order.
void take_placements_beyond(std::vector<nesting_core::Placement>& placements, std::uint8_t axis,
                            std::uint64_t threshold, std::vector<nesting_core::Placement>& removed);

// `placement_fits_sheet`: inside the usable region of the sheet's stock type and kerf-apart
// from every placement of the sheet.
bool placement_fits_sheet(const nesting_core::NestingProjectWire& project, const nesting_core::SheetLayout& sheet,
                          const nesting_core::Placement& candidate);

// `sheet_insertion_candidates`: the positions at which the part named by `part` (its type id;
// its instance id, label and order id are copied) fits the sheet, best first, at most `limit`.
// A stop while positions are tried returns what was found up to then.
std::vector<nesting_core::Placement> sheet_insertion_candidates(const RefinedLayoutProblem& problem,
                                                                const nesting_core::SheetLayout& sheet,
                                                                const nesting_core::Placement& part,
                                                                std::uint8_t axis, std::uint64_t limit,
                                                                Instant time_limit);

// `compact_sheet`: two passes, each sliding the placements towards the origin along the axis
// and then along the other axis, nearest first. A stop keeps the moves made so far.
void compact_sheet(const RefinedLayoutProblem& problem, nesting_core::SheetLayout& sheet, std::uint8_t axis,
                   Instant time_limit);

// `repack_sheet`: the sheet's parts placed again, largest first, by a beam of six partial
// sheets; none for more than 96 placements, on a stop or when the beam runs dry.
std::optional<nesting_core::SheetLayout> repack_sheet(const RefinedLayoutProblem& problem,
                                                      const nesting_core::SheetLayout& sheet, std::uint8_t axis,
                                                      Instant time_limit);

// Numbers the sheets: `sheet_index` by position and `stock_instance_index` by the earlier
// sheets of the same stock type.
void renumber_physical_sheets(std::vector<nesting_core::SheetLayout>& sheets);
// Drops the sheets without placements, then numbers the rest.
void normalise_physical_sheets(std::vector<nesting_core::SheetLayout>& sheets);

// Orderings of the geometry; each is the one comparator of its sort.
// Candidate positions of one part on one sheet: extent along the axis with the candidate, then
// the bounding area, then y, x, upright first (`primary`/`secondary`: the sheet's extents).
void stable_sort_placements_by_far_edge(std::vector<nesting_core::Placement>& candidates, std::uint8_t axis,
                                        std::uint64_t primary, std::uint64_t secondary);
// Repack order: area descending, then the longer side descending.
void stable_sort_geometry_placements(std::vector<nesting_core::Placement>& placements);
// The sheet numbers 0 .. n-1, least placed area first (exact 128-bit sums), lower number first
// among equals.
std::vector<std::uint64_t> stable_sort_sheets_by_placed_area(std::span<const nesting_core::SheetLayout> sheets);
// Placements farthest along the axis c mod 2 first (x + width for even c, y + height for odd c,
// saturating); equal far edges keep their list order.
void stable_sort_problem_items_c(std::vector<const nesting_core::Placement*>& placements, std::uint64_t c);

}  // namespace nesting_refined
