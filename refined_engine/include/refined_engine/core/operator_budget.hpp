// File: refined_engine/core/operator_budget.hpp
// What one run learns about its operator families: statistics tables by kind and move-count
// class, samples, pair records, the outcome history with its quantiles, the ledger, the band
// admission; and, read from them, the iteration plan and the family selection.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "refined_engine/core/band_admission.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/operator_stats.hpp"
#include "refined_engine/core/ring.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

// refined_engine::OutcomeHistory
// The last 256 positive band deltas and their quantiles.
struct OutcomeHistory {
  static constexpr std::size_t kCapacity = 256;
  bool quartiles_valid = false;
  std::int64_t q25 = 0;
  std::int64_t q50 = 0;
  std::int64_t q75 = 0;
  std::int64_t q90 = 0;
  RingQueue<std::int64_t> deltas;
  std::uint64_t pushes_since_update = 0;
};

// refined_engine::SampleRing
// At most 64 samples, oldest first.
struct SampleRing {
  static constexpr std::size_t kCapacity = 64;
  RingQueue<std::uint64_t> values;
};

// refined_engine::OperatorStatsTables
struct OperatorStatsTables {
  RingQueue<PairKey> pair_order;
  std::uint64_t pair_capacity = 4096;  // 0 is read as 4096
  std::map<OperatorKey, OperatorStats> by_kind;
  std::map<KindClassKey, OperatorStats> by_kind_class;
  std::map<OperatorKey, OperatorStats> recent_by_kind;
  std::map<KindClassKey, OperatorStats> recent_by_kind_class;
  std::map<KindClassKey, SampleRing> samples;
  std::map<PairKey, OperatorStats> pairs;
};

// refined_engine::OperatorLedger
struct OperatorLedger {
  std::atomic<std::uint64_t> rotation{0};
  std::map<OperatorKey, LedgerEntry> totals;
  std::map<OperatorKey, LedgerEntry> recent;

  OperatorLedger() = default;
  OperatorLedger(const OperatorLedger& o)
      : rotation(o.rotation.load(std::memory_order_relaxed)), totals(o.totals), recent(o.recent) {}
  OperatorLedger(OperatorLedger&& o) noexcept
      : rotation(o.rotation.load(std::memory_order_relaxed)), totals(std::move(o.totals)), recent(std::move(o.recent)) {}
  OperatorLedger& operator=(const OperatorLedger& o) {
    rotation.store(o.rotation.load(std::memory_order_relaxed), std::memory_order_relaxed);
    totals = o.totals;
    recent = o.recent;
    return *this;
  }
  OperatorLedger& operator=(OperatorLedger&& o) noexcept {
    rotation.store(o.rotation.load(std::memory_order_relaxed), std::memory_order_relaxed);
    totals = std::move(o.totals);
    recent = std::move(o.recent);
    return *this;
  }
};

// refined_engine::OperatorBudget
// One per run, built at run setup.
struct OperatorBudget {
  OutcomeHistory history;
  OperatorStatsTables stats;
  BandAdmission admission;
  OperatorLedger ledger;
};

// refined_engine::CandidateView
// The facts of a driver candidate that the budget bookkeeping reads.
struct CandidateView {
  std::optional<std::uint64_t> first_identity;
  std::optional<std::uint64_t> second_identity;
  std::uint64_t move_count = 0;
  OperatorKey op;
  std::optional<OperatorKey> kind;
  std::optional<std::uint8_t> first_band;
  std::optional<std::uint8_t> second_band;
  bool eligible = false;
  std::uint8_t learning_status = 0;
};

// refined_engine::OutcomeView
// A resolved outcome, compared by the driver with the problem's evaluation order.
struct OutcomeView {
  bool improved = false;        // result better than its starting evaluation
  bool beat_reference = false;  // result better than the reference evaluation
  std::optional<std::uint64_t> first_identity;
  std::uint64_t recorded_fingerprint = 0;
  std::uint64_t state_fingerprint = 0;
  std::uint64_t geometry_fingerprint = 0;
};

