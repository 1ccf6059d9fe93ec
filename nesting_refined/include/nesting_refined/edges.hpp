// File: nesting_refined/edges.hpp
//
// Layout edges: small typed suggestions for changing a decoded layout (keep two touching parts
// together, put a part into a free gap, move a part off a weak sheet, share a cut, open a cheaper
// stock type, move a part of the weakest sheet), each with a score. The edge scan reads the
// packing analysis of a layout and returns the best edges under per-kind quotas; the moves turn
// each edge into concrete moves, and the engine ranks edges as its guidance hints.
//
//   auto edges = nesting_refined::rect_edge_placement_scan(project, instances, analysis, 24);
//   for (const auto& e : edges) use(e.edge, e.score);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"

namespace nesting_refined {

// The kinds of an edge (the tag of `RectEdgeHint::kind`).
enum EdgeKind : std::uint8_t {
  kContactPair = 0,
  kGapFit = 1,
  kSheetEjection = 2,
  kCutAlignment = 3,
  kStockChoice = 4,
  kWeakSheet = 5,
  kNoEdge = 6,
};

// Why a part of a sheet is proposed for a move (the `sub_kind` of a weak-sheet edge).
enum class WeakSheetReason : std::uint8_t { Weak = 0, Opening = 1, GapPressure = 2 };

// nesting_refined::RectEdgeHint: one layout edge. The fields a kind uses:
//   contact pair, cut alignment: first = lower part, second = higher part, sub_kind = axis
//   gap fit: first = part, second = sheet index, third = gap id, sub_kind = rotated,
//            value1 / value2 = size codes of the gap's width / height
//   sheet ejection: first = part, second = from sheet, third = to sheet
//   stock choice: first = part (a sheet's opener), second = stock type index
//   weak sheet: first = part, sub_kind = `WeakSheetReason`
// The unused fields stay 0, so equality of edges is equality of these records; `value` carries
// the edge's score when the engine holds it as a hint.
struct RectEdgeHint {
  std::uint8_t kind = kNoEdge;
  std::uint8_t sub_kind = 0;
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t third = 0;
  std::int64_t value = 0;
  friend bool operator==(const RectEdgeHint&, const RectEdgeHint&) = default;
};

RectEdgeHint contact_pair_edge(std::uint64_t lower, std::uint64_t higher, std::uint8_t axis);
RectEdgeHint gap_fit_edge(std::uint64_t part, std::uint64_t sheet, std::uint64_t gap_id, bool rotated,
                          std::uint16_t width_code, std::uint16_t height_code);
RectEdgeHint sheet_ejection_edge(std::uint64_t part, std::uint64_t from_sheet, std::uint64_t to_sheet);
RectEdgeHint cut_alignment_edge(std::uint64_t lower, std::uint64_t higher, std::uint8_t axis);
RectEdgeHint stock_choice_edge(std::uint64_t part, std::uint64_t stock_type_index);
RectEdgeHint weak_sheet_edge(std::uint64_t part, WeakSheetReason reason);

// nesting_refined::ScoredLayoutEdge: an edge and its score (higher is better).
struct ScoredLayoutEdge {
  RectEdgeHint edge;
  std::int64_t score = 0;
  friend bool operator==(const ScoredLayoutEdge&, const ScoredLayoutEdge&) = default;
};

// `log_size_code`: 0 for 0; else the exponent of the highest bit times 256 plus the leading
// eight bits.
std::uint16_t log_size_code(std::uint64_t x);

// The edges of a layout, best first: at most `limit` and at most 32 (8 gap fits, 8 sheet
// ejections, 4 of every other kind). Equal inputs give equal lists: every tie between two
// distinct edges is broken on their fields.
std::vector<ScoredLayoutEdge> rect_edge_placement_scan(const nesting_core::NestingProjectWire& project,
                                                       std::span<const nesting_core::RectPartInstance> instances,
                                                       const nesting_core::RectPackingAnalysis& analysis,
                                                       std::size_t limit);

// The edge ranking: score descending, then kind rank (gap fit, sheet ejection, cut alignment,
// contact pair, stock choice, weak sheet), then the fields of the kind; stable.
void stable_sort_edge_events(std::vector<ScoredLayoutEdge>& edges);

}  // namespace nesting_refined
