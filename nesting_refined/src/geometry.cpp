// Operations on finished sheets and the geometric actions built from them: compaction, repack,
// freeing the far strip of a sheet, evacuating a sheet, moving one part, and the constructive
// rebuild; each works on copies of the decoded sheets and is validated before it is adopted.
#include "nesting_refined/geometry.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

#include "nesting_core/instances.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_refined/construction.hpp"
#include "nesting_refined/orderings.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;

namespace {

// a + b, or none on overflow.
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// start + length + kerf <= other, a clause that fails when a sum overflows.
bool ends_before(std::uint64_t start, std::uint64_t length, std::uint64_t kerf, std::uint64_t other) {
  auto e = checked_add(start, length);
  if (!e) return false;
  e = checked_add(*e, kerf);
  return e && *e <= other;
}

bool kerf_separated(const Placement& a, const Placement& b, std::uint64_t kerf) {
  return ends_before(a.x, a.width, kerf, b.x) || ends_before(b.x, b.width, kerf, a.x) ||
         ends_before(a.y, a.height, kerf, b.y) || ends_before(b.y, b.height, kerf, a.y);
}

const nesting_core::PartType* find_part_type(const nesting_core::NestingProjectWire& project, std::string_view id) {
  for (const auto& t : project.parts)
    if (t.id == id) return &t;
  return nullptr;
}

std::uint64_t& coordinate(Placement& p, std::uint8_t axis) { return axis == 0 ? p.x : p.y; }

}  // namespace

// ---- measures --------------------------------------------------------------------------------

std::uint64_t placement_far_edge(const Placement& p, std::uint8_t axis) {
  return axis == 0 ? platform::sat_add(p.x, p.width) : platform::sat_add(p.y, p.height);
}

SheetExtentKey sheet_extent_key(std::span<const Placement> placements, std::uint8_t axis) {
  std::uint64_t w = 0, h = 0;
  for (const auto& p : placements) {
    w = std::max(w, platform::sat_add(p.x, p.width));
    h = std::max(h, platform::sat_add(p.y, p.height));
  }
  SheetExtentKey k;
  k.area = u128{w} * h;
  k.primary = axis == 0 ? w : h;
  k.secondary = axis == 0 ? h : w;
  return k;
}

std::optional<UsableRect> stock_usable_rect(std::span<const nesting_core::StockSheetType> stock,
                                            std::string_view stock_type_id) {
  for (const auto& st : stock) {
    if (st.id != stock_type_id) continue;
    const auto size = nesting_core::usable_size(st);
    if (!size) return std::nullopt;
    return UsableRect{st.margins.left, st.margins.top, size->width, size->height};
  }
  return std::nullopt;
}

void take_placements_beyond(std::vector<Placement>& placements, std::uint8_t axis, std::uint64_t threshold,
                            std::vector<Placement>& removed) {
  std::vector<Placement> kept;
  kept.reserve(placements.size());
  for (auto& p : placements) {
    if (placement_far_edge(p, axis) > threshold) removed.push_back(std::move(p));
    else kept.push_back(std::move(p));
  }
  placements = std::move(kept);
}

void normalise_physical_sheets(std::vector<SheetLayout>& sheets) {
  std::erase_if(sheets, [](const SheetLayout& s) { return s.placements.empty(); });
  renumber_physical_sheets(sheets);
}

void renumber_physical_sheets(std::vector<SheetLayout>& sheets) {
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].sheet_index = i;
    std::uint32_t same = 0;
    for (std::size_t j = 0; j < i; ++j) same += sheets[j].stock_type_id == sheets[i].stock_type_id ? 1 : 0;
    sheets[i].stock_instance_index = same;
  }
}

// ---- orderings -------------------------------------------------------------------------------

namespace {

// The rectangle of a candidate position as the ranking reads it.
struct SpotKey {
  std::uint64_t x, y, w, h;
  bool rotated;
};
SpotKey spot_of(const Placement& p) { return {p.x, p.y, p.width, p.height, p.rotated}; }

// The candidate ranking of one part on one sheet with extents `primary` and `secondary`.
struct FarEdgeOrder {
  std::uint8_t axis;
  std::uint64_t primary, secondary;
  bool operator()(const SpotKey& a, const SpotKey& b) const {
    auto far = [](std::uint64_t c, std::uint64_t l) { return platform::sat_add(c, l); };
    const std::uint64_t fa = axis == 0 ? far(a.x, a.w) : far(a.y, a.h), fb = axis == 0 ? far(b.x, b.w) : far(b.y, b.h);
    const std::uint64_t ca = axis == 0 ? far(a.y, a.h) : far(a.x, a.w), cb = axis == 0 ? far(b.y, b.h) : far(b.x, b.w);
    const std::uint64_t ea = std::max(primary, fa), eb = std::max(primary, fb);
    if (ea != eb) return ea < eb;
    const u128 qa = u128{ea} * std::max(secondary, ca), qb = u128{eb} * std::max(secondary, cb);
    if (qa != qb) return qa < qb;
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return !a.rotated && b.rotated;
  }
};

}  // namespace

void stable_sort_placements_by_far_edge(std::vector<Placement>& c, std::uint8_t axis, std::uint64_t primary,
                                        std::uint64_t secondary) {
  const FarEdgeOrder order{axis, primary, secondary};
  std::stable_sort(c.begin(), c.end(),
                   [&](const Placement& a, const Placement& b) { return order(spot_of(a), spot_of(b)); });
}

void stable_sort_geometry_placements(std::vector<Placement>& placements) {
  std::stable_sort(placements.begin(), placements.end(), [](const Placement& a, const Placement& b) {
    const u128 aa = u128{a.width} * a.height, ba = u128{b.width} * b.height;
    if (aa != ba) return aa > ba;
    return std::max(a.width, a.height) > std::max(b.width, b.height);
  });
}

std::vector<std::uint64_t> stable_sort_sheets_by_placed_area(std::span<const SheetLayout> sheets) {
  std::vector<u128> placed(sheets.size(), 0);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    for (const auto& pl : sheets[i].placements) placed[i] += u128{pl.width} * pl.height;
  std::vector<std::uint64_t> order(sheets.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) { return placed[i] < placed[j]; });
  return order;
}

void stable_sort_problem_items_c(std::vector<const Placement*>& placements, std::uint64_t c) {
  const std::uint8_t axis = static_cast<std::uint8_t>(c % 2);
  std::stable_sort(placements.begin(), placements.end(), [&](const Placement* x, const Placement* y) {
    return placement_far_edge(*x, axis) > placement_far_edge(*y, axis);
  });
}

