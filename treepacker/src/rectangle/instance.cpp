/*
 * Collects bin types, item types, defects, resources and settings into an Instance, checks them,
 * and derives the totals and lookup tables that go with them. The add methods append an entry and
 * return its position as the id, which the setters then take to change that entry. Single values
 * are checked as they arrive, while conditions that span several entries wait for build(), which
 * also replaces -1 placeholders and hands the result over, leaving the builder empty. Two helpers
 * copy types out of an existing Instance through id maps held in the builder, format() prints an
 * instance, and a free function builds the mirrored instance with x and y exchanged.
 */
#include "treepacker/rectangle/instance.hpp"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string>

#include "treepacker/errors.hpp"

namespace treepacker::rectangle {

namespace {

// Ids are positions in the vector, so with three bin types 0, 1 and 2 pass while -1 and 3 are
// rejected. The caller passes its own signature text in sig, so the message names the public
// method that was called and not this helper.
void check_bin_type_id(const char* sig, const std::vector<BinType>& bins, BinTypeId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= bins.size()) {
    throw_invalid_argument(sig, ": invalid 'bin_type_id'; bin_type_id: " + num(id) +
                                    "; instance_.bin_types_.size(): " + num(bins.size()) + ".");
  }
}

// Same rule as for bin types, applied to item types. The size is read at the time of the call, so
// an item type has to be added before any setter can refer to it.
void check_item_type_id(const char* sig, const std::vector<ItemType>& items, ItemTypeId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= items.size()) {
    throw_invalid_argument(sig, ": invalid 'item_type_id'; item_type_id: " + num(id) +
                                    "; instance_.item_types_.size(): " + num(items.size()) + ".");
  }
}

}  // namespace

// Sides must be at least 1, which also keeps the areas used as divisors and defaults above zero.
// The cost starts as the area, so a 10 by 4 bin costs 40 until set_bin_type_cost changes it. The
// returned id is the index of the new entry and stays valid because entries are only ever appended
// here.
BinTypeId InstanceBuilder::add_bin_type(Length x, Length y) {
  const char* sig = __PRETTY_FUNCTION__;
  if (x < 1) throw_invalid_argument(sig, ": bin 'x' must be > 0; x: " + num(x) + ".");
  if (y < 1) throw_invalid_argument(sig, ": bin 'y' must be > 0; y: " + num(y) + ".");
  BinType bin;
  bin.x = x;
  bin.y = y;
  bin.cost = static_cast<double>(x * y);
  instance_.bin_types_.push_back(std::move(bin));
  return static_cast<BinTypeId>(instance_.bin_types_.size() - 1);
}

void InstanceBuilder::set_bin_type_cost(BinTypeId id, double cost) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  // -1 asks for the default again: the cost goes back to the area, whatever was set before.
  if (cost == -1) {
    bin.cost = static_cast<double>(bin.x * bin.y);
    return;
  }
  // Written as a negated comparison so that NaN is rejected too; a plain cost <= 0 would be false
  // for NaN and let it through.
  if (!(cost > 0)) {
    throw_invalid_argument(sig, ": bin 'cost' must be > 0 (or == -1); cost: " + num(cost) + ".");
  }
  bin.cost = cost;
}

// Together with set_bin_type_copies_min this keeps copies_min <= copies after each call, so the
// order of the two calls matters when both change. Going from copies 2 and minimum 1 to copies 5
// and minimum 4, copies must be raised first; going back down, the minimum must be lowered first,
// or the call throws.
void InstanceBuilder::set_bin_type_copies(BinTypeId id, std::int64_t copies) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  // -1 leaves the number open and skips both checks; build() later puts the total number of items
  // in its place.
  if (copies != -1) {
    if (copies < 1) {
      throw_invalid_argument(sig, ": bin 'copies' must be > 0 (or == -1); copies: " +
                                      num(copies) + ".");
    }
    if (copies < bin.copies_min) {
      throw_invalid_argument(sig, ": bin 'copies_min' must be <= 'copies'; copies: " +
                                      num(copies) + "; copies_min: " + num(bin.copies_min) + ".");
    }
  }
  bin.copies = copies;
}

