// File: treepacker/rectangle/instance.hpp
//
// The immutable description of one rectangle packing problem, and the checked builder that is the
// only way to make one. Lengths and areas are 64-bit integers; profits, costs, weights and
// resource amounts are doubles. The builder refuses bad input with std::invalid_argument whose
// text is the operation's signature, the rule and the offending values.
//
//   InstanceBuilder b;
//   b.set_objective(Objective::Knapsack);
//   auto bin = b.add_bin_type(100, 50);
//   auto item = b.add_item_type(30, 20, false);
//   b.set_item_type_copies(item, 3);
//   Instance instance = b.build();
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <vector>

#include "treepacker/objective.hpp"

namespace treepacker::rectangle {

using Length = std::int64_t;
using Area = std::int64_t;
using BinTypeId = std::int32_t;
using ItemTypeId = std::int32_t;
using ResourceId = std::int64_t;

class Solution;

// Bottom-left corner of a placed item.
struct Point {
  Length x = 0;
  Length y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One placed item of a bin.
struct SolutionItem {
  ItemTypeId item_type_id = -1;
  Point bl_corner;
  bool rotate = false;
};

// Axle-load data of a bin type that is a semi-trailer truck.
struct SemiTrailerTruckData {
  bool is_semi_trailer_truck = false;
  double tractor_weight = 0;
  Length front_to_middle_axle_distance = 0;
  Length front_axle_to_tractor_gravity_center_distance = 0;
  Length front_axle_to_harness_distance = 0;
  double trailer_weight = 0;
  Length harness_to_rear_axle_distance = 0;
  Length rear_axle_to_trailer_gravity_center_distance = 0;
  Length harness_to_load_start_distance = 0;
  double rear_axle_maximum_weight = std::numeric_limits<double>::max();
  double middle_axle_maximum_weight = std::numeric_limits<double>::max();
};

// Middle and rear axle weights of a semi-trailer truck loaded with `weight`, whose weight times
// centre x sums to `weighted_x`; both 0 for a bin that is not a truck.
struct AxleWeights {
  double middle = 0;
  double rear = 0;
};
AxleWeights axle_weights(const SemiTrailerTruckData& truck, double weight, double weighted_x);

// An obstacle inside every copy of a bin type.
struct Defect {
  BinTypeId bin_type_id = -1;
  Length x = 0;
  Length y = 0;
  Length width = 0;
  Length height = 0;
};

// A capacity of a bin type consumed by items; consumptions[item type][copy index].
struct Resource {
  double capacity = 0;
  std::vector<std::vector<double>> consumptions;
  bool soft = false;
  double penalty = 0;

  // Consumption of copy `copy` of `item_type_id`: the row's last entry past its end, 0 without a row.
  double consumption(ItemTypeId item_type_id, std::int64_t copy) const {
    if (item_type_id < 0 || static_cast<std::size_t>(item_type_id) >= consumptions.size()) return 0;
    const auto& row = consumptions[static_cast<std::size_t>(item_type_id)];
    if (row.empty()) return 0;
    if (copy < 0) copy = 0;
    return static_cast<std::size_t>(copy) < row.size() ? row[static_cast<std::size_t>(copy)]
                                                        : row.back();
  }
};

struct BinType {
  Length x = 0;
  Length y = 0;
  double cost = 0;
  std::int64_t copies = 1;
  std::int64_t copies_min = 0;
  double maximum_weight = std::numeric_limits<double>::infinity();
  SemiTrailerTruckData semi_trailer_truck_data;
  std::vector<std::int64_t> eligibility_ids;
  std::vector<Defect> defects;
  std::vector<Resource> resources;
  std::vector<SolutionItem> fixed_items;
  std::vector<ItemTypeId> item_type_ids;

