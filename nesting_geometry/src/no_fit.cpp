// File: nesting_geometry/src/no_fit.cpp
//
// No-fit polygons of convex pairs and the monotone-chain hull.
#include "nesting_geometry/no_fit.hpp"

#include <algorithm>

#include "exact.hpp"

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

std::expected<std::optional<IntegerPolygon>, PolygonError> pair_no_fit_polygon_until(
    const IntegerPolygon& a, const IntegerPolygon& b, std::uint64_t clearance, const std::function<bool()>& stopped) {
  constexpr std::size_t kPollInterval = 4096;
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
  std::vector<Point> candidates;
  // Reserved up to a million: a larger pair grows the list only as far as it gets before a stop.
  candidates.reserve(std::min<std::uint64_t>(count, std::uint64_t{1} << 20));
  std::size_t formed = 0;
  for (const auto& p : a.points) {
    for (const auto& q : b.points) {
      if (stopped && ++formed % kPollInterval == 0 && stopped()) return std::optional<IntegerPolygon>{};
      Point d;
      if (!detail::checked_sub(p.x, q.x, d.x) || !detail::checked_sub(p.y, q.y, d.y)) {
        return std::unexpected(PolygonError::overflow());
      }
      for (const auto& s : square) {
        Point e;
        if (!detail::checked_add(d.x, s.x, e.x) || !detail::checked_add(d.y, s.y, e.y)) {
          return std::unexpected(PolygonError::overflow());
        }
        candidates.push_back(e);
      }
    }
  }
  IntegerPolygon out;
  out.id = "nfp:" + a.id + ":" + b.id + ":clearance:" + std::to_string(clearance);
  out.points = convex_hull_points(candidates);
  return std::optional<IntegerPolygon>{std::move(out)};
}

}  // namespace nesting_geometry
