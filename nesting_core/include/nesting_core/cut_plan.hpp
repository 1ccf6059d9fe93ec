// File: nesting_core/cut_plan.hpp
//
// Guillotine cut planning of one sheet: whether its parts can be separated by edge-to-edge cuts
// (each through a gap of at least the kerf), one such cut sequence, its length, and the length
// of part edges that touch exactly.
//
// The search tries the most balanced, shortest cut first and backtracks. For parts that lie
// inside their region with positive size, separability is inherited by every subset, so the first
// candidate of a separable set always succeeds and a failed first candidate settles the set:
// the search is then polynomial. Other sets (zero-size or out-of-region parts) are refused at
// once when two parts are less than a kerf apart on both axes or when their well-placed parts
// cannot be separated; otherwise they backtrack with a memo of failed sub-problems. A set of
// well-placed parts is sorted once along each axis, and every cut splits both orders, so its
// plan costs O(n log n + n × depth). All of this gives exactly the plans of the plain
// exhaustive search.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "nesting_core/model.hpp"

namespace nesting_core {

// nesting_core::CutRegion: a rectangular piece of a sheet, in absolute sheet coordinates.
struct CutRegion {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  bool operator==(const CutRegion&) const = default;
};

// nesting_core::CutCandidate: one possible cut of a region.
struct CutCandidate {
  std::vector<const Placement*> first_side;   // smaller coordinates
  std::vector<const Placement*> second_side;
  std::uint64_t position = 0;
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;
  CutRegion first_region;
  CutRegion second_region;
  std::uint64_t imbalance = 0;
  CutAxis axis = CutAxis::vertical;
};

// The usable region of a sheet: its size less the margins, a negative or overflowing extent 0.
CutRegion usable_cut_region(const SheetLayout& sheet, const Margins& margins);

// The cut plan of one sheet. Never fails: a sheet without a decomposition is not feasible.
SheetCutPlan plan_sheet_cuts(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf);
// The same plan, asking `stop` once per few thousand parts handled (kInstanceLookInterval): none
// once it says stop. A sheet of a million parts takes a second or more to plan.
std::optional<SheetCutPlan> plan_sheet_cuts_until(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf,
                                                  const std::function<bool()>& stop);

// Whether `placements` in `region` can be separated; on success the cuts (without sequence
// numbers) are appended to `cuts`, on failure `cuts` is unchanged.
bool search_guillotine_cuts(const CutRegion& region, std::span<const Placement* const> placements,
                            std::uint64_t kerf, std::uint64_t depth,
                            std::vector<GuillotineCut>& cuts);

// The candidate cuts of `region` along `axis`, in increasing split size.
std::vector<CutCandidate> collect_cut_candidates(const CutRegion& region,
                                                 std::span<const Placement* const> placements,
                                                 std::uint64_t kerf, CutAxis axis);

// Total length of part edges that touch exactly, over every pair of placements (saturating).
std::uint64_t common_line_length(std::span<const Placement> placements);

}  // namespace nesting_core