// ---- fit test and insertion positions --------------------------------------------------------

bool placement_fits_sheet(const nesting_core::NestingProjectWire& project, const SheetLayout& sheet,
                          const Placement& c) {
  const auto region = stock_usable_rect(project.stock, sheet.stock_type_id);
  if (!region) return false;
  const auto r = checked_add(c.x, c.width), b = checked_add(c.y, c.height);
  if (!r || !b) return false;
  if (c.x < region->x || c.y < region->y || *r > region->x + region->width || *b > region->y + region->height)
    return false;
  for (const auto& p : sheet.placements) {
    if (!checked_add(p.x, p.width) || !checked_add(p.y, p.height)) return false;
    if (!kerf_separated(p, c, project.kerf)) return false;
  }
  return true;
}

namespace {

// The placements of a sheet as the position walk along one axis reads them, sorted once for
// every part tried against the same placements: their ends (a kerf added) and starts along the
// axis (major) and across it (minor), and their numbers in the order of their minor starts.
struct PlacedIndex {
  bool overflow = false;  // a far edge overflows: nothing fits next to it
  std::uint64_t far_x = 0, far_y = 0;
  std::vector<std::uint64_t> major_ends, major_starts, minor_ends, minor_starts;
  std::vector<std::uint32_t> by_minor;
  // Places in `by_minor`, in the order of the major starts and of the major far edges: the
  // order in which the placements begin and cease to stand in the way of a stripe walked along
  // the axis.
  std::vector<std::uint32_t> by_major_start, by_major_end;
};

void index_placed(std::span<const SpotKey> placed, std::uint8_t axis, std::uint64_t kerf, PlacedIndex& ix) {
  ix.overflow = false;
  ix.far_x = ix.far_y = 0;
  ix.major_ends.clear();
  ix.major_starts.clear();
  ix.minor_ends.clear();
  ix.minor_starts.clear();
  ix.by_minor.clear();
  ix.by_major_start.clear();
  ix.by_major_end.clear();
  for (const auto& p : placed) {
    if (!checked_add(p.x, p.w) || !checked_add(p.y, p.h)) {
      ix.overflow = true;
      return;
    }
    ix.far_x = std::max(ix.far_x, p.x + p.w);
    ix.far_y = std::max(ix.far_y, p.y + p.h);
  }
  const bool along_x = axis == 0;
  for (std::uint32_t i = 0; i < placed.size(); ++i) {
    const auto& p = placed[i];
    const std::uint64_t pm = along_x ? p.x : p.y, pml = along_x ? p.w : p.h;
    const std::uint64_t pn = along_x ? p.y : p.x, pnl = along_x ? p.h : p.w;
    if (auto e = checked_add(pm + pml, kerf)) ix.major_ends.push_back(*e);
    if (auto e = checked_add(pn + pnl, kerf)) ix.minor_ends.push_back(*e);
    ix.major_starts.push_back(pm);
    ix.minor_starts.push_back(pn);
    ix.by_minor.push_back(i);
  }
  std::sort(ix.major_ends.begin(), ix.major_ends.end());
  std::sort(ix.major_starts.begin(), ix.major_starts.end());
  std::sort(ix.minor_ends.begin(), ix.minor_ends.end());
  std::sort(ix.minor_starts.begin(), ix.minor_starts.end());
  std::sort(ix.by_minor.begin(), ix.by_minor.end(), [&](std::uint32_t a, std::uint32_t b) {
    return (along_x ? placed[a].y : placed[a].x) < (along_x ? placed[b].y : placed[b].x);
  });
  auto start = [&](std::uint32_t k) {
    const auto& p = placed[ix.by_minor[k]];
    return along_x ? p.x : p.y;
  };
  auto end = [&](std::uint32_t k) {
    const auto& p = placed[ix.by_minor[k]];
    return along_x ? p.x + p.w : p.y + p.h;
  };
  for (std::uint32_t k = 0; k < ix.by_minor.size(); ++k) {
    ix.by_major_start.push_back(k);
    ix.by_major_end.push_back(k);
  }
  std::sort(ix.by_major_start.begin(), ix.by_major_start.end(),
            [&](std::uint32_t a, std::uint32_t b) { return start(a) < start(b); });
  std::sort(ix.by_major_end.begin(), ix.by_major_end.end(),
            [&](std::uint32_t a, std::uint32_t b) { return end(a) < end(b); });
}

// `ix` (of the placements before `placed[i]`) made the index of all up to `placed[i]`: each
// sorted list takes the new values in their place, as sorting them all again would give
// (placements with equal keys may stand in either order; the walk reads them alike).
void index_add(std::span<const SpotKey> placed, std::uint32_t i, std::uint8_t axis, std::uint64_t kerf,
               PlacedIndex& ix) {
  if (ix.overflow) return;
  const auto& p = placed[i];
  if (!checked_add(p.x, p.w) || !checked_add(p.y, p.h)) {
    ix.overflow = true;
    return;
  }
  ix.far_x = std::max(ix.far_x, p.x + p.w);
  ix.far_y = std::max(ix.far_y, p.y + p.h);
  const bool along_x = axis == 0;
  const std::uint64_t pm = along_x ? p.x : p.y, pml = along_x ? p.w : p.h;
  const std::uint64_t pn = along_x ? p.y : p.x, pnl = along_x ? p.h : p.w;
  auto put = [](std::vector<std::uint64_t>& v, std::uint64_t x) { v.insert(std::upper_bound(v.begin(), v.end(), x), x); };
  if (auto e = checked_add(pm + pml, kerf)) put(ix.major_ends, *e);
  if (auto e = checked_add(pn + pnl, kerf)) put(ix.minor_ends, *e);
  put(ix.major_starts, pm);
  put(ix.minor_starts, pn);
  auto minor_start = [&](std::uint32_t j) { return along_x ? placed[j].y : placed[j].x; };
  const auto q = static_cast<std::uint32_t>(
      std::upper_bound(ix.by_minor.begin(), ix.by_minor.end(), pn,
                       [&](std::uint64_t v, std::uint32_t j) { return v < minor_start(j); }) -
      ix.by_minor.begin());
  ix.by_minor.insert(ix.by_minor.begin() + q, i);
  for (auto& k : ix.by_major_start) k += k >= q ? 1 : 0;
  for (auto& k : ix.by_major_end) k += k >= q ? 1 : 0;
  auto start = [&](std::uint32_t k) {
    const auto& o = placed[ix.by_minor[k]];
    return along_x ? o.x : o.y;
  };
  auto end = [&](std::uint32_t k) {
    const auto& o = placed[ix.by_minor[k]];
    return along_x ? o.x + o.w : o.y + o.h;
  };
  ix.by_major_start.insert(std::upper_bound(ix.by_major_start.begin(), ix.by_major_start.end(), pm,
                                            [&](std::uint64_t v, std::uint32_t k) { return v < start(k); }),
                           q);
  ix.by_major_end.insert(std::upper_bound(ix.by_major_end.begin(), ix.by_major_end.end(), pm + pml,
                                          [&](std::uint64_t v, std::uint32_t k) { return v < end(k); }),
                         q);
}

// The buffers of one walk over insertion positions, kept between calls so that a walk
// allocates nothing once they have grown.
struct InsertionScratch {
  // A placement that stands in the way of positions m with `from` <= m < `until` along the
  // axis; the span of the minor coordinate it blocks is at the same place in `spans`.
  struct Blocker {
    std::uint64_t from;
    u128 until;
  };
  std::vector<SpotKey> spots, placed;
  std::vector<std::pair<u128, u128>> blocked, spans;
  // The same in 64 bits, the ends cut back to just past the last position walked across.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocked64, spans64;
  std::vector<Blocker> blockers;
  std::vector<std::uint64_t> xs, ys, standing;
  PlacedIndex index;
};

// Into `out`: the origin, the sorted `ends`, and every sorted `starts` value s >= `back`
// taken as s - `back`; sorted, without repeats.
void candidate_coordinates(std::uint64_t origin, const std::vector<std::uint64_t>& ends,
                           const std::vector<std::uint64_t>& starts, u128 back, std::vector<std::uint64_t>& out) {
  auto s = std::lower_bound(starts.begin(), starts.end(), back,
                            [](std::uint64_t v, const u128& b) { return u128{v} < b; });
  const std::uint64_t shift = static_cast<std::uint64_t>(std::min<u128>(back, ~std::uint64_t{0}));
  // The merge writes through a pointer and drops repeats as it goes; the origin, at the front,
  // is put in its place afterwards.
  out.resize(1 + ends.size() + static_cast<std::size_t>(starts.end() - s));
  std::uint64_t* const first = out.data();
  std::uint64_t* o = first;
  *o++ = origin;
  auto put = [&](std::uint64_t v) {
    if (o == first + 1 || o[-1] != v) *o++ = v;
  };
  auto e = ends.begin();
  while (e != ends.end() || s != starts.end()) {
    if (s == starts.end() || (e != ends.end() && *e <= *s - shift)) put(*e++);
    else put(*s++ - shift);
  }
  out.resize(static_cast<std::size_t>(o - first));
  // Only the origin can stand out of order, or repeat a value.
  if (out.size() > 1 && out[0] >= out[1]) {
    const auto at = std::lower_bound(out.begin() + 1, out.end(), origin);
    if (at != out.end() && *at == origin) out.erase(out.begin());
    else std::rotate(out.begin(), out.begin() + 1, at);
  }
}

// The ranked positions of a part of `type` among the rectangles `placed` (indexed in `ix` for
// this axis) on a sheet of `stock` with usable region `region`, best first, at most `limit`
// (> 0), into `out`. The caller has checked the part's material against the stock's.
void ranked_insertion_spots(const RefinedLayoutProblem& problem, const nesting_core::StockSheetType& stock,
                            const UsableRect& region, const nesting_core::PartType& type,
                            std::span<const SpotKey> placed, const PlacedIndex& ix, std::uint8_t axis,
                            std::uint64_t limit, Instant time_limit, InsertionScratch& s,
                            std::vector<SpotKey>& out) {
  out.clear();
  const std::uint64_t kerf = problem.project.kerf;
  const std::uint64_t right = region.x + region.width, bottom = region.y + region.height;
  // A placement whose far edges overflow fits nothing next to it.
  if (ix.overflow) return;
  const std::uint64_t primary_extent = axis == 0 ? ix.far_x : ix.far_y;
  const std::uint64_t secondary_extent = axis == 0 ? ix.far_y : ix.far_x;
  auto& spots = s.spots;
  auto& spans = s.spans;
  auto& blockers = s.blockers;
  auto& xs = s.xs;
  auto& ys = s.ys;
  auto& blocked = s.blocked;
  auto& standing = s.standing;  // bit b: blocker b stands in the way of the current stripe
  spots.clear();
  const FarEdgeOrder order{axis, primary_extent, secondary_extent};
  auto same_rect = [](const SpotKey& a, const SpotKey& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; };
  // A few best of many (`limit` <= 4) are kept as they are found: the best position of each
  // rectangle, the first `limit` rectangles by it, as a stable sort of all that drops the later
  // repeats of a rectangle would give. Two positions that tie in the ranking are the same
  // rectangle, so no order among rectangles hangs on which came first; and a position no
  // better than the last kept one is no better than any kept one of its own rectangle.
  const bool few = limit <= 4;
  std::array<SpotKey, 4> best{};
  std::size_t count = 0;
  auto rise = [&](std::size_t at) {
    for (; at > 0 && order(best[at], best[at - 1]); --at) std::swap(best[at], best[at - 1]);
  };
  auto offer = [&](const SpotKey& sp) {
    if (count == limit && !order(sp, best[count - 1])) return;
    std::size_t held = 0;
    while (held < count && !same_rect(best[held], sp)) ++held;
    if (held < count) {
      if (order(sp, best[held])) {
        best[held] = sp;
        rise(held);
      }
      return;
    }
    const std::size_t at = count < limit ? count++ : count - 1;
    best[at] = sp;
    rise(at);
  };
  bool stopped = false;
  std::uint32_t until_check = 0;
  for (const bool turned : {false, true}) {
    if (stopped) break;
    if (turned && !type.rotation_allowed) continue;
    if (!nesting_core::grain_compatible(nesting_core::placed_grain(type.grain_direction, turned),
                                        stock.grain_direction))
      continue;
    const std::uint64_t w = turned ? type.height : type.width;
    const std::uint64_t h = turned ? type.width : type.height;
    // Positions are walked along the axis (major) and across it (minor): the first ranking key
    // grows with the major coordinate, so the walk ends once `limit` positions rank strictly
    // before every position still ahead. The set of kept positions that can rank among the
    // first `limit` is the same in any walking order.
    const bool along_x = axis == 0;
    const std::uint64_t ml = along_x ? w : h, nl = along_x ? h : w;  // lengths along and across
    const std::uint64_t m_origin = along_x ? region.x : region.y, n_origin = along_x ? region.y : region.x;
    const std::uint64_t m_end = along_x ? right : bottom, n_end = along_x ? bottom : right;
    // The positions touching a placement's far side (a kerf apart) or ending a kerf before its
    // near side, and the region's origin.
    candidate_coordinates(m_origin, ix.major_ends, ix.major_starts, u128{ml} + kerf, xs);
    candidate_coordinates(n_origin, ix.minor_ends, ix.minor_starts, u128{nl} + kerf, ys);
    // Positions across from the first `y_fit` end inside the region.
    const std::size_t y_fit =
        nl <= n_end ? static_cast<std::size_t>(std::upper_bound(ys.begin(), ys.end(), n_end - nl) - ys.begin()) : 0;
    // In the order of the minor starts, which is the order of the blocked spans' starts: a part
    // at minor n clashes with p unless one ends a kerf before the other begins, and along the
    // axis at m unless m + ml + kerf <= pm or pm + pml + kerf <= m.
    blockers.clear();
    spans.clear();
    s.spans64.clear();
    // The walk across reads positions n <= n_end - nl only, where a span ending at or past
    // `cap` blocks as one ending at `cap`: then the spans fit in 64 bits.
    const bool narrow = nl > n_end || n_end - nl < ~std::uint64_t{0};
    const std::uint64_t cap = nl > n_end ? 0 : n_end - nl + (narrow ? 1 : 0);
    // In 64 bits: a position at n clashes with p when n >= pn + 1 - (nl + kerf), which, when
    // nl + kerf overflows, is every n; likewise along the axis.
    std::uint64_t span = 0, reach_back = 0;
    const bool span_over = __builtin_add_overflow(nl, kerf, &span);
    const bool reach_over = __builtin_add_overflow(ml, kerf, &reach_back);
    const std::size_t n_placed = ix.by_minor.size();
    blockers.resize(n_placed);
    if (narrow) s.spans64.resize(n_placed);
    else spans.resize(n_placed);
    for (std::size_t k = 0; k < n_placed; ++k) {
      const auto& p = placed[ix.by_minor[k]];
      const std::uint64_t pm = along_x ? p.x : p.y, pml = along_x ? p.w : p.h;
      const std::uint64_t pn = along_x ? p.y : p.x, pnl = along_x ? p.h : p.w;
      const std::uint64_t lo = !span_over && pn >= span ? pn - span + 1 : 0;
      if (narrow)
        s.spans64[k] = {lo, std::min(platform::sat_add(platform::sat_add(pn, pnl), kerf), cap)};
      else
        spans[k] = {lo, u128{pn} + pnl + kerf};
      const std::uint64_t from = !reach_over && pm >= reach_back ? pm - reach_back + 1 : 0;
      blockers[k] = {from, u128{pm} + pml + kerf};
    }
    // The first keys of the positions kept in this orientation never fall: how many there are,
    // the last one and how many share it.
    std::uint64_t kept_here = 0, last_reach = 0, at_last = 0;
    // The stripes are walked in increasing m: a blocker stands from its `from` and stops at its
    // `until`, which come in the orders of the major starts and far edges.
    standing.assign((blockers.size() + 63) / 64, 0);
    std::size_t next_start = 0, next_end = 0;
    // The positions from `from` up to `to` passed over at once, the clock read where a walk
    // through them one by one reads it; false when it says stop.
    auto pass_over = [&](std::size_t from, std::size_t to) {
      while (from < to) {
        const std::size_t span = to - from;
        if (until_check >= span) {
          until_check -= static_cast<std::uint32_t>(span);
          return true;
        }
        from += until_check;
        until_check = 31;
        if (problem.rect_geometry_should_stop(time_limit)) return false;
        ++from;
      }
      return true;
    };
    // The walk across a stripe reads the clock at each position up to the first that crosses
    // the region's edge.
    const std::size_t walk_end = y_fit < ys.size() ? y_fit + 1 : ys.size();
    // The stripes, on spans of 64 bits where they fit.
    auto walk = [&](const auto& spans, auto& blocked) {
      using Coord = decltype(spans[0].first);
      if (blocked.size() < blockers.size()) blocked.resize(blockers.size());
      std::size_t merged = 0;  // blocks in `blocked`
      bool first_stripe = true;
      for (std::uint64_t m : xs) {
        const auto me = checked_add(m, ml);
        if (!me || *me > m_end) break;  // later positions cross the region's edge as well
        if (m < m_origin) continue;
        const std::uint64_t reach = std::max(primary_extent, *me);
        // Kept in walking order, the first keys never fall.
        if (kept_here - (kept_here != 0 && last_reach == reach ? at_last : 0) >= limit) break;
        // The spans of the minor coordinate blocked by the placements that overlap this stripe,
        // merged; taken in the order of their starts, the spans merge as they come. When no
        // placement began or ceased to stand in the way, they are those of the stripe before.
        bool moved = first_stripe;
        first_stripe = false;
        for (; next_start < blockers.size() && blockers[ix.by_major_start[next_start]].from <= m; ++next_start) {
          standing[ix.by_major_start[next_start] / 64] |= std::uint64_t{1} << (ix.by_major_start[next_start] % 64);
          moved = true;
        }
        for (; next_end < blockers.size() && blockers[ix.by_major_end[next_end]].until <= m; ++next_end) {
          standing[ix.by_major_end[next_end] / 64] &= ~(std::uint64_t{1} << (ix.by_major_end[next_end] % 64));
          moved = true;
        }
        if (moved) {
          // Written through a pointer into room for every span, the open block held aside.
          auto* out = blocked.data();
          Coord lo = 0, hi = 0;
          bool open = false;
          for (std::size_t word = 0; word < standing.size(); ++word)
            for (std::uint64_t bits = standing[word]; bits != 0; bits &= bits - 1) {
              const auto& bl = spans[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
              if (open && bl.first <= hi) {
                if (bl.second > hi) hi = bl.second;
              } else {
                if (open) *out++ = {lo, hi};
                lo = bl.first;
                hi = bl.second;
                open = true;
              }
            }
          if (open) *out++ = {lo, hi};
          merged = static_cast<std::size_t>(out - blocked.data());
        }
        std::size_t next_block = 0;
        // Across one stripe the positions rank in the order they are walked (the same reach, a
        // farther edge across or, tied, a later coordinate), so once a few (`limit` <= 4) are
        // found in it, none after them can be kept: the rest of the stripe is passed over.
        std::uint64_t found_here = 0;
        for (std::size_t yi = 0; yi < ys.size(); ++yi) {
          const std::uint64_t n = ys[yi];
          // The clock is read once per batch of positions; the stop is as good as immediate.
          if (until_check-- == 0) {
            until_check = 31;
            if (problem.rect_geometry_should_stop(time_limit)) {
              stopped = true;
              break;
            }
          }
          if (yi >= y_fit) break;  // this and later positions cross the region's edge
          if (n < n_origin) continue;
          while (next_block < merged && blocked[next_block].second <= n) ++next_block;
          if (next_block < merged && n >= blocked[next_block].first) {
            // The positions up to the block's end are blocked as well: walk past them at once.
            const Coord until = blocked[next_block].second;
            const std::size_t to = static_cast<std::size_t>(
                std::lower_bound(ys.begin() + static_cast<std::ptrdiff_t>(yi) + 1,
                                 ys.begin() + static_cast<std::ptrdiff_t>(y_fit), until,
                                 [](std::uint64_t a, const Coord& v) { return Coord{a} < v; }) -
                ys.begin());
            if (!pass_over(yi + 1, to)) {
              stopped = true;
              break;
            }
            yi = std::max(yi, to - 1);
            continue;
          }
          const SpotKey sp = along_x ? SpotKey{m, n, w, h, turned} : SpotKey{n, m, w, h, turned};
          if (few) offer(sp);
          else spots.push_back(sp);
          if (kept_here == 0 || last_reach != reach) {
            last_reach = reach;
            at_last = 0;
          }
          ++at_last;
          ++kept_here;
          if (few && ++found_here == limit) {
            // What the rest of the stripe would add to the counts above changes no test of them.
            if (!pass_over(yi + 1, walk_end)) stopped = true;
            break;
          }
        }
        if (stopped) break;
      }
    };
    if (narrow) walk(s.spans64, s.blocked64);
    else walk(spans, blocked);
  }
  if (few) {
    out.assign(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(count));
    return;
  }
  std::stable_sort(spots.begin(), spots.end(), order);
  for (std::size_t i = 0; i < spots.size() && out.size() < limit; ++i)
    if (i == 0 || !same_rect(spots[i - 1], spots[i])) out.push_back(spots[i]);
}

}  // namespace

std::vector<Placement> sheet_insertion_candidates(const RefinedLayoutProblem& problem, const SheetLayout& sheet,
                                                  const Placement& part, std::uint8_t axis, std::uint64_t limit,
                                                  Instant time_limit) {
  std::vector<Placement> kept;
  const auto& project = problem.project;
  const auto* stock = nesting_core::find_stock_type(project, sheet.stock_type_id);
  const auto* type = find_part_type(project, part.part_type_id);
  if (stock == nullptr || type == nullptr || limit == 0) return kept;
  if (type->material_id && stock->material_id != type->material_id) return kept;
  const auto region = stock_usable_rect(project.stock, sheet.stock_type_id);
  if (!region) return kept;
  thread_local InsertionScratch scratch;
  thread_local std::vector<SpotKey> found;
  scratch.placed.clear();
  for (const auto& p : sheet.placements) scratch.placed.push_back(spot_of(p));
  index_placed(scratch.placed, axis, project.kerf, scratch.index);
  ranked_insertion_spots(problem, *stock, *region, *type, scratch.placed, scratch.index, axis, limit, time_limit,
                         scratch, found);
  kept.reserve(found.size());
  for (const SpotKey& sp : found) {
    Placement c = part;
    c.x = sp.x;
    c.y = sp.y;
    c.width = sp.w;
    c.height = sp.h;
    c.rotated = sp.rotated;
    kept.push_back(std::move(c));
  }
  return kept;
}
// The callers of the layout moves know this service by its older name.
std::vector<Placement> rect_insertion_candidates(const RefinedLayoutProblem& p, const SheetLayout& sheet,
                                                 const Placement& part, std::uint8_t axis, std::uint64_t limit,
                                                 Instant local_deadline) {
  return sheet_insertion_candidates(p, sheet, part, axis, limit, local_deadline);
}

// ---- compaction and repack -------------------------------------------------------------------

void compact_sheet(const RefinedLayoutProblem& problem, SheetLayout& sheet, std::uint8_t axis, Instant time_limit) {
  const std::uint64_t kerf = problem.project.kerf;
  auto& pl = sheet.placements;
  std::vector<std::size_t> idx(pl.size());
  for (int pass = 0; pass < 2; ++pass)
    for (const std::uint8_t ax : {axis, static_cast<std::uint8_t>(axis == 0 ? 1 : 0)}) {
      std::iota(idx.begin(), idx.end(), std::size_t{0});
      std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        return (ax == 0 ? pl[a].x : pl[a].y) < (ax == 0 ? pl[b].x : pl[b].y);
      });
      for (const std::size_t i : idx) {
        if (problem.rect_geometry_should_stop(time_limit)) return;
        const auto region = stock_usable_rect(problem.project.stock, sheet.stock_type_id);
        if (!region) return;
        Placement& c = pl[i];
        std::uint64_t next = ax == 0 ? region->x : region->y;
        const std::uint64_t here = ax == 0 ? c.x : c.y;
        for (std::size_t j = 0; j < pl.size(); ++j) {
          if (j == i) continue;
          const Placement& o = pl[j];
          // Only a placement that overlaps across the axis stands in the way.
          const bool apart = ax == 0 ? ends_before(c.y, c.height, kerf, o.y) || ends_before(o.y, o.height, kerf, c.y)
                                     : ends_before(c.x, c.width, kerf, o.x) || ends_before(o.x, o.width, kerf, c.x);
          if (apart) continue;
          const auto far = checked_add(ax == 0 ? o.x : o.y, ax == 0 ? o.width : o.height);
          const auto e = far ? checked_add(*far, kerf) : std::nullopt;
          if (e && *e <= here) next = std::max(next, *e);
        }
        coordinate(c, ax) = next;
      }
    }
}

