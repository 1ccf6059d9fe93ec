// Small polygon orders and results for the storage and job tests: a generated order and the
// contact decoder's baseline layout of it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"

namespace storage_test {

namespace ni = nesting_irregular;

// A generated order of `types` part types with `quantity` of each.
inline ni::IrregularNestingProject polygon_order(const std::string& id, std::uint64_t types = 3,
                                                 std::uint32_t quantity = 2, std::uint64_t seed = 11) {
  ni::IrregularRandomOptions o;
  o.seed = seed;
  o.part_type_count = types;
  o.quantity_min = quantity;
  o.quantity_max = quantity;
  auto order = ni::generate_random_irregular_project(o);
  EXPECT_TRUE(order.has_value()) << (order ? "" : order.error().message());
  ni::IrregularNestingProject p = order ? *order : ni::IrregularNestingProject{};
  p.id = id;
  return p;
}

// Sixty rectangles of 200 × 150 on two 800 × 500 sheets, which hold at most twelve each.
inline ni::IrregularNestingProject short_of_stock_order(const std::string& id) {
  auto order = polygon_order(id, 3, 20);
  order.stock.resize(1);
  order.stock[0].width = 800;
  order.stock[0].height = 500;
  order.stock[0].available_quantity = 2;
  for (auto& part : order.parts) part.geometry = ni::PolygonGeometry{{{0, 0}, {200, 0}, {200, 150}, {0, 150}}, {}};
  EXPECT_TRUE(ni::validate_irregular_project(order).valid);
  return order;
}

// The generator's largest order (32 part types) with `quantity` copies of each (it makes at most
// 20) and its sheets scaled to match: thousands of copies whose whole baseline decode takes
// seconds.
inline ni::IrregularNestingProject many_copies_order(const std::string& id, std::uint32_t quantity) {
  auto order = polygon_order(id, 32, 20, 5);
  for (auto& part : order.parts) part.quantity = quantity;
  for (auto& stock : order.stock)
    if (stock.available_quantity) *stock.available_quantity = *stock.available_quantity * quantity / 20 + 1;
  EXPECT_TRUE(ni::validate_irregular_project(order).valid);
  return order;
}

// A stored job result whose both layouts are the baseline decode of `order`.
inline ni::IrregularSolveJobResult polygon_result(const ni::IrregularNestingProject& order,
                                                  const std::string& decoder = {}) {
  auto decoded = ni::decode_irregular_baseline(order, 20000, 4000, {});
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message());
  ni::IrregularSolveJobResult r;
  r.project_id = order.id;
  r.profile = ni::SolveProfile::quick;
  r.seed = 3;
  if (decoded) {
    r.baseline = decoded->result;
    r.refined = decoded->result;
    r.baseline_analysis = decoded->analysis;
    r.refined_analysis = decoded->analysis;
    r.baseline_diagnostics = decoded->diagnostics;
    r.refined_diagnostics = decoded->diagnostics;
  }
  if (!decoder.empty()) r.refined.decoder = decoder;
  return r;
}

}  // namespace storage_test
