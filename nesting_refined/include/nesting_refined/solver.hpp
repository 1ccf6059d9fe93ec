// File: nesting_refined/solver.hpp
//
// The entry of the "refined" rectangle solver: three decoder baselines, then the search engine
// over the layout problem, and the best validated layout it has seen.
//
//   nesting_refined::RefinedSolveOptions options;
//   options.deadline = nesting_refined::Clock::now() + std::chrono::seconds(10);
//   auto outcome = nesting_refined::solve_refined_rectangles(project, SolveProfile::standard, 7, options);
//   if (outcome) show(outcome->refined);   // labelled "refined_standard+maxrects_bssf", ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_core/nesting_error.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/problem.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/stats.hpp"

namespace nesting_refined {

// The search profile of the order model; its text ("quick", "standard", "strong") is the
// profile's part of the result label.
using SolveProfile = nesting_core::SolveProfile;
std::string_view profile_name(SolveProfile profile);

// nesting_refined::BaselineDecodes: the decoder baselines of one order (the three decoders'
// layouts, or a short stock's best partial layouts) with the choice among them, decoded once for
// every profile run of a solve. A set is kept only when no decoder in it was stopped: one that the
// deadline or a cancel cut short holds what the clock allowed, so the next run decodes again.
class BaselineDecodes {
 public:
  struct Set {
    std::vector<nesting_core::SolveResultWire> baselines;  // decoder order
    std::optional<nesting_core::NestingError> last_error, first_error;
    bool short_stock = false;
    std::optional<BestRectResult> choice;  // present with a baseline
    // How long decoding the baselines took on the steady clock: about what taking them into a
    // search's problem costs.
    std::chrono::steady_clock::duration decode_time{};
  };
  std::optional<Set> find() const;
  // Keeps the first set it is given.
  void keep(const Set& set);
  // How many decoder runs the solve's runs made themselves (a short stock's decodes of the copies
  // that fit too).
  void count_decode() { decodes_.fetch_add(1); }
  std::uint64_t decodes() const { return decodes_.load(); }

 private:
  mutable std::mutex mutex_;
  std::optional<Set> kept_;
  std::atomic<std::uint64_t> decodes_{0};
};

// nesting_refined::RefinedSolveOptions
struct RefinedSolveOptions {
  std::optional<Instant> deadline;
  // What each part placed in a layout the solve keeps costs its caller after the solve (beyond
  // what the caller kept before `deadline` for the order as a whole): the baseline decodes place
  // under it (nesting_core::DecodePlacedCostScope), and what each kept baseline placed comes off
  // the deadline of everything after it. Zero: a placed part costs nothing more.
  std::chrono::nanoseconds placed_part_cost{0};
  nesting_core::WasteOptimization waste_optimization;
  std::shared_ptr<const void> job_context;  // handed to the layout problem
  std::shared_ptr<const platform::CancelFlag> cancel;
  // Called during the search (first and every 25th decode or adoption) and once at the end, with
  // the problem's counters; its decoder evaluations include the baselines, as the outcome's do.
  ProgressHandle progress;
  bool physical_geometry = true;  // geometry moves and the sheet search on
  bool stop_at_target = true;
  std::shared_ptr<const NativeRepairHook> native_repair_hook;  // called at most once per solve
  ClockSource clock = &Clock::now;  // the layout problem's clock (tests install a still one)
  // The order's baselines, shared by every profile run; the solve makes them when none are given
  // (tests give them to count decodes).
  std::shared_ptr<BaselineDecodes> baseline_decodes;
};

// nesting_refined::SheetSearchItem: one part type as the sheet search receives it.
struct SheetSearchItem {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int32_t quantity = 0;
  std::int32_t oriented = 0;  // 1: only one orientation allowed
  friend bool operator==(const SheetSearchItem&, const SheetSearchItem&) = default;
};

// nesting_refined::SheetSearchRequest: the items, their turned flags and the bin.
struct SheetSearchRequest {
  std::vector<SheetSearchItem> items;
  std::vector<std::uint8_t> turned;
  std::int64_t bin_width = 0;
  std::int64_t bin_height = 0;
};

// The sheet-search request of an order, or none when the order does not qualify (several stock
// types, guillotine cuts, a part of another material or grain, an invalid bin).
std::optional<SheetSearchRequest> sheet_search_request(const nesting_core::NestingProjectWire& project);

// Whether the sheet search can be run by this build; without it qualifying orders take the
// engine path.
bool sheet_search_available();

// nesting_refined::RefinedSolveErrorKind / RefinedSolveError
// TimeLimit: the deadline came before the solve began or before its first decode placed a part.
enum class RefinedSolveErrorKind : std::uint8_t { Nesting, Cancelled, Search, TimeLimit };
struct RefinedSolveError {
  RefinedSolveErrorKind kind = RefinedSolveErrorKind::Nesting;
  nesting_core::NestingError nesting;
  refined_engine::EngineError engine;
  std::string message() const;
};

// nesting_refined::RefinedSolveOutcome: what a successful solve returns.
struct RefinedSolveOutcome {
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  std::vector<nesting_core::SolveResultWire> baselines;  // decoder order
  nesting_core::SolveResultWire baseline;                // the chosen one
  nesting_core::SolveResultWire refined;                 // the final result, relabelled
  // The layout problem's state of `refined`, its sheets pinned as they lie; an empty state when the
  // solve made none: it ended on its chosen baseline without building the problem, `refined` leaves
  // parts unplaced, or the stop cut the take-in of `refined` before the problem held a state of it.
  RefinedLayoutState final_state;
  LayoutObjective final_objective;
  nesting_core::ReusableWasteMetrics baseline_reusable_waste;
  nesting_core::ReusableWasteMetrics refined_reusable_waste;
  nesting_core::WasteOptimization waste_optimization;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  nesting_core::AdapterDiagnostics diagnostics;
  std::vector<nesting_core::ExternalOracleEvidence> oracle_evidence;  // in the order of the calls
  refined_engine::EngineStats search_stats;
  bool sheet_search = false;                 // the sheet search made the layout
  std::optional<std::string> sheet_fallback; // why the sheet search kept the baseline, if it did
  nesting_core::NestingOptimalityCertificate optimality;
  bool target_met = false;
  bool searched = false;  // false when no baseline could start a search (stock too short)
  bool cancelled = false;
  // The time limit (its own deadline or one brought forward from it) shortened the solve, in any of
  // the profile runs it chains: it skipped a later decoder, cut a decode, kept the search (or a
  // later run) from beginning, or stopped it or what followed it. Never with `cancelled`.
  bool cut_by_limit = false;
  // The first decode of the run whose layout this is left parts unplaced at its deadline (that
  // layout is then the result: nothing after it has the time to place the rest).
  bool first_layout_cut = false;
};

// The engine configuration of a profile for an order of `part_count` instances, stopped by
// `stop`: its cancel flag, and the time left until its deadline on the steady clock.
refined_engine::EngineConfig refined_engine_config(SolveProfile profile, std::uint64_t part_count,
                                                   bool physical_geometry, std::uint64_t seed,
                                                   const platform::Stop& stop);

// The per-profile time allowance of the layout problem: 250 ms, 500 ms, 1 s.
std::chrono::nanoseconds profile_time_allowance(SolveProfile profile);

// `solve_refined_rectangles`
std::expected<RefinedSolveOutcome, RefinedSolveError> solve_refined_rectangles(
    nesting_core::NestingProjectWire project, SolveProfile profile, std::uint64_t seed,
    const RefinedSolveOptions& options);

}  // namespace nesting_refined
