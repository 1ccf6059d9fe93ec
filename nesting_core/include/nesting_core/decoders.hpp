// File: nesting_core/decoders.hpp
//
// The three rectangle decoders and their shared frame. A decoder takes an ordered list of part
// instances (with orientation modes and placement hints) and places each on the open sheet that
// offers the best key, opening a new sheet of the best admissible stock type when none can take
// it. The frame (budget check, sheet search, stock choice, result assembly with cut plans, metrics
// and validation) is written once; each decoder is a policy: its free-space state, its per-sheet
// search with its key, and the update after a placement.
//
//   auto items = nesting_core::prepare_rectangle_decode_order(project);
//   auto result = nesting_core::decode_maxrects_bssf(project, std::move(items), std::nullopt);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "nesting_core/nesting_error.hpp"

namespace nesting_core {

// nesting_core::AdjacencySide: the side of its partner an `Adjacent` hint asks a part to lie on.
enum class AdjacencySide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// nesting_core::PlacementHintKind: the variants of a placement hint.
enum class PlacementHintKind : std::uint8_t {
  None = 0,
  PreferredSheet = 1,     // sheet_index
  PreferredPosition = 2,  // sheet_index, x, y
  Adjacent = 3,           // partner_instance_id, side
};

// nesting_core::PlacementHint: steers a decoder's choice for one item without forbidding any;
// only the fields of its kind are meaningful.
struct PlacementHint {
  PlacementHintKind kind = PlacementHintKind::None;
  std::uint64_t sheet_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::string partner_instance_id;
  AdjacencySide side = AdjacencySide::Left;

  static PlacementHint none() { return {}; }
  static PlacementHint preferred_sheet(std::uint64_t sheet) {
    return {PlacementHintKind::PreferredSheet, sheet, 0, 0, {}, AdjacencySide::Left};
  }
  static PlacementHint preferred_position(std::uint64_t sheet, std::uint64_t x, std::uint64_t y) {
    return {PlacementHintKind::PreferredPosition, sheet, x, y, {}, AdjacencySide::Left};
  }
  static PlacementHint adjacent(std::string partner, AdjacencySide side) {
    return {PlacementHintKind::Adjacent, 0, 0, 0, std::move(partner), side};
  }

  bool operator==(const PlacementHint&) const = default;
};

// nesting_core::ProgramItem: what a decoder consumes.
struct ProgramItem {
  RectPartInstance instance;
  PlacementHint hint;
  OrientationMode orientation = OrientationMode::Free;

  bool operator==(const ProgramItem&) const = default;
};

// A stock order: stock type indexes, most preferred first; none ranks stock by cost.
using StockOrderView = std::optional<std::span<const std::size_t>>;

using DecodeResult = std::expected<SolveResultWire, NestingError>;

// nesting_core::DeadlineStop: what a decode gives when the thread's decode deadline stops it (a
// stop flag always ends it with the budget's stop error).
enum class DeadlineStop : std::uint8_t {
  discard = 0,  // the budget's stop error: no layout
  keep = 1,     // the sheets filled so far, every part instance not yet placed listed unplaced
  // As `keep` once a part is placed; before the first, the budget's stop error (a caller that
  // fails such a decode has no use for a layout listing every part unplaced, which takes a second
  // to make on a million parts).
  keep_placed = 2,
};

// nesting_core::ShortOfStock: handed to a decode, it has the decode leave out the part types its
// stock runs short of instead of failing on the first copy that no open sheet and no stock type
// left can take (see decode_rectangle_layout_short_of_stock), and tells whether the deadline cut
// the decode.
struct ShortOfStock {
  bool cut = false;  // the deadline ended the decode before its last part, which it kept
};

// The decoder names written into results.
inline constexpr std::string_view kMaxRectsDecoderName = "maxrects_bssf";
inline constexpr std::string_view kSkylineDecoderName = "skyline_bottom_left";
inline constexpr std::string_view kGuillotineDecoderName = "guillotine_bssf";

// Hint class of a candidate at absolute (x, y) with size w × h on `sheet`: 0 meets the hint,
// 1 misses it on the right sheet, 2 is elsewhere (or the partner is not on this sheet).
std::uint8_t placement_hint_class(const PlacementHint& hint, const SheetLayout& sheet,
                                  std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                  std::uint64_t h, std::uint64_t kerf);

// Cut plans, metrics and validation of the decoded sheets; `InvalidLayout` when the layout
// validator rejects them.
DecodeResult assemble_rectangle_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets);

// The layout of a decode cut short: cut plans and metrics of the sheets filled, `unplaced` listed
// as unplaced, and the validation of the whole order (which reports each of them); the stop
// error when a stop flag comes before it is whole.
DecodeResult assemble_cut_short_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets, std::vector<std::string> unplaced);

