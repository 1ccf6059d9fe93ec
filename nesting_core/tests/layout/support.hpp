// Small builders for rectangle orders and layouts used across the layout tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "platform/fnv1a.hpp"

namespace nesting_core::test {

inline StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost = 0) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = cost;
  return s;
}

inline PartType part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t q = 1,
                     bool rotate = false) {
  PartType p;
  p.id = std::move(id);
  p.width = w;
  p.height = h;
  p.quantity = q;
  p.rotation_allowed = rotate;
  return p;
}

inline NestingProjectWire project(std::vector<StockSheetType> stock, std::vector<PartType> parts,
                                  std::uint64_t kerf = 0) {
  NestingProjectWire p;
  p.id = "order-1";
  p.kerf = kerf;
  p.stock = std::move(stock);
  p.parts = std::move(parts);
  return p;
}

// The part type id is the instance id up to its last '#', so "abc#1" gives "abc"; an id without
// '#' is taken whole, because substr then gets npos as its length. The label starts as the type
// id, and a test that needs another text sets it afterwards.
inline Placement placed(std::string instance, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                        std::uint64_t h, bool rotated = false) {
  Placement p;
  p.part_type_id = instance.substr(0, instance.rfind('#'));
  p.label = p.part_type_id;
  // This move has to come after the substr above, which still reads the instance id.
  p.part_instance_id = std::move(instance);
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rotated;
  return p;
}

inline SheetLayout sheet_of(const StockSheetType& s, std::size_t index, std::vector<Placement> placements,
                            std::uint32_t instance = 0) {
  SheetLayout l;
  // The index and the instance number are stored as given, so a test can build a sheet that no
  // order contains.
  l.sheet_index = index;
  l.stock_instance_index = instance;
  l.stock_type_id = s.id;
  l.material_id = s.material_id;
  l.source_remnant_id = s.source_remnant_id;
  l.width = s.width;
  l.height = s.height;
  l.placements = std::move(placements);
  return l;
}

// The layout of `project` that leaves every part instance out, with the check's errors for each.
inline SolveResultWire nothing_placed(const NestingProjectWire& project, std::string decoder = "maxrects_bssf") {
  SolveResultWire r;
  r.project_id = project.id;
  r.decoder = std::move(decoder);
  for (const auto& p : project.parts)
    for (std::uint32_t i = 1; i <= p.quantity; ++i) r.unplaced_part_ids.push_back(p.id + "#" + std::to_string(i));
  // The check runs last because it reads the unplaced ids collected above. Instance numbers start
  // at 1: quantity 3 of part A gives A#1, A#2 and A#3.
  r.validation = validate_rectangle_layout(project, r);
  return r;
}

// The layout alone (sheets, placements, unplaced ids) in its JSON form, folded by FNV-1a: what
// pinned layouts compare.
inline std::uint64_t layout_digest(const SolveResultWire& r) {
  // The fields not copied here keep their defaults, so a change in metrics, cut plans, validation
  // or decoder name leaves the digest as it was.
  SolveResultWire layout;
  layout.sheets = r.sheets;
  layout.unplaced_part_ids = r.unplaced_part_ids;
  return platform::fnv1a(write_solve_result_json(layout));
}

}  // namespace nesting_core::test
