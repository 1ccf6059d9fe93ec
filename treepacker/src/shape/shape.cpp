// File: shape/shape.cpp
//
// Element geometry, transformations, equality and orders of the shape model.
#include "treepacker/shape/shape.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "treepacker/errors.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
using ET = ShapeElementType;
using EO = ShapeElementOrientation;

// Direction of p as seen from c, in radians between -pi and pi. The difference of two such angles
// can be negative, so callers pass it through normalize_angle.
double angle_of(const Point& p, const Point& c) { return std::atan2(p.y - c.y, p.x - c.x); }
}  // namespace

std::string element2str(ShapeElementType type) {
  switch (type) {
    case ET::LineSegment: return "LineSegment";
    case ET::CircularArc: return "CircularArc";
  }
  // Reached only when type holds a value outside the enumerators; the result is then an empty
  // string, not an exception.
  return "";
}

std::string orientation2str(ShapeElementOrientation orientation) {
  switch (orientation) {
    case EO::Anticlockwise: return "Anticlockwise";
    case EO::Clockwise: return "Clockwise";
    case EO::Full: return "Full";
  }
  return "";
}

// Matches four exact spellings per type; other text throws, with the function signature as the
// message. "C" means an arc here but Clockwise in str2orientation, so the two parsers can't be
// interchanged.
ShapeElementType str2element(const std::string& text) {
  if (text == "LineSegment" || text == "line_segment" || text == "L" || text == "l") return ET::LineSegment;
  if (text == "CircularArc" || text == "circular_arc" || text == "C" || text == "c") return ET::CircularArc;
  throw std::invalid_argument(__PRETTY_FUNCTION__);
}

ShapeElementOrientation str2orientation(const std::string& text) {
  if (text == "Anticlockwise" || text == "anticlockwise" || text == "A" || text == "a") return EO::Anticlockwise;
  if (text == "Clockwise" || text == "clockwise" || text == "C" || text == "c") return EO::Clockwise;
  if (text == "Full" || text == "full" || text == "F" || text == "f") return EO::Full;
  throw std::invalid_argument(__PRETTY_FUNCTION__);
}

// Applying this twice gives back the input. A full circle has no direction to flip and maps to
// itself.
ShapeElementOrientation opposite(ShapeElementOrientation orientation) {
  switch (orientation) {
    case EO::Anticlockwise: return EO::Clockwise;
    case EO::Clockwise: return EO::Anticlockwise;
    case EO::Full: return EO::Full;
  }
  return orientation;
}

// ---- points and vectors -------------------------------------------------------------------

Point Point::rotate(double angle) const {
  // Takes degrees and turns about the origin. Quarter turns are matched first because cos and sin
  // of a rounded pi/2 leave residues near 6e-17; swapping coordinates keeps axis-parallel edges
  // exactly axis-parallel. For example, (2, 1) turned by 90 becomes (-1, 2). The angle isn't
  // reduced, so 450 takes the trigonometric path.
  auto near = [&](double a) { return std::abs(angle - a) <= tolerance; };
  if (near(0) || near(360)) return *this;
  if (near(180) || near(-180)) return {-x, -y};
  if (near(90) || near(-270)) return {-y, x};
  if (near(270) || near(-90)) return {y, -x};
  const double r = angle * pi / 180.0;
  return {x * std::cos(r) - y * std::sin(r), x * std::sin(r) + y * std::cos(r)};
}

// Unlike rotate, this takes radians and a free center c; a positive angle turns anticlockwise.
Point Point::rotate_radians(const Point& c, double a) const {
  const double ca = std::cos(a);
  const double sa = std::sin(a);
  return {c.x + (x - c.x) * ca - (y - c.y) * sa, c.y + (x - c.x) * sa + (y - c.y) * ca};
}

std::string Point::to_string() const {
  // Seventeen significant digits identify a double exactly. One number needs at most 24
  // characters, so two of them with the punctuation and terminator take 53 of the 64 bytes.
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.17g, %.17g)", x, y);
  return buf;
}

nlohmann::json Point::to_json() const { return nlohmann::json{{"x", x}, {"y", y}}; }

// The length is the divisor, so v must not be the zero vector.
Point normalize(const Point& v) { return v / std::hypot(v.x, v.y); }

// Adds a single turn, which is enough for a difference of two atan2 results, as that is no smaller
// than -2 pi. For example, -pi/2 becomes 3 pi/2. A tiny negative rounding error becomes almost a
// full turn.
double normalize_angle(double angle) { return angle < 0 ? angle + 2 * pi : angle; }

