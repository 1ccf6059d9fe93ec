// File: nesting_refined/sheet_search.hpp
//
// The sheet search of the refined rectangle solver for orders with one stock type: the order as
// weighted sheet items, whole layouts rebuilt from the patterns that native knapsack searches
// return, every state evaluated (and so kept when best) by the layout problem.
//
//   auto req = nesting_refined::sheet_search_request(problem.project);
//   auto report = nesting_refined::run_rect_sheet_search(problem, req->items, req->turned,
//                                                        req->bin_width, req->bin_height, 1, seed,
//                                                        deadline, cancel);
//   auto best = problem.rect_problem_best_validated_result();
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_refined/problem.hpp"
#include "nesting_refined/solver.hpp"
#include "treepacker_geometry/rect_native.h"

namespace nesting_refined {

// nesting_refined::SheetCounter: the native-work counters, in report order.
enum class SheetCounter : std::size_t {
  native_knapsack_calls, native_knapsack_nodes, native_geometry_candidates, native_pattern_cache_hits,
  native_sheet_exchanges, native_subproblem_errors, native_block_library_builds, preserved_sheets,
  native_learning_edge_order_changes, native_learning_move_order_changes, native_svc_steps,
  native_obstacle_multi_calls, native_obstacle_multi_complete, native_obstacle_multi_improved,
  native_obstacle_calls, native_obstacle_complete, native_obstacle_improved, native_prefix_calls,
  native_prefix_complete, native_prefix_improved, native_global_tree_calls, native_callback_candidates,
  native_callback_forwarded, native_callback_product_wins, native_svc_incomplete, native_pricing_transitions,
  native_escape_candidates, native_repair_attempts, native_repair_complete, native_repair_improved,
  native_recombination_improved, native_relink_steps, native_relink_improved, native_budget_rejections,
  native_source_constructions, native_source_ssk_calls, native_source_ssk_requested_width,
  native_source_ssk_completed_width, native_duplicate_subproblems_skipped,
  count_
};
inline constexpr std::size_t kSheetCounterCount = static_cast<std::size_t>(SheetCounter::count_);
// The diagnostics key of a counter ("recombination_preserved_sheets" for the preserved sheets).
std::string_view sheet_counter_name(SheetCounter c);

// nesting_refined::SourceKind: how a whole layout (or a residual) is rebuilt natively.
enum class SourceKind : std::uint8_t {
  SequentialKnapsack = 0, WideSequentialKnapsack = 1, TreeSearch = 2, ValueCorrection = 3, LocalRepair = 4
};

// nesting_refined::SourceConstruction: one entry of the construction plan.
struct SourceConstruction {
  SourceKind kind = SourceKind::TreeSearch;
  std::uint64_t width = 0;
  friend bool operator==(const SourceConstruction&, const SourceConstruction&) = default;
};

// nesting_refined::FillProgram: the native subproblem a state was filled from.
struct FillProgram {
  std::vector<std::uint32_t> residual;       // copies still to place, per part type
  std::vector<std::uint64_t> removed;        // sheet positions taken out, ascending
  std::vector<std::uint64_t> kept_patterns;  // pattern keys of the kept sheets, in kept order
  std::uint64_t bin_copies = 0;
  friend bool operator==(const FillProgram&, const FillProgram&) = default;
};

using PriceList = std::vector<double>;
using PriceHandle = std::shared_ptr<const PriceList>;
using ResultHandle = std::shared_ptr<const nesting_core::SolveResultWire>;

// nesting_refined::RefinedSheetSearchState: a validated layout with its evaluation and prices.
// Copies share the result and the prices, which are never changed after creation.
struct RefinedSheetSearchState {
  RefinedLayoutState layout;
  std::optional<FillProgram> program;
  LayoutObjective evaluation;
  ResultHandle sheets;
  PriceHandle prices;
};

// nesting_refined::PortfolioFlags: the native library's advice for a residual instance.
struct PortfolioFlags {
  bool tree_search = false;
  bool sequential_single_knapsack = false;
  bool sequential_value_correction = false;
  friend bool operator==(const PortfolioFlags&, const PortfolioFlags&) = default;
};

// nesting_refined::SearchSizes: queue sizes of the native searches.
struct SearchSizes {
  std::uint64_t tree_first = 0, tree_second = 0;
  std::uint64_t wide_first = 0, wide_second = 0;
  std::uint64_t svc_first = 128, svc_second = 16;
  std::uint64_t svc_rounds = 0;
};

// nesting_refined::CountedLimit: a count that may rise up to its limit, atomically.
struct CountedLimit {
  std::uint64_t limit = 0;
  std::atomic<std::uint64_t> count{0};
  bool take();
};

// nesting_refined::SvcFeedback and the owned outcomes of native searches.
struct SvcFeedback {
  std::vector<double> values;
  std::vector<NativePlacement> records;
  bool complete = false;
};
struct KnapsackSearchOutcome {
  std::vector<NativePlacement> patterns;
  std::vector<std::vector<NativePlacement>> candidates;
  NativeSearchStats stats{};
};
struct SequentialSearchOutcome {
  std::vector<NativePlacement> patterns;
  std::vector<std::vector<NativePlacement>> candidates;
  std::optional<SvcFeedback> feedback;
  NativeSvcStats stats{};
};
struct SequentialSearchPlan {
  NativeSearchRequest search{};
  std::int64_t iterations = 1;
  std::optional<NativeSearchRequest> opening_search;
  std::int64_t opening_count = 0;
};

// The outcome of one fill's native search as the outcome memory keeps it.
struct FillOutcome {
  std::vector<NativePlacement> pattern;
  std::vector<std::vector<NativePlacement>> candidates;
  std::optional<SvcFeedback> feedback;
  std::uint64_t calls = 0, nodes = 0;
  std::int64_t block_library = 0;
  std::int32_t status = 0;
};
struct FillSearchKey {
  std::vector<std::uint32_t> counts;
  std::vector<std::uint64_t> price_bits;
  std::uint64_t bin_copies = 0;
  bool state_prices = false;
  std::uint8_t strategy = 0;
  std::int64_t queue_size = 0, ms_queue_size = 0, node_budget = 0;
  std::int32_t width_schedule = 0;
  std::int64_t block_limit = 0;
  friend bool operator==(const FillSearchKey&, const FillSearchKey&) = default;
};

struct SheetListHash {
  std::size_t operator()(const std::vector<nesting_core::SheetLayout>& s) const;
};

// nesting_refined::RefinedSheetSearchProblem: what every sheet-search operation shares. One per
// search; threads share it by reference, each memory behind its own lock.
class RefinedSheetSearchProblem {
 public:
  explicit RefinedSheetSearchProblem(const RefinedLayoutProblem& layout) : layout_problem(layout) {}
  RefinedSheetSearchProblem(const RefinedSheetSearchProblem&) = delete;
  RefinedSheetSearchProblem& operator=(const RefinedSheetSearchProblem&) = delete;

