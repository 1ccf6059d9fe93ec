// File: nesting_refined_irregular/geometry.hpp
//
// Local polygon geometry of the refined polygon solver: the contact position search of one part
// on one sheet, the sheet crossover with contact re-insertion, and the clearance test. Callers
// hold the lock of the problem's first decoder workspace (its geometry cache) around them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <span>

#include "nesting_geometry/collision.hpp"
#include "nesting_refined_irregular/problem.hpp"

namespace nesting_refined_irregular {

// A placed polygon as the clearance test reads it.
struct PlacedPolygon {
  const nesting_geometry::PreparedPolygon* polygon = nullptr;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::size_t part_type = 0;
  std::uint16_t orientation = 0;
};

// True when the candidate at (x, y) keeps max(kerf, item clearance) from every placed polygon;
// a failing test counts as not clear.
bool placed_polygons_clear_of(const IrregularNestingProject& project, std::span<const PlacedPolygon> placed,
                              const nesting_geometry::PreparedPolygon& candidate, std::int64_t x, std::int64_t y);

// The number of part instances of the listed part types: the sum of their instance lists'
// lengths (`instances_by_part_type`), saturating; an index outside the table counts 0.
std::uint64_t selected_instance_count(std::span<const std::uint64_t> part_types,
                                      std::span<const std::vector<std::uint64_t>> instances_by_part_type);

// The best contact position of `removed` (part type, stock type of the sheet) on `sheet`, which
// becomes sheet position `target`: smallest right edge (parity 0) or top edge (parity 1) of the
// occupied region, then its area, x, y and orientation id; none when nothing fits or a stop
// test fires.
std::optional<PolygonPlacement> place_part_by_contact(const IrregularRefinedProblem& problem,
                                                      nesting_irregular::CandidateGeometryCache& cache,
                                                      const IrregularSheetLayout& sheet, std::uint64_t target,
                                                      const PolygonPlacement& removed, std::size_t part_type,
                                                      std::size_t stock_type, std::uint8_t parity, Instant budget);

// The child of a base layout and one partner sheet: the partner sheet, the base sheets that share
// no part with it, and every other base part re-inserted by contact on those; none unless every
// part found a place and the child validates.
std::optional<IrregularSolveResult> build_sheet_crossover_child(const IrregularRefinedProblem& problem,
                                                                nesting_irregular::CandidateGeometryCache& cache,
                                                                const IrregularSolveResult& base,
                                                                const IrregularSheetLayout& partner_sheet,
                                                                std::uint8_t parity, Instant budget);

// --- Sheet-list rules ---------------------------------------------------------------------------

// Sheet positions a before b: lower utilisation (a position the map lacks sorts last), then fewer
// placements, then the lower position.
bool sheet_weakness_is_less(const std::map<std::uint64_t, std::uint64_t>& utilisation,
                            const IrregularSolveResult& result, std::size_t a, std::size_t b);
// The index of sheet p's first placement in the result's placements taken sheet by sheet; the
// known index when one is given.
std::uint64_t first_placement_index_of_sheet(std::optional<std::uint64_t> known, const IrregularSolveResult& result,
                                             std::size_t p);
// True only with the flag set and more than 8 placements on sheet p.
bool sheet_has_many_placements(bool flag, std::size_t p, const IrregularSolveResult& result);

// Removes every entry at least (a, b) in both measures, keeping the others in order; the caller
// appends (a, b) afterwards, so the list stays a Pareto front.
template <class Entry>
void prune_dominated_entries(std::vector<Entry>& entries, std::uint64_t a, std::uint64_t b) {
  std::erase_if(entries, [&](const Entry& e) { return e.first >= a && e.second >= b; });
}

// The positions of the sheets none of whose placements is in `ids` (every sheet when it is empty).
std::vector<std::uint64_t> collect_sheets_without_parts(const SheetList& sheets,
                                                        const std::set<std::string, std::less<>>& ids);

}  // namespace nesting_refined_irregular
