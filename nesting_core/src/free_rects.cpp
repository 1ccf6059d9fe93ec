// Maximal free rectangles of a finished sheet and reusable-waste metrics.
#include "nesting_core/free_rects.hpp"

#include <algorithm>
#include <tuple>

#include "nesting_core/stock.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {
namespace {

using platform::sat_add;
using platform::sat_mul;
using platform::sat_sub;

// Writes the exclusive right and bottom edges of r and returns false when either sum overflows 64
// bits. The `&&` stops at the first overflow, so bottom may be left unwritten and callers must
// test the result before using the edges.
bool ends(const FreeRect& r, std::uint64_t& right, std::uint64_t& bottom) {
  return !__builtin_add_overflow(r.x, r.width, &right) && !__builtin_add_overflow(r.y, r.height, &bottom);
}

// Drops every rectangle inside another one; of identical ones the first stays. A rectangle goes
// even when the one containing it goes too. Only the pieces cut in this step (`fresh`) are tested:
// the list before the step held no rectangle inside another, and a piece lies inside the
// rectangle it was cut from, so a rectangle carried over unchanged is never inside anything.
void remove_contained(std::vector<FreeRect>& list, const std::vector<std::uint8_t>& fresh,
                      std::vector<std::uint8_t>& removed) {
  const std::size_t n = list.size();
  removed.assign(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!fresh[i]) continue;
    std::uint64_t ar = 0, ab = 0;
    if (!ends(list[i], ar, ab)) continue;
    const FreeRect& a = list[i];
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const FreeRect& b = list[j];
      if (a.x < b.x || a.y < b.y) continue;
      std::uint64_t br = 0, bb = 0;
      if (!ends(b, br, bb)) continue;
      // The index test lets one of several identical rectangles survive: with equal pieces at 2
      // and 5, the one at 2 ignores 5, while the one at 5 finds 2 and goes.
      if (ar <= br && ab <= bb && (a != b || j < i)) {
        removed[i] = 1;
        any = true;
        break;
      }
    }
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Compacts in place and keeps the order; out never passes i, so no unread entry is
    // overwritten.
    if (!removed[i]) list[out++] = list[i];
  }
  list.resize(out);
}

}  // namespace

