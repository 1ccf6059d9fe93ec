// A semi-trailer truck for the tests of axle loads.
#pragma once

#include "treepacker/rectangle/instance.hpp"

namespace test_trucks {

// A truck whose axles a load of a few thousand overloads.
inline treepacker::rectangle::SemiTrailerTruckData small_truck() {
  treepacker::rectangle::SemiTrailerTruckData truck;
  truck.is_semi_trailer_truck = true;
  truck.tractor_weight = 7000;
  truck.front_to_middle_axle_distance = 380;
  truck.front_axle_to_tractor_gravity_center_distance = 100;
  truck.front_axle_to_harness_distance = 300;
  truck.trailer_weight = 6000;
  truck.harness_to_rear_axle_distance = 800;
  truck.rear_axle_to_trailer_gravity_center_distance = 400;
  truck.harness_to_load_start_distance = 50;
  truck.middle_axle_maximum_weight = 1000;
  truck.rear_axle_maximum_weight = 1000;
  return truck;
}

}  // namespace test_trucks