std::optional<SheetLayout> repack_sheet(const RefinedLayoutProblem& problem, const SheetLayout& sheet,
                                        std::uint8_t axis, Instant time_limit) {
  if (sheet.placements.size() > 96) return std::nullopt;
  const std::size_t n = sheet.placements.size();
  const auto& parts = sheet.placements;
  const auto& project = problem.project;
  // The parts are named by their index in the sheet. Two parts of one class are equal in every
  // field (`same`), in every field but their position (`body`), or in their type (`kind`), so
  // the beam compares and tries them by number.
  std::vector<std::uint32_t> same(n), body(n), kind(n);
  std::vector<const nesting_core::PartType*> type(n, nullptr);
  const auto* stock = nesting_core::find_stock_type(project, sheet.stock_type_id);
  const auto region = stock_usable_rect(project.stock, sheet.stock_type_id);
  // Each class is named by its first part: the parts sorted by type, then the other fields of
  // their body, then position, make every class a run, whose least index names it.
  std::vector<std::uint32_t> by_class(n);
  std::iota(by_class.begin(), by_class.end(), std::uint32_t{0});
  std::sort(by_class.begin(), by_class.end(), [&](std::uint32_t i, std::uint32_t j) {
    const Placement& a = parts[i];
    const Placement& b = parts[j];
    if (const int c = a.part_type_id.compare(b.part_type_id); c != 0) return c < 0;
    if (const int c = a.part_instance_id.compare(b.part_instance_id); c != 0) return c < 0;
    if (const int c = a.label.compare(b.label); c != 0) return c < 0;
    if (a.order_id != b.order_id) return a.order_id < b.order_id;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.width != b.width) return a.width < b.width;
    if (a.height != b.height) return a.height < b.height;
    if (a.rotated != b.rotated) return a.rotated < b.rotated;
    return i < j;
  });
  auto name_runs = [&](std::vector<std::uint32_t>& name, auto&& equal) {
    for (std::size_t r = 0; r < n;) {
      std::size_t e = r + 1;
      std::uint32_t least = by_class[r];
      while (e < n && equal(parts[by_class[r]], parts[by_class[e]])) least = std::min(least, by_class[e++]);
      for (std::size_t k = r; k < e; ++k) name[by_class[k]] = least;
      r = e;
    }
  };
  name_runs(kind, [](const Placement& a, const Placement& b) { return a.part_type_id == b.part_type_id; });
  name_runs(body, [](const Placement& a, const Placement& b) {
    return a.part_type_id == b.part_type_id && a.part_instance_id == b.part_instance_id && a.label == b.label &&
           a.order_id == b.order_id;
  });
  name_runs(same, [](const Placement& a, const Placement& b) { return a == b; });
  for (std::uint32_t i = 0; i < n; ++i) {
    // A part that can go nowhere on this stock gets no positions; one type, one answer.
    if (kind[i] != i) {
      type[i] = type[kind[i]];
      continue;
    }
    const auto* t = find_part_type(project, parts[i].part_type_id);
    if (stock != nullptr && region && t != nullptr && !(t->material_id && stock->material_id != t->material_id))
      type[i] = t;
  }
  // A partial sheet: its parts' numbers and positions in placing order, the parts still to
  // place, and how far the placed ones reach.
  struct Entry {
    std::vector<std::uint32_t> part;
    std::vector<SpotKey> at;
    std::vector<std::uint32_t> remaining;
    std::uint64_t far_x = 0, far_y = 0;
    PlacedIndex index;  // of `at`, along the axis
  };
  // A child is its parent entry with one remaining part placed; it is built only when kept.
  struct Child {
    std::size_t parent = 0;
    std::size_t pos = 0;
    SpotKey at;
    SheetExtentKey key;
  };
  // The beam's buffers are kept between calls, so that a repack allocates nothing once they
  // have grown (a repack runs no other repack on its thread); the root entry is cleared here,
  // every other one is written whole when kept.
  thread_local std::vector<Entry> beam, next;
  beam.resize(1);
  {
    Entry& root = beam[0];
    root.part.clear();
    root.at.clear();
    root.far_x = root.far_y = 0;
    index_placed({}, axis, project.kerf, root.index);
  }
  beam[0].remaining.resize(n);
  std::iota(beam[0].remaining.begin(), beam[0].remaining.end(), std::uint32_t{0});
  // Repack order: area descending, then the longer side descending.
  std::stable_sort(beam[0].remaining.begin(), beam[0].remaining.end(), [&](std::uint32_t i, std::uint32_t j) {
    const Placement& a = parts[i];
    const Placement& b = parts[j];
    const u128 aa = u128{a.width} * a.height, ba = u128{b.width} * b.height;
    if (aa != ba) return aa > ba;
    return std::max(a.width, a.height) > std::max(b.width, b.height);
  });
  thread_local std::vector<Child> children;
  thread_local std::vector<std::uint32_t> tried;
  thread_local std::vector<SpotKey> spots;
  thread_local InsertionScratch scratch;
  auto same_spot = [](const SpotKey& a, const SpotKey& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.rotated == b.rotated;
  };
  auto same_child = [&](const Child& a, const Child& b) {
    const Entry& ea = beam[a.parent];
    const Entry& eb = beam[b.parent];
    if (!same_spot(a.at, b.at) || body[ea.remaining[a.pos]] != body[eb.remaining[b.pos]]) return false;
    if (a.parent != b.parent) {
      if (ea.part.size() != eb.part.size()) return false;
      for (std::size_t i = 0; i < ea.part.size(); ++i)
        if (body[ea.part[i]] != body[eb.part[i]] || !same_spot(ea.at[i], eb.at[i])) return false;
    }
    const auto& ra = ea.remaining;
    const auto& rb = eb.remaining;
    for (std::size_t i = 0, j = 0; i < ra.size() || j < rb.size(); ++i, ++j) {
      if (i == a.pos) ++i;
      if (j == b.pos) ++j;
      if ((i < ra.size()) != (j < rb.size())) return false;
      if (i < ra.size() && same[ra[i]] != same[rb[j]]) return false;
    }
    return true;
  };
  thread_local std::vector<const Child*> keep;
  for (std::size_t step = 0; step < n; ++step) {
    children.clear();
    for (std::size_t ei = 0; ei < beam.size(); ++ei) {
      const Entry& e = beam[ei];
      const std::uint64_t parent_primary = axis == 0 ? e.far_x : e.far_y;
      const std::uint64_t parent_secondary = axis == 0 ? e.far_y : e.far_x;
      tried.clear();
      const std::size_t span = std::min<std::size_t>(3, e.remaining.size());
      for (std::size_t pos = 0; pos < span; ++pos) {
        const std::uint32_t k = e.remaining[pos];
        if (std::find(tried.begin(), tried.end(), kind[k]) != tried.end()) continue;
        tried.push_back(kind[k]);
        if (type[k] != nullptr) {
          ranked_insertion_spots(problem, *stock, *region, *type[k], e.at, e.index, axis, 3, time_limit, scratch,
                                 spots);
          for (const SpotKey& c : spots) {
            const std::uint64_t own_x = platform::sat_add(c.x, c.w), own_y = platform::sat_add(c.y, c.h);
            SheetExtentKey key;
            key.primary = std::max(parent_primary, axis == 0 ? own_x : own_y);
            key.secondary = std::max(parent_secondary, axis == 0 ? own_y : own_x);
            key.area = u128{key.primary} * key.secondary;
            children.push_back({ei, pos, c, key});
          }
        }
        if (problem.rect_geometry_should_stop(time_limit)) return std::nullopt;
      }
    }
    // The beam order: least reach along the axis, then bounding area, then reach across.
    std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
      if (a.key.primary != b.key.primary) return a.key.primary < b.key.primary;
      if (a.key.area != b.key.area) return a.key.area < b.key.area;
      return a.key.secondary < b.key.secondary;
    });
    keep.clear();
    for (const auto& c : children) {
      if (!keep.empty() && same_child(*keep.back(), c)) continue;
      keep.push_back(&c);
      if (keep.size() == 6) break;
    }
    if (keep.empty()) return std::nullopt;
    next.resize(keep.size());
    for (std::size_t i = 0; i < keep.size(); ++i) {
      const Child& c = *keep[i];
      const Entry& parent = beam[c.parent];
      Entry& e = next[i];
      if (e.at.capacity() < n) {
        // A new partial sheet: room for every part once, so that it never grows again.
        e.part.reserve(n);
        e.at.reserve(n);
        e.remaining.reserve(n);
        for (auto* v : {&e.index.major_ends, &e.index.major_starts, &e.index.minor_ends, &e.index.minor_starts})
          v->reserve(n);
        for (auto* v : {&e.index.by_minor, &e.index.by_major_start, &e.index.by_major_end}) v->reserve(n);
      }
      e.part.assign(parent.part.begin(), parent.part.end());
      e.part.push_back(parent.remaining[c.pos]);
      e.at.assign(parent.at.begin(), parent.at.end());
      e.at.push_back(c.at);
      e.remaining.clear();
      for (std::size_t k = 0; k < parent.remaining.size(); ++k)
        if (k != c.pos) e.remaining.push_back(parent.remaining[k]);
      e.far_x = std::max(parent.far_x, platform::sat_add(c.at.x, c.at.w));
      e.far_y = std::max(parent.far_y, platform::sat_add(c.at.y, c.at.h));
      e.index = parent.index;
      index_add(e.at, static_cast<std::uint32_t>(e.at.size() - 1), axis, project.kerf, e.index);
    }
    beam.swap(next);
  }
  // The sheet's own fields, without a copy of the placements that are put anew.
  SheetLayout out;
  out.sheet_index = sheet.sheet_index;
  out.stock_instance_index = sheet.stock_instance_index;
  out.stock_type_id = sheet.stock_type_id;
  out.material_id = sheet.material_id;
  out.source_remnant_id = sheet.source_remnant_id;
  out.width = sheet.width;
  out.height = sheet.height;
  const Entry& best = beam.front();
  out.placements.reserve(best.part.size());
  for (std::size_t i = 0; i < best.part.size(); ++i) {
    Placement p = parts[best.part[i]];
    p.x = best.at[i].x;
    p.y = best.at[i].y;
    p.width = best.at[i].w;
    p.height = best.at[i].h;
    p.rotated = best.at[i].rotated;
    out.placements.push_back(std::move(p));
  }
  return out;
}
// ---- the geometric actions of a move ---------------------------------------------------------

