// File: nesting_refined/measures.hpp
//
// Small measures of the solve entry and the constructions: the best of several decoded results,
// part-type weights from learned statistics, the padded area of an order, the height of a
// construction profile over a span and the finished entry of a beam construction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_refined/evaluation.hpp"
#include "platform/int128.hpp"

namespace nesting_refined {

// The best result by the objective of the evaluation (valid first, then the thirteen words);
// on a full tie the later result wins. None for an empty list.
std::optional<std::pair<std::size_t, LayoutObjective>> best_rect_result_by_objective(
    std::span<const nesting_core::SolveResultWire> results, const nesting_core::NestingProjectWire& order,
    const nesting_core::WasteOptimization& waste);
// The same choice with the reusable waste of the chosen result. The waste, the dearest part of
// the objective on a large order, is measured only for results whose leading words (validity,
// placed parts, cost, sheets) tie with the best so far.
struct BestRectResult {
  std::size_t index = 0;
  LayoutObjective objective;
  nesting_core::ReusableWasteMetrics waste;
};
std::optional<BestRectResult> best_rect_result_with_waste(std::span<const nesting_core::SolveResultWire> results,
                                                          const nesting_core::NestingProjectWire& order,
                                                          const nesting_core::WasteOptimization& waste);

// nesting_refined::PartTypeStatistic: a learned sum and count of one part type.
struct PartTypeStatistic {
  double sum = 0.0;
  std::uint64_t count = 0;
};

// One weight per part type: sum / max(count, 1) clamped to 1..8 for a type in the map, 1
// otherwise; a value that is not a number counts as 1.
std::vector<double> lookup_rect_part_values_by_id(std::span<const nesting_core::PartType> parts,
                                                  const std::map<std::string, PartTypeStatistic>& stats);

// Sum of (width + p) × (height + p) × quantity; none on any overflow.
std::optional<platform::u128> total_padded_part_area(std::span<const nesting_core::PartType> parts,
                                                     std::uint64_t padding);

// nesting_refined::SkylineSegment: [start, end) of a construction profile (the skyline of an
// open sheet) at one height.
struct SkylineSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t height = 0;
  friend bool operator==(const SkylineSegment&, const SkylineSegment&) = default;
};

// The greatest height of the segments that overlap [a, b) (strictly), none when none does.
std::optional<std::uint64_t> max_profile_height_over_span(std::span<const SkylineSegment> profile, std::uint64_t a,
                                                          std::uint64_t b);

// nesting_refined::FinishedBeamEntryView: what the choice of a finished beam entry reads.
struct FinishedBeamEntryView {
  std::uint64_t sheets_opened = 0;
  std::span<const SkylineSegment> profile;
};

// nesting_refined::FinishedBeamChoice: the chosen entry's position, sheets and top height.
struct FinishedBeamChoice {
  std::size_t index = 0;
  std::uint64_t sheets_opened = 0;
  std::uint64_t top_height = 0;
  friend bool operator==(const FinishedBeamChoice&, const FinishedBeamChoice&) = default;
};

// The entry with the fewest sheets, then the lowest top; the first of equals. None when empty.
std::optional<FinishedBeamChoice> best_finished_beam_entry(std::span<const FinishedBeamEntryView> entries);

}  // namespace nesting_refined
