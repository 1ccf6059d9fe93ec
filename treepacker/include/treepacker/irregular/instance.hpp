// File: treepacker/irregular/instance.hpp
//
// The polygon packing instance of the irregular tree search: bins of any shape (with defects and
// fixed items), item types made of shapes with holes, and the builder that checks, scales,
// cleans and inflates them. A built instance is read-only; searches share it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "treepacker/objective.hpp"
#include "treepacker/shape/build_stop.hpp"
#include "treepacker/shape/shape.hpp"

namespace treepacker::irregular {

using BinTypeId = std::int32_t;
using ItemTypeId = std::int32_t;
using DefectId = std::int32_t;
using ItemPos = std::int32_t;
using BinPos = std::int64_t;

class Solution;

// Where the free rest of the last bin is measured from.
enum class LeftoverMode : std::int32_t {
  BottomLeft = 0,
  BottomRight = 1,
  TopLeft = 2,
  TopRight = 3,
  Left = 4,
  Right = 5,
  Bottom = 6,
  Top = 7,
};

struct Parameters {
  std::vector<std::vector<std::uint8_t>> quality_rules;
  double item_item_minimum_spacing = 0;
  LeftoverMode leftover_mode = LeftoverMode::BottomLeft;
  double scale_value = std::numeric_limits<double>::infinity();
  double open_dimension_xy_aspect_ratio = -1;
};

struct Defect {
  shape::ShapeWithHoles shape;
  std::int64_t type = -1;  // -2 marks a border piece
  double item_defect_minimum_spacing = 0;
  shape::ShapeWithHoles shape_scaled;
  shape::ShapeWithHoles shape_inflated;
};

struct FixedItem {
  ItemTypeId item_type_id = -1;
  shape::Point bl_corner;
  double angle = 0;
  bool mirror = false;
};

struct BinTypeResource {
  double capacity = 0;
  std::vector<std::vector<double>> consumptions;  // per item type, per item copy
  bool soft = false;
  double penalty = 0;
};

struct BinType {
  double cost = 0;
  std::int64_t copies = 1;
  std::int64_t copies_min = 0;
  shape::Shape shape;
  std::vector<Defect> defects;
  std::vector<FixedItem> fixed_items;
  double item_bin_minimum_spacing = 0;
  std::vector<BinTypeResource> resources;
  shape::Shape shape_scaled;
  std::vector<Defect> borders;
  double area = 0;
  double area_scaled = 0;
  shape::BoundingBox bounding_box;
  shape::BoundingBox bounding_box_scaled;
};

struct ItemShape {
  shape::ShapeWithHoles shape;
  std::int64_t quality_rule = -1;
  shape::ShapeWithHoles shape_scaled;
  shape::ShapeWithHoles shape_inflated;
};

struct AllowedRotation {
  double start = 0;
  double end = 0;
  bool mirror = false;
};

// One candidate rotation of an item type in a bin type.
struct ItemTypeRotation {
  double angle = 0;
  bool mirror = false;
};

// A repeating arrangement of one or two copies of an item type.
struct ItemTypeLatticePattern {
  std::vector<FixedItem> items;
  shape::Point lattice_vector_1;
  shape::Point lattice_vector_2;
  double x_min = 0;
  double x_max = 0;
  double y_min = 0;
  double y_max = 0;
};

struct ItemType {
  double profit = 0;
  std::int32_t copies = 1;
  std::int32_t copies_min = -1;
  std::vector<ItemShape> shapes;
  std::vector<AllowedRotation> allowed_rotations;
  std::int32_t number_of_fixed_copies = 0;
  double area = 0;
  double area_scaled = 0;
  std::vector<ItemTypeLatticePattern> lattice_patterns;
  bool lattice_patterns_computed = false;
  std::vector<std::vector<std::int64_t>> resources_by_bin_type;

  // Whether (angle, mirror) lies in one of the allowed ranges (exact comparisons).
  [[nodiscard]] bool allows(double angle, bool mirror) const;
};

class InstanceBuilder;

class Instance {
 public:
  [[nodiscard]] Objective objective() const { return objective_; }
  [[nodiscard]] const Parameters& parameters() const { return parameters_; }
  [[nodiscard]] const std::function<bool(const Solution&)>& accept_solution() const { return accept_solution_; }

  [[nodiscard]] BinTypeId number_of_bin_types() const { return static_cast<BinTypeId>(bin_types_.size()); }
  [[nodiscard]] ItemTypeId number_of_item_types() const { return static_cast<ItemTypeId>(item_types_.size()); }
  [[nodiscard]] const BinType& bin_type(BinTypeId id) const { return bin_types_[static_cast<std::size_t>(id)]; }
  [[nodiscard]] const ItemType& item_type(ItemTypeId id) const { return item_types_[static_cast<std::size_t>(id)]; }
  [[nodiscard]] const std::vector<BinType>& bin_types() const { return bin_types_; }
  [[nodiscard]] const std::vector<ItemType>& item_types() const { return item_types_; }

