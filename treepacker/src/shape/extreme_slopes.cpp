// File: shape/extreme_slopes.cpp
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/cleaning.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
using ET = ShapeElementType;

enum class Slope { None, SteepPositive, SteepNegative, FlatPositive, FlatNegative };

// Picks out segments that are almost, but not exactly, parallel to an axis. From (0, 0), an end at
// (1, 200) has slope 200 and is steep, while (200, 1) has slope 0.005 and is flat. Exact verticals
// and horizontals give None, so a straightened segment is not handled again.
Slope classify(const ShapeElement& e) {
  if (e.type != ET::LineSegment || e.start.x == e.end.x) return Slope::None;
  const double slope = (e.end.y - e.start.y) / (e.end.x - e.start.x);
  if (std::abs(slope) > 100) return slope > 0 ? Slope::SteepPositive : Slope::SteepNegative;
  if (e.start.y != e.end.y && std::abs(slope) < 0.01) return slope > 0 ? Slope::FlatPositive : Slope::FlatNegative;
  return Slope::None;
}

bool steep(Slope s) { return s == Slope::SteepPositive || s == Slope::SteepNegative; }

// Which extreme segments a walk handles: the forward row, or the backward row.
struct Row {
  Slope steep;
  Slope flat;
  [[nodiscard]] bool handles(Slope s) const { return s != Slope::None && (s == steep || s == flat); }
};
// The signs decide which way a segment swings. On an anticlockwise outline, the forward walk of
// pass_2 turns a segment about its end: a steep negative side going up on the right moves inward,
// a steep positive one outward. The inner rows therefore shrink the shape, and the outer rows,
// with the signs exchanged, grow it.
constexpr Row inner_forward{Slope::SteepNegative, Slope::FlatPositive};
constexpr Row inner_backward{Slope::SteepPositive, Slope::FlatNegative};
constexpr Row outer_forward{Slope::SteepPositive, Slope::FlatNegative};
constexpr Row outer_backward{Slope::SteepNegative, Slope::FlatPositive};

// A second point on the axis-parallel line through `through` that the segment e is taken to.
Point axis_point(const ShapeElement& e, const Point& through) {
  const Point& other = (through == e.start) ? e.end : e.start;
  // For (0, 0)-(1, 200) taken through its end, this gives (1, 0), which sets up the vertical x =
  // 1.
  return steep(classify(e)) ? Point{through.x, other.y} : Point{other.x, through.y};
}

bool angle_in_range(const Point& a, const Point& v, const Point& b) {
  const double t = angle_between(a - v, b - v);
  return t >= pi / 2 && t <= pi;
}

void add_triangle(std::vector<Shape>& triangles, const Point& a, const Point& b, const Point& c) {
  Shape t = build_triangle(a, b, c);
  // Triangles later go into a union or difference as shapes of their own, so they are turned to
  // have no negative area.
  if (t.compute_area() < 0) t = t.reverse();
  triangles.push_back(std::move(t));
}

// Removes corners that pass_2 could not fix by shortening a neighbour, because the axis line
// through the far end misses that neighbour. The two segments become one, and the triangle between
// them is recorded.
Shape pass_1(const Shape& shape, Row forward, Row backward, std::vector<Shape>& triangles) {
  const std::size_t n = shape.elements.size();
  if (n < 2) return shape;
  Shape mid;
  mid.is_path = shape.is_path;
  Point carried = shape.elements.front().start;
  for (std::size_t i = 0; i < n; ++i) {
    ShapeElement c = shape.elements[i];
    c.start = carried;
    const ShapeElement& f = shape.elements[(i + 1) % n];
    const Point v = c.end;
    if (c.type == ET::LineSegment && f.type == ET::LineSegment && angle_in_range(c.start, v, f.end) &&
        forward.handles(classify(f))) {
      const LineIntersection li = compute_line_intersection(c.start, c.end, axis_point(f, f.end), f.end);
      if (li.found && !c.contains(li.point)) {
        add_triangle(triangles, c.start, v, f.end);
        // Neither storing c nor moving carried makes the next element start where c began, which
        // bridges the dropped corner.
        continue;
      }
    }
    mid.elements.push_back(c);
    carried = c.end;
  }
  if (mid.elements.empty()) return shape;
  // If the last element was dropped, its start is still in carried, and the first element must
  // begin there to close the outline.
  mid.elements.front().start = carried;
  const std::size_t m = mid.elements.size();
  if (m < 2) return mid;
  std::vector<ShapeElement> rev;
  // The second walk mirrors the first: it goes backward and carries ends instead of starts.
  carried = mid.elements.back().end;
  for (std::size_t k = m; k-- > 0;) {
    ShapeElement c = mid.elements[k];
    c.end = carried;
    const ShapeElement& b = mid.elements[(k + m - 1) % m];
    const Point v = c.start;
    if (c.type == ET::LineSegment && b.type == ET::LineSegment && angle_in_range(b.start, v, c.end) &&
        backward.handles(classify(b))) {
      const LineIntersection li = compute_line_intersection(b.start, axis_point(b, b.start), c.start, c.end);
      if (li.found && !c.contains(li.point)) {
        add_triangle(triangles, b.start, v, c.end);
        continue;
      }
    }
    rev.push_back(c);
    carried = c.start;
  }
  Shape out;
  out.is_path = shape.is_path;
  // Elements were gathered last to first, so they are turned round again here. The final end then
  // takes carried, in case the first element was dropped.
  out.elements.assign(rev.rbegin(), rev.rend());
  if (!out.elements.empty()) out.elements.back().end = carried;
  return out;
}

