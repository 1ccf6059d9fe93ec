// File: shape/intersection_index.cpp
#include "treepacker/shape/intersection_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shape {

namespace {
// Narrows shapes, elements and points to candidates by bounding box, then runs the exact geometric
// test on those. The constructor cuts the plane into a binary tree and lists an object close to a
// cut on both sides. Point and shape queries call collect_candidates, which refills the shared
// candidate sets, and then filter them. Pair queries for shapes and points combine the ids inside
// each leaf, while element pairs come from a sweep that does not use the tree. Because the
// candidate sets and the stack are shared state, two such queries must not run on one index at the
// same time.
constexpr double inf = std::numeric_limits<double>::infinity();

// A tree node still to be split or closed, with the ids of the objects that reach it. The node is
// held as an index into nodes_, since a pointer could dangle once nodes_ grows.
struct WorkItem {
  std::int64_t node;
  std::vector<std::int64_t> shape_ids;
  std::vector<std::int64_t> element_ids;
  std::vector<std::int64_t> point_ids;
};

// The two candidate cuts of one axis from the objects' lower and upper ends.
std::vector<double> candidate_cuts(const std::vector<double>& lows, const std::vector<double>& highs, double lo,
                                   double hi, std::vector<double>& scratch) {
  const std::size_t n = lows.size();
  // Without objects there is no median, and scratch[k] below would read from an empty vector.
  if (n == 0) return {(lo + hi) / 2};
  const std::size_t k = n / 2;
  scratch.assign(highs.begin(), highs.end());
  // nth_element puts the value of rank n / 2 in its place without a full sort. It reorders its
  // input, hence the scratch copy: lows and highs must keep matching positions for the caller.
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
  const double b = scratch[k];
  scratch.assign(lows.begin(), lows.end());
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
  const double a = scratch[k];
  double d = inf;
  // d becomes the nearest lower end clearly past the median upper end b, and e the nearest upper
  // end clearly before the median lower end a. With lows {0, 2, 10, 12} and highs {1, 3, 11, 13},
  // b is 11 and a is 10, so d is 12, e is 3, and the cuts are 11.5 and 6.5.
  for (double l : lows)
    if (l - b > tolerance && l < d) d = l;
  double e = -inf;
  for (double h : highs)
    if (a - h > tolerance && h > e) e = h;
  // If no end lies past a median, d or e stays infinite and so does the cut. The caller drops such
  // a cut because one of its sides is then empty.
  return {(d + b) / 2, (e + a) / 2};
}

// Uses the same tolerance comparisons as the split in the constructor, and the two must stay
// alike. An object found only in the first child ends more than the tolerance before the cut, and
// a query sent only to the second starts more than the tolerance after it. What a query misses is
// therefore more than twice the tolerance away.
bool box_meets_query(double lo, double hi, double v, bool first) {
  return first ? lo - v <= tolerance : v - hi <= tolerance;
}
}  // namespace

