// File: nesting_geometry/src/collision.cpp
//
// Prepared polygons, ear clipping and the exact pair tests.
#include "nesting_geometry/collision.hpp"

#include <algorithm>
#include <queue>

#include "exact.hpp"

namespace nesting_geometry {
namespace {

using detail::orientation;

// Projection of p + shift onto the normal (y1 - y2, x2 - x1) of an edge, in one 128-bit sum.
// Within the safe limit it is exact; beyond it (only through the public axis tests) it wraps.
i128 project(i128 nx, i128 ny, Point p, Point shift) {
  using detail::wrap_add;
  using detail::wrap_mul;
  return wrap_add(wrap_mul(nx, i128{p.x} + shift.x), wrap_mul(ny, i128{p.y} + shift.y));
}

struct Extent {
  i128 lo;
  i128 hi;
};

Extent extent(i128 nx, i128 ny, std::span<const Point> pts, Point shift) {
  Extent e{project(nx, ny, pts[0], shift), 0};
  e.hi = e.lo;
  for (const auto& p : pts) {
    const i128 v = project(nx, ny, p, shift);
    e.lo = std::min(e.lo, v);
    e.hi = std::max(e.hi, v);
  }
  return e;
}

bool axis_separates(Point e1, Point e2, std::span<const Point> a, Point as, std::span<const Point> b, Point bs) {
  if (a.empty() || b.empty()) return true;
  const i128 nx = i128{e1.y} - e2.y, ny = i128{e2.x} - e1.x;
  const Extent ea = extent(nx, ny, a, as), eb = extent(nx, ny, b, bs);
  return ea.lo >= eb.hi || eb.lo >= ea.hi;
}

// The same axis test where every moved point is within the safe limit, as in a placed pair whose
// bounds were checked: normals within 2 × 10^9 and points within 10^9 keep every projection
// within 4 × 10^18, so 64 bits hold it exactly and the answer is the 128-bit one.
struct Extent64 {
  std::int64_t lo;
  std::int64_t hi;
};

std::int64_t project64(std::int64_t nx, std::int64_t ny, Point p, Point shift) {
  return nx * (p.x + shift.x) + ny * (p.y + shift.y);
}

Extent64 extent64(std::int64_t nx, std::int64_t ny, std::span<const Point> pts, Point shift) {
  Extent64 e{project64(nx, ny, pts[0], shift), 0};
  e.hi = e.lo;
  for (const auto& p : pts) {
    const std::int64_t v = project64(nx, ny, p, shift);
    e.lo = std::min(e.lo, v);
    e.hi = std::max(e.hi, v);
  }
  return e;
}

// Whether the other point list, moved by ts, lies wholly on one side of the own extent on the
// normal (nx, ny), as axis_separates compares them: the scan ends as soon as the other's points
// reach past both ends of the own extent from inside (other.hi > own.lo and other.lo < own.hi),
// which already rules the axis out.
bool other_beyond_extent(std::int64_t nx, std::int64_t ny, Extent64 own, std::span<const Point> other, Point ts) {
  if (other.empty()) return true;
  std::int64_t lo = project64(nx, ny, other[0], ts), hi = lo;
  for (const auto& p : other) {
    const std::int64_t v = project64(nx, ny, p, ts);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    if (hi > own.lo && lo < own.hi) return false;
  }
  return own.lo >= hi || lo >= own.hi;
}

// The 64-bit axis test of the normal of an edge of `own`, the own polygon projected whole.
bool own_axis_separates_within_limit(Point e1, Point e2, std::span<const Point> own, Point os,
                                     std::span<const Point> other, Point ts) {
  if (own.empty()) return true;
  const std::int64_t nx = e1.y - e2.y, ny = e2.x - e1.x;
  return other_beyond_extent(nx, ny, extent64(nx, ny, own, os), other, ts);
}

// The same with the own polygon's unmoved extent on the edge's normal given: moving it by the
// shift's projection gives the extent of the moved vertices exactly (the moved values are within
// 4 × 10^18, the shift's projection within 8 × 10^18).
bool cached_own_axis_separates_within_limit(Point e1, Point e2, std::array<std::int64_t, 2> own, Point os,
                                            std::span<const Point> other, Point ts) {
  const std::int64_t nx = e1.y - e2.y, ny = e2.x - e1.x;
  const std::int64_t shift = nx * os.x + ny * os.y;
  return other_beyond_extent(nx, ny, Extent64{own[0] + shift, own[1] + shift}, other, ts);
}

// The edge-normal axis test of two triangles, in 128 bits.
bool triangles_overlap(const PolygonTriangle& s, Point ss, const PolygonTriangle& t, Point ts) {
  const Point sa[3] = {s.a, s.b, s.c};
  const Point ta[3] = {t.a, t.b, t.c};
  for (int k = 0; k < 3; ++k) {
    const Point e1{sa[k].x + ss.x, sa[k].y + ss.y}, e2{sa[(k + 1) % 3].x + ss.x, sa[(k + 1) % 3].y + ss.y};
    if (axis_separates(e1, e2, sa, ss, ta, ts)) return false;
  }
  for (int k = 0; k < 3; ++k) {
    const Point e1{ta[k].x + ts.x, ta[k].y + ts.y}, e2{ta[(k + 1) % 3].x + ts.x, ta[(k + 1) % 3].y + ts.y};
    if (axis_separates(e1, e2, sa, ss, ta, ts)) return false;
  }
  return true;
}

// triangles_overlap for a placed pair within the safe limit, in 64 bits. On the normal of an
// edge both ends of that edge project alike, so the own triangle's extent comes from one end and
// the opposite vertex.
bool triangles_overlap_within_limit(const PolygonTriangle& s, Point ss, const PolygonTriangle& t, Point ts) {
  const Point sa[3] = {{s.a.x + ss.x, s.a.y + ss.y}, {s.b.x + ss.x, s.b.y + ss.y}, {s.c.x + ss.x, s.c.y + ss.y}};
  const Point ta[3] = {{t.a.x + ts.x, t.a.y + ts.y}, {t.b.x + ts.x, t.b.y + ts.y}, {t.c.x + ts.x, t.c.y + ts.y}};
  const auto separates = [](const Point* own, const Point* other, int k) {
    const Point e1 = own[k], e2 = own[(k + 1) % 3], o = own[(k + 2) % 3];
    const std::int64_t nx = e1.y - e2.y, ny = e2.x - e1.x;
    const std::int64_t pe = nx * e1.x + ny * e1.y, po = nx * o.x + ny * o.y;
    const std::int64_t v0 = nx * other[0].x + ny * other[0].y, v1 = nx * other[1].x + ny * other[1].y,
                       v2 = nx * other[2].x + ny * other[2].y;
    return std::min(pe, po) >= std::max({v0, v1, v2}) || std::min({v0, v1, v2}) >= std::max(pe, po);
  };
  for (int k = 0; k < 3; ++k)
    if (separates(sa, ta, k)) return false;
  for (int k = 0; k < 3; ++k)
    if (separates(ta, sa, k)) return false;
  return true;
}

bool boxes_apart(const BoundingBox& a, const BoundingBox& b) {
  return b.min_y >= a.max_y || b.min_x >= a.max_x || a.min_x >= b.max_x || a.min_y >= b.max_y;
}

// A box moved by a shift.
BoundingBox moved_box(const BoundingBox& b, Point shift) {
  return {b.min_x + shift.x, b.min_y + shift.y, b.max_x + shift.x, b.max_y + shift.y};
}

// The bounds of a triangle moved by a shift.
BoundingBox triangle_bounds(const PolygonTriangle& t, Point shift) {
  return {std::min({t.a.x, t.b.x, t.c.x}) + shift.x, std::min({t.a.y, t.b.y, t.c.y}) + shift.y,
          std::max({t.a.x, t.b.x, t.c.x}) + shift.x, std::max({t.a.y, t.b.y, t.c.y}) + shift.y};
}

// Below this many vertices in a convex pair the axis tests scan every point.
constexpr std::size_t kCaliperVertices = 64;

// A walk around a counter-clockwise convex point list that keeps the vertex of largest projection
// onto a direction that turns counter-clockwise from one call to the next: such a vertex only
// moves forward, so a whole turn of directions costs one turn of the list.
struct SupportWalk {
  std::span<const Point> pts;
  Point shift;
  std::size_t k = 0;
  std::int64_t projection(std::int64_t nx, std::int64_t ny, std::size_t i) const {
    return nx * (pts[i].x + shift.x) + ny * (pts[i].y + shift.y);
  }
  // The largest projection onto (nx, ny); the first call scans the whole list.
  std::int64_t largest(std::int64_t nx, std::int64_t ny, bool first) {
    const std::size_t n = pts.size();
    if (first) {
      for (std::size_t i = 1; i < n; ++i)
        if (projection(nx, ny, i) > projection(nx, ny, k)) k = i;
      return projection(nx, ny, k);
    }
    std::int64_t here = projection(nx, ny, k);
    for (std::size_t steps = 0; steps < n; ++steps) {
      const std::size_t next = (k + 1) % n;
      const std::int64_t there = projection(nx, ny, next);
      if (there < here) break;
      k = next;
      here = there;
    }
    return here;
  }
};

// The edge-normal axis tests of two counter-clockwise convex polygons at their shifts, each
// extent read from four walks instead of a scan of both lists: the same answers as
// axis_separates_within_limit over the edges of A, then of B, in time linear in the vertices.
bool convex_pair_separated_by_walks(std::span<const Point> a, Point as, std::span<const Point> b, Point bs) {
  const auto separated_on_edges_of = [](std::span<const Point> own, Point os, std::span<const Point> other,
                                        Point ts) {
    SupportWalk own_hi{own, os}, own_lo{own, os}, other_hi{other, ts}, other_lo{other, ts};
    for (std::size_t i = 0; i < own.size(); ++i) {
      const Point e1 = own[i], e2 = own[(i + 1) % own.size()];
      const std::int64_t nx = e1.y - e2.y, ny = e2.x - e1.x;
      const bool first = i == 0;
      const std::int64_t a_hi = own_hi.largest(nx, ny, first), a_lo = -own_lo.largest(-nx, -ny, first);
      const std::int64_t b_hi = other_hi.largest(nx, ny, first), b_lo = -other_lo.largest(-nx, -ny, first);
      if (a_lo >= b_hi || b_lo >= a_hi) return true;
    }
    return false;
  };
  return separated_on_edges_of(a, as, b, bs) || separated_on_edges_of(b, bs, a, as);
}

// Edges and triangles of A and B at their shifts; both prepared, both shifts checked (every
// moved point within the safe limit).
bool placed_overlap(const PreparedPolygon& a, Point as, const PreparedPolygon& b, Point bs) {
  // A large convex pair whose outlines run counter-clockwise (as every prepared orientation of
  // an order does) walks its extents: scanning both lists for every edge made one test of two
  // 4,000-vertex outlines cost 64 million projections.
  if (a.convex && b.convex && a.polygon.points.size() + b.polygon.points.size() >= kCaliperVertices &&
      a.counter_clockwise && b.counter_clockwise)
    return !convex_pair_separated_by_walks(a.polygon.points, as, b.polygon.points, bs);
  if (a.convex && b.convex) {
    // A normal depends only on the edge's direction, so the unshifted edge gives it.
    const auto separated_by_edges_of = [](const PreparedPolygon& own, Point os, const PreparedPolygon& other,
                                          Point ts) {
      const bool cached = own.edge_normal_extents.size() == own.edges.size() && !own.polygon.points.empty();
      for (std::size_t k = 0; k < own.edges.size(); ++k) {
        const auto& e = own.edges[k];
        if (cached ? cached_own_axis_separates_within_limit(e.start, e.end, own.edge_normal_extents[k], os,
                                                            other.polygon.points, ts)
                   : own_axis_separates_within_limit(e.start, e.end, own.polygon.points, os, other.polygon.points, ts))
          return true;
      }
      return false;
    };
    return !separated_by_edges_of(a, as, b, bs) && !separated_by_edges_of(b, bs, a, as);
  }
  // Two triangles whose bounds are apart (touching included) have a separating edge normal, so
  // the axis tests would find them apart too: the bounds answer first.
  // Likewise a triangle of B whose bounds are apart from A's whole bounds is apart from every
  // triangle of A, so only the others are kept, in their order.
  struct Near {
    BoundingBox bounds;
    const PolygonTriangle* triangle;
  };
  thread_local std::vector<Near> near_b;
  near_b.clear();
  const BoundingBox shifted_a = moved_box(a.bounds, as);
  const bool a_boxed = a.triangle_boxes.size() == a.triangles.size();
  const bool b_boxed = b.triangle_boxes.size() == b.triangles.size();
  for (std::size_t k = 0; k < b.triangles.size(); ++k) {
    const BoundingBox tb = b_boxed ? moved_box(b.triangle_boxes[k], bs) : triangle_bounds(b.triangles[k], bs);
    if (!boxes_apart(tb, shifted_a)) near_b.push_back({tb, &b.triangles[k]});
  }
  if (near_b.empty()) return false;
  const BoundingBox shifted_b = moved_box(b.bounds, bs);
  for (std::size_t k = 0; k < a.triangles.size(); ++k) {
    const auto& s = a.triangles[k];
    const BoundingBox sb = a_boxed ? moved_box(a.triangle_boxes[k], as) : triangle_bounds(s, as);
    if (boxes_apart(sb, shifted_b)) continue;
    for (const auto& t : near_b) {
      if (boxes_apart(sb, t.bounds)) continue;
      if (triangles_overlap_within_limit(s, as, *t.triangle, bs)) return true;
    }
  }
  return false;
}

std::expected<PolygonEdge, PolygonError> shifted_edge(const PolygonEdge& e, Point shift) {
  PolygonEdge out;
  if (!detail::checked_add(e.start.x, shift.x, out.start.x) || !detail::checked_add(e.start.y, shift.y, out.start.y) ||
      !detail::checked_add(e.end.x, shift.x, out.end.x) || !detail::checked_add(e.end.y, shift.y, out.end.y)) {
    return std::unexpected(PolygonError::overflow());
  }
  if (!detail::within_limit(out.start.x) || !detail::within_limit(out.start.y) ||
      !detail::within_limit(out.end.x) || !detail::within_limit(out.end.y)) {
    return std::unexpected(PolygonError::overflow());
  }
  return out;
}

// True when the bounds of two edges are at least the clearance apart along x or y: every point
// of one is then that far from every point of the other, so the pair keeps the clearance.
bool edge_bounds_keep(const PolygonEdge& s, const PolygonEdge& t, std::int64_t clearance) {
  const auto [s_min_x, s_max_x] = std::minmax(s.start.x, s.end.x);
  const auto [t_min_x, t_max_x] = std::minmax(t.start.x, t.end.x);
  if (t_min_x - s_max_x >= clearance || s_min_x - t_max_x >= clearance) return true;
  const auto [s_min_y, s_max_y] = std::minmax(s.start.y, s.end.y);
  const auto [t_min_y, t_max_y] = std::minmax(t.start.y, t.end.y);
  return t_min_y - s_max_y >= clearance || s_min_y - t_max_y >= clearance;
}

// The clearance pass over every edge pair, one translated edge at a time. Both polygons' moved
// bounds are within the safe limit (the overlap test checked them), so no edge overflows and
// coordinate differences fit 64 bits; a pair whose bounds are the clearance apart is clear
// without the exact test, which would answer the same.
std::expected<bool, PolygonError> edges_keep_clearance(const PreparedPolygon& a, Point as,
                                                       const PreparedPolygon& b, Point bs,
                                                       std::uint64_t clearance) {
  const auto c = static_cast<std::int64_t>(clearance);
  // An edge of A whose bounds lie the clearance away from B's moved bounds keeps it from every
  // edge of B, whose bounds lie inside those: edge_bounds_keep would pass each pair.
  const BoundingBox mb{b.bounds.min_x + bs.x, b.bounds.min_y + bs.y, b.bounds.max_x + bs.x, b.bounds.max_y + bs.y};
  for (const auto& ea : a.edges) {
    const auto s = shifted_edge(ea, as);
    if (!s) return std::unexpected(s.error());
    {
      const auto [s_min_x, s_max_x] = std::minmax(s->start.x, s->end.x);
      const auto [s_min_y, s_max_y] = std::minmax(s->start.y, s->end.y);
      if (mb.min_x - s_max_x >= c || s_min_x - mb.max_x >= c || mb.min_y - s_max_y >= c || s_min_y - mb.max_y >= c)
        continue;
    }
    for (const auto& eb : b.edges) {
      const auto t = shifted_edge(eb, bs);
      if (!t) return std::unexpected(t.error());
      if (edge_bounds_keep(*s, *t, c)) continue;
      const auto clear = segment_pair_clear(*s, *t, clearance);
      if (!clear) return std::unexpected(clear.error());
      if (!*clear) return false;
    }
  }
  return true;
}

// Removes every vertex with a zero turn, first index first, restarting after each removal, as
// long as more than three remain; a removal only changes its two neighbours' turns.
void drop_zero_turns(std::vector<Point>& pts) {
  const std::size_t n = pts.size();
  if (n <= 3) return;
  std::vector<std::size_t> prev(n), next(n);
  std::vector<char> gone(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  auto flat = [&](std::size_t i) { return orientation(pts[prev[i]], pts[i], pts[next[i]]) == 0; };
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (flat(i)) candidates.push(i);
  }
  std::size_t remaining = n;
  while (remaining > 3 && !candidates.empty()) {
    const std::size_t i = candidates.top();
    candidates.pop();
    if (gone[i] || !flat(i)) continue;
    gone[i] = 1;
    --remaining;
    next[prev[i]] = next[i];
    prev[next[i]] = prev[i];
    if (flat(prev[i])) candidates.push(prev[i]);
    if (flat(next[i])) candidates.push(next[i]);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!gone[i]) pts[out++] = pts[i];
  }
  pts.resize(out);
}

}  // namespace

