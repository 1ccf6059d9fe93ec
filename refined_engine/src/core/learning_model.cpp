// Learning model: update primitives, the throttle test and the learned priorities.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "refined_engine/core/learning.hpp"

namespace refined_engine {
namespace {

constexpr std::int64_t kPpm = 1'000'000;
// Decided outcomes needed, over both baseline tables together, before learning can count as
// throttled.
constexpr std::uint64_t kThrottleSamples = 8192;

// The sum saturates before it is clamped, so a large amount cannot wrap round. Weights stay within
// 0 and kWeightLimit: 10 with an amount of −25 gives 0, which is why penalties have maps of their
// own.
std::int32_t clamp_weight(std::int32_t old, std::int32_t amount) {
  return std::clamp<std::int32_t>(sat_add(old, amount), 0, LearningModel::kWeightLimit);
}

// Unlike clamp_weight this has no floor at 0 and no kWeightLimit, so a delta may be negative or
// exceed what its weight could take up.
void delta_add(KeyWeights& map, std::uint64_t key, std::int32_t amount) {
  std::int32_t& v = map[key];
  v = sat_add(v, amount);
}
void delta_add(OperatorWeights& map, OperatorKey op, std::int32_t amount) {
  std::int32_t& v = map[op];
  v = sat_add(v, amount);
}

// One outcome: every count is seen; decided > 0 rewarded, < 0 penalised.
void count(OutcomeCounts& c, int decided) {
  c.seen += 1;
  if (decided > 0) c.rewarded += 1;
  if (decided < 0) c.penalized += 1;
}

template <class Map, class K>
std::int64_t weight_of(const Map& map, const K& key) {
  // Looks up without inserting, so reading a priority never grows the tables that the entry limit
  // watches.
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

template <class Map, class K>
const OutcomeCounts* counts_of(const Map& map, const K& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The outcome goes into the key's own context and into the baseline of its source and role, and
// both must be booked before the priority is computed from them. The mark is only ever set here;
// learning_refresh_significant_sources is what can take it away. Once a source is marked, the
// priority is no longer computed.
void count_context(LearningModel& m, LearningSource s, KeyRole r, std::uint64_t key, int decided) {
  count(m.context_key_outcomes[ContextKey{s, r, key}], decided);
  count(m.role_baselines[role_baseline_index(s, r)], decided);
  if (!m.is_significant(s) && learning_element_priority(m, s, r, key).priority != 0) m.mark_significant(s);
}

void count_context_operator(LearningModel& m, LearningSource s, OperatorKey op, int decided) {
  count(m.context_operator_outcomes[SourceOperatorKey{s, op}], decided);
  // Operators are compared with one baseline per source, without the split by role that keys have.
  count(m.source_baselines[static_cast<std::size_t>(s)], decided);
  if (!m.is_significant(s) && learning_operator_priority(m, s, op).priority != 0) m.mark_significant(s);
}

// 1-based position of `key` in a recent list, 0 when absent.
std::int64_t recent_position(const std::vector<std::uint64_t>& list, std::uint64_t key) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == key) return static_cast<std::int64_t>(i + 1);
  }
  return 0;
}

}  // namespace

LearningModel clone_learning_model(const LearningModel& model) { return model; }

// Replaces any existing tables with fresh ones. From here on the add functions also record into
// them; without this call they change the weights only, and learning_round_delta has to compare
// weights instead.
void learning_run_tables_reset(LearningModel& model) { model.run_deltas.emplace(); }

// True only when none of the four sources is marked although at least kThrottleSamples outcomes
// were decided: 5000 in the role baselines and 3192 in the source baselines are just enough. One
// marked source is a reason to go on, whatever the counts.
bool learning_is_throttled(const LearningModel& model) {
  for (LearningSource s : {LearningSource::move, LearningSource::step, LearningSource::commit, LearningSource::move_list}) {
    if (model.is_significant(s)) return false;
  }
  std::uint64_t decided = 0;
  for (const auto& c : model.role_baselines) decided = sat_add(decided, c.decided());
  for (const auto& c : model.source_baselines) decided = sat_add(decided, c.decided());
  return decided >= kThrottleSamples;
}

// Changes the weight alone and leaves the run tables untouched, which is what merging needs. A
// missing key is created at 0 first, so a negative amount can leave an entry of 0 behind.
void learning_weight_add(KeyWeights& map, std::uint64_t key, std::int32_t amount) {
  std::int32_t& v = map[key];
  v = clamp_weight(v, amount);
}