ShapeIntersectionIndex::ShapeIntersectionIndex(const std::vector<ShapeWithHoles>& shapes,
                                               const std::vector<ShapeElement>& elements,
                                               const std::vector<Point>& points)
    : shapes_(shapes),
      elements_(elements),
      points_(points),
      shape_set_(static_cast<std::int64_t>(shapes.size())),
      element_set_(static_cast<std::int64_t>(elements.size())),
      point_set_(static_cast<std::int64_t>(points.size())) {
  const std::size_t total = shapes.size() + elements.size() + points.size();
  element_boxes_.resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) element_boxes_[i] = elements[i].min_max();
  // For fewer than 32 objects no tree is built: nodes_ stays empty, and the queries must look at
  // brute_force_ before they touch it.
  if (total < 32) {
    brute_force_ = true;
    return;
  }
  std::vector<BoundingBox> shape_boxes(shapes.size());
  const std::vector<BoundingBox>& element_boxes = element_boxes_;
  BoundingBox root;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    // Only the outline is measured, as holes lie within it and cannot widen the box.
    shape_boxes[i] = shapes[i].shape.compute_min_max(0, false);
    root.merge(shape_boxes[i]);
  }
  for (std::size_t i = 0; i < elements.size(); ++i) root.merge(element_boxes[i]);
  for (const Point& p : points) root.add(p);

  nodes_.reserve(2 * total + 1);
  IndexNode r;
  r.x_min = root.x_min;
  r.x_max = root.x_max;
  r.y_min = root.y_min;
  r.y_max = root.y_max;
  nodes_.push_back(std::move(r));
  std::vector<WorkItem> work;
  WorkItem first{0, {}, {}, {}};
  for (std::size_t i = 0; i < shapes.size(); ++i) first.shape_ids.push_back(static_cast<std::int64_t>(i));
  for (std::size_t i = 0; i < elements.size(); ++i) first.element_ids.push_back(static_cast<std::int64_t>(i));
  for (std::size_t i = 0; i < points.size(); ++i) first.point_ids.push_back(static_cast<std::int64_t>(i));
  work.push_back(std::move(first));

  // The kind numbers 0, 1 and 2 follow the order of the arrays lists, alists and blists below. A
  // point becomes a box of zero width and height, so the split treats the three kinds alike.
  auto box_of = [&](int kind, std::int64_t id) -> BoundingBox {
    if (kind == 0) return shape_boxes[static_cast<std::size_t>(id)];
    if (kind == 1) return element_boxes[static_cast<std::size_t>(id)];
    const Point& p = points[static_cast<std::size_t>(id)];
    return {p.x, p.x, p.y, p.y};
  };

  std::vector<double> lows_x, highs_x, lows_y, highs_y, scratch;
  while (!work.empty()) {
    WorkItem item = std::move(work.back());
    work.pop_back();
    lows_x.clear();
    highs_x.clear();
    lows_y.clear();
    highs_y.clear();
    const std::vector<std::int64_t>* lists[3] = {&item.shape_ids, &item.element_ids, &item.point_ids};
    for (int kind = 0; kind < 3; ++kind) {
      for (std::int64_t id : *lists[kind]) {
        const BoundingBox b = box_of(kind, id);
        lows_x.push_back(b.x_min);
        highs_x.push_back(b.x_max);
        lows_y.push_back(b.y_min);
        highs_y.push_back(b.y_max);
      }
    }
    const auto count = static_cast<double>(lows_x.size());
    // This reference is good only until the push_back calls further down, which may move the
    // nodes.
    const IndexNode& node = nodes_[static_cast<std::size_t>(item.node)];
    const std::vector<double> cuts_x = candidate_cuts(lows_x, highs_x, node.x_min, node.x_max, scratch);
    const std::vector<double> cuts_y = candidate_cuts(lows_y, highs_y, node.y_min, node.y_max, scratch);
    // The cost is the number of object pairs a leaf would hold, so an uncut node with 32 objects
    // costs 32 * 31 / 2 = 496. A cut has to come in strictly below that.
    double best_cost = count * (count - 1) / 2;
    int best_axis = -1;
    double best_value = 0;
    for (int axis = 0; axis < 2; ++axis) {
      const auto& cuts = axis == 0 ? cuts_x : cuts_y;
      const auto& lows = axis == 0 ? lows_x : lows_y;
      const auto& highs = axis == 0 ? highs_x : highs_y;
      for (double v : cuts) {
        double l = 0;
        double r2 = 0;
        for (std::size_t i = 0; i < lows.size(); ++i) {
          // An object that straddles the cut, or lies within the tolerance of it, counts on both
          // sides, so l + r2 can exceed the number of objects.
          if (lows[i] - v <= tolerance) ++l;
          if (v - highs[i] <= tolerance) ++r2;
        }
        // A side without objects separates nothing. Infinite cuts end here too: for v = inf no
        // upper end reaches the cut and r2 is 0, for v = -inf the same happens to l.
        if (l == 0 || r2 == 0) continue;
        const double cost = l * (l - 1) / 2 + r2 * (r2 - 1) / 2;
        // If one side kept all the objects, its share alone would equal the uncut cost and the cut
        // would fail this test. Both children are thus smaller than their parent, which is what
        // makes the splitting end. For the four intervals 0-1, 2-3, 10-11 and 12-13 the uncut cost
        // is 6, the cut 11.5 costs 3 + 0, and 6.5 wins with 1 + 1 = 2.
        if (cost < best_cost) {
          best_cost = cost;
          best_axis = axis;
          best_value = v;
        }
      }
    }
    // No cut lowers the cost, so the node becomes a leaf and takes over the id lists.
    if (best_axis < 0) {
      IndexNode& leaf = nodes_[static_cast<std::size_t>(item.node)];
      leaf.shape_ids = std::move(item.shape_ids);
      leaf.element_ids = std::move(item.element_ids);
      leaf.point_ids = std::move(item.point_ids);
      continue;
    }
    IndexNode first_child;
    IndexNode second_child;
    {
      // The bounds are copied into the children before nodes_ grows, so this reference is not used
      // after a possible move.
      const IndexNode& n = nodes_[static_cast<std::size_t>(item.node)];
      first_child.x_min = second_child.x_min = n.x_min;
      first_child.x_max = second_child.x_max = n.x_max;
      first_child.y_min = second_child.y_min = n.y_min;
      first_child.y_max = second_child.y_max = n.y_max;
    }
    if (best_axis == 0) {
      first_child.x_max = best_value;
      second_child.x_min = best_value;
    } else {
      first_child.y_max = best_value;
      second_child.y_min = best_value;
    }
    // The children take the next two slots, so their indexes are known before they are added.
    const auto first_id = static_cast<std::int64_t>(nodes_.size());
    nodes_.push_back(std::move(first_child));
    nodes_.push_back(std::move(second_child));
    // The node is looked up again because the two push_back calls may have moved it.
    IndexNode& n = nodes_[static_cast<std::size_t>(item.node)];
    n.kind = best_axis == 0 ? IndexNode::Kind::VerticalCut : IndexNode::Kind::HorizontalCut;
    n.value = best_value;
    n.first_child = first_id;
    n.second_child = first_id + 1;
    WorkItem a{first_id, {}, {}, {}};
    WorkItem b{first_id + 1, {}, {}, {}};
    std::vector<std::int64_t>* alists[3] = {&a.shape_ids, &a.element_ids, &a.point_ids};
    std::vector<std::int64_t>* blists[3] = {&b.shape_ids, &b.element_ids, &b.point_ids};
    for (int kind = 0; kind < 3; ++kind) {
      for (std::int64_t id : *lists[kind]) {
        const BoundingBox bx = box_of(kind, id);
        const double lo = best_axis == 0 ? bx.x_min : bx.y_min;
        const double hi = best_axis == 0 ? bx.x_max : bx.y_max;
        // These must be the same comparisons as in the cost count, or a child could end up empty
        // or larger than estimated. Ids are appended in the order they are read, so each list
        // stays ascending, which leaf_pairs relies on.
        if (lo - best_value <= tolerance) alists[kind]->push_back(id);
        if (best_value - hi <= tolerance) blists[kind]->push_back(id);
      }
    }
    work.push_back(std::move(b));
    work.push_back(std::move(a));
  }
}

