// The base-support test and the exact centre-in-hull test of the partial rule.
#include "packing_box/support.hpp"

#include <algorithm>

#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace packing_box {
namespace {

using I = __int128;
using Point = std::pair<I, I>;

// The sign gives the turn from o over a to b: positive to the left, zero when the three are
// collinear. With o=(0,0), a=(2,0), b=(2,2) it is 2*2 - 0*2 = 4. Differences may go below zero,
// hence the signed type.
I cross(const Point& o, const Point& a, const Point& b) {
  return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

}  // namespace

namespace {

// Adds `delta` edges over the elementary spans [lo, hi) of `ys` below `node` (spans [l, r)).
void cover_spans(UnionScratch& s, std::size_t node, std::uint32_t l, std::uint32_t r, std::uint32_t lo,
                 std::uint32_t hi, bool opens) {
  if (hi <= l || r <= lo) return;
  // A node whose spans all lie inside takes the count itself and its children are not visited; a
  // closing edge with the same lo and hi stops at the same nodes.
  if (lo <= l && r <= hi) {
    if (opens) ++s.cover[node];
    else --s.cover[node];  // the same spans its opening edge covered
  } else {
    const std::uint32_t mid = l + (r - l) / 2;
    cover_spans(s, 2 * node, l, mid, lo, hi, opens);
    cover_spans(s, 2 * node + 1, mid, r, lo, hi, opens);
  }
  // Recomputed on the way back up, so length[1] ends as the covered y length of the whole strip. A
  // positive count here covers the node whatever its children hold; a leaf without one has no
  // children to read.
  if (s.cover[node] > 0) s.length[node] = s.ys[r] - s.ys[l];
  else if (r - l == 1) s.length[node] = 0;
  else s.length[node] = s.length[2 * node] + s.length[2 * node + 1];
}

}  // namespace

// Overlapping contacts count once. Three or more are swept along x, with a segment tree over the
// distinct y values holding the covered length.
std::uint64_t contact_union_area(std::span<const ContactRect> contacts, UnionScratch& scratch) {
  if (contacts.empty()) return 0;
  // Most raised boxes rest on one or two boxes: their union needs no sweep.
  auto area_of = [](const ContactRect& c) { return platform::u128(c.xh - c.xl) * (c.yh - c.yl); };
  if (contacts.size() == 1) return platform::sat_u64(area_of(contacts[0]));
  if (contacts.size() == 2) {
    const ContactRect& a = contacts[0];
    const ContactRect& b = contacts[1];
    // Not a rectangle unless `meet` holds: for disjoint contacts a low end passes its high end and
    // the unsigned difference would wrap. Squares 0..4 and 2..6 on both axes give 16 + 16 - 4 =
    // 28.
    const ContactRect both{std::max(a.xl, b.xl), std::min(a.xh, b.xh), std::max(a.yl, b.yl), std::min(a.yh, b.yh)};
    const bool meet = both.xl < both.xh && both.yl < both.yh;
    return platform::sat_u64(area_of(a) + area_of(b) - (meet ? area_of(both) : 0));
  }
  auto& ys = scratch.ys;
  ys.clear();
  for (const auto& c : contacts) {
    ys.push_back(c.yl);
    ys.push_back(c.yh);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  auto index_of = [&](std::uint64_t y) {
    return static_cast<std::uint32_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin());
  };
  auto& edges = scratch.edges;
  edges.clear();
  for (const auto& c : contacts) {
    const std::uint32_t lo = index_of(c.yl), hi = index_of(c.yh);
    edges.push_back({c.xl, lo, hi, true});
    edges.push_back({c.xh, lo, hi, false});
  }
  // Edges at one x may come in any order: no area lies between them.
  std::sort(edges.begin(), edges.end(), [](const UnionScratch::Edge& a, const UnionScratch::Edge& b) { return a.x < b.x; });
  const auto spans = static_cast<std::uint32_t>(ys.size() - 1);
  scratch.cover.assign(4 * static_cast<std::size_t>(spans), 0);
  scratch.length.assign(4 * static_cast<std::size_t>(spans), 0);
  platform::u128 area = 0;
  std::uint64_t at = edges.front().x;
  for (const auto& e : edges) {
    // The strip from `at` to this edge is added before the edge changes the cover. The first edge
    // adds nothing, as `at` starts at its x.
    area += platform::u128(scratch.length[1]) * (e.x - at);
    at = e.x;
    cover_spans(scratch, 1, 0, spans, e.lo, e.hi, e.opens);
  }
  return platform::sat_u64(area);
}

bool support_center_inside_contact_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                        std::span<const ContactRect> contacts, SupportScratch& scratch) {
  auto& pts = scratch.points;
  pts.clear();
  for (const auto& c : contacts) {
    // Doubled coordinates keep the centre, (x0 + x1) / 2, an integer when it is compared below.
    const I xl = I(c.xl) * 2, xh = I(c.xh) * 2, yl = I(c.yl) * 2, yh = I(c.yh) * 2;
    pts.push_back({xl, yl});
    pts.push_back({xl, yh});
    pts.push_back({xh, yl});
    pts.push_back({xh, yh});
  }
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return false;
  auto& hull = scratch.hull;
  hull.clear();
  // Monotone chain: lower hull, then upper hull, each without its last point.
  for (const auto& p : pts) {
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  // The upper chain may not pop into the finished lower one, so popping needs at least one upper
  // point beyond the shared corner.
  const std::size_t lower = hull.size() + 1;
  for (std::size_t k = pts.size() - 1; k-- > 0;) {
    const auto& p = pts[k];
    while (hull.size() >= lower && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  // The upper chain ends by pushing pts[0] again, which already opens the hull.
  hull.pop_back();
  if (hull.size() < 3) return false;
  const Point c{I(x0) + I(x1), I(y0) + I(y1)};
  for (std::size_t k = 0; k < hull.size(); ++k) {
    const auto& a = hull[k];
    const auto& b = hull[(k + 1) % hull.size()];
    // The hull runs counterclockwise, so an inner point is strictly left of each edge; on an edge
    // fails. A 10 x 10 base resting on x 0..5 has its doubled centre (10,10) on the edge x=10 and
    // is refused.
    if (cross(a, b, c) <= 0) return false;
  }
  return true;
}

bool support_center_inside_contact_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                        std::span<const ContactRect> contacts) {
  thread_local SupportScratch scratch;
  return support_center_inside_contact_hull(x0, y0, x1, y1, contacts, scratch);
}

bool check_box_support(SupportMode mode, std::uint8_t minimum_area_percent, const SpaceBox& box,
                       std::span<const SpaceBox> placed, SupportScratch& scratch) {
  if (mode == SupportMode::none) return true;
  if (box.z0 == 0) return true;
  auto& contacts = scratch.contacts;
  contacts.clear();
  platform::u128 area = 0;
  for (const auto& b : placed) {
    // Only tops exactly level with the base carry it; a gap of one unit is no support.
    if (b.z1 != box.z0) continue;
    const std::uint64_t xl = std::max(box.x0, b.x0), xh = std::min(box.x1, b.x1);
    const std::uint64_t yl = std::max(box.y0, b.y0), yh = std::min(box.y1, b.y1);
    if (xl >= xh || yl >= yh) continue;
    contacts.push_back({xl, xh, yl, yh});
    // A plain sum, equal to the union only while the placed boxes do not overlap one another.
    area += platform::u128(xh - xl) * (yh - yl);
  }
  const platform::u128 base = platform::u128(box.x1 - box.x0) * (box.y1 - box.y0);
  if (mode == SupportMode::full_base) return area == base;
  // Cross-multiplied to avoid rounding: at 60 percent of a 100 x 100 base, an area of 5999 gives
  // 599900 < 600000 and fails.
  if (area * 100 < platform::u128(minimum_area_percent) * base) return false;
  return support_center_inside_contact_hull(box.x0, box.y0, box.x1, box.y1, contacts, scratch);
}

bool check_box_support(SupportMode mode, std::uint8_t minimum_area_percent, const SpaceBox& box,
                       std::span<const SpaceBox> placed) {
  // One scratch per thread keeps its capacity between calls; the called overload clears the
  // contacts before use.
  thread_local SupportScratch scratch;
  return check_box_support(mode, minimum_area_percent, box, placed, scratch);
}

}  // namespace packing_box
