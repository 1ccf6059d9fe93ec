// Small box orders shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing_box/decoder.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/model.hpp"

namespace box_test {

using namespace packing_box;

inline BoxItem box_type(std::string id, Dimensions d, std::uint64_t quantity, std::uint64_t weight,
                        std::vector<BoxOrientation> orientations = {BoxOrientation::xyz}) {
  return BoxItem{id, "Box " + id, d, quantity, weight, std::move(orientations)};
}

inline ContainerType container_type(std::string id, Dimensions d, std::uint64_t quantity = 1,
                                    std::uint64_t cost = 1000000, std::uint64_t max_weight = 1000000) {
  return ContainerType{std::move(id), d, quantity, cost, max_weight};
}

// One 1000 mm cube container, one box type of 400 x 300 x 200 mm, quantity 2, upright only.
inline BoxProject two_box_order(std::optional<EntranceFace> entrance = EntranceFace::x_max) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order-1";
  p.entrance = entrance;
  p.items.push_back(box_type("a", {400, 300, 200}, 2, 1000));
  p.containers.push_back(container_type("c", {1000, 1000, 1000}, 1));
  return p;
}

// Every box of `project` left out.
inline BoxResult nothing_packed(const BoxProject& project) {
  return assemble_box_result(project, {}, expand_box_item_copies(project), "extreme_points");
}

// The boxes of the first type in the first container copy, side by side in one layer lifted
// 10 mm off its floor, as many as the layer takes (the others left out): a packing of the external
// solver's kind, within its container and free of overlaps, whose check finds no box supported.
inline BoxResult unsupported_layer(const BoxProject& project) {
  PackedContainer c{project.containers[0].id, 0, {}};
  std::vector<ItemRef> unplaced;
  const Dimensions& box = project.items[0].dimensions;
  const Dimensions& room = project.containers[0].dimensions;
  const std::uint64_t across = room.x / box.x;
  const std::uint64_t layer = across * (room.y / box.y);
  for (const ItemRef& copy : expand_box_item_copies(project)) {
    const std::uint64_t k = copy.copy_index;
    if (copy.item_id != project.items[0].id || k >= layer || box.z + 10 > room.z) {
      unplaced.push_back(copy);
      continue;
    }
    c.placements.push_back({copy, BoxOrientation::xyz, {k % across * box.x, k / across * box.y, 10}});
  }
  return assemble_box_result(project, {c}, std::move(unplaced), "treepacker_box");
}

}  // namespace box_test