void learning_operator_weight_add(OperatorWeights& map, OperatorKey op, std::int32_t amount) {
  std::int32_t& v = map[op];
  v = clamp_weight(v, amount);
}

void learning_add_reward(LearningModel& model, std::uint64_t key, std::int32_t amount) {
  learning_weight_add(model.reward_weights, key, amount);
  // Records the full amount even if the weight above was clamped, so that a merge can apply it to
  // a shared weight that still has room.
  if (model.run_deltas) delta_add(model.run_deltas->reward_deltas, key, amount);
}
void learning_add_penalty(LearningModel& model, std::uint64_t key, std::int32_t amount) {
  learning_weight_add(model.penalty_weights, key, amount);
  if (model.run_deltas) delta_add(model.run_deltas->penalty_deltas, key, amount);
}
void learning_add_operator_reward(LearningModel& model, OperatorKey op, std::int32_t amount) {
  learning_operator_weight_add(model.operator_reward_weights, op, amount);
  if (model.run_deltas) delta_add(model.run_deltas->operator_reward_deltas, op, amount);
}
void learning_add_operator_penalty(LearningModel& model, OperatorKey op, std::int32_t amount) {
  learning_operator_weight_add(model.operator_penalty_weights, op, amount);
  if (model.run_deltas) delta_add(model.run_deltas->operator_penalty_deltas, op, amount);
}

void learning_count_key_rewarded(LearningModel& m, std::uint64_t key) { count(m.key_outcomes[key], 1); }
void learning_count_key_penalized(LearningModel& m, std::uint64_t key) { count(m.key_outcomes[key], -1); }
void learning_count_key_seen(LearningModel& m, std::uint64_t key) { count(m.key_outcomes[key], 0); }
void learning_count_operator_rewarded(LearningModel& m, OperatorKey op) { count(m.operator_outcomes[op], 1); }
void learning_count_operator_penalized(LearningModel& m, OperatorKey op) { count(m.operator_outcomes[op], -1); }
void learning_count_operator_seen(LearningModel& m, OperatorKey op) { count(m.operator_outcomes[op], 0); }

void learning_count_context_rewarded(LearningModel& m, LearningSource s, KeyRole r, std::uint64_t key) {
  count_context(m, s, r, key, 1);
}
void learning_count_context_penalized(LearningModel& m, LearningSource s, KeyRole r, std::uint64_t key) {
  count_context(m, s, r, key, -1);
}
void learning_count_context_seen(LearningModel& m, LearningSource s, KeyRole r, std::uint64_t key) {
  count_context(m, s, r, key, 0);
}
void learning_count_context_operator_rewarded(LearningModel& m, LearningSource s, OperatorKey op) {
  count_context_operator(m, s, op, 1);
}
void learning_count_context_operator_penalized(LearningModel& m, LearningSource s, OperatorKey op) {
  count_context_operator(m, s, op, -1);
}
void learning_count_context_operator_seen(LearningModel& m, OperatorKey op) {
  count_context_operator(m, LearningSource::step, op, 0);
}
void learning_count_context_operator_seen(LearningModel& m, LearningSource s, OperatorKey op) {
  count_context_operator(m, s, op, 0);
}

void learning_remember(std::vector<std::uint64_t>& recent, std::uint64_t key) {
  // A repeated key returns early and keeps its old position; it is not moved to the recent end.
  if (std::find(recent.begin(), recent.end(), key) != recent.end()) return;
  // The list is ordered from oldest to newest, so the front makes room when it is full.
  if (recent.size() >= LearningModel::kRecentCapacity) recent.erase(recent.begin());
  recent.push_back(key);
}

// Rewarded minus penalized as a share of the decided outcomes, in millionths: 3 rewarded and 1
// penalized with 4 decided give 500000. The range is −1000000 to 1000000 as long as the difference
// does not exceed the decided count. Nothing decided gives 0, which also avoids the division by
// zero.
std::int64_t learning_rate_ppm(const OutcomeCounts& c) {
  const std::uint64_t sum = c.decided();
  if (sum == 0) return 0;
  const i128 diff = static_cast<i128>(c.rewarded) - static_cast<i128>(c.penalized);
  i128 product = diff * kPpm;
  constexpr i128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr i128 kMin = std::numeric_limits<std::int64_t>::min();
  // Applied before the division, so it takes effect only once the difference passes about 9.2 ×
  // 10¹².
  if (product > kMax) product = kMax;
  if (product < kMin) product = kMin;
  return static_cast<std::int64_t>(product / static_cast<i128>(sum));
}

