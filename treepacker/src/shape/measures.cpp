// File: shape/measures.cpp
//
// Areas, boxes, extreme points, containment, predicates, checks and printable forms.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <sstream>
#include <algorithm>
#include <numbers>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "treepacker/errors.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
using ET = ShapeElementType;
using EO = ShapeElementOrientation;
using treepacker::num;

double angle_of(const Point& p, const Point& c) { return std::atan2(p.y - c.y, p.x - c.x); }

std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// The left right angle test of rectangles and squares.
bool corners_are_left_right_angles(const Shape& s) {
  // Exactly four straight sides are required, so a rectangle with an extra vertex halfway along a
  // side fails the test.
  if (s.elements.size() != 4) return false;
  for (const ShapeElement& e : s.elements)
    if (e.type != ET::LineSegment) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const ShapeElement& e = s.elements[i];
    const ShapeElement& prev = s.elements[(i + 3) % 4];
    // The angle a runs from the reversed previous edge to this edge. On the anticlockwise unit
    // square, the edge (1,0) to (1,1) points at pi/2 and the reversed bottom edge at pi; the
    // difference -pi/2 normalises to 3 pi/2 and passes. The same square walked clockwise gives
    // pi/2 and is rejected.
    const double a = normalize_angle(std::atan2(e.end.y - e.start.y, e.end.x - e.start.x) -
                                     std::atan2(prev.start.y - prev.end.y, prev.start.x - prev.end.x));
    if (std::abs(a - 3 * pi / 2) > tolerance) return false;
  }
  return true;
}

// Point at the clamped projection of p on a segment or an arc.
Point closest_on_element(const ShapeElement& e, const Point& p) {
  if (e.type == ET::LineSegment) {
    // A segment of zero length has to leave here, since dot_product(v, v) would be a zero divisor
    // below.
    if (e.start == e.end) return e.start;
    const Point v = e.end - e.start;
    // t is the fraction of the segment at which p projects. For (0,0) to (4,0) and p = (6,1) it is
    // 24/16 = 1.5, clamped to 1, so the answer is the end (4,0).
    const double t = std::clamp(dot_product(p - e.start, v) / dot_product(v, v), 0.0, 1.0);
    return e.start + v * t;
  }
  // On an arc the clamping is done on the distance along the curve, so a point beyond either end
  // is answered with that end.
  const double d = std::clamp(e.length_to(p), 0.0, e.length());
  return e.point(d);
}

// Whether p lies on the element within the tolerance; a cheap box or ring test first, which
// never rejects a point that the exact test would accept.
bool on_element(const ShapeElement& e, const Point& p) {
  if (e.type == ET::LineSegment) {
    if (p.x < std::min(e.start.x, e.end.x) - tolerance || p.x > std::max(e.start.x, e.end.x) + tolerance ||
        p.y < std::min(e.start.y, e.end.y) - tolerance || p.y > std::max(e.start.y, e.end.y) + tolerance)
      return false;
  } else if (e.type == ET::CircularArc) {
    const double r = e.radius();
    // The ring is half a tolerance wider on each side than the tolerance itself, so borderline
    // points go on to the comparison at the end, which decides.
    if (std::abs(std::hypot(p.x - e.center.x, p.y - e.center.y) - r) > 1.5 * tolerance) return false;
  } else {
    return false;
  }
  return points_equal(p, closest_on_element(e, p));
}
}  // namespace

// ---- areas ----------------------------------------------------------------------------------

