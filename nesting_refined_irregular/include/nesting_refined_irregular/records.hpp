// File: nesting_refined_irregular/records.hpp
//
// The records every part of the refined polygon solver passes around: the search state and its
// decode order, the score block and the shared evaluation that judges a state, the decoded
// layout an evaluation may carry, the local move, and the errors of the solve with their texts.
//
//   auto ev = problem.evaluate_irregular_state(state);          // never fails
//   if (irregular_evaluation_is_better(ev->score, best)) ...
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/result.hpp"
#include "platform/int128.hpp"
#include "platform/siphash.hpp"

namespace nesting_refined_irregular {

using nesting_irregular::IrregularDecodeDiagnostics;
using nesting_irregular::IrregularDecodeOrder;
using nesting_irregular::IrregularNestingProject;
using nesting_irregular::IrregularPackingAnalysis;
using nesting_irregular::IrregularSheetLayout;
using nesting_irregular::IrregularSolveResult;
using nesting_irregular::PolygonPlacement;
using platform::u128;

using SheetList = std::vector<IrregularSheetLayout>;

// nesting_refined_irregular::IrregularProblemState: the search state. A state with pinned sheets
// is evaluated from those sheets and never decoded; a materialisation number names a layout whose
// evaluation the problem keeps in its table of materialised evaluations.
struct IrregularProblemState {
  std::shared_ptr<const SheetList> pinned_sheets;
  std::optional<std::uint64_t> materialisation;
  IrregularDecodeOrder decode_order;

  friend bool operator==(const IrregularProblemState& a, const IrregularProblemState& b) {
    if (static_cast<bool>(a.pinned_sheets) != static_cast<bool>(b.pinned_sheets)) return false;
    if (a.pinned_sheets && a.pinned_sheets != b.pinned_sheets && *a.pinned_sheets != *b.pinned_sheets) return false;
    return a.materialisation == b.materialisation && a.decode_order == b.decode_order;
  }
};
// The name the local operators use for the same record.
using IrregularSearchState = IrregularProblemState;

// nesting_refined_irregular::IrregularDecodedLayout: a layout with its analysis, the decode
// order that realises it and the decode's counters. Shared and immutable.
struct IrregularDecodedLayout {
  IrregularPackingAnalysis analysis;
  IrregularSolveResult result;
  IrregularDecodeOrder order;
  IrregularDecodeDiagnostics diagnostics;
};
using LayoutHandle = std::shared_ptr<const IrregularDecodedLayout>;

// nesting_refined_irregular::IrregularStateScore: the twelve numbers that judge a state, in
// stored order. The engine keeps only these (entries never keep layouts alive).
struct IrregularStateScore {
  u128 waste_area_twice = ~u128{0};
  u128 largest_reusable_rect_area_twice = 0;
  u128 reusable_area_score_twice = 0;
  u128 fragmented_waste_area_twice = ~u128{0};
  u128 occupied_extent_area_twice = ~u128{0};
  std::uint64_t placed_part_count = 0;
  std::uint64_t material_cost_micros = ~std::uint64_t{0};
  std::uint64_t used_sheet_count = ~std::uint64_t{0};
  std::uint64_t utilization_ppm = 0;
  std::uint64_t contact_length = 0;
  std::uint64_t estimated_contour_length = ~std::uint64_t{0};
  bool valid = false;
  friend bool operator==(const IrregularStateScore&, const IrregularStateScore&) = default;
};

// nesting_refined_irregular::IrregularEvaluation: the score block and, for a decoded or measured
// state, its layout. Shared and immutable once built.
struct IrregularEvaluation {
  IrregularStateScore score;
  LayoutHandle layout;
  // The layout's geometry fingerprint (irregular_layout_fingerprint), made with the evaluation,
  // since the engine asks for it several times per state; 0 without a layout.
  std::uint64_t layout_fingerprint = 0;
  // The stop (a cancel or the deadline) that cut the state's decode short, so the state was never
  // decoded; none for a decode that ran.
  platform::StopCause stopped = platform::StopCause::none;
};
using EvaluationHandle = std::shared_ptr<const IrregularEvaluation>;

// A new worst evaluation: ranks below every evaluation of a valid layout, has no layout.
EvaluationHandle worst_irregular_evaluation();
// A worst evaluation that the stop `cause` made: the decode did not run to its end.
EvaluationHandle stopped_irregular_evaluation(platform::StopCause cause);

// The score of a layout: its metrics, its waste figures, its validation and the sum of its
// contacts' projected lengths (wrapping).
IrregularStateScore score_of_layout(const IrregularDecodedLayout& layout);

// True when x is strictly better than y: the first of the twelve numbers (validity, placed
// parts, cost, sheets, utilisation, waste, largest reusable rectangle, reusable score,
// fragmented waste, occupied extent, contact length, contour length) where they differ decides.
bool irregular_evaluation_is_better(const IrregularStateScore& x, const IrregularStateScore& y);
// The elite descriptor of a score block and its layout's contact count (0 without a layout):
// the sheet count's 64 bits, utilisation / 25000, the largest reusable rectangle / 50000 (at
// most 2^63 - 1) and the contacts. Both polygon engines use it, so a worst evaluation gets the
// same descriptor on either path.
void irregular_elite_descriptor_of(const IrregularStateScore& score, std::uint64_t contacts,
                                   std::vector<std::int64_t>& out);
// less when a is better, greater when b is better.
std::weak_ordering compare_irregular_evaluations(const IrregularStateScore& a, const IrregularStateScore& b);

// The band distance of a over b (positive when a is better): defined only when validity, placed
// parts, cost and sheet count agree; then the utilisation difference, else the waste difference
// (smaller waste is better), else the largest reusable rectangle's, else ±1 or 0 by the remaining
// fields. Waste is weighed where the evaluation order weighs it, so a candidate that is worse by
// its waste never shows as better by the field after it.
std::optional<std::int64_t> irregular_band_delta(const IrregularStateScore& a, const IrregularStateScore& b);

// The geometry fingerprint of a layout's sheets: SipHash-1-3 (zero keys) over each sheet's stock
// type and placement count, then its placements' (part type, orientation, x, y) in ascending order.
std::uint64_t irregular_layout_fingerprint(const SheetList& sheets);
// Stream hashes (SipHash-1-3 under the given keys) of a sheet list and of a state.
void feed_sheet_list(platform::SipHash13& h, const SheetList& sheets);
// One orientation list of a decode order as the state hash streams it (its length, then each id
// as two bytes, low first); the cache's key probe writes the same bytes from a view.
void feed_orientation_list(platform::SipHash13& h, const std::vector<std::uint16_t>& list);
std::uint64_t hash_sheet_layout_list(std::uint64_t k0, std::uint64_t k1, const SheetList& sheets);
std::uint64_t hash_irregular_state_keyed(std::uint64_t k0, std::uint64_t k1, const IrregularProblemState& s);
// The state fingerprint: SipHash-1-3 (zero keys) of the pinned sheets, else an FNV-1a fold of
// number + 1, the instance order, 0xff, each orientation list then 0xfe, and the stock order.
std::uint64_t hash_irregular_problem_state(const IrregularProblemState& s);

// Hash functor of the state tables; its two keys come from the problem's key source.
struct StateKeyHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const IrregularProblemState& s) const {
    return static_cast<std::size_t>(hash_irregular_state_keyed(k0, k1, s));
  }
};

