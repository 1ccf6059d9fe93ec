// File: treepacker/shape/lattice.hpp
//
// Lattice patterns: one item, or a pair of items, repeated along two lattice vectors without
// overlap. The forbidden translations are no-fit polygons grown by the item spacing.
#pragma once

#include <cstdint>
#include <vector>

#include "treepacker/shape/build_stop.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

struct LatticePattern {
  std::vector<Point> positions;
  Point lattice_vector_1;
  Point lattice_vector_2;
};

bool lattice_patterns_equal(const LatticePattern& a, const LatticePattern& b);
void add_unique_lattice_pattern(std::vector<LatticePattern>& patterns, const LatticePattern& pattern);
std::vector<ShapeWithHoles> prepare_no_fit_polygons(const std::vector<ShapeWithHoles>& shapes, double spacing,
                                                     BuildStop* stop = nullptr);
std::vector<Point> collect_crossings(const ShapeElement& segment, const std::vector<ShapeWithHoles>& shapes);
bool check_lattice(const std::vector<ShapeWithHoles>& shapes, const std::vector<Point>& positions, const Point& a,
                   const Point& b, std::int64_t k, BuildStop* stop = nullptr);
std::vector<LatticePattern> find_lattice_patterns(const std::vector<ShapeWithHoles>& placed,
                                                  const std::vector<ShapeWithHoles>& forbidden,
                                                  BuildStop* stop = nullptr);
// With a stop, the no-fit polygons, unions and lattice checks of the pattern ask it (a stopped
// build throws BuildStopped).

// The prepared no-fit polygons of one lattice computation, kept by their (fixed, orbiting) shapes:
// the pair patterns of (A, B) and of (B, A) need the same four, and a shape whose box starts at the
// origin is its own single-item shape. A shape pair is the same only when
// every coordinate is bit for bit the same, so a kept entry is what a fresh computation returns.
class NoFitPolygonMemo {
 public:
  struct Entry {
    ShapeWithHoles fixed;
    ShapeWithHoles orbiting;
    double spacing = 0;
    bool empty = true;  // the no-fit polygon itself had no shape
    std::vector<ShapeWithHoles> prepared;
  };
  // `prepare_no_fit_polygons` of the no-fit polygon of (fixed, orbiting), computed on first use.
  const Entry& prepared(const ShapeWithHoles& fixed, const ShapeWithHoles& orbiting, double spacing,
                        BuildStop* stop = nullptr);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;  // a handful per item type: a linear search is enough
};

std::vector<LatticePattern> compute_single_item_lattice_patterns(const ShapeWithHoles& shape, double spacing,
                                                                 BuildStop* stop = nullptr,
                                                                 NoFitPolygonMemo* memo = nullptr);
std::vector<LatticePattern> compute_item_pair_lattice_patterns(const ShapeWithHoles& a, const ShapeWithHoles& b,
                                                               double spacing, BuildStop* stop = nullptr,
                                                               NoFitPolygonMemo* memo = nullptr);

}  // namespace shape
