// File: shape/boolean.cpp
//
// The boolean engine: cutting into a planar arrangement, the graph of pieces in both
// directions, face tracing and the keep-or-drop rule of each operation.
#include "treepacker/shape/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "treepacker/errors.hpp"
#include "treepacker/shape/cleaning.hpp"
#include "treepacker/shape/intersection_index.hpp"

namespace shape {

namespace {
using ET = ShapeElementType;
using EO = ShapeElementOrientation;
using treepacker::num;

// A full circle has one point as both start and end, so the steps below that tell pieces by their
// ends treat it apart.
bool is_full(const ShapeElement& e) { return e.type == ET::CircularArc && e.orientation == EO::Full; }

// Degenerate elements go first, so that none stands between two collinear segments that could be
// merged.
Shape clean(const Shape& s) { return merge_collinear_segments(drop_degenerate_elements(s).shape).shape; }

std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Points collected for merging and written back in the same order.
struct PointSlots {
  // slots[i] points at the place values[i] was copied from. The pointers lead into the caller's
  // vectors, which therefore must not grow between add() and merge().
  std::vector<Point*> slots;
  std::vector<Point> values;
  void add(Point& p) {
    slots.push_back(&p);
    values.push_back(p);
  }
  void merge() {
    const std::vector<Point> merged = merge_coincident_points(values);
    for (std::size_t i = 0; i < slots.size(); ++i) *slots[i] = merged[i];
  }
};
}  // namespace

// ---- orderings ------------------------------------------------------------------------------

void sort_endpoints(std::vector<std::pair<std::int64_t, bool>>& pairs, const std::vector<SplittedElement>& pieces) {
  // Sorted with each point beside its pair, so the sort reads no piece. Equal points tie-break
  // on (position, flag) so the result never depends on the sort.
  struct Keyed {
    Point p;
    std::int64_t position;
    bool is_start;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(pairs.size());
  for (const auto& [position, is_start] : pairs) {
    const ShapeElement& e = pieces[static_cast<std::size_t>(position)].element;
    keyed.push_back({is_start ? e.start : e.end, position, is_start});
  }
  // Coordinates are compared without a tolerance, which keeps the order consistent. Points meant
  // to be the same must have been merged before, or one vertex would come out as two.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.p.x != b.p.x) return a.p.x < b.p.x;
    if (a.p.y != b.p.y) return a.p.y < b.p.y;
    if (a.position != b.position) return a.position < b.position;
    return a.is_start > b.is_start;
  });
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {keyed[i].position, keyed[i].is_start};
}

void sort_points_along_element(std::vector<Point>& points, const ShapeElement& element) {
  if (points.size() < 2) return;  // most pieces are cut once or not at all
  // The distance along the element is computed once per point and kept as the key, not recomputed
  // in each comparison. The coordinates settle ties, so the order is the same in every run.
  std::vector<std::pair<double, Point>> keyed;
  keyed.reserve(points.size());
  for (const Point& p : points) keyed.emplace_back(element.length_to(p), p);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second.x != b.second.x) return a.second.x < b.second.x;
    return a.second.y < b.second.y;
  });
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = keyed[i].second;
}

// Puts equal elements next to each other, which is what the removal of duplicates in
// compute_splitted_elements relies on. Among equals the lowest shape_pos comes first, and then the
// piece that runs in its shape's direction.
void sort_splitted_elements(std::vector<SplittedElement>& pieces) {
  std::sort(pieces.begin(), pieces.end(), [](const SplittedElement& a, const SplittedElement& b) {
    if (a.element < b.element) return true;
    if (b.element < a.element) return false;
    if (a.shape_pos != b.shape_pos) return a.shape_pos < b.shape_pos;
    return a.same_direction > b.same_direction;
  });
}

namespace {
// The order of sort_vertex_elements, its keys in the caller's buffer: one per graph, not per vertex.
void sort_vertex_elements(std::vector<std::int64_t>& positions, const std::vector<SplittedElement>& pieces, double r,
                          std::vector<std::pair<Point, std::int64_t>>& keyed) {
  keyed.clear();
  for (std::int64_t p : positions) {
    const ShapeElement& e = pieces[static_cast<std::size_t>(p)].element;
    // The direction is taken to the point at distance r along the piece, not from the tangent at
    // the vertex, so a line and an arc that leave along the same tangent still get different
    // angles. r must not exceed the length of any piece given.
    keyed.emplace_back(e.point(r) - e.start, p);
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (polar_angle_less(a.first, b.first)) return true;
    if (polar_angle_less(b.first, a.first)) return false;
    return a.second < b.second;
  });
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = keyed[i].second;
}
}  // namespace

void sort_vertex_elements(std::vector<std::int64_t>& positions, const std::vector<SplittedElement>& pieces, double r) {
  std::vector<std::pair<Point, std::int64_t>> keyed;
  sort_vertex_elements(positions, pieces, r, keyed);
}

// ---- hole components and bridges ------------------------------------------------------------