// nesting_refined_irregular::LocalMoveKind and LocalMove: a move on a state.
enum class LocalMoveKind : std::uint8_t {
  BlockRebuild = 0,       // mode: variant 0..8
  RelocatePart = 1,       // mode: axis 0/1, first: instance, second: sheet position
  SwapPositions = 2,      // first, second: positions of the instance order
  MovePosition = 3,       // first: from, second: to
  ReverseSegment = 4,     // first <= second - 1, second <= length
  RotateOrientation = 5,  // first: instance, orientation
  MoveToFront = 6,        // first: instance index (a value)
  SwapStock = 7,          // first, second: positions of the stock order
};

struct LocalMove {
  LocalMoveKind kind = LocalMoveKind::SwapPositions;
  std::uint8_t mode = 0;
  std::uint16_t orientation = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const LocalMove&, const LocalMove&) = default;

  static LocalMove of(LocalMoveKind k, std::uint64_t first = 0, std::uint64_t second = 0, std::uint8_t mode = 0,
                      std::uint16_t orientation = 0) {
    return LocalMove{k, mode, orientation, first, second};
  }
};

// --- Errors ------------------------------------------------------------------------------------

// TimeLimit: the deadline fell before a first layout was found.
// Refused: the order's working-set estimate exceeds what the solvers allow; the text is the
// refusal itself.
enum class IrregularSolveErrorKind : std::uint8_t { Baseline, StateDecode, NoValidatedLayout, Cancelled, TimeLimit, Refused };

// nesting_refined_irregular::IrregularSolveError: a failure of the problem side.
struct IrregularSolveError {
  IrregularSolveErrorKind kind = IrregularSolveErrorKind::Cancelled;
  std::string text;  // none for Cancelled and TimeLimit

  static IrregularSolveError baseline(std::string t) { return {IrregularSolveErrorKind::Baseline, std::move(t)}; }
  static IrregularSolveError cancelled() { return {IrregularSolveErrorKind::Cancelled, {}}; }
  static IrregularSolveError time_limit() { return {IrregularSolveErrorKind::TimeLimit, {}}; }
  // The error of a step a stop ended (a cancel, or the deadline); none without a stop.
  static std::optional<IrregularSolveError> of_stop(platform::StopCause cause) {
    switch (cause) {
      case platform::StopCause::cancel: return cancelled();
      case platform::StopCause::deadline: return time_limit();
      case platform::StopCause::none: break;
    }
    return std::nullopt;
  }
  std::string message() const;
  friend bool operator==(const IrregularSolveError&, const IrregularSolveError&) = default;
};

// The decoder's own cancellation becomes Cancelled, every other decoder error Baseline with the
// decoder error's text.
IrregularSolveError irregular_decode_error_to_solver_error(const nesting_irregular::IrregularDecodeError& e);

// The engine's error codes as the polygon solve names them.
enum class IrregularEngineErrorCode : std::uint8_t {
  EmptySeeds = 0,
  UnsupportedLocalSearchEvaluationLimit = 1,
  LocalSearchEvaluationLimitExceeded = 2,
};

enum class IrregularRefinedErrorKind : std::uint8_t { Solve = 0, Engine = 1 };

// nesting_refined_irregular::IrregularRefinedError: the error of the whole solve.
struct IrregularRefinedError {
  IrregularRefinedErrorKind kind = IrregularRefinedErrorKind::Solve;
  IrregularSolveError solve;
  IrregularEngineErrorCode engine = IrregularEngineErrorCode::EmptySeeds;
  std::string message() const;
};

}  // namespace nesting_refined_irregular

template <>
struct std::hash<nesting_refined_irregular::IrregularProblemState> {
  std::size_t operator()(const nesting_refined_irregular::IrregularProblemState& s) const {
    return static_cast<std::size_t>(nesting_refined_irregular::hash_irregular_problem_state(s));
  }
};