// ---- the open sheets of the decoders ----------------------------------------------------------

// nesting_core::OpenSheet: the frame's fields of an open sheet; `layout` holds the placements and
// names the stock type (`stock_type_id`) that the searches look up.
struct OpenSheet {
  SheetLayout layout;
};

// nesting_core::FreeRect: free sheet area in absolute coordinates.
struct FreeRect {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  bool operator==(const FreeRect&) const = default;
};

// nesting_core::FreeRectSheet: an open sheet of the MaxRects and guillotine decoders.
struct FreeRectSheet : OpenSheet {
  std::vector<FreeRect> free_rects;  // kerf-widened free space
};

// nesting_core::FreeRectCandidate: the best place on one sheet by best-short-side-fit.
struct FreeRectCandidate {
  std::uint64_t sheet_index = 0;
  std::size_t free_rect_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  std::uint64_t pw = 0;  // w + kerf
  std::uint64_t ph = 0;  // h + kerf
  std::uint64_t short_leftover = 0;
  std::uint64_t long_leftover = 0;
  std::uint64_t area_leftover = 0;
  std::uint8_t hint_class = 0;
  bool rotated = false;
};

// nesting_core::SkylineSegment: one step of a skyline, in coordinates of the usable origin.
struct SkylineSegment {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;

  bool operator==(const SkylineSegment&) const = default;
};

// nesting_core::SkylineSheet: an open sheet of the skyline decoder.
struct SkylineSheet : OpenSheet {
  std::vector<SkylineSegment> skyline;
  std::uint64_t origin_x = 0;  // margins.left
  std::uint64_t origin_y = 0;  // margins.top
  std::uint64_t W = 0;         // usable width + kerf
  std::uint64_t H = 0;         // usable height + kerf
};

// nesting_core::SkylineCandidate: the lowest place on one sheet's skyline.
struct SkylineCandidate {
  std::uint64_t sheet_index = 0;
  std::size_t segment_index = 0;
  std::uint64_t x = 0;  // sheet-local
  std::uint64_t y = 0;  // sheet-local
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  std::uint64_t pw = 0;
  std::uint64_t ph = 0;
  std::uint64_t top_edge = 0;  // y + ph
  std::uint64_t smaller_gap = 0;
  std::uint64_t larger_gap = 0;
  std::uint8_t hint_class = 0;
  bool rotated = false;
};

template <class C>
using SearchResult = std::expected<std::optional<C>, NestingError>;

// Best-short-side-fit search of one sheet (shared by the MaxRects and guillotine decoders).
SearchResult<FreeRectCandidate> find_best_free_rect_bssf(const NestingProjectWire& project,
                                                        std::uint64_t sheet_index,
                                                        const FreeRectSheet& sheet,
                                                        const RectPartInstance& instance,
                                                        OrientationMode mode,
                                                        const PlacementHint& hint);

// Bottom-left search of one sheet's skyline.
SearchResult<SkylineCandidate> find_best_skyline_position(const NestingProjectWire& project,
                                                         std::uint64_t sheet_index,
                                                         const SkylineSheet& sheet,
                                                         const RectPartInstance& instance,
                                                         OrientationMode mode,
                                                         const PlacementHint& hint);

// The free-space updates, exposed for tests of the decoders' geometry.
void maxrects_place(std::vector<FreeRect>& free_rects, std::vector<FreeRect>& scratch,
                    std::uint64_t x, std::uint64_t y, std::uint64_t pw, std::uint64_t ph);
void guillotine_place(std::vector<FreeRect>& free_rects, std::size_t index, std::uint64_t pw,
                      std::uint64_t ph);
void skyline_place(std::vector<SkylineSegment>& skyline, std::size_t segment_index,
                   std::uint64_t x, std::uint64_t y, std::uint64_t pw, std::uint64_t ph);

// ---- the decoders ------------------------------------------------------------------------------

// Each stops with the budget's error at a passed deadline (the first form), or as `at_deadline` says;
// with `short_of_stock` it leaves out the part types its stock runs short of.
DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                  StockOrderView stock_order);
DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                  StockOrderView stock_order, DeadlineStop at_deadline,
                                  ShortOfStock* short_of_stock = nullptr);
DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                    StockOrderView stock_order);
DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                    StockOrderView stock_order, DeadlineStop at_deadline,
                                    ShortOfStock* short_of_stock = nullptr);
DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                        StockOrderView stock_order);
DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                        StockOrderView stock_order, DeadlineStop at_deadline,
                                        ShortOfStock* short_of_stock = nullptr);

}  // namespace nesting_core