void InstanceBuilder::set_bin_type_copies_min(BinTypeId id, std::int64_t copies_min) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  if (copies_min < 0) {
    throw_invalid_argument(sig, ": bin 'copies_min' must be >= 0; copies_min: " +
                                    num(copies_min) + ".");
  }
  // With copies still at -1 there is no upper limit to compare with yet, so any minimum from 0 up
  // is accepted at this point.
  if (bin.copies != -1 && copies_min > bin.copies) {
    throw_invalid_argument(sig, ": bin 'copies_min' must be <= 'copies'; copies: " +
                                    num(bin.copies) + "; copies_min: " + num(copies_min) + ".");
  }
  bin.copies_min = copies_min;
}

void InstanceBuilder::set_bin_type_maximum_weight(BinTypeId id, double maximum_weight) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, id);
  instance_.bin_types_[static_cast<std::size_t>(id)].maximum_weight = maximum_weight;
}

void InstanceBuilder::set_bin_type_semi_trailer_truck_parameters(
    BinTypeId id, const SemiTrailerTruckData& data) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, id);
  instance_.bin_types_[static_cast<std::size_t>(id)].semi_trailer_truck_data = data;
}

// Ids are appended without looking for duplicates. A repeated id does not alter which item types
// build() admits, since it only searches for a match, but format() prints one row per entry.
void InstanceBuilder::add_bin_type_eligibility(BinTypeId id, std::int64_t eligibility_id) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, id);
  instance_.bin_types_[static_cast<std::size_t>(id)].eligibility_ids.push_back(eligibility_id);
}

// The returned number counts defects within this bin type, so the first defect of each bin type
// gets 0. The defect also stores the id of its bin type, which is why copying one to another
// builder goes through this method and not through a plain copy of the struct.
std::int32_t InstanceBuilder::add_defect(BinTypeId id, Length x, Length y, Length width,
                                         Length height) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  bin.defects.push_back(Defect{id, x, y, width, height});
  return static_cast<std::int32_t>(bin.defects.size() - 1);
}

// Resource ids are local to their bin type: resource 0 of one bin type is unrelated to resource 0
// of another. Consumptions start out empty and are filled in through add_resource_consumption.
ResourceId InstanceBuilder::add_bin_type_resource(BinTypeId id, double capacity, bool soft,
                                                  double penalty) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  Resource resource;
  resource.capacity = capacity;
  resource.soft = soft;
  resource.penalty = penalty;
  bin.resources.push_back(std::move(resource));
  return static_cast<ResourceId>(bin.resources.size() - 1);
}

// Stores one number per bin type, resource, item type and item copy, growing the table as needed.
// A second call with the same four keys overwrites the first value.
void InstanceBuilder::add_resource_consumption(BinTypeId id, ResourceId resource_id,
                                               ItemTypeId item_type_id, std::int32_t item_copy,
                                               double consumption) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  if (resource_id < 0 || static_cast<std::size_t>(resource_id) >= bin.resources.size()) {
    throw_invalid_argument(sig, ": invalid 'resource_id'; resource_id: " + num(resource_id) +
                                    "; bin_type.resources.size(): " + num(bin.resources.size()) +
                                    ".");
  }
  // Consumptions may be given before their item type exists; only a negative id is meaningless.
  if (item_type_id < 0) {
    throw_invalid_argument(sig, ": invalid 'item_type_id'; item_type_id: " + num(item_type_id) +
                                    ".");
  }
  if (item_copy < 0) {
    throw_invalid_argument(sig, ": invalid 'item_copy'; item_copy: " + num(item_copy) + ".");
  }
  auto& table = bin.resources[static_cast<std::size_t>(resource_id)].consumptions;
  // On an empty table, item type 2 with copy 3 creates three rows. Rows 0 and 1 stay empty, and
  // row 2 becomes 0, 0, 0, consumption. Empty rows carry meaning: build() takes them as "this item
  // type does not use the resource", so rows must not be padded with zeros here.
  if (table.size() <= static_cast<std::size_t>(item_type_id)) {
    table.resize(static_cast<std::size_t>(item_type_id) + 1);
  }
  auto& row = table[static_cast<std::size_t>(item_type_id)];
  if (row.size() <= static_cast<std::size_t>(item_copy)) {
    // Copies skipped over get an explicit 0.0, so the row can be indexed by copy number without
    // gaps.
    row.resize(static_cast<std::size_t>(item_copy) + 1, 0.0);
  }
  row[static_cast<std::size_t>(item_copy)] = consumption;
}