std::expected<std::vector<PolygonTriangle>, PolygonError> triangulate_polygon(const IntegerPolygon& polygon,
                                                                              const platform::Stop* stop) {
  std::vector<Point> v = polygon.points;
  drop_zero_turns(v);
  if (v.size() < 3) return std::unexpected(PolygonError::triangulation(polygon.id));
  const int sign = signed_area_twice(v) > 0 ? 1 : -1;
  std::vector<PolygonTriangle> triangles;
  triangles.reserve(v.size() - 2);
  // Each ear rescans from the first vertex, so a large outline costs seconds: the stop is asked
  // every few ears.
  std::size_t ears = 0;
  while (v.size() > 3) {
    if (ears++ % kStopCheckEars == 0 && stop && stop->requested()) return std::unexpected(PolygonError::stopped());
    const std::size_t n = v.size();
    bool clipped = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = (i + n - 1) % n, q = (i + 1) % n;
      if (orientation(v[p], v[i], v[q]) != sign) continue;
      bool blocked = false;
      for (std::size_t m = 0; m < n && !blocked; ++m) {
        if (m == p || m == i || m == q) continue;
        const int o1 = orientation(v[p], v[i], v[m]);
        const int o2 = orientation(v[i], v[q], v[m]);
        const int o3 = orientation(v[q], v[p], v[m]);
        blocked = sign > 0 ? (o1 >= 0 && o2 >= 0 && o3 >= 0) : (o1 <= 0 && o2 <= 0 && o3 <= 0);
      }
      if (blocked) continue;
      triangles.push_back({v[p], v[i], v[q]});
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      break;
    }
    if (!clipped) return std::unexpected(PolygonError::triangulation(polygon.id));
  }
  triangles.push_back({v[0], v[1], v[2]});
  return triangles;
}