double Shape::compute_area() const {
  // A path encloses nothing, so asking for its area is a caller's error. check_boundary returns
  // early for paths and so does not run into this exception.
  if (is_path) throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": cannot compute the area of a path.");
  double sum = 0;
  for (const ShapeElement& e : elements) {
    // A full circle is the whole outline by itself, and its area is returned directly because sum
    // holds twice the area and is halved only at the end.
    if (e.type == ET::CircularArc && e.orientation == EO::Full) {
      const double r = e.radius();
      return r * r * pi;
    }
    // Shoelace term: twice the signed area of the triangle formed with the origin, positive for an
    // anticlockwise walk. For an arc this covers the chord only; the sliver between chord and
    // curve follows below.
    sum += e.start.x * e.end.y - e.end.x * e.start.y;
    if (e.type == ET::CircularArc) {
      const double r = e.radius();
      if (e.orientation == EO::Anticlockwise) {
        // t is the swept angle, and (t - sin t) r² is twice the area between chord and arc. A unit
        // half circle from (1,0) to (-1,0) has t = pi and adds pi; the chord terms are 0, so the
        // result is pi/2.
        const double t = normalize_angle(angle_of(e.end, e.center) - angle_of(e.start, e.center));
        sum += (t - std::sin(t)) * r * r;
      } else {
        // The ends are swapped so that t is again the positive sweep. A clockwise arc bends into
        // an anticlockwise outline, hence the subtraction.
        const double t = normalize_angle(angle_of(e.start, e.center) - angle_of(e.end, e.center));
        sum -= (t - std::sin(t)) * r * r;
      }
    }
  }
  return sum / 2;
}

// Holes must run anticlockwise like the outline: a clockwise hole has a negative area and would
// enlarge the result. The check method rejects such holes.
double ShapeWithHoles::compute_area() const {
  double a = shape.compute_area();
  for (const Shape& h : holes) a -= h.compute_area();
  return a;
}

// ---- boxes and extreme points -----------------------------------------------------------------

BoundingBox ShapeElement::min_max() const {
  BoundingBox box;
  box.add(start);
  box.add(end);
  if (type != ET::CircularArc) return box;
  const double r = radius();
  const double cx = center.x;
  const double cy = center.y;
  const double as = normalize_angle_with_tolerance(angle_of(start, center));
  const double ae = normalize_angle_with_tolerance(angle_of(end, center));
  // From here on the arc is the anticlockwise range from a to b, whichever way it is walked.
  const double a = orientation == EO::Anticlockwise ? as : ae;
  const double b = orientation == EO::Anticlockwise ? ae : as;
  auto ext = [&](bool xmin, bool xmax, bool ymin, bool ymax) {
    if (xmin) box.x_min = std::min(box.x_min, cx - r);
    if (xmax) box.x_max = std::max(box.x_max, cx + r);
    if (ymin) box.y_min = std::min(box.y_min, cy - r);
    if (ymax) box.y_max = std::max(box.y_max, cy + r);
  };
  // Equal angles are read as a whole circle, so all four extremes apply.
  if (a == b) {
    ext(true, true, true, true);
  } else if (b > a) {
    // The range does not pass through angle 0, so the rightmost point of the circle belongs to it
    // only if it begins there. A quarter arc from 0 to pi/2 stretches the box to cx + r and cy + r
    // and leaves the two minima to its end points.
    ext(a <= pi && pi <= b, a == 0, a <= 3 * pi / 2 && 3 * pi / 2 <= b, a <= pi / 2 && pi / 2 <= b);
  } else {
    // Here the range wraps through 0, which makes the rightmost point certain. The other extremes
    // count if they come after a or before b: from 7 pi/4 to pi/4 none of them does.
    ext(pi >= a || b >= pi, true, 3 * pi / 2 >= a || b >= 3 * pi / 2, pi / 2 >= a || b >= pi / 2);
  }
  return box;
}

BoundingBox Shape::compute_min_max(double angle, bool mirror) const {
  BoundingBox box;
  for (const ShapeElement& original : elements) {
    ShapeElement e = original;
    if (mirror) {
      e.start = {-original.end.x, original.end.y};
      e.end = {-original.start.x, original.start.y};
      e.center = {-original.center.x, original.center.y};
      e.orientation = opposite(original.orientation);
    }
    // Ends and centre turn together, so the radius is kept and min_max finds the extremes of the
    // turned arc. Turning a finished box instead would give a looser one.
    e.start = e.start.rotate(angle);
    e.end = e.end.rotate(angle);
    e.center = e.center.rotate(angle);
    box.merge(e.min_max());
  }
  return box;
}

std::pair<double, double> Shape::compute_width_and_height(double angle, bool mirror) const {
  const BoundingBox b = compute_min_max(angle, mirror);
  return {b.x_max - b.x_min, b.y_max - b.y_min};
}

