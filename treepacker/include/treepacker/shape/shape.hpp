// File: treepacker/shape/shape.hpp
//
// The shape vocabulary of the packing library: points, elements (line segments and circular
// arcs), closed outlines or open paths, shapes with holes; their geometry, transformations,
// measures, containment, checks and printable forms. Coordinates are doubles, y points up,
// angles are degrees at the interfaces and radians inside element geometry; one absolute
// tolerance serves every approximate comparison. Misuse throws std::invalid_argument whose
// text starts with the throwing function's signature.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace shape {

// The library's one tolerance for approximate comparisons.
inline constexpr double tolerance = 1e-6;

enum class ShapeElementType : std::int32_t { LineSegment = 0, CircularArc = 1 };
enum class ShapeElementOrientation : std::int32_t { Anticlockwise = 0, Clockwise = 1, Full = 2 };

std::string element2str(ShapeElementType type);
std::string orientation2str(ShapeElementOrientation orientation);
ShapeElementType str2element(const std::string& text);
ShapeElementOrientation str2orientation(const std::string& text);
ShapeElementOrientation opposite(ShapeElementOrientation orientation);

// shape::Point, also used as a vector.
struct Point {
  double x = 0;
  double y = 0;

  // Rotation about the origin by degrees; quarter turns are exact.
  [[nodiscard]] Point rotate(double angle) const;
  // Rotation about c by radians.
  [[nodiscard]] Point rotate_radians(const Point& c, double angle) const;
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] nlohmann::json to_json() const;

  friend bool operator==(const Point&, const Point&) = default;
};

inline Point operator+(const Point& a, const Point& b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(const Point& a, double k) { return {a.x * k, a.y * k}; }
inline Point operator/(const Point& a, double k) { return {a.x / k, a.y / k}; }
inline Point shape_point_scale(const Point& p, double k) { return p * k; }

Point normalize(const Point& v);
double vector_angle(const Point& v);
double angle_between(const Point& u, const Point& w);
inline double cross_product(const Point& u, const Point& v) { return u.x * v.y - u.y * v.x; }
inline double dot_product(const Point& u, const Point& v) { return u.x * v.x + u.y * v.y; }
inline double squared_distance(const Point& p, const Point& q) {
  return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
}
double distance_point_to_line(const Point& p, const Point& a, const Point& b);
// -1 when c lies left of a->b (beyond the tolerance), +1 when right, 0 otherwise.
int turn_sign(const Point& a, const Point& b, const Point& c);
// Order of polar angle in [0, 2*pi) from the positive x axis, computed exactly.
bool polar_angle_less(const Point& u, const Point& v);
bool points_equal(const Point& p, const Point& q);
// Normalising an angle to [0, 2*pi): add 2*pi once when it is negative.
double normalize_angle(double angle);
// The same, but an angle in [-tolerance, 0) stays as it is.
double normalize_angle_with_tolerance(double angle);

// Axis-aligned box; the box of nothing is (+inf, -inf, +inf, -inf).
struct BoundingBox {
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  double y_min = std::numeric_limits<double>::infinity();
  double y_max = -std::numeric_limits<double>::infinity();

  void merge(const BoundingBox& other);
  void add(const Point& p);
};

struct LowestAndHighestPoints {
  Point lowest;
  Point highest;
};

struct ShapeLowestAndHighestPoints {
  Point lowest;
  std::int64_t lowest_element_pos = -1;
  Point highest;
  std::int64_t highest_element_pos = -1;
};

// shape::ShapeElement: a line segment or a circular arc from start to end (about center).
struct ShapeElement {
  ShapeElementType type = ShapeElementType::LineSegment;
  Point start;
  Point end;
  Point center{0, 0};
  ShapeElementOrientation orientation = ShapeElementOrientation::Anticlockwise;

  [[nodiscard]] double radius() const;
  [[nodiscard]] Point recompute_center() const;
  [[nodiscard]] double length() const;
  [[nodiscard]] double length_to(const Point& p) const;
  [[nodiscard]] Point point(double l) const;
  [[nodiscard]] Point point_between(const Point& p, const Point& q) const;
  [[nodiscard]] Point middle(const Point& p, const Point& q) const;
  [[nodiscard]] Point tangent(const Point& p) const;
  [[nodiscard]] Point normal(const Point& p) const;
  [[nodiscard]] ShapeElement reverse() const;
  [[nodiscard]] ShapeElement with_ends(const Point& a, const Point& b) const;
  void shift(double dx, double dy);

  [[nodiscard]] BoundingBox min_max() const;
  [[nodiscard]] LowestAndHighestPoints lowest_and_highest_points(double angle) const;
  [[nodiscard]] bool contains(const Point& p) const;

  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] nlohmann::json to_json() const;

  friend bool operator==(const ShapeElement& a, const ShapeElement& b);
  friend bool operator<(const ShapeElement& a, const ShapeElement& b);
};