  [[nodiscard]] BinPos number_of_bins() const { return static_cast<BinPos>(bin_type_ids_.size()); }
  [[nodiscard]] BinTypeId bin_type_id(BinPos pos) const { return bin_type_ids_[static_cast<std::size_t>(pos)]; }
  [[nodiscard]] const std::vector<BinTypeId>& bin_type_ids() const { return bin_type_ids_; }
  [[nodiscard]] double previous_bins_area(BinPos pos) const { return previous_bins_area_[static_cast<std::size_t>(pos)]; }

  [[nodiscard]] double total_bin_area() const { return total_bin_area_; }
  [[nodiscard]] double largest_bin_cost() const { return largest_bin_cost_; }
  [[nodiscard]] std::int32_t number_of_defects() const { return number_of_defects_; }
  [[nodiscard]] std::int64_t last_bin_with_fixed_items() const { return last_bin_with_fixed_items_; }
  [[nodiscard]] ItemPos number_of_items() const { return number_of_items_; }
  [[nodiscard]] std::int32_t number_of_fixed_items() const { return number_of_fixed_items_; }
  [[nodiscard]] std::int32_t number_of_rectangular_items() const { return number_of_rectangular_items_; }
  [[nodiscard]] std::int32_t number_of_circular_items() const { return number_of_circular_items_; }
  [[nodiscard]] double total_item_area() const { return total_item_area_; }
  [[nodiscard]] double total_item_profit() const { return total_item_profit_; }
  [[nodiscard]] double largest_item_profit() const { return largest_item_profit_; }
  [[nodiscard]] double smallest_item_area() const { return smallest_item_area_; }
  [[nodiscard]] double largest_item_area() const { return largest_item_area_; }
  [[nodiscard]] ItemTypeId max_efficiency_item_type_id() const { return max_efficiency_item_type_id_; }
  [[nodiscard]] std::int32_t largest_item_copies() const { return largest_item_copies_; }
  [[nodiscard]] bool item_copies_fill_largest_bin() const { return item_copies_fill_largest_bin_; }

  // The box of every outline of an item type, mirrored then rotated; form 0 the shapes as read,
  // 1 scaled, 2 inflated.
  [[nodiscard]] shape::BoundingBox item_type_bounds(ItemTypeId id, double angle, bool mirror, int form) const;
  // An item shape's scaled shape, mirrored when asked, then rotated.
  [[nodiscard]] shape::ShapeWithHoles item_shape_at_orientation(ItemTypeId id, std::int64_t shape_pos, double angle,
                                                               bool mirror) const;
  // Whether a quality rule lets an item lie on a defect type.
  [[nodiscard]] bool can_contain(std::int64_t quality_rule, std::int64_t defect_type) const;
  // The class of an item type: 0 circle, 1 square, 2 rectangle, 3 polygon, 4 several polygons,
  // 5 polygon with holes, 6 several polygons with holes, 7 with arcs.
  [[nodiscard]] int shape_class(ItemTypeId id) const;

  // The lattice patterns of every item type of 17 or more copies whose patterns are not yet
  // computed, from the candidate rotations in the first materialized bin's type; every item type
  // looked at is marked computed. The build leaves them to this call. With a stop, every no-fit
  // polygon, union and lattice check asks it (shape::BuildStopped ends the call).
  void compute_missing_lattice_patterns(shape::BuildStop* stop = nullptr);

 private:
  friend class InstanceBuilder;

  Objective objective_ = Objective::Default;
  Parameters parameters_;
  std::function<bool(const Solution&)> accept_solution_;
  std::vector<BinType> bin_types_;
  std::vector<ItemType> item_types_;
  std::vector<BinTypeId> bin_type_ids_;
  std::vector<double> previous_bins_area_;
  double total_bin_area_ = 0;
  double largest_bin_cost_ = 0;
  std::int32_t number_of_defects_ = 0;
  std::int64_t last_bin_with_fixed_items_ = -1;
  ItemPos number_of_items_ = 0;
  std::int32_t number_of_fixed_items_ = 0;
  std::int32_t number_of_rectangular_items_ = 0;
  std::int32_t number_of_circular_items_ = 0;
  double total_item_area_ = 0;
  double total_item_profit_ = 0;
  double largest_item_profit_ = 0;
  double smallest_item_area_ = std::numeric_limits<double>::infinity();
  double largest_item_area_ = 0;
  ItemTypeId max_efficiency_item_type_id_ = -1;
  std::int32_t largest_item_copies_ = 0;
  bool item_copies_fill_largest_bin_ = false;
};

class InstanceBuilder {
 public:
  InstanceBuilder();

