// The objective order and band distance of layouts.
#include "nesting_refined/evaluation.hpp"

#include "platform/saturating.hpp"
#include "platform/int128.hpp"

namespace nesting_refined {

// Validity decides first, then the first differing word, read in that word's own direction. Equal
// objectives give false both ways, so the order is strict.
bool rect_evaluation_is_better(const LayoutObjective& a, const LayoutObjective& b) {
  // The difference is 1 or, through the wrap to 255, -1, so the valid side wins.
  if (a.valid != b.valid)
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(a.valid - b.valid)) > 0;
  for (std::size_t i = 0; i < kObjectiveWords; ++i) {
    if (a.words[i] == b.words[i]) continue;
    return objective_word_higher_is_better(i) ? a.words[i] > b.words[i] : a.words[i] < b.words[i];
  }
  return false;
}

// A positive delta favours a. None means the two differ in validity or in a word up to the used
// sheet count, so no distance applies.
std::optional<std::int64_t> rect_evaluation_band_delta(const LayoutObjective& a, const LayoutObjective& b) {
  if (a.valid != b.valid) return std::nullopt;
  for (std::size_t i = 0; i <= kUsedSheetCount; ++i)
    if (a.words[i] != b.words[i]) return std::nullopt;
  const std::uint64_t a3 = a.words[kLargestReusableRectArea], b3 = b.words[kLargestReusableRectArea];
  if (a3 != b3) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (a3 > b3) {
      const std::uint64_t d = a3 - b3;
      return d > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(d);
    }
    const std::uint64_t d = b3 - a3;
    // A gap of at most kMax can be negated without overflow; anything larger is pinned to the
    // minimum.
    return d > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(d);
  }
  // Later words only break the tie, so their difference counts as one unit whatever its size.
  for (std::size_t i = kReusableAreaScore; i < kObjectiveWords; ++i) {
    if (a.words[i] == b.words[i]) continue;
    const bool a_better =
        objective_word_higher_is_better(i) ? a.words[i] > b.words[i] : a.words[i] < b.words[i];
    return a_better ? 1 : -1;
  }
  return 0;
}

std::pair<std::int64_t, std::uint64_t> rect_selection_measures(const LayoutObjective& e) {
  if (e.valid == 0 && e == LayoutObjective{}) return {0, 0};
  const std::uint64_t bought = e.words[kPurchasedArea];
  // Waste above the purchased area gives 0 instead of wrapping round.
  const std::uint64_t placed = platform::sat_sub(bought, e.words[kWasteArea]);
  // The product needs 128 bits. With 3 bought and 2 placed, 2000000 / 3 / 1000 gives 666, rounded
  // down.
  const std::uint64_t permille = bought == 0 ? 0 : static_cast<std::uint64_t>(platform::u128{placed} * 1000000u / bought / 1000u);
  return {static_cast<std::int64_t>(permille), e.words[kUsedSheetCount]};
}

LayoutObjective objective_from_layout(const nesting_core::SolveResultWire& r,
                                      const nesting_core::ReusableWasteMetrics& w) {
  LayoutObjective o;
  const auto& m = r.metrics;
  // Position is priority: the comparisons walk these words from the front and the index constants
  // name them, so both must change together.
  o.words = {m.placed_part_count,     m.material_cost_micros,    m.used_sheet_count,
             w.largest_reusable_rect_area, w.reusable_area_score, w.fragmented_waste_area,
             m.purchased_area,        m.waste_area,              m.estimated_cut_length,
             m.pierce_count,          m.common_line_length,      m.estimated_cut_time_ms,
             m.estimated_part_perimeter};
  o.valid = r.validation.valid ? 1 : 0;
  return o;
}

}  // namespace nesting_refined
