// The orderings of the refined rectangle solver.
#include "nesting_refined/orderings.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "platform/saturating.hpp"

namespace nesting_refined {

bool text_less(std::string_view a, std::string_view b) {
  // std::string_view compares with char_traits<char>, which compares as unsigned char.
  return a < b;
}

std::vector<std::uint64_t> neutral_part_order(std::span<const nesting_core::RectPartInstance> inst) {
  std::vector<std::uint64_t> order(inst.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) {
    return nesting_core::compare_rect_parts_by_area_desc(inst[i], inst[j]);
  });
  return order;
}

std::vector<std::uint64_t> default_stock_order(std::span<const nesting_core::StockSheetType> stock) {
  std::vector<std::uint64_t> order(stock.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) {
    const auto& a = stock[i];
    const auto& b = stock[j];
    const std::uint64_t aa = platform::sat_mul(a.width, a.height), ba = platform::sat_mul(b.width, b.height);
    const std::uint64_t ap = a.cost_micros != 0 ? a.cost_micros : aa, bp = b.cost_micros != 0 ? b.cost_micros : ba;
    if (ap != bp) return ap < bp;
    if (aa != ba) return aa < ba;
    return text_less(a.id, b.id);
  });
  return order;
}

void sort_fingerprint_placements(std::vector<FingerprintPlacementKey>& keys) {
  // Equal keys contribute equal values, so an unstable sort is enough.
  std::sort(keys.begin(), keys.end(), [](const FingerprintPlacementKey& a, const FingerprintPlacementKey& b) {
    if (a.part_type_id != b.part_type_id) return text_less(a.part_type_id, b.part_type_id);
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  });
}

bool baseline_ranks_below(const nesting_core::SolveResultWire& a, const nesting_core::ReusableWasteMetrics& wa,
                          const nesting_core::SolveResultWire& b, const nesting_core::ReusableWasteMetrics& wb) {
  const auto& x = a.metrics;
  const auto& y = b.metrics;
  // Each key written so that "greater" is the better baseline.
  const auto ka = std::make_tuple(a.validation.valid, x.placed_part_count, ~x.material_cost_micros, ~x.used_sheet_count,
                                  wa.largest_reusable_rect_area, wa.reusable_area_score, ~wa.fragmented_waste_area,
                                  ~x.purchased_area, ~x.waste_area, ~x.estimated_cut_length, ~x.pierce_count,
                                  x.common_line_length, ~x.estimated_cut_time_ms, ~x.estimated_part_perimeter);
  const auto kb = std::make_tuple(b.validation.valid, y.placed_part_count, ~y.material_cost_micros, ~y.used_sheet_count,
                                  wb.largest_reusable_rect_area, wb.reusable_area_score, ~wb.fragmented_waste_area,
                                  ~y.purchased_area, ~y.waste_area, ~y.estimated_cut_length, ~y.pierce_count,
                                  y.common_line_length, ~y.estimated_cut_time_ms, ~y.estimated_part_perimeter);
  return ka < kb;
}

void sort_placements_by_area_desc(std::vector<nesting_core::Placement>& placements) {
  std::stable_sort(placements.begin(), placements.end(), [](const auto& a, const auto& b) {
    return platform::u128{a.width} * a.height > platform::u128{b.width} * b.height;
  });
}

}  // namespace nesting_refined