// Leaves values from -tolerance up to 0 as they are, so that rounding noise just below zero
// doesn't jump to nearly 2 pi. The result can therefore be slightly negative.
double normalize_angle_with_tolerance(double angle) { return angle < -tolerance ? angle + 2 * pi : angle; }

double vector_angle(const Point& v) { return normalize_angle_with_tolerance(std::atan2(v.y, v.x)); }

// Anticlockwise turn that takes u onto w. From (1, 0) to (0, -1) the raw difference is -pi/2 and
// the result 3 pi/2, not the smaller angle between them.
double angle_between(const Point& u, const Point& w) {
  return normalize_angle(std::atan2(w.y, w.x) - std::atan2(u.y, u.x));
}

// Measures to the infinite line through a and b, not to the segment: p = (5, 3) with a = (0, 0)
// and b = (1, 0) gives 3. The numerator is twice the area of the triangle a, b, p and the divisor
// its base, so a and b must differ.
double distance_point_to_line(const Point& p, const Point& a, const Point& b) {
  return std::abs((b.y - a.y) * p.x - (b.x - a.x) * p.y + a.y * b.x - a.x * b.y) / std::hypot(b.x - a.x, b.y - a.y);
}

// The sign is the reverse of the cross product's: (0, 0), (1, 0), (0, 1) turns left and gives -1.
// The tolerance is compared with twice the triangle's area, not with a distance.
int turn_sign(const Point& a, const Point& b, const Point& c) {
  const double v = cross_product(b - a, c - a);
  if (v > tolerance) return -1;
  if (v < -tolerance) return 1;
  return 0;
}

// Orders vectors by angle from the positive x axis through a full turn, without trigonometry. The
// half-plane tests come first because the cross product alone can't order vectors more than half a
// turn apart.
bool polar_angle_less(const Point& u, const Point& v) {
  if (u.y >= 0 && v.y < 0) return true;
  if (u.y < 0 && v.y >= 0) return false;
  // The cross product is 0 for two vectors on the x axis, so x decides: the positive direction
  // (angle 0) precedes the negative one (angle pi).
  if (u.y == 0 && v.y == 0) return u.x > v.x;
  return cross_product(u, v) > 0;
}

// The tolerance applies to each coordinate separately. This relation isn't transitive, so it can't
// serve as the equality of a sorted container.
bool points_equal(const Point& p, const Point& q) {
  return std::abs(p.x - q.x) <= tolerance && std::abs(p.y - q.y) <= tolerance;
}

void BoundingBox::merge(const BoundingBox& o) {
  x_min = std::min(x_min, o.x_min);
  x_max = std::max(x_max, o.x_max);
  y_min = std::min(y_min, o.y_min);
  y_max = std::max(y_max, o.y_max);
}

void BoundingBox::add(const Point& p) {
  x_min = std::min(x_min, p.x);
  x_max = std::max(x_max, p.x);
  y_min = std::min(y_min, p.y);
  y_max = std::max(y_max, p.y);
}

// ---- elements -------------------------------------------------------------------------------

ShapeElement build_line_segment(const Point& start, const Point& end) {
  // Center and orientation keep their defaults; operator==, operator< and equal don't read them
  // for segments.
  ShapeElement e;
  e.type = ET::LineSegment;
  e.start = start;
  e.end = end;
  return e;
}

// The caller supplies a center equidistant from both ends, because radius() later measures from
// start alone.
ShapeElement build_circular_arc(const Point& start, const Point& end, const Point& center,
                                ShapeElementOrientation orientation) {
  ShapeElement e;
  e.type = ET::CircularArc;
  e.start = start;
  e.end = end;
  e.center = center;
  e.orientation = orientation;
  return e;
}

double ShapeElement::radius() const {
  if (type != ET::CircularArc) throw std::invalid_argument(__PRETTY_FUNCTION__);
  return std::hypot(start.x - center.x, start.y - center.y);
}

// Projects the stored center onto the perpendicular bisector of the chord, which makes it
// equidistant from both ends again. With ends (0, 0) and (2, 0) and center (1.1, 1), m is (1, 0),
// n is (0, 2), t is 2 / 4 and the result is (1, 1). The ends must differ, since the squared chord
// length is the divisor.
Point ShapeElement::recompute_center() const {
  if (type != ET::CircularArc) throw std::invalid_argument(__PRETTY_FUNCTION__);
  const Point m = (start + end) * 0.5;
  const Point n{-(end.y - start.y), end.x - start.x};
  const double t = dot_product(center - m, n) / dot_product(n, n);
  return m + n * t;
}