namespace {

// The action on the work list; false when it does not apply or gives up.
bool apply_sheet_action(const RefinedLayoutProblem& p, std::vector<SheetLayout>& work, const GeometryAction& a,
                        Instant local) {
  const std::uint64_t count = work.size();
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, action::Rebuild>) {
          return false;
        } else if constexpr (std::is_same_v<T, action::Compact>) {
          if (x.axis > 1 || x.sheet >= count) return false;
          compact_sheet(p, work[x.sheet], x.axis, local);
          return true;
        } else if constexpr (std::is_same_v<T, action::Repack>) {
          if (x.axis > 1 || x.sheet >= count) return false;
          auto sheet = repack_sheet(p, work[x.sheet], x.axis, local);
          if (!sheet) return false;
          work[x.sheet] = std::move(*sheet);
          return true;
        } else if constexpr (std::is_same_v<T, action::FreeStrip>) {
          if (x.axis > 1 || x.sheet >= count) return false;
          SheetLayout strip = work[x.sheet];
          const auto region = stock_usable_rect(p.project.stock, strip.stock_type_id);
          if (!region) return false;
          const std::uint64_t far = sheet_extent_key(strip.placements, x.axis).primary;
          const std::uint64_t origin = x.axis == 0 ? region->x : region->y;
          if (far < origin) return false;
          const std::uint64_t depth = std::max<std::uint64_t>((far - origin) / 10, 1);
          if (far < depth) return false;
          const std::uint64_t limit = far - depth;
          std::vector<Placement> removed;
          take_placements_beyond(strip.placements, x.axis, limit, removed);
          if (removed.empty() || removed.size() > 8) return false;
          sort_placements_by_area_desc(removed);
          for (const Placement& r : removed) {
            const auto spots = sheet_insertion_candidates(p, strip, r, x.axis, 64, local);
            const auto it = std::find_if(spots.begin(), spots.end(),
                                         [&](const Placement& c) { return placement_far_edge(c, x.axis) <= limit; });
            if (it == spots.end()) return false;
            strip.placements.push_back(*it);
            if (p.rect_geometry_should_stop(local)) return false;
          }
          work[x.sheet] = std::move(strip);
          return true;
        } else if constexpr (std::is_same_v<T, action::Evacuate>) {
          if (x.axis > 1 || count < 2 || x.sheet >= count) return false;
          std::vector<Placement> moving = std::move(work[x.sheet].placements);
          work[x.sheet].placements.clear();
          if (moving.size() > 24) return false;
          sort_placements_by_area_desc(moving);
          for (const Placement& m : moving) {
            bool placed = false;
            for (std::uint64_t t = 0; t < count && !placed; ++t) {
              if (t == x.sheet) continue;
              auto c = sheet_insertion_candidates(p, work[t], m, x.axis, 1, local);
              if (!c.empty()) {
                work[t].placements.push_back(std::move(c.front()));
                placed = true;
              }
            }
            if (!placed || p.rect_geometry_should_stop(local)) return false;
          }
          return true;
        } else {
          static_assert(std::is_same_v<T, action::Insert>);
          if (x.axis > 1 || x.sheet >= count || x.part >= p.n()) return false;
          const std::string& id = p.instances[x.part].part_instance_id;
          for (auto& sheet : work) {
            auto it = std::find_if(sheet.placements.begin(), sheet.placements.end(),
                                   [&](const Placement& pl) { return pl.part_instance_id == id; });
            if (it == sheet.placements.end()) continue;
            const Placement m = *it;
            sheet.placements.erase(it);
            auto c = sheet_insertion_candidates(p, work[x.sheet], m, x.axis, 1, local);
            if (c.empty()) return false;
            work[x.sheet].placements.push_back(std::move(c.front()));
            return true;
          }
          return false;
        }
      },
      a);
}

}  // namespace

