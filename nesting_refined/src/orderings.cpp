// The orderings of the refined rectangle solver.
#include "nesting_refined/orderings.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined {

// The comparison ignores whether plain char is signed: a byte of 0xC3 sorts after 'z'. A text that
// is a prefix of another comes first.
bool text_less(std::string_view a, std::string_view b) {
  // std::string_view compares with char_traits<char>, which compares as unsigned char.
  return a < b;
}

std::vector<std::uint64_t> neutral_part_order(std::span<const nesting_core::RectPartInstance> inst) {
  // One stable sort by the full key, done as a sort by its sizes (area, longer side, shorter side,
  // descending; the index breaks ties) and then a stable sort of each run of equal sizes by the
  // rest of the key: the same order, with texts compared only between parts of one size.
  struct Sized {
    std::uint64_t area, longer, shorter, index;
  };
  std::vector<Sized> sized(inst.size());
  for (std::size_t i = 0; i < inst.size(); ++i) {
    const auto& p = inst[i];
    // Areas past 64 bits saturate to one value, so such parts count as equal in area and are told
    // apart by their longer and then their shorter side.
    sized[i] = {platform::sat_mul(p.width, p.height), std::max(p.width, p.height), std::min(p.width, p.height), i};
  }
  std::sort(sized.begin(), sized.end(), [](const Sized& a, const Sized& b) {
    // The sizes are swapped between the two ties to sort descending, the index is not. As the
    // index is unique no two entries are equal, so the unstable std::sort still gives one fixed
    // order.
    return std::tie(b.area, b.longer, b.shorter, a.index) < std::tie(a.area, a.longer, a.shorter, b.index);
  });
  std::vector<std::uint64_t> order(inst.size());
  for (std::size_t i = 0; i < sized.size(); ++i) order[i] = sized[i].index;
  auto run_start = order.begin();
  // The loop runs one past the last entry so that the final run is closed too. The size test comes
  // first in `ends`, which keeps sized[i] from being read there. An empty input skips the loop.
  for (std::size_t i = 1; i <= sized.size(); ++i) {
    const bool ends = i == sized.size() || sized[i].area != sized[i - 1].area ||
                      sized[i].longer != sized[i - 1].longer || sized[i].shorter != sized[i - 1].shorter;
    if (!ends) continue;
    const auto run_end = order.begin() + static_cast<std::ptrdiff_t>(i);
    if (run_end - run_start > 1)
      std::stable_sort(run_start, run_end, [&](std::uint64_t a, std::uint64_t b) {
        // Each run arrives in ascending index order, so parts that also compare equal here keep
        // the order of the input.
        return nesting_core::compare_rect_parts_by_area_desc(inst[a], inst[b]);
      });
    run_start = run_end;
  }
  return order;
}

// The values in `parts` are indices into `inst` and must lie below its size. Equal areas fall back
// to the smaller index, so the incoming order does not influence the result.
void stable_sort_parts_by_area_then_index(std::span<const nesting_core::RectPartInstance> inst,
                                          std::vector<std::uint64_t>& parts) {
  std::stable_sort(parts.begin(), parts.end(), [&](std::uint64_t x, std::uint64_t y) {
    const std::uint64_t ax = platform::sat_mul(inst[x].width, inst[x].height);
    const std::uint64_t ay = platform::sat_mul(inst[y].width, inst[y].height);
    return ax != ay ? ax > ay : x < y;
  });
}

std::vector<std::uint64_t> default_stock_order(std::span<const nesting_core::StockSheetType> stock) {
  std::vector<std::uint64_t> order(stock.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) {
    const auto& a = stock[i];
    const auto& b = stock[j];
    const std::uint64_t aa = platform::sat_mul(a.width, a.height), ba = platform::sat_mul(b.width, b.height);
    // A sheet without a cost is priced by its area, and the two figures are compared directly: a
    // free 1000 by 500 sheet counts as 500000 and goes before one costing 600000.
    const std::uint64_t ap = a.cost_micros != 0 ? a.cost_micros : aa, bp = b.cost_micros != 0 ? b.cost_micros : ba;
    if (ap != bp) return ap < bp;
    if (aa != ba) return aa < ba;
    return text_less(a.id, b.id);
  });
  return order;
}

RankMap rank_map_of(std::span<const std::uint64_t> order) {
  RankMap rank;
  rank.reserve(order.size());
  // try_emplace keeps the first position of a repeated id: the order 5, 3, 5 gives 5 rank 0 and 3
  // rank 1.
  for (std::size_t i = 0; i < order.size(); ++i) rank.try_emplace(order[i], i);
  return rank;
}

