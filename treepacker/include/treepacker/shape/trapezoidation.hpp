// File: treepacker/shape/trapezoidation.hpp
//
// Decomposition of a polygon with holes into trapezoids with horizontal bases, by one sweep over
// the vertices from the top down.
#pragma once

#include <string>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

// A quadrilateral with horizontal bottom and top sides (a side may have zero length).
class GeneralizedTrapezoid {
 public:
  GeneralizedTrapezoid(double yb, double yt, double xbl, double xbr, double xtl, double xtr);

  double yb, yt, xbl, xbr, xtl, xtr;
  double height, width_bottom, width_top, x_min, x_max, area, a_left, a_right;
  bool left_leans_right, left_leans_left, right_leans_right, right_leans_left;

  [[nodiscard]] double y_bottom() const { return yb; }
  [[nodiscard]] double x_bottom_right() const { return xbr; }
  [[nodiscard]] double x_top_right() const { return xtr; }
  [[nodiscard]] double x_left_at(double y) const;
  [[nodiscard]] double x_right_at(double y) const;
  // Area between the vertical line x = x_left and the right side, over the trapezoid's height.
  [[nodiscard]] double area_right_of(double x_left) const;
  [[nodiscard]] GeneralizedTrapezoid slice(double y1, double y2) const;
  void shift(double dx, double dy);
  // The x-distance d >= 0 of the smallest move (d, d * slope) after which moving no longer
  // overlaps fixed; slope must not be 0.
  static double push_distance(const GeneralizedTrapezoid& moving, const GeneralizedTrapezoid& fixed, double slope);
  // The closed outline (xbl, yb) -> (xbr, yb) -> (xtr, yt) -> (xtl, yt).
  [[nodiscard]] Shape to_shape() const;
};

// Requires a valid polygon with holes; the trapezoids cover it exactly once. On a failed area
// check the debug picture "trapezoidation.json" goes into debug_directory when one is given.
std::vector<GeneralizedTrapezoid> trapezoidation(const ShapeWithHoles& shape, const std::string& debug_directory = "");

}  // namespace shape
