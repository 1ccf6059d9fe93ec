// File: nesting_refined/evaluation.hpp
//
// How the refined rectangle solver judges a layout: thirteen objective words (placed parts,
// cost, sheets, reusable offcut, areas, cutting measures) and a validity flag, in one total
// order, plus the band distance of two layouts that agree on the primary objective.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "nesting_core/analysis.hpp"
#include "nesting_core/model.hpp"

namespace nesting_refined {

inline constexpr std::size_t kObjectiveWords = 13;

// Word positions of the objective.
enum ObjectiveWord : std::size_t {
  kPlacedPartCount = 0,
  kMaterialCostMicros = 1,
  kUsedSheetCount = 2,
  kLargestReusableRectArea = 3,
  kReusableAreaScore = 4,
  kFragmentedWasteArea = 5,
  kPurchasedArea = 6,
  kWasteArea = 7,
  kEstimatedCutLength = 8,
  kPierceCount = 9,
  kCommonLineLength = 10,
  kEstimatedCutTimeMs = 11,
  kEstimatedPartPerimeter = 12,
};

// True where a higher word is better (placed parts, reusable area and score, common lines).
constexpr bool objective_word_higher_is_better(std::size_t i) {
  return i == kPlacedPartCount || i == kLargestReusableRectArea || i == kReusableAreaScore ||
         i == kCommonLineLength;
}

// nesting_refined::LayoutObjective: the words and the flag; the default is the worst objective,
// the one of a state without a decoded layout. This is what the engine keeps per entry.
struct LayoutObjective {
  std::array<std::uint64_t, kObjectiveWords> words = worst_words();
  std::uint8_t valid = 0;

  static constexpr std::array<std::uint64_t, kObjectiveWords> worst_words() {
    std::array<std::uint64_t, kObjectiveWords> w{};
    for (std::size_t i = 0; i < kObjectiveWords; ++i)
      w[i] = objective_word_higher_is_better(i) ? 0 : std::numeric_limits<std::uint64_t>::max();
    return w;
  }
  friend bool operator==(const LayoutObjective&, const LayoutObjective&) = default;
};

// `rect_evaluation_is_better`: a strictly better than b (valid first, then words 0..12).
bool rect_evaluation_is_better(const LayoutObjective& a, const LayoutObjective& b);

// `rect_evaluation_band_delta`: absent across primary bands (valid, words 0..2); otherwise the
// difference of word 3 (clamped), else ±1 by the first differing later word, else 0.
std::optional<std::int64_t> rect_evaluation_band_delta(const LayoutObjective& a, const LayoutObjective& b);

// The two measures candidate selection ranks by after the objective, for both rectangle engine
// instances: the utilisation in parts per thousand (placed area, that is purchased less waste,
// over purchased area) and the used sheet count, both 0 for a state without a decoded layout.
std::pair<std::int64_t, std::uint64_t> rect_selection_measures(const LayoutObjective& e);

// The objective of a decoded layout with its reusable-waste figures.
LayoutObjective objective_from_layout(const nesting_core::SolveResultWire& layout,
                                      const nesting_core::ReusableWasteMetrics& waste);

// nesting_refined::AnalysisCell: the layout analysis of one decoded layout, built on first use
// (concurrent first users wait for the one that builds it).
struct AnalysisCell {
  std::once_flag once;
  std::shared_ptr<const nesting_core::RectPackingAnalysis> analysis;
};

// nesting_refined::RectLayoutEvaluation: the whole evaluation of a state, kept by the problem's
// cache; the engine only ever sees its objective.
struct RectLayoutEvaluation {
  std::optional<std::uint64_t> unplaceable_part;  // instance index blamed by an unplaceable decode
  LayoutObjective objective;
  std::shared_ptr<const nesting_core::SolveResultWire> layout;
  std::shared_ptr<AnalysisCell> analysis;  // present exactly with `layout`
  std::optional<nesting_core::ReusableWasteMetrics> waste;  // the layout's reusable waste, once scored
};

}  // namespace nesting_refined