double ShapeElement::length() const {
  switch (type) {
    case ET::LineSegment: return std::hypot(end.x - start.x, end.y - start.y);
    case ET::CircularArc: {
      const double r = radius();
      switch (orientation) {
        // A full circle needs its own case: with coinciding ends the angle difference below would
        // be 0.
        case EO::Full: return 2 * pi * r;
        case EO::Anticlockwise: return r * normalize_angle(angle_of(end, center) - angle_of(start, center));
        // A clockwise sweep from start to end equals the anticlockwise sweep from end to start,
        // hence the swapped operands. From (0, 1) to (1, 0) about the origin this gives pi/2 times
        // the radius.
        case EO::Clockwise: return r * normalize_angle(angle_of(start, center) - angle_of(end, center));
      }
      return -1;
    }
  }
  return -1;
}

// Distance travelled along the element from start to p, which is expected to lie on the element.
double ShapeElement::length_to(const Point& p) const {
  // Without this test, a point a rounding error before the start of an arc would come out at
  // almost a full turn. On a full circle the start point counts as 0, not as the circumference.
  if (points_equal(p, start)) return 0;
  switch (type) {
    case ET::LineSegment: return std::hypot(p.x - start.x, p.y - start.y);
    case ET::CircularArc: {
      const double r = radius();
      if (orientation == EO::Clockwise) return r * normalize_angle(angle_of(start, center) - angle_of(p, center));
      // Full circles share this branch and are measured anticlockwise, which matches point().
      return r * normalize_angle(angle_of(p, center) - angle_of(start, center));
    }
  }
  return -1;
}

// Inverse of length_to: the point reached after travelling l from start. The value of l isn't
// clamped, so one beyond length() lands past the end.
Point ShapeElement::point(double l) const {
  switch (type) {
    case ET::LineSegment: {
      const double len = length();
      // Avoids dividing by zero for a segment whose ends coincide.
      if (len == 0) return start;
      return start + (end - start) * (l / len);
    }
    case ET::CircularArc: {
      const double a = l / radius();
      return start.rotate_radians(center, orientation == EO::Clockwise ? -a : a);
    }
  }
  throw std::invalid_argument(__PRETTY_FUNCTION__);
}

// Halfway between p and q in length along the element, measured from start. The sum is symmetric,
// so their order doesn't matter, whereas middle() expects q to follow p in the direction of an
// arc.
Point ShapeElement::point_between(const Point& p, const Point& q) const {
  if (type != ET::LineSegment && type != ET::CircularArc) throw std::invalid_argument(__PRETTY_FUNCTION__);
  return point((length_to(p) + length_to(q)) / 2);
}

Point ShapeElement::middle(const Point& p, const Point& q) const {
  switch (type) {
    case ET::LineSegment: return (p + q) * 0.5;
    case ET::CircularArc:
      switch (orientation) {
        case EO::Anticlockwise:
          return p.rotate_radians(center, normalize_angle(angle_of(q, center) - angle_of(p, center)) / 2);
        case EO::Clockwise:
          // The clockwise way from p to q is the anticlockwise way from q to p, so the half turn
          // starts at q. For p = (0, 1) and q = (1, 0) about the origin, q is rotated by pi/4.
          return q.rotate_radians(center, normalize_angle(angle_of(p, center) - angle_of(q, center)) / 2);
        case EO::Full: return q;
      }
  }
  return {0, 0};
}

// Unit vector in the direction of travel. Segments ignore p; on arcs it is the radius vector given
// a quarter turn. At (1, 0) about the origin, anticlockwise travel gives (0, 1) and clockwise (0,
// -1).
Point ShapeElement::tangent(const Point& p) const {
  switch (type) {
    case ET::LineSegment: return (end - start) / length();
    case ET::CircularArc: {
      const Point d = p - center;
      const Point t = orientation == EO::Clockwise ? Point{d.y, -d.x} : Point{-d.y, d.x};
      return t / std::hypot(t.x, t.y);
    }
  }
  return {0, 0};
}

// Unit vector to the right of the direction of travel, which points outwards on an anticlockwise
// outline. The segment from (0, 0) to (1, 0) gives (0, -1). Arcs keep to the same side: away from
// the center when anticlockwise, towards it when clockwise.
Point ShapeElement::normal(const Point& p) const {
  switch (type) {
    case ET::LineSegment: {
      const Point d = end - start;
      const Point n{d.y, -d.x};
      return n / std::hypot(n.x, n.y);
    }
    case ET::CircularArc: {
      const Point d = orientation == EO::Clockwise ? center - p : p - center;
      return d / std::hypot(d.x, d.y);
    }
  }
  return {0, 0};
}

