// File: nesting_geometry/src/polygon.cpp
//
// Integer polygons: validation (with a sweep for the edge-intersection check), exact measures
// and the precheck of the collision and no-fit tests.
#include "nesting_geometry/polygon.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "exact.hpp"

namespace nesting_geometry {
namespace {

using detail::in_box;
using detail::lex_less;
using detail::orientation;

// An edge with its endpoints in sweep order (left is the smaller by x, then y).
struct SweepSegment {
  Point left;
  Point right;
  std::size_t index = 0;
};

bool degenerate(const SweepSegment& s) { return s.left == s.right; }

// -1 when a lies below b on the sweep line, 1 above, 0 when the exact tests cannot tell (the
// segments then share a line or a point, and the caller's intersection test decides).
int sweep_compare(const SweepSegment& a, const SweepSegment& b) {
  if (degenerate(a) && degenerate(b)) {
    return a.left.y < b.left.y ? -1 : (b.left.y < a.left.y ? 1 : 0);
  }
  if (degenerate(a)) {
    const int o = orientation(b.left, b.right, a.left);
    return o > 0 ? 1 : (o < 0 ? -1 : 0);
  }
  if (degenerate(b)) {
    const int o = orientation(a.left, a.right, b.left);
    return o > 0 ? -1 : (o < 0 ? 1 : 0);
  }
  if (!lex_less(b.left, a.left)) {
    int o = orientation(a.left, a.right, b.left);
    if (o == 0) o = orientation(a.left, a.right, b.right);
    return o > 0 ? -1 : (o < 0 ? 1 : 0);
  }
  int o = orientation(b.left, b.right, a.left);
  if (o == 0) o = orientation(b.left, b.right, a.right);
  return o > 0 ? 1 : (o < 0 ? -1 : 0);
}

struct SweepOrder {
  using is_transparent = void;
  const std::vector<SweepSegment>* segments;
  bool operator()(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const int c = sweep_compare((*segments)[a], (*segments)[b]);
    if (c != 0) return c < 0;
    return a < b;
  }
  // A probe point against a segment: segments through the point compare equal to it.
  bool operator()(std::size_t a, Point p) const {
    const auto& s = (*segments)[a];
    return orientation(s.left, s.right, p) > 0;
  }
  bool operator()(Point p, std::size_t a) const {
    const auto& s = (*segments)[a];
    return orientation(s.left, s.right, p) < 0;
  }
};

// Whether two non-adjacent edges of the closed contour share a point: a plane sweep over the
// edges' endpoints in (x, y) order. Between event points only neighbours in the sweep order can
// meet first, so only neighbours are tested; at an event point every edge through it is
// gathered, which also covers collinear overlaps and zero-length edges. Adjacent edges always
// share their common vertex and never count, as in the all-pairs rule; in a contour of four or
// more edges any three edges hold a non-adjacent pair, so three edges through one point are a
// self-intersection.
bool swept_edges_self_intersect(std::span<const Point> points) {
  const std::size_t n = points.size();
  if (n < 4) return false;  // every pair of a triangle's edges is adjacent
  auto adjacent = [n](std::size_t i, std::size_t j) {
    if (i > j) std::swap(i, j);
    return j == i + 1 || (i == 0 && j == n - 1);
  };
  std::vector<SweepSegment> segments(n);
  // One event per endpoint: (point, removal?, edge); a zero-length edge has only an insertion.
  struct Event {
    Point at;
    bool removal;
    std::size_t segment;
  };
  std::vector<Event> events;
  events.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    Point a = points[i], b = points[(i + 1) % n];
    if (lex_less(b, a)) std::swap(a, b);
    segments[i] = {a, b, i};
    events.push_back({a, false, i});
    if (a != b) events.push_back({b, true, i});
  }
  std::sort(events.begin(), events.end(), [](const Event& x, const Event& y) {
    if (x.at != y.at) return lex_less(x.at, y.at);
    if (x.removal != y.removal) return x.removal;  // removals first, then insertions
    return x.segment < y.segment;
  });
  auto meets = [&](std::size_t i, std::size_t j) {
    if (adjacent(i, j)) return false;
    const auto& s = segments[i];
    const auto& t = segments[j];
    return segments_intersect(s.left, s.right, t.left, t.right);
  };
  using Status = std::set<std::size_t, SweepOrder>;
  Status status(SweepOrder{&segments});
  std::vector<Status::iterator> where(n, status.end());
  std::size_t through[3];
  for (std::size_t e = 0; e < events.size();) {
    const Point at = events[e].at;
    std::size_t group_end = e;
    while (group_end < events.size() && events[group_end].at == at) ++group_end;
    // Every edge that contains this point: the active ones through it, then those starting here.
    std::size_t count = 0;
    for (auto [lo, hi] = status.equal_range(at); lo != hi && count < 3; ++lo) through[count++] = *lo;
    for (std::size_t k = e; k < group_end && count < 3; ++k) {
      if (!events[k].removal) through[count++] = events[k].segment;
    }
    if (count >= 3) return true;
    if (count == 2 && !adjacent(through[0], through[1])) return true;
    for (std::size_t k = e; k < group_end; ++k) {
      const auto& ev = events[k];
      if (ev.removal) {
        status.erase(where[ev.segment]);
      } else if (segments[ev.segment].left != segments[ev.segment].right) {
        where[ev.segment] = status.insert(ev.segment).first;
      }
    }
    // The neighbour pairs that changed are at the two ends of the run through this point.
    const auto [lo, hi] = status.equal_range(at);
    if (lo != status.begin() && lo != status.end() && meets(*std::prev(lo), *lo)) return true;
    if (hi != lo && hi != status.begin() && hi != status.end() && meets(*std::prev(hi), *hi)) return true;
    e = group_end;
  }
  return false;
}

// Up to this many vertices the pairs of edges whose x ranges meet are fewer steps than the sweep's
// ordered status, which allocates a node per edge.
constexpr std::size_t kPairScanVertices = 64;

// The same answer for a small contour: edges sorted by their smallest x, each tested against the
// later ones whose x range starts within its own. Two edges that share a point have bounds that
// meet on both axes, so every pair the all-pairs rule could find is among those tested.
bool scanned_edges_self_intersect(std::span<const Point> points) {
  const std::size_t n = points.size();
  if (n < 4) return false;
  struct Span {
    std::int64_t min_x, max_x, min_y, max_y;
    std::size_t edge;
  };
  std::array<Span, kPairScanVertices> spans;
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = points[i], b = points[(i + 1) % n];
    spans[i] = {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), i};
  }
  const auto first = spans.begin(), last = spans.begin() + static_cast<std::ptrdiff_t>(n);
  std::sort(first, last, [](const Span& x, const Span& y) { return std::pair(x.min_x, x.edge) < std::pair(y.min_x, y.edge); });
  for (auto s = first; s != last; ++s) {
    for (auto t = s + 1; t != last && t->min_x <= s->max_x; ++t) {
      if (t->min_y > s->max_y || s->min_y > t->max_y) continue;
      const std::size_t i = std::min(s->edge, t->edge), j = std::max(s->edge, t->edge);
      if (j == i + 1 || (i == 0 && j == n - 1)) continue;
      if (segments_intersect(points[i], points[(i + 1) % n], points[j], points[(j + 1) % n])) return true;
    }
  }
  return false;
}

