// File: shape/intersection_tests.cpp
//
// Whether shapes, elements and shapes with holes meet (touching counts) or strictly overlap
// (share interior), and whether a boundary crosses itself.
#include <algorithm>
#include <stdexcept>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/intersection_index.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

// Looks for boundary contact first and uses containment for what contact cannot show. The
// non-strict tests return on the first intersection of two boundaries, and otherwise check one
// start point, which settles whether one figure lies inside the other. The strict tests along an
// element or an outline cut it at its intersections with the other boundary, order the pieces, and
// ask whether the middle of a piece lies strictly inside. Two shapes with holes are compared
// strictly through their computed intersection. Self-crossing is read off the element pairs, where
// touches at shared vertices are excused.
bool self_intersect(const Shape& shape) {
  const auto n = static_cast<std::int64_t>(shape.elements.size());
  for (const ElementPairIntersections& pair : compute_intersecting_elements(shape.elements, false)) {
    const ShapeElementIntersectionsOutput& r = pair.intersections;
    if (!r.overlapping_parts.empty() || !r.proper_intersections.empty()) return true;
    const std::int64_t i = pair.element_id_1;
    const std::int64_t j = pair.element_id_2;
    // Shared vertices of consecutive elements are allowed.
    std::vector<Point> allowed;
    // Pairs arrive with i < j, so neighbours are (i, i + 1) plus, on a closed shape, the pair of
    // first and last element. With two elements both lines apply to the pair (0, 1), and both
    // common vertices are allowed.
    if (j == i + 1) allowed.push_back(shape.elements[static_cast<std::size_t>(i)].end);
    if (!shape.is_path && i == 0 && j == n - 1) allowed.push_back(shape.elements[static_cast<std::size_t>(j)].end);
    for (const Point& p : r.improper_intersections) {
      const bool ok = std::any_of(allowed.begin(), allowed.end(), [&](const Point& a) { return points_equal(a, p); });
      // A touch elsewhere counts as self-crossing, for instance when two elements that are not
      // neighbours meet in a vertex.
      if (!ok) return true;
    }
  }
  return false;
}

// Tests each boundary on its own. Contact between a hole and the outline, or between two holes,
// does not show up here.
bool self_intersect(const ShapeWithHoles& shape) {
  if (self_intersect(shape.shape)) return true;
  for (const Shape& h : shape.holes)
    if (self_intersect(h)) return true;
  return false;
}

bool intersect(const ShapeElement& a, const ShapeElement& b) { return !compute_intersections(a, b).empty(); }

// Without strict, a path can only be met on its line, while a closed shape is also met from
// inside. Under strict the element is walked from start to end and has to pass through the
// interior.
bool intersect(const Shape& shape, const ShapeElement& element, bool strict) {
  if (shape.is_path && strict)
    throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) +
                                ": intersections involving a path and an element must not be strict.");
  if (!strict) {
    for (const ShapeElement& e : shape.elements)
      if (!compute_intersections(element, e).empty()) return true;
    if (shape.is_path) return false;
    // The element does not meet the boundary here, so it lies wholly inside or wholly outside, and
    // one point decides for it.
    return shape.contains(element.start, false);
  }
  // A stop on the walk along the element: a single point, or an overlap with the boundary from key
  // to end. The length is the distance of key from the start of the element.
  struct Record {
    bool part;
    Point key;
    Point end;
    double length;
  };
  std::vector<Record> records;
  for (const ShapeElement& e : shape.elements) {
    const ShapeElementIntersectionsOutput r = compute_intersections(element, e);
    for (const ShapeElement& part : r.overlapping_parts) records.push_back({true, part.start, part.end, 0});
    for (const Point& p : r.improper_intersections) records.push_back({false, p, p, 0});
    for (const Point& p : r.proper_intersections) records.push_back({false, p, p, 0});
  }
  // Adds the element's end so that the piece after the last crossing is tested too. It must be the
  // last record when its length is overwritten below, before the sort.
  records.push_back({false, element.end, element.end, 0});
  for (Record& r : records) r.length = element.length_to(r.key);
  // The end point measures 0 on a closed element (a full circle); it belongs last.
  records.back().length = element.length();
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.length < b.length; });
  Point p = element.start;
  double lp = 0;
  for (const Record& r : records) {
    if (!r.part) {
      // Between neighbouring stops the element stays on one side of the boundary, so the midpoint
      // speaks for the whole piece. With stops at 2 and 5 on an element of length 10, the points
      // at 1, 3.5 and 7.5 are tested.
      if (r.length - lp > tolerance) {
        const Point m = element.point((lp + r.length) / 2);
        if (shape.contains(m, true)) return true;
        p = r.key;
        lp = r.length;
      }
    } else {
      if (r.length - lp > tolerance) {
        const Point m = element.point((lp + r.length) / 2);
        if (shape.contains(m, true)) return true;
      }
      // The stretch along the boundary is not interior, so the walk resumes at its far end. It
      // moves forward only, which keeps overlaps that cover each other from pulling it back.
      const double le = element.length_to(r.end);
      if (le - lp > tolerance) {
        p = r.end;
        lp = le;
      }
    }
  }
  return false;
}