// Starts with the whole usable area as one free rectangle and cuts each placement out of every
// rectangle it meets. The results may overlap each other, so their areas must not be added up.
std::vector<FreeRect> compute_free_rectangles(const SheetLayout& sheet, const Margins& m, std::uint64_t kerf) {
  std::vector<FreeRect> list;
  const auto usable = usable_size(sheet.width, sheet.height, m);
  if (!usable) return list;
  const std::uint64_t right_edge = sheet.width - m.right;
  const std::uint64_t bottom_edge = sheet.height - m.bottom;
  list.push_back(FreeRect{m.left, m.top, usable->width, usable->height});
  std::vector<FreeRect> next;
  std::vector<std::uint8_t> removed, fresh;
  for (const Placement& p : sheet.placements) {
    if (list.empty()) break;
    // The kerf is charged to the right and bottom of a part, but clipped at the usable edge. With
    // right_edge 100, x 60, width 38 and kerf 3, the blocked width is min(41, 40) = 40.
    const FreeRect u{p.x, p.y, std::min(sat_add(p.width, kerf), sat_sub(right_edge, p.x)),
                     std::min(sat_add(p.height, kerf), sat_sub(bottom_edge, p.y))};
    std::uint64_t ur = 0, ub = 0;
    const bool u_ok = ends(u, ur, ub);
    next.clear();
    fresh.clear();
    auto cut = [&](const FreeRect& f) {
      next.push_back(f);
      fresh.push_back(1);
    };
    for (const FreeRect& r : list) {
      std::uint64_t rr = 0, rb = 0;
      if (!ends(r, rr, rb) || !u_ok) continue;
      // Edges are exclusive, so rectangles that merely touch do not intersect. A placement clipped
      // to zero width or height also lands here and cuts nothing.
      if (std::max(r.x, u.x) >= std::min(rr, ur) || std::max(r.y, u.y) >= std::min(rb, ub)) {
        next.push_back(r);
        fresh.push_back(0);
        continue;
      }
      // Up to four strips remain, full width above and below, full height left and right. Cutting
      // 40 × 20 from the top-left of 100 × 50 at the origin leaves 100 × 30 at (0, 20) and 60 × 50
      // at (40, 0), which share a corner region.
      if (r.y < u.y && r.width > 0) cut({r.x, r.y, r.width, u.y - r.y});
      if (r.width > 0 && ub < rb) cut({r.x, ub, r.width, rb - ub});
      if (r.x < u.x && r.height > 0) cut({r.x, r.y, u.x - r.x, r.height});
      if (r.height > 0 && ur < rr) cut({ur, r.y, rr - ur, r.height});
    }
    // Has to run after each placement, because the next pass relies on a list without nested
    // rectangles.
    remove_contained(next, fresh, removed);
    list.swap(next);
  }
  // Cuts always have positive sides, so only the initial usable rectangle can be dropped here.
  std::erase_if(list, [](const FreeRect& r) { return r.width == 0 || r.height == 0; });
  std::stable_sort(list.begin(), list.end(), [](const FreeRect& a, const FreeRect& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  return list;
}

ReusableWasteMetrics compute_reusable_waste_metrics(const NestingProjectWire& project,
                                                    std::span<const SheetLayout> sheets,
                                                    std::uint64_t min_w, std::uint64_t min_h) {
  ReusableWasteMetrics out;
  out.minimum_reusable_width = min_w;
  out.minimum_reusable_height = min_h;
  std::uint64_t purchased = 0;
  std::uint64_t placed = 0;
  for (const auto& sheet : sheets) {
    platform::sat_add_to(purchased, sat_mul(sheet.width, sheet.height));
    for (const auto& p : sheet.placements) platform::sat_add_to(placed, sat_mul(p.width, p.height));
  }
  // The minimum size may be met either way round: a minimum of 10 × 50 accepts a 60 × 12
  // rectangle.
  auto qualifies = [&](const FreeRect& r) {
    return (r.width >= min_w && r.height >= min_h) || (r.width >= min_h && r.height >= min_w);
  };
  // Ranking of a sheet's candidates: area, shorter side, longer side descending; y, x ascending.
  auto rank = [](const FreeRect& r) {
    // The complements reverse the order of y and x, so the greatest tuple has the smallest
    // coordinates.
    return std::tuple(sat_mul(r.width, r.height), std::min(r.width, r.height), std::max(r.width, r.height),
                      ~r.y, ~r.x);
  };
  std::optional<FreeRect> overall;
  for (const auto& sheet : sheets) {
    const StockSheetType* stock = find_stock_type(project, sheet.stock_type_id);
    if (!stock) continue;
    std::optional<FreeRect> best;
    for (const FreeRect& r : compute_free_rectangles(sheet, stock->margins, project.kerf)) {
      // Full ties are rectangles at one corner with swapped sides. The list is sorted by width
      // there, so of 20 × 30 and 30 × 20 the wider one wins.
      if (qualifies(r) && (!best || rank(r) >= rank(*best))) best = r;  // a full tie: the later one
    }
    if (!best) continue;
    const std::uint64_t area = sat_mul(best->width, best->height);
    ++out.sheets_with_reusable_area;
    // One rectangle per sheet is counted, since overlapping ones would count the same area twice.
    platform::sat_add_to(out.reusable_area_score, area);
    const auto headline = [](const FreeRect& r) {
      return std::tuple(sat_mul(r.width, r.height), std::min(r.width, r.height));
    };
    // The strict comparison keeps the earlier sheet on equal area and shorter side.
    if (!overall || headline(*best) > headline(*overall)) {
      overall = best;
      out.largest_reusable_rect_sheet_index = sheet.sheet_index;
    }
  }
  if (overall) {
    out.largest_reusable_rect_area = sat_mul(overall->width, overall->height);
    out.largest_reusable_rect_width = overall->width;
    out.largest_reusable_rect_height = overall->height;
    out.largest_reusable_rect_x = overall->x;
    out.largest_reusable_rect_y = overall->y;
  }
  // Parts are counted without kerf, so kerf loss ends up here. A sheet of 10000 with 6000 placed
  // and a best rectangle of 3000 gives 1000.
  out.fragmented_waste_area = sat_sub(sat_sub(purchased, placed), out.reusable_area_score);
  return out;
}

}  // namespace nesting_core