// Only the bin type id is checked now. Whether the bin type may hold fixed items depends on its
// final copies and copies_min, so build() decides that.
void InstanceBuilder::add_bin_type_fixed_item(BinTypeId id, const SolutionItem& item) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, id);
  instance_.bin_types_[static_cast<std::size_t>(id)].fixed_items.push_back(item);
}

// The profit starts as the area, which makes the profit per unit of area 1 for each item type
// whose profit is left alone. The oriented flag tells build() whether x and y may be exchanged
// when it looks for the smallest width and height.
ItemTypeId InstanceBuilder::add_item_type(Length x, Length y, bool oriented) {
  const char* sig = __PRETTY_FUNCTION__;
  if (x < 1) throw_invalid_argument(sig, ": item 'x' must be > 0; x: " + num(x) + ".");
  if (y < 1) throw_invalid_argument(sig, ": item 'y' must be > 0; y: " + num(y) + ".");
  ItemType item;
  item.x = x;
  item.y = y;
  item.profit = static_cast<double>(x * y);
  item.oriented = oriented;
  instance_.item_types_.push_back(std::move(item));
  return static_cast<ItemTypeId>(instance_.item_types_.size() - 1);
}

void InstanceBuilder::set_item_type_profit(ItemTypeId id, double profit) {
  check_item_type_id(__PRETTY_FUNCTION__, instance_.item_types_, id);
  instance_.item_types_[static_cast<std::size_t>(id)].profit = profit;
}

void InstanceBuilder::set_item_type_copies(ItemTypeId id, std::int32_t copies) {
  const char* sig = __PRETTY_FUNCTION__;
  check_item_type_id(sig, instance_.item_types_, id);
  if (copies != -1 && copies < 1) {
    throw_invalid_argument(sig, ": item 'copies' must be > 0 (or == -1); copies: " +
                                    num(copies) + ".");
  }
  instance_.item_types_[static_cast<std::size_t>(id)].copies = copies;
}

// The group id is used directly as an index into the groups vector in build(), hence the ban on
// negatives. The vector is sized by the largest id, so ids are best kept small and dense.
void InstanceBuilder::set_item_type_group(ItemTypeId id, std::int32_t group_id) {
  const char* sig = __PRETTY_FUNCTION__;
  check_item_type_id(sig, instance_.item_types_, id);
  if (group_id < 0) {
    throw_invalid_argument(sig, ": item 'group_id' must be >= 0; group_id: " + num(group_id) +
                                    ".");
  }
  instance_.item_types_[static_cast<std::size_t>(id)].group_id = group_id;
}

void InstanceBuilder::set_item_type_weight(ItemTypeId id, double weight) {
  check_item_type_id(__PRETTY_FUNCTION__, instance_.item_types_, id);
  instance_.item_types_[static_cast<std::size_t>(id)].weight = weight;
}

// build() treats -1 as "fits every bin type"; another value limits the item type to bin types
// whose eligibility list contains it.
void InstanceBuilder::set_item_type_eligibility(ItemTypeId id, std::int64_t eligibility_id) {
  check_item_type_id(__PRETTY_FUNCTION__, instance_.item_types_, id);
  instance_.item_types_[static_cast<std::size_t>(id)].eligibility_id = eligibility_id;
}

