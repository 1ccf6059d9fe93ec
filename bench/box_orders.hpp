// The Random Factory box orders the box benches share: seed 7, 1200 × 800 × 1000 containers.
#pragma once

#include <algorithm>
#include <cstdint>

#include "packing_box/random_factory.hpp"

namespace bench_box {

inline packing_box::BoxProject random_order(packing_box::RandomScenario scenario, std::uint64_t boxes) {
  packing_box::RandomOptions o;
  o.seed = 7;
  o.item_count = boxes;
  o.container = {1200, 800, 1000};
  o.scenario = scenario;
  auto p = packing_box::build_random_box_project(o);
  return p ? *p : packing_box::BoxProject{};
}

// The same order with enough containers for any packing of it, with full-base support or none.
inline packing_box::BoxProject roomy_order(packing_box::RandomScenario scenario, std::uint64_t boxes, bool full_base) {
  packing_box::BoxProject p = random_order(scenario, boxes);
  if (p.items.empty()) return p;
  for (auto& c : p.containers) c.quantity = std::max<std::uint64_t>(c.quantity, boxes);
  p.support.mode = full_base ? packing_box::SupportMode::full_base : packing_box::SupportMode::none;
  return p;
}

}  // namespace bench_box
