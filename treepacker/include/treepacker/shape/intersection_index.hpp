// File: treepacker/shape/intersection_index.hpp
//
// A tree of axis-parallel cuts over three lists (shapes with holes, elements, points) that
// answers which objects contain or meet a point or a shape and which pairs in one list meet.
// Each cut minimises the object pairs left sharing a node; below 32 objects every query tests
// every object. The lists are held by reference and must outlive the index.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "solvertools/indexed_set.hpp"
#include "treepacker/shape/build_stop.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

struct IndexNode {
  enum class Kind : std::int8_t { Leaf, VerticalCut, HorizontalCut };
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  Kind kind = Kind::Leaf;
  double value = 0;
  std::int64_t first_child = -1;
  std::int64_t second_child = -1;
  std::vector<std::int64_t> shape_ids;
  std::vector<std::int64_t> element_ids;
  std::vector<std::int64_t> point_ids;
};

struct IndexQueryOutput {
  std::vector<std::int64_t> shape_ids;
  std::vector<std::int64_t> element_ids;
  std::vector<std::int64_t> point_ids;
};

struct ElementPairIntersections {
  std::int64_t element_id_1 = -1;
  std::int64_t element_id_2 = -1;
  ShapeElementIntersectionsOutput intersections;
};

class ShapeIntersectionIndex {
 public:
  ShapeIntersectionIndex(const std::vector<ShapeWithHoles>& shapes, const std::vector<ShapeElement>& elements,
                         const std::vector<Point>& points);

  IndexQueryOutput intersect_point(const Point& point, bool strict);
  // Whether some shape contains the point: intersect_point's shape list is not empty.
  bool contains_point(const Point& point, bool strict);
  IndexQueryOutput intersect_shape(const Shape& shape, bool strict);
  std::vector<std::pair<std::int64_t, std::int64_t>> compute_intersecting_shapes(bool strict);
  // With a stop, one step per element swept and per pair of candidate elements tested.
  std::vector<ElementPairIntersections> compute_intersecting_elements(bool strict, BuildStop* stop = nullptr);
  std::vector<std::pair<std::int64_t, std::int64_t>> compute_equal_points();

  [[nodiscard]] bool brute_force() const { return brute_force_; }
  [[nodiscard]] const std::vector<IndexNode>& nodes() const { return nodes_; }

 private:
  void collect_candidates(const BoundingBox& query);
  template <class F>
  std::vector<std::pair<std::int64_t, std::int64_t>> leaf_pairs(F ids_of, std::int64_t n) const;

  const std::vector<ShapeWithHoles>& shapes_;
  const std::vector<ShapeElement>& elements_;
  const std::vector<Point>& points_;
  bool brute_force_ = false;
  std::vector<BoundingBox> element_boxes_;
  std::vector<IndexNode> nodes_;
  solvertools::IndexedSet shape_set_;
  solvertools::IndexedSet element_set_;
  solvertools::IndexedSet point_set_;
  std::vector<std::int64_t> stack_;
};

// The pairs (i < j, ascending) of elements of a list that meet, each with its intersections (with
// `strict`, only pairs that cross properly), found without a tree: the index's answer for its
// element list, at the cost of a sort of the elements' boxes.
std::vector<ElementPairIntersections> compute_intersecting_elements(const std::vector<ShapeElement>& elements,
                                                                    bool strict, BuildStop* stop = nullptr);

}  // namespace shape
