// File: nesting_refined_irregular/native/search.hpp
//
// The native searches every move stands on: the sequential search (one tree or sequential
// value-correction search on a small instance, with its result cache and work budgets), layout
// states (a candidate layout to a cached NativeState) and search totals, complete-node states,
// the sheet subproblem (re-pack a few sheets with their other parts fixed) and the sequential
// completion (pack the parts of dropped sheets into new sheets). None of them reports an error:
// a failure gives no state or an empty outcome, and failed searches are only counted.
//
//   auto state = solve_native_sheet_subproblem(problem, *current.layout, {2}, 0, kCandidateSearchWork);
//   auto done = complete_native_candidate(problem, current, kept, n, 8, kCandidateSearchWork, std::nullopt);
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "nesting_refined_irregular/native/problem.hpp"
#include "platform/int128.hpp"
#include "platform/json_value.hpp"

namespace nesting_refined_irregular {

// ---- stop test and budgets ----

// The problem's deadline, its stop flag, then the native deadline.
bool native_stop_requested(const NativeIrregularProblem& problem);
// Claims one unit of the kind of work (the kinds beside NativeWorkBudget), in the way the budget
// says for that kind. False when the kind is used up.
bool reserve_native_budget(const NativeIrregularProblem& problem, std::uint8_t kind);

// ---- search totals and layout states ----

void merge_native_search_stats(const NativeIrregularProblem& problem, const NativeSearchStats& stats);
// The totals after folding one record in (the rule merge_native_search_stats applies).
NativeSearchTotals merged_native_search_totals(NativeSearchTotals totals, const NativeSearchStats& stats);

// A candidate layout to a state: metrics, materialisation, feasibility, evaluation; the root
// node of scheme 0. Cached by sheet list (128 entries, emptied whole).
std::optional<NativeState> native_state_from_layout(const NativeIrregularProblem& problem,
                                                    IrregularSolveResult candidate);
// A complete node (depth = instance count) to a state, through the candidate cache (32 entries,
// emptied whole); element keys: one per trace record.
std::optional<NativeState> native_state_from_node(const NativeIrregularProblem& problem, const NativeNode& node);

// ---- sequential search ----

// Compact JSON text of the value, objects in their (sorted) key order.
std::optional<std::string> json_value_to_text(const platform::JsonValue& value);
// Placement records to a validated layout of the project; every bin names stock type 0.
std::optional<IrregularSolveResult> native_layout_from_placements(const IrregularNestingProject& project,
                                                                  std::int32_t bin_count,
                                                                  const std::vector<NativePolygonPlacement>& placements);
std::optional<NativeState> native_state_from_sequential_entry(const NativeIrregularProblem& problem,
                                                              NativeSequentialEntry entry);
std::uint64_t sequential_cache_weight(
    const std::unordered_map<NativeSequentialCacheKey, SequentialSearchOutcome, NativeSequentialCacheKeyHash>& cache);

// Which search a document takes and the scheme key it is cached under.
enum class NativeSearchPath : std::uint8_t { tree = 0, sequential = 1 };
bool native_document_has_fixed_items(const platform::JsonValue& document);
NativeSearchPath choose_native_search_path(bool fixed_items, bool prices_given, bool portfolio_bit0);

// The one routine the sub-problem searches run through (see the file comment).
SequentialSearchOutcome run_native_sequential_search(const NativeIrregularProblem& problem,
                                                     const IrregularNestingProject& project,
                                                     platform::JsonValue instance, std::uint64_t bin_limit,
                                                     std::uint32_t scheme_key, std::uint8_t work_kind,
                                                     const std::vector<double>& prices);

// ---- sheet subproblem ----

// The ordering key of one placement when choosing what to free.
using FreePlacementRank = std::tuple<platform::i128, std::int64_t, std::int64_t, std::uint64_t>;
// At most 8 instance ids of the sheet (none for an out-of-range sheet).
std::optional<std::set<std::string>> select_free_sheet_placements(const IrregularDecodedLayout& layout,
                                                                  std::uint64_t sheet, std::uint32_t scheme_key);
std::optional<NativeState> solve_native_sheet_subproblem(const NativeIrregularProblem& problem,
                                                         const IrregularDecodedLayout& layout,
                                                         const std::vector<std::uint64_t>& selection,
                                                         std::uint32_t scheme_key, std::uint8_t work_kind);

// The sub-problem's document with its free instance lists and fixed placement index, before the
// search (exposed for tests of the document and of the mapping back).
struct NativeSubproblemDocument {
  IrregularNestingProject project;  // the copy the document was written from
  platform::JsonValue document;
  std::uint64_t freed = 0;          // free placements in total
};
std::optional<NativeSubproblemDocument> native_subproblem_document(const NativeIrregularProblem& problem,
                                                                   const IrregularDecodedLayout& layout,
                                                                   const std::vector<std::uint64_t>& selection,
                                                                   std::uint32_t scheme_key);

// ---- sequential completion ----

std::optional<NativeState> complete_native_candidate(const NativeIrregularProblem& problem, const NativeState& state,
                                                     SheetList kept_sheets, std::uint64_t sheet_limit,
                                                     std::uint32_t scheme_key, std::uint8_t work_kind,
                                                     const std::optional<NativeSequentialMove>& move);
void remember_sequential_follow_up(const NativeIrregularProblem& problem, const NativeState& state,
                                   NativeSequentialMove move);
// The stored follow-up of a layout, if any.
std::optional<NativeSequentialMove> find_sequential_follow_up(const NativeIrregularProblem& problem,
                                                              const SheetList& sheets);

}  // namespace nesting_refined_irregular
