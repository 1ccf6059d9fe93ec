// File: nesting_refined/construction.hpp
//
// Constructive rebuilds of a decoded layout: a skyline beam search that places the parts of a
// one-stock-type order itself (without the decoders), and a pattern construction that repeats
// good one-sheet patterns. The rebuild action of a geometry move runs them over the whole
// layout or over its last sheets of one stock type.
//
//   auto result = nesting_refined::rect_rebuild_layout(problem, sheets, action::Rebuild{0, {0, false, 8, true}});
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/moves.hpp"
#include "nesting_refined/problem.hpp"

namespace nesting_refined {

// `update_rect_skyline`: the skyline after a part of span `extent` at `start` raises it to
// `height`; neighbouring pieces of equal height merge.
std::vector<SkylineSegment> update_rect_skyline(std::span<const SkylineSegment> skyline, std::uint64_t start,
                                                std::uint64_t extent, std::uint64_t height);

// nesting_refined::ConstructedSheets: the sheets of a beam's chosen node and its part counts
// per part type (in the project's part type order).
struct ConstructedSheets {
  std::vector<nesting_core::SheetLayout> sheets;
  std::vector<std::uint32_t> placed_counts;
};

// `construct_rect_layout_beam`: a beam search over skyline placements on the project's first
// stock type, within `budget` sheets. Complete mode must place every part; partial mode stops
// when nothing more fits one sheet and returns the best node seen. `weights` (one per part type,
// 1 to 8) steer the weighted score.
std::optional<ConstructedSheets> construct_rect_layout_beam(const nesting_core::NestingProjectWire& project,
                                                            std::uint64_t budget, std::uint64_t width,
                                                            std::uint8_t axis, bool weighted,
                                                            std::span<const double> weights, Instant deadline,
                                                            const RefinedLayoutProblem& problem, bool complete);

// `construct_rect_layout_patterns`: one-sheet patterns from the partial beam, each repeated as
// often as the remaining quantities allow, within `budget` sheets; a validated result or none.
std::optional<nesting_core::SolveResultWire> construct_rect_layout_patterns(
    const nesting_core::NestingProjectWire& project, std::uint64_t budget, std::uint64_t width, std::uint8_t axis,
    std::span<const double> weights, Instant deadline, const RefinedLayoutProblem& problem);

// `rebuild_rect_layout_from_baseline`: the whole order of a one-stock-type project built again
// within the baseline's sheet count (one less with `reduce_sheets`); parts that sat on poorly
// filled baseline sheets weigh more. A validated result or none.
std::optional<nesting_core::SolveResultWire> rebuild_rect_layout_from_baseline(
    const nesting_core::NestingProjectWire& project, std::span<const nesting_core::SheetLayout> baseline,
    const ConstructionChoice& choice, Instant deadline, const RefinedLayoutProblem& problem);

// The rebuild action on the current sheets: the whole layout (suffix 0, one stock type only) or
// its last `suffix` sheets of the last sheet's stock type, each within 50 ms. A validated result
// of the problem's order, or none.
std::optional<nesting_core::SolveResultWire> rect_rebuild_layout(const RefinedLayoutProblem& problem,
                                                                 std::span<const nesting_core::SheetLayout> current,
                                                                 const action::Rebuild& rebuild);

}  // namespace nesting_refined