// Replays the source bin type through the ordinary add and set methods, so the usual checks run
// again, and records which new id it received. Call this before add_item_type_from for the items
// that belong with it: consumptions are copied there, and only for bin types already in the map.
BinTypeId InstanceBuilder::add_bin_type_from(const Instance& source, BinTypeId source_id) {
  const BinType& src = source.bin_type(source_id);
  BinTypeId id = add_bin_type(src.x, src.y);
  // The map is indexed by source id and holds the new id, with -1 for source bin types not copied.
  // If source bin types 3 and 1 are added in that order to an empty builder, it reads -1, 1, -1,
  // 0. Adding the same one twice keeps the later id.
  if (bin_type_id_map_.size() <= static_cast<std::size_t>(source_id)) {
    bin_type_id_map_.resize(static_cast<std::size_t>(source_id) + 1, -1);
  }
  bin_type_id_map_[static_cast<std::size_t>(source_id)] = id;
  set_bin_type_cost(id, src.cost);
  // copies goes in before copies_min because the minimum is compared with the copies already
  // stored.
  set_bin_type_copies(id, src.copies);
  set_bin_type_copies_min(id, src.copies_min);
  set_bin_type_maximum_weight(id, src.maximum_weight);
  set_bin_type_semi_trailer_truck_parameters(id, src.semi_trailer_truck_data);
  for (std::int64_t e : src.eligibility_ids) add_bin_type_eligibility(id, e);
  for (const Defect& d : src.defects) add_defect(id, d.x, d.y, d.width, d.height);
  // Resources are added in source order to a bin type that has none, so each keeps its resource
  // id. add_item_type_from relies on this when it reuses the source index r.
  for (const Resource& r : src.resources) add_bin_type_resource(id, r.capacity, r.soft, r.penalty);
  return id;
}

// Copies the item type and then its consumption in each bin type copied so far. The maps hold bare
// ids without saying which instance they came from, so between two builds every copied type has to
// come from the same source.
ItemTypeId InstanceBuilder::add_item_type_from(const Instance& source, ItemTypeId source_id) {
  const ItemType& src = source.item_type(source_id);
  ItemTypeId id = add_item_type(src.x, src.y, src.oriented);
  if (item_type_id_map_.size() <= static_cast<std::size_t>(source_id)) {
    item_type_id_map_.resize(static_cast<std::size_t>(source_id) + 1, -1);
  }
  item_type_id_map_[static_cast<std::size_t>(source_id)] = id;
  set_item_type_profit(id, src.profit);
  set_item_type_copies(id, src.copies);
  set_item_type_group(id, src.group_id);
  set_item_type_weight(id, src.weight);
  set_item_type_eligibility(id, src.eligibility_id);
  for (std::size_t sb = 0; sb < bin_type_id_map_.size(); ++sb) {
    BinTypeId nb = bin_type_id_map_[sb];
    if (nb == -1) continue;
    // sb is a source id and nb the matching new one: the table is read through the first and
    // written through the second, just as source_id is replaced by id for the item type.
    const BinType& sbin = source.bin_type(static_cast<BinTypeId>(sb));
    for (std::size_t r = 0; r < sbin.resources.size(); ++r) {
      const auto& table = sbin.resources[r].consumptions;
      // The table reaches only as far as the highest item type given a consumption, so a source id
      // beyond its end means there is nothing to copy.
      if (static_cast<std::size_t>(source_id) >= table.size()) continue;
      const auto& row = table[static_cast<std::size_t>(source_id)];
      for (std::size_t k = 0; k < row.size(); ++k) {
        add_resource_consumption(nb, static_cast<ResourceId>(r), id, static_cast<std::int32_t>(k),
                                 row[k]);
      }
    }
  }
  return id;
}