// Lowest and highest are meant along the y axis turned by angle. The element is turned back by
// that angle, measured upright, and the two points found are turned forward again, so they lie on
// the original element.
LowestAndHighestPoints ShapeElement::lowest_and_highest_points(double angle) const {
  if (angle != 0) {
    ShapeElement e = *this;
    e.start = start.rotate(-angle);
    e.end = end.rotate(-angle);
    e.center = center.rotate(-angle);
    const LowestAndHighestPoints r = e.lowest_and_highest_points(0);
    return {r.lowest.rotate(angle), r.highest.rotate(angle)};
  }
  LowestAndHighestPoints r;
  if (start.y < end.y) {
    r.lowest = start;
    r.highest = end;
  } else {
    r.lowest = end;
    r.highest = start;
  }
  if (type != ET::CircularArc) return r;
  const double rad = radius();
  // Start and end of a full circle coincide, so a range between their angles would say nothing;
  // top and bottom come from the centre.
  if (orientation == EO::Full) return {{center.x, center.y - rad}, {center.x, center.y + rad}};
  const double as = normalize_angle_with_tolerance(angle_of(start, center));
  const double ae = normalize_angle_with_tolerance(angle_of(end, center));
  const double a = orientation == EO::Anticlockwise ? as : ae;
  const double b = orientation == EO::Anticlockwise ? ae : as;
  // Tells whether the anticlockwise range from a to b holds phi. If b is below a the range wraps
  // through 0, and then one of the two comparisons is enough.
  auto covers = [&](double phi) { return b >= a ? (a <= phi && phi <= b) : (phi >= a || phi <= b); };
  if (covers(3 * pi / 2)) r.lowest = {center.x, center.y - rad};
  if (covers(pi / 2)) r.highest = {center.x, center.y + rad};
  // The ends are compared once more because the extreme computed from centre and radius can,
  // through rounding, fall slightly short of an end that lies at the top or bottom.
  for (const Point& p : {start, end}) {
    if (p.y > r.highest.y) r.highest = p;
    if (p.y < r.lowest.y) r.lowest = p;
  }
  return r;
}

ShapeLowestAndHighestPoints Shape::compute_lowest_and_highest_points(double angle) const {
  if (angle != 0) {
    ShapeLowestAndHighestPoints r = rotate(-angle).compute_lowest_and_highest_points(0);
    r.lowest = r.lowest.rotate(angle);
    r.highest = r.highest.rotate(angle);
    return r;
  }
  // The infinities let the first finite point win both comparisons. Without elements, at angle 0,
  // they are returned as they are with both positions at -1.
  constexpr double inf = std::numeric_limits<double>::infinity();
  ShapeLowestAndHighestPoints r{{inf, inf}, -1, {-inf, -inf}, -1};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const LowestAndHighestPoints p = elements[i].lowest_and_highest_points(0);
    // The strict comparison keeps the earliest element when several reach the same height, such as
    // two edges meeting in the lowest vertex.
    if (p.lowest.y < r.lowest.y) {
      r.lowest = p.lowest;
      r.lowest_element_pos = static_cast<std::int64_t>(i);
    }
    if (p.highest.y > r.highest.y) {
      r.highest = p.highest;
      r.highest_element_pos = static_cast<std::int64_t>(i);
    }
  }
  return r;
}

// ---- containment ------------------------------------------------------------------------------

bool ShapeElement::contains(const Point& p) const { return on_element(*this, p); }