ComputeHoleComponentsOutput compute_hole_components(const ShapeWithHoles& s) {
  // Holes are nodes 0 to h - 1 and the outline is node h; nodes whose boundaries meet are linked,
  // and a depth-first search collects the components. With three holes where 0 meets 1 and 2 meets
  // the outline, the components are {0, 1} and {2, 3}, and outline_component is 1.
  const std::size_t h = s.holes.size();
  std::vector<std::vector<std::int64_t>> links(h + 1);
  {
    std::vector<ShapeWithHoles> holes;
    holes.reserve(h);
    for (const Shape& hole : s.holes) holes.push_back({hole, {}});
    const std::vector<ShapeElement> no_elements;
    const std::vector<Point> no_points;
    ShapeIntersectionIndex index(holes, no_elements, no_points);
    for (const auto& [a, b] : index.compute_intersecting_shapes(false)) {
      links[static_cast<std::size_t>(a)].push_back(b);
      links[static_cast<std::size_t>(b)].push_back(a);
    }
  }
  {
    const std::vector<ShapeWithHoles> no_shapes;
    const std::vector<Point> no_points;
    // The outline enters as loose elements rather than as a shape, so that a hole is linked to it
    // for meeting its boundary and not for lying inside it.
    ShapeIntersectionIndex index(no_shapes, s.shape.elements, no_points);
    for (std::size_t i = 0; i < h; ++i) {
      if (!index.intersect_shape(s.holes[i], false).element_ids.empty()) {
        links[h].push_back(static_cast<std::int64_t>(i));
        links[i].push_back(static_cast<std::int64_t>(h));
      }
    }
  }
  ComputeHoleComponentsOutput out;
  out.node_components.assign(h + 1, -1);
  std::vector<std::int64_t> stack;
  for (std::size_t m = 0; m <= h; ++m) {
    if (out.node_components[m] != -1) continue;
    const auto c = static_cast<std::int64_t>(out.components.size());
    out.components.push_back({static_cast<std::int64_t>(m)});
    out.node_components[m] = c;
    if (m == h) out.outline_component = c;
    stack.assign(1, static_cast<std::int64_t>(m));
    while (!stack.empty()) {
      const std::int64_t top = stack.back();
      stack.pop_back();
      for (std::int64_t nb : links[static_cast<std::size_t>(top)]) {
        if (out.node_components[static_cast<std::size_t>(nb)] != -1) continue;
        // The node is marked when it is pushed, not when it is popped, so it cannot enter the
        // component twice.
        out.node_components[static_cast<std::size_t>(nb)] = c;
        out.components[static_cast<std::size_t>(c)].push_back(nb);
        if (nb == static_cast<std::int64_t>(h)) out.outline_component = c;
        stack.push_back(nb);
      }
    }
  }
  return out;
}

namespace {
// With the angle of 90 the highest point is the one of smallest x.
Point leftmost_point(const Shape& s) { return s.compute_lowest_and_highest_points(90).highest; }
}  // namespace

// Ties each group of holes that does not reach the outline to the boundary on its left, by a
// horizontal segment from the group's leftmost point. Face walks could not get from a
// free-standing hole to the outline without it.
std::vector<ShapeElement> compute_hole_bridges(const ShapeWithHoles& s) {
  std::vector<ShapeElement> bridges;
  if (s.holes.empty()) return bridges;
  const ComputeHoleComponentsOutput comps = compute_hole_components(s);
  const BoundingBox box = s.shape.compute_min_max(0, false);
  const auto h = static_cast<std::int64_t>(s.holes.size());
  for (std::size_t c = 0; c < comps.components.size(); ++c) {
    if (static_cast<std::int64_t>(c) == comps.outline_component) continue;
    // One past the right end of the outline, so that the first hole inside it replaces the start
    // value.
    double b = box.x_max + 1;
    double y = 0;
    for (std::int64_t node : comps.components[c]) {
      const Point q = leftmost_point(s.holes[static_cast<std::size_t>(node)]);
      if (b - q.x > tolerance) {
        b = q.x;
        y = q.y;
      }
    }
    const ShapeElement probe = build_line_segment({box.x_min, y}, {b, y});
    double d = -std::numeric_limits<double>::infinity();
    // Keeps the largest x up to b, the nearest boundary on the left. For a group starting at (6,
    // 5), an outline beginning at x = 0 and another hole between 2 and 4 at that height, the
    // offers 2, 4 and 0 leave d at 4 and the bridge runs from (4, 5) to (6, 5).
    auto offer = [&](double x) {
      if (x <= b + tolerance && x - d > tolerance) d = x;
    };
    auto scan = [&](const Shape& boundary) {
      for (const ShapeElement& e : boundary.elements) {
        const ShapeElementIntersectionsOutput r = compute_intersections(probe, e);
        for (const ShapeElement& part : r.overlapping_parts) offer(part.min_max().x_max);
        for (const Point& p : r.improper_intersections) offer(p.x);
        for (const Point& p : r.proper_intersections) offer(p.x);
      }
    };
    for (std::int64_t i = 0; i < h; ++i)
      if (comps.node_components[static_cast<std::size_t>(i)] != static_cast<std::int64_t>(c))
        scan(s.holes[static_cast<std::size_t>(i)]);
    scan(s.shape);
    bridges.push_back(build_line_segment({d, y}, {b, y}));
  }
  return bridges;
}

// Computes extremes on first request and keeps them, since the search for bridges asks for the
// same shapes repeatedly. Bit 1 of known_ marks a stored leftmost point and bit 2 a stored x_min.
// The shapes are held by address, so they must outlive this object and stay unchanged.
ShapeExtremes::ShapeExtremes(const std::vector<ShapeWithHoles>& shapes)
    : shapes_(&shapes), leftmost_(shapes.size()), x_min_(shapes.size()), known_(shapes.size(), 0) {}

const Point& ShapeExtremes::leftmost(std::size_t i) {
  if ((known_[i] & 1U) == 0) {
    leftmost_[i] = leftmost_point((*shapes_)[i].shape);
    known_[i] |= 1U;
  }
  return leftmost_[i];
}

double ShapeExtremes::x_min(std::size_t i) {
  if ((known_[i] & 2U) == 0) {
    x_min_[i] = (*shapes_)[i].shape.compute_min_max(0, false).x_min;
    known_[i] |= 2U;
  }
  return x_min_[i];
}

ComponentBridge compute_component_bridge(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                         const std::vector<ShapeElement>& flat,
                                         const std::vector<std::int64_t>& flat_shape,
                                         const solvertools::DoublyIndexedMap& comps) {
  ShapeExtremes extremes(shapes);
  return compute_component_bridge(k, v, shapes, extremes, flat, flat_shape, comps);
}