// The steps depend on each other: item totals come first because open bin copies are filled from
// them, then the bins are expanded, and only then can the number of bins and the fixed items be
// checked. Any of the checks may throw, in which case the instance stays in the builder.
Instance InstanceBuilder::build() {
  const char* sig = __PRETTY_FUNCTION__;
  Instance& in = instance_;
  Area largest_bin_area = 0;
  // Needed before the item loop, which compares the copies of each item type with what the largest
  // bin could hold by area.
  for (const BinType& b : in.bin_types_) largest_bin_area = std::max(largest_bin_area, b.x * b.y);

  for (std::size_t j = 0; j < in.item_types_.size(); ++j) {
    ItemType& it = in.item_types_[j];
    // An unset minimum depends on the objective: a knapsack may leave items out, so it becomes 0,
    // while under the other objectives all copies are required. With 5 copies that gives 0 or 5.
    // The objective therefore has to be set before build().
    if (it.copies_min == -1) it.copies_min = in.objective_ == Objective::Knapsack ? 0 : it.copies;
    if (it.copies < it.copies_min) {
      throw_invalid_argument(sig, ": item type " + num(j) + " has 'copies_min' (" +
                                      num(it.copies_min) + ") > 'copies' (" + num(it.copies) +
                                      ").");
    }
  }
  // Totals are recomputed from scratch so a second build of a reused builder stays right.
  in.number_of_items_ = 0;
  in.item_profit_ = 0;
  in.largest_item_profit_ = 0;
  in.item_area_ = 0;
  in.total_item_width_ = 0;
  in.total_item_height_ = 0;
  in.item_weight_ = 0;
  in.largest_item_copies_ = 0;
  // Starting from the largest value lets the first item type replace it. With no item types, both
  // fields keep that value.
  in.smallest_item_height_ = std::numeric_limits<Length>::max();
  in.smallest_item_width_ = std::numeric_limits<Length>::max();
  in.max_efficiency_item_type_id_ = -1;
  in.copies_unbounded_ = true;
  double best_ratio = 0;
  for (std::size_t j = 0; j < in.item_types_.size(); ++j) {
    const ItemType& it = in.item_types_[j];
    in.number_of_items_ += it.copies;
    in.item_profit_ += it.copies * it.profit;
    in.largest_item_profit_ = std::max(in.largest_item_profit_, it.profit);
    in.item_area_ += it.copies * it.x * it.y;
    in.total_item_width_ += it.copies * it.x;
    in.total_item_height_ += it.copies * it.y;
    in.item_weight_ += it.copies * it.weight;
    in.largest_item_copies_ = std::max(in.largest_item_copies_, it.copies);
    // An item that may be rotated can show its shorter side in either direction. A 3 by 7 item
    // counts as width 3 and height 3 if it can turn, but as width 3 and height 7 if it is
    // oriented.
    Length sw = it.oriented ? it.x : std::min(it.x, it.y);
    Length sh = it.oriented ? it.y : std::min(it.x, it.y);
    in.smallest_item_width_ = std::min(in.smallest_item_width_, sw);
    in.smallest_item_height_ = std::min(in.smallest_item_height_, sh);
    double ratio = it.profit / static_cast<double>(it.x * it.y);
    // The test for -1 makes the first item type the starting choice even when its ratio is 0 or
    // below. The strict comparison then keeps the lower id on a tie.
    if (in.max_efficiency_item_type_id_ == -1 || ratio > best_ratio) {
      in.max_efficiency_item_type_id_ = static_cast<ItemTypeId>(j);
      best_ratio = ratio;
    }
    // The right side is the largest bin area divided by the item area, rounded up. For a bin area
    // of 100 and an item area of 30 it is 99 / 30 + 1 = 4, and for an item area of 25 it is 99 /
    // 25 + 1 = 4 as well. One item type with fewer copies than this clears the flag for the whole
    // instance.
    if (it.copies < (largest_bin_area - 1) / (it.x * it.y) + 1) in.copies_unbounded_ = false;
  }

  in.bin_type_ids_.clear();
  in.previous_bins_area_.clear();
  in.bin_area_ = 0;
  in.total_bin_width_ = 0;
  in.total_bin_height_ = 0;
  in.bin_weight_ = 0;
  in.largest_bin_cost_ = 0;
  in.number_of_defects_ = 0;
  Area running = 0;
  for (std::size_t i = 0; i < in.bin_types_.size(); ++i) {
    BinType& b = in.bin_types_[i];
    // One bin per item is as many as a packing can use, so the item total serves as the limit for
    // an open number of copies. The value is written back, and the lines below and the later
    // checks work with a real count.
    if (b.copies == -1) b.copies = in.number_of_items_;
    in.bin_area_ += b.x * b.y * b.copies;
    in.total_bin_width_ += b.x * b.copies;
    in.total_bin_height_ += b.y * b.copies;
    in.bin_weight_ += static_cast<double>(b.copies) * b.maximum_weight;
    in.largest_bin_cost_ = std::max(in.largest_bin_cost_, b.cost);
    in.number_of_defects_ += static_cast<std::int32_t>(b.defects.size());
    // Expands bin types into single bins in id order. Two copies of a 10 by 10 type followed by
    // one 5 by 4 bin give type ids 0, 0, 1 and previous areas 0, 100, 200, so each entry is the
    // area of all bins before that position. Memory grows with the total number of copies.
    for (std::int64_t c = 0; c < b.copies; ++c) {
      in.bin_type_ids_.push_back(static_cast<BinTypeId>(i));
      in.previous_bins_area_.push_back(running);
      running += b.x * b.y;
    }
  }

  // Lists for each bin type the item types it may hold, in ascending id order. A bin type without
  // eligibility ids still accepts the item types whose own id is -1.
  for (BinType& b : in.bin_types_) {
    b.item_type_ids.clear();
    for (std::size_t j = 0; j < in.item_types_.size(); ++j) {
      std::int64_t e = in.item_types_[j].eligibility_id;
      if (e == -1 ||
          std::find(b.eligibility_ids.begin(), b.eligibility_ids.end(), e) !=
              b.eligibility_ids.end()) {
        b.item_type_ids.push_back(static_cast<ItemTypeId>(j));
      }
    }
  }

  for (ItemType& it : in.item_types_) {
    // One list per bin type, indexed by bin type id, because resource ids mean something only
    // within their bin type.
    it.resource_ids.assign(in.bin_types_.size(), {});
    it.fixed_copies = 0;
  }
  for (std::size_t k = 0; k < in.bin_types_.size(); ++k) {
    const BinType& b = in.bin_types_[k];
    for (std::size_t r = 0; r < b.resources.size(); ++r) {
      const auto& table = b.resources[r].consumptions;
      // Consumptions can be given for item type ids that were never added, so the loop stops at
      // whichever ends first, the table or the item types.
      for (std::size_t l = 0; l < table.size() && l < in.item_types_.size(); ++l) {
        // A row that exists counts as use even if all its values are 0.0; only an empty row leaves
        // the resource out.
        if (!table[l].empty()) in.item_types_[l].resource_ids[k].push_back(static_cast<ResourceId>(r));
      }
    }
  }

  in.groups_.clear();
  for (std::size_t j = 0; j < in.item_types_.size(); ++j) {
    const ItemType& it = in.item_types_[j];
    // Growing to the group id leaves empty groups in the gaps: ids 0 and 2 alone produce three
    // groups, with group 1 holding no items.
    if (in.groups_.size() <= static_cast<std::size_t>(it.group_id)) {
      in.groups_.resize(static_cast<std::size_t>(it.group_id) + 1);
    }
    Group& g = in.groups_[static_cast<std::size_t>(it.group_id)];
    g.item_type_ids.push_back(static_cast<ItemTypeId>(j));
    g.number_of_items += it.copies;
  }

  // Counts single bins, not bin types, so one type with two copies fails the open dimension checks
  // below. An open number of copies has been replaced by the item total by now and is counted the
  // same way.
  std::int64_t bins = static_cast<std::int64_t>(in.bin_type_ids_.size());
  if (in.objective_ == Objective::OpenDimensionX && bins != 1) {
    throw_invalid_argument(sig, ": the instance has objective OpenDimensionX and contains " +
                                    num(bins) +
                                    " bins; an instance with objective OpenDimensionX must "
                                    "contain exactly one bin.");
  }
  if (in.objective_ == Objective::OpenDimensionY && bins != 1) {
    throw_invalid_argument(sig, ": the instance has objective OpenDimensionY and contains " +
                                    num(bins) +
                                    " bins; an instance with objective OpenDimensionY must "
                                    "contain exactly one bin.");
  }

  for (std::size_t i = 0; i < in.bin_types_.size(); ++i) {
    const BinType& b = in.bin_types_[i];
    if (b.fixed_items.empty()) continue;
    // Fixed items sit in every copy of their bin type, so each copy has to be used. The comparison
    // needs the final copies, which is why it comes after -1 has been replaced.
    if (b.copies_min != b.copies) {
      throw_invalid_argument(sig, ": bin type " + num(i) + " has fixed items but copies_min (" +
                                      num(b.copies_min) + ") != copies (" + num(b.copies) +
                                      "); a bin type with fixed items must be mandatory "
                                      "(copies_min == copies).");
    }
    for (const SolutionItem& f : b.fixed_items) {
      if (f.item_type_id >= 0 && f.item_type_id < static_cast<ItemTypeId>(in.item_types_.size())) {
        // Each fixed entry is present once per bin copy: an item type fixed twice in a bin type
        // with 3 copies gets 6 fixed copies.
        in.item_types_[static_cast<std::size_t>(f.item_type_id)].fixed_copies +=
            static_cast<std::int32_t>(b.copies);
      }
    }
  }

  Instance out = std::move(instance_);
  // A moved-from object is left in an unspecified state, so a fresh Instance is assigned before
  // the builder is used again. This resets the objective and other settings too, and the id maps
  // are cleared because their ids refer to the instance just handed over.
  instance_ = Instance{};
  bin_type_id_map_.clear();
  item_type_id_map_.clear();
  return out;
}

