// File: shape/element_intersections.cpp
//
// How two elements meet (shared parts, touching points, crossing points), the meeting point of
// two lines, and the merging of nearly coincident points and coordinates.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <stdexcept>

#include "treepacker/shape/shape.hpp"

namespace shape {

namespace {
using ET = ShapeElementType;
using EO = ShapeElementOrientation;

// Positive when p lies right of a->b.
double signed_distance(const Point& p, const Point& a, const Point& b) {
  // The fused multiply-add rounds the first product and the subtraction together, which keeps more
  // digits when the two products nearly cancel.
  const double num = std::fma(p.x - a.x, b.y - a.y, -((p.y - a.y) * (b.x - a.x)));
  // The points a and b must differ, since equal ones would divide 0 by 0.
  return num / std::hypot(b.x - a.x, b.y - a.y);
}

double dist_to_line(const Point& p, const Point& a, const Point& b) { return std::abs(signed_distance(p, a, b)); }

// Tests the rim, not the disc: for radius 5 about (0, 0), the point (3, 4) passes and the centre
// does not.
bool on_circle(const Point& p, const Point& c, double r) { return std::abs(std::hypot(c.x - p.x, c.y - p.y) - r) <= tolerance; }

// Turns a near-tangent pair into one point. If the midpoint of the chord still lies on the rim,
// the chord is too shallow to count as a crossing. For radius 5, (3, 4) and (3, -4) have midpoint
// (3, 0), which is 2 off the rim, so both stay. classify relies on the resulting count.
std::vector<Point> merge_tangent_pair(std::vector<Point> pts, const Point& c, double r) {
  if (pts.size() == 2) {
    const Point m = (pts[0] + pts[1]) * 0.5;
    if (on_circle(m, c, r)) return {m};
  }
  return pts;
}

// Works on the infinite line through a and b; classify later limits the points to the elements
// themselves. Axis-parallel lines have their own branches, so the fixed coordinate is copied
// exactly instead of computed.
std::vector<Point> line_circle(const Point& a, const Point& b, const Point& c, double r) {
  std::vector<Point> pts;
  if (a.x == b.x) {
    const double d = r * r - (a.x - c.x) * (a.x - c.x);
    if (-d > tolerance) return pts;
    // d may be slightly negative here, within the tolerance; clamping it treats the line as
    // tangent and avoids the root of a negative number.
    const double s = std::sqrt(std::max(d, 0.0));
    pts = {{a.x, c.y + s}, {a.x, c.y - s}};
  } else if (a.y == b.y) {
    const double d = r * r - (a.y - c.y) * (a.y - c.y);
    if (-d > tolerance) return pts;
    const double s = std::sqrt(std::max(d, 0.0));
    pts = {{c.x + s, a.y}, {c.x - s, a.y}};
  } else {
    const double aa = a.y - b.y;
    const double bb = b.x - a.x;
    const double n = aa * aa + bb * bb;
    // The line is aa * x + bb * y = const, and k is what remains of the constant at the centre, so
    // |k| / sqrt(n) is the distance from centre to line. For a = (0, 1), b = (1, 0) and a unit
    // circle at the origin, n = 2, k = 1 and s = 1, giving (1, 0) and (0, 1).
    const double k = (b.x * a.y - b.y * a.x) - aa * c.x - bb * c.y;
    if (k * k - r * r * n > tolerance) return pts;
    const double s = std::sqrt(std::max(r * r * n - k * k, 0.0));
    const Point p1 = c + Point{(aa * k + bb * s) / n, (bb * k - aa * s) / n};
    const Point p2 = c + Point{(aa * k - bb * s) / n, (aa * s + bb * k) / n};
    // Clamping and rounding can move a point off the rim, so each one is tested again and this
    // branch may return fewer than two.
    if (on_circle(p1, c, r)) pts.push_back(p1);
    if (on_circle(p2, c, r)) pts.push_back(p2);
  }
  return merge_tangent_pair(std::move(pts), c, r);
}

std::vector<Point> circle_circle(const Point& c1, double r1, const Point& c2, double r2) {
  std::vector<Point> pts;
  // Circles with a common centre have no line through their crossings, and n would be 0. arc_arc
  // handles that case before it calls this.
  if (points_equal(c1, c2)) return pts;
  const double dx = 2 * (c2.x - c1.x);
  const double dy = 2 * (c2.y - c1.y);
  // Subtracting the two circle equations leaves a line, written here relative to c1. With both
  // radii 5 and centres (0, 0) and (6, 0): dx = 12, k = 36, n = 144 and s = 48, so the points are
  // (3, -4) and (3, 4).
  const double k = r1 * r1 - c1.x * c1.x - c1.y * c1.y - r2 * r2 + c2.x * c2.x + c2.y * c2.y - c1.x * dx - c1.y * dy;
  const double n = dx * dx + dy * dy;
  if (k * k - n * r1 * r1 > tolerance) return pts;
  const double s = std::sqrt(std::max(n * r1 * r1 - k * k, 0.0));
  const Point p1 = c1 + Point{(dx * k + s * dy) / n, (dy * k - s * dx) / n};
  const Point p2 = c1 + Point{(dx * k - s * dy) / n, (s * dx + dy * k) / n};
  for (const Point& p : {p1, p2})
    if (on_circle(p, c1, r1) && on_circle(p, c2, r2)) pts.push_back(p);
  if (pts.size() == 2) {
    const Point m = (pts[0] + pts[1]) * 0.5;
    // A midpoint on either rim is enough to call the circles tangent.
    if (on_circle(m, c1, r1) || on_circle(m, c2, r2)) return {m};
  }
  return pts;
}

// Candidates dropped by special points, then classified by containment in both elements.
void classify(ShapeElementIntersectionsOutput& out, const std::vector<Point>& pts, const std::vector<Point>& specials,
              const ShapeElement& e1, const ShapeElement& e2) {
  const std::size_t n = pts.size();
  std::vector<bool> retained(n, true);
  // A special point is an element end that lies on the other element's line or circle. It stands
  // in for the nearest computed candidate, so one meeting is not reported twice with slightly
  // different coordinates.
  for (const Point& sp : specials) {
    if (n == 1) {
      retained[0] = false;
    } else if (n == 2) {
      const double d0 = squared_distance(sp, pts[0]);
      const double d1 = squared_distance(sp, pts[1]);
      retained[d0 < d1 ? 0 : 1] = false;
    }
  }
  for (const Point& sp : specials)
    if (e1.contains(sp) && e2.contains(sp)) out.improper_intersections.push_back(sp);
  for (std::size_t i = 0; i < n; ++i) {
    if (!retained[i] || !e1.contains(pts[i]) || !e2.contains(pts[i])) continue;
    // The test uses the original count, not the number retained: a lone candidate is a tangency,
    // while one of two is a real crossing even if its partner was dropped.
    if (n == 1)
      out.improper_intersections.push_back(pts[i]);
    else
      out.proper_intersections.push_back(pts[i]);
  }
}

// Crossing lines give at most one point, which is improper when it is an end of either segment.
// Parallel ones go on to the collinear part, which may give a shared piece.
ShapeElementIntersectionsOutput segment_segment(const ShapeElement& p, const ShapeElement& q) {
  ShapeElementIntersectionsOutput out;
  const LineIntersection li = compute_line_intersection(p.start, p.end, q.start, q.end);
  if (li.found) {
    const Point& x = li.point;
    // Exact comparison is enough because compute_line_intersection returns the end itself when its
    // result falls within tolerance of one.
    if ((x == p.start || x == p.end) && q.contains(x))
      out.improper_intersections.push_back(x);
    else if ((x == q.start || x == q.end) && p.contains(x))
      out.improper_intersections.push_back(x);
    else if (p.contains(x) && q.contains(x))
      out.proper_intersections.push_back(x);
    return out;
  }
  if (!(dist_to_line(p.start, q.start, q.end) <= tolerance || dist_to_line(q.start, p.start, p.end) <= tolerance))
    return out;
  const Point v = p.end - p.start;
  const Point pts[4] = {p.start, p.end, q.start, q.end};
  double t[4];
  // Positions are measured along p, scaled by its length. For p from x = 0 to 4 and q from 2 to 6
  // they are 0, 16, 8 and 24, so the middle two of the sorted ends, x = 2 and x = 4, bound the
  // shared part.
  for (int i = 0; i < 4; ++i) t[i] = dot_product(pts[i] - p.start, v);
  int order[4] = {0, 1, 2, 3};
  // A stable sort keeps p's ends ahead of q's on a tie, so segments that just touch end to end are
  // seen as disjoint and yield a point.
  std::stable_sort(order, order + 4, [&](int a, int b) { return t[a] < t[b]; });
  const Point& a = pts[order[1]];
  const Point& b = pts[order[2]];
  const int f0 = std::min(order[0], order[1]);
  const int f1 = std::max(order[0], order[1]);
  // If the two lowest ends belong to the same segment, the other lies wholly beyond it and at most
  // a touch is possible.
  const bool disjoint = (f0 == 0 && f1 == 1) || (f0 == 2 && f1 == 3);
  if (disjoint) {
    if (points_equal(a, b)) out.improper_intersections.push_back(a);
  } else if (points_equal(a, b)) {
    out.improper_intersections.push_back(a);
  } else {
    out.overlapping_parts.push_back(build_line_segment(a, b));
  }
  return out;
}

ShapeElementIntersectionsOutput segment_arc(const ShapeElement& s, const ShapeElement& k) {
  ShapeElementIntersectionsOutput out;
  const double r = k.radius();
  const std::vector<Point> pts = line_circle(s.start, s.end, k.center, r);
  std::vector<Point> specials;
  // Gathers ends of either element that lie on the other's carrier, skipping exact repeats so that
  // a shared end is listed once. Whether the end lies within the other element is left to
  // classify.
  if (on_circle(s.start, k.center, r)) specials.push_back(s.start);
  if (!(s.end == s.start) && on_circle(s.end, k.center, r)) specials.push_back(s.end);
  if (!(k.start == s.start) && !(k.start == s.end) && dist_to_line(k.start, s.start, s.end) <= tolerance)
    specials.push_back(k.start);
  if (!(k.end == s.start) && !(k.end == s.end) && !(k.end == k.start) && dist_to_line(k.end, s.start, s.end) <= tolerance)
    specials.push_back(k.end);
  classify(out, pts, specials, s, k);
  return out;
}

ShapeElementIntersectionsOutput arc_arc(const ShapeElement& k1, const ShapeElement& k2) {
  ShapeElementIntersectionsOutput out;
  if (points_equal(k1.center, k2.center)) {
    // Squared radii are compared; concentric arcs of different radius cannot meet.
    if (std::abs(squared_distance(k1.center, k1.start) - squared_distance(k2.center, k2.start)) > tolerance) return out;
    const Point& s1 = k1.start;
    const Point& e1 = k1.end;
    const Point& s2 = k2.start;
    const Point& e2 = k2.end;
    if (points_equal(s1, s2) && points_equal(e1, e2)) {
      // With the same start and end, equal orientation means the same arc, and opposite
      // orientation means the two halves of a circle split at those ends, which meet only there.
      if (k1.orientation == k2.orientation)
        out.overlapping_parts.push_back(k1);
      else
        out.improper_intersections = {s1, e1};
      return out;
    }
    if (points_equal(s1, e2) && points_equal(e1, s2)) {
      // With the ends swapped the meaning of orientation is reversed: opposite orientations now
      // trace the same arc.
      if (k1.orientation == k2.orientation)
        out.improper_intersections = {s1, e1};
      else
        out.overlapping_parts.push_back(k1);
      return out;
    }
    const bool acw1 = k1.orientation == EO::Anticlockwise;
    const bool acw2 = k2.orientation == EO::Anticlockwise;
    // Both arcs are rewritten to run anticlockwise from a to b, so one set of angle comparisons
    // covers every mix of orientations.
    const Point a1 = acw1 ? s1 : e1;
    const Point b1 = acw1 ? e1 : s1;
    const Point a2 = acw2 ? s2 : e2;
    const Point b2 = acw2 ? e2 : s2;
    const Point& c = k1.center;
    const Point v = a1 - c;
    // Angles are taken from a1, so arc 1 covers 0 to tb1. Arc 2 covers ta2 to tb2, or passes over
    // a1 when tb2 is not the larger.
    const double tb1 = angle_between(v, b1 - c);
    const double ta2 = angle_between(v, a2 - c);
    const double tb2 = angle_between(v, b2 - c);
    auto arc = [&](const Point& from, const Point& to) { return build_circular_arc(from, to, c, EO::Anticlockwise); };
    auto part_or_point = [&](const Point& from, const Point& to) {
      if (points_equal(from, to))
        out.improper_intersections.push_back(from);
      else
        out.overlapping_parts.push_back(arc(from, to));
    };
    if (tb2 - ta2 > tolerance) {
      // Arc 2 starts after arc 1 has ended, so nothing is shared.
      if (ta2 - tb1 > tolerance) {
      } else if (tb2 - tb1 > tolerance) {
        // For example, in degrees, arc 1 from 0 to 90 and arc 2 from 45 to 135 share 45 to 90.
        part_or_point(a2, b1);
      } else {
        out.overlapping_parts.push_back(arc(a2, b2));
      }
    } else {
      if (tb2 - tb1 > tolerance) {
        // Arc 2 passes over a1 and ends beyond b1, so it covers the whole of arc 1.
        out.overlapping_parts.push_back(arc(a1, b1));
      } else if (ta2 - tb1 > tolerance) {
        part_or_point(a1, b2);
      } else {
        // Both ends of arc 2 lie inside arc 1 while it runs over a1, so the arcs meet twice. In
        // degrees, 0 to 270 and 200 round to 100 share 200 to 270 and 0 to 100.
        part_or_point(a2, b1);
        part_or_point(a1, b2);
      }
    }
    return out;
  }
  const double r1 = k1.radius();
  const double r2 = k2.radius();
  const std::vector<Point> pts = circle_circle(k1.center, r1, k2.center, r2);
  std::vector<Point> specials;
  if (on_circle(k2.start, k1.center, r1)) specials.push_back(k2.start);
  if (!(k2.end == k2.start) && on_circle(k2.end, k1.center, r1)) specials.push_back(k2.end);
  if (!(k1.start == k2.start) && !(k1.start == k2.end) && on_circle(k1.start, k2.center, r2))
    specials.push_back(k1.start);
  if (!(k1.end == k2.start) && !(k1.end == k2.end) && !(k1.end == k1.start) && on_circle(k1.end, k2.center, r2))
    specials.push_back(k1.end);
  classify(out, pts, specials, k1, k2);
  return out;
}
}  // namespace

// Treats both inputs as infinite lines, so the point may lie outside the segments and callers must
// test containment.
LineIntersection compute_line_intersection(const Point& p1, const Point& p2, const Point& q1, const Point& q2) {
  const double a = signed_distance(p1, q1, q2);
  const double b = signed_distance(p2, q1, q2);
  const double c = signed_distance(q1, p1, p2);
  const double d = signed_distance(q2, p1, p2);
  // Equal signed distances of both ends from the other line mean parallel. Very short segments can
  // fall under this too, since the difference shrinks with their length.
  if (std::abs(a - b) <= tolerance || std::abs(c - d) <= tolerance) return {};
  if (p1 == q1 || p1 == q2) return {true, p1};
  if (p2 == q1 || p2 == q2) return {true, p2};
  const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
  const double x3 = q1.x, y3 = q1.y, x4 = q2.x, y4 = q2.y;
  Point cand;
  if (x1 == x2) {
    if (x3 == x4) return {};
    if (y3 == y4) return {true, {x1, y3}};
    // x is copied from the vertical line, so the result lies on it exactly.
    cand = {x1, y3 - (y4 - y3) * x3 / (x4 - x3) + (y4 - y3) * x1 / (x4 - x3)};
  } else if (y1 == y2) {
    if (y3 == y4) return {};
    if (x3 == x4) return {true, {x3, y1}};
    const double k = (x4 - x3) / (y4 - y3);
    cand = {x3 - y3 * k + y1 * k, y1};
  } else if (x3 == x4) {
    const double k = (y2 - y1) / (x2 - x1);
    cand = {x3, y1 - k * x1 + k * x3};
  } else if (y3 == y4) {
    const double k = (x2 - x1) / (y2 - y1);
    cand = {x1 - y1 * k + y3 * k, y3};
  } else {
    // An end that already lies on the other line within tolerance is returned as it is, the nearer
    // one if two qualify, rather than a computed neighbour.
    const double aa = std::abs(a), ab = std::abs(b), ac = std::abs(c), ad = std::abs(d);
    if (aa <= tolerance) {
      if (ac <= tolerance) return {true, ac <= aa ? q1 : p1};
      if (ad <= tolerance && ad <= aa) return {true, q2};
      return {true, p1};
    }
    if (ab <= tolerance) {
      if (ac <= tolerance) return {true, ac <= ab ? q1 : p2};
      if (ad <= tolerance) return {true, ab < ad ? p2 : q2};
      return {true, p2};
    }
    if (ac <= tolerance) return {true, q1};
    if (ad <= tolerance) return {true, q2};
    // Determinant form for two slanted lines. For (0, 0)-(1, 1) and (0, 4)-(4, 0), den = -8, d12 =
    // 0 and d34 = -16, which gives (2, 2).
    const double den = (x1 - x2) * (y3 - y4) - (x3 - x4) * (y1 - y2);
    const double d12 = x1 * y2 - y1 * x2;
    const double d34 = x3 * y4 - y3 * x4;
    cand = {(d12 * (x3 - x4) - (x1 - x2) * d34) / den, ((y3 - y4) * d12 - d34 * (y1 - y2)) / den};
  }
  // Snapping to a given end lets segment_segment recognise touches by exact equality.
  for (const Point& s : {p1, p2, q1, q2})
    if (points_equal(cand, s)) return {true, s};
  return {true, cand};
}

ShapeElementIntersectionsOutput compute_intersections(const ShapeElement& a, const ShapeElement& b) {
  if (a.type == ET::LineSegment && b.type == ET::LineSegment) return segment_segment(a, b);
  if (a.type == ET::LineSegment && b.type == ET::CircularArc) return segment_arc(a, b);
  if (a.type == ET::CircularArc && b.type == ET::LineSegment) return segment_arc(b, a);
  if (a.type == ET::CircularArc && b.type == ET::CircularArc) return arc_arc(a, b);
  throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": unsupported element types.");
}