// An id without a rank gets the largest value and so sorts behind the ranked ones.
std::uint64_t rank_in(const RankMap& rank, std::uint64_t id) {
  const auto it = rank.find(id);
  return it == rank.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
}

bool compare_ids_by_rank_map(const RankMap& rank, std::uint64_t a, std::uint64_t b) {
  return rank_in(rank, a) < rank_in(rank, b);
}

// Ids missing from the map compare equal to each other, so they end up at the back in the order
// they came in.
void stable_sort_ids_by_rank_map(const RankMap& rank, std::vector<std::uint64_t>& ids) {
  std::stable_sort(ids.begin(), ids.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return compare_ids_by_rank_map(rank, a, b); });
}

void sort_fingerprint_placements(std::vector<FingerprintPlacementKey>& keys) {
  // Equal keys contribute equal values, so an unstable sort is enough.
  std::sort(keys.begin(), keys.end(), [](const FingerprintPlacementKey& a, const FingerprintPlacementKey& b) {
    if (a.part_type_id != b.part_type_id) return text_less(a.part_type_id, b.part_type_id);
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  });
}

void sort_placements_by_area_desc(std::vector<nesting_core::Placement>& placements) {
  std::stable_sort(placements.begin(), placements.end(), [](const auto& a, const auto& b) {
    // The products are taken in 128 bits, so two areas past 64 bits are still told apart, where a
    // saturating product would make them equal.
    return platform::u128{a.width} * a.height > platform::u128{b.width} * b.height;
  });
}

bool f64_total_less(double a, double b) { return f64_total_order_key(a) < f64_total_order_key(b); }

std::optional<std::uint64_t> cyclic_position(std::uint64_t i, std::uint64_t n) {
  // A remainder by zero is undefined, so an empty cycle has no position. With n = 3, i = 7 gives
  // 1.
  if (n == 0) return std::nullopt;
  return i % n;
}

std::uint64_t sheet_placed_area(const nesting_core::SheetLayout& sheet) {
  std::uint64_t sum = 0;
  for (const auto& p : sheet.placements) sum = platform::sat_add(sum, platform::sat_mul(p.width, p.height));
  return sum;
}

std::uint64_t sheet_free_area(const nesting_core::SheetLayout& sheet) {
  // Placements that add up to more than the sheet give a free area of 0 instead of wrapping
  // around.
  return platform::sat_sub(platform::sat_mul(sheet.width, sheet.height), sheet_placed_area(sheet));
}

// Returns positions in `sheets`, not sheets. Sheets with equal free area keep their given order.
std::vector<std::uint64_t> stable_sort_sheets_by_free_area_desc(std::span<const nesting_core::SheetLayout> sheets) {
  std::vector<std::uint64_t> order(sheets.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    return sheet_free_area(sheets[a]) > sheet_free_area(sheets[b]);
  });
  return order;
}

std::int64_t sheet_waste_share_32nds(const nesting_core::SheetLayout& sheet) {
  const platform::u128 area = platform::u128{sheet.width} * sheet.height;
  platform::u128 placed = 0;
  for (const auto& p : sheet.placements) placed += platform::u128{p.width} * p.height;
  if (area == 0 || placed >= area) return 0;
  // The division below needs a remainder smaller than the area and yields at most 31, so the
  // wholly free sheet is answered here.
  if (placed == 0) return 32;
  // floor(free × 32 / area) by five steps of long division, so nothing overflows even when the
  // area needs all 128 bits.
  platform::u128 r = area - placed;
  std::int64_t q = 0;
  for (int step = 0; step < 5; ++step) {
    // This asks whether 2r >= area without forming 2r, and r - (area - r) is the new remainder 2r
    // - area. With area 100 and 70 placed, r starts at 30 and q runs 0, 1, 2, 4, 9, which is
    // floor(30 × 32 / 100).
    if (r >= area - r) {
      q = 2 * q + 1;
      r -= area - r;
    } else {
      q = 2 * q;
      r += r;
    }
  }
  return q;
}

std::uint64_t near_free_rect_selection_count(std::uint64_t placements, std::uint64_t asked) {
  if (placements == 0) return 0;
  // At least one is selected even when none is asked for, but at least one placement is left out:
  // of 5 placements, asking 0 gives 1 and asking 9 gives 4, while a single placement gives 0.
  return std::min(placements - 1, std::max<std::uint64_t>(asked, 1));
}

void sort_texts_descending(std::vector<std::string>& texts) {
  // Distinct texts in the callers' lists, and equal texts are indistinguishable.
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return text_less(b, a); });
}

}  // namespace nesting_refined
