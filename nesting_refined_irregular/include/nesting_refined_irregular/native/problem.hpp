// File: nesting_refined_irregular/native/problem.hpp
//
// The native-geometry problem record: the local polygon problem it extends, the instance text
// and session every native step starts from, the work budgets, the profile's search settings,
// the shared caches (sequential results, completion contexts, layout states, candidate nodes),
// the counters, and the construction's queue and threads. Each map, queue, budget and counter
// group has its own lock or is atomic; no lock is held while a search or an evaluation runs.
//
//   auto problem = make_native_irregular_problem(std::move(local), text, session, flags, 1, deadline);
//   if (native_stop_requested(**problem)) return;
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nesting_refined_irregular/native/bridge.hpp"
#include "nesting_refined_irregular/native/state.hpp"
#include "nesting_refined_irregular/native/threads.hpp"
#include "nesting_refined_irregular/problem.hpp"

namespace nesting_refined_irregular {

// nesting_refined_irregular::NativeSearchTotals: the search statistics folded over every search.
// Each field folds the statistics field of its name; beside it, how, and where that field sits
// in the 56-byte statistics record (the i32 at bytes 52..55, `best_bins`, is not folded).
struct NativeSearchTotals {
  std::uint64_t nodes_expanded = 0;            // sum (wrapping) of bytes 0..7
  std::uint64_t max_queue_size = 0;            // unsigned maximum of bytes 8..15
  std::uint64_t max_completed_queue_size = 0;  // unsigned maximum of bytes 16..23
  std::uint64_t searches = 0;                  // sum (wrapping) of bytes 24..31
  std::uint64_t iterations = 0;                // sum (wrapping) of bytes 32..39
  std::int32_t stop_reason = 0;                // the i32 at bytes 40..43 when non-zero, else kept
  std::uint32_t directions_used = 0;           // OR of the u32 at bytes 44..47
  std::uint32_t guides_used = 0;               // OR of the u32 at bytes 48..51
  friend bool operator==(const NativeSearchTotals&, const NativeSearchTotals&) = default;
};

// nesting_refined_irregular::NativeSequentialCandidate: one accepted solution of a search.
struct NativeSequentialCandidate {
  IrregularSolveResult layout;
  std::vector<std::uint64_t> used_bins;  // ascending; the i-th sheet fills bin used_bins[i]
};

// nesting_refined_irregular::SequentialSearchOutcome: what the sequential search returns.
struct SequentialSearchOutcome {
  std::vector<NativeSequentialCandidate> candidates;
  std::vector<double> values;  // the last item values (sequential path only)
};

// nesting_refined_irregular::NativeSequentialCacheKey; prices compare bit for bit.
struct NativeSequentialCacheKey {
  std::string instance_text;
  std::uint64_t bin_limit = 0;
  std::int32_t scheme_key = -1;  // -1 on the sequential path
  std::vector<double> prices;
  bool operator==(const NativeSequentialCacheKey& other) const;
};
struct NativeSequentialCacheKeyHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const NativeSequentialCacheKey& key) const;
};

// nesting_refined_irregular::NativeCandidateCacheKey: (scheme key, node trace), records compared
// byte for byte.
struct NativeCandidateCacheKey {
  std::uint32_t scheme_key = 0;
  std::vector<NativePolygonNodeInfo> trace;
  bool operator==(const NativeCandidateCacheKey& other) const;
};
struct NativeCandidateCacheKeyHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const NativeCandidateCacheKey& key) const;
};

// nesting_refined_irregular::ImproveTrialKey: a (layout, sheet, scheme) combination the
// improvement hook tried.
struct ImproveTrialKey {
  std::vector<NativeSheetKey> sheet_keys;  // in layout order
  std::uint64_t sheet = 0;
  std::uint32_t scheme_key = 0;
  friend bool operator==(const ImproveTrialKey&, const ImproveTrialKey&) = default;
};
struct ImproveTrialKeyHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const ImproveTrialKey& key) const;
};

// A map or set behind its own mutex.
template <class T>
struct NativeLocked {
  mutable std::mutex mutex;
  mutable T value;
};

// The kinds of native work, the byte callers pass to claim one unit; each has its own (limit,
// used) pair in NativeWorkBudget. Any other byte claims transplant work.
inline constexpr std::uint8_t kCandidateSearchWork = 0;  // kind 0: candidate searches, the improvement hook
inline constexpr std::uint8_t kSheetRepackWork = 1;      // kind 1: the search moves' sheet repacks
inline constexpr std::uint8_t kTransplantWork = 2;       // kind 2: partner-sheet transplants

