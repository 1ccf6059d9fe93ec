// File: nesting_refined_irregular/native/native_moves.hpp
//
// Carrying out native moves, and proposing them. `apply_native_move` is the one operation that
// changes a NativeState by a NativeMove: it continues the tree search from a stored node, or
// rebuilds one or two sheets (dropping them for the completion to refill, or re-packing them as a
// sheet subproblem), or repeats a completion with its item values. `native_operator_moves` lists
// the moves an operator key proposes for a state, with their priorities.
//
//   NativeState s = member;
//   if (apply_native_move(problem, s, NativeMove{NativeMove::RepackSheet{2, 8}})) keep(s);
//
//   std::vector<NativeMoveProposal> out;
//   native_operator_moves(problem, s, 6, 211, nullptr, out, {run, iteration, 0, 1});
//
// No operation reports an error upward: a stop, a spent budget or a failed search leaves the
// state unchanged or gives no state; failed native calls are counted in native_search_failures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_refined_irregular/native/native_records.hpp"
#include "nesting_refined_irregular/native/problem.hpp"
#include "refined_engine/core/types.hpp"

namespace nesting_refined_irregular {

// Native operator ids of the Adapter family.
inline constexpr std::uint16_t kNativeClearLastSheet = 210;  // 0xD2
inline constexpr std::uint16_t kNativeClearSheet = 211;      // 0xD3
inline constexpr std::uint16_t kNativeQueued = 212;          // 0xD4
inline constexpr std::uint16_t kNativeRepackLarge = 213;     // 0xD5
inline constexpr std::uint16_t kNativeRepackPair = 214;      // 0xD6
inline constexpr std::uint16_t kNativeFollowUp = 215;        // 0xD7

constexpr refined_engine::OperatorKey native_adapter_key(std::uint16_t id) {
  return refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, id);
}

// A sheet of fewer placements than this is rebuilt by dropping it; from it on, by the subproblem.
inline constexpr std::size_t kSubproblemSingleSheet = 9;
// The same bound for two sheets together.
inline constexpr std::size_t kSubproblemSheetPair = 65;

// ---- moves ----

// Applies the move to the state in place; true when the state changed (it is then the new
// state), false leaves it untouched. A produced state with the old identity counts as unchanged.
bool apply_native_move(const NativeIrregularProblem& problem, NativeState& state, const NativeMove& move);

// Drops the listed sheets (an index that matches no sheet drops nothing) and lets the sequential
// completion re-place their parts, within the state's current sheet count.
std::optional<NativeState> complete_without_sheets(const NativeIrregularProblem& problem, const NativeState& state,
                                                   const std::vector<std::uint64_t>& sheets, std::uint32_t scheme_key,
                                                   std::uint8_t work_kind);

// The sibling branches of a complete state's own path at depth a (only within its last eight
// levels), the state's own next node left out. One unit of the layer budget per expansion.
std::vector<NativeNode> native_prefix_alternatives(const NativeIrregularProblem& problem, const NativeState& state,
                                                   std::uint64_t depth);

// The repack of a sheet selection as RepackSheet and RepackSheetPair carry it out (and the
// improvement operators reuse): under the size bound, drop the sheets and complete; else the
// sheet subproblem. Indices must be in range.
std::optional<NativeState> repack_native_sheets(const NativeIrregularProblem& problem, const NativeState& state,
                                                const std::vector<std::uint64_t>& sheets, std::uint32_t scheme_key,
                                                std::uint8_t work_kind);

// Claims one unit of the layer budget (native_work_used) by compare-and-swap.
bool claim_native_layer_work(const NativeIrregularProblem& problem);

// ---- proposals ----

// nesting_refined_irregular::NativeElement: one sheet of a layout as the engine step ranks it.
struct NativeElement {
  std::uint64_t sheet_index = 0;
  std::uint64_t placement_offset = 0;  // placements on the sheets before this one
  std::uint64_t key = 0;               // content key of the sheet's placements
  std::int64_t bonus = 0;              // 1000 - j for the j-th weak sheet, else 0
  refined_engine::OperatorKey op = native_adapter_key(kNativeClearSheet);
  friend bool operator==(const NativeElement&, const NativeElement&) = default;
};
// One element per sheet of the state's layout, in sheet order.
std::vector<NativeElement> native_sheet_elements(const NativeState& state);

// nesting_refined_irregular::NativeMoveProposal: a move, its base priority and its operator key.
struct NativeMoveProposal {
  NativeMove move;
  std::int64_t priority = 0;
  refined_engine::OperatorKey op{};
};

// The iteration context a proposal reads: run index r, iteration index t, the member (only
// passed on) and the family byte (3 = Random spends the reserve too).
struct NativeIterationContext {
  std::uint64_t run_index = 0;
  std::uint64_t iteration = 0;
  std::uint64_t member = 0;
  std::uint8_t family = 1;
};

// Appends the proposals of the operator key (family, id) for the state; an element, when given,
// names the target sheet.
void native_operator_moves(const NativeIrregularProblem& problem, const NativeState& state, std::uint16_t family,
                           std::uint16_t id, const NativeElement* element, std::vector<NativeMoveProposal>& out,
                           const NativeIterationContext& ctx);

// A sheet holds between 1 and 64 placements.
bool native_sheet_repackable(const IrregularSheetLayout& sheet);

// nesting_refined_irregular::RepackableSheetScan: walks a list of sheet indices cyclically,
// starting after `skip` entries, for at most `steps` steps.
struct RepackableSheetScan {
  const std::vector<std::uint64_t>* order = nullptr;
  std::uint64_t skip = 0;
  std::uint64_t steps = 0;
};
// The first index of the scan below the sheet count whose sheet is repackable.
std::optional<std::uint64_t> next_repackable_sheet(const RepackableSheetScan& scan, const SheetList& sheets);

}  // namespace nesting_refined_irregular
