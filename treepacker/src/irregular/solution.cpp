/*
 * Keeps the running totals of an irregular packing and ranks two packings under the instance's
 * objective. Each bin enters through account_bin, which adds its cost, area, profit, copies,
 * resource use and bounds to the totals and then works out feasibility afresh. Solution::add_bin
 * and append_bin account for a bin as soon as it is stored, while SolutionBuilder gathers bins and
 * items first and accounts for them in build(). As account_bin only adds to the totals, it must
 * run once per bin, after the bin's items are in place. The extents and the leftover value
 * describe the last bin alone.
 */
#include "treepacker/irregular/solution.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <nlohmann/json.hpp>

#include "treepacker/errors.hpp"

namespace treepacker::irregular {

// What the copy with zero-based index k of an item type consumes. The last entry of the row stands
// for all later copies: with a row {5, 3}, k = 0 gives 5, and k = 1 and k = 2 both give 3. A type
// without a row, or with an empty one, consumes nothing.
double resource_consumption(const BinTypeResource& resource, ItemTypeId item_type_id, std::int64_t k) {
  if (item_type_id < 0 || static_cast<std::size_t>(item_type_id) >= resource.consumptions.size()) return 0;
  const auto& row = resource.consumptions[static_cast<std::size_t>(item_type_id)];
  if (row.empty()) return 0;
  if (k >= 0 && static_cast<std::size_t>(k) < row.size()) return row[static_cast<std::size_t>(k)];
  return row.back();
}

// The bin's bounding area less the rectangle that reaches from the mode's corner or side to the
// far edge of the items. For a 10 by 6 bin at the origin with x_max 7 and y_max 4, BottomLeft
// gives 60 - 7 * 4 = 32, while Left blocks the full height and gives 60 - 7 * 6 = 18. A mode
// without a case returns the fallback.
double leftover_value(LeftoverMode mode, const shape::BoundingBox& b, double x_min, double x_max, double y_min,
                      double y_max, double fallback) {
  const double a = (b.x_max - b.x_min) * (b.y_max - b.y_min);
  switch (mode) {
    case LeftoverMode::BottomLeft: return a - (x_max - b.x_min) * (y_max - b.y_min);
    case LeftoverMode::BottomRight: return a - (b.x_max - x_min) * (y_max - b.y_min);
    case LeftoverMode::TopLeft: return a - (b.y_max - y_min) * (x_max - b.x_min);
    case LeftoverMode::TopRight: return a - (b.x_max - x_min) * (b.y_max - y_min);
    case LeftoverMode::Left: return a - (x_max - b.x_min) * (b.y_max - b.y_min);
    case LeftoverMode::Right: return a - (b.x_max - x_min) * (b.y_max - b.y_min);
    case LeftoverMode::Bottom: return a - (y_max - b.y_min) * (b.x_max - b.x_min);
    case LeftoverMode::Top: return a - (b.y_max - y_min) * (b.x_max - b.x_min);
  }
  return fallback;
}

// Compares with a tolerance relative to the larger value, so rounding noise does not make one
// profit beat another: 100.00001 against 100 is a gap of about 1e-7 and does not count.
bool strictly_greater(double a, double b) {
  // Also settles two equal infinities, whose difference would be NaN.
  if (a == b) return false;
  double d = a - b;
  const double m = std::max(a, b);
  if (m != 0 && std::isfinite(m)) d /= m;
  return d > 1e-6;
}

// Holds a pointer to the instance, which must outlive the solution. With no bins yet, the solution
// is feasible exactly when no item type demands a minimum number of copies.
Solution::Solution(const Instance& instance)
    : instance_(&instance),
      bin_copies_(instance.bin_types().size(), 0),
      item_copies_(instance.item_types().size(), 0) {
  for (const ItemType& it : instance.item_types())
    if (it.copies_min > 0) ++item_types_below_minimum_;
  feasible_ = item_types_below_minimum_ == 0;
}

// Adds the bin at pos to the totals. A bin stands for `copies` identical bins, so cost, area, item
// profit and item counts are multiplied by that number, while the bin's own fields describe a
// single copy.
void Solution::account_bin(BinPos pos) {
  SolutionBin& bin = bins_[static_cast<std::size_t>(pos)];
  const BinType& bt = instance_->bin_type(bin.bin_type_id);
  const std::int64_t c = bin.copies;
  bin_copies_[static_cast<std::size_t>(bin.bin_type_id)] += c;
  number_of_bins_ += c;
  cost_ += static_cast<double>(c) * bt.cost;
  bin_area_ += static_cast<double>(c) * bt.area;
  bin.resource_usage.assign(bt.resources.size(), 0.0);
  // Copies of each type already met in this bin; this is the index into the consumption row, so it
  // restarts at zero for every bin and depends on the order of the items.
  std::vector<std::int64_t> copies_here(instance_->item_types().size(), 0);
  // The items of a bin repeat a few (type, angle, mirror) triples: their rotated bounds are
  // computed once per triple, kept in a small ring of the latest ones.
  struct Bounds {
    ItemTypeId item_type_id = -1;
    double angle = 0;
    bool mirror = false;
    shape::BoundingBox box;
  };
  constexpr std::size_t kKept = 16;
  std::array<Bounds, kKept> kept;
  std::size_t kept_count = 0, next_slot = 0;
  // The returned reference points into the ring and holds only until its slot is reused, so the
  // caller must finish with it before the next call. A 17th distinct triple overwrites the first
  // slot.
  auto bounds_of = [&](const SolutionItem& item) -> const shape::BoundingBox& {
    for (std::size_t i = 0; i < kept_count; ++i) {
      const Bounds& b = kept[i];
      // The same angle bits: a rotation by an equal angle gives the same bounds.
      if (b.item_type_id == item.item_type_id && b.mirror == item.mirror &&
          std::bit_cast<std::uint64_t>(b.angle) == std::bit_cast<std::uint64_t>(item.angle))
        return b.box;
    }
    Bounds& slot = kept[next_slot];
    next_slot = (next_slot + 1) % kKept;
    kept_count = std::min(kept_count + 1, kKept);
    slot = {item.item_type_id, item.angle, item.mirror,
            instance_->item_type_bounds(item.item_type_id, item.angle, item.mirror, 0)};
    return slot.box;
  };
  for (const SolutionItem& item : bin.items) {
    const ItemType& it = instance_->item_type(item.item_type_id);
    bin.item_area += it.area;
    item_area_ += static_cast<double>(c) * it.area;
    profit_ += static_cast<double>(c) * it.profit;
    number_of_items_ += static_cast<ItemPos>(c);
    item_copies_[static_cast<std::size_t>(item.item_type_id)] += static_cast<std::int32_t>(c);
    // The bounds belong to the turned item at the origin; adding bl_corner moves them to where the
    // item lies.
    const shape::BoundingBox& r = bounds_of(item);
    bin.x_min = std::min(bin.x_min, r.x_min + item.bl_corner.x);
    bin.x_max = std::max(bin.x_max, r.x_max + item.bl_corner.x);
    bin.y_min = std::min(bin.y_min, r.y_min + item.bl_corner.y);
    bin.y_max = std::max(bin.y_max, r.y_max + item.bl_corner.y);
    const auto& resources = it.resources_by_bin_type;
    // A list too short to reach this bin type means that the item draws on none of its resources.
    if (static_cast<std::size_t>(bin.bin_type_id) < resources.size()) {
      for (std::int64_t rid : resources[static_cast<std::size_t>(bin.bin_type_id)]) {
        const BinTypeResource& res = bt.resources[static_cast<std::size_t>(rid)];
        const double v = resource_consumption(res, item.item_type_id, copies_here[static_cast<std::size_t>(item.item_type_id)]);
        const double u = bin.resource_usage[static_cast<std::size_t>(rid)];
        bin.resource_usage[static_cast<std::size_t>(rid)] = u + v;
        // Exceeding a hard resource makes the solution infeasible for good, as the flag is not set
        // back here. A soft one costs its penalty at the item that crosses the capacity: with
        // capacity 10, going from 8 to 12 is charged, and going on from 12 to 15 is not.
        if (u + v > res.capacity) {
          if (!res.soft) resources_respected_ = false;
          else if (u <= res.capacity) profit_ -= res.penalty;
        }
      }
    }
    ++copies_here[static_cast<std::size_t>(item.item_type_id)];
  }
  // During build() all bins are already stored, so the earlier ones skip this step and the last
  // one sets the extents.
  if (pos == static_cast<BinPos>(bins_.size()) - 1) {
    if (bin.items.empty()) {
      // An empty last bin gets an inverted box, with each minimum at the shape's far edge and each
      // maximum at its near edge. The leftover value keeps what it held before.
      const shape::BoundingBox b = bt.shape.compute_min_max(0.0, false);
      x_min_ = b.x_max;
      y_min_ = b.y_max;
      x_max_ = b.x_min;
      y_max_ = b.y_min;
    } else {
      x_min_ = bin.x_min;
      x_max_ = bin.x_max;
      y_min_ = bin.y_min;
      y_max_ = bin.y_max;
      // The current value goes in as the fallback, so a mode without a case leaves it unchanged.
      leftover_value_ = irregular::leftover_value(instance_->parameters().leftover_mode, bt.bounding_box, x_min_, x_max_, y_min_,
                                       y_max_, leftover_value_);
      leftover_value_scaled_ = instance_->parameters().scale_value * leftover_value_;
    }
  }
  // Counted anew from all item types, since one bin can lift several types over their minimum or
  // push them past their limit.
  item_types_below_minimum_ = 0;
  item_copies_within_limits_ = true;
  for (std::size_t i = 0; i < item_copies_.size(); ++i) {
    const ItemType& it = instance_->item_types()[i];
    if (item_copies_[i] < it.copies_min) ++item_types_below_minimum_;
    if (item_copies_[i] > it.copies) item_copies_within_limits_ = false;
  }
  // The callback receives this solution with its totals and extents already updated for the bin,
  // so it has to come after them. At that moment feasible_ still has its earlier value.
  accepted_ = instance_->accept_solution()(*this);
  feasible_ = item_copies_within_limits_ && accepted_ && resources_respected_ && item_types_below_minimum_ == 0;
}

BinPos Solution::add_bin(BinTypeId bin_type_id, std::int64_t copies) {
  SolutionBin bin;
  bin.bin_type_id = bin_type_id;
  bin.copies = copies;
  bins_.push_back(std::move(bin));
  const BinPos pos = static_cast<BinPos>(bins_.size()) - 1;
  account_bin(pos);
  return pos;
}

// Copies one bin of another solution, translating its ids through the two tables, where an empty
// table keeps the ids as they are. An id beyond a non-empty table makes at() throw before this
// solution changes.
BinPos Solution::append_bin(const Solution& source, BinPos bin_pos, std::int64_t copies,
                            const std::vector<BinTypeId>& bin_type_ids, const std::vector<ItemTypeId>& item_type_ids) {
  if (bin_pos < 0 || bin_pos >= source.number_of_different_bins())
    throw_invalid_argument(__PRETTY_FUNCTION__, ": invalid 'bin_pos'; bin_pos: " + num(bin_pos) +
                                                    "; solution.number_of_different_bins(): " +
                                                    num(source.number_of_different_bins()) + ".");
  const SolutionBin& src = source.bins_[static_cast<std::size_t>(bin_pos)];
  SolutionBin bin;
  bin.bin_type_id = bin_type_ids.empty() ? src.bin_type_id : bin_type_ids.at(static_cast<std::size_t>(src.bin_type_id));
  bin.copies = copies;
  for (SolutionItem item : src.items) {
    if (!item_type_ids.empty()) item.item_type_id = item_type_ids.at(static_cast<std::size_t>(item.item_type_id));
    bin.items.push_back(item);
  }
  // Nothing reads src from here on: if source is this same solution, growing bins_ may leave that
  // reference dangling.
  bins_.push_back(std::move(bin));
  const BinPos pos = static_cast<BinPos>(bins_.size()) - 1;
  account_bin(pos);
  return pos;
}

// With a positive ratio r, the area of the smallest rectangle of height r times its width that
// covers the extents. For r = 2, w = 3 and h = 4 this is max(16 / 2, 9 * 2) = 18, a 3 by 6
// rectangle. Otherwise it is the plain w * h.
double Solution::open_dimension_xy_area() const {
  const double w = x_max_ - x_min_, h = y_max_ - y_min_;
  const double r = instance_->parameters().open_dimension_xy_aspect_ratio;
  if (r <= 0) return w * h;
  return std::max(h * h / r, w * w * r);
}

// True when s is the better solution. An infeasible s is never better, so two infeasible solutions
// compare as equal, and an unsupported objective throws only once both are feasible.
bool Solution::operator<(const Solution& s) const {
  if (!s.feasible_) return false;
  if (!feasible_) return true;
  switch (instance_->objective()) {
    case Objective::BinPacking: return s.number_of_bins_ < number_of_bins_;
    case Objective::BinPackingWithLeftovers:
      if (s.number_of_bins_ != number_of_bins_) return s.number_of_bins_ < number_of_bins_;
      // A larger leftover wins. The roots turn areas into lengths before the tolerance applies:
      // 100 against 81 is a gap of 1.
      return std::sqrt(s.leftover_value_scaled_) - std::sqrt(leftover_value_scaled_) > 1e-6;
    case Objective::OpenDimensionX: return s.x_max_ < x_max_;
    case Objective::OpenDimensionY: return s.y_max_ < y_max_;
    case Objective::OpenDimensionXY: return s.open_dimension_xy_area() < open_dimension_xy_area();
    case Objective::Knapsack:
    case Objective::Feasibility: return strictly_greater(s.profit_, profit_);
    case Objective::VariableSizedBinPacking: {
      const double a = s.cost_, b = cost_;
      if (a == b) return false;
      // The saving is measured against the smaller cost; when that is zero or infinite, the plain
      // difference is used instead.
      const double m = std::min(a, b);
      if (m != 0 && std::isfinite(m)) return (b - a) / m > 1e-6;
      return b - a > 1e-6;
    }
    default: break;
  }
  throw_logic_error(__PRETTY_FUNCTION__, ": solution irregular::Solution does not support objective \"" +
                                             objective_text(instance_->objective()) + "\"");
}

nlohmann::json Solution::to_json() const {
  double dx = bin_area_, dy = bin_area_;
  if (!bins_.empty()) {
    const BinType& bt = instance_->bin_type(bins_.back().bin_type_id);
    // The last bin counts only up to x_max_, all other bin area in full. With two 10 by 6 bins and
    // x_max_ = 7, dx is 6 * 7 + 60 = 102.
    dx = (bt.bounding_box.y_max - bt.bounding_box.y_min) * x_max_ + (bin_area_ - bt.area);
    dy = (bt.bounding_box.x_max - bt.bounding_box.x_min) * y_max_ + (bin_area_ - bt.area);
  }
  return nlohmann::json{
      {"NumberOfItems", number_of_items_},
      {"ItemArea", item_area_},
      {"ItemProfit", profit_},
      {"NumberOfBins", number_of_bins_},
      {"BinArea", bin_area_},
      {"BinCost", cost_},
      {"FullWaste", bin_area_ - item_area_},
      {"FullWastePercentage", (bin_area_ - item_area_) / bin_area_},
      {"XMin", x_min_},
      {"YMin", y_min_},
      {"XMax", x_max_},
      {"YMax", y_max_},
      {"DensityX", item_area_ / dx},
      {"DensityY", item_area_ / dy},
      {"OpenDimensionXYArea", open_dimension_xy_area()},
      {"LeftoverValue", leftover_value_},
  };
}

// Stores the bin without accounting for it, because its items are still to come. The returned
// position is what add_item expects.
BinPos SolutionBuilder::add_bin(BinTypeId bin_type_id, std::int64_t copies) {
  SolutionBin bin;
  bin.bin_type_id = bin_type_id;
  bin.copies = copies;
  solution_.bins_.push_back(std::move(bin));
  return static_cast<BinPos>(solution_.bins_.size()) - 1;
}

void SolutionBuilder::add_item(BinPos bin_pos, ItemTypeId item_type_id, const shape::Point& bl_corner, double angle,
                               bool mirror, bool fixed) {
  const char* sig = __PRETTY_FUNCTION__;
  const Instance& in = solution_.instance();
  if (item_type_id < 0 || item_type_id >= in.number_of_item_types())
    throw_invalid_argument(sig, ": invalid 'item_type_id'; item_type_id: " + num(item_type_id) + ".");
  if (!in.item_type(item_type_id).allows(angle, mirror))
    throw_invalid_argument(sig, ": invalid (angle, mirror) combination; angle: " + num(angle) +
                                    "; mirror: " + num(static_cast<int>(mirror)) +
                                    "; item_type_id: " + num(item_type_id) + ".");
  // at() rejects a bad position with std::out_of_range; a negative one becomes a huge index
  // through the cast and fails in the same way.
  solution_.bins_.at(static_cast<std::size_t>(bin_pos)).items.push_back({item_type_id, bl_corner, angle, mirror, fixed});
}

// Accounts for the gathered bins in order and hands the solution over, leaving the builder without
// bins.
Solution SolutionBuilder::build() {
  for (BinPos pos = 0; pos < solution_.number_of_different_bins(); ++pos) solution_.account_bin(pos);
  Solution out = std::move(solution_);
  solution_.bins_.clear();
  return out;
}

}  // namespace treepacker::irregular
