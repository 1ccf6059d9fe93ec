/*
 * Keeps the running totals of a packing of rectangles into bins, derives feasibility from them and
 * ranks two packings under the instance's objective. Bins enter through Solution, which counts a
 * bin as soon as it is added, or through SolutionBuilder, which collects bins and items and counts
 * them in build(). Both ways meet in update_indicators, which adds one bin's share to the shared
 * totals and refreshes the flags that operator< reads. Since it adds rather than recomputes, it
 * has to run once per bin, in index order.
 */
#include "treepacker/rectangle/solution.hpp"

#include <algorithm>
#include <cmath>

#include "treepacker/errors.hpp"

namespace treepacker::rectangle {

// Two lever balances: moments about the trailer's rear axle give the force on the harness, moments
// about the front axle pass that force on to the middle axle, and the rear axle carries what the
// harness does not. For a truck, weight is a divisor and must not be zero.
AxleWeights axle_weights(const SemiTrailerTruckData& truck, double weight, double weighted_x) {
  if (!truck.is_semi_trailer_truck) return {};
  const auto d = [](Length v) { return static_cast<double>(v); };
  const double xg = weighted_x / weight;
  // xg is measured from the load start, which lies ahead of the harness, hence the plus sign. With
  // 10 from harness to rear axle, 2 to the load start, xg 4, weight 100 and a trailer of 20 with
  // its gravity centre 5 from the rear axle, harness = (8 * 100 + 5 * 20) / 10 = 90 and out.rear =
  // 20 + 100 - 90 = 30.
  const double harness = ((d(truck.harness_to_rear_axle_distance) +
                           d(truck.harness_to_load_start_distance) - xg) *
                              weight +
                          d(truck.rear_axle_to_trailer_gravity_center_distance) * truck.trailer_weight) /
                         d(truck.harness_to_rear_axle_distance);
  AxleWeights out;
  out.middle = (d(truck.front_axle_to_tractor_gravity_center_distance) * truck.tractor_weight +
                d(truck.front_axle_to_harness_distance) * harness) /
               d(truck.front_to_middle_axle_distance);
  out.rear = truck.trailer_weight + weight - harness;
  return out;
}

// The margin is relative to the larger value, so sums that differ by rounding count as equal:
// 100.00005 against 100 gives 5e-7 and false, 100.001 gives 1e-5 and true. If the larger value is
// zero or infinite, the plain difference is tested instead.
bool strictly_greater(double a, double b) {
  if (a == b) return false;
  double m = std::max(a, b);
  if (m != 0 && std::isfinite(m)) return (a - b) / m > 1e-6;
  return (a - b) > 1e-6;
}

// The address of the instance is kept, not a copy, so the instance must outlive the solution. An
// empty solution is feasible only if no item type has a positive copies_min.
Solution::Solution(const Instance& instance)
    : instance_(&instance),
      bin_copies_(static_cast<std::size_t>(instance.number_of_bin_types()), 0),
      item_copies_(static_cast<std::size_t>(instance.number_of_item_types()), 0) {
  for (const ItemType& it : instance.item_types()) {
    if (it.copies_min > 0) ++number_of_item_types_below_minimum_;
  }
  feasible_ = number_of_item_types_below_minimum_ == 0;
}

void Solution::add_bin(BinTypeId bin_type_id, std::int64_t copies) {
  SolutionBin bin;
  bin.bin_type_id = bin_type_id;
  bin.copies = copies;
  bins_.push_back(std::move(bin));
  update_indicators(number_of_different_bins() - 1);
}

// Copies one bin of another solution and translates its ids through the two tables, which are
// indexed by the old id; an empty table keeps the ids. src is last read before push_back, so
// growing bins_ cannot disturb the copy.
void Solution::append(const Solution& other, std::int64_t bin_pos, std::int64_t copies,
                      const std::vector<BinTypeId>& bin_type_ids,
                      const std::vector<ItemTypeId>& item_type_ids) {
  const SolutionBin& src = other.bin(bin_pos);
  SolutionBin bin;
  bin.bin_type_id = bin_type_ids.empty() ? src.bin_type_id
                                         : bin_type_ids[static_cast<std::size_t>(src.bin_type_id)];
  bin.copies = copies;
  bin.items.reserve(src.items.size());
  for (const SolutionItem& item : src.items) {
    SolutionItem copy = item;
    if (!item_type_ids.empty()) {
      copy.item_type_id = item_type_ids[static_cast<std::size_t>(item.item_type_id)];
    }
    bin.items.push_back(copy);
  }
  bins_.push_back(std::move(bin));
  update_indicators(number_of_different_bins() - 1);
}

// A second call for the same bin would count its copies, cost and items twice. x_max_ and y_max_
// are cleared in each call and filled only for the last bin, so that bin has to be processed last.
void Solution::update_indicators(std::int64_t bin_pos) {
  const Instance& in = *instance_;
  SolutionBin& b = bins_[static_cast<std::size_t>(bin_pos)];
  const BinType& t = in.bin_type(b.bin_type_id);
  const bool last = bin_pos == number_of_different_bins() - 1;
  b.group_weights.assign(static_cast<std::size_t>(in.number_of_groups()), 0.0);
  b.group_weighted_x.assign(static_cast<std::size_t>(in.number_of_groups()), 0.0);
  b.resource_usage.assign(t.resources.size(), 0.0);

  bin_copies_[static_cast<std::size_t>(b.bin_type_id)] += b.copies;
  number_of_bins_ += b.copies;
  cost_ += static_cast<double>(b.copies) * t.cost;
  bin_weight_ += static_cast<double>(b.copies) * t.maximum_weight;
  bin_area_ += t.x * t.y * b.copies;

  x_max_ = 0;
  y_max_ = 0;
  std::vector<std::int64_t> seen(static_cast<std::size_t>(in.number_of_item_types()), 0);
  const SemiTrailerTruckData& truck = t.semi_trailer_truck_data;
  for (const SolutionItem& item : b.items) {
    const ItemType& it = in.item_type(item.item_type_id);
    Length x = item.bl_corner.x;
    Length y = item.bl_corner.y;
    Length xe = x + (item.rotate ? it.y : it.x);
    Length ye = y + (item.rotate ? it.x : it.y);
    item_area_ += it.x * it.y * b.copies;
    item_weight_ += static_cast<double>(b.copies) * it.weight;
    profit_ += static_cast<double>(b.copies) * it.profit;
    number_of_items_ += static_cast<std::int32_t>(b.copies);
    item_copies_[static_cast<std::size_t>(item.item_type_id)] += static_cast<std::int32_t>(b.copies);

    if (!t.resources.empty()) {
      for (ResourceId r : it.resource_ids[static_cast<std::size_t>(b.bin_type_id)]) {
        const Resource& res = t.resources[static_cast<std::size_t>(r)];
        double u = b.resource_usage[static_cast<std::size_t>(r)];
        // seen holds how many items of this type came earlier in the bin, so consumption can
        // depend on the rank: the third item of a type is asked for with 2.
        double nu = u + res.consumption(item.item_type_id,
                                        seen[static_cast<std::size_t>(item.item_type_id)]);
        b.resource_usage[static_cast<std::size_t>(r)] = nu;
        if (nu > res.capacity) {
          // A hard limit clears a flag that this method does not set again, so one overrun keeps
          // the solution infeasible. A soft limit costs its penalty at the step that crosses it:
          // with capacity 10, going from 8 to 12 pays, going on from 12 to 15 does not.
          if (!res.soft) {
            resources_within_limits_ = false;
          } else if (!(u > res.capacity)) {
            profit_ -= res.penalty;
          }
        }
      }
    }
    ++seen[static_cast<std::size_t>(item.item_type_id)];

    middle_axle_overweight_ = 0;
    rear_axle_overweight_ = 0;
    // An item counts for its own group and the lower ones, so entry g is the weight of the items
    // with group_id g or above. An item of group 2 adds to entries 0, 1 and 2.
    for (std::int32_t g = 0; g <= it.group_id; ++g) {
      b.group_weights[static_cast<std::size_t>(g)] += it.weight;
      double w = b.group_weights[static_cast<std::size_t>(g)];
      b.group_weighted_x[static_cast<std::size_t>(g)] +=
          (static_cast<double>(xe - x) * 0.5 + static_cast<double>(x)) * it.weight;
      const AxleWeights axles =
          axle_weights(truck, w, b.group_weighted_x[static_cast<std::size_t>(g)]);
      const double m = axles.middle;
      const double q = axles.rear;
      // The factor leaves a slack of one part in 10^9, so rounding does not report a load that is
      // exactly at the limit.
      if (m > truck.middle_axle_maximum_weight * 1.000000001) {
        middle_axle_overweight_ += m - truck.middle_axle_maximum_weight;
      }
      if (q > truck.rear_axle_maximum_weight * 1.000000001) {
        rear_axle_overweight_ += q - truck.rear_axle_maximum_weight;
      }
    }
    if (last) {
      x_max_ = std::max(x_max_, xe);
      y_max_ = std::max(y_max_, ye);
      // The last bin counts by the box around its items, the others in full. Two copies of a 10 by
      // 10 bin with x_max_ 6 and y_max_ 10 give 60 + 200 - 100 = 160; the leftover is 40 in Area
      // mode and 4 in X mode.
      area_ = x_max_ * y_max_ + bin_area_ - t.x * t.y;
      switch (in.leftover_mode()) {
        case LeftoverMode::Area:
          leftover_value_ = static_cast<double>(t.x * t.y - x_max_ * y_max_);
          break;
        case LeftoverMode::X: leftover_value_ = static_cast<double>(t.x - x_max_); break;
        case LeftoverMode::Y: leftover_value_ = static_cast<double>(t.y - y_max_); break;
      }
    }
  }

  number_of_item_types_below_minimum_ = 0;
  copies_within_limits_ = true;
  for (ItemTypeId j = 0; j < in.number_of_item_types(); ++j) {
    const ItemType& it = in.item_type(j);
    if (item_copies_[static_cast<std::size_t>(j)] < it.copies_min) {
      ++number_of_item_types_below_minimum_;
    }
    if (item_copies_[static_cast<std::size_t>(j)] > it.copies) copies_within_limits_ = false;
  }
  // Runs once the totals and copy counts include this bin, since the check receives the solution
  // itself; feasible_ still has its earlier value here.
  check_passed_ = in.solution_check()(*this);
  feasible_ = copies_within_limits_ && check_passed_ && resources_within_limits_ &&
              number_of_item_types_below_minimum_ == 0;
}

// a < b means that b is the better one. The objective is consulted only when both are feasible;
// otherwise a feasible b beats an infeasible a and an infeasible b beats nothing.
bool Solution::operator<(const Solution& b) const {
  const Solution& a = *this;
  if (!b.feasible()) return false;
  if (!a.feasible()) return true;
  switch (instance_->objective()) {
    case Objective::Default:
      if (strictly_greater(b.profit(), a.profit())) return true;
      if (strictly_greater(a.profit(), b.profit())) return false;
      return b.waste() < a.waste();
    case Objective::BinPacking: return b.number_of_bins() < a.number_of_bins();
    case Objective::BinPackingWithLeftovers:
      if (b.number_of_bins() != a.number_of_bins()) return b.number_of_bins() < a.number_of_bins();
      return b.leftover_value() - a.leftover_value() > 1e-6;
    case Objective::OpenDimensionX: return b.x_max() < a.x_max();
    case Objective::OpenDimensionY: return b.y_max() < a.y_max();
    case Objective::Knapsack:
    case Objective::Feasibility: return strictly_greater(b.profit(), a.profit());
    case Objective::VariableSizedBinPacking: {
      if (a.cost() == b.cost()) return false;
      double m = std::min(a.cost(), b.cost());
      if (m != 0 && std::isfinite(m)) return (a.cost() - b.cost()) / m > 1e-6;
      return (a.cost() - b.cost()) > 1e-6;
    }
    case Objective::SequentialOneDimensionalRectangleSubproblem: {
      if (strictly_greater(a.profit(), b.profit()) || strictly_greater(b.profit(), a.profit())) {
        return strictly_greater(b.profit(), a.profit());
      }
      // Each overweight loses its fraction before the sum, so 0.9 on both axles counts as 0 and
      // such loads are told apart by x_max().
      auto overload = [](const Solution& s) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(s.middle_axle_overweight())) +
               static_cast<std::int64_t>(static_cast<std::int32_t>(s.rear_axle_overweight()));
      };
      if (overload(a) != overload(b)) return overload(b) < overload(a);
      return b.x_max() < a.x_max();
    }
    default: break;
  }
  throw_logic_error(__PRETTY_FUNCTION__, std::string(": does not support objective \"") +
                                             objective_name(instance_->objective()) + "\".");
}

