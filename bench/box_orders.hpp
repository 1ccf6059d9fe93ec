// The Random Factory box orders the box benches share: seed 7, 1200 × 800 × 1000 containers, and
// the large order of the job-limit rows; and the fingerprints of box results and solves they print.
#pragma once

#include <algorithm>
#include <cstdint>

#include "fingerprint.hpp"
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

// The large order: 25,600 small parcels of 16 types (drawn for 1200 × 800 × 1000 mm containers)
// for 16 containers of 2400 × 2400 × 2400 mm, room and weight enough for all of them.
inline packing_box::BoxProject large_order() {
  packing_box::RandomOptions o;
  o.seed = 7;
  o.item_count = 25'600;
  o.container = {1200, 800, 1000};
  o.scenario = packing_box::RandomScenario::small_parcels;
  o.type_count = 16;
  auto p = packing_box::build_random_box_project(o);
  if (!p) return packing_box::BoxProject{};
  for (auto& c : p->containers) {
    c.dimensions = {2400, 2400, 2400};
    c.quantity = 16;
    c.max_weight_grams = 1'000'000'000;
  }
  return *p;
}

// Every container, placement and unplaced count of a result, and its utilisation.
inline void add_result(bench::Fingerprint& f, const packing_box::BoxResult& r) {
  f.add(r.containers.size());
  for (const auto& pc : r.containers) {
    f.add(pc.copy_index);
    f.add(pc.container_id.size());
    for (const char ch : pc.container_id) f.add(static_cast<unsigned char>(ch));
    for (const auto& pl : pc.placements) {
      f.add(pl.item.copy_index);
      f.add(pl.item.item_id.size());
      for (const char ch : pl.item.item_id) f.add(static_cast<unsigned char>(ch));
      f.add(static_cast<std::uint64_t>(pl.orientation));
      f.add(pl.origin.x);
      f.add(pl.origin.y);
      f.add(pl.origin.z);
    }
  }
  f.add(r.unplaced.size());
  f.add(r.metrics.utilization_ppm);
}

// Both layouts of a refined solve and the counts of its work.
inline void add_output(bench::Fingerprint& f, const packing_box::PackingOutput& out) {
  add_result(f, out.refined);
  add_result(f, out.baseline);
  f.add(out.progress.decoder_evaluations);
  f.add(out.progress.feasible_evaluations);
  f.add(out.progress.cache_hits);
  f.add(out.search.native_calls);
  f.add(out.search.native_expanded_nodes);
  f.add(out.search.native_children);
  f.add(out.search.native_support_rejections);
  f.add(out.search.native_candidates);
  f.add(out.search.iterations);
}

}  // namespace bench_box
