// Large outlines built in code for the geometry tests and the tests above them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "nesting_geometry/polygon.hpp"

namespace nesting_geometry::test_outlines {

// A comb of `teeth` teeth 2 wide and 20 high (4 × teeth vertices, counter-clockwise): a concave
// outline whose triangulation takes many ears.
inline std::vector<Point> comb(std::int64_t teeth) {
  std::vector<Point> p{{0, 0}, {4 * teeth - 2, 0}};
  for (std::int64_t i = teeth - 1; i >= 0; --i) {
    p.push_back({4 * i + 2, 20});
    p.push_back({4 * i, 20});
    if (i > 0) {
      p.push_back({4 * i, 5});
      p.push_back({4 * i - 2, 5});
    }
  }
  return p;
}

// n vertices on a circle of radius r around (cx, cy), counter-clockwise from the angle `phase`:
// strictly convex while the rounding stays far below the sagitta (r well above n^2 / 10).
inline std::vector<Point> round_outline(std::int64_t n, std::int64_t r, std::int64_t cx = 0, std::int64_t cy = 0,
                                        double phase = 0) {
  std::vector<Point> p;
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = phase + 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    p.push_back({cx + std::llround(static_cast<double>(r) * std::cos(t)), cy + std::llround(static_cast<double>(r) * std::sin(t))});
  }
  return p;
}

// A gear of `teeth` teeth about (outer, outer): per tooth a root corner, two tip corners and a
// root corner (4 x teeth vertices, counter-clockwise), its tips on the circle of radius `outer`.
inline std::vector<Point> gear(int teeth, std::int64_t outer, std::int64_t root) {
  std::vector<Point> p;
  const double pitch = 2 * M_PI / teeth;
  auto at = [&](double r, double t) {
    p.push_back({std::llround(r * std::cos(t)) + outer, std::llround(r * std::sin(t)) + outer});
  };
  for (int j = 0; j < teeth; ++j) {
    const double t = pitch * j;
    at(static_cast<double>(root), t);
    at(static_cast<double>(outer), t + pitch / 4);
    at(static_cast<double>(outer), t + pitch / 2);
    at(static_cast<double>(root), t + 3 * pitch / 4);
  }
  return p;
}

// The outline doubled, with the midpoint of every `every`-th side added: collinear side points
// on the grid.
inline std::vector<Point> with_side_midpoints(const std::vector<Point>& points, std::size_t every) {
  std::vector<Point> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point p{2 * points[i].x, 2 * points[i].y};
    const Point q{2 * points[(i + 1) % points.size()].x, 2 * points[(i + 1) % points.size()].y};
    out.push_back(p);
    if (i % every == 0) out.push_back({(p.x + q.x) / 2, (p.y + q.y) / 2});
  }
  return out;
}

}  // namespace nesting_geometry::test_outlines
