// Repair bounds.
#include "nesting_core/repair_bounds.hpp"

#include <algorithm>

#include "nesting_core/stock.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {
namespace {

using platform::sat_add;
using platform::sat_mul;

// Estimates whether the victims can go back onto the analysed sheets or need a new one. Their
// total area is set against the free area of those sheets, and their sides are scored against the
// largest usable width and height found there. Either measure can set needs_new_sheet. An excluded
// sheet counts towards neither.
constexpr std::uint64_t kWhole = 1'000'000;
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// Millionths of a sheet that a length s takes against the largest usable length L.
std::uint64_t score(std::uint64_t s, std::uint64_t L) {
  // L is 0 when no considered sheet gave a usable size; every victim then counts as a whole sheet.
  if (L == 0 || s > L) return kWhole;
  const std::uint64_t twice = sat_mul(s, std::uint64_t{2});
  // With L = 100, a length of 49 scores 0, 50 scores half and 51 scores a whole, because two
  // lengths above half cannot lie side by side within L.
  if (twice < L) return 0;
  if (twice == L) return kWhole / 2;
  return kWhole;
}

}  // namespace

RepairBounds compute_repair_bounds(const NestingProjectWire& project, std::span<const RectPartInstance> instances,
                                   std::span<const std::size_t> victims, const RectPackingAnalysis& analysis,
                                   std::optional<std::uint64_t> excluded) {
  RepairBounds b;
  auto considered = [&](std::uint64_t sheet_index) { return !excluded || *excluded != sheet_index; };
  for (const std::size_t v : victims) {
    // The victims index `instances` directly, so each must be in range.
    platform::sat_add_to(b.victim_area, sat_mul(instances[v].width, instances[v].height));
  }
  std::uint64_t sheets_considered = 0;
  std::uint64_t D = 0, C = 0;
  for (const auto& s : analysis.sheets) {
    if (!considered(s.sheet_index)) continue;
    ++sheets_considered;
    platform::sat_add_to(b.available_free_area, s.free_area);
    if (const StockSheetType* stock = find_stock_type(project, s.stock_type_id)) {
      if (const auto usable = usable_size(*stock)) {
        D = std::max(D, usable->width);
        C = std::max(C, usable->height);
      }
    }
  }
  b.area_deficit = platform::sat_sub(b.victim_area, b.available_free_area);
  std::optional<std::uint64_t> largest;
  // Looks at all stock types of the project, whatever their available quantity.
  for (const auto& stock : project.stock) {
    if (const auto usable = usable_size(stock)) {
      largest = std::max(largest.value_or(0), sat_mul(usable->width, usable->height));
    }
  }
  if (b.area_deficit != 0) {
    // Division rounded up: a deficit of 250 with a largest sheet of 100 gives (250 + 99) / 100 =
    // 3. Without usable stock the count is the maximum value.
    b.extra_sheets_by_area =
        (!largest || *largest == 0) ? kU64Max : sat_add(b.area_deficit, *largest - 1) / *largest;
  }
  std::uint64_t sum = 0;
  for (const std::size_t v : victims) {
    const RectPartInstance& inst = instances[v];
    const std::uint64_t upright = score(inst.width, D) * score(inst.height, C) / kWhole;
    // A part that may not turn gets the maximum here, so the minimum below takes the upright
    // score.
    const std::uint64_t turned_score =
        inst.rotation_allowed ? score(inst.height, D) * score(inst.width, C) / kWhole : kU64Max;
    platform::sat_add_to(sum, std::min(upright, turned_score));
  }
  // Rounds up to whole sheets: a sum of 1,250,000 gives 2.
  b.large_part_sheet_bound = sum == 0 ? 0 : sat_add(sum, kWhole - 1) / kWhole;
  for (const std::size_t v : victims) {
    // A victim beyond the end of the candidate lists counts as having none.
    if (v >= analysis.insertion_candidates.size()) continue;
    const auto& list = analysis.insertion_candidates[v];
    const bool counts = excluded ? std::any_of(list.begin(), list.end(),
                                               [&](const auto& c) { return c.sheet_index != *excluded; })
                                 : !list.empty();
    if (counts) ++b.victims_with_candidates;
  }
  b.needs_new_sheet = b.area_deficit > 0 || sheets_considered < b.large_part_sheet_bound;
  return b;
}

}  // namespace nesting_core