std::expected<PreparedPolygon, PolygonError> prepare_polygon(IntegerPolygon polygon, const platform::Stop* stop) {
  if (auto ok = check_polygon_geometry(polygon); !ok) return std::unexpected(ok.error());
  PreparedPolygon prepared;
  prepared.bounds = bounds_of(polygon.points);
  prepared.convex = is_convex_polygon(polygon);
  prepared.counter_clockwise = signed_area_twice(polygon.points) > 0;
  prepared.edges = polygon_edges(polygon);
  auto triangles = triangulate_polygon(polygon, stop);
  if (!triangles) return std::unexpected(triangles.error());
  prepared.triangles = std::move(*triangles);
  prepared.triangle_boxes.reserve(prepared.triangles.size());
  for (const auto& t : prepared.triangles) prepared.triangle_boxes.push_back(triangle_bounds(t, Point{}));
  if (prepared.convex && polygon.points.size() <= kCachedExtentVertices) {
    // The check kept every vertex within the safe limit, so these projections fit 64 bits.
    prepared.edge_normal_extents.reserve(prepared.edges.size());
    for (const auto& e : prepared.edges) {
      const Extent64 x = extent64(e.start.y - e.end.y, e.end.x - e.start.x, polygon.points, Point{});
      prepared.edge_normal_extents.push_back({x.lo, x.hi});
    }
  }
  prepared.polygon = std::move(polygon);
  return prepared;
}