// The boundary is settled first, within the tolerance; for the remaining points a ray to the right
// counts crossings, and an odd count means inside. Doing it in this order keeps points on an edge,
// where the count is unreliable, out of the count.
bool Shape::contains(const Point& p, bool strict) const {
  if (elements.empty()) return false;
  for (const ShapeElement& e : elements)
    if (on_element(e, p)) return !strict;
  std::int64_t count = 0;
  for (const ShapeElement& e : elements) {
    if (e.type == ET::LineSegment) {
      const Point& s = e.start;
      const Point& t = e.end;
      // A horizontal edge runs along the ray and has no single crossing; its neighbours account
      // for the passage.
      if (std::abs(s.y - t.y) <= tolerance) continue;
      if (p.y - s.y > tolerance && p.y - t.y > tolerance) continue;
      if (s.y - p.y > tolerance && t.y - p.y > tolerance) continue;
      const bool up = t.y > s.y;
      // An edge owns its lower end and not its upper one. A ray through a vertex where the outline
      // goes on upwards then counts 1, through a local bottom 2 and through a local top 0, which
      // keeps the parity right. The arc branch follows the same rule.
      if (up) {
        if (std::abs(p.y - s.y) <= tolerance) {
          if (s.x > p.x) {
            ++count;
            continue;
          }
        } else if (std::abs(p.y - t.y) <= tolerance) {
          continue;
        }
      } else {
        if (std::abs(p.y - s.y) <= tolerance) {
          continue;
        } else if (std::abs(p.y - t.y) <= tolerance) {
          if (t.x > p.x) {
            ++count;
            continue;
          }
        }
      }
      // The x at which the edge reaches the height of p. The divisor is not near zero, because
      // edges flat within the tolerance were skipped above.
      const double x = s.x + (t.x - s.x) * (p.y - s.y) / (t.y - s.y);
      if (x > p.x) ++count;
    } else if (e.type == ET::CircularArc) {
      const double r = e.radius();
      // The ray ends at least 2r beyond both the centre and p, so it cannot stop short of the
      // arc's right side.
      const ShapeElement ray = build_line_segment(p, {std::max(e.center.x, p.x) + 2 * r, p.y});
      const ShapeElementIntersectionsOutput out = compute_intersections(ray, e);
      for (const Point& q : out.proper_intersections)
        if (q.x >= p.x) ++count;
      // Touching points count only where they are an end of the arc. A ray that grazes the top or
      // bottom in the middle of the arc does not change sides and adds nothing.
      for (const Point& q : out.improper_intersections) {
        if (q.x < p.x) continue;
        const double th = normalize_angle_with_tolerance(angle_of(q, e.center));
        // Decides whether this end is the lower one locally. Angle pi/2 is the top and never
        // counts, 3 pi/2 is the bottom and does. An anticlockwise arc climbs on the right half, so
        // there its start counts; it descends on the left half, so there its end counts. For
        // clockwise arcs the halves swap.
        auto counted = [&](bool is_start) {
          if (std::abs(th - pi / 2) <= tolerance) return false;
          if (std::abs(th - 3 * pi / 2) <= tolerance) return true;
          const bool right_half = pi / 2 - th > tolerance || 3 * pi / 2 - th <= tolerance;
          const bool left_half_start = th - pi / 2 > tolerance && th - 3 * pi / 2 <= tolerance;
          const bool left_half_end = pi / 2 - th <= tolerance && 3 * pi / 2 - th > tolerance;
          if (e.orientation == EO::Anticlockwise) return is_start ? right_half : left_half_end;
          return is_start ? left_half_start : right_half;
        };
        // Both tests run because start and end coincide on a full circle. If that point is at
        // angle 0, the start is refused and the end is counted, which makes one crossing.
        if (q == e.start && counted(true)) ++count;
        if (q == e.end && counted(false)) ++count;
      }
    }
  }
  return count % 2 == 1;
}

// The flag is inverted for holes because the rim of a hole is also boundary of the shape: a strict
// query treats a rim point as lost to the hole, a non-strict one keeps it.
bool ShapeWithHoles::contains(const Point& p, bool strict) const {
  if (!shape.contains(p, strict)) return false;
  for (const Shape& h : holes)
    if (h.contains(p, !strict)) return false;
  return true;
}