bool RefinedLayoutProblem::geometry_move(State& s, const GeometryAction& a) const {
  add_diag(Diag::physical_moves_attempted);
  const RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  if (!eval.layout) return false;
  const std::vector<SheetLayout>& current = eval.layout->sheets;
  std::optional<nesting_core::SolveResultWire> result;
  if (const auto* rebuild = std::get_if<action::Rebuild>(&a)) {
    result = rect_rebuild_layout(*this, current, *rebuild);
  } else {
    if (project.machine.require_guillotine || rect_problem_should_stop()) return false;
    // The local search asks the same actions of the same layouts again and again: an answer
    // that no stop cut short is kept and given again.
    const std::uint64_t key = fingerprint_rect_layout_state(s) ^ MoveHash{0x2545F4914F6CDD1DULL}(move::Geometry{a});
    bool known = false;
    {
      std::lock_guard lock(geometry_memo_mutex_);
      if (auto it = geometry_memo_.find(key);
          it != geometry_memo_.end() && it->second.action == a &&
          (it->second.input == eval.layout || it->second.input->sheets == current)) {
        known = true;
        if (it->second.output) result = *it->second.output;
      }
    }
    if (!known) {
      const Instant local = local_deadline(std::chrono::milliseconds(35));
      std::vector<SheetLayout> work = current;
      if (apply_sheet_action(*this, work, a, local)) {
        normalise_physical_sheets(work);
        // A check the solve's stop ends gives none, which no memo keeps (the stop test below).
        const StopTest stop = stop_test();
        if (work != current) result = rect_result_from_physical_layout(project, std::move(work), &stop);
      }
      if (result || !rect_geometry_should_stop(local)) {
        std::lock_guard lock(geometry_memo_mutex_);
        if (geometry_memo_.size() >= cache_limit(512)) geometry_memo_.clear();
        geometry_memo_.insert_or_assign(
            key, GeometryMemo{a, eval.layout, result ? std::make_shared<const nesting_core::SolveResultWire>(*result) : nullptr});
      }
    }
  }
  if (!result || result->sheets == current) return false;
  auto next = adopt_rect_layout_result(std::move(*result));
  if (!next) return false;
  add_diag(Diag::physical_moves_validated);
  s = std::move(*next);
  return true;
}