// Finds the segment that ties component k to the component v around it: from the leftmost point of
// k horizontally to the nearest boundary of v on the left. The first shape of v is returned as the
// owner of the bridge. comps must still hold k and v apart at this time.
ComponentBridge compute_component_bridge(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                         ShapeExtremes& extremes, const std::vector<ShapeElement>& flat,
                                         const std::vector<std::int64_t>& flat_shape,
                                         const solvertools::DoublyIndexedMap& comps) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double xl = inf;
  double y = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (comps.value(static_cast<std::int64_t>(i)) != k) continue;
    const Point q = extremes.leftmost(i);
    if (xl - q.x > tolerance) {
      xl = q.x;
      y = q.y;
    }
  }
  double xm = inf;
  std::int64_t shape_pos = -1;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (comps.value(static_cast<std::int64_t>(i)) != v) continue;
    if (shape_pos == -1) shape_pos = static_cast<std::int64_t>(i);
    xm = std::min(xm, extremes.x_min(i));
  }
  // The probe begins at the smallest x of v, so it cannot miss a boundary of v to the left of k at
  // this height.
  const ShapeElement probe = build_line_segment({xm, y}, {xl, y});
  // If nothing of v is hit strictly to the left, best stays at the starting point and the bridge
  // has no length.
  Point best{xl, y};
  double g = -inf;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    // Bridges added earlier are in flat too and count as boundary of the component that owns them.
    if (comps.value(flat_shape[i]) != v) continue;
    const ShapeElementIntersectionsOutput r = compute_intersections(probe, flat[i]);
    auto offer = [&](const Point& p) {
      if (xl - p.x > tolerance && p.x - g > tolerance) {
        best = p;
        g = p.x;
      }
    };
    for (const Point& p : r.proper_intersections) offer(p);
    for (const Point& p : r.improper_intersections) offer(p);
  }
  return {build_line_segment(best, {xl, y}), shape_pos};
}

void bridge_contained_component(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                std::vector<ShapeElement>& flat, std::vector<std::int64_t>& flat_shape,
                                std::vector<std::vector<Point>>& cut_points,
                                solvertools::DoublyIndexedMap& comps) {
  ShapeExtremes extremes(shapes);
  bridge_contained_component(k, v, shapes, extremes, flat, flat_shape, cut_points, comps);
}

void bridge_contained_component(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                ShapeExtremes& extremes, std::vector<ShapeElement>& flat,
                                std::vector<std::int64_t>& flat_shape, std::vector<std::vector<Point>>& cut_points,
                                solvertools::DoublyIndexedMap& comps) {
  // The bridge is found first, while k still has its members; they move to v at the end, after the
  // cuts are recorded.
  const ComponentBridge bridge = compute_component_bridge(k, v, shapes, extremes, flat, flat_shape, comps);
  const std::size_t b = flat.size();
  // flat, flat_shape and cut_points are read by the same index, so the three have to grow
  // together.
  flat.push_back(bridge.element);
  flat_shape.push_back(bridge.shape_pos);
  cut_points.emplace_back();
  // Pairs were intersected before this element existed, so it is compared here with the earlier
  // elements, and both partners get the cut points.
  for (std::size_t c = 0; c < b; ++c) {
    const ShapeElementIntersectionsOutput r = compute_intersections(bridge.element, flat[c]);
    for (const ShapeElement& part : r.overlapping_parts) {
      cut_points[b].push_back(part.start);
      cut_points[b].push_back(part.end);
      cut_points[c].push_back(part.start);
      cut_points[c].push_back(part.end);
    }
    for (const Point& p : r.proper_intersections) {
      cut_points[b].push_back(p);
      cut_points[c].push_back(p);
    }
    for (const Point& p : r.improper_intersections) {
      cut_points[b].push_back(p);
      cut_points[c].push_back(p);
    }
  }
  while (!comps.elements(k).empty()) comps.set(comps.elements(k).front(), v);
}

// ---- cutting --------------------------------------------------------------------------------

