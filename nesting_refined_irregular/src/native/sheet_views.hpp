// Borrowed, sorted views of a layout's sheets as their sheet keys order them, for the state
// identity and the sheet-key distance, which must agree on that order.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nesting_refined_irregular/native/state.hpp"

namespace nesting_refined_irregular::native_detail {

// One placement as its sheet key sees it, borrowed from the layout; ordered as the key's items.
struct ItemView {
  std::string_view type;
  std::uint16_t orientation;
  std::int64_t x;
  std::int64_t y;
  friend std::strong_ordering operator<=>(const ItemView& a, const ItemView& b) {
    if (auto c = a.type.compare(b.type); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a.orientation <=> b.orientation; c != 0) return c;
    if (auto c = a.x <=> b.x; c != 0) return c;
    return a.y <=> b.y;
  }
  friend bool operator==(const ItemView&, const ItemView&) = default;
};

// The sheets of one layout as borrowed keys: every sheet's items sorted in one buffer, and the
// sheets in ascending key order. The buffers are reused by the calling thread.
struct SheetViews {
  const SheetList* sheets = nullptr;
  std::vector<ItemView> items;
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> order;

  std::span<const ItemView> range(std::uint32_t k) const {
    return std::span<const ItemView>(items.data() + starts[k], starts[k + 1] - starts[k]);
  }
  // Three-way order of sheet a of this layout against sheet b of another, as NativeSheetKey orders.
  std::strong_ordering compare(std::uint32_t a, const SheetViews& other, std::uint32_t b) const {
    const auto& sa = (*sheets)[a];
    const auto& sb = (*other.sheets)[b];
    if (auto c = std::string_view(sa.stock_type_id).compare(sb.stock_type_id); c != 0)
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = sa.width <=> sb.width; c != 0) return c;
    if (auto c = sa.height <=> sb.height; c != 0) return c;
    const auto ra = range(a);
    const auto rb = other.range(b);
    return std::lexicographical_compare_three_way(ra.begin(), ra.end(), rb.begin(), rb.end());
  }
  void build(const SheetList& list) {
    sheets = &list;
    items.clear();
    starts.clear();
    order.clear();
    for (std::size_t k = 0; k < list.size(); ++k) {
      starts.push_back(items.size());
      for (const auto& p : list[k].placements)
        items.push_back({p.part_type_id, p.orientation_id, p.translation.x, p.translation.y});
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(starts.back()), items.end());
      order.push_back(static_cast<std::uint32_t>(k));
    }
    starts.push_back(items.size());
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return compare(a, *this, b) < 0; });
  }
};

}  // namespace nesting_refined_irregular::native_detail
