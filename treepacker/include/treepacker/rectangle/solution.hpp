// File: treepacker/rectangle/solution.hpp
//
// The result record of every rectangle search: used bins with their copies and items, and running
// totals kept up to date as bins are added. `operator<` compares per objective; the solution
// builder fills bins first and computes every total in one pass at the end.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "treepacker/rectangle/instance.hpp"

namespace treepacker::rectangle {

// Profits compare with a relative tolerance of 1e-6.
bool strictly_greater(double a, double b);

struct SolutionBin {
  BinTypeId bin_type_id = -1;
  std::int64_t copies = 1;
  std::vector<SolutionItem> items;
  std::vector<double> group_weights;
  std::vector<double> group_weighted_x;
  std::vector<double> resource_usage;
};

class Solution {
 public:
  explicit Solution(const Instance& instance);

  const Instance& instance() const { return *instance_; }

  void add_bin(BinTypeId bin_type_id, std::int64_t copies);
  // Appends a copy of bin `bin_pos` of `other` with `copies` copies, ids mapped (empty map: kept).
  void append(const Solution& other, std::int64_t bin_pos, std::int64_t copies,
              const std::vector<BinTypeId>& bin_type_ids = {},
              const std::vector<ItemTypeId>& item_type_ids = {});
  // Adds bin `bin_pos` into the totals; every bin exactly once, the last bin last.
  void update_indicators(std::int64_t bin_pos);

  // True when `other` is strictly better than this solution.
  bool operator<(const Solution& other) const;

  bool check_passed() const { return check_passed_; }
  bool feasible() const { return feasible_; }
  const std::vector<SolutionBin>& bins() const { return bins_; }
  std::int64_t number_of_different_bins() const { return static_cast<std::int64_t>(bins_.size()); }
  const SolutionBin& bin(std::int64_t bin_pos) const {
    return bins_[static_cast<std::size_t>(bin_pos)];
  }
  std::int64_t number_of_bins() const { return number_of_bins_; }
  std::int32_t number_of_items() const { return number_of_items_; }
  Area area() const { return area_; }
  double leftover_value() const { return leftover_value_; }
  Area bin_area() const { return bin_area_; }
  double bin_weight() const { return bin_weight_; }
  Area item_area() const { return item_area_; }
  double item_weight() const { return item_weight_; }
  double profit() const { return profit_; }
  double cost() const { return cost_; }
  Length x_max() const { return x_max_; }
  Length y_max() const { return y_max_; }
  const std::vector<std::int64_t>& bin_copies() const { return bin_copies_; }
  const std::vector<std::int32_t>& item_copies() const { return item_copies_; }
  std::int32_t item_copies(ItemTypeId id) const { return item_copies_[static_cast<std::size_t>(id)]; }
  std::int32_t number_of_item_types_below_minimum() const {
    return number_of_item_types_below_minimum_;
  }
  bool copies_within_limits() const { return copies_within_limits_; }
  bool resources_within_limits() const { return resources_within_limits_; }
  double middle_axle_overweight() const { return middle_axle_overweight_; }
  double rear_axle_overweight() const { return rear_axle_overweight_; }

  Area waste() const { return area_ - item_area_; }
  double waste_percentage() const {
    return area_ == 0 ? 0.0 : static_cast<double>(waste()) / static_cast<double>(area_);
  }
  Area full_waste() const { return bin_area_ - item_area_; }
  double full_waste_percentage() const {
    return bin_area_ == 0 ? 0.0 : static_cast<double>(full_waste()) / static_cast<double>(bin_area_);
  }
  double area_load() const {
    return static_cast<double>(item_area_) / static_cast<double>(instance_->bin_area());
  }
  double weight_load() const { return item_weight_ / instance_->bin_weight(); }

  nlohmann::json to_json() const;

 private:
  friend class SolutionBuilder;

  const Instance* instance_;
  bool check_passed_ = true;
  bool feasible_ = true;
  std::vector<SolutionBin> bins_;
  std::int64_t number_of_bins_ = 0;
  std::int32_t number_of_items_ = 0;
  Area area_ = 0;
  double leftover_value_ = 0;
  Area bin_area_ = 0;
  double bin_weight_ = 0;
  Area item_area_ = 0;
  double item_weight_ = 0;
  double profit_ = 0;
  double cost_ = 0;
  Length x_max_ = 0;
  Length y_max_ = 0;
  std::vector<std::int64_t> bin_copies_;
  std::vector<std::int32_t> item_copies_;
  std::int32_t number_of_item_types_below_minimum_ = 0;
  bool copies_within_limits_ = true;
  bool resources_within_limits_ = true;
  double middle_axle_overweight_ = 0;
  double rear_axle_overweight_ = 0;
};

// Builds a solution from explicit placements; checks ids and rotation, not geometry.
class SolutionBuilder {
 public:
  explicit SolutionBuilder(const Instance& instance) : solution_(instance) {}

  std::int64_t add_bin(BinTypeId bin_type_id, std::int64_t copies);
  void add_item(std::int64_t bin_pos, ItemTypeId item_type_id, Point bl_corner, bool rotate);
  Solution build();

 private:
  Solution solution_;
};

}  // namespace treepacker::rectangle