// Builds an empty budget with pair capacity max(operator_stats_capacity, 1).
[[nodiscard]] OperatorBudget operator_budget_new(std::uint64_t operator_stats_capacity);

void operator_history_push(OutcomeHistory& history, std::int64_t delta);
void operator_stats_record(OperatorStatsTables& tables, OperatorKey kind, std::uint64_t count,
                           bool failed, u128 amount);
void operator_budget_record_sample(OperatorStatsTables& tables, OperatorKey kind,
                                   std::uint64_t move_count, std::uint64_t sample);
OperatorStats& operator_budget_update_entry(OperatorStatsTables& tables, std::uint64_t first,
                                            std::uint64_t second);
void operator_stats_record_outcome(OperatorStats& record, const OutcomeView& outcome);
// The driver's outcome count of one resolved candidate in the four kind tables (and the pair
// record for Random-kind candidates with both identities), with the decay rule.
void operator_stats_count_outcome(OperatorStatsTables& tables, const CandidateView& candidate,
                                  const OutcomeView& outcome);
// The ledger outcome update of one resolved candidate under its operator.
void operator_ledger_record_outcome(OperatorLedger& ledger, OperatorKey op, bool improved,
                                    bool beat_reference);
LedgerEntry& operator_budget_find_outcome_entry(OperatorLedger& ledger, OperatorKey op);
LedgerEntry& operator_budget_find_batch_entry(OperatorLedger& ledger, OperatorKey op);
void operator_budget_apply_outcome(OperatorBudget& budget, const CandidateView& candidate);
void operator_budget_update_from_candidate(OperatorStatsTables& tables, const CandidateView& candidate);
void operator_budget_apply_batch(OperatorBudget& budget, const CandidateView& candidate);
void operator_budget_seed_run(OperatorLedger& ledger, const EnginePriors& priors);
void operator_stats_seed_run(OperatorStatsTables& tables, const EnginePriors& priors);
// Takes the band admission statistics, resets the admission and empties the outcome history.
[[nodiscard]] BandAdmissionStats band_admission_take(OperatorBudget& budget);

// --- iteration plan and family selection ----------------------------------------------------

// refined_engine::PlanEntry
struct PlanEntry {
  std::optional<std::uint64_t> target;
  std::uint64_t slots = 1;
  std::uint64_t moves = 0;
  OperatorKey op;
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

// refined_engine::PlanRequest
// The numbers of one iteration plan besides the tables and the offered families.
struct PlanRequest {
  std::uint64_t slots = 0;
  std::uint64_t move_count = 0;
  std::uint64_t base_moves = 0;
  std::uint64_t bonus_count = 0;
  bool class_by_score = false;  // budget_plan_flag
  bool use_samples = false;
  std::uint64_t sample_scale = 1;
  std::uint32_t cap_ppm = 1'000'000;  // plan_ppm
};

[[nodiscard]] std::int64_t operator_budget_pair_score(const OperatorStats& record);
[[nodiscard]] std::int64_t operator_class_score(const std::map<KindClassKey, OperatorStats>& table,
                                                OperatorKey kind, std::uint8_t move_class);
[[nodiscard]] std::int64_t operator_family_weight(const std::map<OperatorKey, OperatorStats>& table,
                                                  OperatorKey kind);
[[nodiscard]] std::optional<std::uint64_t> sample_ring_median(const SampleRing& ring);
[[nodiscard]] std::int64_t operator_ledger_family_score(const OperatorLedger& ledger, OperatorKey key,
                                                        bool flag);
// Moves for a move count x in class k.
[[nodiscard]] std::uint64_t operator_moves_by_class(std::uint8_t move_class, std::uint64_t x);
[[nodiscard]] std::vector<PlanEntry> operator_budget_plan_iteration(const OperatorStatsTables& tables,
                                                                    std::span<const OperatorKey> families,
                                                                    const PlanRequest& request);
[[nodiscard]] OperatorKeyList operator_budget_select_families(OperatorLedger& ledger,
                                                              std::span<const OperatorKey> keys,
                                                              std::uint64_t slots, bool flag);

}  // namespace refined_engine