ComputeSplittedElementsOutput compute_splitted_elements(const std::vector<ShapeWithHoles>& shapes,
                                                        BooleanOperation operation, BuildStop* stop) {
  // Works in steps that depend on each other: flatten the boundaries, intersect them and join the
  // shapes that meet, settle components that lie inside others, merge close points, cut at the
  // collected points, then orient the pieces and drop duplicates. After this, pieces of one
  // component meet at their ends, and those ends are equal coordinate by coordinate.
  const auto n = static_cast<std::int64_t>(shapes.size());
  ComputeSplittedElementsOutput out{std::vector<std::vector<SplittedElement>>(shapes.size()),
                                    solvertools::DoublyIndexedMap(n, n)};
  solvertools::DoublyIndexedMap& comps = out.shape_components;
  // Each shape starts as its own component. The value n is no shape's number and stands for
  // dropped ones.
  for (std::int64_t i = 0; i < n; ++i) comps.set(i, i);

  std::vector<ShapeElement> flat;
  std::vector<std::int64_t> flat_shape;
  for (std::int64_t i = 0; i < n; ++i) {
    const ShapeWithHoles& s = shapes[static_cast<std::size_t>(i)];
    auto add = [&](ShapeElement e, bool reversed) {
      // Equal ends fix no centre, so full circles keep theirs.
      if (e.type == ET::CircularArc && !(e.start == e.end)) e.center = e.recompute_center();
      flat.push_back(reversed ? e.reverse() : e);
      flat_shape.push_back(i);
    };
    // Hole elements are entered reversed, so that the material of the shape is on the left of hole
    // pieces as it is for the outline.
    for (const Shape& h : s.holes) {
      for (const ShapeElement& e : h.elements) {
        if (!is_full(e)) {
          add(e, true);
          continue;
        }
        // A reversed full circle would still run anticlockwise; a full hole enters as two
        // clockwise halves so that its shape's inside stays on the left of its pieces.
        const Point opposite_point = e.center * 2 - e.start;
        add(build_circular_arc(e.start, opposite_point, e.center, EO::Clockwise), false);
        add(build_circular_arc(opposite_point, e.start, e.center, EO::Clockwise), false);
      }
    }
    for (const ShapeElement& e : s.shape.elements) add(e, false);
    for (const ShapeElement& bridge : compute_hole_bridges(s)) {
      // Material lies on both sides of a bridge, so it enters in both directions. The two copies
      // become equal once the pieces are oriented, and one of them is dropped as a duplicate.
      flat.push_back(bridge);
      flat_shape.push_back(i);
      flat.push_back(bridge.reverse());
      flat_shape.push_back(i);
    }
  }

  std::vector<std::vector<Point>> cut_points(flat.size());
  {
    std::vector<std::int64_t> moving;
    for (const ElementPairIntersections& pair : compute_intersecting_elements(flat, false, stop)) {
      build_step(stop);
      const auto e1 = static_cast<std::size_t>(pair.element_id_1);
      const auto e2 = static_cast<std::size_t>(pair.element_id_2);
      // Shapes whose elements meet end up in one component. Both numbers are looked up anew for
      // each pair, because an earlier pair may have moved either shape.
      const std::int64_t w = comps.value(flat_shape[e1]);
      const std::int64_t v = comps.value(flat_shape[e2]);
      if (w != v) {
        // The shapes of v join w in ascending order, as a scan of every shape would move them.
        moving.assign(comps.elements(v).begin(), comps.elements(v).end());
        std::sort(moving.begin(), moving.end());
        // The ids were copied first because set() changes the member list of v.
        for (const std::int64_t k : moving) comps.set(k, w);
      }
      for (const ShapeElement& part : pair.intersections.overlapping_parts) {
        cut_points[e1].push_back(part.start);
        cut_points[e1].push_back(part.end);
        cut_points[e2].push_back(part.start);
        cut_points[e2].push_back(part.end);
      }
      for (const Point& p : pair.intersections.improper_intersections) {
        cut_points[e1].push_back(p);
        cut_points[e2].push_back(p);
      }
      for (const Point& p : pair.intersections.proper_intersections) {
        cut_points[e1].push_back(p);
        cut_points[e2].push_back(p);
      }
    }
  }

  // Components lying inside others: dropped by a union, tied to their container otherwise.
  {
    const std::vector<ShapeElement> no_elements;
    const std::vector<Point> no_points;
    ShapeIntersectionIndex index(shapes, no_elements, no_points);
    solvertools::IndexedSet containers(n);  // emptied for every component
    ShapeExtremes extremes(shapes);
    for (std::int64_t k = 0; k < n; ++k) {
      build_step(stop);
      if (comps.elements(k).empty()) continue;
      const ShapeWithHoles& first = shapes[static_cast<std::size_t>(comps.elements(k).front())];
      const std::optional<Point> probe = first.find_point_strictly_inside();
      // A component whose first shape has no inner point cannot be tested and stays as it is.
      if (!probe) continue;
      // A boundary point of k must lie in the container as well: a component that encloses a
      // hole of another may hold its probe in that shape's material without lying inside it.
      const Point boundary = first.shape.elements.front().start;
      containers.clear();
      for (std::int64_t id : index.intersect_point(*probe, false).shape_ids) {
        const std::int64_t c = comps.value(id);
        if (c == n || c == k) continue;
        if (!shapes[static_cast<std::size_t>(id)].contains(boundary, false)) continue;
        containers.add(c);
      }
      for (std::int64_t v : containers) {
        // The reverse test: if a boundary point of v also lies in k, containment does not run one
        // way and the pair is left alone.
        const Point p = shapes[static_cast<std::size_t>(comps.elements(v).front())].shape.elements.front().start;
        bool mutual = false;
        for (std::int64_t id : index.intersect_point(p, false).shape_ids)
          if (comps.value(id) == k) mutual = true;
        if (mutual) continue;
        // Inside a container, a component adds nothing to a union, so it moves to n. For the other
        // operations its boundary matters, and the bridge lets a face walk reach it. Either way k
        // is empty afterwards, so further containers change nothing.
        if (operation == BooleanOperation::Union) {
          while (!comps.elements(k).empty()) comps.set(comps.elements(k).front(), n);
        } else if (!comps.elements(k).empty()) {
          bridge_contained_component(k, v, shapes, extremes, flat, flat_shape, cut_points, comps);
        }
      }
    }
  }

  {
    // Ends, centres and cut points are merged in one pass, so points that nearly coincide become
    // one and the tests with == below can work. Neither flat nor the lists in cut_points grow
    // while the slots point into them.
    PointSlots slots;
    for (std::size_t i = 0; i < flat.size(); ++i) {
      slots.add(flat[i].start);
      slots.add(flat[i].end);
      if (flat[i].type == ET::CircularArc) slots.add(flat[i].center);
      for (Point& p : cut_points[i]) slots.add(p);
    }
    slots.merge();
  }

  for (std::size_t pos = 0; pos < flat.size(); ++pos) {
    build_step(stop);
    const std::int64_t c = comps.value(flat_shape[pos]);
    if (c == n) continue;
    auto& list = out.splitted_elements[static_cast<std::size_t>(c)];
    ShapeElement e = flat[pos];
    std::vector<Point>& cuts = cut_points[pos];
    // One distinct cut would leave an arc from a point to itself. The opposite point is added so
    // that two halves result: centre (0, 0) and cut (1, 0) add (-1, 0).
    if (is_full(e) && !cuts.empty()) {
      bool all_same = true;
      for (const Point& p : cuts) all_same = all_same && points_equal(p, cuts.front());
      if (all_same) cuts.push_back(e.center * 2 - cuts.front());
    }
    sort_points_along_element(cuts, e);
    if (is_full(e) && !cuts.empty()) {
      // The circle is made to start at its first cut, otherwise its arbitrary start point would
      // become a vertex as well.
      e.start = cuts.front();
      e.end = cuts.front();
    }
    Point cur = e.start;
    for (const Point& p : cuts) {
      // Cuts at the current start or at the end split nothing. A cut that is close to one of them
      // without being equal contradicts the merge above, so it is an error rather than a tiny
      // piece.
      if (p == cur || p == e.end) continue;
      if (points_equal(p, cur) || points_equal(p, e.end))
        throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": element_pos: " +
                               num(static_cast<std::int64_t>(pos)) + "; element: " + e.to_string() +
                               "; point_cur: " + p.to_string() + ".");
      // Taken once per circle: for cuts A and B, the arc from A to B is stored and e becomes the
      // arc from B back to A, which is no longer full.
      if (is_full(e)) {
        list.push_back({build_circular_arc(cur, p, e.center, EO::Anticlockwise), flat_shape[pos], true});
        e = build_circular_arc(p, e.end, e.center, EO::Anticlockwise);
        cur = p;
        continue;
      }
      ShapeElement piece = e.with_ends(cur, p);
      e = e.with_ends(p, e.end);
      if (!(piece.start == piece.end) || piece.orientation == EO::Full) {
        // An arc so flat that it contains the middle of its own chord is stored as a segment,
        // which lets it match a segment of another shape.
        if (piece.type == ET::CircularArc && piece.contains((piece.start + piece.end) * 0.5))
          piece.type = ET::LineSegment;
        list.push_back({piece, flat_shape[pos], true});
      }
      cur = p;
    }
    // The rest after the last cut. An uncut circle has cur equal to its end and would be lost
    // without the first test.
    if (is_full(e) || std::abs(cur.x - e.end.x) > tolerance || std::abs(cur.y - e.end.y) > tolerance) {
      e.start = cur;
      list.push_back({e, flat_shape[pos], true});
    }
  }

  for (auto& list : out.splitted_elements) {
    if (list.empty()) continue;
    for (SplittedElement& piece : list) {
      const ShapeElement& e = piece.element;
      // Pieces are turned to run towards larger x, or larger y when x is equal, so the same piece
      // from two shapes compares equal. (5, 0) to (2, 0) becomes (2, 0) to (5, 0), and
      // same_direction flips to remember which side its shape is on.
      if (e.end.x < e.start.x || (e.end.x == e.start.x && e.end.y <= e.start.y)) {
        piece.element = e.reverse();
        piece.same_direction = !piece.same_direction;
      }
    }
    auto recompute = [&] {
      for (SplittedElement& piece : list)
        if (piece.element.type == ET::CircularArc && !(piece.element.start == piece.element.end))
          piece.element.center = piece.element.recompute_center();
    };
    // Done before the merge so that the centres offered to it fit the turned pieces, and again
    // after it because the merge may have moved the ends.
    recompute();
    PointSlots slots;
    for (SplittedElement& piece : list) {
      slots.add(piece.element.start);
      slots.add(piece.element.end);
      if (piece.element.type == ET::CircularArc) slots.add(piece.element.center);
    }
    slots.merge();
    recompute();
    sort_splitted_elements(list);
    std::vector<SplittedElement> unique;
    unique.reserve(list.size());
    for (SplittedElement& piece : list) {
      // The second copy is dropped along with its shape_pos, so the marks of a face may miss a
      // shape. That is why the operations later also ask which shapes cover an inner point.
      // Circles with differing flags are both kept.
      if (!unique.empty() && unique.back().element == piece.element &&
          (!is_full(unique.back().element) || unique.back().same_direction == piece.same_direction))
        continue;
      unique.push_back(std::move(piece));
    }
    list = std::move(unique);
  }
  return out;
}

