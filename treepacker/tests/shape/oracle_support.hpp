// Random shapes with holes and their conversion to the oracle's polygons.
#pragma once

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "treepacker/shape/shape.hpp"

namespace shape::oracle {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false, true>;  // anticlockwise, closed
using MultiPolygon = bg::model::multi_polygon<BPolygon>;

// A star-shaped polygon about (cx, cy) with radii in [r0, r1].
inline std::vector<Point> star(std::mt19937_64& rng, double cx, double cy, double r0, double r1, int n) {
  std::uniform_real_distribution<double> radius(r0, r1);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<Point> pts;
  for (int k = 0; k < n; ++k) {
    const double a = (k + 0.5 + jitter(rng)) * 2 * std::numbers::pi / n;
    const double r = radius(rng);
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return pts;
}

// An outline of radius about 5 to 10 with zero to two star holes well inside it.
inline ShapeWithHoles random_shape_with_holes(std::mt19937_64& rng, double cx, double cy) {
  std::uniform_int_distribution<int> vertices(4, 14);
  std::uniform_int_distribution<int> holes(0, 2);
  const std::vector<Point> outline = star(rng, cx, cy, 5, 10, vertices(rng));
  double d = 1e9;  // the largest disc about the centre inside the outline
  for (std::size_t i = 0; i < outline.size(); ++i)
    d = std::min(d, distance_point_to_line({cx, cy}, outline[i], outline[(i + 1) % outline.size()]));
  ShapeWithHoles s{build_polygon(outline), {}};
  const int h = holes(rng);
  if (h == 1) s.holes.push_back(build_polygon(star(rng, cx, cy, 0.2 * d, 0.7 * d, vertices(rng))));
  if (h == 2) {
    s.holes.push_back(build_polygon(star(rng, cx - 0.45 * d, cy, 0.1 * d, 0.35 * d, vertices(rng))));
    s.holes.push_back(build_polygon(star(rng, cx + 0.45 * d, cy, 0.1 * d, 0.35 * d, vertices(rng))));
  }
  return s;
}

inline void append_ring(const Shape& s, std::vector<BPoint>& ring, bool reverse) {
  std::vector<BPoint> pts;
  for (const ShapeElement& e : s.elements) pts.emplace_back(e.start.x, e.start.y);
  if (reverse) std::reverse(pts.begin(), pts.end());
  ring.assign(pts.begin(), pts.end());
  ring.push_back(ring.front());
}

inline BPolygon to_boost_polygon(const ShapeWithHoles& s) {
  BPolygon p;
  append_ring(s.shape, p.outer(), false);
  for (const Shape& h : s.holes) {
    p.inners().emplace_back();
    std::vector<BPoint> r;
    append_ring(h, r, true);  // the oracle runs holes against the outline
    p.inners().back().assign(r.begin(), r.end());
  }
  return p;
}

inline MultiPolygon to_boost(const ShapeWithHoles& s) {
  MultiPolygon m;
  m.push_back(to_boost_polygon(s));
  return m;
}

inline double total_area(const std::vector<ShapeWithHoles>& shapes) {
  double a = 0;
  for (const ShapeWithHoles& s : shapes) a += s.compute_area();
  return a;
}

}  // namespace shape::oracle
