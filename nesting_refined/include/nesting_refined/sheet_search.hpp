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
#include <map>
#include <set>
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
#include "refined_engine/core/learning.hpp"
#include "refined_engine/core/types.hpp"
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

// The key of an improvement step already tried: the whole layout, its prices, the queue size,
// the chosen sheet and the step's work budget.
struct StepKey {
  std::vector<nesting_core::SheetLayout> sheets;
  std::vector<std::uint64_t> price_bits;
  std::uint64_t queue_size = 0, sheet = 0, work_budget = 0;
  friend bool operator==(const StepKey&, const StepKey&) = default;
};
struct StepKeyHash {
  std::size_t operator()(const StepKey& k) const;
};
// The key of a re-packed sheet in the step cache: the sheet's part mix, the prices of the
// present types, the queue size, the sheet's pattern key and the work budget.
struct StepCacheKey {
  std::vector<std::uint32_t> counts;
  std::vector<std::uint64_t> price_bits;
  std::uint64_t queue_size = 0, pattern = 0, work_budget = 0;
  friend bool operator==(const StepCacheKey&, const StepCacheKey&) = default;
};
struct StepCacheKeyHash {
  std::size_t operator()(const StepCacheKey& k) const;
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
  std::shared_ptr<const platform::CancelFlag> stop;  // the caller's stop flag, polled with the deadlines
  // The stop flag (lent) and the search's own deadline on the steady clock, which the native
  // searches' stop tests read: the one place the search's limits become a stop.
  platform::Stop search_stop() const { return platform::Stop::borrowing(stop, deadline); }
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

