// File: nesting_core/decode.hpp
//
// The two ways into the rectangle decoders: one decoder over an order in the baseline order,
// or over a packing program (part order, orientations, hints, stock order) checked first.
// Mode byte: 0 "maxrects_bssf", 1 "skyline_bottom_left", anything else "guillotine_bssf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "nesting_core/decoders.hpp"

namespace nesting_core {

// nesting_core::ProgramEntry: one part of a packing program.
struct ProgramEntry {
  RectPartInstance instance;
  OrientationMode orientation = OrientationMode::Free;
};

// Placement hints of a program by part instance id.
using PlacementHintMap = std::map<std::string, PlacementHint, std::less<>>;

// The order's instances sorted for the baseline decode (area, longer side, shorter side
// descending; part type id, instance id ascending), hint None, orientation Free.
std::vector<ProgramItem> prepare_rectangle_decode_order(const NestingProjectWire& project);

// The same items, looking at the calling thread's decode budget every kInstanceLookInterval
// instances while it expands, sorts and lists them, as the decode does once per part: the
// budget's stop error at the first look that says stop.
std::expected<std::vector<ProgramItem>, NestingError> prepare_rectangle_decode_order_under_budget(
    const NestingProjectWire& project);

// Nothing, or InvalidProgram listing every way `stock_order` is not a permutation of 0 … count − 1.
std::expected<void, NestingError> validate_stock_order(std::size_t stock_count,
                                                       std::span<const std::size_t> stock_order);

// The program as decoder items, or InvalidProgram listing every problem.
std::expected<std::vector<ProgramItem>, NestingError> validate_packing_program(
    const NestingProjectWire& project, std::span<const ProgramEntry> entries, const PlacementHintMap& hints);

// One decoder over the baseline order.
DecodeResult decode_rectangle_layout(const NestingProjectWire& project, std::uint8_t mode);

// The same decode, except that when the thread's decode deadline stops it (not a stop flag) it
// returns what it placed by then: the sheets filled so far, every part instance not yet placed
// listed in `unplaced_part_ids` (in decode order; in the order's own order when the deadline came
// while the order was prepared), their metrics and the validation of the whole order, which
// reports those instances as it does for a layout short of stock.
DecodeResult decode_rectangle_layout_to_deadline(const NestingProjectWire& project, std::uint8_t mode);

// nesting_core::DeadlineDecode: a decode to the deadline that tells whether the deadline came
// before it placed any part.
struct DeadlineDecode {
  DecodeResult layout;                  // the budget's stop error when `before_first_part`
  bool before_first_part = false;       // the deadline, not a stop flag, ended it with nothing placed
};

// The same decode for a caller that fails when no part could be placed in time: cut by the
// deadline after its first part it gives the layout placed by then, as above; before it (also
// while the order was prepared) the stop error, with `before_first_part` set, and no layout. A
// stop flag ends it with the stop error and leaves `before_first_part` clear.
DeadlineDecode decode_rectangle_layout_by_deadline(const NestingProjectWire& project, std::uint8_t mode);

// nesting_core::ShortStockDecode: a decode of an order whose stock may not hold every part.
struct ShortStockDecode {
  DecodeResult layout;
  bool cut = false;                // the deadline ended it and it kept what it had placed
  bool before_first_part = false;  // with `keep_placed`: the deadline came before its first part
};

// One decoder over the baseline order of an order whose stock may not hold every part. A copy that
// no open sheet and no stock type left can take is not placed, nor is any later copy of its type:
// the type keeps the copies placed before it, under the ids of its copies 1 … j, and its other
// copies are listed unplaced (after any that a deadline left, by part type in the order's order),
// with the whole order's measures and check, which reports each of them. It is the layout that
// decoding the order again with one copy fewer of the type that failed, until the rest fits, ends
// with: one type's copies come together in the baseline order and where a decode puts a part
// depends only on the sizes and rules of the parts before it, so a type that failed after j
// copies fails after j with any number above j. A deadline stops it as `at_deadline` says; a
// failure other than a copy that no stock takes (an invalid order, an overflow) is the decode's.
ShortStockDecode decode_rectangle_layout_short_of_stock(const NestingProjectWire& project, std::uint8_t mode,
                                                       DeadlineStop at_deadline);

// One decoder over a checked program and stock order.
DecodeResult decode_rectangle_program(const NestingProjectWire& project, std::uint8_t mode,
                                      std::span<const ProgramEntry> entries,
                                      std::span<const std::size_t> stock_order,
                                      const PlacementHintMap& hints);

}  // namespace nesting_core