std::expected<BoundingBox, PolygonError> translated_bounds_checked(const PreparedPolygon& polygon,
                                                                   std::int64_t dx, std::int64_t dy) {
  BoundingBox out;
  const auto& b = polygon.bounds;
  if (!detail::checked_add(b.min_x, dx, out.min_x) || !detail::checked_add(b.min_y, dy, out.min_y) ||
      !detail::checked_add(b.max_x, dx, out.max_x) || !detail::checked_add(b.max_y, dy, out.max_y)) {
    return std::unexpected(PolygonError::overflow());
  }
  if (!detail::within_limit(out.min_x) || !detail::within_limit(out.min_y) || !detail::within_limit(out.max_x) ||
      !detail::within_limit(out.max_y)) {
    return std::unexpected(PolygonError::overflow());
  }
  return out;
}

std::expected<bool, PolygonError> prepared_pair_overlaps(const PreparedPolygon& a, std::int64_t ax,
                                                         std::int64_t ay, const PreparedPolygon& b,
                                                         std::int64_t bx, std::int64_t by) {
  const auto ba = translated_bounds_checked(a, ax, ay);
  if (!ba) return std::unexpected(ba.error());
  const auto bb = translated_bounds_checked(b, bx, by);
  if (!bb) return std::unexpected(bb.error());
  if (boxes_apart(*ba, *bb)) return false;
  return placed_overlap(a, {ax, ay}, b, {bx, by});
}

