// File: nesting_refined/orderings.hpp
//
// The orderings of the refined rectangle solver: each is one comparator or key function, used
// by every sort that needs it, with its tie-breaks down to bytewise ids so that equal inputs
// give equal layouts.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "nesting_refined/evaluation.hpp"

namespace nesting_refined {

// Bytewise text order: unsigned bytes from the first on, a prefix before its extensions.
bool text_less(std::string_view a, std::string_view b);

// The neutral part order: area (saturating) descending, longer side, shorter side descending,
// then part type id and instance id ascending; stable.
std::vector<std::uint64_t> neutral_part_order(std::span<const nesting_core::RectPartInstance> instances);

// Part indexes by the area of their instances (saturating) descending, then by index.
void stable_sort_parts_by_area_then_index(std::span<const nesting_core::RectPartInstance> instances,
                                          std::vector<std::uint64_t>& parts);

// The default stock order: price (cost, or area when the cost is 0) ascending, area ascending,
// id ascending; stable.
std::vector<std::uint64_t> default_stock_order(std::span<const nesting_core::StockSheetType> stock);

// The position of every id in an order (its first one), for orderings that follow that order.
using RankMap = std::unordered_map<std::uint64_t, std::uint64_t>;
RankMap rank_map_of(std::span<const std::uint64_t> order);
// The rank of an id, 2^64 − 1 for an id the map does not hold.
std::uint64_t rank_in(const RankMap& rank, std::uint64_t id);
// Whether id `a` ranks before `b`; ids without a rank tie with each other, after every ranked id.
bool compare_ids_by_rank_map(const RankMap& rank, std::uint64_t a, std::uint64_t b);
// Ids by rank; stable, so ids without a rank keep their order.
void stable_sort_ids_by_rank_map(const RankMap& rank, std::vector<std::uint64_t>& ids);

// The key of a placement in the geometry fingerprint and its order (type id, x, y, w, h).
struct FingerprintPlacementKey {
  std::string_view part_type_id;
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
};
void sort_fingerprint_placements(std::vector<FingerprintPlacementKey>& keys);

// Stable sort of placements by area (width × height) descending.
void sort_placements_by_area_desc(std::vector<nesting_core::Placement>& placements);

// ---- keys shared by the sheet search and the constructions -------------------------------

// The total order of doubles: -NaN, -inf, negatives, -0, +0, positives, +inf, +NaN. Two values
// are equal only when their bit patterns are. Inline: the beam takes one per candidate.
inline std::int64_t f64_total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // Negative values: flip every bit but the sign, so a larger magnitude gives a smaller key.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}
bool f64_total_less(double a, double b);

// Position `i` of a cyclic walk over `n` entries; none when there is no entry to walk.
std::optional<std::uint64_t> cyclic_position(std::uint64_t i, std::uint64_t n);

// Placed area of a sheet: the sum of its placements' areas, products and sum saturating (a sum
// taken modulo 2^64 would make a full sheet beyond 64 bits look empty).
std::uint64_t sheet_placed_area(const nesting_core::SheetLayout& sheet);
// Free area: the saturating sheet area minus the placed area, 0 when the placed area is larger.
std::uint64_t sheet_free_area(const nesting_core::SheetLayout& sheet);
// Sheet indexes 0 … n − 1, most free area first, lower index among equals.
std::vector<std::uint64_t> stable_sort_sheets_by_free_area_desc(std::span<const nesting_core::SheetLayout> sheets);

// The free share of a sheet in 32nds (0 full … 32 empty), computed on exact areas: a placed area
// above the sheet area gives 0, and an area beyond 64 bits does not wrap.
std::int64_t sheet_waste_share_32nds(const nesting_core::SheetLayout& sheet);

// How many placements near the largest offcut are taken: min(m − 1, max(v, 1)), at least one
// placement left out, and none at all on a sheet without placements.
std::uint64_t near_free_rect_selection_count(std::uint64_t placements, std::uint64_t asked);

// Texts in the reverse of the bytewise order (a text before its proper prefixes).
void sort_texts_descending(std::vector<std::string>& texts);

}  // namespace nesting_refined