// nesting_refined_irregular::NativeWorkBudget: a (limit, used) pair per kind of work. Candidate
// searches are read and claimed under `mutex`; repacks and transplants by compare-and-swap.
struct NativeWorkBudget {
  mutable std::mutex mutex;
  std::uint64_t candidate_search_limit = 0;
  mutable std::uint64_t candidate_search_used = 0;  // under mutex
  NativeLocked<std::unordered_set<ImproveTrialKey, ImproveTrialKeyHash>> improve_trials;
  std::uint64_t sheet_repack_limit = 0;
  mutable std::atomic<std::uint64_t> sheet_repack_used{0};
  std::uint64_t transplant_limit = 0;
  mutable std::atomic<std::uint64_t> transplant_used{0};
  std::uint64_t budget_reserve = 0;
};

// A copy of the budget's figures, taken under its lock; indexed by kind of work.
struct NativeBudgetFigures {
  std::array<std::uint64_t, 3> limit{};
  std::array<std::uint64_t, 3> used{};
  std::uint64_t budget_reserve = 0;
  // Units of the kind not yet claimed (none once used reaches the limit).
  std::uint64_t left(std::uint8_t kind) const { return limit[kind] > used[kind] ? limit[kind] - used[kind] : 0; }
};

// nesting_refined_irregular::NativeIrregularProblem
class NativeIrregularProblem {
 public:
  NativeIrregularProblem() = default;
  NativeIrregularProblem(const NativeIrregularProblem&) = delete;
  NativeIrregularProblem& operator=(const NativeIrregularProblem&) = delete;
  ~NativeIrregularProblem();  // stops and joins any construction thread still running

  std::unique_ptr<IrregularRefinedProblem> local;

  std::string instance_text;
  std::optional<Instant> native_deadline;
  NativeSessionHandle session;
  // The byte budget every session of the solve is given: what all its searches hold at once.
  NativeMemoryAccountHandle memory_account;
  std::uint64_t search_memory_budget = 0;  // its limit in bytes
  std::shared_ptr<platform::CancelFlag> worker_stop = std::make_shared<platform::CancelFlag>(false);
  std::uint64_t native_work_limit = 0;
  mutable std::atomic<std::uint64_t> native_work_used{0};
  NativeWorkBudget budget;
  NativeLocked<NativeSearchTotals> search_totals;
  mutable std::atomic<std::uint64_t> sequential_searches{0};
  mutable std::atomic<std::uint64_t> native_search_failures{0};
  NativeLocked<std::unordered_map<NativeSequentialCacheKey, SequentialSearchOutcome, NativeSequentialCacheKeyHash>>
      sequential_cache;
  NativeLocked<std::unordered_map<SheetList, NativeSequentialMove, SheetListHash>> completion_contexts;
  NativeLocked<std::unordered_map<SheetList, NativeState, SheetListHash>> layout_cache;
  mutable std::atomic<std::uint64_t> sequential_cache_hits{0};
  std::array<std::uint64_t, 7> native_search_settings{};
  NativeLocked<std::deque<NativeState>> pending_native_states;
  NativeLocked<std::optional<NativeBackgroundConstruction>> background_construction;
  NativeLocked<NativeWorkerPool> native_worker_pool;
  mutable std::atomic<std::uint64_t> native_layout_count{1};
  mutable std::atomic<std::uint64_t> targeted_operations{0};
  NativeLocked<std::unordered_map<NativeCandidateCacheKey, NativeState, NativeCandidateCacheKeyHash>>
      candidate_cache;
  std::uint32_t sheet_limit = 0;
  std::uint32_t instance_count = 0;
  NativePortfolioFlags portfolio_flags;
  mutable std::atomic<std::uint8_t> construction_started{0};

  // The solve's stop flag (a second reference, held by the local problem) and clock.
  const std::shared_ptr<const platform::CancelFlag>& stop_flag() const { return local->stop_flag; }
  const std::optional<Instant>& deadline() const { return local->deadline; }
  Instant now() const { return local->now(); }
  const IrregularNestingProject& project() const { return local->project; }

  // Every kind's pair and the reserve, taken under the budget lock.
  NativeBudgetFigures budget_figures() const;
};

// Only orders the TreePacker instance can carry exactly (one stock type, no material, grain or
// remnant restrictions) take the native path; every step that maps bins to stock type 0 relies
// on it.
bool native_path_supported(const IrregularNestingProject& project);

// The record's values for a profile (0 quick, 1 standard, 2 strong): sheet limit, instance
// count, work limits, budgets and search settings, and the searches' byte budget
// (`search_memory_budget`, else this process's `irregular_search_memory_budget`). Refuses an
// order outside the native subset and an instance count outside 1 .. 2^31 - 1.
NativeResult<std::unique_ptr<NativeIrregularProblem>> make_native_irregular_problem(
    std::unique_ptr<IrregularRefinedProblem> local, std::string instance_text, NativeSessionHandle session,
    NativePortfolioFlags portfolio_flags, std::uint8_t profile, std::optional<Instant> native_deadline,
    std::optional<std::uint64_t> search_memory_budget = std::nullopt);

}  // namespace nesting_refined_irregular
