// File: shape/lattice.cpp
#include "treepacker/shape/lattice.hpp"

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/inflate.hpp"
#include "treepacker/shape/no_fit_polygon.hpp"

namespace shape {

namespace {
// Searches for two translation vectors by which one item, or a pair of items, can repeat over the
// plane without overlap. The two compute functions get no-fit polygons through the memo, turn them
// into a region of forbidden translations, and hand that to find_lattice_patterns with the items
// already placed. It takes a first vector along one axis, chooses the second on the outline of the
// region joined with its shifted copy, and keeps the result if check_lattice accepts it. The
// compute functions then fill in the real positions and drop repeated patterns.
constexpr double inf = std::numeric_limits<double>::infinity();

ShapeWithHoles shifted(const ShapeWithHoles& s, const Point& t) {
  ShapeWithHoles r = s;
  shape_with_holes_shift(r, t.x, t.y);
  return r;
}

std::vector<ShapeWithHoles> shifted_all(const std::vector<ShapeWithHoles>& list, const Point& t) {
  std::vector<ShapeWithHoles> out;
  out.reserve(list.size());
  for (const ShapeWithHoles& s : list) out.push_back(shifted(s, t));
  return out;
}

// Measures outlines only; holes cannot extend them.
BoundingBox box_of(const std::vector<ShapeWithHoles>& list) {
  BoundingBox b;
  for (const ShapeWithHoles& s : list) b.merge(s.shape.compute_min_max(0, false));
  return b;
}

// Boxes that touch, or miss each other by no more than the tolerance, count as meeting, so the
// filter does not discard a near contact.
bool boxes_meet(const BoundingBox& a, const BoundingBox& b) {
  return !(a.x_min - b.x_max > tolerance || b.x_min - a.x_max > tolerance || a.y_min - b.y_max > tolerance ||
           b.y_min - a.y_max > tolerance);
}

// Stricter than ==: 0.0 and -0.0 differ here. A memo hit therefore needs exactly the same input,
// not one that is merely close.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_bits(const Point& a, const Point& b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y); }

// Elements are compared in order, so the same outline begun at another vertex counts as different.
bool same_bits(const Shape& a, const Shape& b) {
  if (a.is_path != b.is_path || a.elements.size() != b.elements.size()) return false;
  for (std::size_t i = 0; i < a.elements.size(); ++i) {
    const ShapeElement& x = a.elements[i];
    const ShapeElement& y = b.elements[i];
    if (x.type != y.type || x.orientation != y.orientation || !same_bits(x.start, y.start) ||
        !same_bits(x.end, y.end) || !same_bits(x.center, y.center))
      return false;
  }
  return true;
}

bool same_bits(const ShapeWithHoles& a, const ShapeWithHoles& b) {
  if (!same_bits(a.shape, b.shape) || a.holes.size() != b.holes.size()) return false;
  for (std::size_t i = 0; i < a.holes.size(); ++i)
    if (!same_bits(a.holes[i], b.holes[i])) return false;
  return true;
}

// On a closed outline each vertex is added twice, as the end of one element and the start of the
// next. Holes are left out.
void outline_vertices(const std::vector<ShapeWithHoles>& list, std::vector<Point>& out) {
  for (const ShapeWithHoles& s : list)
    for (const ShapeElement& e : s.shape.elements) {
      out.push_back(e.start);
      out.push_back(e.end);
    }
}
}  // namespace

// The order of the two vectors does not matter, because swapping them gives the same lattice.
// Positions are compared index by index, so their order does matter.
bool lattice_patterns_equal(const LatticePattern& a, const LatticePattern& b) {
  const bool same = points_equal(a.lattice_vector_1, b.lattice_vector_1) && points_equal(a.lattice_vector_2, b.lattice_vector_2);
  const bool swapped = points_equal(a.lattice_vector_1, b.lattice_vector_2) && points_equal(a.lattice_vector_2, b.lattice_vector_1);
  if (!same && !swapped) return false;
  if (a.positions.size() != b.positions.size()) return false;
  for (std::size_t i = 0; i < a.positions.size(); ++i)
    if (!points_equal(a.positions[i], b.positions[i])) return false;
  return true;
}

void add_unique_lattice_pattern(std::vector<LatticePattern>& patterns, const LatticePattern& pattern) {
  for (const LatticePattern& p : patterns)
    if (lattice_patterns_equal(p, pattern)) return;
  patterns.push_back(pattern);
}

// Merges the polygons first, then grows each merged one by the spacing. The grown polygons are not
// merged again and may overlap.
std::vector<ShapeWithHoles> prepare_no_fit_polygons(const std::vector<ShapeWithHoles>& shapes, double spacing,
                                                     BuildStop* stop) {
  std::vector<ShapeWithHoles> out;
  if (shapes.empty()) return out;
  for (const ShapeWithHoles& s : compute_union(shapes, stop)) {
    build_look(stop);
    // Written as a negation so that NaN, like zero and negative spacing, leaves the polygon as it
    // is.
    if (!(spacing > 0))
      out.push_back(s);
    else if (stop != nullptr)
      out.push_back(inflate(s, spacing, *stop));
    else
      out.push_back(inflate(s, spacing));
  }
  return out;
}

// Searches the entries one by one and computes on a miss. The roles of fixed and orbiting are part
// of the key, so (a, b) and (b, a) are separate entries. The reference returned may become invalid
// with the next call that adds an entry.
const NoFitPolygonMemo::Entry& NoFitPolygonMemo::prepared(const ShapeWithHoles& fixed, const ShapeWithHoles& orbiting,
                                                          double spacing, BuildStop* stop) {
  for (const Entry& e : entries_)
    if (same_bits(e.spacing, spacing) && same_bits(e.fixed, fixed) && same_bits(e.orbiting, orbiting)) return e;
  Entry e{fixed, orbiting, spacing, true, {}};
  const std::vector<ShapeWithHoles> n = no_fit_polygon(fixed, orbiting, stop);
  // Recorded from the raw result, before merging and growing.
  e.empty = n.empty();
  e.prepared = prepare_no_fit_polygons(n, spacing, stop);
  // Stored only when complete, so an exception during the computation leaves the memo unchanged.
  entries_.push_back(std::move(e));
  return entries_.back();
}

// An overlap with the segment contributes its two ends. Points may repeat and come in no useful
// order, so callers pick by coordinate. Holes are ignored.
std::vector<Point> collect_crossings(const ShapeElement& segment, const std::vector<ShapeWithHoles>& shapes) {
  std::vector<Point> out;
  for (const ShapeWithHoles& s : shapes)
    for (const ShapeElement& e : s.shape.elements) {
      const ShapeElementIntersectionsOutput r = compute_intersections(segment, e);
      for (const ShapeElement& part : r.overlapping_parts) {
        out.push_back(part.start);
        out.push_back(part.end);
      }
      for (const Point& p : r.proper_intersections) out.push_back(p);
      for (const Point& p : r.improper_intersections) out.push_back(p);
    }
  return out;
}

// Tests the placement against itself and then against its copies i * a + j * b for i and j from -k
// to k. With k = 3 that is 48 cells besides the origin. Touching is allowed, since the tests are
// strict. There must be a position for each shape.
bool check_lattice(const std::vector<ShapeWithHoles>& shapes, const std::vector<Point>& positions, const Point& a,
                   const Point& b, std::int64_t k, BuildStop* stop) {
  std::vector<ShapeWithHoles> base;
  std::vector<BoundingBox> boxes;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    base.push_back(shifted(shapes[i], positions[i]));
    boxes.push_back(base.back().shape.compute_min_max(0, false));
  }
  for (std::size_t i = 0; i < base.size(); ++i)
    for (std::size_t j = i + 1; j < base.size(); ++j)
      if (intersect(base[i], base[j], true)) return false;
  for (std::int64_t i = -k; i <= k; ++i) {
    for (std::int64_t j = -k; j <= k; ++j) {
      if (i == 0 && j == 0) continue;
      for (std::size_t s = 0; s < shapes.size(); ++s) {
        build_step(stop);
        const Point t = a * static_cast<double>(i) + b * static_cast<double>(j) + positions[s];
        // The box is moved instead of the shape, so copies that are out of reach cost no shape
        // copy and no exact test.
        BoundingBox moved_box = shapes[s].shape.compute_min_max(0, false);
        moved_box.x_min += t.x;
        moved_box.x_max += t.x;
        moved_box.y_min += t.y;
        moved_box.y_max += t.y;
        bool any = false;
        for (const BoundingBox& bb : boxes) any = any || boxes_meet(bb, moved_box);
        if (!any) continue;
        const ShapeWithHoles moved = shifted(shapes[s], t);
        for (std::size_t q = 0; q < base.size(); ++q)
          if (boxes_meet(boxes[q], moved_box) && intersect(moved, base[q], true)) return false;
      }
    }
  }
  return true;
}

