// File: shape/inflate.cpp
#include "treepacker/shape/inflate.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/cleaning.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
using ET = ShapeElementType;
using EO = ShapeElementOrientation;

std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

Shape circle(const Point& c, double r) {
  return Shape{{build_circular_arc({c.x + r, c.y}, {c.x + r, c.y}, c, EO::Full)}, false};
}

// Compares the normals on both sides of the corner, with prev reversed. A straight joint gives pi,
// a left turn more and a right turn less; a square left turn gives 3 pi / 2.
double corner_angle(const ShapeElement& prev, const ShapeElement& cur) {
  return angle_between(prev.reverse().normal(prev.end), cur.normal(cur.start));
}

// Builds the pie slice of radius d that fills the wedge between two bands on the right of the
// path, where a left turn pulls them apart.
Shape right_sector(const ShapeElement& prev, const ShapeElement& cur, double d) {
  const Point& v = cur.start;
  const Point a = prev.end + prev.normal(prev.end) * d;
  const Point b = cur.start + cur.normal(cur.start) * d;
  return Shape{{build_circular_arc(a, b, v, EO::Anticlockwise), build_line_segment(b, v), build_line_segment(v, a)}, false};
}

Shape left_sector(const ShapeElement& prev, const ShapeElement& cur, double d) {
  const Point& v = cur.start;
  // Starts from cur and ends at prev, the reverse of right_sector, because on the left of a right
  // turn that is the anticlockwise way round.
  const Point a = cur.start - cur.normal(cur.start) * d;
  const Point b = prev.end - prev.normal(prev.end) * d;
  return Shape{{build_circular_arc(a, b, v, EO::Anticlockwise), build_line_segment(b, v), build_line_segment(v, a)}, false};
}

// Takes the caller's signature so that the message names the public function.
[[noreturn]] void negative_offset(const char* signature, double offset) {
  throw std::invalid_argument(std::string(signature) + ": offset must be >= 0.0; offset: " + fixed6(offset) + ".");
}

// Returns the first shape of the union, or an empty one if the union is empty.
ShapeWithHoles first_of_union(const std::vector<ShapeWithHoles>& pieces, BuildStop* stop = nullptr) {
  std::vector<ShapeWithHoles> u = compute_union(pieces, stop);
  if (u.empty()) return {};
  return std::move(u.front());
}
}  // namespace

// Covers the strip reaching a to the right of the element and b to its left. For (0, 0)-(4, 0)
// with a = 1 and b = 2, the normal is (0, -1) and the corners are (0, -1), (4, -1), (4, 2) and (0,
// 2).
Shape compute_element_band(const ShapeElement& e, double a, double b) {
  if (e.type == ET::LineSegment) {
    // The length must not be 0; both inflate routines drop degenerate elements first.
    const double l = std::hypot(e.end.y - e.start.y, e.start.x - e.end.x);
    const Point n{(e.end.y - e.start.y) / l, (e.start.x - e.end.x) / l};
    const Point p1 = e.start + n * a;
    const Point p2 = e.end + n * a;
    const Point p3 = e.end - n * b;
    const Point p4 = e.start - n * b;
    return build_polygon({p1, p2, p3, p4});
  }
  if (e.type != ET::CircularArc) return {};
  // Reversing the arc exchanges its left and right, so the two widths change places as well.
  if (e.orientation == EO::Clockwise) return compute_element_band(e.reverse(), b, a);
  const double r = e.radius();
  const Point& c = e.center;
  Point us = normalize(e.start - c);
  Point ue = normalize(e.end - c);
  if (e.orientation == EO::Full) {
    us = us * -1;
    ue = ue * -1;
  }
  const Point p1 = e.start + us * a;
  const Point p2 = e.end + ue * a;
  // When b reaches the centre the inner arc would have no radius, so two straight sides through
  // the centre replace it.
  if (std::abs(b - r) <= tolerance)
    return Shape{{build_circular_arc(p1, p2, c, e.orientation), build_line_segment(p2, c), build_line_segment(c, p1)}, false};
  const Point p3 = e.end - ue * b;
  const Point p4 = e.start - us * b;
  return Shape{{build_circular_arc(p1, p2, c, e.orientation), build_line_segment(p2, p3),
                build_circular_arc(p3, p4, c, opposite(e.orientation)), build_line_segment(p4, p1)},
               false};
}