namespace {
// Compares the outline and holes of a with the elements of b and stops at the first contact,
// touching included.
bool boundaries_meet(const ShapeWithHoles& a, const Shape& b) {
  auto meets_shape = [&](const Shape& s) {
    for (const ShapeElement& e : s.elements)
      for (const ShapeElement& f : b.elements)
        if (!compute_intersections(e, f).empty()) return true;
    return false;
  };
  if (meets_shape(a.shape)) return true;
  for (const Shape& h : a.holes)
    if (meets_shape(h)) return true;
  return false;
}
}  // namespace

bool intersect(const ShapeWithHoles& a, const ShapeWithHoles& b, bool strict) {
  // Sharing interior means that the common region is not empty; figures that merely touch are not
  // meant to count.
  if (strict) return !compute_intersection({a, b}).empty();
  if (boundaries_meet(a, b.shape)) return true;
  for (const Shape& h : b.holes)
    if (boundaries_meet(a, h)) return true;
  // With no contact between boundaries, each figure lies on one side of the other's, so one start
  // point per direction is enough. The checks for empty element lists guard the calls to front().
  if (!b.shape.elements.empty() && a.contains(b.shape.elements.front().start, false)) return true;
  if (!a.shape.elements.empty() && b.contains(a.shape.elements.front().start, false)) return true;
  return false;
}

// Under strict it walks along p as the element version does, with stops addressed by element
// position and point. A closed p needs a further look at the interiors after the walk.
bool intersect(const ShapeWithHoles& a, const Shape& p, bool strict) {
  if (p.elements.empty()) return false;
  if (!strict) {
    if (boundaries_meet(a, p)) return true;
    if (a.contains(p.elements.front().start, false)) return true;
    if (!p.is_path && !a.shape.elements.empty() && p.contains(a.shape.elements.front().start, false)) return true;
    return false;
  }
  struct Record {
    bool part;
    ShapePoint key;
    ShapePoint end;
    double length;
  };
  std::vector<Record> records;
  for (std::size_t i = 0; i < p.elements.size(); ++i) {
    const auto pos = static_cast<std::int64_t>(i);
    auto add_boundary = [&](const Shape& s) {
      for (const ShapeElement& e : s.elements) {
        const ShapeElementIntersectionsOutput r = compute_intersections(p.elements[i], e);
        for (const ShapeElement& part : r.overlapping_parts)
          records.push_back({true, {pos, part.start}, {pos, part.end}, 0});
        for (const Point& q : r.improper_intersections) records.push_back({false, {pos, q}, {pos, q}, 0});
        for (const Point& q : r.proper_intersections) records.push_back({false, {pos, q}, {pos, q}, 0});
      }
    };
    add_boundary(a.shape);
    for (const Shape& h : a.holes) add_boundary(h);
  }
  // A path needs its end as a stop, or its last piece would go untested. On a closed p the piece
  // after the last crossing runs through the start into the piece before the first crossing, which
  // the walk does test.
  if (p.is_path) {
    const auto last = static_cast<std::int64_t>(p.elements.size()) - 1;
    records.push_back({false, {last, p.elements.back().end}, {last, p.elements.back().end}, 0});
  }
  for (Record& r : records) r.length = p.elements[static_cast<std::size_t>(r.key.element_pos)].length_to(r.key.point);
  // The end record has to be the last one here, so this must happen before the sort.
  if (p.is_path) records.back().length = p.elements.back().length();
  // Lengths are measured from the start of their own element, so they can be compared only within
  // one element.
  std::stable_sort(records.begin(), records.end(), [](const Record& x, const Record& y) {
    if (x.key.element_pos != y.key.element_pos) return x.key.element_pos < y.key.element_pos;
    return x.length < y.length;
  });
  ShapePoint cur{0, p.elements.front().start};
  for (const Record& r : records) {
    if (!r.part) {
      if (p.shape_point_before(cur, r.key)) {
        const ShapePoint m = p.find_point_between(cur, r.key);
        if (a.contains(m.point, true)) return true;
        cur = r.key;
      }
    } else {
      if (p.shape_point_before(cur, r.key)) {
        const ShapePoint m = p.find_point_between(cur, r.key);
        if (a.contains(m.point, true)) return true;
      }
      if (p.shape_point_before(cur, r.end)) cur = r.end;
    }
  }
  if (p.is_path) return false;
  // The walk misses cases where no part of p's boundary runs inside a. For two identical squares
  // the whole boundary is overlap, and for a large p around a small a it stays outside. An inner
  // point of either figure that lies in the other settles both cases.
  if (const auto q = p.find_point_strictly_inside(); q && a.contains(*q, false)) return true;
  if (const auto q = a.find_point_strictly_inside(); q && p.contains(*q, false)) return true;
  return false;
}

}  // namespace shape