// Fills the three sets with the objects whose boxes may meet q. The result is a superset, so
// callers still have to run the exact test. An object near a cut sits in several leaves, so one id
// can be added more than once, and the sets have to hold it once.
void ShapeIntersectionIndex::collect_candidates(const BoundingBox& q) {
  shape_set_.clear();
  element_set_.clear();
  point_set_.clear();
  if (brute_force_) {
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(shapes_.size()); ++i) shape_set_.add(i);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(elements_.size()); ++i) element_set_.add(i);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(points_.size()); ++i) point_set_.add(i);
    return;
  }
  stack_.clear();
  // Node 0 is the root, the first node the constructor adds.
  stack_.push_back(0);
  while (!stack_.empty()) {
    const IndexNode& n = nodes_[static_cast<std::size_t>(stack_.back())];
    stack_.pop_back();
    switch (n.kind) {
      case IndexNode::Kind::Leaf:
        for (std::int64_t id : n.shape_ids) shape_set_.add(id);
        for (std::int64_t id : n.element_ids) element_set_.add(id);
        for (std::int64_t id : n.point_ids) point_set_.add(id);
        break;
      case IndexNode::Kind::VerticalCut:
        // Both tests can hold, and then both subtrees are searched. For a cut at 5, a query from 4
        // to 6 visits both children and one from 6 to 7 only the second.
        if (box_meets_query(q.x_min, q.x_max, n.value, true)) stack_.push_back(n.first_child);
        if (box_meets_query(q.x_min, q.x_max, n.value, false)) stack_.push_back(n.second_child);
        break;
      case IndexNode::Kind::HorizontalCut:
        if (box_meets_query(q.y_min, q.y_max, n.value, true)) stack_.push_back(n.first_child);
        if (box_meets_query(q.y_min, q.y_max, n.value, false)) stack_.push_back(n.second_child);
        break;
    }
  }
}