namespace {
// Joins the shape with a band along each side and a sector at the corners where neighbouring bands
// leave a gap. Holes shrink because their bands are laid on the inside.
ShapeWithHoles inflate_shape_with_holes(const ShapeWithHoles& shape, double offset, const char* signature,
                                        BuildStop* stop) {
  if (offset < 0) negative_offset(signature, offset);
  if (offset == 0) return shape;
  ShapeWithHoles w = merge_collinear_segments(drop_degenerate_elements(shape).shape).shape;
  std::vector<Shape> holes;
  for (const Shape& h : w.holes) {
    // A hole no wider or no higher than twice the offset closes up, so it is left out and becomes
    // filled. With offset 1, a 5 by 1.5 hole goes and a 5 by 3 hole stays.
    const auto [width, height] = h.compute_width_and_height(0, false);
    if (width - 2 * offset > tolerance && height - 2 * offset > tolerance) holes.push_back(h);
  }
  w.holes = holes;
  std::vector<ShapeWithHoles> pieces{w};
  const Shape& outline = w.shape;
  if (outline.is_circle()) {
    const ShapeElement& e = outline.elements.front();
    const double r = e.radius();
    // A ring from r to r + offset takes the place of bands, as a full circle has no corners.
    pieces.push_back({circle(e.center, r + offset), {circle(e.center, r)}});
  } else {
    const std::size_t n = outline.elements.size();
    for (std::size_t i = 0; i < n; ++i) {
      const ShapeElement& cur = outline.elements[i];
      const ShapeElement& prev = outline.elements[(i + n - 1) % n];
      // The outside is on the right of the outline, so the whole width goes there.
      pieces.push_back({compute_element_band(cur, offset, 0), {}});
      if (corner_angle(prev, cur) >= pi) pieces.push_back({right_sector(prev, cur, offset), {}});
    }
  }
  for (const Shape& h : holes) {
    if (h.is_circle()) {
      const ShapeElement& e = h.elements.front();
      const double r = e.radius();
      if (r - offset > tolerance) pieces.push_back({circle(e.center, r), {circle(e.center, r - offset)}});
      continue;
    }
    const std::size_t n = h.elements.size();
    for (std::size_t i = 0; i < n; ++i) {
      const ShapeElement& cur = h.elements[i];
      const ShapeElement& prev = h.elements[(i + n - 1) % n];
      // On a hole the strip goes to the left, which is the hole's inside, and the corner test is
      // reversed to match.
      pieces.push_back({compute_element_band(cur, 0, offset), {}});
      if (corner_angle(prev, cur) <= pi) pieces.push_back({left_sector(prev, cur, offset), {}});
    }
  }
  return first_of_union(pieces, stop);
}
}  // namespace

ShapeWithHoles inflate(const ShapeWithHoles& shape, double offset) {
  return inflate_shape_with_holes(shape, offset, __PRETTY_FUNCTION__, nullptr);
}

// The stop object is handed to the union alone; the pieces are built before it is used.
ShapeWithHoles inflate(const ShapeWithHoles& shape, double offset, BuildStop& stop) {
  return inflate_shape_with_holes(shape, offset, __PRETTY_FUNCTION__, &stop);
}

ShapeWithHoles inflate(const Shape& shape, double offset) {
  const Shape w = merge_collinear_segments(drop_degenerate_elements(shape).shape).shape;
  if (offset < 0) negative_offset(__PRETTY_FUNCTION__, offset);
  // A zero offset returns the tidied outline, whereas the overloads that take holes return their
  // input untouched.
  if (offset == 0) return {w, {}};
  if (w.is_circle()) {
    const ShapeElement& e = w.elements.front();
    const double r = e.radius();
    ShapeWithHoles out{circle(e.center, r + offset), {}};
    // A circular path is a line without area, so it becomes a ring: radius 5 and offset 2 give an
    // outer radius of 7 and a hole of 3.
    if (w.is_path && r - offset > tolerance) out.holes.push_back(circle(e.center, r - offset));
    return out;
  }
  std::vector<ShapeWithHoles> pieces;
  // A closed shape adds its own area, while a path contributes just its bands, caps and joints.
  if (!w.is_path) pieces.push_back({w, {}});
  const std::size_t n = w.elements.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ShapeElement& cur = w.elements[i];
    const ShapeElement& prev = w.elements[(i + n - 1) % n];
    if (!w.is_path) {
      pieces.push_back({compute_element_band(cur, offset, 0), {}});
      if (corner_angle(prev, cur) >= pi) pieces.push_back({right_sector(prev, cur, offset), {}});
      continue;
    }
    pieces.push_back({compute_element_band(cur, offset, offset), {}});
    // A path has no element before its first, so prev means nothing here. A half disc behind the
    // start takes the place of a corner sector.
    if (i == 0) {
      const Point nrm = cur.normal(cur.start);
      const Point a = cur.start + nrm * offset;
      const Point b = cur.start - nrm * offset;
      pieces.push_back({Shape{{build_line_segment(a, b), build_circular_arc(b, a, cur.start, EO::Anticlockwise)}, false}, {}});
    } else {
      const double m = corner_angle(prev, cur);
      // On a straight joint the bands already meet, and a sector would have no angle.
      if (std::abs(m - pi) <= tolerance) {
      } else if (m >= pi) {
        pieces.push_back({right_sector(prev, cur, offset), {}});
      } else {
        pieces.push_back({left_sector(prev, cur, offset), {}});
      }
    }
  }
  if (w.is_path && n > 0) {
    const ShapeElement& last = w.elements.back();
    const Point nrm = last.normal(last.end);
    // Left and right are exchanged compared with the start cap, so the anticlockwise arc bulges
    // forward past the end.
    const Point a = last.end - nrm * offset;
    const Point b = last.end + nrm * offset;
    pieces.push_back({Shape{{build_line_segment(a, b), build_circular_arc(b, a, last.end, EO::Anticlockwise)}, false}, {}});
  }
  return first_of_union(pieces);
}