std::expected<bool, PolygonError> exact_polygon_pair_clear(const PreparedPolygon& a, std::int64_t ax,
                                                           std::int64_t ay, const PreparedPolygon& b,
                                                           std::int64_t bx, std::int64_t by,
                                                           std::uint64_t clearance) {
  const auto overlaps = prepared_pair_overlaps(a, ax, ay, b, bx, by);
  if (!overlaps) return std::unexpected(overlaps.error());
  if (*overlaps) return false;
  if (clearance == 0) return true;
  if (clearance > kMaxClearance) return std::unexpected(PolygonError::overflow());
  // Moved bounds the clearance apart keep every edge pair apart (the overlap test has checked
  // them against the safe limit).
  const auto& pa = a.bounds;
  const auto& pb = b.bounds;
  const auto c = static_cast<std::int64_t>(clearance);
  if ((pb.min_x + bx) - (pa.max_x + ax) >= c || (pa.min_x + ax) - (pb.max_x + bx) >= c ||
      (pb.min_y + by) - (pa.max_y + ay) >= c || (pa.min_y + ay) - (pb.max_y + by) >= c)
    return true;
  return edges_keep_clearance(a, {ax, ay}, b, {bx, by}, clearance);
}

namespace {

// polygons_overlap of two polygons that have passed check_polygon_geometry; a polygon whose
// triangles are given is not triangulated again.
std::expected<bool, PolygonError> checked_polygons_overlap(const IntegerPolygon& a, const IntegerPolygon& b,
                                                           const std::vector<PolygonTriangle>* a_triangles = nullptr,
                                                           const std::vector<PolygonTriangle>* b_triangles = nullptr) {
  if (boxes_apart(bounds_of(a.points), bounds_of(b.points))) return false;
  if (is_convex_polygon(a) && is_convex_polygon(b)) return !convex_polygons_separated(a.points, b.points);
  std::expected<std::vector<PolygonTriangle>, PolygonError> ta, tb;
  if (!a_triangles) {
    ta = triangulate_polygon(a);
    if (!ta) return std::unexpected(ta.error());
  }
  if (!b_triangles) {
    tb = triangulate_polygon(b);
    if (!tb) return std::unexpected(tb.error());
  }
  return any_triangle_pair_overlaps(a_triangles ? *a_triangles : *ta, b_triangles ? *b_triangles : *tb);
}

}  // namespace

