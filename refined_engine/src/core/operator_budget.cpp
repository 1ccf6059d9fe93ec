// Operator budget state: statistics tables with their decay, samples, pair records, the
// outcome history and its quantiles, the ledger, and seeding a run from priors.
#include "refined_engine/core/operator_budget.hpp"

#include <algorithm>
#include <array>

namespace refined_engine {
namespace {

// Applications or outcomes at which a recent record is halved, so that newer results gain
// influence.
constexpr std::uint64_t kRecentLimit = 256;
// The size to which a larger prior is scaled down, so that it can guide a run without outweighing
// the run's own results for long.
constexpr std::uint64_t kPriorScale = 64;

// Meant for the recent records only; the cumulative ones are never passed here and keep growing.
void decay(OperatorStats& r) {
  if (r.applications >= kRecentLimit || r.outcomes >= kRecentLimit) counters_halve(r);
}

bool is_random_kind(OperatorKey kind) { return kind.tag() == OperatorFamilyTag::Random; }

// The four kind records of a candidate (cumulative and recent, by kind and by kind-class).
template <class F>
void for_each_kind_record(OperatorStatsTables& t, OperatorKey kind, std::uint64_t move_count, F&& f) {
  // The class key puts candidates with similar move counts into one record, so a kind is judged
  // both overall and within its class.
  const KindClassKey kc{kind, move_count_class(move_count)};
  // The flag tells the callback whether the record is a recent one, which is how
  // operator_stats_count_outcome knows what to decay. Missing records are created by the lookup.
  f(t.by_kind[kind], false);
  f(t.recent_by_kind[kind], true);
  f(t.by_kind_class[kc], false);
  f(t.recent_by_kind_class[kc], true);
}

// v × 64 / m with a 128-bit intermediate (the 128-bit total's product saturating).
template <FieldRecord R>
R scaled_prior(R r, std::uint64_t m) {
  // Small priors pass unchanged. This also covers m = 0, so the divisions below never divide by
  // zero.
  if (m <= kPriorScale) return r;
  // Every field shrinks by the same factor, which keeps the ratios apart from truncation: 256
  // outcomes with 64 improved and m = 256 become 64 with 16 improved.
  for_each_field(r, [m](auto& v) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, u128>) {
      v = sat_mul(v, static_cast<u128>(kPriorScale)) / m;
    } else {
      v = static_cast<std::uint64_t>(static_cast<u128>(v) * kPriorScale / m);
    }
  });
  return r;
}

}  // namespace

OperatorBudget operator_budget_new(std::uint64_t operator_stats_capacity) {
  OperatorBudget budget;
  // At least 1, because operator_budget_update_entry reads a capacity of 0 as 4096.
  budget.stats.pair_capacity = std::max<std::uint64_t>(operator_stats_capacity, 1);
  return budget;
}

void operator_history_push(OutcomeHistory& h, std::int64_t delta) {
  // Only gains enter the history, so the quantiles describe the size of improvements and not how
  // often they occur.
  if (delta <= 0) return;
  if (h.deltas.size() >= OutcomeHistory::kCapacity) h.deltas.pop_front();
  h.deltas.push_back(delta);
  h.pushes_since_update += 1;
  if (h.deltas.size() < 8) return;
  // The quantiles are first computed at the eighth stored gain and then at every sixteenth push
  // after that, so with steady pushes at 8, 24 and 40. In between they lag behind the stored
  // values, which saves a sort on each push.
  if (h.quartiles_valid && h.pushes_since_update <= 15) return;
  std::array<std::int64_t, OutcomeHistory::kCapacity> sorted{};
  const std::size_t n = h.deltas.size();
  std::copy(h.deltas.begin(), h.deltas.end(), sorted.begin());
  // Only the first n slots hold values; sorting the whole array would mix the zero filling into
  // the quantiles.
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  // Takes a stored value without interpolation, rounding the index down: with 8 values the four
  // quantiles are at indexes 1, 3, 5 and 6.
  const auto at = [&](std::uint64_t p) { return sorted[(n - 1) * p / 1'000'000]; };
  h.q25 = at(250000);
  h.q50 = at(500000);
  h.q75 = at(750000);
  h.q90 = at(900000);
  h.quartiles_valid = true;
  h.pushes_since_update = 0;
}