  void set_objective(Objective objective) { instance_.objective_ = objective; }
  Parameters& parameters() { return instance_.parameters_; }

  BinTypeId add_bin_type(const shape::Shape& shape);
  DefectId add_defect(BinTypeId bin_type_id, std::int64_t type, const shape::ShapeWithHoles& shape);
  std::int64_t add_bin_type_resource(BinTypeId bin_type_id, double capacity, bool soft, double penalty);
  void add_resource_consumption(BinTypeId bin_type_id, std::int64_t resource_id, ItemTypeId item_type_id,
                                std::int32_t item_copy, double value);
  void add_fixed_item(BinTypeId bin_type_id, const FixedItem& fixed_item);
  ItemTypeId add_item_type(const std::vector<ItemShape>& shapes);
  void add_item_type_allowed_rotation(ItemTypeId item_type_id, double start, double end, bool mirror);

  void set_bin_type_cost(BinTypeId bin_type_id, double cost);
  void set_bin_type_copies(BinTypeId bin_type_id, std::int64_t copies);
  void set_bin_type_copies_min(BinTypeId bin_type_id, std::int64_t copies_min);
  void set_item_bin_minimum_spacing(BinTypeId bin_type_id, double spacing);
  void set_item_defect_minimum_spacing(BinTypeId bin_type_id, DefectId defect_id, double spacing);
  void set_item_type_copies(ItemTypeId item_type_id, std::int32_t copies);
  void set_item_type_copies_min(ItemTypeId item_type_id, std::int32_t copies_min);
  void set_item_type_profit(ItemTypeId item_type_id, double profit);

  BinTypeId copy_bin_type(const Instance& source, BinTypeId bin_type_id);
  ItemTypeId copy_item_type(const Instance& source, ItemTypeId item_type_id);

  void read_json(nlohmann::json json);
  Instance build();
  // The same build asking `stop` while it inflates item shapes and defects by their spacings
  // (the build computes no lattice patterns: Instance::compute_missing_lattice_patterns does);
  // a stop ends it by shape::BuildStopped.
  Instance build(shape::BuildStop& stop);

  [[nodiscard]] const std::vector<std::int32_t>& bin_type_id_mapping() const { return bin_type_id_mapping_; }
  [[nodiscard]] const std::vector<std::int32_t>& item_type_id_mapping() const { return item_type_id_mapping_; }
  [[nodiscard]] const Instance& instance() const { return instance_; }

 private:
  Instance instance_;
  std::vector<std::int32_t> bin_type_id_mapping_;
  std::vector<std::int32_t> item_type_id_mapping_;
  shape::BuildStop* stop_ = nullptr;  // set for the length of build(stop)
};

// Most bins one instance may materialise, and most angles one fitting search returns: both keep
// memory and time bounded whatever the input says.
inline constexpr std::int64_t maximum_number_of_bins = 1000000;
inline constexpr std::size_t maximum_number_of_fitting_angles = 4096;

// The smallest scale a built instance derives. The library compares against one absolute
// tolerance (1e-6), so a bin scaled down to 1024 would shrink parts on a very large sheet below
// it (a 100-unit part on a 10^9 sheet to 1e-4, its cross products to 1e-8). At 1/64 a one-unit
// step stays 1/64 and the cross product of two such steps 1/4096, far above the tolerance, while
// a side of 10^9 stays below 2^24, where every multiple of 1/64 is still an exact double.
inline constexpr double minimum_scale_value = 1.0 / 64;

// Shape descriptions of the instance text.
shape::Shape shape_from_json(const nlohmann::json& json);
shape::ShapeElement element_from_json(const nlohmann::json& json);
shape::ShapeWithHoles shape_with_holes_from_json(const nlohmann::json& json);
shape::Point read_point_json(const nlohmann::json& json);

// The convex hull of an item outline, arcs replaced from outside by segments first.
shape::Shape item_hull(const shape::Shape& outline);

// Candidate rotations per bin type, per item type.
std::vector<std::vector<std::vector<ItemTypeRotation>>> compute_item_type_rotations(const Instance& instance);

// The item at one orientation, its shapes united, in scaled units.
shape::ShapeWithHoles lattice_item_shape(const Instance& instance, ItemTypeId item_type_id,
                                         const ItemTypeRotation& rotation, shape::BuildStop* stop = nullptr);
// With a stop, every no-fit polygon, union and lattice check of the patterns asks it.
std::vector<ItemTypeLatticePattern> compute_lattice_patterns(const Instance& instance, ItemTypeId item_type_id,
                                                             const std::vector<ItemTypeRotation>& rotations,
                                                             shape::BuildStop* stop = nullptr);

}  // namespace treepacker::irregular