std::expected<bool, PolygonError> polygons_overlap(const IntegerPolygon& a, const IntegerPolygon& b) {
  if (auto ok = check_polygon_geometry(a); !ok) return std::unexpected(ok.error());
  if (auto ok = check_polygon_geometry(b); !ok) return std::unexpected(ok.error());
  return checked_polygons_overlap(a, b);
}

std::expected<bool, PolygonError> polygons_clear(const IntegerPolygon& a, const IntegerPolygon& b,
                                                 std::uint64_t clearance) {
  return polygons_clear(a, nullptr, b, nullptr, clearance);
}

std::expected<bool, PolygonError> polygons_clear(const IntegerPolygon& a, const std::vector<PolygonTriangle>* a_triangles,
                                                 const IntegerPolygon& b, const std::vector<PolygonTriangle>* b_triangles,
                                                 std::uint64_t clearance) {
  if (auto ok = check_polygon_geometry(a); !ok) return std::unexpected(ok.error());
  if (auto ok = check_polygon_geometry(b); !ok) return std::unexpected(ok.error());
  return checked_polygons_clear(a, b, clearance, a_triangles, b_triangles);
}

std::expected<bool, PolygonError> checked_polygons_clear(const IntegerPolygon& a, const IntegerPolygon& b,
                                                         std::uint64_t clearance,
                                                         const std::vector<PolygonTriangle>* a_triangles,
                                                         const std::vector<PolygonTriangle>* b_triangles) {
  const auto overlaps = checked_polygons_overlap(a, b, a_triangles, b_triangles);
  if (!overlaps) return std::unexpected(overlaps.error());
  if (*overlaps) return false;
  if (clearance == 0) return true;
  if (clearance > kMaxClearance) return std::unexpected(PolygonError::overflow());
  // Both polygons passed the check, so every point is within the safe limit and an edge pair
  // whose bounds are the clearance apart is clear without the exact test.
  const auto c = static_cast<std::int64_t>(clearance);
  const auto edges_b = polygon_edges(b);
  for (const auto& s : polygon_edges(a)) {
    for (const auto& t : edges_b) {
      if (edge_bounds_keep(s, t, c)) continue;
      const auto clear = segment_pair_clear(s, t, clearance);
      if (!clear) return std::unexpected(clear.error());
      if (!*clear) return false;
    }
  }
  return true;
}

