// The box instance builder.
#include "treepacker/box/instance.hpp"

#include <algorithm>
#include <string>

#include "treepacker/errors.hpp"

namespace brivane_box_source::box {

using treepacker::num;
using treepacker::throw_invalid_argument;

// Returns the sides as they lie along x, y and z after the turn: a 2 x 3 x 5 box under R3 becomes
// 3 x 5 x 2. The six cases are all the orders of three sides.
Box Box::rotate(Rotation rotation) const {
  switch (rotation) {
    case Rotation::R0: return {x, y, z};
    case Rotation::R1: return {y, x, z};
    case Rotation::R2: return {z, y, x};
    case Rotation::R3: return {y, z, x};
    case Rotation::R4: return {x, z, y};
    case Rotation::R5: return {z, x, y};
  }
  // Reached only by a value outside the six cases, such as one cast from an unchecked integer.
  throw_invalid_argument(__PRETTY_FUNCTION__,
                         ": incorrect rotation value: '" + num(static_cast<std::int32_t>(rotation)) + "'");
}

// Adds a container type and returns its index as the id, so ids run from 0 in the order of the
// calls. Until set_bin_type_cost is called, the cost is the floor area: 200 for 10 x 20 x 30.
std::int32_t InstanceBuilder::add_bin_type(std::int64_t x, std::int64_t y, std::int64_t z) {
  if (x <= 0) throw_invalid_argument(__PRETTY_FUNCTION__, ": bin 'x' must be > 0; x: " + num(x) + ".");
  if (y <= 0) throw_invalid_argument(__PRETTY_FUNCTION__, ": bin 'y' must be > 0; y: " + num(y) + ".");
  if (z <= 0) throw_invalid_argument(__PRETTY_FUNCTION__, ": bin 'z' must be > 0; z: " + num(z) + ".");
  BinType t;
  t.box = {x, y, z};
  t.cost = static_cast<double>(x * y);
  instance_.bin_types_.push_back(t);
  return static_cast<std::int32_t>(instance_.bin_types_.size() - 1);
}

// The checks are macros so that __PRETTY_FUNCTION__ names the setter that was called. The
// expansion ends with its own semicolon, which is why the uses have none.
#define BRIVANE_CHECK_BIN_ID(id)                                                                                  \
  if ((id) < 0 || static_cast<std::size_t>(id) >= instance_.bin_types_.size())                                    \
    throw_invalid_argument(__PRETTY_FUNCTION__, ": invalid 'bin_type_id'; bin_type_id: " + num(id) +              \
                                                    "; instance_.bin_types_.size(): " +                            \
                                                    num(instance_.bin_types_.size()) + ".");
#define BRIVANE_CHECK_ITEM_ID(id)                                                                                 \
  if ((id) < 0 || static_cast<std::size_t>(id) >= instance_.item_types_.size())                                   \
    throw_invalid_argument(__PRETTY_FUNCTION__, ": invalid 'item_type_id'; item_type_id: " + num(id) +            \
                                                    "; instance_.item_types_.size(): " +                           \
                                                    num(instance_.item_types_.size()) + ".");

// Accepts a count of at least 1, or -1 for as many as needed. The -1 is stored as it is, and
// build() replaces it once the number of items is known.
void InstanceBuilder::set_bin_type_copies(std::int32_t bin_type_id, std::int64_t copies) {
  BRIVANE_CHECK_BIN_ID(bin_type_id)
  if (copies < 1 && copies != -1) {
    throw_invalid_argument(__PRETTY_FUNCTION__, ": bin 'copies' must be > 0 (or == -1); copies: " + num(copies) + ".");
  }
  instance_.bin_types_[bin_type_id].copies = copies;
}

void InstanceBuilder::set_bin_type_cost(std::int32_t bin_type_id, double cost) {
  BRIVANE_CHECK_BIN_ID(bin_type_id)
  if (cost <= 0 && cost != -1) {
    throw_invalid_argument(__PRETTY_FUNCTION__, ": bin 'cost' must be > 0 (or == -1); cost: " + num(cost) + ".");
  }
  BinType& t = instance_.bin_types_[bin_type_id];
  // -1 brings back the floor area that add_bin_type set as the default.
  t.cost = cost == -1 ? static_cast<double>(t.box.x * t.box.y) : cost;
}

void InstanceBuilder::set_bin_type_maximum_weight(std::int32_t bin_type_id, double weight) {
  BRIVANE_CHECK_BIN_ID(bin_type_id)
  instance_.bin_types_[bin_type_id].maximum_weight = weight;
}

// Adds an item type and returns its index as the id. It starts without rotations; if none are
// added, build() lets it stand only as given.
std::int32_t InstanceBuilder::add_item_type(std::int64_t x, std::int64_t y, std::int64_t z) {
  if (x <= 0) throw_invalid_argument(__PRETTY_FUNCTION__, ": item 'x' must be > 0; x: " + num(x) + ".");
  if (y <= 0) throw_invalid_argument(__PRETTY_FUNCTION__, ": item 'y' must be > 0; y: " + num(y) + ".");
  if (z <= 0) throw_invalid_argument(__PRETTY_FUNCTION__, ": item 'z' must be > 0; z: " + num(z) + ".");
  ItemType t;
  t.box = {x, y, z};
  // The default profit is the volume. The sides are converted before multiplying, so the product
  // is formed in floating point and cannot overflow an integer.
  t.profit = static_cast<double>(x) * static_cast<double>(y) * static_cast<double>(z);
  instance_.item_types_.push_back(std::move(t));
  return static_cast<std::int32_t>(instance_.item_types_.size() - 1);
}

void InstanceBuilder::set_item_type_copies(std::int32_t item_type_id, std::int32_t copies) {
  BRIVANE_CHECK_ITEM_ID(item_type_id)
  if (copies < 1 && copies != -1) {
    throw_invalid_argument(__PRETTY_FUNCTION__, ": item 'copies' must be > 0 (or == -1); copies: " + num(copies) + ".");
  }
  // -1 means one box: the box interface never passes it, and a box type is at least one box.
  instance_.item_types_[item_type_id].copies = copies == -1 ? 1 : copies;
}

void InstanceBuilder::set_item_type_profit(std::int32_t item_type_id, double profit) {
  BRIVANE_CHECK_ITEM_ID(item_type_id)
  instance_.item_types_[item_type_id].profit = profit;
}

void InstanceBuilder::set_item_type_weight(std::int32_t item_type_id, double weight) {
  BRIVANE_CHECK_ITEM_ID(item_type_id)
  instance_.item_types_[item_type_id].weight = weight;
}

// Rotations are kept in the order they are added, which is also the order in which the branching
// scheme tries them.
void InstanceBuilder::add_item_type_rotation(std::int32_t item_type_id, Rotation rotation) {
  if (item_type_id < 0 || static_cast<std::size_t>(item_type_id) >= instance_.item_types_.size()) {
    throw_invalid_argument(__PRETTY_FUNCTION__, ": invalid 'item_type_id'; item_type_id: " + num(item_type_id) + ".");
  }
  instance_.item_types_[item_type_id].rotations.push_back(rotation);
}

// Completes the derived values and hands the instance over. The steps depend on each other:
// rotations are filled in before the smallest sides are taken over them, and items are counted
// before open container counts are replaced. The instance is moved out, so a builder is used for
// one build.
Instance InstanceBuilder::build() {
  Instance& in = instance_;
  for (auto& t : in.item_types_) {
    if (t.rotations.empty()) t.rotations.push_back(Rotation::R0);
  }
  in.total_item_copies = 0;
  for (const auto& t : in.item_types_) in.total_item_copies += t.copies;
  if (in.item_types_.empty()) {
    in.smallest_x = in.smallest_y = in.smallest_z = 0;
  } else {
    // The smallest extent along each axis over all the allowed rotations, not over the raw sides.
    // A 2 x 3 x 5 box with R0 and R1 lies as 2 x 3 x 5 or 3 x 2 x 5, so the result is 2, 2 and 5.
    // The branching scheme uses these to tell gaps that no item can fill.
    in.smallest_x = in.smallest_y = in.smallest_z = std::numeric_limits<std::int64_t>::max();
    for (const auto& t : in.item_types_) {
      for (const Rotation r : t.rotations) {
        const Box b = t.box.rotate(r);
        in.smallest_x = std::min(in.smallest_x, b.x);
        in.smallest_y = std::min(in.smallest_y, b.y);
        in.smallest_z = std::min(in.smallest_z, b.z);
      }
    }
  }
  for (auto& t : in.bin_types_) {
    // Each used container holds at least one item, so there is no use for more containers than
    // items.
    if (t.copies == -1) t.copies = in.total_item_copies;
  }
  in.bin_type_ids.clear();
  // One entry per copy, in type order: 2 copies of type 0 and 1 of type 1 give 0, 0, 1. A position
  // in this list is what the branching scheme counts as a container.
  for (std::size_t b = 0; b < in.bin_types_.size(); ++b) {
    for (std::int64_t k = 0; k < in.bin_types_[b].copies; ++k) in.bin_type_ids.push_back(static_cast<std::int32_t>(b));
  }
  in.objective = treepacker::Objective::BinPackingWithLeftovers;
  return std::move(instance_);
}

}  // namespace brivane_box_source::box
