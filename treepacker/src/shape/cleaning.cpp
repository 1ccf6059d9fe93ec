// File: shape/cleaning.cpp
#include "treepacker/shape/cleaning.hpp"

#include <cmath>

#include "treepacker/shape/boolean.hpp"

namespace shape {

namespace {
using ET = ShapeElementType;
using EO = ShapeElementOrientation;

// Tests whether v lies on the line through a and b. Exactly vertical or horizontal runs are
// settled by comparing coordinates. Otherwise a line through v at right angles to a-b is
// intersected with it, and v is on the line when that foot falls on v. For a=(0,0) and b=(4,2) the
// direction is (2,-4), whose dot product with (4,2) is 0.
bool aligned(const Point& a, const Point& v, const Point& b) {
  if (a.x == v.x && v.x == b.x) return true;
  if (a.y == v.y && v.y == b.y) return true;
  const LineIntersection foot = compute_line_intersection(a, b, v, v + Point{b.y - a.y, a.x - b.x});
  return foot.found && points_equal(foot.point, v);
}

template <class F>
ShapeWithHolesCleaningResult each_boundary(const ShapeWithHoles& s, F f) {
  ShapeWithHolesCleaningResult r;
  ShapeCleaningResult o = f(s.shape);
  r.changed = o.changed;
  r.shape.shape = std::move(o.shape);
  r.shape.holes.reserve(s.holes.size());
  for (const Shape& h : s.holes) {
    // f runs before the flags are combined, so a change already found never skips cleaning a later
    // hole.
    ShapeCleaningResult c = f(h);
    r.changed = r.changed || c.changed;
    r.shape.holes.push_back(std::move(c.shape));
  }
  return r;
}
}  // namespace

// Dropping a segment removes its start vertex. For corners (0,0), (1,0), (2,0), (2,2), (0,2), the
// segment from (1,0) goes and the one before it is stretched to (2,0), leaving four.
ShapeCleaningResult merge_collinear_segments(const Shape& shape) {
  const std::size_t n = shape.elements.size();
  if (n < 4) return {false, shape};
  Shape out;
  out.is_path = shape.is_path;
  out.elements.reserve(n);
  std::size_t removed = 0;
  // Starting from the last element lets a closed boundary test its first vertex too.
  const ShapeElement* last_kept = &shape.elements[n - 1];
  for (std::size_t j = 0; j < n; ++j) {
    const ShapeElement& e = shape.elements[j];
    const Point& v = e.start;
    const Point& a = last_kept->start;
    const Point& b = e.end;
    // Points are measured from the start of the last kept segment, so a long run is checked as a
    // whole. The count guard leaves at least three elements.
    if (e.type == ET::LineSegment && last_kept->type == ET::LineSegment && aligned(a, v, b) && n - removed >= 4) {
      ++removed;
      continue;
    }
    if (!out.elements.empty()) out.elements.back().end = e.start;
    out.elements.push_back(e);
    last_kept = &shape.elements[j];
  }
  // Segments dropped at either end of the list leave a gap here, so the last kept element is
  // pulled to the first one's start.
  if (!shape.is_path && !out.elements.empty()) out.elements.back().end = out.elements.front().start;
  return {removed > 0, std::move(out)};
}

ShapeWithHolesCleaningResult merge_collinear_segments(const ShapeWithHoles& shape) {
  return each_boundary(shape, [](const Shape& s) { return merge_collinear_segments(s); });
}

ShapeCleaningResult drop_degenerate_elements(const Shape& shape) {
  const std::size_t n = shape.elements.size();
  if (!shape.is_path && n < 4) return {false, shape};
  Shape out;
  out.is_path = shape.is_path;
  out.elements.reserve(n);
  std::size_t removed = 0;
  for (const ShapeElement& e : shape.elements) {
    // A full circle starts and ends at the same point yet has length, so it stays. A closed shape
    // stops losing elements at three, while a path may become empty.
    if (points_equal(e.start, e.end) && !(e.type == ET::CircularArc && e.orientation == EO::Full) &&
        (shape.is_path || n - removed > 3)) {
      ++removed;
      continue;
    }
    if (!out.elements.empty()) out.elements.back().end = e.start;
    out.elements.push_back(e);
  }
  if (!shape.is_path && !out.elements.empty()) out.elements.back().end = out.elements.front().start;
  return {removed > 0, std::move(out)};
}

ShapeWithHolesCleaningResult drop_degenerate_elements(const ShapeWithHoles& shape) {
  return each_boundary(shape, [](const Shape& s) { return drop_degenerate_elements(s); });
}

ShapeWithHoles drop_small_holes(const ShapeWithHoles& shape, double minimum_area) {
  ShapeWithHoles out{shape.shape, {}};
  for (const Shape& h : shape.holes)
    if (!(minimum_area - h.compute_area() > tolerance)) out.holes.push_back(h);
  return out;
}

// Removes neighbouring elements that run out and straight back. Comparisons use the original
// neighbours, not those that meet after a removal.
Shape drop_backtracks(const Shape& shape) {
  const std::size_t n = shape.elements.size();
  if (n == 1) return shape;
  std::vector<bool> drop(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    const std::size_t next = (i + 1) % n;
    // If the first pair is gone, this keeps the last element from being matched with the dropped
    // first one.
    if (next == i || drop[next]) continue;
    if (next == 0 && i + 1 == n && n > 1) {
      // The last element against the first: both go, which leaves the rest closed.
      if (equal(shape.elements[i], shape.elements[0].reverse())) {
        drop[i] = true;
        drop[0] = true;
      }
      continue;
    }
    if (equal(shape.elements[i], shape.elements[next].reverse())) {
      drop[i] = true;
      drop[next] = true;
      ++i;
    }
  }
  Shape out;
  out.is_path = shape.is_path;
  for (std::size_t i = 0; i < n; ++i)
    if (!drop[i]) out.elements.push_back(shape.elements[i]);
  return out;
}

Shape straighten_flat_arcs(const Shape& shape) {
  Shape out = shape;
  for (ShapeElement& e : out.elements) {
    if (e.type != ET::CircularArc || e.orientation == EO::Full) continue;
    // The chord's midpoint lies on the arc only when the bulge is negligible. Full circles are
    // skipped above because their midpoint is their own start, which would pass.
    if (e.contains((e.start + e.end) * 0.5)) e.type = ET::LineSegment;
  }
  return out;
}

ShapeWithHoles straighten_flat_arcs(const ShapeWithHoles& shape) {
  ShapeWithHoles out{straighten_flat_arcs(shape.shape), {}};
  for (const Shape& h : shape.holes) out.holes.push_back(straighten_flat_arcs(h));
  return out;
}

std::vector<ShapeWithHoles> split_shape_with_holes(const ShapeWithHoles& shape) {
  return split_shape_with_holes(shape, [](const std::vector<ShapeWithHoles>& pieces) { return compute_union(pieces); });
}

std::vector<ShapeWithHoles> split_shape_with_holes(const ShapeWithHoles& shape, const UnitePieces& unite) {
  const std::vector<ShapeWithHoles> resolved = subtract_boundary_holes(shape);
  // With a single piece the input itself is returned and unite is not called.
  if (resolved.size() == 1) return {shape};
  std::vector<ShapeWithHoles> out;
  out.reserve(resolved.size());
  for (const ShapeWithHoles& piece : resolved) {
    // Pieces are united one at a time so that each result keeps the index of its piece.
    std::vector<ShapeWithHoles> u = unite({piece});
    // An empty union must not let the later pieces move up into its position.
    out.push_back(u.empty() ? piece : std::move(u.front()));
  }
  return out;
}

}  // namespace shape