// Returns the pockets between the outline and its bounding box. It walks the outline and closes a
// run whenever it touches the box again. The triangle (0, 0), (4, 0), (2, 3) gives two: one at
// corner (4, 3) and one at (0, 3).
std::vector<Shape> compute_borders(const Shape& shape) {
  std::vector<Shape> out;
  const std::size_t n = shape.elements.size();
  if (n == 0) return out;
  const BoundingBox box = shape.compute_min_max(0, false);
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (shape.elements[i].start.x == box.x_min) {
      first = i;
      break;
    }
  }
  // The state is the box side the current run started from: 0 left, 1 bottom, 2 right, 3 top. A
  // start in the lower left corner already counts as bottom.
  int state = shape.elements[first].start.y == box.y_min ? 1 : 0;
  auto near = [](double a, double b) { return std::abs(a - b) <= tolerance; };
  Shape run;
  for (std::size_t k = 0; k < n; ++k) {
    run.elements.push_back(shape.elements[(first + k) % n]);
    // Both points are copies, because adding closing segments to the run may reallocate the
    // elements they come from.
    const Point p = run.elements.back().end;
    const Point f = run.elements.front().start;
    auto close_to = [&](const Point& corner, bool skip) {
      if (!skip) {
        run.elements.push_back(build_line_segment(p, corner));
        run.elements.push_back(build_line_segment(corner, f));
      }
    };
    bool closed = true;
    int next_state = state;
    switch (state) {
      case 0:
        if (near(p.x, box.x_min)) {
          // The run came back to the side it left, so one straight segment along that side closes
          // it.
          run.elements.push_back(build_line_segment(p, f));
          next_state = near(p.y, box.y_min) ? 1 : 0;
        } else if (near(p.y, box.y_min)) {
          // The run reached the next side, so the closing path goes round the box corner between
          // them.
          close_to({box.x_min, box.y_min}, p.x == f.x);
          // A point in a corner belongs to the following side as well, so the state moves on to
          // that side.
          next_state = near(p.x, box.x_max) ? 2 : 1;
        } else {
          closed = false;
        }
        break;
      case 1:
        if (near(p.y, box.y_min)) {
          run.elements.push_back(build_line_segment(p, f));
          next_state = near(p.x, box.x_max) ? 2 : 1;
        } else if (near(p.x, box.x_max)) {
          close_to({box.x_max, box.y_min}, p.y == f.y);
          next_state = near(p.y, box.y_max) ? 3 : 2;
        } else {
          closed = false;
        }
        break;
      case 2:
        if (near(p.x, box.x_max)) {
          run.elements.push_back(build_line_segment(p, f));
          next_state = near(p.y, box.y_max) ? 3 : 2;
        } else if (near(p.y, box.y_max)) {
          close_to({box.x_max, box.y_max}, p.y == f.y);
          next_state = near(p.x, box.x_min) ? 0 : 3;
        } else {
          closed = false;
        }
        break;
      default:
        if (near(p.y, box.y_max)) {
          run.elements.push_back(build_line_segment(p, f));
          next_state = near(p.x, box.x_min) ? 0 : 3;
        } else if (near(p.x, box.x_min)) {
          close_to({box.x_min, box.y_max}, p.x == f.x);
          next_state = near(p.y, box.y_min) ? 1 : 0;
        } else {
          closed = false;
        }
        break;
    }
    // Off the two sides tested, the run keeps collecting elements.
    if (!closed) continue;
    // One element lying along the box plus its closing segment makes two and encloses nothing. The
    // others have the pocket on their right, so they are reversed to put it on the left.
    if (run.elements.size() > 2) out.push_back(run.reverse());
    run.elements.clear();
    state = next_state;
  }
  return out;
}

}  // namespace shape
