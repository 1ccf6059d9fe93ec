// The generated polygon orders the polygon benches share: order i of a fixed sequence, its part
// count, preset, outline mix and stock types drawn from i, the fingerprint of a polygon layout
// that the fixed-work benches print, and a layout's fractional sheets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "../nesting_irregular/tests/decode_fingerprint.hpp"
#include "fingerprint.hpp"
#include "nesting_irregular/random_factory.hpp"

namespace bench_polygon {

namespace ni = nesting_irregular;

// Part counts spread over 10..300; order i draws preset, outline mix and stock types from i.
inline constexpr std::uint64_t kPartCounts[] = {10, 24, 40, 60, 80, 100, 150, 220, 300};
inline constexpr std::uint8_t kConcave[] = {0, 50, 100};

struct Order {
  std::string name;
  ni::IrregularNestingProject project;
  std::uint64_t parts = 0;
};

inline std::optional<Order> make_order(std::size_t i) {
  const std::uint64_t parts = kPartCounts[i % std::size(kPartCounts)];
  // Each group of nine covers every part count; presets, outline mixes and stock types rotate
  // on other periods so that a part cap still leaves every kind in the set.
  const std::size_t group = i / std::size(kPartCounts);
  const std::size_t preset_index = (i + group) % 3;
  const auto preset = static_cast<ni::RandomFactoryPreset>(preset_index);
  const std::uint8_t concave = kConcave[(i / 2 + group) % 3];
  const bool several = (i + group) % 2 == 1;
  ni::IrregularRandomOptions o;
  o.preset = preset;
  o.seed = 1000 + i;
  o.concave_percent = concave;
  // About three copies a type; the factory draws at most 32 types, so the copies are spread
  // evenly over the types it drew rather than heaped on the last one.
  o.part_type_count = (parts + 2) / 3;
  auto p = ni::generate_random_irregular_project(o);
  if (!p) {
    std::fprintf(stderr, "order %zu: %s\n", i, p.error().message().c_str());
    return std::nullopt;
  }
  const std::uint64_t types = p->parts.size();
  for (std::uint64_t t = 0; t < types; ++t)
    p->parts[t].quantity = static_cast<std::uint32_t>(parts / types + (t < parts % types ? 1 : 0));
  // The factory sizes the supply for its own quantities; a shortage is not what this measures.
  for (auto& s : p->stock) s.available_quantity.reset();
  if (several) {
    // A smaller sheet that costs more per area, so mixing the two is a real choice.
    auto small = p->stock.front();
    small.id += "-small";
    small.width = small.width * 3 / 4;
    small.height = small.height * 3 / 4;
    small.cost_micros = small.cost_micros * 7 / 10;
    p->stock.push_back(std::move(small));
  }
  static const char* const presets[] = {"small", "medium", "large"};
  Order out;
  out.name = "o" + std::to_string(i) + "/" + presets[preset_index] + "/c" + std::to_string(concave) + "/n" +
             std::to_string(parts) + (several ? "/2stock" : "/1stock");
  out.project = std::move(*p);
  out.parts = parts;
  return out;
}

// Every sheet, placement and unplaced id of a layout, and its headline metrics.
using polygon_fingerprint::add_layout;

// Full sheets but the least filled one, which counts by its filled share of its area.
inline double fractional_sheets(const ni::IrregularSolveResult& r, const ni::PreparedIrregularProject& prepared) {
  if (r.sheets.empty()) return 0;
  std::map<std::string, double> area;
  for (const auto& t : prepared.parts)
    if (!t.orientations.empty()) area[t.part_id] = static_cast<double>(t.orientations.front().area_twice) / 2;
  double least = 2;
  for (const auto& s : r.sheets) {
    double used = 0;
    for (const auto& pl : s.placements) used += area[pl.part_type_id];
    const double whole = static_cast<double>(s.width) * static_cast<double>(s.height);
    least = std::min(least, whole > 0 ? used / whole : 1.0);
  }
  return static_cast<double>(r.sheets.size() - 1) + std::min(least, 1.0);
}

}  // namespace bench_polygon