// Queries the tree with a zero-size box around the point. Under strict the element and point lists
// stay empty, since neither kind has an interior the point could lie in.
IndexQueryOutput ShapeIntersectionIndex::intersect_point(const Point& point, bool strict) {
  collect_candidates({point.x, point.x, point.y, point.y});
  IndexQueryOutput out;
  for (std::int64_t id : shape_set_)
    if (shapes_[static_cast<std::size_t>(id)].contains(point, strict)) out.shape_ids.push_back(id);
  if (strict) return out;
  for (std::int64_t id : element_set_)
    if (elements_[static_cast<std::size_t>(id)].contains(point)) out.element_ids.push_back(id);
  for (std::int64_t id : point_set_)
    if (points_equal(points_[static_cast<std::size_t>(id)], point)) out.point_ids.push_back(id);
  return out;
}

// Gathers the candidates in full and then stops at the first shape that holds the point. Elements
// and points have no influence on the answer.
bool ShapeIntersectionIndex::contains_point(const Point& point, bool strict) {
  collect_candidates({point.x, point.x, point.y, point.y});
  for (std::int64_t id : shape_set_)
    if (shapes_[static_cast<std::size_t>(id)].contains(point, strict)) return true;
  return false;
}

// A path must not be combined with strict when the index holds elements: the first element
// candidate would make the exact test throw std::invalid_argument.
IndexQueryOutput ShapeIntersectionIndex::intersect_shape(const Shape& shape, bool strict) {
  collect_candidates(shape.compute_min_max(0, false));
  IndexQueryOutput out;
  for (std::int64_t id : shape_set_)
    if (intersect(shapes_[static_cast<std::size_t>(id)], shape, strict)) out.shape_ids.push_back(id);
  for (std::int64_t id : element_set_)
    if (intersect(shape, elements_[static_cast<std::size_t>(id)], strict)) out.element_ids.push_back(id);
  for (std::int64_t id : point_set_)
    if (shape.contains(points_[static_cast<std::size_t>(id)], strict)) out.point_ids.push_back(id);
  return out;
}

// Returns candidate pairs (i, j) with i < j, sorted and without repeats. Two objects that share no
// leaf were parted by some cut and lie more than twice the tolerance apart on that axis, so
// leaving them out loses no contact.
template <class F>
std::vector<std::pair<std::int64_t, std::int64_t>> ShapeIntersectionIndex::leaf_pairs(F ids_of, std::int64_t n) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  if (brute_force_) {
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
    return pairs;
  }
  for (const IndexNode& node : nodes_) {
    if (node.kind != IndexNode::Kind::Leaf) continue;
    // The callers' lambdas declare a reference return type so that the id list is not copied for
    // each leaf.
    const std::vector<std::int64_t>& ids = ids_of(node);
    for (std::size_t a = 0; a < ids.size(); ++a)
      for (std::size_t b = a + 1; b < ids.size(); ++b) pairs.emplace_back(ids[a], ids[b]);
  }
  // Two objects that both straddle a cut meet again in several leaves. Ids ascend within a leaf,
  // so the repeats are identical pairs, and sorting puts them side by side for unique.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

