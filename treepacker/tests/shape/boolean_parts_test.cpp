// The boolean engine's fast parts against straightforward forms of the same rules: the merge of
// coincident points, the pairs of meeting elements, the endpoint order of the element graph and
// the index's "some shape contains the point". Each must give exactly what its plain form gives,
// bit for bit and in the same order, on concave outlines, holes, outward arcs and touching or
// collinear elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/intersection_index.hpp"

namespace shape {
namespace {

// Compares representations, not values: 0.0 and -0.0 are equal under == but differ here, which
// lets the tests see whose coordinates were kept.
bool same_bits(const Point& a, const Point& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
}

// With x0 < x1 and y0 < y1 the corners run anticlockwise from the lower left.
ShapeWithHoles square(double x0, double y0, double x1, double y1) {
  return {build_polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}), {}};
}

// A star of `points` points about (cx, cy), radii 6 and 2: concave at every inner corner.
ShapeWithHoles star(int points, double cx, double cy) {
  std::vector<Point> p;
  for (int k = 0; k < 2 * points; ++k) {
    // Even vertices lie on the outer radius and odd ones on the inner. Twelve points give 24
    // vertices, 15 degrees apart.
    const double r = k % 2 == 0 ? 6 : 2;
    const double t = std::numbers::pi * k / points;
    p.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return {build_polygon(p), {}};
}

// A square whose top side bulges outwards as two quarter arcs.
ShapeWithHoles bulging(double x, double y) {
  Shape s;
  s.elements.push_back(build_line_segment({x, y}, {x + 10, y}));
  s.elements.push_back(build_line_segment({x + 10, y}, {x + 10, y + 10}));
  // Both arcs share the centre (x + 5, y + 10) and radius 5. The elements must stay in this order,
  // since each starts where the one before it ends and the last returns to (x, y).
  s.elements.push_back(build_circular_arc({x + 10, y + 10}, {x + 5, y + 15}, {x + 5, y + 10}, ShapeElementOrientation::Anticlockwise));
  s.elements.push_back(build_circular_arc({x + 5, y + 15}, {x, y + 10}, {x + 5, y + 10}, ShapeElementOrientation::Anticlockwise));
  s.elements.push_back(build_line_segment({x, y + 10}, {x, y}));
  return {s, {}};
}

// The hole is built by the same helper as the outline, so both run anticlockwise. It lies inside
// when o0 < i0 < i1 < o1.
ShapeWithHoles ring(double o0, double o1, double i0, double i1) {
  ShapeWithHoles s = square(o0, o0, o1, o1);
  s.holes.push_back(square(i0, i0, i1, i1).shape);
  return s;
}

struct ShapeRow {
  const char* name;
  std::vector<ShapeWithHoles> shapes;
};

std::vector<ShapeRow> shape_rows() {
  std::vector<ShapeWithHoles> scattered;
  // The fixed seed repeats the same squares on each call, so the tests work on equal rows and a
  // failure can be replayed.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 60; ++i) {
    // Whole coordinates from 0 to 39 and sides from 1 to 6 make shared corners and collinear sides
    // likely among sixty squares.
    const double x = static_cast<double>(rng() % 40), y = static_cast<double>(rng() % 40);
    scattered.push_back(square(x, y, x + 1 + static_cast<double>(rng() % 6), y + 1 + static_cast<double>(rng() % 6)));
  }
  return {
      {"concave stars crossing", {star(12, 0, 0), star(9, 3, 1), star(12, 0, 0).rotate(45)}},
      {"rings with holes, nested and overlapping", {ring(0, 10, 3, 7), ring(5, 15, 8, 12), square(4, 4, 6, 6)}},
      {"outward arcs", {bulging(0, 0), bulging(5, 3), bulging(0, 15)}},
      {"touching and collinear squares",
       {square(0, 0, 1, 1), square(1, 0, 2, 1), square(0.5, 1, 1.5, 2), square(0, 0, 2, 0.5), square(2, 0, 3, 1)}},
      {"points within the tolerance", {square(0, 0, 1, 1), square(1 + 4e-7, 0, 2, 1), square(0, 1 - 3e-7, 1, 2)}},
      {"sixty scattered squares", scattered},
  };
}

