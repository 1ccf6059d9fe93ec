// The decoders, layout validator, cut planning and metrics as they stood before their searches
// were indexed: kept verbatim (in their own namespace) so that the differential test can hold
// the current code to exactly their layouts, plans and messages.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nesting_core/cut_plan.hpp"
#include "nesting_core/decoders.hpp"
#include "nesting_core/model.hpp"
#include "nesting_core/validation_report.hpp"

namespace nesting_core::reference {

// Declares the reference side in layers: candidate searches and free-space updates, the decoders,
// then cut planning, metrics and validation, which result assembly brings together. The functions
// share their argument and result types with nesting_core, so both sides compare directly with ==.
// Because of those types, argument-dependent lookup also finds functions of the same name in
// nesting_core. Calls from one reference function to another therefore need the reference::
// prefix, or they may be ambiguous.
std::uint8_t placement_hint_class(const PlacementHint& hint, const SheetLayout& sheet,
                                  std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                  std::uint64_t h, std::uint64_t kerf);
// Takes ownership of the sheets and adds plans, metrics and a validation report; a layout that
// fails validation comes back as an error instead of a result.
DecodeResult assemble_rectangle_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets);

// The sheet is const, so a search only proposes a candidate for the one sheet it is given; taking
// up the space is a separate step.
SearchResult<FreeRectCandidate> find_best_free_rect_bssf(const NestingProjectWire& project,
                                                        std::uint64_t sheet_index,
                                                        const FreeRectSheet& sheet,
                                                        const RectPartInstance& instance,
                                                        OrientationMode mode,
                                                        const PlacementHint& hint);
SearchResult<SkylineCandidate> find_best_skyline_position(const NestingProjectWire& project,
                                                         std::uint64_t sheet_index,
                                                         const SkylineSheet& sheet,
                                                         const RectPartInstance& instance,
                                                         OrientationMode mode,
                                                         const PlacementHint& hint);
// The part is given by position and size instead of by a free rectangle's index. Both vectors
// belong to the caller and can be modified.
void maxrects_place(std::vector<FreeRect>& free_rects, std::vector<FreeRect>& scratch,
                    std::uint64_t x, std::uint64_t y, std::uint64_t pw, std::uint64_t ph);
// index must name an element of free_rects as it stands now. The call can change the list, so an
// index found before an earlier placement must not be reused.
void guillotine_place(std::vector<FreeRect>& free_rects, std::size_t index, std::uint64_t pw,
                      std::uint64_t ph);
void skyline_place(std::vector<SkylineSegment>& skyline, std::size_t segment_index,
                   std::uint64_t x, std::uint64_t y, std::uint64_t pw, std::uint64_t ph);

// The three decoders must keep this signature, since the test stores them in one table of function
// pointers. items is taken by value, so one list can be handed to several decoders in turn.
DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                  StockOrderView stock_order);
DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                    StockOrderView stock_order);
DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project,
                                        std::vector<ProgramItem> items, StockOrderView stock_order);

// The result should already hold its cut plans and metrics: the callers fill them in first and
// pass the whole of it.
ValidationReport validate_rectangle_layout(const NestingProjectWire& project,
                                           const SolveResultWire& result);

CutRegion usable_cut_region(const SheetLayout& sheet, const Margins& margins);
SheetCutPlan plan_sheet_cuts(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf);
// The span holds pointers, not copies, so the placements must stay alive and unmoved during the
// search. Cuts are handed back through the last parameter, next to the bool.
bool search_guillotine_cuts(const CutRegion& region, std::span<const Placement* const> placements,
                            std::uint64_t kerf, std::uint64_t depth,
                            std::vector<GuillotineCut>& cuts);
std::vector<CutCandidate> collect_cut_candidates(const CutRegion& region,
                                                 std::span<const Placement* const> placements,
                                                 std::uint64_t kerf, CutAxis axis);
std::uint64_t common_line_length(std::span<const Placement> placements);

// Needs finished plans for the same sheets, so compute_cut_plans has to run first.
// compute_cut_plans_and_metrics starts from the sheets alone but returns only the metrics.
SolveMetrics compute_solve_metrics(const NestingProjectWire& project, std::span<const SheetLayout> sheets,
                                   std::span<const SheetCutPlan> cut_plans);
std::vector<SheetCutPlan> compute_cut_plans(const NestingProjectWire& project,
                                            std::span<const SheetLayout> sheets);
SolveMetrics compute_cut_plans_and_metrics(const NestingProjectWire& project,
                                           std::span<const SheetLayout> sheets);

}  // namespace nesting_core::reference