  // ---- claims and memories of the operators (membership only; no order reaches a result) ----
  mutable std::mutex tried_sheet_mutex;
  std::set<std::pair<std::vector<std::uint64_t>, std::uint64_t>> tried_sheet_keys;
  mutable std::mutex residual_flags_mutex;
  std::map<std::pair<std::vector<std::uint32_t>, std::uint64_t>, PortfolioFlags> residual_flags_memo;
  mutable std::mutex construction_mutex;
  std::set<std::uint8_t> construction_memo;  // construction kinds already built
  mutable std::mutex tried_pairs_mutex;
  std::set<std::pair<std::uint64_t, std::uint64_t>> tried_state_pairs;
  mutable std::mutex tried_step_mutex;
  std::unordered_set<StepKey, StepKeyHash> tried_step_keys;
  mutable std::mutex step_cache_mutex;
  std::unordered_map<StepCacheKey, nesting_core::SheetLayout, StepCacheKeyHash> step_cache;
  std::mutex step_lock;  // serialises the native part of improvement steps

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
// The pattern keys of a result's sheets. A result behind a handle never changes, so each thread
// remembers the keys of the results it asked for last; none for a null handle.
struct ResultPatternKeys {
  std::vector<std::uint64_t> by_sheet;  // in sheet order
  std::vector<std::uint64_t> sorted;    // ascending, as layout_pattern_keys gives them
};
std::shared_ptr<const ResultPatternKeys> result_pattern_keys(const ResultHandle& result);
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
// `sheet_keys`, when given, are the sheets' pattern keys in sheet order.
std::optional<std::uint64_t> next_untried_sheet(std::span<const nesting_core::SheetLayout> sheets,
                                                std::uint64_t& position,
                                                const std::unordered_set<std::uint64_t>& keys,
                                                const std::unordered_set<std::string>& instances,
                                                const std::vector<std::uint64_t>* sheet_keys = nullptr);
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
// Whether a fresh outcome may enter the outcome memory: the search finished (status below 2, no
// stop requested) and every feedback price of the `present` types is finite and positive, since
// an outcome with an unusable price could only ever be refused.
bool fill_outcome_memorable(const FillOutcome& outcome, std::size_t present, bool stop_requested);
std::optional<RefinedSheetSearchState> native_sheet_fill(RefinedSheetSearchProblem& p,
                                                         const RefinedSheetSearchState& state,
                                                         const SheetFillRequest& request,
                                                         std::vector<RefinedSheetSearchState>* candidates_out = nullptr);

// ---- the fixed-prefix search ----
// The placements left of the right-most clean vertical line, as native records (bin 0, native
// item index, position in the usable region); none when no line leaves a shorter prefix.
std::optional<std::vector<NativePlacement>> sheet_fixed_prefix(const RefinedSheetSearchProblem& p,
                                                               std::span<const nesting_core::Placement> placements,
                                                               std::span<const std::uint64_t> native_order);
// Re-packs the parts right of the fixed prefix of sheet `sheet_index` on `session` (a one-bin
// session over exactly that sheet's parts, in `native_order`); `pool` holds the sheet's
// placements per part type. The best complete re-pack, even when not better than the input.
std::optional<RefinedSheetSearchState> fixed_prefix_sheet_search(RefinedSheetSearchProblem& p,
                                                                 const RefinedSheetSearchState& state,
                                                                 std::uint64_t sheet_index, NativeRectSession* session,
                                                                 std::span<const std::uint64_t> native_order,
                                                                 const PlacementPool& pool,
                                                                 std::optional<Instant> request_deadline);

// ---- defected-bin and multi-bin searches ----
// Placement positions of `sheet` next to its largest reusable rectangle, at most
// min(max(limit, 1), placements - 1), ascending; none without a reusable rectangle.
std::optional<std::vector<std::uint64_t>> select_defect_removals(const RefinedLayoutProblem& layout,
                                                                 const nesting_core::SheetLayout& sheet,
                                                                 std::uint64_t limit);
// Claims (pattern keys of the listed sheets in list order, number) once per search.
bool claim_sheet_search_key(RefinedSheetSearchProblem& p, std::span<const nesting_core::SheetLayout> sheets,
                            std::span<const std::uint64_t> indexes, std::uint64_t number);
bool kept_placements_present(std::span<const nesting_core::Placement> kept,
                             std::span<const nesting_core::SheetLayout> sheets, std::uint64_t sheet_index);
std::expected<OwnedSession, NativeError> open_defected_bin_session(std::int64_t bin_width, std::int64_t bin_height,
                                                                   std::span<const NativeKnapsackItem> items,
                                                                   std::span<const NativeDefect> defects);
std::expected<OwnedSession, NativeError> open_multi_bin_session(std::int64_t bin_width, std::int64_t bin_height,
                                                                std::int32_t bin_count,
                                                                std::span<const NativeKnapsackItem> items,
                                                                std::span<const NativeBinDefect> defects);
// As run_knapsack_tree_search, on a borrowed session that the caller frees.
std::expected<KnapsackSearchOutcome, NativeError> run_knapsack_tree_search_on_session(
    NativeRectSession* session, const NativeSearchRequest& request, std::optional<Instant> request_deadline,
    const RefinedSheetSearchProblem& problem);
std::optional<RefinedSheetSearchState> defected_bin_sheet_search(RefinedSheetSearchProblem& p,
                                                                 const RefinedSheetSearchState& state,
                                                                 std::uint64_t sheet_index,
                                                                 std::uint64_t removal_limit,
                                                                 std::optional<Instant> request_deadline,
                                                                 std::uint8_t work_pool);
std::optional<RefinedSheetSearchState> multi_bin_defected_search(RefinedSheetSearchProblem& p,
                                                                 const RefinedSheetSearchState& state,
                                                                 std::span<const std::uint64_t> sheet_indexes,
                                                                 std::uint64_t removal_budget,
                                                                 std::optional<Instant> request_deadline,
                                                                 std::uint8_t work_pool);

// ---- a state with one sheet replaced by a stored pattern ----
// `pools`: the chosen sheet's placements per part type; `stored`: the stored sheet's placements.
// The rebuilt state when it is better than `state`, else `state` itself.
std::optional<RefinedSheetSearchState> state_with_cached_sheet(RefinedSheetSearchProblem& p, const PlacementPool& pools,
                                                               const nesting_core::SheetLayout& chosen,
                                                               std::uint64_t position,
                                                               const RefinedSheetSearchState& state,
                                                               std::span<const nesting_core::Placement> stored);

// ---- records the engine binding maps to and from its own ----
using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;

// The improvement step's view of the engine's budget record.
struct SheetImproveBudget {
  bool limited = false;                // an evaluation limit is in force
  std::uint64_t evaluations_left = 0;  // the limit minus the evaluations spent, saturating
  std::uint64_t work_budget = 0;       // the step allowance (lowered to evaluations_left when limited)
};
// The improvement step's view of the engine's context record.
struct SheetImproveContext {
  std::uint64_t counter = 0;
  OperatorFamilyTag family = OperatorFamilyTag::Seed;
};
// What the improvement step hands back.
struct SheetImproveReport {
  std::optional<std::int64_t> band_delta;  // set exactly when the state improved
  RefinedSheetSearchState state;
  std::uint64_t candidates = 0, improvements = 0, fruitless_candidates = 0;
};

// A learning event a sheet operator attaches to its candidate.
//   kind 4: the outcome of an action: key = its learning key, value = outcome class
//           (0 better, 1 equal, 2 worse than the current state);
//   kind 2: the outcome for a hint sheet: key = its composition key, value = 1 when improved.
struct SheetLearningEvent {
  std::uint8_t kind = 4;
  std::uint64_t key = 0;
  OperatorKey op{};
  std::uint8_t value = 0;
  friend bool operator==(const SheetLearningEvent&, const SheetLearningEvent&) = default;
};

// A candidate made by a sheet operator; the binding copies its engine words into the engine's
// candidate (lineage words, evaluations, the engine data of the call).
struct SheetCandidate {
  RefinedSheetSearchState state;
  OperatorKey key{};                      // the operator (Adapter id, or the guided key)
  std::optional<OperatorKey> family_key;  // Kick (relink) or Random (recombination)
  std::uint64_t step = 0;
  std::vector<SheetLearningEvent> events;
};

// ---- the native knapsack improvement step (the engine's improve_state) ----
SheetImproveReport sheet_search_native_knapsack_step(RefinedSheetSearchProblem& p, RefinedSheetSearchState state,
                                                     const SheetImproveBudget& budget,
                                                     const SheetImproveContext& context);

// ---- re-pack operators (partner operators) ----
struct SheetPartnerCall {
  std::uint64_t quota = 0;  // candidates (relink) or transplant attempts (recombination); 0 disables
  std::uint64_t step = 0;   // the engine's step value, copied into the candidates
};
std::optional<RefinedSheetSearchState> transplant_sheet_pattern(RefinedSheetSearchProblem& p,
                                                                const RefinedSheetSearchState& target,
                                                                const nesting_core::SheetLayout& donor,
                                                                const std::unordered_set<std::uint64_t>& protected_keys);
bool sheet_relink_operator(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& current,
                           const RefinedSheetSearchState& partner, const SheetPartnerCall& call,
                           std::vector<SheetCandidate>& out);
bool sheet_recombination_operator(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& current,
                                  const RefinedSheetSearchState& partner, const SheetPartnerCall& call,
                                  std::vector<SheetCandidate>& out);

// ---- sheet operators (Local and Exact families) ----
struct SheetOperatorCall {
  std::uint64_t quota = 0;              // candidates this call may add
  std::uint64_t step = 0;               // the plan's intensity
  std::uint64_t search_limit_hint = 0;  // 0 for Local calls
  bool exact = false;                   // the Exact call
};
void sheet_search_operator_step(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state,
                                const SheetOperatorCall& call, std::vector<SheetCandidate>& out);

// The engine's call record of guided steps (stage 1) and of the iteration (stage 3).
struct SheetCallRecord {
  std::uint64_t run_index = 0;
  std::uint64_t iteration = 0;  // 0 on a run's first guided step
  std::uint64_t position = 0;   // first position counter (the key position in guided steps)
  std::uint64_t counter = 0;    // second position counter
  std::uint64_t random = 0;
  std::uint8_t stage = 1;
};

// Which sheets to re-solve, how, and under which learning key.
struct SheetAction {
  std::vector<std::uint64_t> sheets;  // ascending, no duplicates
  std::uint64_t plan_value = 0;
  std::uint64_t learning_key = 0;
  bool program = false;      // the program action (Adapter 222)
  bool single_tree = false;  // the kind is TreeSearch
  SourceKind kind = SourceKind::TreeSearch;
  OperatorKey key{};
};
enum class SheetBinMode : std::uint8_t { Fixed, StockBounded };

void propose_sheet_actions(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state, OperatorKey key,
                           std::optional<std::uint64_t> hint, std::vector<SheetAction>& out,
                           const SheetCallRecord& record);
std::optional<PortfolioFlags> residual_portfolio_flags(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state,
                                                       std::span<const std::uint64_t> sheets, bool one_more_bin,
                                                       SheetBinMode mode, std::uint64_t target_sheets);
bool sheet_action_claimable(const RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state,
                            std::span<const std::uint64_t> sheets);
std::uint64_t sheet_action_key(OperatorKey key, SourceKind kind, bool program, std::uint64_t plan_value,
                               std::uint64_t sheet_count);
std::uint64_t sheet_composition_key(std::span<const nesting_core::Placement> placements);

// ---- guided lists and candidate expansion ----
// Keys worth a guided step now: Guided, (Adapter, 221), (Adapter, 222), in that order.
std::vector<OperatorKey> sheet_guided_operator_list(const RefinedSheetSearchProblem& p,
                                                    const RefinedSheetSearchState& state);
// `model`: the run's learning model when learning is on; `best_element_keys`: the element keys
// of the run's best state, ascending.
void sheet_guided_step(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state, std::uint64_t quota,
                       std::span<const OperatorKey> keys, const refined_engine::LearningModel* model,
                       std::span<const std::uint64_t> best_element_keys, std::vector<SheetCandidate>& out,
                       const SheetCallRecord& record);
std::optional<RefinedSheetSearchState> execute_sheet_action(RefinedSheetSearchProblem& p,
                                                            const RefinedSheetSearchState& state,
                                                            const SheetAction& action, bool stage);
struct ExpansionOutcome {
  RefinedSheetSearchState state;
  bool changed = false;
};
// Widens a pair action by `breadth` random sheets and runs it; `state` is replaced on success
// and `random_state` advanced (a zero state draws position 0 and stays put).
ExpansionOutcome sheet_search_expand_candidates(RefinedSheetSearchProblem& p, RefinedSheetSearchState& state,
                                                std::uint64_t breadth, std::uint64_t& random_state,
                                                const SheetCallRecord& record);
bool state_pair_is_new(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& a,
                       const RefinedSheetSearchState& b);

// ---- the entry ----
std::vector<SourceConstruction> build_construction_plan(const PortfolioFlags& flags, const SearchSizes& sizes);

// nesting_refined::SheetSearchReport: the native-work figures of one search.
struct SheetSearchReport {
  std::array<std::uint64_t, kSheetCounterCount> counters{};
  std::uint64_t work_limit = 0, work_used = 0;
  // Set when the search kept the validated baseline after an entry error (the session or the
  // first state could not be made, the engine failed, or every native call failed): the text.
  std::optional<std::string> fallback;
  // The engine run's merged statistics, when the engine ran and returned an outcome.
  std::optional<refined_engine::EngineStats> engine_stats;
  std::uint64_t value(SheetCounter c) const { return counters[static_cast<std::size_t>(c)]; }
};

// nesting_refined::PreparedSheetSearch: the search made ready for the engine run: the problem
// with its sizes, budgets and portfolio, the first state, and what the engine settings read.
struct PreparedSheetSearch {
  std::unique_ptr<RefinedSheetSearchProblem> problem;
  std::vector<RefinedSheetSearchState> seeds;  // empty when `fallback` is set: nothing to run
  std::optional<std::string> fallback;         // why the search keeps the baseline
  std::uint8_t profile = 0;                    // 0 quick, 1 standard, 2 strong
  std::uint64_t seed = 0;
  std::uint64_t part_instances = 0;
  platform::Stop stop;  // the search's cancel flag and deadline, on the steady clock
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

// Everything before the engine run, under `stop` (its deadline is read on the steady clock).
// Fails only without a validated baseline; the other entry errors become `fallback` so the
// caller keeps the baseline.
std::expected<PreparedSheetSearch, NativeError> prepare_rect_sheet_search(
    const RefinedLayoutProblem& layout, std::span<const SheetSearchItem> items,
    std::span<const std::uint8_t> stored_rotated, std::int64_t bin_width, std::int64_t bin_height, std::uint8_t profile,
    std::uint64_t seed, const platform::Stop& stop);
// Everything after it: `engine_error` is the engine's failure text when it failed. The report
// carries the native counters; a failed engine or a search whose every native call failed
// keeps the baseline (`fallback`).
SheetSearchReport finish_rect_sheet_search(PreparedSheetSearch& prepared, std::optional<std::string> engine_error);

// `run_rect_sheet_search`: prepare, run the sheet-search engine over the prepared seeds, finish,
// all under one stop made of `deadline` and `stop`. Defined with the engine binding. Needs a validated best result in the layout problem; every
// state is evaluated by the layout problem, which keeps the best validated one.
std::expected<SheetSearchReport, NativeError> run_rect_sheet_search(
    const RefinedLayoutProblem& layout, std::span<const SheetSearchItem> items,
    std::span<const std::uint8_t> stored_rotated, std::int64_t bin_width, std::int64_t bin_height, std::uint8_t profile,
    std::uint64_t seed, std::optional<Instant> deadline, std::shared_ptr<const platform::CancelFlag> stop);

}  // namespace nesting_refined