namespace {
// The probe lines of find_point_strictly_inside; the first midpoint between the two leftmost
// boundary crossings that the shape (with holes) holds strictly is the answer. A midpoint on the
// boundary is never returned: a degenerate outline then has no answer.
template <class Contains>
std::optional<Point> probe_inside(const BoundingBox& box, const std::vector<const Shape*>& boundaries,
                                  Contains contains_strictly) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Written as a negation so that a box with NaN limits is refused along with an inverted one.
  if (!(box.x_min <= box.x_max)) return std::nullopt;
  // Lines are laid at the heights j/i of the box: 1/2, then 1/3 and 2/3, and so on up to 31/32.
  // The gcd test drops fractions such as 2/8 that an earlier i has tried.
  for (int i = 2; i <= 32; ++i) {
    for (int j = 1; j < i; ++j) {
      // The first lines are the fixed ones; more lines only when they all fail.
      if (i > 7 && std::gcd(i, j) != 1) continue;
      const double y = box.y_min + (box.y_max - box.y_min) * j / i;
      // The line sticks out by 1 on both sides, so that it starts and ends outside the box and its
      // own ends do not fall on the boundary.
      const ShapeElement line = build_line_segment({box.x_min - 1, y}, {box.x_max + 1, y});
      double m1 = inf;
      double m2 = inf;
      // Keeps the two smallest x values in m1 and m2. A vertex reported by both of its elements
      // fills both with the same value, and the line is then given up unless a crossing further
      // left arrives.
      auto offer_point = [&](double v) {
        if (v - m1 <= tolerance) {
          m2 = m1;
          m1 = v;
        } else if (v - m2 <= tolerance) {
          m2 = v;
        }
      };
      for (const Shape* s : boundaries) {
        for (const ShapeElement& e : s->elements) {
          const ShapeElementIntersectionsOutput out = compute_intersections(line, e);
          // An edge lying on the line gives its left end as both values, so no midpoint is taken
          // on that edge when it is the leftmost contact.
          for (const ShapeElement& part : out.overlapping_parts) {
            const double v = std::min(part.start.x, part.end.x);
            if (v - m1 <= tolerance) {
              m1 = v;
              m2 = v;
            } else if (v - m2 <= tolerance) {
              m2 = v;
            }
          }
          for (const Point& q : out.improper_intersections) offer_point(q.x);
          for (const Point& q : out.proper_intersections) offer_point(q.x);
        }
      }
      if (m2 != inf && std::abs(m1 - m2) > tolerance) {
        const Point c{(m1 + m2) / 2, y};
        // The containment test is still needed: a gap between two crossings may lie outside the
        // outline or in a hole.
        if (contains_strictly(c)) return c;
      }
    }
  }
  return std::nullopt;
}
}  // namespace

std::optional<Point> Shape::find_point_strictly_inside() const {
  if (elements.empty()) return std::nullopt;
  return probe_inside(compute_min_max(0, false), {this}, [&](const Point& p) { return contains(p, true); });
}

std::optional<Point> ShapeWithHoles::find_point_strictly_inside() const {
  if (shape.elements.empty()) return std::nullopt;
  std::vector<const Shape*> boundaries{&shape};
  // Hole edges have to be among the crossings, otherwise the midpoint could be that of a span cut
  // by a hole.
  for (const Shape& h : holes) boundaries.push_back(&h);
  return probe_inside(shape.compute_min_max(0, false), boundaries, [&](const Point& p) { return contains(p, true); });
}

// ---- predicates and checks ----------------------------------------------------------------------

bool Shape::is_circle() const {
  return elements.size() == 1 && elements[0].type == ET::CircularArc && elements[0].orientation == EO::Full;
}

bool Shape::is_rectangle() const { return corners_are_left_right_angles(*this); }

bool Shape::is_square() const {
  // The corner test guarantees four elements, so reading elements[0] is valid even for shapes that
  // started out empty.
  if (!corners_are_left_right_angles(*this)) return false;
  const double l0 = elements[0].length();
  for (const ShapeElement& e : elements)
    if (std::abs(e.length() - l0) > tolerance) return false;
  return true;
}

bool Shape::is_polygon() const {
  if (is_path) return false;
  for (const ShapeElement& e : elements)
    if (e.type != ET::LineSegment) return false;
  return true;
}

bool ShapeWithHoles::is_polygon() const {
  if (!shape.is_polygon()) return false;
  for (const Shape& h : holes)
    if (!h.is_polygon()) return false;
  return true;
}

