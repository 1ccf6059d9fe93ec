// File: nesting_refined/recombination.hpp
//
// Layout recombination: from two parent states and the analyses of their decoded layouts, child
// states that keep whole sheets of both parents (every second sheet of one parent, then every
// sheet of the other that shares no part with them), fill up with the remaining parts and
// re-create up to eight tight contacts as adjacency directives. Children carry no physical
// layout, so the decoder lays them out afresh.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_refined/state.hpp"

namespace nesting_refined {

// nesting_refined::SheetPartGroup: the parts of one analysed sheet, in the parent's order.
struct SheetPartGroup {
  std::vector<std::uint64_t> parts;
  std::uint64_t sheet_index = 0;
  std::uint64_t utilisation_ppm = 0;
  friend bool operator==(const SheetPartGroup&, const SheetPartGroup&) = default;
};

// One group per analysed sheet (analysis order); a part missing from the order comes last.
std::vector<SheetPartGroup> group_parts_by_sheet_in_order(std::span<const std::uint64_t> order,
                                                          const nesting_core::RectPackingAnalysis& analysis);

// nesting_refined::RecombinationChild: a child with the sheets and contacts it kept.
struct RecombinationChild {
  RefinedLayoutState state;
  std::uint64_t preserved_sheets = 0;
  std::uint64_t preserved_contacts = 0;
};

// A sheet a child takes over: its group and the parent it comes from.
struct ChosenSheet {
  const SheetPartGroup* group = nullptr;
  const RefinedLayoutState* parent = nullptr;
};

// The chosen sheets of a child, whose positions become their sheet ordinals: the best filled
// first, the lower sheet index among equals; stable, so equal sheets keep the order in which
// they were chosen (the primary parent's first).
void stable_sort_recombination_items_b(std::vector<ChosenSheet>& chosen);

// The contacts that may become adjacency directives: touching length, then facing length, both
// descending, then the lower and the higher part ascending; stable, so the same pair from both
// parents keeps the first parent's record first.
void stable_sort_recombination_items_a(std::vector<const nesting_core::RectContact*>& contacts);

// At most two distinct children (primary parent A for even k, B for odd k, k < n); empty when
// the orders are empty or differ in length.
std::vector<RecombinationChild> recombine_rect_layout_states(const RefinedLayoutState& a,
                                                             const nesting_core::RectPackingAnalysis& analysis_a,
                                                             const RefinedLayoutState& b,
                                                             const nesting_core::RectPackingAnalysis& analysis_b,
                                                             std::uint64_t n);

}  // namespace nesting_refined