// Picks the piece on which the walk round the outside starts: among those leaving the rightmost
// point, the highest one on a tie, the piece with the largest polar angle. With directions of 135
// and 225 degrees it takes 225, which goes round clockwise with the outside on the left. The list
// must already contain the twins.
std::int64_t compute_start_element_pos(const std::vector<SplittedElement>& pieces) {
  Point best_point{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const SplittedElement& piece : pieces) {
    const LowestAndHighestPoints lh = piece.element.lowest_and_highest_points(90);
    for (const Point& p : {lh.lowest, lh.highest})
      if (p.x > best_point.x || (p.x == best_point.x && p.y > best_point.y)) best_point = p;
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const ShapeElement& e = pieces[i].element;
    if (!e.contains(best_point)) continue;
    // A piece that arrives at the point is skipped, because its twin leaves from there and is a
    // candidate itself.
    if (points_equal(e.end, best_point) && !points_equal(e.start, best_point)) continue;
    candidates.push_back(i);
  }
  double d = std::numeric_limits<double>::infinity();
  for (std::size_t i : candidates) {
    const ShapeElement& e = pieces[i].element;
    // Half of the shortest remaining length is used as the common sampling distance, so the sample
    // stays on each candidate.
    d = std::min(d, e.length() - e.length_to(best_point));
  }
  Point best_direction{1, 0};
  std::int64_t result = -1;
  for (std::size_t i : candidates) {
    const ShapeElement& e = pieces[i].element;
    const Point dir = e.point(e.length_to(best_point) + d / 2) - best_point;
    // Nothing lies to the right of the point, so the initial direction (1, 0) loses to the real
    // ones.
    if (polar_angle_less(best_direction, dir)) {
      best_direction = dir;
      result = static_cast<std::int64_t>(i);
    }
  }
  if (result == -1) throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": element_start_pos is '-1'.");
  return result;
}

// ---- graph and faces ------------------------------------------------------------------------