bool edges_self_intersect(std::span<const Point> points) {
  return points.size() <= kPairScanVertices ? scanned_edges_self_intersect(points) : swept_edges_self_intersect(points);
}

}  // namespace

BoundingBox bounds_of(std::span<const Point> points) {
  if (points.empty()) return {};
  BoundingBox b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const auto& p : points) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

std::string PolygonError::message() const {
  switch (kind) {
    case PolygonErrorKind::Invalid: return "invalid polygon: " + text;
    case PolygonErrorKind::NotConvex: return "polygon must be convex: " + text;
    case PolygonErrorKind::Triangulation: return "polygon triangulation failed: " + text;
    case PolygonErrorKind::Overflow: return "integer polygon arithmetic overflow";
    case PolygonErrorKind::Stopped: return "polygon preparation stopped";
  }
  return {};
}

std::string fmt_polygon_error(const PolygonError& error) { return error.message(); }

i128 cross_from(Point a, Point b, Point c) {
  const i128 ux = i128{b.x} - a.x, uy = i128{b.y} - a.y;
  const i128 vx = i128{c.x} - a.x, vy = i128{c.y} - a.y;
  return detail::wrap_sub(detail::wrap_mul(ux, vy), detail::wrap_mul(uy, vx));
}

i128 signed_area_twice(std::span<const Point> points) {
  const std::size_t n = points.size();
  i128 sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point p = points[i], q = points[(i + 1) % n];
    // Each product fits; only the running sum may leave the range (beyond the safe limit).
    sum = detail::wrap_add(sum, i128{p.x} * q.y - i128{q.x} * p.y);
  }
  return sum;
}