  Area area() const { return x * y; }
};

struct ItemType {
  Length x = 0;
  Length y = 0;
  double profit = 0;
  std::int32_t copies = 1;
  std::int32_t copies_min = -1;
  std::int32_t group_id = 0;
  bool oriented = false;
  double weight = 0;
  std::int64_t eligibility_id = -1;
  std::vector<std::vector<ResourceId>> resource_ids;  // per bin type
  std::int32_t fixed_copies = 0;

  Area area() const { return x * y; }
};

struct Group {
  std::vector<ItemTypeId> item_type_ids;
  std::int32_t number_of_items = 0;
};

using SolutionCheck = std::function<bool(const Solution&)>;

class InstanceBuilder;

class Instance {
 public:
  Objective objective() const { return objective_; }
  UnloadingConstraint unloading_constraint() const { return unloading_constraint_; }
  LeftoverMode leftover_mode() const { return leftover_mode_; }
  const SolutionCheck& solution_check() const { return solution_check_; }

  BinTypeId number_of_bin_types() const { return static_cast<BinTypeId>(bin_types_.size()); }
  ItemTypeId number_of_item_types() const { return static_cast<ItemTypeId>(item_types_.size()); }
  const BinType& bin_type(BinTypeId id) const { return bin_types_[static_cast<std::size_t>(id)]; }
  const ItemType& item_type(ItemTypeId id) const {
    return item_types_[static_cast<std::size_t>(id)];
  }
  const std::vector<BinType>& bin_types() const { return bin_types_; }
  const std::vector<ItemType>& item_types() const { return item_types_; }

  // One entry per bin copy: the bin types in id order, each repeated by its copies.
  std::int64_t number_of_bins() const { return static_cast<std::int64_t>(bin_type_ids_.size()); }
  BinTypeId bin_type_id(std::int64_t bin_pos) const {
    return bin_type_ids_[static_cast<std::size_t>(bin_pos)];
  }
  const std::vector<BinTypeId>& bin_type_ids() const { return bin_type_ids_; }
  Area previous_bins_area(std::int64_t bin_pos) const {
    return previous_bins_area_[static_cast<std::size_t>(bin_pos)];
  }

  Area bin_area() const { return bin_area_; }
  Length total_bin_width() const { return total_bin_width_; }
  Length total_bin_height() const { return total_bin_height_; }
  double bin_weight() const { return bin_weight_; }
  double largest_bin_cost() const { return largest_bin_cost_; }
  std::int32_t number_of_defects() const { return number_of_defects_; }

  std::int32_t number_of_items() const { return number_of_items_; }
  const std::vector<Group>& groups() const { return groups_; }
  std::int32_t number_of_groups() const { return static_cast<std::int32_t>(groups_.size()); }
  Area item_area() const { return item_area_; }
  Length total_item_width() const { return total_item_width_; }
  Length total_item_height() const { return total_item_height_; }
  Length smallest_item_height() const { return smallest_item_height_; }
  Length smallest_item_width() const { return smallest_item_width_; }
  double item_weight() const { return item_weight_; }
  double item_profit() const { return item_profit_; }
  double largest_item_profit() const { return largest_item_profit_; }
  ItemTypeId max_efficiency_item_type_id() const { return max_efficiency_item_type_id_; }
  std::int32_t largest_item_copies() const { return largest_item_copies_; }
  bool copies_unbounded() const { return copies_unbounded_; }

  // A description of the instance; level 1 the totals, level 2 also the type tables.
  std::ostream& format(std::ostream& os, int verbosity_level) const;

 private:
  friend class InstanceBuilder;

  Objective objective_ = Objective::BinPacking;
  UnloadingConstraint unloading_constraint_ = UnloadingConstraint::None;
  LeftoverMode leftover_mode_ = LeftoverMode::Area;
  SolutionCheck solution_check_ = [](const Solution&) { return true; };
  std::vector<BinType> bin_types_;
  std::vector<ItemType> item_types_;