void operator_stats_record(OperatorStatsTables& tables, OperatorKey kind, std::uint64_t count, bool failed,
                           u128 amount) {
  if (kind.is_adapter()) return;  // adapter keys never enter the statistics tables
  const auto book = [&](OperatorStats& r) {
    r.applications += 1;
    r.produced += count;
    r.elapsed_ns += amount;
    if (failed) r.failures += 1;
  };
  // One call is one application, however many results it produced. Only the two records by kind
  // are booked here, not those by kind and class, and only the recent one decays.
  book(tables.by_kind[kind]);
  OperatorStats& recent = tables.recent_by_kind[kind];
  book(recent);
  decay(recent);
}

void operator_budget_record_sample(OperatorStatsTables& tables, OperatorKey kind, std::uint64_t move_count,
                                   std::uint64_t sample) {
  SampleRing& ring = tables.samples[KindClassKey{kind, move_count_class(move_count)}];
  // The oldest sample leaves before the new one enters, so the ring never grows past its capacity
  // through this function.
  if (ring.values.size() >= SampleRing::kCapacity) ring.values.pop_front();
  ring.values.push_back(sample);
}

// Finds or creates the record of a pair. The reference is for immediate use: a later call may
// evict the very record it points to.
OperatorStats& operator_budget_update_entry(OperatorStatsTables& tables, std::uint64_t first,
                                            std::uint64_t second) {
  const PairKey key{first, second};
  // A hit does not move the pair in pair_order, so eviction follows the order of creation and not
  // of use.
  if (auto it = tables.pairs.find(key); it != tables.pairs.end()) return it->second;
  const std::uint64_t capacity = tables.pair_capacity == 0 ? 4096 : tables.pair_capacity;
  // A loop rather than a single step, so a table that is over a lowered capacity also shrinks to
  // fit.
  while (tables.pairs.size() >= capacity && !tables.pair_order.empty()) {
    tables.pairs.erase(tables.pair_order.front());
    tables.pair_order.pop_front();
  }
  // Each new pair is entered once in the order and once in the table; eviction relies on the two
  // staying in step.
  tables.pair_order.push_back(key);
  return tables.pairs[key];
}

void operator_stats_record_outcome(OperatorStats& record, const OutcomeView& outcome) {
  record.outcomes += 1;
  if (outcome.improved) record.improved += 1;
  if (outcome.beat_reference) record.beat_reference += 1;
  // Novel needs both a changed state and a geometry that differs from the first identity. Without
  // a first identity the state alone decides.
  if (outcome.state_fingerprint != outcome.recorded_fingerprint &&
      (!outcome.first_identity || *outcome.first_identity != outcome.geometry_fingerprint)) {
    record.novel += 1;
  }
}

void operator_stats_count_outcome(OperatorStatsTables& tables, const CandidateView& candidate,
                                  const OutcomeView& outcome) {
  if (!candidate.kind || candidate.kind->is_adapter()) return;
  for_each_kind_record(tables, *candidate.kind, candidate.move_count, [&](OperatorStats& r, bool recent) {
    operator_stats_record_outcome(r, outcome);
    if (recent) decay(r);
  });
  // Random candidates are also booked under their pair of identities. That record is bounded by
  // the eviction of pairs and does not decay.
  if (is_random_kind(*candidate.kind) && candidate.first_identity && candidate.second_identity) {
    operator_stats_record_outcome(
        operator_budget_update_entry(tables, *candidate.first_identity, *candidate.second_identity), outcome);
  }
}

// The ledger has no adapter test, so adapter keys are counted here although the statistics tables
// refuse them.
void operator_ledger_record_outcome(OperatorLedger& ledger, OperatorKey op, bool improved, bool beat_reference) {
  const auto book = [&](LedgerEntry& e) {
    e.outcomes += 1;
    if (improved) e.improved += 1;
    if (beat_reference) e.beat_reference += 1;
  };
  book(ledger.totals[op]);
  LedgerEntry& recent = ledger.recent[op];
  book(recent);
  if (recent.outcomes >= kRecentLimit) counters_halve(recent);
}

