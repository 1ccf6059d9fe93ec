// File: treepacker/shape/boolean.hpp
//
// Set operations on regions bounded by line segments and circular arcs: union, intersection,
// difference, and the cleaning of shapes whose holes touch their outline. One engine cuts every
// boundary at every meeting point, links the pieces into a planar graph and traces its faces.
#pragma once

#include <cstdint>
#include <vector>

#include "solvertools/indexed_set.hpp"
#include "treepacker/shape/build_stop.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

enum class BooleanOperation : std::int32_t { Union = 0, Intersection = 1, Difference = 2 };

// With a stop, the union asks it while it cuts and traces (a stopped union throws BuildStopped).
std::vector<ShapeWithHoles> compute_union(const std::vector<ShapeWithHoles>& shapes, BuildStop* stop = nullptr);
std::vector<ShapeWithHoles> compute_intersection(const std::vector<ShapeWithHoles>& shapes);
std::vector<ShapeWithHoles> compute_difference(const std::vector<ShapeWithHoles>& a,
                                               const std::vector<ShapeWithHoles>& b);
std::vector<ShapeWithHoles> subtract_boundary_holes(const ShapeWithHoles& shape);

// ---- engine (exposed for its tests) ----

// One cut piece; same_direction: the inside of its shape lies on its left.
struct SplittedElement {
  ShapeElement element;
  std::int64_t shape_pos = -1;
  bool same_direction = true;
};

struct ComputeSplittedElementsOutput {
  std::vector<std::vector<SplittedElement>> splitted_elements;
  solvertools::DoublyIndexedMap shape_components;
};

struct ElementGraphEdge {
  std::int64_t start_vertex = -1;
  std::int64_t end_vertex = -1;
  std::int64_t twin = -1;
};

struct ElementGraph {
  std::vector<ElementGraphEdge> edges;
  std::vector<std::vector<std::int64_t>> vertex_edges;
};

std::vector<ShapeWithHoles> compute_boolean_operation(const std::vector<ShapeWithHoles>& shapes,
                                                      BooleanOperation operation, std::int64_t n,
                                                      const std::vector<std::int64_t>& shape_groups,
                                                      BuildStop* stop = nullptr);
ComputeSplittedElementsOutput compute_splitted_elements(const std::vector<ShapeWithHoles>& shapes,
                                                        BooleanOperation operation, BuildStop* stop = nullptr);
std::int64_t compute_start_element_pos(const std::vector<SplittedElement>& pieces);
ElementGraph compute_element_graph(std::vector<SplittedElement>& pieces);
std::vector<std::int64_t> compute_next_elements(const ElementGraph& graph, const std::vector<SplittedElement>& pieces);

// ---- orderings of the engine's sorts ----
void sort_endpoints(std::vector<std::pair<std::int64_t, bool>>& pairs, const std::vector<SplittedElement>& pieces);
void sort_points_along_element(std::vector<Point>& points, const ShapeElement& element);
void sort_splitted_elements(std::vector<SplittedElement>& pieces);
void sort_vertex_elements(std::vector<std::int64_t>& positions, const std::vector<SplittedElement>& pieces, double r);

// ---- hole components and bridges ----

struct ComputeHoleComponentsOutput {
  std::vector<std::vector<std::int64_t>> components;
  std::int64_t outline_component = -1;
  std::vector<std::int64_t> node_components;
};

struct ComponentBridge {
  ShapeElement element;
  std::int64_t shape_pos = -1;
};

// The leftmost point and the smallest x of each shape of a list, each computed when first asked
// for: the bridges of many contained components read the same shapes again and again.
class ShapeExtremes {
 public:
  explicit ShapeExtremes(const std::vector<ShapeWithHoles>& shapes);
  const Point& leftmost(std::size_t shape);
  double x_min(std::size_t shape);

 private:
  const std::vector<ShapeWithHoles>* shapes_;
  std::vector<Point> leftmost_;
  std::vector<double> x_min_;
  std::vector<std::uint8_t> known_;  // bit 0: leftmost, bit 1: x_min
};

ComputeHoleComponentsOutput compute_hole_components(const ShapeWithHoles& shape);
std::vector<ShapeElement> compute_hole_bridges(const ShapeWithHoles& shape);
ComponentBridge compute_component_bridge(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                         const std::vector<ShapeElement>& flat,
                                         const std::vector<std::int64_t>& flat_shape,
                                         const solvertools::DoublyIndexedMap& shape_components);
ComponentBridge compute_component_bridge(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                         ShapeExtremes& extremes, const std::vector<ShapeElement>& flat,
                                         const std::vector<std::int64_t>& flat_shape,
                                         const solvertools::DoublyIndexedMap& shape_components);
void bridge_contained_component(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                std::vector<ShapeElement>& flat, std::vector<std::int64_t>& flat_shape,
                                std::vector<std::vector<Point>>& cut_points,
                                solvertools::DoublyIndexedMap& shape_components);
void bridge_contained_component(std::int64_t k, std::int64_t v, const std::vector<ShapeWithHoles>& shapes,
                                ShapeExtremes& extremes, std::vector<ShapeElement>& flat,
                                std::vector<std::int64_t>& flat_shape, std::vector<std::vector<Point>>& cut_points,
                                solvertools::DoublyIndexedMap& shape_components);

}  // namespace shape
