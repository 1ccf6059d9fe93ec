// Small box orders shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace box_test