ElementGraph compute_element_graph(std::vector<SplittedElement>& pieces) {
  // Numbers the vertices and gives each piece a twin in the opposite direction, since a piece
  // borders a face on either side. With p pieces the twin of j is p + j, so 3 pieces get the twins
  // 3, 4 and 5. pieces is doubled in place to match the edges, so a list must pass through here
  // once.
  const std::size_t p = pieces.size();
  ElementGraph graph;
  graph.edges.resize(p);
  std::vector<std::pair<std::int64_t, bool>> pairs;
  pairs.reserve(2 * p);
  for (std::size_t i = 0; i < p; ++i) {
    pairs.emplace_back(static_cast<std::int64_t>(i), true);
    pairs.emplace_back(static_cast<std::int64_t>(i), false);
  }
  sort_endpoints(pairs, pieces);
  const Point* prev = nullptr;
  for (const auto& [i, is_start] : pairs) {
    const ShapeElement& e = pieces[static_cast<std::size_t>(i)].element;
    const Point& pt = is_start ? e.start : e.end;
    // Sorting brought equal points together, so a change of point begins a new vertex.
    if (prev == nullptr || !(pt == *prev)) graph.vertex_edges.emplace_back();
    prev = &pt;
    const auto vertex = static_cast<std::int64_t>(graph.vertex_edges.size()) - 1;
    if (is_start) {
      graph.edges[static_cast<std::size_t>(i)].start_vertex = vertex;
      // vertex_edges lists leaving edges only. A piece that ends at a vertex is entered there
      // below, through its twin.
      graph.vertex_edges.back().push_back(i);
    } else {
      graph.edges[static_cast<std::size_t>(i)].end_vertex = vertex;
    }
  }
  // Room is made after the loop above, whose prev points into pieces.
  pieces.reserve(2 * p);
  for (std::size_t j = 0; j < p; ++j) {
    const auto e = static_cast<std::int64_t>(graph.edges.size());
    ElementGraphEdge twin{graph.edges[j].end_vertex, graph.edges[j].start_vertex, static_cast<std::int64_t>(j)};
    graph.edges[j].twin = e;
    graph.edges.push_back(twin);
    SplittedElement reversed{pieces[j].element.reverse(), pieces[j].shape_pos, !pieces[j].same_direction};
    pieces.push_back(reversed);
    graph.vertex_edges[static_cast<std::size_t>(graph.edges[j].end_vertex)].push_back(e);
  }
  return graph;
}

// Tells for each edge where a walk goes on so that the same face stays on its left. Whoever
// arrives on the twin of a leaving edge takes the next leaving edge clockwise: with edges at 0, 90
// and 180 degrees, arriving along the one at 90 continues at 0. At a vertex with a single edge the
// walk turns back.
std::vector<std::int64_t> compute_next_elements(const ElementGraph& graph, const std::vector<SplittedElement>& pieces) {
  std::vector<std::int64_t> next(graph.edges.size(), -1);
  std::vector<std::int64_t> sorted;
  std::vector<std::pair<Point, std::int64_t>> keys;
  for (const std::vector<std::int64_t>& leaving : graph.vertex_edges) {
    if (leaving.empty()) continue;
    double r = std::numeric_limits<double>::infinity();
    for (std::int64_t e : leaving) r = std::min(r, pieces[static_cast<std::size_t>(e)].element.length());
    // Half the shortest length is a point on every leaving piece, as sort_vertex_elements needs.
    r /= 2;
    sorted = leaving;
    sort_vertex_elements(sorted, pieces, r, keys);
    const std::size_t k = sorted.size() - 1;
    // The edge with the smallest angle has its clockwise neighbour at the other end of the list.
    next[static_cast<std::size_t>(graph.edges[static_cast<std::size_t>(sorted[0])].twin)] = sorted[k];
    for (std::size_t i = 1; i <= k; ++i)
      next[static_cast<std::size_t>(graph.edges[static_cast<std::size_t>(sorted[i])].twin)] = sorted[i - 1];
  }
  return next;
}

namespace {
// The simple loops of a closed walk, cut wherever the walk comes back to a vertex it passed.
std::vector<Shape> split_at_repeated_vertices(const Shape& face) {
  // Elements are stacked until one ends where an earlier one started; the part from there on is a
  // loop and is taken off. The walk A, B, C, D, B, E, A gives the loop B, C, D and leaves A, B, E
  // as the rest.
  std::vector<Shape> loops;
  std::vector<ShapeElement> stack;
  for (const ShapeElement& e : face.elements) {
    stack.push_back(e);
    for (std::size_t k = 0; k < stack.size(); ++k) {
      if (!(stack[k].start == e.end)) continue;
      // The whole face closing on its own start is no cut; it stays on the stack and is returned
      // as the rest.
      if (k == 0 && stack.size() == face.elements.size()) break;
      Shape loop;
      loop.elements.assign(stack.begin() + static_cast<std::ptrdiff_t>(k), stack.end());
      stack.resize(k);
      loops.push_back(std::move(loop));
      break;
    }
  }
  if (!stack.empty()) {
    Shape rest;
    rest.elements = std::move(stack);
    loops.push_back(std::move(rest));
  }
  return loops;
}

// Traces the faces of one component and keeps those the operation asks for. The outside face is
// walked first, and the remaining edges then fall into bounded faces. A union returns the outline
// with its holes, while the others return single faces that their callers join. local_of is
// scratch space that translates a shape id into its position among the members.
std::vector<ShapeWithHoles> compute_boolean_operation_component(const std::vector<ShapeWithHoles>& shapes,
                                                                ComputeSplittedElementsOutput& splitted,
                                                                std::int64_t component, BooleanOperation operation,
                                                                std::int64_t n,
                                                                const std::vector<std::int64_t>& shape_groups,
                                                                std::int64_t number_of_groups,
                                                                std::vector<std::int64_t>& local_of,
                                                                BuildStop* stop) {
  std::vector<SplittedElement>& pieces = splitted.splitted_elements[static_cast<std::size_t>(component)];
  const ElementGraph graph = compute_element_graph(pieces);
  const std::vector<std::int64_t> next = compute_next_elements(graph, pieces);

  const std::vector<std::int64_t>& members = splitted.shape_components.elements(component);
  std::vector<ShapeWithHoles> component_shapes;
  std::vector<std::int64_t> groups;
  // `local_of` is -1 for every shape on entry and on return; only the members are set here.
  struct Reset {
    std::vector<std::int64_t>& local_of;
    const std::vector<std::int64_t>& members;
    // A destructor does the clearing, so local_of is also restored when one of the checks below
    // throws.
    ~Reset() {
      for (std::int64_t id : members) local_of[static_cast<std::size_t>(id)] = -1;
    }
  } reset{local_of, members};
  component_shapes.reserve(members.size());
  for (std::int64_t id : members) {
    local_of[static_cast<std::size_t>(id)] = static_cast<std::int64_t>(component_shapes.size());
    component_shapes.push_back(shapes[static_cast<std::size_t>(id)]);
    // Without groups each shape is a group of its own.
    groups.push_back(shape_groups.empty() ? id : shape_groups[static_cast<std::size_t>(id)]);
  }
  const std::vector<ShapeElement> no_elements;
  const std::vector<Point> no_points;
  ShapeIntersectionIndex index(component_shapes, no_elements, no_points);

  std::vector<bool> visited(pieces.size(), false);
  // The shapes whose inside some piece of the face has on its left: a flag per member shape and
  // the list of those set, so that a face costs its own pieces, not one pass over every member.
  std::vector<bool> marks(component_shapes.size());
  std::vector<std::size_t> marked;
  // Follows next until it meets a visited edge. Each directed edge lies on one face, so visited
  // also prevents a face from being traced twice.
  auto walk_from = [&](std::int64_t s, Shape& face, bool mark) {
    face.elements.clear();
    std::int64_t cur = s;
    while (!visited[static_cast<std::size_t>(cur)]) {
      visited[static_cast<std::size_t>(cur)] = true;
      const SplittedElement& piece = pieces[static_cast<std::size_t>(cur)];
      face.elements.push_back(piece.element);
      // A piece that runs the way its shape does has the inside of that shape on its left, which
      // is the side of this face.
      if (mark && piece.same_direction) {
        const auto local = static_cast<std::size_t>(local_of[static_cast<std::size_t>(piece.shape_pos)]);
        if (!marks[local]) {
          marks[local] = true;
          marked.push_back(local);
        }
      }
      // An uncut circle closes by itself and forms the face alone.
      if (is_full(piece.element)) break;
      cur = next[static_cast<std::size_t>(cur)];
      if (cur < 0) break;
    }
  };

  Shape outer;
  // Walked before the others so that its edges are visited and the loop below meets bounded faces
  // only.
  walk_from(compute_start_element_pos(pieces), outer, false);
  std::vector<ShapeWithHoles> result;
  if (operation == BooleanOperation::Union) {
    // The walk had the outside on its left, so the reversed path has the material there, as an
    // outline should.
    Shape outline = clean(outer.reverse());
    const double area = outline.compute_area();
    if (0 - area > tolerance)
      throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": outline area is not positive.");
    result.push_back({std::move(outline), {}});
  }

