// Cooperative rounds: the delta of one run's model against the round's base, and its merge.
#include <algorithm>

#include "refined_engine/core/learning.hpp"

namespace refined_engine {
namespace {

// Keeps the run's order, because learning_merge_run replays the result into the shared list, where
// a key's position matters. A run list of 5, 7, 9 against a base of 7 gives 5, 9.
std::vector<std::uint64_t> new_recent(const std::vector<std::uint64_t>& run, const std::vector<std::uint64_t>& base) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t k : run) {
    if (std::find(base.begin(), base.end(), k) == base.end()) out.push_back(k);
  }
  return out;
}

// Keys of either map whose values differ, with the value run − base (missing entries count 0).
template <class Map>
Map weight_difference(const Map& run, const Map& base) {
  Map out;
  for (const auto& [k, v] : run) {
    auto it = base.find(k);
    const std::int32_t b = it == base.end() ? 0 : it->second;
    if (v != b) out[k] = sat_sub(v, b);
  }
  // Keys that faded or were pruned away during the run are invisible to the first loop, so this
  // pass reports them: a base weight of 40 with no run entry becomes −40. A base entry of 0 equals
  // a missing one and yields nothing.
  for (const auto& [k, b] : base) {
    if (!run.contains(k) && b != 0) out[k] = sat_sub(std::int32_t{0}, b);
  }
  return out;
}

// An entry with the grown counts when any of them grew; nothing otherwise.
std::optional<OutcomeCounts> grown(const OutcomeCounts& run, const OutcomeCounts* base) {
  // A null base stands for a key the base does not hold; the run's whole counts are then the
  // growth.
  const OutcomeCounts b = base ? *base : OutcomeCounts{};
  if (run.seen <= b.seen && run.rewarded <= b.rewarded && run.penalized <= b.penalized) return std::nullopt;
  return OutcomeCounts{sat_sub(run.seen, b.seen), sat_sub(run.rewarded, b.rewarded), sat_sub(run.penalized, b.penalized)};
}

template <class Map>
Map outcome_difference(const Map& run, const Map& base) {
  Map out;
  // Only the run's keys are walked. A key found in the base alone has no growth to report, unlike
  // a lost weight, which is a negative difference.
  for (const auto& [k, counts] : run) {
    auto it = base.find(k);
    if (auto g = grown(counts, it == base.end() ? nullptr : &it->second)) out.emplace(k, *g);
  }
  return out;
}

template <std::size_t N>
std::array<OutcomeCounts, N> outcome_difference(const std::array<OutcomeCounts, N>& run,
                                                const std::array<OutcomeCounts, N>& base) {
  // The array has a slot for every index, so slots without growth stay at their initial counts
  // instead of being left out as in the map version.
  std::array<OutcomeCounts, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (auto g = grown(run[i], &base[i])) out[i] = *g;
  }
  return out;
}

void add_counts(OutcomeCounts& a, const OutcomeCounts& b) {
  a.seen = sat_add(a.seen, b.seen);
  a.rewarded = sat_add(a.rewarded, b.rewarded);
  a.penalized = sat_add(a.penalized, b.penalized);
}

template <class Map>
void add_outcomes(Map& into, const Map& from) {
  for (const auto& [k, c] : from) add_counts(into[k], c);
}

}  // namespace

LearningModel learning_round_delta(const LearningModel& run, const LearningModel& base) {
  LearningModel d;
  d.entry_limit = run.entry_limit;
  d.recent_rewarded = new_recent(run.recent_rewarded, base.recent_rewarded);
  d.recent_penalized = new_recent(run.recent_penalized, base.recent_penalized);
  // The run tables hold the amounts as they were given, without the clamp on the weights: a weight
  // 10 short of kWeightLimit that receives 30 moves by 10, but its table entry says 30. The
  // fallback sees only the clamped weights, and also reports the fading of base weights as
  // negative differences.
  if (run.run_deltas) {
    d.reward_weights = run.run_deltas->reward_deltas;
    d.penalty_weights = run.run_deltas->penalty_deltas;
    d.revisit_weights = run.run_deltas->revisit_deltas;
    d.operator_reward_weights = run.run_deltas->operator_reward_deltas;
    d.operator_penalty_weights = run.run_deltas->operator_penalty_deltas;
  } else {
    d.reward_weights = weight_difference(run.reward_weights, base.reward_weights);
    d.penalty_weights = weight_difference(run.penalty_weights, base.penalty_weights);
    d.revisit_weights = weight_difference(run.revisit_weights, base.revisit_weights);
    d.operator_reward_weights = weight_difference(run.operator_reward_weights, base.operator_reward_weights);
    d.operator_penalty_weights = weight_difference(run.operator_penalty_weights, base.operator_penalty_weights);
  }
  d.key_outcomes = outcome_difference(run.key_outcomes, base.key_outcomes);
  d.operator_outcomes = outcome_difference(run.operator_outcomes, base.operator_outcomes);
  d.context_key_outcomes = outcome_difference(run.context_key_outcomes, base.context_key_outcomes);
  d.context_operator_outcomes = outcome_difference(run.context_operator_outcomes, base.context_operator_outcomes);
  d.role_baselines = outcome_difference(run.role_baselines, base.role_baselines);
  d.source_baselines = outcome_difference(run.source_baselines, base.source_baselines);
  return d;
}

// Weights are clamped after each addition, so the order in which several deltas are merged can
// matter: a shared weight of 5 given −8 and then +3 ends at 3, but given +3 and then −8 it ends at
// 0.
void learning_merge_run(LearningModel& shared, const LearningModel& delta) {
  for (const auto& [k, v] : delta.reward_weights) learning_weight_add(shared.reward_weights, k, v);
  for (const auto& [k, v] : delta.penalty_weights) learning_weight_add(shared.penalty_weights, k, v);
  for (const auto& [k, v] : delta.revisit_weights) learning_weight_add(shared.revisit_weights, k, v);
  for (const auto& [k, v] : delta.operator_reward_weights) learning_operator_weight_add(shared.operator_reward_weights, k, v);
  for (const auto& [k, v] : delta.operator_penalty_weights) {
    learning_operator_weight_add(shared.operator_penalty_weights, k, v);
  }
  add_outcomes(shared.key_outcomes, delta.key_outcomes);
  add_outcomes(shared.operator_outcomes, delta.operator_outcomes);
  add_outcomes(shared.context_key_outcomes, delta.context_key_outcomes);
  add_outcomes(shared.context_operator_outcomes, delta.context_operator_outcomes);
  for (std::size_t i = 0; i < shared.role_baselines.size(); ++i) add_counts(shared.role_baselines[i], delta.role_baselines[i]);
  for (std::size_t i = 0; i < shared.source_baselines.size(); ++i) {
    add_counts(shared.source_baselines[i], delta.source_baselines[i]);
  }
  // Has to follow the weights, the context counts and the baselines, since the priorities that
  // decide the marks read all of them.
  learning_refresh_significant_sources(shared);
  // Replayed front to back, so the run's latest keys end up last and are the last to be evicted. A
  // key already in the shared list keeps its place.
  for (std::uint64_t k : delta.recent_rewarded) learning_remember(shared.recent_rewarded, k);
  for (std::uint64_t k : delta.recent_penalized) learning_remember(shared.recent_penalized, k);
  // Runs last because the merge may have pushed a table over the limit. The limit used is that of
  // the shared model, not the one copied into the delta.
  learning_enforce_entry_limit(shared);
}

}  // namespace refined_engine