nlohmann::json Solution::to_json() const {
  return nlohmann::json{
      {"NumberOfItems", number_of_items_},
      {"ItemArea", item_area_},
      {"ItemWeight", item_weight_},
      {"ItemProfit", profit_},
      {"NumberOfBins", number_of_bins_},
      {"BinArea", bin_area_},
      {"BinWeight", bin_weight_},
      {"BinCost", cost_},
      {"Waste", waste()},
      {"WastePercentage", waste_percentage()},
      {"FullWaste", full_waste()},
      {"FullWastePercentage", full_waste_percentage()},
      {"AreaLoad", area_load()},
      {"WeightLoad", weight_load()},
      {"XMax", x_max_},
      {"YMax", y_max_},
      {"LeftoverValue", leftover_value_},
  };
}

std::int64_t SolutionBuilder::add_bin(BinTypeId bin_type_id, std::int64_t copies) {
  SolutionBin bin;
  bin.bin_type_id = bin_type_id;
  bin.copies = copies;
  solution_.bins_.push_back(std::move(bin));
  // The index is what add_item expects. The totals wait for build(), because update_indicators has
  // to see the finished item list.
  return solution_.number_of_different_bins() - 1;
}

// Ids and rotation are checked before anything is stored. Whether the item fits the bin or
// overlaps another is not examined here, so the caller has to see to it.
void SolutionBuilder::add_item(std::int64_t bin_pos, ItemTypeId item_type_id, Point bl_corner,
                               bool rotate) {
  const char* sig = __PRETTY_FUNCTION__;
  if (bin_pos < 0 || bin_pos >= solution_.number_of_different_bins()) {
    throw_invalid_argument(sig, ": invalid 'bin_pos'; bin_pos: " + num(bin_pos) +
                                    "; number_of_different_bins(): " +
                                    num(solution_.number_of_different_bins()) + ".");
  }
  const Instance& in = solution_.instance();
  if (item_type_id < 0 || item_type_id >= in.number_of_item_types()) {
    throw_invalid_argument(sig, ": invalid 'item_type_id'; item_type_id: " + num(item_type_id) +
                                    ".");
  }
  if (rotate && in.item_type(item_type_id).oriented) {
    throw_invalid_argument(sig, ": item type " + num(item_type_id) + " cannot be rotated.");
  }
  solution_.bins_[static_cast<std::size_t>(bin_pos)].items.push_back(
      SolutionItem{item_type_id, bl_corner, rotate});
}

Solution SolutionBuilder::build() {
  for (std::int64_t i = 0; i < solution_.number_of_different_bins(); ++i) {
    solution_.update_indicators(i);
  }
  Solution out = std::move(solution_);
  // The moved-from member is replaced by an empty solution on the same instance, so the builder
  // can be used again.
  solution_ = Solution(out.instance());
  return out;
}

}  // namespace treepacker::rectangle