// ---- geometry moves of a state and their operator keys ----------------------------------------

std::vector<RefinedLayoutMove> RefinedLayoutProblem::rect_geometry_action_moves(const State& s,
                                                                                std::size_t limit) const {
  std::vector<Move> out;
  if (!physical_moves_enabled || n() <= 6 || project.machine.require_guillotine) return out;
  const RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  if (!eval.layout || eval.layout->sheets.empty()) return out;
  const auto& sheets = eval.layout->sheets;
  const std::uint64_t count = sheets.size();
  const std::uint64_t c = geometry_move_counter_.fetch_add(1);
  const std::uint8_t a = static_cast<std::uint8_t>(c % 2);
  // Two calls in three aim at the emptiest sheet, every third walks through the sheets.
  const std::uint64_t b = c % 3 != 0 ? stable_sort_sheets_by_placed_area(sheets).front() : (c / 3) % count;
  // The work on the sheet itself, then the moves that can empty it.
  for (std::uint8_t ax = 0; ax < 2; ++ax) out.push_back(move::Geometry{action::Compact{b, ax}});
  for (std::uint8_t ax = 0; ax < 2; ++ax) out.push_back(move::Geometry{action::FreeStrip{b, ax}});
  for (std::uint8_t ax = 0; ax < 2; ++ax) out.push_back(move::Geometry{action::Repack{b, ax}});
  if (count > 1) out.push_back(move::Geometry{action::Evacuate{b, a}});
  // The parts reaching farthest along the axis are inserted on the sheet the cycle names; when
  // that is their own sheet (always so with one sheet) the Insert moves the part within it.
  const std::uint64_t target = (b + c + 1) % count;
  std::vector<const nesting_core::Placement*> far(sheets[b].placements.size());
  for (std::size_t i = 0; i < far.size(); ++i) far[i] = &sheets[b].placements[i];
  stable_sort_problem_items_c(far, c);
  for (std::size_t i = 0; i < far.size() && i < 4; ++i)
    if (auto part = instance_index_of(far[i]->part_instance_id))
      out.push_back(move::Geometry{action::Insert{*part, target, a}});
  if (out.size() > limit) out.resize(limit);
  return out;
}