// Returns up to two patterns, one whose first vector lies along x and one along y. The placed
// shapes must already be in position, as they are checked with zero offsets. An empty forbidden
// region gives no pattern.
std::vector<LatticePattern> find_lattice_patterns(const std::vector<ShapeWithHoles>& placed,
                                                  const std::vector<ShapeWithHoles>& forbidden, BuildStop* stop) {
  std::vector<LatticePattern> out;
  if (forbidden.empty()) return out;
  const std::vector<Point> positions(placed.size(), Point{0, 0});
  const std::vector<ShapeWithHoles> u = compute_union(forbidden, stop);
  const BoundingBox ub = box_of(u);

  // Horizontal first vector.
  {
    double d = inf;
    double e = 0;
    for (const Point& p : collect_crossings(build_line_segment({ub.x_min, 0}, {ub.x_max, 0}), u)) {
      // Takes the nearest outline crossing to the right of the origin, so crossings at x = -4, 0,
      // 3 and 7 give d = 3. If there is none, d stays infinite and this direction is skipped.
      if (p.x > tolerance && d - p.x > tolerance) {
        d = p.x;
        e = p.y;
      }
    }
    if (d != inf) {
      // The second vector must keep the copy clear of the original and of its neighbour one first
      // vector away, hence the region joined with itself shifted by (d, e).
      std::vector<ShapeWithHoles> both = u;
      for (ShapeWithHoles& s : shifted_all(u, {d, e})) both.push_back(std::move(s));
      const std::vector<ShapeWithHoles> u2 = compute_union(both, stop);
      const BoundingBox b2 = box_of(u2);
      std::vector<Point> candidates;
      outline_vertices(u2, candidates);
      // Vertices alone may not suffice. For a 4 by 3 rectangle the joined region runs from (-4,
      // -3) to (8, 3) and none of its corners has an x from 0 to below 4. The crossing of the line
      // x = 0 supplies (0, 3), which completes the lattice (4, 0), (0, 3).
      for (const Point& p : collect_crossings(build_line_segment({0, b2.y_min}, {0, b2.y_max}), u2)) candidates.push_back(p);
      for (const Point& p : collect_crossings(build_line_segment({d, b2.y_min}, {d, b2.y_max}), u2)) candidates.push_back(p);
      double t = 0;
      double o = inf;
      for (const Point& p : candidates) {
        // Adding multiples of the first vector to the second leaves the lattice unchanged, so it
        // is enough to look at x from 0 up to but not including d, above the axis.
        if (!(p.y > tolerance && p.x >= -tolerance && p.x < d - tolerance)) continue;
        // The lowest point wins, and among heights equal within the tolerance the one furthest
        // left. With d = 4, the candidates (0, 5), (1, 3) and (2, 3) give (1, 3).
        if (o - p.y > tolerance || (std::abs(o - p.y) <= tolerance && t - p.x > tolerance)) {
          t = p.x;
          o = p.y;
        }
      }
      // The choice is still only a candidate and must pass the overlap test. If it fails, no
      // second choice is tried.
      if (o != inf && o > tolerance && check_lattice(placed, positions, {d, e}, {t, o}, 3, stop))
        out.push_back({positions, {d, e}, {t, o}});
    }
  }
  // Vertical first vector.
  {
    // The same search with the axes exchanged: l is the nearest crossing above the origin, and the
    // second vector is the leftmost point with y from 0 to below l. For a rectangle both searches
    // find the same two vectors in opposite order, which add_unique_lattice_pattern recognises as
    // one pattern.
    double l = inf;
    double m = 0;
    for (const Point& p : collect_crossings(build_line_segment({0, ub.y_min}, {0, ub.y_max}), u)) {
      if (p.y > tolerance && l - p.y > tolerance) {
        l = p.y;
        m = p.x;
      }
    }
    if (l != inf) {
      std::vector<ShapeWithHoles> both = u;
      for (ShapeWithHoles& s : shifted_all(u, {m, l})) both.push_back(std::move(s));
      const std::vector<ShapeWithHoles> u3 = compute_union(both, stop);
      const BoundingBox b3 = box_of(u3);
      std::vector<Point> candidates;
      outline_vertices(u3, candidates);
      for (const Point& p : collect_crossings(build_line_segment({b3.x_min, 0}, {b3.x_max, 0}), u3)) candidates.push_back(p);
      for (const Point& p : collect_crossings(build_line_segment({b3.x_min, l}, {b3.x_max, l}), u3)) candidates.push_back(p);
      double v = inf;
      double w = 0;
      for (const Point& p : candidates) {
        if (!(p.x > tolerance && p.y >= -tolerance && p.y < l - tolerance)) continue;
        if (v - p.x > tolerance || (std::abs(v - p.x) <= tolerance && w - p.y > tolerance)) {
          v = p.x;
          w = p.y;
        }
      }
      if (v != inf && v > tolerance && check_lattice(placed, positions, {m, l}, {v, w}, 3, stop))
        out.push_back({positions, {m, l}, {v, w}});
    }
  }
  return out;
}

