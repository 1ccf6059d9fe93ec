// The orders the working-set estimate is measured on, shared by its tests and the job-limit and
// decoder benches: distinct small convex or concave parts, one copy each; copies of a 1,000-vertex
// gear; copies of combs of 4,000 to 15,000 vertices and of round convex outlines of 5,000 to
// 15,000; and 480,000 copies of 32 generated part types.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "nesting_irregular/random_factory.hpp"

namespace estimate_orders {

using namespace core_test;

inline const std::vector<std::int32_t> kQuarterTurns{0, 90000, 180000, 270000};

// `types` distinct part types, one copy each in quarter turns, kerf and clearance 1, on one
// 3,000 x 2,000 stock type: each outline drawn by `outline` from a fixed generator started at
// `seed`, its id `prefix` and its index.
template <typename Outline>
IrregularNestingProject distinct_parts(std::size_t types, std::uint64_t seed, const std::string& prefix, Outline outline) {
  std::uint64_t state = seed;
  const auto draw = [&state](std::int64_t lo, std::int64_t hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(hi - lo + 1));
  };
  std::vector<IrregularPartType> parts;
  parts.reserve(types);
  for (std::size_t i = 0; i < types; ++i) parts.push_back(part(prefix + std::to_string(i), outline(draw), 1, kQuarterTurns));
  auto p = project_with({stock("S", 3000, 2000)}, std::move(parts));
  p.kerf = 1;
  p.item_item_clearance = 1;
  return p;
}

// Convex pentagons, 20–70 wide and 15–65 high.
inline IrregularNestingProject distinct_convex(std::size_t types) {
  return distinct_parts(types, 0x9e3779b97f4a7c15ULL, "C", [](const auto& draw) {
    const std::int64_t w = draw(20, 70), h = draw(15, 65);
    // Below a top vertex that stands higher than both shoulders: convex.
    return std::vector<Point>{{0, 0}, {w, 0}, {w, draw(1, h - 1)}, {draw(1, w - 1), h}, {0, draw(1, h - 1)}};
  });
}

// The first `count` (at most 4,000) parts of a heavy user's order of small distinct pentagons:
// part i is `pp%04d` (id and label), quantity 1, a w x h box under a roof 10 high, w = 20 +
// (7i mod 50), h = 15 + (11i mod 40), in quarter turns; kerf and both clearances 1, a reusable
// offcut from 160 x 100, one unlimited 3,000 x 2,000 stock type. The outlines repeat every 200
// parts; the whole order's area needs 2 sheets, its first 3,000 parts' 1.
inline IrregularNestingProject small_pentagons(std::size_t count) {
  std::vector<IrregularPartType> parts;
  parts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int64_t>(i);
    const std::int64_t w = 20 + (7 * n) % 50, h = 15 + (11 * n) % 40;
    char id[24];  // "pp" and any size_t's digits
    std::snprintf(id, sizeof id, "pp%04zu", i);
    auto p = part(id, {{0, 0}, {w, 0}, {w, h}, {w / 2, h + 10}, {0, h}}, 1, kQuarterTurns);
    p.label = id;
    parts.push_back(std::move(p));
  }
  auto p = project_with({stock("S", 3000, 2000)}, std::move(parts));
  p.kerf = 1;
  p.item_item_clearance = 1;
  p.item_boundary_clearance = 1;
  p.minimum_reusable_width = 160;
  p.minimum_reusable_height = 100;
  return p;
}

// L-shaped hexagons (concave), 20–70 wide and 15–65 high, notched at a corner.
inline IrregularNestingProject distinct_concave(std::size_t types) {
  return distinct_parts(types, 0x2545f4914f6cdd1dULL, "L", [](const auto& draw) {
    const std::int64_t w = draw(20, 70), h = draw(15, 65), x = draw(1, w - 1), y = draw(1, h - 1);
    return std::vector<Point>{{0, 0}, {w, 0}, {w, y}, {x, y}, {x, h}, {0, h}};
  });
}

// `copies` of a round convex outline of `vertices` vertices and radius 400,000,000 in quarter
// turns on one 800,000,000 square stock type, with a kerf of `kerf`.
inline IrregularNestingProject convex_rounds(std::int64_t vertices, std::uint32_t copies, std::uint64_t kerf = 0) {
  constexpr std::int64_t r = 400000000;
  auto p = project_with({stock("S", 2 * r, 2 * r)}, {part("A", round_outline(vertices, r, r, r), copies, kQuarterTurns)});
  p.kerf = kerf;
  return p;
}

// `copies` of a gear of 250 teeth (1,000 vertices, outer radius 4,200) in quarter turns on one
// 60,000 x 60,000 stock type (a sheet holds 49).
inline IrregularNestingProject gears(std::uint32_t copies, int teeth = 250) {
  return project_with({stock("S", 60000, 60000)}, {part("G", gear(teeth, 4200, 3900), copies, kQuarterTurns)});
}

// `copies` of a comb of `vertices` vertices in quarter turns on one 75,000 x 75,000 stock type.
inline IrregularNestingProject combs(std::int64_t vertices, std::uint32_t copies) {
  return project_with({stock("S", 75000, 75000)}, {part("A", comb(vertices / 4), copies, kQuarterTurns)});
}

// The 32 part types of the generated medium order (seed 3), 15,000 copies each, the stock
// grown with them: as many sheets per copy as the generator gave its own quantities.
inline std::optional<IrregularNestingProject> many_copies() {
  nesting_irregular::IrregularRandomOptions o;
  o.preset = nesting_irregular::RandomFactoryPreset::medium;
  o.seed = 3;
  o.part_type_count = 32;
  auto p = nesting_irregular::generate_random_irregular_project(o);
  if (!p) return std::nullopt;
  std::uint64_t generated = 0;
  for (auto& part : p->parts) {
    generated += part.quantity;
    part.quantity = 15000;
  }
  auto& stock = p->stock.front();
  if (stock.available_quantity && generated != 0) {
    const std::uint64_t copies = 15000ull * p->parts.size();
    stock.available_quantity =
        static_cast<std::uint32_t>((std::uint64_t{*stock.available_quantity} * copies + generated - 1) / generated);
  }
  return std::move(*p);
}

}  // namespace estimate_orders
