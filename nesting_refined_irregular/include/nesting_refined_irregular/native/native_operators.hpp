// File: nesting_refined_irregular/native/native_operators.hpp
//
// What the search engine asks of the native problem: the element keys and the operator list of
// a state, the improvement hook, the partner-sheet operators (Kick chains transplants of the
// partner's missing sheets, Random makes one candidate per missing sheet), the sheet-repacking
// search operator, the incumbent walk, the state distance and the seed states.
//
//   std::vector<NativeOperatorCandidate> out;
//   NativeStepContext ctx{parent_score, word, parent_id, partner_id, cap, moves};
//   native_operator_candidate_moves(problem, current, partner, ctx, out);
//
// The operators fill a plain candidate record; the engine instance turns each into its own
// candidate (identity words, scores, move count, operator key and family, context word).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "nesting_refined_irregular/native/native_moves.hpp"

namespace nesting_refined_irregular {

// nesting_refined_irregular::NativeStepContext: what an operator reads of the engine's step.
struct NativeStepContext {
  IrregularStateScore parent_score;
  std::uint64_t context_word = 0;  // the engine word that precedes the parent identity
  std::uint64_t parent_identity = 0;
  std::uint64_t partner_identity = 0;
  std::uint64_t candidate_cap = 0;
  std::uint64_t move_count = 0;
};

// nesting_refined_irregular::NativeOperatorCandidate: a state an operator produced, with the
// items the engine's candidate carries.
struct NativeOperatorCandidate {
  NativeState state;
  std::optional<std::uint64_t> parent_identity;
  std::optional<std::uint64_t> parent_identity_again;
  std::optional<std::uint64_t> partner_identity;
  IrregularStateScore parent_score;
  IrregularStateScore child_score;
  std::uint64_t move_count = 0;
  refined_engine::OperatorKey op{};
  std::uint16_t family = 0;
  std::uint64_t context_word = 0;
};

// ---- hooks ----

// Content key (0xD1) and canonical key (0xD2) of every sheet, the state's own keys, then the
// scheme key tagged 0xC1.
void native_problem_element_keys(const NativeIrregularProblem& problem, const NativeState& state,
                                 std::vector<std::uint64_t>& out);

// The operator keys worth running on the state (queue, Guided, follow-up, clear, clear last,
// repack large, repack pair), gated by the candidate-search work and the layout's shape.
std::vector<refined_engine::OperatorKey> native_problem_guided_lists(const NativeIrregularProblem& problem,
                                                                     const NativeState& state);

struct NativeImproveContext {
  std::uint64_t offset_a = 0;
  std::uint64_t offset_b = 0;
  std::uint8_t family = 0;  // only Local (2) and Kick (4) improve
};
struct NativeImproveReport {
  bool improved = false;
  std::int64_t best_gain = 0;
  std::uint64_t searches = 0;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;
  friend bool operator==(const NativeImproveReport&, const NativeImproveReport&) = default;
};
struct NativeImproveOutcome {
  NativeState state;
  NativeImproveReport report;
};

// Repacks one sheet per attempt and keeps strict improvements of a valid layout; a combination
// (layout, sheet, scheme) is tried once until the trial set (256 keys) is emptied.
NativeImproveOutcome native_problem_improve_state(const NativeIrregularProblem& problem, NativeState state,
                                                  std::uint64_t attempt_limit, std::optional<std::uint64_t> search_cap,
                                                  const NativeImproveContext& ctx);

// Whether a repack replaces the state in the improvement hook: a valid layout, strictly better.
bool native_improvement_replaces(const IrregularStateScore& next, const IrregularStateScore& current);
// Whether a result replaces the state in the incumbent walk: a valid layout, not worse.
bool native_walk_replaces(const IrregularStateScore& next, const IrregularStateScore& current);

// The gain of an accepted replacement (new against old).
std::int64_t native_improvement_gain(const IrregularStateScore& next, const IrregularStateScore& old);

// Multiset difference of the two layouts' sheet keys, weighted by placements.
std::uint64_t native_problem_state_distance(const NativeState& parent, const NativeState& candidate);

// ---- partner-sheet operators ----

// Kick: transplants the partner's missing sheets one after another into a working copy; each
// success is a candidate (family 4) and the next transplant builds on it. Always true.
bool native_operator_candidate_moves(const NativeIrregularProblem& problem, const NativeState& current,
                                     const NativeState& partner, const NativeStepContext& ctx,
                                     std::vector<NativeOperatorCandidate>& out);
// Random: one transplant into the current layout per missing partner sheet, most placements
// first (family 3). Always true.
bool native_operator_candidate_moves_b(const NativeIrregularProblem& problem, const NativeState& current,
                                       const NativeState& partner, const NativeStepContext& ctx,
                                       std::vector<NativeOperatorCandidate>& out);

// Counts of sheet keys, in first-seen order (a small flat map; only the contents matter).
struct NativeSheetKeyCounts {
  std::vector<std::pair<NativeSheetKey, std::uint64_t>> entries;
  std::uint64_t get(const NativeSheetKey& key) const;
  std::uint64_t& at(const NativeSheetKey& key);  // inserted at 0 when absent
};

// Puts the partner sheet into the current layout: keeps the sheets the keep map names, removes
// donor (or conflicting) sheets, relabels the partner sheet with the freed instance ids and
// completes the rest. The better of the donor and conflict variants, or none.
std::optional<NativeState> transplant_native_sheet(const NativeIrregularProblem& problem, const NativeState& current,
                                                   const IrregularSheetLayout& partner_sheet,
                                                   const NativeSheetKeyCounts& keep, std::uint32_t scheme_key);

// The sheets (ascending, outside `excluded`) holding a placement whose instance id is listed.
std::vector<std::uint64_t> sheets_with_listed_parts(const SheetList& sheets, const std::vector<bool>& excluded,
                                                    const std::vector<std::string_view>& ids);

// ---- improvement operators ----

// Sheet indices emptiest first: utilisation (unknown last), then placement count, then index.
std::vector<std::uint64_t> sheet_improvement_order(const NativeState& state);

// Local / Exact: repacks the first large sheet of the emptiest few under scheme keys 0 and 8.
void native_operator_search_moves(const NativeIrregularProblem& problem, const NativeState& state,
                                  const NativeStepContext& ctx, std::vector<NativeOperatorCandidate>& out,
                                  std::uint64_t rotation);

struct NativeIncumbentWalk {
  NativeState state;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;
};
// Walks from the incumbent for max(passes, 1) passes: a sibling-branch restart of a complete
// path, else a rebuild of one or two sheets or a split of one. A result replaces the walk's state
// only when its layout differs, it is valid and it is not worse than the state it replaces.
NativeIncumbentWalk native_operator_improve_incumbent(const NativeIrregularProblem& problem, NativeState state,
                                                      std::uint64_t passes, std::uint64_t& random_state);

// The split of sheet e into two (its first half or chosen placements on a new sheet).
std::optional<NativeState> split_native_sheet(const NativeIrregularProblem& problem, const NativeState& state,
                                              std::uint64_t sheet, std::uint32_t scheme_key);

// ---- seeds ----

// The seed states of the native engine: the problem's initial state, and a warm start that is
// strictly better than it. `external_seed_used` is set when the problem's initial output is the
// warm start already, or when the warm seed was added.
struct NativeSeeds {
  std::vector<NativeState> states;
  bool external_seed_used = false;
};
std::expected<NativeSeeds, IrregularRefinedError> native_seed_states(const NativeIrregularProblem& problem,
                                                                     const IrregularSolveResult* warm_start);

}  // namespace nesting_refined_irregular
