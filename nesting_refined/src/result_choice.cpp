// The best of several decoded results and the small measures of the constructions.
#include <algorithm>
#include <cmath>

#include "nesting_core/free_rects.hpp"
#include "nesting_refined/measures.hpp"

namespace nesting_refined {

// Picks the best of several results while measuring reusable waste only where it can matter, and
// supplies small measures on parts, skylines and beam entries. Results are compared first on
// validity and the words before the waste; only a tie there triggers the waste metrics, and the
// returned choice carries measured waste in every case. The other functions are independent and
// keep no state; those with an optional result use it to report empty input, no overlap or
// overflow.
std::optional<BestRectResult> best_rect_result_with_waste(std::span<const nesting_core::SolveResultWire> results,
                                                          const nesting_core::NestingProjectWire& order,
                                                          const nesting_core::WasteOptimization& waste) {
  auto measured = [&](std::size_t i) {
    return nesting_core::compute_reusable_waste_metrics(order, results[i].sheets, waste.minimum_reusable_width,
                                                        waste.minimum_reusable_height);
  };
  // Validity and the words before the waste come from the result alone; where they differ they
  // decide the comparison whatever the waste.
  auto leading_differ = [](const LayoutObjective& a, const LayoutObjective& b) {
    if (a.valid != b.valid) return true;
    // The constant serves as the index of the first word that depends on waste, so the loop stops
    // just before it.
    for (std::size_t w = 0; w < kLargestReusableRectArea; ++w)
      if (a.words[w] != b.words[w]) return true;
    return false;
  };
  std::optional<BestRectResult> best;
  // Tells whether the waste in best is real or still the zero placeholder; the two must never be
  // compared with each other.
  bool best_measured = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const nesting_core::ReusableWasteMetrics unmeasured{};
    LayoutObjective o = objective_from_layout(results[i], unmeasured);
    if (best && leading_differ(best->objective, o)) {
      // At least as good replaces, so the last of equal results wins.
      if (!rect_evaluation_is_better(best->objective, o)) {
        // The winner is stored unmeasured, since a later result may displace it on the leading
        // words alone.
        best = BestRectResult{i, o, unmeasured};
        best_measured = false;
      }
      continue;
    }
    const auto w = measured(i);
    o = objective_from_layout(results[i], w);
    // A tie on the leading words forces both sides to be measured. If result 1 beats result 0
    // early and result 2 ties with result 1, then result 2 is measured first and result 1 here.
    if (best && !best_measured) {
      best->waste = measured(best->index);
      best->objective = objective_from_layout(results[best->index], best->waste);
      best_measured = true;
    }
    if (!best || !rect_evaluation_is_better(best->objective, o)) {
      best = BestRectResult{i, o, w};
      best_measured = true;
    }
  }
  // Reached when the last replacement was decided by the leading words; the caller still gets true
  // waste figures.
  if (best && !best_measured) {
    best->waste = measured(best->index);
    best->objective = objective_from_layout(results[best->index], best->waste);
  }
  return best;
}

std::optional<std::pair<std::size_t, LayoutObjective>> best_rect_result_by_objective(
    std::span<const nesting_core::SolveResultWire> results, const nesting_core::NestingProjectWire& order,
    const nesting_core::WasteOptimization& waste) {
  auto best = best_rect_result_with_waste(results, order, waste);
  if (!best) return std::nullopt;
  return std::pair{best->index, best->objective};
}

std::vector<double> lookup_rect_part_values_by_id(std::span<const nesting_core::PartType> parts,
                                                  const std::map<std::string, PartTypeStatistic>& stats) {
  // Parts without a statistic keep the neutral value 1.
  std::vector<double> out(parts.size(), 1.0);
  if (stats.empty()) return out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto it = stats.find(parts[i].id);
    if (it == stats.end()) continue;
    // A count of zero divides by one. A sum of 30 over 4 gives 7.5, while 30 over 2 gives 15 and
    // is clamped to 8.
    const double v = it->second.sum / static_cast<double>(std::max<std::uint64_t>(it->second.count, 1));
    // A learned sum that is not a number would pass a plain clamp unchanged.
    out[i] = std::isnan(v) ? 1.0 : std::clamp(v, 1.0, 8.0);
  }
  return out;
}

std::optional<platform::u128> total_padded_part_area(std::span<const nesting_core::PartType> parts,
                                                     std::uint64_t padding) {
  platform::u128 sum = 0;
  for (const auto& p : parts) {
    std::uint64_t w = 0, h = 0;
    // The padding is added in 64 bits, so the overflow has to be caught before widening. A 100 by
    // 50 part with padding 10 and quantity 3 adds 110 * 60 * 3 = 19800.
    if (__builtin_add_overflow(p.width, padding, &w) || __builtin_add_overflow(p.height, padding, &h))
      return std::nullopt;
    platform::u128 a = 0, q = 0;
    if (__builtin_mul_overflow(platform::u128{w}, platform::u128{h}, &a) ||
        __builtin_mul_overflow(a, platform::u128{p.quantity}, &q) || __builtin_add_overflow(sum, q, &sum))
      return std::nullopt;
  }
  return sum;
}

std::optional<std::uint64_t> max_profile_height_over_span(std::span<const SkylineSegment> profile, std::uint64_t a,
                                                          std::uint64_t b) {
  std::optional<std::uint64_t> best;
  for (const auto& s : profile)
    if (s.start < b && a < s.end) best = std::max(best.value_or(0), s.height);
  return best;
}

std::optional<FinishedBeamChoice> best_finished_beam_entry(std::span<const FinishedBeamEntryView> entries) {
  std::optional<FinishedBeamChoice> best;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint64_t top = 0;
    for (const auto& s : entries[i].profile) top = std::max(top, s.height);
    const FinishedBeamChoice c{i, entries[i].sheets_opened, top};
    // Fewer opened sheets win, then the lower highest point; on a full tie the earlier entry
    // stays. An empty profile has height 0.
    if (!best || c.sheets_opened < best->sheets_opened ||
        (c.sheets_opened == best->sheets_opened && c.top_height < best->top_height))
      best = c;
  }
  return best;
}

}  // namespace nesting_refined