bool segments_intersect(Point p1, Point p2, Point q1, Point q2) {
  const int o1 = orientation(p1, p2, q1);
  const int o2 = orientation(p1, p2, q2);
  const int o3 = orientation(q1, q2, p1);
  const int o4 = orientation(q1, q2, p2);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && in_box(p1, p2, q1)) || (o2 == 0 && in_box(p1, p2, q2)) ||
         (o3 == 0 && in_box(q1, q2, p1)) || (o4 == 0 && in_box(q1, q2, p2));
}

namespace {
bool id_is_blank(std::string_view id) { return detail::trim_unicode(id).empty(); }
}  // namespace

PolygonValidation validate_integer_polygon(const IntegerPolygon& polygon) {
  PolygonValidation v;
  const auto& pts = polygon.points;
  const std::size_t n = pts.size();
  if (id_is_blank(polygon.id)) v.errors.emplace_back(kPolygonIdEmpty);
  if (n < 3) v.errors.emplace_back(kPolygonTooFewVertices);
  bool duplicate = false;
  for (std::size_t i = 0; i < n && !duplicate; ++i) duplicate = pts[i] == pts[(i + 1) % n];
  if (duplicate) v.errors.emplace_back(kPolygonDuplicateAdjacent);
  if (n < 3 || signed_area_twice(pts) == 0) v.errors.emplace_back(kPolygonZeroArea);
  if (n >= 3 && edges_self_intersect(pts)) v.errors.emplace_back(kPolygonSelfIntersects);
  v.valid = v.errors.empty();
  return v;
}

std::vector<PolygonEdge> polygon_edges(const IntegerPolygon& polygon) {
  const auto& pts = polygon.points;
  std::vector<PolygonEdge> edges;
  edges.reserve(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) edges.push_back({pts[i], pts[(i + 1) % pts.size()]});
  return edges;
}

u128 absolute_area_twice(const IntegerPolygon& polygon) {
  if (polygon.points.size() < 3) return 0;
  return detail::magnitude(signed_area_twice(polygon.points));
}

bool is_convex_points(std::span<const Point> pts) {
  const std::size_t n = pts.size();
  if (n < 3) return false;
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int turn = orientation(pts[i], pts[(i + 1) % n], pts[(i + 2) % n]);
    if (turn == 0) continue;
    if (sign == 0) sign = turn;
    else if (turn != sign) return false;
  }
  return sign != 0;
}

bool is_convex_polygon(const IntegerPolygon& polygon) { return is_convex_points(polygon.points); }

std::expected<void, PolygonError> check_polygon_geometry(const IntegerPolygon& polygon) {
  auto v = validate_integer_polygon(polygon);
  if (!v.valid) {
    std::string text = polygon.id + " (";
    for (std::size_t i = 0; i < v.errors.size(); ++i) {
      if (i > 0) text += "; ";
      text += v.errors[i];
    }
    text += ")";
    return std::unexpected(PolygonError::invalid(std::move(text)));
  }
  for (const auto& p : polygon.points) {
    if (!detail::within_limit(p.x) || !detail::within_limit(p.y)) {
      return std::unexpected(PolygonError::overflow());
    }
  }
  return {};
}

namespace {
// The square root of `l` rounded up.
std::uint64_t ceil_sqrt(u128 l) {
  if (l <= 1) return static_cast<std::uint64_t>(l);
  u128 lo = 1, hi = std::min<u128>(l, u128{UINT64_MAX});
  while (lo < hi) {  // largest r with r*r <= l
    const u128 mid = lo + (hi - lo + 1) / 2;
    if (l / mid >= mid) lo = mid;
    else hi = mid - 1;
  }
  const u128 r = lo;
  return static_cast<std::uint64_t>(r * r == l ? r : r + 1);
}
}  // namespace

std::expected<std::uint64_t, PolygonError> polygon_contour_length(const IntegerPolygon& polygon) {
  if (auto ok = check_polygon_geometry(polygon); !ok) return std::unexpected(ok.error());
  const auto& pts = polygon.points;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point a = pts[i], b = pts[(i + 1) % pts.size()];
    const u128 dx = detail::magnitude(i128{b.x} - a.x);
    const u128 dy = detail::magnitude(i128{b.y} - a.y);
    u128 l = 0;
    if (__builtin_mul_overflow(dx, dx, &l)) return std::unexpected(PolygonError::overflow());
    u128 l2 = 0;
    if (__builtin_mul_overflow(dy, dy, &l2) || __builtin_add_overflow(l, l2, &l)) {
      return std::unexpected(PolygonError::overflow());
    }
    if (__builtin_add_overflow(total, ceil_sqrt(l), &total)) return std::unexpected(PolygonError::overflow());
  }
  return total;
}

}  // namespace nesting_geometry
