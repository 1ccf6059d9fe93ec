// File: shape/approximation.cpp
//
// Arcs to line segments (tangent polylines outside the material, chords inside the hole).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "treepacker/shape/approximation.hpp"
#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/cleaning.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
using ET = ShapeElementType;
using EO = ShapeElementOrientation;

// A full circle has equal ends, from which no angle could be read, so it is answered directly. For
// a clockwise arc the radii are swapped, which gives the angle covered and not its complement.
double sweep_of(const ShapeElement& arc) {
  if (arc.orientation == EO::Full) return 2 * pi;
  if (arc.orientation == EO::Anticlockwise) return angle_between(arc.start - arc.center, arc.end - arc.center);
  return angle_between(arc.end - arc.center, arc.start - arc.center);
}

// The tangents at p and q meet at the t with t.a = p.a and t.b = q.b, solved by Cramer's rule. For
// c (0, 0), p (1, 0) and q (0, 1), pa, pb and d are 1 and the result is (1, 1). d is zero for
// parallel radii, so p and q must be neither equal nor opposite.
Point tangent_point(const Point& c, const Point& p, const Point& q) {
  const Point a = p - c;
  const Point b = q - c;
  const double pa = dot_product(p, a);
  const double pb = dot_product(q, b);
  const double d = a.x * b.y - a.y * b.x;
  return {(pa * b.y - a.y * pb) / d, (a.x * pb - pa * b.x) / d};
}

void require_arc(const ShapeElement& e, const char* signature) {
  if (e.type != ET::CircularArc)
    throw std::runtime_error(std::string(signature) + ": input element must be of type CircularArc; circular_arc.type: " +
                             element2str(e.type) + ".");
}

// Pieces of an arc cut into the segment length, but at most 64 to a quarter turn: a finer
// polyline adds nothing past a radius of some 40 segment lengths, and the count would otherwise
// grow with the radius (a spacing of 10^5 units on a sheet of 800 inflated every corner by
// 150000 segments, the shapes the search then cuts into trapezoids).
std::int64_t arc_pieces(const ShapeElement& arc, double sweep, double segment_length) {
  // The 1e-9 keeps a quarter turn at 64 when the quotient lands just above it. A quarter of radius
  // 10 is about 15.7 long: spacing 1 gives 16 pieces, spacing 0.1 would give 158 and is held at
  // 64.
  return static_cast<std::int64_t>(std::min(std::ceil(arc.length() / segment_length), std::ceil(sweep / (pi / 128) - 1e-9)));
}

// Points of the arc at n - 1 equal angular steps from its start.
std::vector<Point> arc_points(const ShapeElement& arc, std::int64_t n) {
  const double sweep = sweep_of(arc);
  std::vector<Point> q;
  const double sign = arc.orientation == EO::Clockwise ? -1 : 1;
  for (std::int64_t i = 0; i < n; ++i) {
    // The two ends are copied rather than rotated, so neighbouring elements still meet exactly. n
    // has to be at least 2, or the end point is lost.
    if (i == 0) q.push_back(arc.start);
    else if (i == n - 1) q.push_back(arc.end);
    else q.push_back(arc.start.rotate_radians(arc.center, sign * static_cast<double>(i) * sweep / static_cast<double>(n - 1)));
  }
  return q;
}
}  // namespace

std::vector<ShapeElement> approximate_circular_arc_by_line_segments(const ShapeElement& arc, double segment_length,
                                                                    bool outer) {
  require_arc(arc, __PRETTY_FUNCTION__);
  const double sweep = sweep_of(arc);
  auto n = arc_pieces(arc, sweep, segment_length);
  if (!outer) n = std::max<std::int64_t>(n, 1);
  const bool acw = arc.orientation == EO::Anticlockwise;
  if ((outer && acw) || (!outer && !acw))
    if (sweep < pi) n = std::max<std::int64_t>(n, 2);
  // One step over half a turn would have parallel end tangents; with n = 3 a half circle is taken
  // in two quarter turns.
  if (sweep >= pi) n = std::max<std::int64_t>(n, 3);
  // Tangents run outside the circle and chords inside it, chosen so that the material can only
  // grow: a bulge of the outline gets tangents and a dent gets chords, while in a hole it is the
  // reverse.
  const bool tangents = (outer && arc.orientation != EO::Clockwise) || (!outer && arc.orientation == EO::Clockwise);
  // With tangents each of the m steps adds one corner: a quarter circle of radius 1 about the
  // origin with n = 2 has one step and becomes (1, 0), (1, 1), (0, 1). With chords the inner arc
  // points are the corners, so m segments come out.
  const std::int64_t m = n - 1;
  if (m <= 0) return {build_line_segment(arc.start, arc.end)};
  std::vector<Point> p{arc.start};
  const double sign = arc.orientation == EO::Clockwise ? -1 : 1;
  for (std::int64_t i = 1; i <= m; ++i)
    p.push_back(arc.start.rotate_radians(arc.center, sign * static_cast<double>(i) * sweep / static_cast<double>(m)));
  std::vector<Point> chain{arc.start};
  if (tangents) {
    for (std::int64_t i = 1; i <= m; ++i) chain.push_back(tangent_point(arc.center, p[static_cast<std::size_t>(i - 1)], p[static_cast<std::size_t>(i)]));
  } else {
    for (std::int64_t i = 1; i < m; ++i) chain.push_back(p[static_cast<std::size_t>(i)]);
  }
  chain.push_back(arc.end);
  std::vector<ShapeElement> out;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) out.push_back(build_line_segment(chain[i], chain[i + 1]));
  return out;
}