ShapeElement build_line_segment(const Point& start, const Point& end);
ShapeElement build_circular_arc(const Point& start, const Point& end, const Point& center,
                                ShapeElementOrientation orientation);

// shape::ShapePoint: a point on the element at element_pos of a shape.
struct ShapePoint {
  std::int64_t element_pos = 0;
  Point point;
};

// shape::Shape: a closed anticlockwise outline (is_path false) or an open chain.
struct Shape {
  std::vector<ShapeElement> elements;
  bool is_path = false;

  [[nodiscard]] Shape scale(double k) const;
  [[nodiscard]] Shape rotate(double angle) const;
  void shift(double dx, double dy);
  [[nodiscard]] Shape mirror_x() const;
  [[nodiscard]] Shape mirror_y() const;
  [[nodiscard]] Shape swap_xy() const;
  [[nodiscard]] Shape reverse() const;

  [[nodiscard]] double compute_area() const;
  [[nodiscard]] BoundingBox compute_min_max(double angle = 0.0, bool mirror = false) const;
  [[nodiscard]] std::pair<double, double> compute_width_and_height(double angle = 0.0, bool mirror = false) const;
  [[nodiscard]] ShapeLowestAndHighestPoints compute_lowest_and_highest_points(double angle) const;
  [[nodiscard]] bool contains(const Point& p, bool strict = false) const;
  // A point strictly inside; none when no probe line finds one (a degenerate outline).
  [[nodiscard]] std::optional<Point> find_point_strictly_inside() const;
  [[nodiscard]] bool is_circle() const;
  [[nodiscard]] bool is_square() const;
  [[nodiscard]] bool is_rectangle() const;
  [[nodiscard]] bool is_polygon() const;
  [[nodiscard]] bool is_convex() const;
  bool check() const;
  [[nodiscard]] ShapePoint find_point_between(const ShapePoint& point_1, const ShapePoint& point_2) const;
  [[nodiscard]] bool shape_point_before(const ShapePoint& a, const ShapePoint& b) const;

  [[nodiscard]] std::string to_string(std::int64_t indentation = 0) const;
  [[nodiscard]] nlohmann::json to_json() const;
};

Shape build_triangle(const Point& p, const Point& q, const Point& r);
// A closed polygon through the given vertices.
Shape build_polygon(const std::vector<Point>& vertices);

// shape::ShapeWithHoles: an outline and anticlockwise holes.
struct ShapeWithHoles {
  Shape shape;
  std::vector<Shape> holes;

  [[nodiscard]] ShapeWithHoles scale(double k) const;
  [[nodiscard]] ShapeWithHoles rotate(double angle) const;
  [[nodiscard]] ShapeWithHoles mirror_x() const;
  [[nodiscard]] double compute_area() const;
  [[nodiscard]] bool contains(const Point& p, bool strict = false) const;
  [[nodiscard]] std::optional<Point> find_point_strictly_inside() const;
  [[nodiscard]] bool is_polygon() const;
  bool check() const;
  [[nodiscard]] nlohmann::json to_json() const;
};

void shape_with_holes_shift(ShapeWithHoles& shape, double dx, double dy);

// Approximate equality: elements, shapes up to a cyclic shift, shapes with holes.
bool equal(const ShapeElement& a, const ShapeElement& b);
bool equal(const Shape& a, const Shape& b);
bool equal(const ShapeWithHoles& a, const ShapeWithHoles& b);

// Leftover mode words of the packing instance; a word not listed fails the stream.
std::istream& read_leftover_mode(std::istream& in, std::int32_t& leftover_mode);

// The intersections of two elements.
struct ShapeElementIntersectionsOutput {
  std::vector<ShapeElement> overlapping_parts;
  std::vector<Point> improper_intersections;  // touching points
  std::vector<Point> proper_intersections;    // crossing points

  [[nodiscard]] bool empty() const {
    return overlapping_parts.empty() && improper_intersections.empty() && proper_intersections.empty();
  }
};

ShapeElementIntersectionsOutput compute_intersections(const ShapeElement& a, const ShapeElement& b);

struct LineIntersection {
  bool found = false;
  Point point{0, 0};
};

LineIntersection compute_line_intersection(const Point& p1, const Point& p2, const Point& q1, const Point& q2);
// Every group of points linked by chains of points within the tolerance gets one representative.
std::vector<Point> merge_coincident_points(const std::vector<Point>& points);
std::vector<double> merge_coincident_values(const std::vector<double>& values);
Shape snap_shape_coordinates(const Shape& shape);

// Intersection tests.
bool self_intersect(const Shape& shape);
bool self_intersect(const ShapeWithHoles& shape);
bool intersect(const Shape& shape, const ShapeElement& element, bool strict);
bool intersect(const ShapeElement& a, const ShapeElement& b);
bool intersect(const ShapeWithHoles& a, const ShapeWithHoles& b, bool strict);
bool intersect(const ShapeWithHoles& a, const Shape& b, bool strict);

}  // namespace shape