std::expected<bool, PolygonError> segment_pair_clear(const PolygonEdge& s, const PolygonEdge& t,
                                                     std::uint64_t clearance) {
  if (segments_intersect(s.start, s.end, t.start, t.end)) return false;
  for (const auto& [p, seg] : {std::pair{s.start, t}, std::pair{s.end, t}, std::pair{t.start, s}, std::pair{t.end, s}}) {
    const auto clear = point_segment_clear(p, seg, clearance);
    if (!clear) return std::unexpected(clear.error());
    if (!*clear) return false;
  }
  return true;
}

std::expected<bool, PolygonError> point_segment_clear(Point p, const PolygonEdge& s, std::uint64_t clearance) {
  using detail::checked_add128;
  using detail::checked_mul128;
  const auto overflow = [] { return std::unexpected(PolygonError::overflow()); };
  const i128 dx = i128{s.end.x} - s.start.x, dy = i128{s.end.y} - s.start.y;
  const i128 wx = i128{p.x} - s.start.x, wy = i128{p.y} - s.start.y;
  auto dot = [](i128 ax, i128 ay, i128 bx, i128 by, i128& out) {
    i128 u = 0, v = 0;
    return checked_mul128(ax, bx, u) && checked_mul128(ay, by, v) && checked_add128(u, v, out);
  };
  i128 len2 = 0, t = 0, c2 = 0;
  if (!dot(dx, dy, dx, dy, len2) || !dot(wx, wy, dx, dy, t)) return overflow();
  const i128 c = static_cast<i128>(clearance);
  if (!checked_mul128(c, c, c2)) return overflow();
  if (t <= 0 || t >= len2) {
    i128 dist2 = 0;
    if (t <= 0) {
      if (!dot(wx, wy, wx, wy, dist2)) return overflow();
    } else {
      const i128 ex = i128{p.x} - s.end.x, ey = i128{p.y} - s.end.y;
      if (!dot(ex, ey, ex, ey, dist2)) return overflow();
    }
    return dist2 >= c2;
  }
  i128 u = 0, v = 0, cross = 0, lhs = 0, rhs = 0;
  if (!checked_mul128(wx, dy, u) || !checked_mul128(wy, dx, v) || !detail::checked_sub128(u, v, cross)) return overflow();
  if (!checked_mul128(cross, cross, lhs) || !checked_mul128(c2, len2, rhs)) return overflow();
  return lhs >= rhs;
}