// Flattens outlines and holes in shape order. An element's position in this list is the id that
// the pair test compares, so the order matters.
std::vector<ShapeElement> elements_of(const std::vector<ShapeWithHoles>& shapes) {
  std::vector<ShapeElement> out;
  for (const ShapeWithHoles& s : shapes) {
    out.insert(out.end(), s.shape.elements.begin(), s.shape.elements.end());
    for (const Shape& h : s.holes) out.insert(out.end(), h.elements.begin(), h.elements.end());
  }
  return out;
}

// Every pair i < j in order, the boxes within twice the tolerance, tested one by one.
std::vector<ElementPairIntersections> every_pair(const std::vector<ShapeElement>& elements, bool strict) {
  std::vector<ElementPairIntersections> out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    for (std::size_t j = i + 1; j < elements.size(); ++j) {
      const BoundingBox a = elements[i].min_max();
      const BoundingBox b = elements[j].min_max();
      // Each difference is the gap between the boxes on one side, negative where they overlap in
      // that axis. Boxes that overlap or just touch are therefore not skipped.
      if (a.x_min - b.x_max > 2 * tolerance || b.x_min - a.x_max > 2 * tolerance ||
          a.y_min - b.y_max > 2 * tolerance || b.y_min - a.y_max > 2 * tolerance)
        continue;
      ShapeElementIntersectionsOutput r = compute_intersections(elements[i], elements[j]);
      // Strict mode asks for at least one proper intersection, the other mode for a result of any
      // kind. A kept pair carries its whole result in both modes, improper points included.
      if (strict ? !r.proper_intersections.empty() : !r.empty())
        out.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), std::move(r)});
    }
  }
  return out;
}

// The size check guards the indexing below. A failure there returns from this helper only, so the
// calling test goes on with its next comparison.
void expect_same_points(const std::vector<Point>& a, const std::vector<Point>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << i;
}

TEST(BooleanParts, MeetingElementsAreEveryPairThatMeetsInOrder) {
  for (const ShapeRow& row : shape_rows()) {
    SCOPED_TRACE(row.name);
    const std::vector<ShapeElement> elements = elements_of(row.shapes);
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict" : "not strict");
      const std::vector<ElementPairIntersections> fast = compute_intersecting_elements(elements, strict);
      const std::vector<ElementPairIntersections> plain = every_pair(elements, strict);
      ASSERT_EQ(fast.size(), plain.size());
      // Two empty lists would agree trivially, so each row has to yield pairs in both modes.
      EXPECT_FALSE(plain.empty());
      for (std::size_t k = 0; k < plain.size(); ++k) {
        EXPECT_EQ(fast[k].element_id_1, plain[k].element_id_1);
        EXPECT_EQ(fast[k].element_id_2, plain[k].element_id_2);
        expect_same_points(fast[k].intersections.proper_intersections, plain[k].intersections.proper_intersections);
        expect_same_points(fast[k].intersections.improper_intersections,
                           plain[k].intersections.improper_intersections);
        EXPECT_EQ(fast[k].intersections.overlapping_parts.size(), plain[k].intersections.overlapping_parts.size());
      }
    }
  }
}

