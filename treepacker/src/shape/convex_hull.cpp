// File: shape/convex_hull.cpp
#include "treepacker/shape/convex_hull.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "treepacker/errors.hpp"
#include "treepacker/shape/writer.hpp"

namespace shape {

// Runs a Graham scan over the element start points, so a curved side counts as its chord. Fewer
// than three elements, or fewer than two starts that differ from the pivot, give the shape back
// unchanged.
Shape convex_hull(const Shape& shape, const std::string& debug_directory) {
  if (shape.elements.size() < 3) return shape;
  Point pivot = shape.elements.front().start;
  for (const ShapeElement& e : shape.elements) {
    const Point& p = e.start;
    // The lowest point, leftmost on a tie, becomes the pivot, so the angles sorted below run from
    // 0 to pi and never wrap.
    if (p.y < pivot.y || (p.y == pivot.y && p.x < pivot.x)) pivot = p;
  }
  std::vector<Point> candidates;
  for (const ShapeElement& e : shape.elements)
    if (!(e.start == pivot)) candidates.push_back(e.start);
  if (candidates.size() < 2) return shape;
  // A strict weak order: exact polar angle about the pivot, then distance, then coordinates.
  // Collinear candidates within the tolerance are settled by the scan, not by the sort.
  std::sort(candidates.begin(), candidates.end(), [&](const Point& a, const Point& b) {
    const double aa = std::atan2(a.y - pivot.y, a.x - pivot.x);
    const double ab = std::atan2(b.y - pivot.y, b.x - pivot.x);
    if (aa != ab) return aa < ab;
    const double da = squared_distance(pivot, a);
    const double db = squared_distance(pivot, b);
    if (da != db) return da < db;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  std::vector<Point> stack{pivot, candidates[0], candidates[1]};
  for (std::size_t i = 2; i < candidates.size(); ++i) {
    const Point& c = candidates[i];
    Point t = stack.back();
    stack.pop_back();
    // Any turn result other than -1 drops t and retests the point under it. The loop stops at one
    // entry, so the pivot stays at the bottom.
    while (stack.size() >= 2) {
      if (turn_sign(stack.back(), t, c) == -1) break;
      t = stack.back();
      stack.pop_back();
    }
    stack.push_back(t);
    stack.push_back(c);
  }
  Shape hull = build_polygon(stack);
  const double area = shape.compute_area();
  const double hull_area = hull.compute_area();
  // Square roots turn the areas into lengths that suit the tolerance: areas 9 and 4 compare as 3 -
  // 2 = 1.
  if (std::sqrt(area) - std::sqrt(hull_area) > tolerance) {
    Writer writer;
    writer.append_shape(shape, "").append_shape(hull, "");
    write_debug_picture(writer, debug_directory, "convex_hull.json");
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + "; shape.compute_area(): " + treepacker::num(area) +
                             "; convex_hull_shape.compute_area(): " + treepacker::num(hull_area) + ".");
  }
  return hull;
}

// Cuts the outline into chains that head one way in x with slopes that never fall, so a chain
// bends only to the left. Near-vertical segments end a chain and belong to none.
ShapeSupports compute_shape_supports(const Shape& shape, bool free_space_inside) {
  ShapeSupports out;
  const std::size_t n = shape.elements.size();
  if (n == 0) return out;
  std::size_t first = 0;
  // Starting at the leftmost vertex puts the seam where the direction changes, so the last chain
  // never continues the first.
  for (std::size_t i = 1; i < n; ++i)
    if (shape.elements[i].start.x < shape.elements[first].start.x) first = i;
  enum class State { None, Left, Right } state = State::None;
  Shape chain;
  double last_slope = 0;
  auto emit = [&] {
    // The chain's direction is read from state, so callers must emit before they change state. In
    // both modes up-facing parts end up running rightward and down-facing parts leftward.
    const bool rightward = state == State::Right;
    Shape c = std::move(chain);
    // A moved-from shape has unspecified contents, so the next chain needs a fresh one.
    chain = Shape{};
    if (!free_space_inside) c = c.reverse();
    c.is_path = false;
    const bool up = free_space_inside ? rightward : !rightward;
    (up ? out.up_facing_parts : out.down_facing_parts).push_back(std::move(c));
  };
  for (std::size_t k = 0; k < n; ++k) {
    const ShapeElement& e = shape.elements[(first + k) % n];
    if (e.type != ShapeElementType::LineSegment) throw std::invalid_argument(__PRETTY_FUNCTION__);
    const bool leftward = e.start.x - e.end.x > tolerance;
    const bool rightward = e.end.x - e.start.x > tolerance;
    const double slope = (leftward || rightward) ? (e.end.y - e.start.y) / (e.end.x - e.start.x) : 0;
    const State dir = leftward ? State::Left : rightward ? State::Right : State::None;
    if (state == State::None) {
      if (dir != State::None) {
        chain.elements.push_back(e);
        state = dir;
      }
    } else if (dir == State::None) {
      emit();
      state = State::None;
    } else if (dir != state || slope < last_slope) {
      // Heading right, slopes 0 then 1 stay in one chain, while 1 then 0 split here.
      emit();
      chain.elements.push_back(e);
      state = dir;
    } else {
      chain.elements.push_back(e);
    }
    last_slope = slope;
  }
  if (state != State::None) emit();
  return out;
}

}  // namespace shape