// The orientation has to flip along with the ends; with swapped ends alone, an arc would cover the
// other part of its circle.
ShapeElement ShapeElement::reverse() const {
  ShapeElement e;
  e.type = type;
  e.start = end;
  e.end = start;
  if (type == ET::CircularArc) {
    e.center = center;
    e.orientation = opposite(orientation);
  }
  return e;
}

ShapeElement ShapeElement::with_ends(const Point& a, const Point& b) const {
  // An unknown type yields an element with zeroed type and orientation here, where point() and
  // radius() throw.
  if (type != ET::LineSegment && type != ET::CircularArc) {
    ShapeElement zero;
    zero.type = static_cast<ET>(0);
    zero.orientation = static_cast<EO>(0);
    return zero;
  }
  ShapeElement e = *this;
  e.start = a;
  e.end = b;
  // length() ignores the ends of a full circle, so cutting one at two distinct points must turn it
  // into a partial arc. Anticlockwise agrees with how length_to and point walk a full circle.
  if (type == ET::CircularArc && orientation == EO::Full && !points_equal(a, b)) e.orientation = EO::Anticlockwise;
  return e;
}

void ShapeElement::shift(double dx, double dy) {
  start = start + Point{dx, dy};
  end = end + Point{dx, dy};
  center = center + Point{dx, dy};
}

// Exact comparison, consistent with operator<; equal() is the variant with a tolerance.
bool operator==(const ShapeElement& a, const ShapeElement& b) {
  if (a.type != b.type || !(a.start == b.start) || !(a.end == b.end)) return false;
  if (a.type == ET::CircularArc) return a.center == b.center && a.orientation == b.orientation;
  return true;
}

// Lexicographic order on exact values. Comparing with a tolerance would break the transitivity
// that sorting relies on. Identical elements compare false both ways.
bool operator<(const ShapeElement& a, const ShapeElement& b) {
  if (a.type != b.type) return a.type < b.type;
  if (a.start.x != b.start.x) return a.start.x < b.start.x;
  if (a.start.y != b.start.y) return a.start.y < b.start.y;
  if (a.end.x != b.end.x) return a.end.x < b.end.x;
  if (a.end.y != b.end.y) return a.end.y < b.end.y;
  if (a.type == ET::CircularArc && b.type == ET::CircularArc) {
    if (a.center.x != b.center.x) return a.center.x < b.center.x;
    if (a.center.y != b.center.y) return a.center.y < b.center.y;
    return a.orientation < b.orientation;
  }
  return false;
}

bool equal(const ShapeElement& a, const ShapeElement& b) {
  if (a.type != b.type) return false;
  if (a.type == ET::CircularArc) {
    if (a.orientation != b.orientation || !points_equal(a.center, b.center)) return false;
    // Where a full circle starts is arbitrary, so center and radius decide and the end points are
    // left out.
    if (a.orientation == EO::Full) return std::abs(a.radius() - b.radius()) <= tolerance;
  }
  return points_equal(a.start, b.start) && points_equal(a.end, b.end);
}

// Two closed outlines match even if their element lists begin at different places. The first
// element of a is located in b, then both are walked in step with wrap-around: for b = (e2, e0,
// e1), first is 1 and a's elements 0, 1, 2 meet b's 1, 2, 0. Direction of travel matters, and an
// empty shape equals nothing, not even another empty one.
bool equal(const Shape& a, const Shape& b) {
  const std::size_t n = a.elements.size();
  if (n == 0 || n != b.elements.size()) return false;
  std::size_t first = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (equal(a.elements[0], b.elements[i])) {
      first = i;
      break;
    }
  }
  if (first == n) return false;
  for (std::size_t j = 0; j < n; ++j)
    if (!equal(a.elements[j], b.elements[(first + j) % n])) return false;
  return true;
}

