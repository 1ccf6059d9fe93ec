// File: nesting_geometry/src/no_fit.cpp
//
// No-fit polygons of convex pairs and the monotone-chain hull.
#include "nesting_geometry/no_fit.hpp"

#include <algorithm>

#include "exact.hpp"
#include "platform/look.hpp"

namespace nesting_geometry {

std::vector<Point> convex_hull_points(std::span<const Point> points) {
  std::vector<Point> sorted(points.begin(), points.end());
  if (sorted.size() <= 1) return sorted;
  std::sort(sorted.begin(), sorted.end(), detail::lex_less);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() <= 2) return sorted;
  std::vector<Point> hull;
  hull.reserve(2 * sorted.size());
  auto chain = [&](auto first, auto last) {
    const std::size_t base = hull.size();
    for (auto it = first; it != last; ++it) {
      while (hull.size() >= base + 2 && detail::orientation(hull[hull.size() - 2], hull.back(), *it) <= 0) {
        hull.pop_back();
      }
      hull.push_back(*it);
    }
    hull.pop_back();  // the chain's last point starts the other chain
  };
  chain(sorted.begin(), sorted.end());
  chain(sorted.rbegin(), sorted.rend());
  return hull;
}

std::expected<IntegerPolygon, PolygonError> pair_no_fit_polygon(const IntegerPolygon& a,
                                                                 const IntegerPolygon& b,
                                                                 std::uint64_t clearance) {
  auto out = pair_no_fit_polygon_until(a, b, clearance, {});
  if (!out) return std::unexpected(std::move(out.error()));
  return std::move(**out);
}

namespace {

// Which part of the turn an edge direction lies in, the turn starting just after straight down:
// 0 right of the vertical, 1 from straight up to just before straight down, 2 straight down.
// The edges of a counter-clockwise convex polygon taken from its smallest point (x, then y)
// run through these parts in this order, each part in counter-clockwise order.
int direction_part(i128 dx, i128 dy) {
  if (dx > 0) return 0;
  if (dx < 0 || dy > 0) return 1;
  return 2;
}

// The sign of the turn from the direction of edge u to that of edge v in that walk: negative
// when u comes first, 0 for one direction.
int direction_order(i128 ux, i128 uy, i128 vx, i128 vy) {
  const int pu = direction_part(ux, uy), pv = direction_part(vx, vy);
  if (pu != pv) return pu < pv ? -1 : 1;
  const i128 cross = ux * vy - uy * vx;  // edges within the safe limit: far inside 128 bits
  return cross > 0 ? -1 : (cross < 0 ? 1 : 0);
}

}  // namespace

std::expected<std::optional<IntegerPolygon>, PolygonError> pair_no_fit_polygon_until(
    const IntegerPolygon& a, const IntegerPolygon& b, std::uint64_t clearance, const std::function<bool()>& stopped) {
  if (auto ok = check_polygon_geometry(a); !ok) return std::unexpected(ok.error());
  if (auto ok = check_polygon_geometry(b); !ok) return std::unexpected(ok.error());
  if (!is_convex_polygon(a)) return std::unexpected(PolygonError::not_convex(a.id));
  if (!is_convex_polygon(b)) return std::unexpected(PolygonError::not_convex(b.id));
  if (clearance > 1000000000) return std::unexpected(PolygonError::overflow());
  const auto c = static_cast<std::int64_t>(clearance);
  std::vector<Point> square;
  if (c > 0) square = {{-c, -c}, {c, -c}, {c, c}, {-c, c}};
  else square = {{0, 0}};
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(a.points.size()), static_cast<std::uint64_t>(b.points.size()), &count) ||
      __builtin_mul_overflow(count, static_cast<std::uint64_t>(square.size()), &count)) {
    return std::unexpected(PolygonError::overflow());
  }
  // The hull of every a - b + s is the sum of the hulls of A, of -B and of the square: the two
  // hulls' edges merged by direction give its vertices, each one such a - b, so the hull of those
  // (and the square's corners) is the same polygon in time linear in the vertex counts, where
  // the hull of all |A| x |B| points of two large outlines took seconds beyond any stop.
  // Both polygons are within the safe limit (checked above), so no difference or sum overflows.
  const std::vector<Point> ha = convex_hull_points(a.points);
  std::vector<Point> negated_b;
  negated_b.reserve(b.points.size());
  for (const auto& q : b.points) negated_b.push_back({-q.x, -q.y});
  const std::vector<Point> hb = convex_hull_points(negated_b);
  const std::size_t n = ha.size(), m = hb.size();
  std::vector<Point> candidates;
  candidates.reserve((n + m) * square.size());
  std::size_t formed = 0;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const Point d{ha[i % n].x + hb[j % m].x, ha[i % n].y + hb[j % m].y};
    for (const auto& s : square) {
      if (stopped && platform::look_due(++formed) && stopped()) return std::optional<IntegerPolygon>{};
      candidates.push_back({d.x + s.x, d.y + s.y});
    }
    if (i == n) {
      ++j;
    } else if (j == m) {
      ++i;
    } else {
      const Point ea0 = ha[i], ea1 = ha[(i + 1) % n], eb0 = hb[j], eb1 = hb[(j + 1) % m];
      const int order = direction_order(i128{ea1.x} - ea0.x, i128{ea1.y} - ea0.y, i128{eb1.x} - eb0.x,
                                        i128{eb1.y} - eb0.y);
      if (order <= 0) ++i;
      if (order >= 0) ++j;
    }
  }
  IntegerPolygon out;
  out.id = "nfp:" + a.id + ":" + b.id + ":clearance:" + std::to_string(clearance);
  out.points = convex_hull_points(candidates);
  return std::optional<IntegerPolygon>{std::move(out)};
}

}  // namespace nesting_geometry