// Expects an anticlockwise outline. At each vertex the angle from the reversed incoming direction
// to the outgoing one must be at least pi: a square corner gives 3 pi/2, a straight joint pi, a
// dent such as pi/2 fails. Empty shapes count as convex.
bool Shape::is_convex() const {
  if (elements.empty() || is_circle()) return true;
  const std::size_t n = elements.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ShapeElement& e = elements[i];
    const ShapeElement& prev = elements[(i + n - 1) % n];
    if (e.type == ET::CircularArc && e.orientation == EO::Clockwise) return false;
    const Point u = e.tangent(e.start);
    Point w;
    if (prev.type == ET::LineSegment) {
      w = (prev.start - prev.end) / std::hypot(prev.start.x - prev.end.x, prev.start.y - prev.end.y);
    } else {
      // The direction at the end of an arc is its radius turned by a quarter; the signs here give
      // the reverse of it, to match the segment case.
      const Point d = prev.end - prev.center;
      w = prev.orientation == EO::Anticlockwise ? Point{d.y, -d.x} : Point{-d.y, d.x};
      w = w / std::hypot(w.x, w.y);
    }
    const double t = normalize_angle(std::atan2(u.y, u.x) - std::atan2(w.y, w.x));
    if (pi - t > tolerance) return false;
  }
  return true;
}

namespace {
void print_failure(const Shape& s, const std::string& message) {
  std::cout << s.to_string(1) << "\n" << message << "\n";
}

// The checks of one boundary after its element count; false with the message printed.
bool check_boundary(const Shape& s) {
  // The caller must have ruled out an empty boundary, since back and front need an element. Paths
  // may stay open.
  if (!s.is_path && !points_equal(s.elements.back().end, s.elements.front().start)) {
    print_failure(s, "shape is not closed.");
    return false;
  }
  if (self_intersect(s)) {
    print_failure(s, "shape self intersect.");
    return false;
  }
  if (s.is_path) return true;
  const double area = s.compute_area();
  // A negative area means a clockwise walk; values down to -tolerance pass so that rounding on
  // very thin outlines does not count.
  if (area < -tolerance) {
    std::ostringstream os;
    os << "negative area: " << area << ".";
    print_failure(s, os.str());
    return false;
  }
  return true;
}
}  // namespace

bool Shape::check() const {
  if (elements.empty()) return false;
  return check_boundary(*this);
}

bool ShapeWithHoles::check() const {
  if (shape.is_path) return false;
  if (!shape.check()) return false;
  for (const Shape& h : holes) {
    // Tested before check_boundary, which reads the first and last element.
    if (h.elements.empty()) return false;
    if (!check_boundary(h)) return false;
  }
  return true;
}

ShapePoint Shape::find_point_between(const ShapePoint& point_1, const ShapePoint& point_2) const {
  const auto n = static_cast<std::int64_t>(elements.size());
  if (point_1.element_pos < 0 || point_1.element_pos >= n)
    throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) +
                                ": point_1.element_pos out of range; point_1.element_pos: " +
                                num(point_1.element_pos) + "; elements.size(): " + num(n) + ".");
  if (point_2.element_pos < 0 || point_2.element_pos >= n)
    throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) +
                                ": point_2.element_pos out of range; point_2.element_pos: " +
                                num(point_2.element_pos) + "; elements.size(): " + num(n) + ".");
  const ShapeElement& eb = elements[static_cast<std::size_t>(point_1.element_pos)];
  // Halfway in distance along the element, whichever point comes first: positions 2 and 6 give 4.
  if (point_1.element_pos == point_2.element_pos)
    return {point_1.element_pos, eb.point((eb.length_to(point_1.point) + eb.length_to(point_2.point)) / 2)};
  // A point at the end of its element has nothing left of it, so the search moves to the next one,
  // wrapping to 0, and stops halfway to point_2 if that lies there, else at the middle. In the
  // remaining case the element's end itself separates the two points.
  if (points_equal(point_1.point, eb.end)) {
    const std::int64_t b2 = (point_1.element_pos + 1) % n;
    const ShapeElement& e2 = elements[static_cast<std::size_t>(b2)];
    if (b2 == point_2.element_pos) return {b2, e2.point(e2.length_to(point_2.point) / 2)};
    return {b2, e2.point(e2.length() / 2)};
  }
  return {point_1.element_pos, eb.end};
}