// Groups points linked by steps within the tolerance and gives each group one of its own points.
// The result keeps the input's size and order.
std::vector<Point> merge_coincident_points(const std::vector<Point>& points) {
  const std::size_t n = points.size();
  // Sorted by (x, y, position) with the point beside its position: the sort reads no other array.
  struct Keyed {
    Point p;
    std::size_t i;
  };
  std::vector<Keyed> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {points[i], i};
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.p.x != b.p.x) return a.p.x < b.p.x;
    if (a.p.y != b.p.y) return a.p.y < b.p.y;
    return a.i < b.i;
  });
  // Distinct points in sorted order, each with the positions carrying it.
  std::vector<Point> distinct;
  std::vector<std::size_t> first_of;  // into keyed
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || !(keyed[i].p == keyed[i - 1].p)) {
      distinct.push_back(keyed[i].p);
      first_of.push_back(i);
    }
  }
  const std::size_t m = distinct.size();
  // The closing entry lets the positions of distinct point g be read as first_of[g] up to
  // first_of[g + 1], the last point included.
  first_of.push_back(n);
  // Pairs of distinct points within the tolerance (distinct is sorted by x), found in (i, j)
  // order; laid out per point, each point's neighbours come out ascending: those below it from
  // earlier rows, then those above it from its own row.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i + 1; j < m && distinct[j].x - distinct[i].x <= tolerance; ++j)
      if (std::abs(distinct[j].y - distinct[i].y) <= tolerance) pairs.emplace_back(i, j);
  // Counts go one slot to the right so that the running sum yields row starts. Pairs (0, 1) and
  // (1, 2) count 1, 2, 1 and give starts 0, 1, 3, 4.
  std::vector<std::size_t> adjacency_start(m + 1, 0);
  for (const auto& [i, j] : pairs) {
    ++adjacency_start[i + 1];
    ++adjacency_start[j + 1];
  }
  for (std::size_t i = 0; i < m; ++i) adjacency_start[i + 1] += adjacency_start[i];
  std::vector<std::size_t> adjacency(adjacency_start[m]);
  {
    // Write cursors are a copy, because the row starts are still needed by neighbours.
    std::vector<std::size_t> fill(adjacency_start.begin(), adjacency_start.end() - 1);
    for (const auto& [i, j] : pairs) {
      adjacency[fill[i]++] = j;
      adjacency[fill[j]++] = i;
    }
  }
  auto neighbours = [&](std::size_t i) {
    return std::span<const std::size_t>(adjacency.data() + adjacency_start[i], adjacency_start[i + 1] - adjacency_start[i]);
  };
  std::vector<Point> result = points;
  std::vector<bool> marked(m, false);
  std::vector<std::size_t> group;
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < m; ++i) {
    if (marked[i] || neighbours(i).empty()) continue;
    group.clear();
    marked[i] = true;
    group.push_back(i);
    stack.assign(1, i);
    // Links carry over: with tolerance T, values 0, 0.8T and 1.6T join one group although the
    // outer two are more than T apart.
    while (!stack.empty()) {
      const std::size_t top = stack.back();
      stack.pop_back();
      for (std::size_t nb : neighbours(top)) {
        if (marked[nb]) continue;
        marked[nb] = true;
        group.push_back(nb);
        stack.push_back(nb);
      }
    }
    Point mean{0, 0};
    // The mean runs over distinct points, so repeats of a point add no weight.
    for (std::size_t g : group) mean = mean + distinct[g];
    mean = mean / static_cast<double>(group.size());
    std::size_t best = group[0];
    double best_d = std::hypot(distinct[best].x - mean.x, distinct[best].y - mean.y);
    for (std::size_t g : group) {
      const double d = std::hypot(distinct[g].x - mean.x, distinct[g].y - mean.y);
      // The strict comparison keeps the earlier member on a tie. The group takes an existing
      // point, never the mean itself.
      if (d < best_d) {
        best_d = d;
        best = g;
      }
    }
    for (std::size_t g : group)
      for (std::size_t k = first_of[g]; k < first_of[g + 1]; ++k) result[keyed[k].i] = distinct[best];
  }
  return result;
}