// Counts as well as finds: each call adds one to screened in both the total and the recent entry,
// so it must run once per screened candidate.
LedgerEntry& operator_budget_find_outcome_entry(OperatorLedger& ledger, OperatorKey op) {
  ledger.totals[op].screened += 1;
  LedgerEntry& recent = ledger.recent[op];
  recent.screened += 1;
  return recent;
}

// The counterpart for learned candidates, with the same side effect on both entries.
LedgerEntry& operator_budget_find_batch_entry(OperatorLedger& ledger, OperatorKey op) {
  ledger.totals[op].learned += 1;
  LedgerEntry& recent = ledger.recent[op];
  recent.learned += 1;
  return recent;
}

namespace {

// Adds one to `field` of the four kind records and of the pair record of a Random candidate.
void count_candidate(OperatorStatsTables& tables, const CandidateView& c, std::uint64_t OperatorStats::*field) {
  if (!c.kind || c.kind->is_adapter()) return;
  // The recent flag is ignored because screened and learned counts do not trigger the decay; only
  // applications and outcomes do.
  for_each_kind_record(tables, *c.kind, c.move_count, [&](OperatorStats& r, bool) { r.*field += 1; });
  if (is_random_kind(*c.kind) && c.first_identity && c.second_identity) {
    operator_budget_update_entry(tables, *c.first_identity, *c.second_identity).*field += 1;
  }
}

}  // namespace

void operator_budget_apply_outcome(OperatorBudget& budget, const CandidateView& candidate) {
  // Called for its counting; the returned entry is not needed.
  operator_budget_find_outcome_entry(budget.ledger, candidate.op);
  count_candidate(budget.stats, candidate, &OperatorStats::screened);
  if (candidate.eligible && candidate.first_band) {
    budget.admission.buckets[band_bucket_index(*candidate.first_band)].screened += 1;
  }
}

void operator_budget_update_from_candidate(OperatorStatsTables& tables, const CandidateView& candidate) {
  count_candidate(tables, candidate, &OperatorStats::learned);
}

void operator_budget_apply_batch(OperatorBudget& budget, const CandidateView& candidate) {
  operator_budget_find_batch_entry(budget.ledger, candidate.op);
  operator_budget_update_from_candidate(budget.stats, candidate);
  // The second band takes precedence, so a candidate may be learned in a different bucket from the
  // one it was screened in.
  const std::optional<std::uint8_t> band = candidate.second_band ? candidate.second_band : candidate.first_band;
  if (!band) return;
  // By now the ledger and the statistics have counted the candidate; only the band count is
  // skipped. Other ineligible candidates do count here, whereas screening demands eligibility.
  if (!candidate.eligible && candidate.learning_status == 2) return;
  budget.admission.buckets[band_bucket_index(*band)].learned += 1;
}

void operator_budget_seed_run(OperatorLedger& ledger, const EnginePriors& priors) {
  for (const auto& [key, entry] : priors.ledger) {
    // Scaling by the largest of the three counts brings each of them to at most 64.
    const std::uint64_t m = std::max({entry.outcomes, entry.screened, entry.learned});
    // Priors go into the recent entries only, so the totals hold just what was booked directly.
    // The counts are added to what is there, so seeding twice would count a prior twice.
    counters_add(ledger.recent[key], scaled_prior(entry, m));
  }
}

void operator_stats_seed_run(OperatorStatsTables& tables, const EnginePriors& priors) {
  // The elapsed time is left out because it is no count and would dominate the maximum. It is
  // still scaled by the same factor, so the time per application stays about the same.
  const auto largest = [](const OperatorStats& r) {
    return std::max({r.applications, r.produced, r.outcomes, r.screened, r.learned});
  };
  for (const auto& [key, r] : priors.by_kind) counters_add(tables.recent_by_kind[key], scaled_prior(r, largest(r)));
  for (const auto& [key, r] : priors.by_kind_class) {
    counters_add(tables.recent_by_kind_class[key], scaled_prior(r, largest(r)));
  }
}

BandAdmissionStats band_admission_take(OperatorBudget& budget) {
  // The gains collected so far are dropped along with their quantiles, so new quantiles have to
  // wait for eight new gains.
  budget.history = OutcomeHistory{};
  return band_admission_take_stats(budget.admission);
}

}  // namespace refined_engine
