// Hand-built packing analyses for the move, edge, repair and recombination tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_refined/state.hpp"

namespace nesting_refined::test {

// Builds small packing analyses, part lists and layout states by hand, so that a test can fix the
// inputs of the move code without running a decoder. A test starts from an analysis of unplaced
// parts, assigns parts to sheets, then fills in the candidates, free regions, sheets or contacts
// it needs. Nothing here checks that these pieces agree with each other; keeping indices and sheet
// numbers consistent is up to the test.
inline nesting_core::RectInsertionCandidate cand(std::size_t part, std::uint64_t sheet, std::uint64_t gap,
                                                 std::uint64_t x = 0, std::uint64_t y = 0, bool rotated = false) {
  nesting_core::RectInsertionCandidate c;
  c.instance_index = part;
  c.sheet_index = sheet;
  c.region_id = gap;
  c.x = x;
  c.y = y;
  c.rotated = rotated;
  return c;
}

inline nesting_core::RectFreeRegion gap(std::uint64_t id, std::uint64_t sheet, std::uint64_t w, std::uint64_t h,
                                        std::vector<std::size_t> neighbours = {}, std::int64_t pressure = 0) {
  nesting_core::RectFreeRegion g;
  g.region_id = id;
  g.sheet_index = sheet;
  g.width = w;
  g.height = h;
  g.neighbours = std::move(neighbours);
  // The pressure argument ends up in squareness_deficit; width and height do not influence it.
  g.squareness_deficit = pressure;
  return g;
}

inline nesting_core::RectSheetAnalysis sheet(std::uint64_t index, std::uint64_t fill, std::vector<std::size_t> parts,
                                             std::optional<std::size_t> opener = std::nullopt,
                                             std::string stock = "S") {
  nesting_core::RectSheetAnalysis s;
  s.sheet_index = index;
  s.utilization_ppm = fill;
  s.instances = std::move(parts);
  s.opener = opener;
  s.stock_type_id = std::move(stock);
  return s;
}

inline nesting_core::RectContact contact(std::size_t lo, std::size_t hi, std::uint8_t axis, std::uint64_t overlap,
                                         std::uint64_t gap_len) {
  nesting_core::RectContact c;
  c.first = lo;
  c.second = hi;
  c.axis = axis;
  c.overlap = overlap;
  c.gap = gap_len;
  // Only a pair without a gap touches: overlap 300 with gap 0 gives contact length 300, overlap
  // 900 with gap 5 gives 0.
  c.contact_length = gap_len == 0 ? overlap : 0;
  return c;
}

// An analysis of `n` parts, none placed, without candidates.
inline nesting_core::RectPackingAnalysis empty_analysis(std::size_t n) {
  nesting_core::RectPackingAnalysis a;
  a.parts.resize(n);
  for (std::size_t i = 0; i < n; ++i) a.parts[i].instance_index = i;
  // One empty candidate list per part, so tests can assign by part index without growing the
  // vector.
  a.insertion_candidates.resize(n);
  return a;
}

// Sets only the part's own sheet; the sheet list of the analysis stays as it was. The part index
// must be below the analysis size.
inline void place(nesting_core::RectPackingAnalysis& a, std::size_t part, std::uint64_t sheet) {
  a.parts[part].sheet_index = sheet;
}

inline std::vector<nesting_core::RectPartInstance> parts_of(std::size_t n, std::uint64_t w = 10, std::uint64_t h = 10,
                                                             bool rotate = true) {
  std::vector<nesting_core::RectPartInstance> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Ids count from 1 while indices count from 0, so index 0 is P#1.
    out[i].part_instance_id = "P#" + std::to_string(i + 1);
    out[i].part_type_id = "P";
    out[i].width = w;
    out[i].height = h;
    out[i].rotation_allowed = rotate;
  }
  return out;
}

inline RefinedLayoutState plain_state(std::size_t n, std::size_t stock_types = 1) {
  RefinedLayoutState s;
  for (std::uint64_t i = 0; i < n; ++i) s.order.push_back(i);
  s.rotated.assign(n, 0);
  s.directives.assign(n, PlacementDirective::none());
  for (std::uint64_t i = 0; i < stock_types; ++i) s.stock_order.push_back(i);
  return s;
}

}  // namespace nesting_refined::test
