// File: treepacker/shape/lattice.hpp
//
// Lattice patterns: one item, or a pair of items, repeated along two lattice vectors without
// overlap. The forbidden translations are no-fit polygons grown by the item spacing.
#pragma once

#include <cstdint>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

struct LatticePattern {
  std::vector<Point> positions;
  Point lattice_vector_1;
  Point lattice_vector_2;
};

bool lattice_patterns_equal(const LatticePattern& a, const LatticePattern& b);
void add_unique_lattice_pattern(std::vector<LatticePattern>& patterns, const LatticePattern& pattern);
std::vector<ShapeWithHoles> prepare_no_fit_polygons(const std::vector<ShapeWithHoles>& shapes, double spacing);
std::vector<Point> collect_crossings(const ShapeElement& segment, const std::vector<ShapeWithHoles>& shapes);
bool check_lattice(const std::vector<ShapeWithHoles>& shapes, const std::vector<Point>& positions, const Point& a,
                   const Point& b, std::int64_t k);
std::vector<LatticePattern> find_lattice_patterns(const std::vector<ShapeWithHoles>& placed,
                                                  const std::vector<ShapeWithHoles>& forbidden);
std::vector<LatticePattern> compute_single_item_lattice_patterns(const ShapeWithHoles& shape, double spacing);
std::vector<LatticePattern> compute_item_pair_lattice_patterns(const ShapeWithHoles& a, const ShapeWithHoles& b,
                                                               double spacing);

}  // namespace shape