// Tests the leaf pairs exactly and keeps their order, so the result is sorted by i and then j.
std::vector<std::pair<std::int64_t, std::int64_t>> ShapeIntersectionIndex::compute_intersecting_shapes(bool strict) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& [i, j] :
       leaf_pairs([](const IndexNode& n) -> const auto& { return n.shape_ids; }, static_cast<std::int64_t>(shapes_.size())))
    if (intersect(shapes_[static_cast<std::size_t>(i)], shapes_[static_cast<std::size_t>(j)], strict)) out.emplace_back(i, j);
  return out;
}

std::vector<ElementPairIntersections> ShapeIntersectionIndex::compute_intersecting_elements(bool strict,
                                                                                            BuildStop* stop) {
  // The qualified name is needed, because the plain one would find this member function first.
  return shape::compute_intersecting_elements(elements_, strict, stop);
}

// Reports each pair once with the smaller index first. Under strict a pair needs a proper
// intersection to be reported, but its record still carries the overlaps and improper
// intersections found with it.
std::vector<ElementPairIntersections> compute_intersecting_elements(const std::vector<ShapeElement>& elements,
                                                                    bool strict, BuildStop* stop) {
  // Boxes further apart than the tolerance cannot meet, so only pairs of boxes within twice the
  // tolerance are tested. They come from a sweep over the boxes in x_min order: for each box,
  // the boxes that start before it ends; then the pairs are tested in (i, j) order. A stop takes
  // one step per box swept and one per pair tested.
  const std::size_t n = elements.size();
  std::vector<BoundingBox> boxes(n);
  for (std::size_t i = 0; i < n; ++i) boxes[i] = elements[i].min_max();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Equal x_min values fall back to the index, which makes the sweep order the same on each run.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (boxes[a].x_min != boxes[b].x_min) return boxes[a].x_min < boxes[b].x_min;
    return a < b;
  });
  std::vector<BoundingBox> sorted(n);  // the boxes in sweep order, read without indirection
  for (std::size_t k = 0; k < n; ++k) sorted[k] = boxes[order[k]];
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (std::size_t k = 0; k < n; ++k) {
    build_step(stop);
    const BoundingBox a = sorted[k];
    for (std::size_t m = k + 1; m < n; ++m) {
      const BoundingBox& b = sorted[m];
      // Later boxes start at the same x or further right, so none of them can reach a either and
      // the inner loop may end. The y test below can only skip one box, as the order says nothing
      // about y.
      if (b.x_min - a.x_max > 2 * tolerance) break;
      if (a.y_min - b.y_max > 2 * tolerance || b.y_min - a.y_max > 2 * tolerance) continue;
      const auto i = static_cast<std::int64_t>(std::min(order[k], order[m]));
      const auto j = static_cast<std::int64_t>(std::max(order[k], order[m]));
      pairs.emplace_back(i, j);
    }
  }
  // The sweep finds pairs by position in x, so they are sorted back into index order before the
  // tests.
  std::sort(pairs.begin(), pairs.end());
  std::vector<ElementPairIntersections> out;
  for (const auto& [i, j] : pairs) {
    build_step(stop);
    ShapeElementIntersectionsOutput r =
        compute_intersections(elements[static_cast<std::size_t>(i)], elements[static_cast<std::size_t>(j)]);
    const bool report = strict ? !r.proper_intersections.empty() : !r.empty();
    if (report) out.push_back({i, j, std::move(r)});
  }
  return out;
}

// Points within twice the tolerance of each other on both axes share a leaf, even with a cut
// between them, so equal points are not missed.
std::vector<std::pair<std::int64_t, std::int64_t>> ShapeIntersectionIndex::compute_equal_points() {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& [i, j] :
       leaf_pairs([](const IndexNode& n) -> const auto& { return n.point_ids; }, static_cast<std::int64_t>(points_.size())))
    if (points_equal(points_[static_cast<std::size_t>(i)], points_[static_cast<std::size_t>(j)])) out.emplace_back(i, j);
  return out;
}

}  // namespace shape