// Clusters of points within the tolerance of a neighbour: every pair compared, the clusters
// grown from the smallest point (x, then y, then position) through neighbours in that order,
// each point moved to the member nearest the cluster's mean (the first such member on a tie).
std::vector<Point> merge_every_pair(const std::vector<Point>& points) {
  const std::size_t n = points.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The position as last key makes this a total order, so equal points, among them zeros of
  // different sign, have one fixed sequence.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (points[a].x != points[b].x) return points[a].x < points[b].x;
    if (points[a].y != points[b].y) return points[a].y < points[b].y;
    return a < b;
  });
  std::vector<Point> distinct;
  std::vector<std::vector<std::size_t>> carriers;
  for (std::size_t k = 0; k < n; ++k) {
    // Equal points collapse into one distinct entry that remembers the positions carrying it. For
    // A, B, A with A before B, distinct is {A, B} and carriers is {0, 2} and {1}. A repeated point
    // thus weighs only once in a cluster's mean.
    if (k == 0 || !(points[order[k]] == points[order[k - 1]])) {
      distinct.push_back(points[order[k]]);
      carriers.emplace_back();
    }
    carriers.back().push_back(order[k]);
  }
  const std::size_t m = distinct.size();
  // Nearness is tested per axis, so the neighbourhood is a square and not a disc. A point is not
  // its own neighbour, or none would count as alone.
  auto near = [&](std::size_t i, std::size_t j) {
    return i != j && std::abs(distinct[i].x - distinct[j].x) <= tolerance &&
           std::abs(distinct[i].y - distinct[j].y) <= tolerance;
  };
  // Starting from a copy leaves points without neighbours exactly as they came, bits included.
  std::vector<Point> result = points;
  std::vector<bool> marked(m, false);
  for (std::size_t i = 0; i < m; ++i) {
    bool alone = true;
    for (std::size_t j = 0; j < m; ++j) alone = alone && !near(i, j);
    if (marked[i] || alone) continue;
    // The order in which members join decides the rounding of the sum and the winner of a tie, so
    // the stack below cannot be swapped for a queue without risking other bits.
    std::vector<std::size_t> group{i};
    std::vector<std::size_t> pending{i};  // last in, first grown
    marked[i] = true;
    while (!pending.empty()) {
      const std::size_t top = pending.back();
      pending.pop_back();
      // Neighbours of neighbours join too: if A is near B and B is near C, all three form one
      // cluster even when A and C are farther apart than the tolerance.
      for (std::size_t j = 0; j < m; ++j)
        if (!marked[j] && near(top, j)) marked[j] = true, group.push_back(j), pending.push_back(j);
    }
    const Point sum = std::accumulate(group.begin(), group.end(), Point{0, 0},
                                      [&](const Point& acc, std::size_t g) { return acc + distinct[g]; });
    const Point mean = sum / static_cast<double>(group.size());
    std::vector<double> distance_to_mean;
    for (std::size_t g : group) distance_to_mean.push_back(std::hypot(distinct[g].x - mean.x, distinct[g].y - mean.y));
    // The target is a member of the cluster and not the mean, so no new coordinates arise. For two
    // members at x = 0 and x = 2 on one height, both lie 1 from the mean and the first in the
    // group is kept.
    const Point kept = distinct[group[static_cast<std::size_t>(
        std::min_element(distance_to_mean.begin(), distance_to_mean.end()) - distance_to_mean.begin())]];
    for (std::size_t g : group)
      for (std::size_t c : carriers[g]) result[c] = kept;
  }
  return result;
}

TEST(BooleanParts, MergedPointsAreThoseOfEveryPairCompared) {
  std::mt19937_64 rng(11);
  // Two points of a cluster may lie up to 1.8e-6 apart in an axis, yet each is within 0.9e-6 of
  // the centre added after them.
  std::uniform_real_distribution<double> jitter(-0.9e-6, 0.9e-6);
  std::vector<Point> clusters;  // tight clusters, exact repeats and chains longer than the tolerance
  for (int c = 0; c < 40; ++c) {
    const Point centre{static_cast<double>(rng() % 7), static_cast<double>(rng() % 7)};
    for (int k = 0; k < 1 + static_cast<int>(rng() % 5); ++k) clusters.push_back({centre.x + jitter(rng), centre.y + jitter(rng)});
    clusters.push_back(centre);
    clusters.push_back(centre);
  }
  // Neighbours in this zigzag are 0.8e-6 apart in x, while its two ends are 11 * 0.8e-6 = 8.8e-6
  // apart.
  for (int k = 0; k < 12; ++k) clusters.push_back({10 + k * 0.8e-6, 10 + (k % 2) * 0.5e-6});
  // These two points compare equal but differ in the sign of their zeros, so the bitwise check
  // shows if one takes over the other's coordinates.
  clusters.push_back({0.0, -0.0});
  clusters.push_back({-0.0, 0.0});
  std::vector<Point> corners;  // the vertices of the shape rows, as the engine merges them
  for (const ShapeRow& row : shape_rows())
    for (const ShapeElement& e : elements_of(row.shapes)) {
      // A corner enters twice, as the end of one element and the start of the next, so exact
      // repeats are common in this row.
      corners.push_back(e.start);
      corners.push_back(e.end);
    }
  const struct {
    const char* name;
    std::vector<Point> points;
  } rows[] = {{"empty", {}}, {"clusters and chains", clusters}, {"shape vertices", corners}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expect_same_points(merge_coincident_points(row.points), merge_every_pair(row.points));
  }
  // The rows do move points: the plain form is not the identity on them.
  const std::vector<Point> merged = merge_every_pair(clusters);
  bool moved = false;
  for (std::size_t i = 0; i < merged.size(); ++i) moved = moved || !same_bits(merged[i], clusters[i]);
  EXPECT_TRUE(moved);
}