// Works on a copy whose box starts at the origin. The vectors do not depend on that shift, so only
// the position has to be translated back for s.
std::vector<LatticePattern> compute_single_item_lattice_patterns(const ShapeWithHoles& s, double spacing,
                                                                 BuildStop* stop, NoFitPolygonMemo* memo) {
  const BoundingBox box = s.shape.compute_min_max(0, false);
  const Point corner{box.x_min, box.y_min};
  const ShapeWithHoles s0 = shifted(s, corner * -1);
  NoFitPolygonMemo own;
  const std::vector<ShapeWithHoles> f = (memo != nullptr ? *memo : own).prepared(s0, s0, spacing, stop).prepared;
  std::vector<LatticePattern> out;
  for (LatticePattern r : find_lattice_patterns({s0}, f, stop)) {
    // find_lattice_patterns reports zero offsets for the shifted copy; for s itself the offset is
    // the one that brings its corner to the origin.
    r.positions = {corner * -1};
    add_unique_lattice_pattern(out, r);
  }
  return out;
}

// Fixes a with its box corner at the origin, tries touching positions for b, and builds lattices
// for those with the smallest joint box by width, height or area. Returned positions apply to a
// and b as passed in.
std::vector<LatticePattern> compute_item_pair_lattice_patterns(const ShapeWithHoles& a, const ShapeWithHoles& b,
                                                               double spacing, BuildStop* stop,
                                                               NoFitPolygonMemo* memo) {
  const BoundingBox ba = a.shape.compute_min_max(0, false);
  const BoundingBox bb = b.shape.compute_min_max(0, false);
  const Point pa{-ba.x_min, -ba.y_min};
  NoFitPolygonMemo own;  // without a caller's memo, entries live for this call only
  NoFitPolygonMemo& m = memo != nullptr ? *memo : own;
  // Copies, not references: a later entry may move the memo's storage.
  const NoFitPolygonMemo::Entry& hn = m.prepared(a, b, spacing, stop);
  if (hn.empty) return {};
  const std::vector<ShapeWithHoles> h = hn.prepared;
  const std::vector<ShapeWithHoles> l = m.prepared(a, a, spacing, stop).prepared;
  const std::vector<ShapeWithHoles> o = m.prepared(b, a, spacing, stop).prepared;
  const std::vector<ShapeWithHoles> t = m.prepared(b, b, spacing, stop).prepared;
  // Moved by pa, the outline of h shows where b can sit against a in its final place.
  const std::vector<ShapeWithHoles> h0 = shifted_all(h, pa);
  const BoundingBox hb = box_of(h0);
  std::vector<Point> points;
  outline_vertices(h0, points);
  // Adds positions in which b stands on the same base line as a, and below those in which their
  // left sides align. Such positions need not be vertices of the outline.
  for (const Point& p : collect_crossings(build_line_segment({hb.x_min, -bb.y_min}, {hb.x_max, -bb.y_min}), h0)) points.push_back(p);
  for (const Point& p : collect_crossings(build_line_segment({-bb.x_min, hb.y_min}, {-bb.x_min, hb.y_max}), h0)) points.push_back(p);
  std::vector<Point> unique;
  for (const Point& p : points) {
    build_step(stop);
    bool seen = false;
    for (const Point& q : unique) seen = seen || points_equal(p, q);
    if (!seen) unique.push_back(p);
  }
  struct Candidate {
    Point p;
    double width, height, area;
  };
  std::vector<Candidate> candidates;
  for (const Point& p : unique) {
    // Skips positions where b would reach left of or below a's corner, beyond the tolerance.
    if (p.x < -bb.x_min - tolerance || p.y < -bb.y_min - tolerance) continue;
    // Width of the box around both items. With a from 0 to 4 and a b two units wide placed at x =
    // 4, it is max(6, 4) - min(4, 0) = 6.
    const double width = std::max(p.x + bb.x_max, ba.x_max - ba.x_min) - std::min(p.x + bb.x_min, 0.0);
    const double height = std::max(p.y + bb.y_max, ba.y_max - ba.y_min) - std::min(p.y + bb.y_min, 0.0);
    candidates.push_back({p, width, height, width * height});
  }
  if (candidates.empty()) return {};
  std::vector<std::size_t> chosen;
  // On a tie the earlier candidate stays. One that wins by several keys is listed once, so one to
  // three positions remain.
  auto choose = [&](auto key) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
      if (key(candidates[i]) < key(candidates[best])) best = i;
    if (std::find(chosen.begin(), chosen.end(), best) == chosen.end()) chosen.push_back(best);
  };
  choose([](const Candidate& c) { return c.width; });
  choose([](const Candidate& c) { return c.height; });
  choose([](const Candidate& c) { return c.area; });
  std::vector<LatticePattern> out;
  for (std::size_t idx : chosen) {
    const Point pb = candidates[idx].p;
    // Collects the translations of the whole pair that make a copy overlap the original. The self
    // polygons l and t hold as they are, because both partners move alike. For a copy of b against
    // a, pb + v must stay out of h moved by pa, so v must stay out of h moved by pa - pb. For a
    // copy of a against b the shift is reversed.
    std::vector<ShapeWithHoles> forbidden = l;
    for (ShapeWithHoles& s : shifted_all(h, pa - pb)) forbidden.push_back(std::move(s));
    for (ShapeWithHoles& s : shifted_all(o, pb - pa)) forbidden.push_back(std::move(s));
    for (const ShapeWithHoles& s : t) forbidden.push_back(s);
    const std::vector<ShapeWithHoles> placed{shifted(a, pa), shifted(b, pb)};
    for (LatticePattern r : find_lattice_patterns(placed, forbidden, stop)) {
      // The search saw shapes already placed and returned zero offsets, so the real ones are put
      // in before patterns are compared.
      r.positions = {pa, pb};
      add_unique_lattice_pattern(out, r);
    }
  }
  return out;
}

}  // namespace shape