bool edge_axis_separates(const PolygonEdge& edge, std::span<const Point> a, Point a_shift,
                         std::span<const Point> b, Point b_shift) {
  return axis_separates(edge.start, edge.end, a, a_shift, b, b_shift);
}

bool convex_polygons_separated(std::span<const Point> a, std::span<const Point> b) {
  const Point zero{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (axis_separates(a[i], a[(i + 1) % a.size()], a, zero, b, zero)) return true;
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (axis_separates(b[i], b[(i + 1) % b.size()], a, zero, b, zero)) return true;
  }
  return false;
}

bool any_triangle_pair_overlaps(std::span<const PolygonTriangle> a, std::span<const PolygonTriangle> b) {
  // As in placed_overlap: triangles whose bounds are apart (touching included) have a separating
  // edge normal, so the bounds answer first.
  thread_local std::vector<BoundingBox> a_bounds, b_bounds;
  a_bounds.clear();
  b_bounds.clear();
  for (const auto& t : a) a_bounds.push_back(triangle_bounds(t, {}));
  for (const auto& t : b) b_bounds.push_back(triangle_bounds(t, {}));
  if (a.size() * b.size() < 4096) {
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t k = 0; k < b.size(); ++k)
        if (!boxes_apart(a_bounds[i], b_bounds[k]) && triangles_overlap(a[i], {}, b[k], {})) return true;
    return false;
  }
  // Two large outlines (thousands of triangles each) meet only pairs whose x ranges overlap: a
  // sweep over the triangles by their left ends, each tested against the other outline's
  // triangles still open there, finds every such pair once instead of comparing all of them.
  thread_local std::vector<std::pair<std::int64_t, std::uint32_t>> events;  // left end, side and index
  thread_local std::vector<std::uint32_t> open[2];
  events.clear();
  open[0].clear();
  open[1].clear();
  for (std::size_t i = 0; i < a.size(); ++i) events.push_back({a_bounds[i].min_x, static_cast<std::uint32_t>(2 * i)});
  for (std::size_t k = 0; k < b.size(); ++k) events.push_back({b_bounds[k].min_x, static_cast<std::uint32_t>(2 * k + 1)});
  std::sort(events.begin(), events.end());
  for (const auto& [x, code] : events) {
    const std::uint32_t side = code & 1, index = code >> 1;
    const BoundingBox& box = side == 0 ? a_bounds[index] : b_bounds[index];
    auto& others = open[side ^ 1];
    for (std::size_t j = 0; j < others.size();) {
      const BoundingBox& other = side == 0 ? b_bounds[others[j]] : a_bounds[others[j]];
      if (other.max_x <= x) {  // closed before this left end: apart from every later triangle
        others[j] = others.back();
        others.pop_back();
        continue;
      }
      if (!boxes_apart(box, other) && (side == 0 ? triangles_overlap(a[index], {}, b[others[j]], {})
                                                 : triangles_overlap(a[others[j]], {}, b[index], {})))
        return true;
      ++j;
    }
    open[side].push_back(index);
  }
  return false;
}

}  // namespace nesting_geometry