std::vector<double> merge_coincident_values(const std::vector<double>& values) {
  std::vector<Point> pts;
  pts.reserve(values.size());
  for (double v : values) pts.push_back({v, 0});
  const std::vector<Point> merged = merge_coincident_points(pts);
  std::vector<double> out;
  out.reserve(values.size());
  for (const Point& p : merged) out.push_back(p.x);
  return out;
}

// x and y values are merged separately, so a side whose ends differ slightly in x becomes exactly
// vertical even when its ends are far apart in y.
Shape snap_shape_coordinates(const Shape& shape) {
  std::vector<double> xs;
  std::vector<double> ys;
  for (const ShapeElement& e : shape.elements) {
    // The order start, end, then centre for arcs must match the loop that writes the values back.
    xs.push_back(e.start.x);
    xs.push_back(e.end.x);
    ys.push_back(e.start.y);
    ys.push_back(e.end.y);
    if (e.type == ET::CircularArc) {
      xs.push_back(e.center.x);
      ys.push_back(e.center.y);
    }
  }
  xs = merge_coincident_values(xs);
  ys = merge_coincident_values(ys);
  Shape out = shape;
  std::size_t k = 0;
  for (ShapeElement& e : out.elements) {
    e.start.x = xs[k];
    // One index serves both lists because they grow in step; it moves on only after y is read.
    e.start.y = ys[k++];
    e.end.x = xs[k];
    e.end.y = ys[k++];
    if (e.type == ET::CircularArc) {
      e.center.x = xs[k];
      e.center.y = ys[k++];
    }
  }
  return out;
}

}  // namespace shape
