// File: treepacker/shape/trapezoidation.hpp
//
// Decomposition of a polygon with holes into trapezoids with horizontal bases, by one sweep over
// the vertices from the top down.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

// A quadrilateral with horizontal bottom and top sides (a side may have zero length).
class GeneralizedTrapezoid {
 public:
  GeneralizedTrapezoid(double yb_, double yt_, double xbl_, double xbr_, double xtl_, double xtr_)
      : yb(yb_), yt(yt_), xbl(xbl_), xbr(xbr_), xtl(xtl_), xtr(xtr_) {
    height = yt - yb;
    width_bottom = xbr - xbl;
    width_top = xtr - xtl;
    x_min = std::min(xtl, xbl);
    x_max = std::max(xtr, xbr);
    area = (width_bottom + width_top) * height * 0.5;
    a_left = (xtl - xbl) / height;
    a_right = (xtr - xbr) / height;
    left_leans_right = a_left > 0;
    left_leans_left = a_left < 0;
    right_leans_right = a_right > 0;
    right_leans_left = a_right < 0;
    if (yb >= yt || xbl - xbr > tolerance || xtl - xtr > tolerance) refuse();
  }

  double yb, yt, xbl, xbr, xtl, xtr;
  double height, width_bottom, width_top, x_min, x_max, area, a_left, a_right;
  bool left_leans_right, left_leans_left, right_leans_right, right_leans_left;

  [[nodiscard]] double y_bottom() const { return yb; }
  [[nodiscard]] double x_bottom_right() const { return xbr; }
  [[nodiscard]] double x_top_right() const { return xtr; }
  // Inline: the tree search calls these in its innermost loops.
  [[nodiscard]] double x_left_at(double y) const {
    if (std::abs(y - yb) <= tolerance) return xbl;
    if (std::abs(y - yt) <= tolerance) return xtl;
    if (std::abs(xbl - xtl) <= tolerance) return xbl;
    return xbl + (y - yb) * a_left;
  }
  [[nodiscard]] double x_right_at(double y) const {
    if (std::abs(y - yb) <= tolerance) return xbr;
    if (std::abs(y - yt) <= tolerance) return xtr;
    if (std::abs(xbr - xtr) <= tolerance) return xbr;
    return xbr + (y - yb) * a_right;
  }
  // Area between the vertical line x = x_left and the right side, over the trapezoid's height.
  [[nodiscard]] double area_right_of(double x_left) const;
  [[nodiscard]] GeneralizedTrapezoid slice(double y1, double y2) const {
    return {y1, y2, x_left_at(y1), x_right_at(y1), x_left_at(y2), x_right_at(y2)};
  }
  void shift(double dx, double dy) {
    xbl += dx;
    xbr += dx;
    xtl += dx;
    xtr += dx;
    x_min += dx;
    x_max += dx;
    yb += dy;
    yt += dy;
  }
  // A copy moved by (dx, dy), the values of a copy and `shift`, each written once from this
  // one's: the tree search takes one per trapezoid of an item and placement.
  [[nodiscard]] GeneralizedTrapezoid shifted(double dx, double dy) const { return {*this, dx, dy}; }
  // The x-distance d >= 0 of the smallest move (d, d * slope) after which moving no longer
  // overlaps fixed; slope must not be 0.
  static double push_distance(const GeneralizedTrapezoid& moving, const GeneralizedTrapezoid& fixed, double slope);
  // The closed outline (xbl, yb) -> (xbr, yb) -> (xtr, yt) -> (xtl, yt).
  [[nodiscard]] Shape to_shape() const;

 private:
  GeneralizedTrapezoid(const GeneralizedTrapezoid& o, double dx, double dy)
      : yb(o.yb + dy), yt(o.yt + dy), xbl(o.xbl + dx), xbr(o.xbr + dx), xtl(o.xtl + dx), xtr(o.xtr + dx),
        height(o.height), width_bottom(o.width_bottom), width_top(o.width_top), x_min(o.x_min + dx),
        x_max(o.x_max + dx), area(o.area), a_left(o.a_left), a_right(o.a_right),
        left_leans_right(o.left_leans_right), left_leans_left(o.left_leans_left),
        right_leans_right(o.right_leans_right), right_leans_left(o.right_leans_left) {}
  // Throws the construction's error (an empty height or crossed sides), kept out of line.
  [[noreturn]] void refuse() const;
};

// Requires a valid polygon with holes; the trapezoids cover it exactly once. On a failed area
// check the debug picture "trapezoidation.json" goes into debug_directory when one is given.
std::vector<GeneralizedTrapezoid> trapezoidation(const ShapeWithHoles& shape, const std::string& debug_directory = "");

}  // namespace shape