  std::vector<ShapeWithHoles> islands;
  // Moves forward only: an edge once visited stays visited, so the whole search passes over the
  // pieces once.
  std::size_t search_from = 0;
  Shape face;  // reused: most faces are dropped
  for (;;) {
    build_step(stop);
    while (search_from < pieces.size() && visited[search_from]) ++search_from;
    if (search_from == pieces.size()) break;
    for (std::size_t i : marked) marks[i] = false;
    marked.clear();
    walk_from(static_cast<std::int64_t>(search_from), face, true);
    const Point& a = face.elements.back().end;
    const Point& b = face.elements.front().start;
    if (std::abs(a.x - b.x) > tolerance || std::abs(a.y - b.y) > tolerance)
      throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": face is not closed.");
    // Bounded faces run anticlockwise and have positive area. A negative one beyond the tolerance
    // means that next or the starting piece was wrong.
    const double area = face.compute_area();
    if (area < -tolerance)
      throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": face area is not positive; area: " + fixed6(area) + ".");

    auto containing = [&](const Shape& f) -> std::optional<std::vector<std::int64_t>> {
      const std::optional<Point> probe = f.find_point_strictly_inside();
      if (!probe) return std::nullopt;
      return index.intersect_point(*probe, false).shape_ids;
    };
    auto any_marked = [&](auto pred) {
      for (std::size_t i : marked)
        if (pred(i)) return true;
      return false;
    };

    switch (operation) {
      case BooleanOperation::Union: {
        // A union needs just the faces that no shape covers, as its holes. One mark proves cover
        // without a search for an inner point.
        if (any_marked([](std::size_t) { return true; })) break;
        // A bridge is walked forth and back within one face; what remains without such stretches
        // is the true border of the hole.
        const Shape trimmed = drop_backtracks(face);
        if (trimmed.elements.empty()) break;
        // Only whether some shape covers the face matters: the first one found answers.
        const std::optional<Point> probe = trimmed.find_point_strictly_inside();
        if (!probe || index.contains_point(*probe, false)) break;
        // A hole face that passes a vertex twice holds an island touching its boundary there:
        // its anticlockwise loops are holes, its clockwise loops islands of the union.
        for (const Shape& loop : split_at_repeated_vertices(trimmed)) {
          if (loop.compute_area() >= 0)
            result.front().holes.push_back(clean(loop));
          else
            islands.push_back({clean(loop.reverse()), {}});
        }
        break;
      }
      case BooleanOperation::Intersection: {
        std::vector<bool> seen(static_cast<std::size_t>(number_of_groups), false);
        for (std::size_t i : marked) seen[static_cast<std::size_t>(groups[i])] = true;
        bool keep = std::all_of(seen.begin(), seen.end(), [](bool x) { return x; });
        if (!keep) {
          // The marks know only shapes with a boundary on this face. A shape that covers it
          // entirely, or whose piece was dropped as a duplicate, shows up through an inner point,
          // which is searched for only when the marks do not settle it.
          const auto inside = containing(face);
          if (inside) {
            std::fill(seen.begin(), seen.end(), false);
            for (std::int64_t id : *inside) seen[static_cast<std::size_t>(groups[static_cast<std::size_t>(id)])] = true;
            keep = std::all_of(seen.begin(), seen.end(), [](bool x) { return x; });
          }
        }
        if (keep) result.push_back({clean(face), {}});
        break;
      }
      case BooleanOperation::Difference: {
        // Shapes numbered n and above are subtracted, and a mark by one of them rules the face out
        // at once. Otherwise an inner point must lie in a shape numbered below n and in no
        // subtracted one.
        if (any_marked([&](std::size_t i) { return members[i] >= n; })) break;
        const auto inside = containing(face);
        if (!inside) break;
        bool first = false;
        bool subtracted = false;
        for (std::int64_t id : *inside) {
          if (members[static_cast<std::size_t>(id)] >= n)
            subtracted = true;
          else
            first = true;
        }
        if (first && !subtracted) result.push_back({clean(face), {}});
        break;
      }
    }
  }

  if (operation == BooleanOperation::Union) {
    // The holes collected above may touch each other or the outline, so the shape is passed
    // through the split before it is returned.
    std::vector<ShapeWithHoles> out = split_shape_with_holes(result.front());
    for (ShapeWithHoles& island : islands) out.push_back(std::move(island));
    return out;
  }
  return result;
}
}  // namespace