PriorityRecord learning_priority_record(std::int64_t w, std::uint64_t n, const OutcomeCounts* context,
                                        const OutcomeCounts* baseline, std::uint64_t min_samples,
                                        std::uint64_t shrink) {
  PriorityRecord p;
  p.weight = w;
  p.samples = n;
  p.min_samples = min_samples;
  // How much better this context does than its baseline; a null pointer counts as a rate of 0.
  p.advantage_ppm = (context ? learning_rate_ppm(*context) : 0) - (baseline ? learning_rate_ppm(*baseline) : 0);
  p.baseline_samples = baseline ? baseline->decided() : 0;
  // The weight and the advantage must point the same way, and the advantage must be beyond 2.5
  // percentage points, so a positive weight with an advantage of exactly 25000 fails.
  const bool agrees = (w > 0 && p.advantage_ppm > 25000) || (w < 0 && p.advantage_ppm < -25000);
  // The record goes back with its inputs filled in but without a computed priority, so a caller
  // can still see which condition failed.
  if (w == 0 || n < min_samples || p.baseline_samples < 16 || !agrees) return p;
  // Few samples pull the weight towards 0: a weight of 100 with 8 samples and a shrink of 8 counts
  // as 50. With an advantage of 200000 the priority is then 10. Both divisions truncate, so a
  // small weight can pass every test above and still end at 0.
  const i128 shrunk = static_cast<i128>(w) * static_cast<i128>(n) / static_cast<i128>(sat_add(n, shrink));
  // Two rates can differ by up to 2000000, so the strength is capped at kPpm and the priority
  // never exceeds the shrunk weight. The sign comes from the weight alone.
  const i128 strength = std::min<i128>(p.advantage_ppm < 0 ? -static_cast<i128>(p.advantage_ppm) : p.advantage_ppm, kPpm);
  p.priority = static_cast<std::int64_t>(shrunk * strength / kPpm);
  return p;
}

PriorityRecord learning_element_priority(const LearningModel& m, LearningSource s, KeyRole r, std::uint64_t key) {
  // The weight belongs to the key across all sources and roles, while the samples and the
  // advantage come from this one context.
  const std::int64_t w = static_cast<std::int32_t>(weight_of(m.reward_weights, key) - weight_of(m.penalty_weights, key));
  const OutcomeCounts* ctx = counts_of(m.context_key_outcomes, ContextKey{s, r, key});
  return learning_priority_record(w, ctx ? ctx->decided() : 0, ctx, &m.role_baselines[role_baseline_index(s, r)], 4, 8);
}

PriorityRecord learning_operator_priority(const LearningModel& m, LearningSource s, OperatorKey op) {
  const std::int64_t w =
      static_cast<std::int32_t>(weight_of(m.operator_reward_weights, op) - weight_of(m.operator_penalty_weights, op));
  const OutcomeCounts* ctx = counts_of(m.context_operator_outcomes, SourceOperatorKey{s, op});
  // Operators need three times the samples of keys, with three times the shrink. Either way the
  // minimum lets through a third of the weight: 12 / (12 + 24) here, 4 / (4 + 8) for keys.
  return learning_priority_record(w, ctx ? ctx->decided() : 0, ctx,
                                  &m.source_baselines[static_cast<std::size_t>(s)], 12, 24);
}

PriorityRecord learning_recent_priority(const LearningModel& m, LearningSource s, std::uint64_t key) {
  // Positions serve as the weight: third in the rewarded list and absent from the other gives 3,
  // while second in the rewarded and fifth in the penalized list gives −3.
  const std::int64_t w = recent_position(m.recent_rewarded, key) - recent_position(m.recent_penalized, key);
  const OutcomeCounts* ctx = counts_of(m.context_key_outcomes, ContextKey{s, KeyRole::identity, key});
  return learning_priority_record(w, ctx ? ctx->decided() : 0, ctx,
                                  &m.role_baselines[role_baseline_index(s, KeyRole::identity)], 4, 8);
}

void learning_refresh_significant_sources(LearningModel& m) {
  // Cleared first, so a source whose priorities have all fallen to 0 loses its mark. One key or
  // operator with a nonzero priority is enough to set it again.
  m.significant_sources = 0;
  for (const auto& [ck, counts] : m.context_key_outcomes) {
    if (!m.is_significant(ck.source) && learning_element_priority(m, ck.source, ck.role, ck.key).priority != 0) {
      m.mark_significant(ck.source);
    }
  }
  for (const auto& [so, counts] : m.context_operator_outcomes) {
    if (!m.is_significant(so.source) && learning_operator_priority(m, so.source, so.op).priority != 0) {
      m.mark_significant(so.source);
    }
  }
}

}  // namespace refined_engine