  std::vector<double> item_profits;
  std::optional<Instant> deadline;
  CancelFlag stop;  // the caller's stop flag, polled with the deadlines
  const RefinedLayoutProblem& layout_problem;
  std::span<const SheetSearchItem> items;
  std::span<const std::uint8_t> stored_rotated;
  std::unordered_map<std::string, std::uint64_t> part_type_index;
  std::int64_t bin_width = 0, bin_height = 0;
  std::uint64_t construction_period = 1;
  std::uint64_t svc_rounds = 4;
  std::uint64_t operator_breadth = 4, block_limit = 1024, step_cache_capacity = 3, step_attempts = 2;
  std::uint64_t queue_size = 64;
  SearchSizes search_sizes;
  PortfolioFlags portfolio_flags;
  bool sheet_operators_enabled = true;

  CountedLimit fill_limit, exchange_limit, obstacle_limit, prefix_limit, obstacle_multi_limit, refill_limit,
      step_search_limit, step_limit;

  // ---- work budget ----
  mutable std::mutex budget_mutex;
  std::array<std::uint64_t, 5> pools{};
  std::uint64_t work_limit = 0, work_used = 0;

  // ---- memories ----
  mutable std::mutex outcome_mutex;
  std::deque<std::pair<FillSearchKey, std::shared_ptr<const FillOutcome>>> outcome_memory;
  struct PriceEntry {
    std::vector<std::uint64_t> patterns;
    FillProgram program;
    PriceHandle prices;
  };
  mutable std::mutex price_mutex;
  std::deque<PriceEntry> price_memory;
  std::array<std::mutex, 16> inflight_locks;
  mutable std::mutex sheet_cache_mutex;
  std::unordered_map<std::vector<nesting_core::SheetLayout>, RefinedSheetSearchState, SheetListHash> sheet_state_cache;