// Cuts once for the whole input, then handles the components one after another. n separates the
// two operands of a difference and is not read by the other operations. Empty boundaries are
// refused because later steps read the first element of a shape.
std::vector<ShapeWithHoles> compute_boolean_operation(const std::vector<ShapeWithHoles>& shapes,
                                                      BooleanOperation operation, std::int64_t n,
                                                      const std::vector<std::int64_t>& shape_groups,
                                                      BuildStop* stop) {
  for (const ShapeWithHoles& s : shapes) {
    if (s.shape.elements.empty()) throw std::invalid_argument(__PRETTY_FUNCTION__);
    for (const Shape& h : s.holes)
      if (h.elements.empty()) throw std::invalid_argument(__PRETTY_FUNCTION__);
  }
  ComputeSplittedElementsOutput splitted = compute_splitted_elements(shapes, operation, stop);
  const auto count = static_cast<std::int64_t>(shapes.size());
  std::int64_t number_of_groups = count;
  // Groups are numbered from 0, so {0, 0, 1} makes two. A number that no shape carries leaves an
  // intersection empty, as that group can be met nowhere.
  if (!shape_groups.empty()) number_of_groups = *std::max_element(shape_groups.begin(), shape_groups.end()) + 1;
  std::vector<ShapeWithHoles> result;
  std::vector<std::int64_t> local_of(shapes.size(), -1);  // shared by the components: one fill, not one per component
  for (std::int64_t j = 0; j < count; ++j) {
    const std::vector<std::int64_t>& members = splitted.shape_components.elements(j);
    if (members.empty()) continue;
    // A component made of subtracted shapes alone has nothing to leave behind.
    if (operation == BooleanOperation::Difference &&
        std::none_of(members.begin(), members.end(), [&](std::int64_t id) { return id < n; }))
      continue;
    if (operation == BooleanOperation::Intersection) {
      // Fewer members than groups cannot meet every group.
      if (static_cast<std::int64_t>(members.size()) < number_of_groups) continue;
      // If some group has no shape in this component, no face of it can lie in every group, so the
      // tracing is spared.
      std::vector<bool> seen(static_cast<std::size_t>(number_of_groups), false);
      for (std::int64_t id : members) seen[static_cast<std::size_t>(shape_groups.empty() ? id : shape_groups[static_cast<std::size_t>(id)])] = true;
      if (!std::all_of(seen.begin(), seen.end(), [](bool x) { return x; })) continue;
    }
    std::vector<ShapeWithHoles> part =
        compute_boolean_operation_component(shapes, splitted, j, operation, n, shape_groups, number_of_groups, local_of,
                                            stop);
    for (ShapeWithHoles& s : part) result.push_back(std::move(s));
  }
  return result;
}

std::vector<ShapeWithHoles> compute_union(const std::vector<ShapeWithHoles>& shapes, BuildStop* stop) {
  return compute_boolean_operation(shapes, BooleanOperation::Union, 1, {}, stop);
}

std::vector<ShapeWithHoles> compute_intersection(const std::vector<ShapeWithHoles>& shapes) {
  // The first pass returns separate faces, which may share edges where the inputs overlapped in
  // several ways. The union in the second pass joins them and restores holes.
  const std::vector<ShapeWithHoles> faces = compute_boolean_operation(shapes, BooleanOperation::Intersection, 1, {});
  if (faces.empty()) return faces;
  return compute_boolean_operation(faces, BooleanOperation::Union, 1, {});
}

std::vector<ShapeWithHoles> compute_difference(const std::vector<ShapeWithHoles>& a,
                                               const std::vector<ShapeWithHoles>& b) {
  // The shapes of a come first, so the ids below a.size() are those to keep and the rest are
  // subtracted. If a is empty no component qualifies and the result is empty.
  std::vector<ShapeWithHoles> all = a;
  all.insert(all.end(), b.begin(), b.end());
  const std::vector<ShapeWithHoles> faces =
      compute_boolean_operation(all, BooleanOperation::Difference, static_cast<std::int64_t>(a.size()), {});
  if (faces.empty()) return faces;
  return compute_boolean_operation(faces, BooleanOperation::Union, 1, {});
}

// Turns holes that reach the outline, directly or through other holes, into notches of the
// outline, which may fall apart into several pieces. Holes that stand free are not cut; they are
// handed to the piece they lie in.
std::vector<ShapeWithHoles> subtract_boundary_holes(const ShapeWithHoles& s) {
  const ComputeHoleComponentsOutput comps = compute_hole_components(s);
  const auto h = static_cast<std::int64_t>(s.holes.size());
  // The outline is entry 0 and the call below passes n = 1, so the holes that follow are
  // subtracted from it.
  std::vector<ShapeWithHoles> list{{s.shape, {}}};
  for (std::int64_t node : comps.components[static_cast<std::size_t>(comps.outline_component)])
    if (node != h) list.push_back({s.holes[static_cast<std::size_t>(node)], {}});
  std::vector<ShapeWithHoles> pieces = compute_boolean_operation(list, BooleanOperation::Difference, 1, {});
  for (ShapeWithHoles& piece : pieces) {
    for (std::int64_t i = 0; i < h; ++i) {
      if (comps.node_components[static_cast<std::size_t>(i)] == comps.outline_component) continue;
      // An inner point decides which piece owns the hole. A hole without one has no area to speak
      // of and is left out.
      const std::optional<Point> p = s.holes[static_cast<std::size_t>(i)].find_point_strictly_inside();
      if (p && piece.contains(*p, true)) piece.holes.push_back(s.holes[static_cast<std::size_t>(i)]);
    }
  }
  return pieces;
}

}  // namespace shape