  std::vector<BinTypeId> bin_type_ids_;
  std::vector<Area> previous_bins_area_;
  Area bin_area_ = 0;
  Length total_bin_width_ = 0;
  Length total_bin_height_ = 0;
  double bin_weight_ = 0;
  double largest_bin_cost_ = 0;
  std::int32_t number_of_defects_ = 0;
  std::int32_t number_of_items_ = 0;
  std::vector<Group> groups_;
  Area item_area_ = 0;
  Length total_item_width_ = 0;
  Length total_item_height_ = 0;
  Length smallest_item_height_ = std::numeric_limits<Length>::max();
  Length smallest_item_width_ = std::numeric_limits<Length>::max();
  double item_weight_ = 0;
  double item_profit_ = 0;
  double largest_item_profit_ = 0;
  ItemTypeId max_efficiency_item_type_id_ = -1;
  std::int32_t largest_item_copies_ = 0;
  bool copies_unbounded_ = true;
};

class InstanceBuilder {
 public:
  InstanceBuilder() = default;

  void set_objective(Objective objective) { instance_.objective_ = objective; }
  void set_unloading_constraint(UnloadingConstraint c) { instance_.unloading_constraint_ = c; }
  void set_leftover_mode(LeftoverMode mode) { instance_.leftover_mode_ = mode; }
  void set_solution_check(SolutionCheck check) { instance_.solution_check_ = std::move(check); }

  BinTypeId add_bin_type(Length x, Length y);
  void set_bin_type_cost(BinTypeId bin_type_id, double cost);
  void set_bin_type_copies(BinTypeId bin_type_id, std::int64_t copies);
  void set_bin_type_copies_min(BinTypeId bin_type_id, std::int64_t copies_min);
  void set_bin_type_maximum_weight(BinTypeId bin_type_id, double maximum_weight);
  void set_bin_type_semi_trailer_truck_parameters(BinTypeId bin_type_id,
                                                  const SemiTrailerTruckData& data);
  void add_bin_type_eligibility(BinTypeId bin_type_id, std::int64_t eligibility_id);
  std::int32_t add_defect(BinTypeId bin_type_id, Length x, Length y, Length width, Length height);
  ResourceId add_bin_type_resource(BinTypeId bin_type_id, double capacity, bool soft,
                                   double penalty);
  void add_resource_consumption(BinTypeId bin_type_id, ResourceId resource_id,
                                ItemTypeId item_type_id, std::int32_t item_copy,
                                double consumption);
  // Fixed items of every copy of a bin type (read by build and the value correction).
  void add_bin_type_fixed_item(BinTypeId bin_type_id, const SolutionItem& item);

  ItemTypeId add_item_type(Length x, Length y, bool oriented);
  void set_item_type_profit(ItemTypeId item_type_id, double profit);
  void set_item_type_copies(ItemTypeId item_type_id, std::int32_t copies);
  void set_item_type_group(ItemTypeId item_type_id, std::int32_t group_id);
  void set_item_type_weight(ItemTypeId item_type_id, double weight);
  void set_item_type_eligibility(ItemTypeId item_type_id, std::int64_t eligibility_id);

  BinTypeId add_bin_type_from(const Instance& source, BinTypeId source_bin_type_id);
  ItemTypeId add_item_type_from(const Instance& source, ItemTypeId source_item_type_id);

  // The copying operations' maps: source id -> new id, -1 where nothing was copied.
  const std::vector<BinTypeId>& bin_type_id_map() const { return bin_type_id_map_; }
  const std::vector<ItemTypeId>& item_type_id_map() const { return item_type_id_map_; }

  Instance build();

 private:
  Instance instance_;
  std::vector<BinTypeId> bin_type_id_map_;
  std::vector<ItemTypeId> item_type_id_map_;
};

// The same instance with x and y exchanged (ids and bin positions unchanged).
Instance build_transposed_instance(const Instance& instance);
// The same operation under the name the irregular side's texts use.
inline Instance transpose_instance(const Instance& instance) { return build_transposed_instance(instance); }

}  // namespace treepacker::rectangle