// ---- text and JSON ----------------------------------------------------------------------------

std::string ShapeElement::to_string() const {
  switch (type) {
    case ET::LineSegment: return "LineSegment start " + start.to_string() + " end " + end.to_string();
    case ET::CircularArc:
      return "CircularArc start " + start.to_string() + " end " + end.to_string() + " center " +
             center.to_string() + " orientation " + orientation2str(orientation);
  }
  return "";
}

nlohmann::json ShapeElement::to_json() const {
  nlohmann::json j;
  j["type"] = element2str(type);
  j["start"] = start.to_json();
  j["end"] = end.to_json();
  if (type == ET::CircularArc) {
    j["center"] = center.to_json();
    j["orientation"] = orientation2str(orientation);
  }
  return j;
}

std::string Shape::to_string(std::int64_t indentation) const {
  // A negative indentation is treated as 0, as the cast to an unsigned size would otherwise ask
  // for a huge string.
  const std::string pad(static_cast<std::size_t>(std::max<std::int64_t>(indentation, 0)), ' ');
  auto lines = [&] {
    std::string s;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      s += pad + elements[i].to_string();
      if (i + 1 < elements.size()) s += "\n";
    }
    return s;
  };
  const std::string count = num(static_cast<std::int64_t>(elements.size()));
  if (is_path) return "path (# elements " + count + ")\n" + lines();
  if (is_circle())
    return "circle (center: " + elements[0].center.to_string() + "; radius: " + fixed6(elements[0].radius()) + ")";
  // Squares come before rectangles because a square passes both tests.
  if (is_square()) return "square (side: " + fixed6(elements[0].length()) + ")";
  if (is_rectangle())
    return "rectangle (side 1: " + fixed6(elements[0].length()) + "; side 2: " + fixed6(elements[1].length()) + ")";
  // An empty shape that is not a path keeps this true and prints as a polygon with 0 edges.
  bool all_segments = true;
  for (const ShapeElement& e : elements) all_segments = all_segments && e.type == ET::LineSegment;
  if (all_segments) return "polygon (# edges " + count + ")\n" + lines();
  return "shape (# elements " + count + ")\n" + lines();
}

nlohmann::json Shape::to_json() const {
  nlohmann::json j;
  j["is_path"] = is_path;
  j["type"] = "general";
  // Without elements the key is left out instead of holding an empty array, so readers must allow
  // for its absence; holes are treated likewise.
  if (!elements.empty()) {
    nlohmann::json arr = nlohmann::json::array();
    for (const ShapeElement& e : elements) arr.push_back(e.to_json());
    j["elements"] = std::move(arr);
  }
  return j;
}

nlohmann::json ShapeWithHoles::to_json() const {
  nlohmann::json j = shape.to_json();
  if (!holes.empty()) {
    nlohmann::json arr = nlohmann::json::array();
    for (const Shape& h : holes) arr.push_back(h.to_json());
    j["holes"] = std::move(arr);
  }
  return j;
}

std::istream& read_leftover_mode(std::istream& in, std::int32_t& leftover_mode) {
  std::string word;
  in >> word;
  // The row number is the value stored, so the order of the rows is part of the meaning: tr gives
  // 3. Spelling and case must match exactly.
  static const char* const words[8][3] = {
      {"bottom-left", "BottomLeft", "bl"}, {"bottom-right", "BottomRight", "br"}, {"top-left", "TopLeft", "tl"},
      {"top-right", "TopRight", "tr"},     {"left", "Left", "l"},                  {"right", "Right", "r"},
      {"bottom", "Bottom", "b"},           {"top", "Top", "t"}};
  if (in) {
    for (std::int32_t v = 0; v < 8; ++v) {
      for (const char* w : words[v]) {
        if (word == w) {
          leftover_mode = v;
          return in;
        }
      }
    }
  }
  // Reached for an unknown word as well as a failed read; leftover_mode keeps its previous value.
  in.setstate(std::ios::failbit);
  return in;
}

}  // namespace shape
