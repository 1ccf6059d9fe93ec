// File: treepacker/irregular/solution.hpp
//
// A layout of the polygon packing instance: bins in some number of copies holding placed items,
// with totals kept as bins are completed, the comparison per objective, and the builder that
// assembles a solution item by item.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "treepacker/irregular/instance.hpp"

namespace treepacker::irregular {

struct SolutionItem {
  ItemTypeId item_type_id = -1;
  shape::Point bl_corner;
  double angle = 0;
  bool mirror = false;
  bool fixed = false;
};

struct SolutionBin {
  BinTypeId bin_type_id = -1;
  std::int64_t copies = 1;
  std::vector<SolutionItem> items;
  double item_area = 0;
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  double y_min = std::numeric_limits<double>::infinity();
  double y_max = -std::numeric_limits<double>::infinity();
  std::vector<double> resource_usage;
};

class Solution {
 public:
  explicit Solution(const Instance& instance);

  [[nodiscard]] const Instance& instance() const { return *instance_; }
  [[nodiscard]] bool feasible() const { return feasible_; }
  [[nodiscard]] const std::vector<SolutionBin>& bins() const { return bins_; }
  [[nodiscard]] BinPos number_of_different_bins() const { return static_cast<BinPos>(bins_.size()); }
  [[nodiscard]] BinPos number_of_bins() const { return number_of_bins_; }
  [[nodiscard]] ItemPos number_of_items() const { return number_of_items_; }
  [[nodiscard]] double leftover_value() const { return leftover_value_; }
  [[nodiscard]] double bin_area() const { return bin_area_; }
  [[nodiscard]] double item_area() const { return item_area_; }
  [[nodiscard]] double profit() const { return profit_; }
  [[nodiscard]] double cost() const { return cost_; }
  [[nodiscard]] double x_min() const { return x_min_; }
  [[nodiscard]] double x_max() const { return x_max_; }
  [[nodiscard]] double y_min() const { return y_min_; }
  [[nodiscard]] double y_max() const { return y_max_; }
  [[nodiscard]] const std::vector<std::int64_t>& bin_copies() const { return bin_copies_; }
  [[nodiscard]] const std::vector<std::int32_t>& item_copies() const { return item_copies_; }
  [[nodiscard]] std::int32_t item_copies(ItemTypeId id) const { return item_copies_[static_cast<std::size_t>(id)]; }
  [[nodiscard]] bool resources_respected() const { return resources_respected_; }

  BinPos add_bin(BinTypeId bin_type_id, std::int64_t copies);
  BinPos append_bin(const Solution& source, BinPos bin_pos, std::int64_t copies,
                    const std::vector<BinTypeId>& bin_type_ids, const std::vector<ItemTypeId>& item_type_ids);

  // True when `other` is strictly better than this solution.
  bool operator<(const Solution& other) const;
  [[nodiscard]] double open_dimension_xy_area() const;
  [[nodiscard]] nlohmann::json to_json() const;

 private:
  friend class SolutionBuilder;
  void account_bin(BinPos pos);

  const Instance* instance_;
  bool accepted_ = true;
  bool feasible_ = true;
  bool resources_respected_ = true;
  std::vector<SolutionBin> bins_;
  BinPos number_of_bins_ = 0;
  ItemPos number_of_items_ = 0;
  double leftover_value_ = 0;
  double leftover_value_scaled_ = 0;
  double bin_area_ = 0;
  double item_area_ = 0;
  double profit_ = 0;
  double cost_ = 0;
  double x_min_ = std::numeric_limits<double>::infinity();
  double y_min_ = std::numeric_limits<double>::infinity();
  double x_max_ = -std::numeric_limits<double>::infinity();
  double y_max_ = -std::numeric_limits<double>::infinity();
  std::vector<std::int64_t> bin_copies_;
  std::vector<std::int32_t> item_copies_;
  std::int32_t item_types_below_minimum_ = 0;
  bool item_copies_within_limits_ = true;
};

class SolutionBuilder {
 public:
  explicit SolutionBuilder(const Instance& instance) : solution_(instance) {}
  BinPos add_bin(BinTypeId bin_type_id, std::int64_t copies);
  void add_item(BinPos bin_pos, ItemTypeId item_type_id, const shape::Point& bl_corner, double angle, bool mirror,
                bool fixed);
  Solution build();

 private:
  Solution solution_;
};

// The consumption of copy k of an item type from one resource: 0 without an entry, else the
// entry's value k, or its last value beyond its end.
double resource_consumption(const BinTypeResource& resource, ItemTypeId item_type_id, std::int64_t k);

// The free area of a bin outside the box of its items, measured from the mode's side.
double leftover_value(LeftoverMode mode, const shape::BoundingBox& bin_box, double x_min, double x_max, double y_min,
                      double y_max, double fallback);

// a > b beyond a relative 1e-6.
bool strictly_greater(double a, double b);

}  // namespace treepacker::irregular
