// File: treepacker/box/instance.hpp
//
// The instance of the box tree search: container types (bin types), box types (item types) with
// their allowed rotations, weights and counts, and the values derived from them. Every setter
// checks its arguments and throws std::invalid_argument whose text is the operation's signature,
// the broken rule and the offending value.
//
//   brivane_box_source::box::InstanceBuilder b;
//   auto bin = b.add_bin_type(1200, 800, 1000);
//   b.set_bin_type_copies(bin, 2);
//   auto item = b.add_item_type(400, 300, 200);
//   b.add_item_type_rotation(item, Rotation::R1);
//   Instance instance = b.build();
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "treepacker/objective.hpp"

namespace brivane_box_source::box {

// Rotation r places a box as orientation code r does ("xyz", "yxz", "zyx", "yzx", "xzy", "zxy").
enum class Rotation : std::int32_t { R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R5 = 5 };

// brivane_box_source::box::Box: extents of a box or a container.
struct Box {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
  // The extents along the container's x, y and z axes under `rotation`.
  [[nodiscard]] Box rotate(Rotation rotation) const;
  bool operator==(const Box&) const = default;
};

struct BinType {
  Box box;
  double cost = 0;
  std::int64_t copies = 1;
  double maximum_weight = std::numeric_limits<double>::infinity();
};

struct ItemType {
  Box box;
  double profit = 0;
  std::int32_t copies = 1;
  std::vector<Rotation> rotations;
  double weight = 0;
};

// brivane_box_source::box::Instance: what `InstanceBuilder::build` produces; type ids are indexes.
struct Instance {
  treepacker::Objective objective = treepacker::Objective::BinPackingWithLeftovers;
  std::vector<BinType> bin_types_;
  std::vector<ItemType> item_types_;
  std::vector<std::int32_t> bin_type_ids;  // the bin type of every bin position
  std::int64_t total_item_copies = 0;
  std::int64_t smallest_x = 0;
  std::int64_t smallest_y = 0;
  std::int64_t smallest_z = 0;
};

class InstanceBuilder {
 public:
  std::int32_t add_bin_type(std::int64_t x, std::int64_t y, std::int64_t z);
  void set_bin_type_copies(std::int32_t bin_type_id, std::int64_t copies);
  void set_bin_type_cost(std::int32_t bin_type_id, double cost);
  void set_bin_type_maximum_weight(std::int32_t bin_type_id, double weight);
  std::int32_t add_item_type(std::int64_t x, std::int64_t y, std::int64_t z);
  void set_item_type_copies(std::int32_t item_type_id, std::int32_t copies);
  void set_item_type_profit(std::int32_t item_type_id, double profit);
  void set_item_type_weight(std::int32_t item_type_id, double weight);
  void add_item_type_rotation(std::int32_t item_type_id, Rotation rotation);
  // The instance; the builder is spent.
  Instance build();

 private:
  Instance instance_;
};

}  // namespace brivane_box_source::box