bool RefinedLayoutProblem::physical_geometry_allowed() const {
  return physical_moves_possible() && !project.machine.require_guillotine;
}

void RefinedLayoutProblem::local_family_keys(std::vector<refined_engine::OperatorKey>& out) const {
  using refined_engine::OperatorFamilyTag;
  using refined_engine::OperatorKey;
  if (physical_geometry_allowed())
    for (std::uint16_t id : {110, 111, 112, 114, 115}) out.push_back(OperatorKey::of(OperatorFamilyTag::Adapter, id));
  out.push_back(refined_engine::kGuidedKey);
  out.push_back(refined_engine::kRandomKey);
}

refined_engine::OperatorKey RefinedLayoutProblem::move_operator_key(const Move& m,
                                                                    refined_engine::OperatorKey step) const {
  const auto* g = std::get_if<move::Geometry>(&m);
  if (g == nullptr || step != refined_engine::kGuidedKey) return step;
  const std::uint16_t id = std::visit(
      [](const auto& x) -> std::uint16_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, action::Compact>) return 110;
        else if constexpr (std::is_same_v<T, action::Repack> || std::is_same_v<T, action::FreeStrip>) return 111;
        else if constexpr (std::is_same_v<T, action::Evacuate> || std::is_same_v<T, action::Insert>) return 112;
        else return x.suffix == 0 ? 114 : 115;
      },
      g->action);
  return refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, id);
}

}  // namespace nesting_refined