bool equal(const ShapeWithHoles& a, const ShapeWithHoles& b) {
  if (!equal(a.shape, b.shape) || a.holes.size() != b.holes.size()) return false;
  // Holes may be listed in any order, so each one is searched for in the whole of b.holes.
  for (const Shape& h : a.holes) {
    bool found = false;
    for (const Shape& g : b.holes) {
      if (equal(h, g)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// ---- shapes ---------------------------------------------------------------------------------

Shape build_triangle(const Point& p, const Point& q, const Point& r) {
  Shape s;
  s.elements = {build_line_segment(p, q), build_line_segment(q, r), build_line_segment(r, p)};
  return s;
}

Shape build_polygon(const std::vector<Point>& vertices) {
  Shape s;
  s.elements.reserve(vertices.size());
  // The modulo joins the last vertex back to the first. An empty list skips the loop and yields an
  // empty shape.
  for (std::size_t i = 0; i < vertices.size(); ++i)
    s.elements.push_back(build_line_segment(vertices[i], vertices[(i + 1) % vertices.size()]));
  return s;
}

// Scales about the origin. Orientations stay valid even for a negative k, since that adds a half
// turn, not a reflection.
Shape Shape::scale(double k) const {
  Shape s = *this;
  for (ShapeElement& e : s.elements) {
    e.start = e.start * k;
    e.end = e.end * k;
    e.center = e.center * k;
  }
  return s;
}

Shape Shape::rotate(double angle) const {
  Shape s = *this;
  for (ShapeElement& e : s.elements) {
    e.start = e.start.rotate(angle);
    e.end = e.end.rotate(angle);
    e.center = e.center.rotate(angle);
  }
  return s;
}

void Shape::shift(double dx, double dy) {
  for (ShapeElement& e : elements) e.shift(dx, dy);
}

namespace {
// A reflection turns an anticlockwise polygon clockwise, so the elements are taken in reverse with
// their ends swapped to restore the direction. Mirroring x on the triangle (0, 0), (1, 0), (0, 1)
// gives (0, 0), (0, 1), (-1, 0), which is anticlockwise again.
template <class T>
Shape mirrored(const Shape& shape, T transform) {
  Shape s;
  s.is_path = shape.is_path;
  s.elements.reserve(shape.elements.size());
  for (auto it = shape.elements.rbegin(); it != shape.elements.rend(); ++it) {
    ShapeElement e = *it;
    e.start = transform(it->end);
    e.end = transform(it->start);
    e.center = transform(it->center);
    e.orientation = opposite(it->orientation);
    s.elements.push_back(e);
  }
  return s;
}
}  // namespace

// Negates x, so the reflection is across the y axis; mirror_y likewise reflects across the x axis,
// and swap_xy across the line y = x.
Shape Shape::mirror_x() const { return mirrored(*this, [](const Point& p) { return Point{-p.x, p.y}; }); }
Shape Shape::mirror_y() const { return mirrored(*this, [](const Point& p) { return Point{p.x, -p.y}; }); }
Shape Shape::swap_xy() const { return mirrored(*this, [](const Point& p) { return Point{p.y, p.x}; }); }

// Both the list and each element are reversed, so that the end of one element is still the start
// of the next.
Shape Shape::reverse() const {
  Shape s;
  s.is_path = is_path;
  s.elements.reserve(elements.size());
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) s.elements.push_back(it->reverse());
  return s;
}

ShapeWithHoles ShapeWithHoles::scale(double k) const {
  ShapeWithHoles r{shape.scale(k), {}};
  r.holes.reserve(holes.size());
  for (const Shape& h : holes) r.holes.push_back(h.scale(k));
  return r;
}

ShapeWithHoles ShapeWithHoles::rotate(double angle) const {
  ShapeWithHoles r{shape.rotate(angle), {}};
  r.holes.reserve(holes.size());
  for (const Shape& h : holes) r.holes.push_back(h.rotate(angle));
  return r;
}

ShapeWithHoles ShapeWithHoles::mirror_x() const {
  ShapeWithHoles r{shape.mirror_x(), {}};
  r.holes.reserve(holes.size());
  for (const Shape& h : holes) r.holes.push_back(h.mirror_x());
  return r;
}

void shape_with_holes_shift(ShapeWithHoles& s, double dx, double dy) {
  s.shape.shift(dx, dy);
  for (Shape& h : s.holes) h.shift(dx, dy);
}

// Orders points along the outline: by element first, then by distance travelled within it. Two
// points on one element closer than the tolerance are not before each other in either order. When
// the positions are equal they must index an existing element.
bool Shape::shape_point_before(const ShapePoint& a, const ShapePoint& b) const {
  if (a.element_pos != b.element_pos) return a.element_pos < b.element_pos;
  const ShapeElement& e = elements[static_cast<std::size_t>(a.element_pos)];
  return e.length_to(b.point) - e.length_to(a.point) > tolerance;
}

}  // namespace shape