Shape pass_2(Shape shape, Row forward, Row backward, std::vector<Shape>& triangles) {
  const std::size_t n = shape.elements.size();
  if (n < 2) return shape;
  for (std::size_t i = 0; i < n; ++i) {
    ShapeElement& e = shape.elements[i];
    ShapeElement& p = shape.elements[(i + n - 1) % n];
    if (e.type != ET::LineSegment || p.type != ET::LineSegment || !forward.handles(classify(e))) continue;
    // Swings e about its end onto the axis. With p from (0, 0) to (10, 0) and e from (10, 0) to
    // (10.05, 10), the lines meet at (10.05, 0), where p now ends and e starts.
    const LineIntersection li = compute_line_intersection(p.start, p.end, axis_point(e, e.end), e.end);
    if (!li.found) continue;
    // The triangle needs the old corner, so it is recorded before the ends move.
    add_triangle(triangles, p.start, e.start, e.end);
    p.end = li.point;
    e.start = li.point;
  }
  for (std::size_t i = n; i-- > 0;) {
    ShapeElement& e = shape.elements[i];
    ShapeElement& nx = shape.elements[(i + 1) % n];
    if (e.type != ET::LineSegment || nx.type != ET::LineSegment || !backward.handles(classify(e))) continue;
    const LineIntersection li = compute_line_intersection(e.start, axis_point(e, e.start), nx.start, nx.end);
    if (!li.found) continue;
    add_triangle(triangles, e.start, e.end, nx.end);
    e.end = li.point;
    nx.start = li.point;
  }
  return shape;
}

// Order matters: snapping can shrink an element to a point, and dropping it can leave two
// collinear neighbours to merge.
Shape tidy(const Shape& s) {
  return merge_collinear_segments(drop_degenerate_elements(snap_shape_coordinates(s)).shape).shape;
}

Shape clean_extreme_slopes_outer_2(const Shape& shape, std::vector<Shape>& triangles) {
  if (!shape.check()) throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": invalid input shape.");
  return pass_2(shape, outer_forward, outer_backward, triangles);
}

Shape clean(const Shape& input, bool inner, std::vector<Shape>& triangles) {
  Shape s = tidy(input);
  s = pass_1(s, inner ? inner_forward : outer_forward, inner ? inner_backward : outer_backward, triangles);
  s = tidy(s);
  s = inner ? pass_2(s, inner_forward, inner_backward, triangles) : clean_extreme_slopes_outer_2(s, triangles);
  return tidy(s);
}
}  // namespace

std::vector<Shape> clean_extreme_slopes_inner(const Shape& shape) {
  if (!shape.check()) throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": invalid input shape.");
  std::vector<Shape> triangles;
  const Shape cleaned = clean(shape, true, triangles);
  // The moved sides are accepted unless they make the outline cross itself. In that case the
  // triangles are cut from the input instead, which may leave several pieces or none.
  if (triangles.empty() || !self_intersect(cleaned)) {
    if (!cleaned.check())
      throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": invalid shape after extreme slopes cleaning.");
    return {cleaned};
  }
  std::vector<ShapeWithHoles> subtracted;
  for (const Shape& t : triangles) subtracted.push_back({t, {}});
  std::vector<Shape> out;
  for (const ShapeWithHoles& s : compute_difference({{shape, {}}}, subtracted)) out.push_back(s.shape);
  return out;
}

// Follows the same route as the inner version, but falls back to joining the triangles to the
// input, and returns one shape.
ShapeWithHoles clean_extreme_slopes_outer(const Shape& shape) {
  if (!shape.check()) throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": invalid input shape.");
  std::vector<Shape> triangles;
  const Shape cleaned = clean(shape, false, triangles);
  if (triangles.empty() || !self_intersect(cleaned)) {
    if (!cleaned.check())
      throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": invalid shape after extreme slopes cleaning.");
    return {cleaned, {}};
  }
  std::vector<ShapeWithHoles> all{{shape, {}}};
  for (const Shape& t : triangles) all.push_back({t, {}});
  std::vector<ShapeWithHoles> u = compute_union(all);
  if (u.empty()) return {shape, {}};
  return std::move(u.front());
}

}  // namespace shape