// Gives the regions between the arc and its chords, one per step. Here n counts points, so 2 is
// the least that yields a region.
std::vector<Shape> compute_circular_arc_extras_inner(const ShapeElement& arc, double segment_length) {
  require_arc(arc, __PRETTY_FUNCTION__);
  const double sweep = sweep_of(arc);
  auto n = std::max<std::int64_t>(arc_pieces(arc, sweep, segment_length), 2);
  if (arc.orientation == EO::Full || sweep >= pi) n = std::max<std::int64_t>(n, 3);
  const std::vector<Point> q = arc_points(arc, n);
  std::vector<Shape> out;
  for (std::size_t i = 0; i + 1 < q.size(); ++i) {
    const Point& a = q[i];
    const Point& b = q[i + 1];
    if (arc.orientation == EO::Clockwise)
      out.push_back(Shape{{build_circular_arc(a, b, arc.center, EO::Clockwise), build_line_segment(b, a)}, false});
    else
      out.push_back(Shape{{build_line_segment(a, b), build_circular_arc(b, a, arc.center, EO::Clockwise)}, false});
  }
  return out;
}

// The counterpart on the other side of the circle: each region is bounded by one step of the arc
// and the tangents at the two ends of that step.
std::vector<Shape> compute_circular_arc_extras_outer(const ShapeElement& arc, double segment_length) {
  require_arc(arc, __PRETTY_FUNCTION__);
  const double sweep = sweep_of(arc);
  auto n = arc_pieces(arc, sweep, segment_length);
  if (arc.orientation == EO::Full || sweep >= pi)
    n = std::max<std::int64_t>(n, 3);
  else
    n = std::max<std::int64_t>(n, 2);
  const std::vector<Point> q = arc_points(arc, n);
  std::vector<Shape> out;
  for (std::size_t i = 0; i + 1 < q.size(); ++i) {
    const Point& a = q[i];
    const Point& b = q[i + 1];
    const Point t = tangent_point(arc.center, a, b);
    if (arc.orientation == EO::Clockwise)
      out.push_back(Shape{{build_circular_arc(a, b, arc.center, EO::Clockwise), build_line_segment(b, t), build_line_segment(t, a)}, false});
    else
      out.push_back(Shape{{build_line_segment(a, t), build_line_segment(t, b), build_circular_arc(b, a, arc.center, EO::Clockwise)}, false});
  }
  return out;
}

ShapeWithHoles approximate_by_line_segments(const ShapeWithHoles& shape, double segment_length) {
  // Cleaning comes first because a nearly flat arc has almost parallel radii at its ends, which
  // would make the divisor in tangent_point very small.
  const ShapeWithHoles w = straighten_flat_arcs(drop_degenerate_elements(shape).shape);
  auto replace = [&](const Shape& s, bool outer) {
    Shape out;
    for (const ShapeElement& e : s.elements) {
      if (e.type == ET::LineSegment) out.elements.push_back(e);
      else if (e.type == ET::CircularArc)
        for (const ShapeElement& seg : approximate_circular_arc_by_line_segments(e, segment_length, outer)) out.elements.push_back(seg);
    }
    return out;
  };
  ShapeWithHoles direct{replace(w.shape, true), {}};
  for (const Shape& h : w.holes) direct.holes.push_back(replace(h, false));
  // Replacing arc by arc is enough unless the new polylines cross, as they may where two parts of
  // the boundary run close together. In that case the shape and the regions next to its arcs go
  // through a union, which resolves the crossings.
  if (!self_intersect(direct)) {
    if (!direct.is_polygon())
      throw std::logic_error(std::string(__PRETTY_FUNCTION__) +
                             ": shape still contains elements that are not line segments after approximation.");
    return direct;
  }
  std::vector<ShapeWithHoles> pieces{w};
  auto add = [&](const std::vector<Shape>& regions) {
    for (const Shape& r : regions) pieces.push_back({r, {}});
  };
  for (const ShapeElement& e : w.shape.elements) {
    if (e.type != ET::CircularArc) continue;
    // The region chosen lies on the side of the arc away from the material, so the union swallows
    // the arc and leaves straight edges. In holes the material is on the other side of an arc of
    // the same orientation, so the two calls swap.
    add(e.orientation == EO::Clockwise ? compute_circular_arc_extras_inner(e, segment_length)
                                       : compute_circular_arc_extras_outer(e, segment_length));
  }
  for (const Shape& h : w.holes)
    for (const ShapeElement& e : h.elements) {
      if (e.type != ET::CircularArc) continue;
      add(e.orientation == EO::Clockwise ? compute_circular_arc_extras_outer(e, segment_length)
                                         : compute_circular_arc_extras_inner(e, segment_length));
    }
  std::vector<ShapeWithHoles> u = compute_union(pieces);
  // The first shape of the union is the one kept; an empty union gives an empty shape.
  ShapeWithHoles result = u.empty() ? ShapeWithHoles{} : u.front();
  if (!result.is_polygon())
    throw std::logic_error(std::string(__PRETTY_FUNCTION__) +
                           ": shape still contains elements that are not line segments after union.");
  return result;
}

}  // namespace shape