// Level 1 prints the summary and level 2 adds the tables; below 1 nothing is written. The totals
// are the values stored by build() and are not recalculated here.
std::ostream& Instance::format(std::ostream& os, int verbosity_level) const {
  if (verbosity_level >= 1) {
    // Without items the means are 0 rather than a division by zero.
    const auto mean = [&](Length total) {
      return number_of_items_ == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(number_of_items_);
    };
    os << "Objective:             " << objective_name(objective_) << '\n';
    if (objective_ == Objective::BinPackingWithLeftovers) {
      os << "Leftover mode:         " << leftover_mode_name(leftover_mode_) << '\n';
    }
    os << "Number of item types:  " << item_types_.size() << '\n'
       << "Number of items:       " << number_of_items_ << '\n'
       << "Number of bin types:   " << bin_types_.size() << '\n'
       << "Number of bins:        " << bin_type_ids_.size() << '\n'
       << "Number of groups:      " << groups_.size() << '\n'
       << "Number of defects:     " << number_of_defects_ << '\n'
       << "Unloading constraint:  " << unloading_constraint_name(unloading_constraint_) << '\n'
       << "Total item area:       " << item_area_ << '\n'
       << "Mean item width:       " << mean(total_item_width_) << '\n'
       << "Mean item height:      " << mean(total_item_height_) << '\n'
       << "Smallest item width:   " << smallest_item_width_ << '\n'
       << "Smallest item height:  " << smallest_item_height_ << '\n'
       << "Total item profit:     " << item_profit_ << '\n'
       << "Largest item profit:   " << largest_item_profit_ << '\n'
       << "Total item weight:     " << item_weight_ << '\n'
       << "Largest item copies:   " << largest_item_copies_ << '\n'
       << "Total bin area:        " << bin_area_ << '\n'
       << "Total bin weight:      " << bin_weight_ << '\n'
       << "Largest bin cost:      " << largest_bin_cost_ << '\n';
  }
  if (verbosity_level >= 2) {
    // One table: an empty line, the headings, their dash lines, then the rows.
    const auto heading = [&](std::initializer_list<const char*> names) {
      os << '\n';
      // std::setw affects only the next value written, so it is repeated for each column here and
      // in the rows.
      for (const char* n : names) os << std::setw(12) << n;
      os << '\n';
      for (const char* n : names) os << std::setw(12) << std::string(std::char_traits<char>::length(n), '-');
      os << '\n';
    };
    heading({"Bin type", "Width", "Height", "Cost", "Copies", "Copies min", "Weight"});
    for (std::size_t i = 0; i < bin_types_.size(); ++i) {
      const BinType& b = bin_types_[i];
      os << std::setw(12) << i << std::setw(12) << b.x << std::setw(12) << b.y << std::setw(12)
         << b.cost << std::setw(12) << b.copies << std::setw(12) << b.copies_min << std::setw(12)
         << b.maximum_weight << '\n';
    }
    heading({"Bin type", "Eligibility"});
    for (std::size_t i = 0; i < bin_types_.size(); ++i)
      for (std::int64_t e : bin_types_[i].eligibility_ids) os << std::setw(12) << i << std::setw(12) << e << '\n';
    // Unlike the eligibility table, whose headings appear even without rows, this table is left
    // out entirely when there are no defects.
    if (number_of_defects_ > 0) {
      heading({"Defect", "Bin type", "X", "Y", "width", "Height"});
      for (const BinType& b : bin_types_) {
        std::int32_t k = 0;  // counted within each bin type
        for (const Defect& d : b.defects) {
          os << std::setw(12) << k++ << std::setw(12) << d.bin_type_id << std::setw(12) << d.x
             << std::setw(12) << d.y << std::setw(12) << d.width << std::setw(12) << d.height
             << '\n';
        }
      }
    }
    heading({"Item type", "Width", "Height", "Profit", "Copies", "Oriented", "Group id", "Weight", "Eligibility"});
    for (std::size_t j = 0; j < item_types_.size(); ++j) {
      const ItemType& it = item_types_[j];
      os << std::setw(12) << j << std::setw(12) << it.x << std::setw(12) << it.y << std::setw(12)
         << it.profit << std::setw(12) << it.copies << std::setw(12) << it.oriented
         << std::setw(12) << it.group_id << std::setw(12) << it.weight << std::setw(12)
         << it.eligibility_id << '\n';
    }
  }
  return os;
}

