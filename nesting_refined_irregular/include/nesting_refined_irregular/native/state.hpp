// File: nesting_refined_irregular/native/state.hpp
//
// The records the native-geometry side passes around: the native state (a feasible layout with
// its score block and the tree-search node it came from), the canonical form of a sheet, the
// follow-up record of a sequential completion, the score order of native candidates and the
// move size between two states.
//
//   auto keys = sorted_native_sheet_keys(state.layout->result.sheets);
//   if (compare_native_candidate_keys(a.evaluation, b.evaluation) > 0) keep(a);
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "nesting_refined_irregular/native/bridge.hpp"
#include "nesting_refined_irregular/records.hpp"
#include "platform/siphash.hpp"

namespace nesting_refined_irregular {

// nesting_refined_irregular::NativeSheetKeyItem: one placement as the canonical sheet sees it.
struct NativeSheetKeyItem {
  std::string part_type_id;
  std::uint16_t orientation_id = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend auto operator<=>(const NativeSheetKeyItem&, const NativeSheetKeyItem&) = default;
  friend bool operator==(const NativeSheetKeyItem&, const NativeSheetKeyItem&) = default;
};

// nesting_refined_irregular::NativeSheetKey: what makes two sheets interchangeable (stock type,
// size and the sorted placements), independent of instance ids, sheet index and stock instance.
// The same record is the candidate item whose identity, hash and multiset difference the engine
// uses (NativeStateItem).
struct NativeSheetKey {
  std::string stock_type_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<NativeSheetKeyItem> items;  // sorted ascending
  friend auto operator<=>(const NativeSheetKey&, const NativeSheetKey&) = default;
  friend bool operator==(const NativeSheetKey&, const NativeSheetKey&) = default;
};
using NativeStateItem = NativeSheetKey;

NativeSheetKey native_sheet_key(const IrregularSheetLayout& sheet);
// One key per sheet, the list sorted ascending.
std::vector<NativeSheetKey> sorted_native_sheet_keys(const SheetList& sheets);
// One key per sheet, in layout order.
std::vector<NativeSheetKey> native_sheet_keys_in_order(const SheetList& sheets);

// Feeds the key: text bytes + 0xFF, width, height, item count, then per item its text + 0xFF,
// orientation (2 bytes), x and y (8 bytes each), all little-endian.
void feed_native_sheet_key(platform::SipHash13& h, const NativeSheetKey& key);
// SipHash-1-3 of one item under the given keys.
std::uint64_t hash_native_state_item(const NativeStateItem& item, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// native_engine_state_wrap: a copy of a candidate's items in the canonical item order (text,
// then the two values, then the entries), as the engine state holds them.
std::vector<NativeStateItem> native_engine_state_wrap(std::span<const NativeStateItem> items);

// nesting_refined_irregular::NativeItemListHash: SipHash-1-3 of an item list under its table's
// own keys, drawn when the table is made: the item count, then each item's stream.
struct NativeItemListHash {
  std::uint64_t k0 = platform::fresh_hash_key();
  std::uint64_t k1 = platform::fresh_hash_key();
  std::size_t operator()(const std::vector<NativeStateItem>& items) const;
};

// nesting_refined_irregular::NativeItemListSet: the item lists of the native candidates a caller
// has seen, compared by list equality.
using NativeItemListSet = std::unordered_set<std::vector<NativeStateItem>, NativeItemListHash>;

// True when the candidate's items, wrapped as the engine state wraps them, were new and are now
// stored; false when an equal list was stored already. Takes no lock: the set is the caller's.
bool remember_native_item_list(NativeItemListSet& seen, std::span<const NativeStateItem> items);

// nesting_refined_irregular::NativeState: an engine state of the native problem. Cheap to copy
// (the layout, node and element keys are shared); never changed once built.
struct NativeState {
  IrregularSearchState search_state;
  IrregularStateScore evaluation;
  NativeNode node;  // handle, summary (node_info) and scheme key
  LayoutHandle layout;
  std::shared_ptr<const std::vector<std::uint64_t>> element_keys;

  const NativePolygonNodeInfo& node_info() const { return node.info; }
  std::uint32_t scheme_key() const { return static_cast<std::uint32_t>(node.scheme_key); }
  const SheetList& sheets() const { return layout->result.sheets; }
};

// nesting_refined_irregular::NativeSequentialMove: a completion that can be repeated with the
// item values it ended with as prices (the Sequential variant of the native move).
struct NativeSequentialMove {
  std::vector<std::uint64_t> remove;  // sheet positions a repeat removes
  std::string instance_text;          // the searched instance, compact JSON
  std::vector<double> prices;         // one per item type
  std::uint64_t bin_limit = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const NativeSequentialMove&, const NativeSequentialMove&) = default;
};

// Greater when a is the better layout: valid, placed parts (more), cost, sheets (less),
// utilisation (more), waste (less), largest reusable rectangle, reusable score (more),
// fragmented waste, occupied extent (less), contact length (more), contour length (less).
std::strong_ordering compare_native_candidate_keys(const IrregularStateScore& a, const IrregularStateScore& b);

// The number of placements on the sheets of either state whose key finds no unmatched copy in
// the other (multiset difference of sheet keys weighted by item count), saturating.
std::uint64_t native_sheet_key_move_size(const std::vector<NativeSheetKey>& current,
                                         const std::vector<NativeSheetKey>& candidate);
std::uint64_t native_state_move_size(const NativeState& current, const NativeState& candidate);

// Field-by-field equality of two sheet lists (every sheet and placement field, in order).
inline bool sheet_lists_equal(const SheetList& a, const SheetList& b) { return a == b; }

// Hash functor of sheet-list keyed maps, under the map's own keys.
struct SheetListHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const SheetList& sheets) const {
    return static_cast<std::size_t>(hash_sheet_layout_list(k0, k1, sheets));
  }
};

}  // namespace nesting_refined_irregular
