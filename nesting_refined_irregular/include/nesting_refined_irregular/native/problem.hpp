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
struct NativeSearchTotals {
  std::uint64_t total0 = 0;    // sum of bytes 0..7
  std::uint64_t maximum1 = 0;  // maximum of bytes 8..15
  std::uint64_t maximum2 = 0;  // maximum of bytes 16..23
  std::uint64_t total3 = 0;    // sum of bytes 24..31
  std::uint64_t total4 = 0;    // sum of bytes 32..39
  std::int32_t stop_code = 0;  // the last non-zero stop code
  std::array<std::uint32_t, 2> flag_words{};  // OR of bytes 44..47 and 48..51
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

// nesting_refined_irregular::NativeWorkBudget: three (limit, used) pairs of work kinds 0, 1
// and 2. Kind 0 is read and claimed under `mutex`; kinds 1 and 2 by compare-and-swap.
struct NativeWorkBudget {
  mutable std::mutex mutex;
  std::uint64_t limit0 = 0;
  mutable std::uint64_t used0 = 0;  // under mutex
  NativeLocked<std::unordered_set<ImproveTrialKey, ImproveTrialKeyHash>> improve_trials;
  std::uint64_t limit1 = 0;
  mutable std::atomic<std::uint64_t> used1{0};
  std::uint64_t limit2 = 0;
  mutable std::atomic<std::uint64_t> used2{0};
  std::uint64_t budget_reserve = 0;
};

// A copy of the budget's figures, taken under its lock.
struct NativeBudgetFigures {
  std::array<std::uint64_t, 3> limit{};
  std::array<std::uint64_t, 3> used{};
  std::uint64_t budget_reserve = 0;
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

  // The kind-0 pair, the other two pairs and the reserve, taken under the budget lock.
  NativeBudgetFigures budget_figures() const;
};

// Only orders the TreePacker instance can carry exactly (one stock type, no material, grain or
// remnant restrictions) take the native path; every step that maps bins to stock type 0 relies
// on it.
bool native_path_supported(const IrregularNestingProject& project);

// The record's values for a profile (0 quick, 1 standard, 2 strong): sheet limit, instance
// count, work limits, budgets and search settings. Refuses an order outside the native subset
// and an instance count outside 1 .. 2^31 - 1.
NativeResult<std::unique_ptr<NativeIrregularProblem>> make_native_irregular_problem(
    std::unique_ptr<IrregularRefinedProblem> local, std::string instance_text, NativeSessionHandle session,
    NativePortfolioFlags portfolio_flags, std::uint8_t profile, std::optional<Instant> native_deadline);

}  // namespace nesting_refined_irregular