// Mirrors the instance by exchanging x and y throughout. An 8 by 3 bin with a defect at (1, 2),
// width 4 and height 1, becomes a 3 by 8 bin with the defect at (2, 1), width 1 and height 4. The
// final build() derives all totals anew for the mirrored sides.
Instance build_transposed_instance(const Instance& source) {
  InstanceBuilder b;
  Objective obj = source.objective();
  // An open y side in the source is an open x side in the mirror.
  if (obj == Objective::OpenDimensionY) obj = Objective::OpenDimensionX;
  b.set_objective(obj);
  UnloadingConstraint u = source.unloading_constraint();
  // The constraints that name an axis change places in pairs; None names no axis and stays as it
  // is.
  switch (u) {
    case UnloadingConstraint::OnlyXMovements: u = UnloadingConstraint::OnlyYMovements; break;
    case UnloadingConstraint::OnlyYMovements: u = UnloadingConstraint::OnlyXMovements; break;
    case UnloadingConstraint::IncreasingX: u = UnloadingConstraint::IncreasingY; break;
    case UnloadingConstraint::IncreasingY: u = UnloadingConstraint::IncreasingX; break;
    case UnloadingConstraint::None: break;
  }
  b.set_unloading_constraint(u);
  b.set_leftover_mode(source.leftover_mode());
  for (BinTypeId i = 0; i < source.number_of_bin_types(); ++i) {
    const BinType& bt = source.bin_type(i);
    BinTypeId id = b.add_bin_type(bt.y, bt.x);
    // The cost is copied explicitly because the source may hold one that differs from the area
    // default set by add_bin_type.
    b.set_bin_type_cost(id, bt.cost);
    b.set_bin_type_copies(id, bt.copies);
    b.set_bin_type_copies_min(id, bt.copies_min);
    b.set_bin_type_maximum_weight(id, bt.maximum_weight);
    b.set_bin_type_semi_trailer_truck_parameters(id, bt.semi_trailer_truck_data);
    for (const Defect& d : bt.defects) b.add_defect(id, d.y, d.x, d.height, d.width);
    for (const Resource& r : bt.resources) b.add_bin_type_resource(id, r.capacity, r.soft, r.penalty);
  }
  for (ItemTypeId j = 0; j < source.number_of_item_types(); ++j) {
    const ItemType& it = source.item_type(j);
    ItemTypeId id = b.add_item_type(it.y, it.x, it.oriented);
    b.set_item_type_profit(id, it.profit);
    b.set_item_type_copies(id, it.copies);
    b.set_item_type_group(id, it.group_id);
    b.set_item_type_weight(id, it.weight);
  }
  // Bin types, their resources and item types were all added in source order to an empty builder,
  // so i, r and l mean the same in both instances and need no map. The bin types and resources
  // must exist before this loop, since add_resource_consumption checks both ids.
  for (BinTypeId i = 0; i < source.number_of_bin_types(); ++i) {
    const BinType& bt = source.bin_type(i);
    for (std::size_t r = 0; r < bt.resources.size(); ++r) {
      const auto& table = bt.resources[r].consumptions;
      for (std::size_t l = 0; l < table.size(); ++l) {
        for (std::size_t k = 0; k < table[l].size(); ++k) {
          b.add_resource_consumption(i, static_cast<ResourceId>(r), static_cast<ItemTypeId>(l),
                                     static_cast<std::int32_t>(k), table[l][k]);
        }
      }
    }
  }
  return b.build();
}

}  // namespace treepacker::rectangle