  // ---- counters and the last native failure ----
  std::array<std::atomic<std::uint64_t>, kSheetCounterCount> counters{};
  void add(SheetCounter c, std::uint64_t v = 1) { counters[static_cast<std::size_t>(c)].fetch_add(v); }
  void raise_to(SheetCounter c, std::uint64_t v);
  std::uint64_t counter(SheetCounter c) const { return counters[static_cast<std::size_t>(c)].load(); }
  mutable std::mutex error_mutex;
  std::optional<std::string> last_native_error;
};

// ---- pattern identity and shared small operations ----
std::uint64_t sheet_search_pattern_key(std::span<const nesting_core::Placement> placements);
std::vector<std::uint64_t> layout_pattern_keys(std::span<const nesting_core::SheetLayout> sheets);
// The state identity: SipHash of the count and the values of the layout's pattern keys.
std::uint64_t fingerprint_sheet_search_state(const RefinedSheetSearchState& state);
bool take_native_work(RefinedSheetSearchProblem& p, std::size_t pool, std::uint64_t n);
void record_native_failure(RefinedSheetSearchProblem& p, std::string text);
std::optional<std::pair<FillProgram, PriceHandle>> price_memory_lookup(
    const RefinedSheetSearchProblem& p, const RefinedSheetSearchState& s,
    const std::vector<std::uint64_t>* removed);
void price_memory_store(RefinedSheetSearchProblem& p, std::span<const nesting_core::SheetLayout> sheets,
                        const FillProgram& program, const PriceList& prices);
// Advances `position` over `sheets`; the first sheet not in `keys` holding one of `instances`.
std::optional<std::uint64_t> next_untried_sheet(std::span<const nesting_core::SheetLayout> sheets,
                                                std::uint64_t& position,
                                                const std::unordered_set<std::uint64_t>& keys,
                                                const std::unordered_set<std::string>& instances);
bool placement_missing_from_layout(std::span<const nesting_core::SheetLayout> layout,
                                   std::span<const nesting_core::Placement> placements);

// ---- native calls (every handle freed before the call returns) ----
using NativeError = std::string;
struct SessionDeleter {
  void operator()(NativeRectSession* s) const { tpg_rect_free_session(s); }
};
using OwnedSession = std::unique_ptr<NativeRectSession, SessionDeleter>;

std::expected<void, NativeError> check_knapsack_instance(std::int64_t bin_width, std::int64_t bin_height,
                                                         std::span<const NativeKnapsackItem> items);
std::expected<OwnedSession, NativeError> open_knapsack_session(std::int64_t bin_width, std::int64_t bin_height,
                                                               std::int64_t bin_copies,
                                                               std::span<const NativeKnapsackItem> items,
                                                               std::int32_t objective);
std::expected<OwnedSession, NativeError> open_single_bin_session(std::int64_t bin_width, std::int64_t bin_height,
                                                                 std::span<const NativeKnapsackItem> items,
                                                                 std::int32_t objective);
std::string native_last_error_text();
std::expected<std::vector<std::vector<NativePlacement>>, NativeError> copy_native_candidates(
    const NativeRectResult* result);
std::expected<KnapsackSearchOutcome, NativeError> run_knapsack_tree_search(
    const NativeSearchRequest& request, std::optional<Instant> request_deadline,
    const RefinedSheetSearchProblem& problem, OwnedSession session);
std::expected<SequentialSearchOutcome, NativeError> run_sequential_search(
    std::int64_t bin_width, std::int64_t bin_height, std::int64_t bin_copies,
    std::span<const NativeKnapsackItem> items, const SequentialSearchPlan& plan,
    std::optional<Instant> request_deadline, const RefinedSheetSearchProblem& problem);
std::expected<SequentialSearchOutcome, NativeError> run_sequential_search_from_profits(
    std::int64_t bin_width, std::int64_t bin_height, std::int64_t bin_copies,
    std::span<const NativeKnapsackItem> items, const SequentialSearchPlan& plan,
    std::optional<Instant> request_deadline, const RefinedSheetSearchProblem& problem);
std::expected<PortfolioFlags, NativeError> native_portfolio_flags(OwnedSession session);
// The flags of a portfolio answer 1..7, or none.
std::optional<PortfolioFlags> portfolio_flags_from_answer(std::uint32_t v);

// nesting_refined::KnapsackStopScope: what the native stop callback reads; lives on the caller's
// stack for the whole native call.
struct KnapsackStopScope {
  const RefinedSheetSearchProblem* problem = nullptr;
  const std::optional<Instant>* request_deadline = nullptr;
};
extern "C" std::uint8_t knapsack_stop_requested(void* scope);
bool sheet_search_stop_requested(const RefinedSheetSearchProblem& p);

// ---- states from sheets ----
using PlacementPool = std::vector<std::vector<nesting_core::Placement>>;
std::optional<RefinedSheetSearchState> sheet_search_state_from_sheets(RefinedSheetSearchProblem& p,
                                                                      std::vector<nesting_core::SheetLayout> sheets,
                                                                      const PriceList& prices);
std::optional<nesting_core::Placement> placement_from_native(const RefinedSheetSearchProblem& p,
                                                             const NativePlacement& record,
                                                             std::span<const std::uint64_t> native_order,
                                                             PlacementPool& pool);

// ---- the native sheet fill ----
struct SheetFillRequest {
  std::vector<std::uint64_t> removed;
  std::optional<std::vector<nesting_core::SheetLayout>> kept_sheets;
  SourceKind strategy = SourceKind::TreeSearch;
  bool use_state_prices = false;
  bool source_allowed = false;
  std::optional<Instant> deadline;
  bool extra_sheet = false;
  bool repair = false;
  bool fixed_copies = false;
  std::uint64_t bin_copies = 0;
};
std::optional<RefinedSheetSearchState> native_sheet_fill(RefinedSheetSearchProblem& p,
                                                         const RefinedSheetSearchState& state,
                                                         const SheetFillRequest& request,
                                                         std::vector<RefinedSheetSearchState>* candidates_out = nullptr);

// ---- the entry ----
std::vector<SourceConstruction> build_construction_plan(const PortfolioFlags& flags, const SearchSizes& sizes);

// nesting_refined::SheetSearchReport: the native-work figures of one search.
struct SheetSearchReport {
  std::array<std::uint64_t, kSheetCounterCount> counters{};
  std::uint64_t work_limit = 0, work_used = 0;
  std::uint64_t constructions_tried = 0, constructions_better = 0;
  std::uint64_t value(SheetCounter c) const { return counters[static_cast<std::size_t>(c)]; }
};

// Profile values of the sheet search (index 0 quick, 1 standard, 2 strong).
struct SheetSearchProfile {
  std::uint64_t operator_breadth, block_limit, step_cache, step_attempts, queue_size, svc_rounds, period;
};
SheetSearchProfile sheet_search_profile(std::uint8_t profile);
// The sheet-scaled limit of a baseline with `sheets` sheets.
std::uint64_t sheet_scaled_limit(std::uint8_t profile, std::uint64_t sheets);
// The item profit: (width × height)^1.1 in floating point.
double sheet_item_profit(const SheetSearchItem& item);

// `run_rect_sheet_search`: needs a validated best result in the layout problem (the evaluated
// baseline); improves on it through the layout problem's evaluations.
std::expected<SheetSearchReport, NativeError> run_rect_sheet_search(
    const RefinedLayoutProblem& layout, std::span<const SheetSearchItem> items,
    std::span<const std::uint8_t> stored_rotated, std::int64_t bin_width, std::int64_t bin_height,
    std::uint8_t profile, std::uint64_t seed, std::optional<Instant> deadline, CancelFlag stop);

}  // namespace nesting_refined