TEST(BooleanParts, EndpointOrderIsThatOfTheIndirectSort) {
  for (const ShapeRow& row : shape_rows()) {
    SCOPED_TRACE(row.name);
    std::vector<SplittedElement> pieces;
    for (const ShapeElement& e : elements_of(row.shapes)) pieces.push_back({e, 0, true});
    std::vector<std::pair<std::int64_t, bool>> pairs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      pairs.emplace_back(static_cast<std::int64_t>(i), true);
      pairs.emplace_back(static_cast<std::int64_t>(i), false);
    }
    // Both sorts start from the same shuffled list, so an input already in order cannot hide a
    // sort that does nothing.
    std::shuffle(pairs.begin(), pairs.end(), std::mt19937_64(3));
    std::vector<std::pair<std::int64_t, bool>> plain = pairs;
    auto point_of = [&](const std::pair<std::int64_t, bool>& p) -> const Point& {
      const ShapeElement& e = pieces[static_cast<std::size_t>(p.first)].element;
      return p.second ? e.start : e.end;
    };
    std::sort(plain.begin(), plain.end(), [&](const auto& a, const auto& b) {
      const Point& pa = point_of(a);
      const Point& pb = point_of(b);
      if (pa.x != pb.x) return pa.x < pb.x;
      if (pa.y != pb.y) return pa.y < pb.y;
      if (a.first != b.first) return a.first < b.first;
      // Puts the start before the end. This key decides only where one element starts and ends at
      // the same point, as a full circle does. With it no two different pairs tie, so there is
      // exactly one right order.
      return a.second > b.second;
    });
    sort_endpoints(pairs, pieces);
    EXPECT_EQ(pairs, plain);
  }
}

TEST(BooleanParts, ContainsPointIsWhetherSomeShapeContainsIt) {
  for (const ShapeRow& row : shape_rows()) {
    SCOPED_TRACE(row.name);
    // These empty lists are named variables and not temporaries, so they outlive the index built
    // from them.
    const std::vector<ShapeElement> no_elements;
    const std::vector<Point> no_points;
    ShapeIntersectionIndex index(row.shapes, no_elements, no_points);
    std::vector<Point> probes;  // vertices (on a boundary), a grid inside and around the shapes
    for (const ShapeElement& e : elements_of(row.shapes)) probes.push_back(e.start);
    // The grid spans x from -0.75 to 21.25 and y from -0.875 to 20.125. The offsets 0.25 and 0.125
    // keep it off the whole and half coordinates of the squares' sides, so boundary cases there
    // come from the vertices above.
    for (int i = -2; i <= 42; i += 1)
      for (int j = -2; j <= 42; j += 3) probes.push_back({i * 0.5 + 0.25, j * 0.5 + 0.125});
    std::size_t inside = 0;
    for (const Point& p : probes) {
      for (const bool strict : {false, true}) {
        const bool listed = !index.intersect_point(p, strict).shape_ids.empty();
        EXPECT_EQ(index.contains_point(p, strict), listed) << p.x << " " << p.y << " " << strict;
        inside += listed ? 1 : 0;
      }
    }
    // Each probe is counted once per mode, hence the bound of twice their number. Both answers
    // must occur in a row, or a constant answer would pass.
    EXPECT_GT(inside, 0u);
    EXPECT_LT(inside, 2 * probes.size());
  }
}

}  // namespace
}  // namespace shape
