// File: refined_engine/core/learning.hpp
// The learning model of a run (or of a cooperative run set): bounded weights and outcome counts
// per key and per operator, learned priorities, learning rounds with the entry limit, the events
// that feed the model, and the round delta and merge of cooperating runs.
//
//   LearningModel model;
//   std::vector<LearningEvent> events;
//   learning_events_push_state(events, state_id, 4);
//   learning_record_event(model, std::move(events));
//   PriorityRecord p = learning_element_priority(model, LearningSource::step, KeyRole::element, k);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "refined_engine/core/fields.hpp"
#include "refined_engine/core/flat_map.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

// refined_engine::LearningSource
enum class LearningSource : std::uint8_t { move = 0, step = 1, commit = 2, state = 3, move_list = 4 };
inline constexpr std::size_t kLearningSourceCount = 5;

// refined_engine::KeyRole
enum class KeyRole : std::uint8_t { identity = 0, element = 1, move = 2, pair = 3, listed = 4 };
inline constexpr std::size_t kKeyRoleCount = 5;

// refined_engine::OutcomeCounts
// Outcomes counted for one key: every outcome, and the decided ones.
struct OutcomeCounts {
  std::uint64_t seen = 0;
  std::uint64_t rewarded = 0;
  std::uint64_t penalized = 0;
  [[nodiscard]] std::uint64_t decided() const { return sat_add(rewarded, penalized); }
  friend bool operator==(const OutcomeCounts&, const OutcomeCounts&) = default;
};

// Hash for 64-bit keys (a fixed mix; no result depends on the iteration order of these maps).
// The flat maps take the low bits, so the mix must spread every input bit into them.
struct LearningKeyHash {
  std::size_t operator()(std::uint64_t k) const noexcept {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
};

// refined_engine::ContextKey
// A key in one source and role.
struct ContextKey {
  LearningSource source = LearningSource::move;
  KeyRole role = KeyRole::identity;
  std::uint64_t key = 0;
  friend bool operator==(const ContextKey&, const ContextKey&) = default;
};
struct ContextKeyHash {
  std::size_t operator()(const ContextKey& c) const noexcept {
    return LearningKeyHash{}(c.key ^ (static_cast<std::uint64_t>(c.source) << 56) ^
                             (static_cast<std::uint64_t>(c.role) << 48));
  }
};

// refined_engine::SourceOperatorKey
struct SourceOperatorKey {
  LearningSource source = LearningSource::move;
  OperatorKey op;
  friend bool operator==(const SourceOperatorKey&, const SourceOperatorKey&) = default;
  friend auto operator<=>(const SourceOperatorKey&, const SourceOperatorKey&) = default;
};

using KeyWeights = FlatHashMap<std::uint64_t, std::int32_t, LearningKeyHash>;
using OperatorWeights = std::map<OperatorKey, std::int32_t>;
using KeyOutcomes = FlatHashMap<std::uint64_t, OutcomeCounts, LearningKeyHash>;
using OperatorOutcomes = std::map<OperatorKey, OutcomeCounts>;
using ContextKeyOutcomes = FlatHashMap<ContextKey, OutcomeCounts, ContextKeyHash>;
using ContextOperatorOutcomes = std::map<SourceOperatorKey, OutcomeCounts>;
// The baselines have one slot per (source, role) or source; an all-zero slot is an absent entry.
using RoleBaselines = std::array<OutcomeCounts, kLearningSourceCount * kKeyRoleCount>;
using SourceBaselines = std::array<OutcomeCounts, kLearningSourceCount>;

[[nodiscard]] constexpr std::size_t role_baseline_index(LearningSource s, KeyRole r) {
  return static_cast<std::size_t>(s) * kKeyRoleCount + static_cast<std::size_t>(r);
}

// refined_engine::LearningRunDeltas
// The increments a run applied to its weight maps since the block was created (unclamped).
struct LearningRunDeltas {
  KeyWeights reward_deltas;
  KeyWeights penalty_deltas;
  KeyWeights revisit_deltas;
  OperatorWeights operator_reward_deltas;
  OperatorWeights operator_penalty_deltas;
  friend bool operator==(const LearningRunDeltas&, const LearningRunDeltas&) = default;
};

using OutcomeKindCounters = std::array<std::uint64_t, 6>;

#define REFINED_ENGINE_EVENT_TALLY_FIELDS(X) \
  X(std::uint64_t, rewarded_keys)            \
  X(std::uint64_t, penalized_keys)           \
  X(std::uint64_t, revisits)                 \
  X(std::uint64_t, state_visits)             \
  X(std::uint64_t, step_rewards)             \
  X(std::uint64_t, step_penalties)           \
  X(std::uint64_t, listed_moves)             \
  X(std::uint64_t, lists_accepted)           \
  X(std::uint64_t, lists_rejected)           \
  X(std::uint64_t, lists_improved)           \
  X(OutcomeKindCounters, outcomes_by_kind)

// refined_engine::EventTallies
// How many events of each kind a model has applied (sixteen counters).
struct EventTallies {
  REFINED_ENGINE_RECORD(EventTallies, REFINED_ENGINE_EVENT_TALLY_FIELDS)
};

// refined_engine::LearningModel
// The learned state of a run. Weights stay within 0..512; counts only grow except by pruning.
struct LearningModel {
  static constexpr std::uint64_t kDefaultEntryLimit = 65536;
  static constexpr std::size_t kRecentCapacity = 32;
  static constexpr std::int32_t kWeightLimit = 512;

  std::optional<std::uint64_t> entry_limit;
  std::vector<std::uint64_t> recent_rewarded;   // oldest first, at most 32 distinct keys
  std::vector<std::uint64_t> recent_penalized;  // oldest first, at most 32 distinct keys
  KeyWeights reward_weights;
  KeyWeights penalty_weights;
  KeyWeights revisit_weights;
  OperatorWeights operator_reward_weights;
  OperatorWeights operator_penalty_weights;
  KeyOutcomes key_outcomes;
  OperatorOutcomes operator_outcomes;
  ContextKeyOutcomes context_key_outcomes;
  ContextOperatorOutcomes context_operator_outcomes;
  RoleBaselines role_baselines = {};
  SourceBaselines source_baselines = {};
  std::uint8_t significant_sources = 0;  // bit s set: source s is significant
  std::optional<LearningRunDeltas> run_deltas;
  std::uint64_t throttled_batches = 0;
  std::uint64_t rounds = 0;
  EventTallies event_tallies;
  std::uint64_t rejected_outcomes = 0;

  [[nodiscard]] bool is_significant(LearningSource s) const {
    return (significant_sources >> static_cast<unsigned>(s)) & 1U;
  }
  void mark_significant(LearningSource s) {
    significant_sources = static_cast<std::uint8_t>(significant_sources | (1U << static_cast<unsigned>(s)));
  }
  friend bool operator==(const LearningModel&, const LearningModel&) = default;
};

// refined_engine::PriorityRecord
// The answer of a priority lookup; `priority` is 0 when the evidence is not sufficient.
struct PriorityRecord {
  std::int64_t priority = 0;
  std::int64_t weight = 0;
  std::uint64_t samples = 0;
  std::uint64_t min_samples = 0;
  std::uint64_t baseline_samples = 0;
  std::int64_t advantage_ppm = 0;
  friend bool operator==(const PriorityRecord&, const PriorityRecord&) = default;
};

// --- model lifecycle ------------------------------------------------------------------------

[[nodiscard]] LearningModel clone_learning_model(const LearningModel& model);
void learning_run_tables_reset(LearningModel& model);
[[nodiscard]] bool learning_is_throttled(const LearningModel& model);

// --- update primitives ----------------------------------------------------------------------

void learning_weight_add(KeyWeights& map, std::uint64_t key, std::int32_t amount);
void learning_operator_weight_add(OperatorWeights& map, OperatorKey op, std::int32_t amount);
void learning_add_reward(LearningModel& model, std::uint64_t key, std::int32_t amount);
void learning_add_penalty(LearningModel& model, std::uint64_t key, std::int32_t amount);
void learning_add_operator_reward(LearningModel& model, OperatorKey op, std::int32_t amount);
void learning_add_operator_penalty(LearningModel& model, OperatorKey op, std::int32_t amount);
void learning_count_key_rewarded(LearningModel& model, std::uint64_t key);
void learning_count_key_penalized(LearningModel& model, std::uint64_t key);
void learning_count_key_seen(LearningModel& model, std::uint64_t key);
void learning_count_operator_rewarded(LearningModel& model, OperatorKey op);
void learning_count_operator_penalized(LearningModel& model, OperatorKey op);
void learning_count_operator_seen(LearningModel& model, OperatorKey op);
void learning_count_context_rewarded(LearningModel& model, LearningSource s, KeyRole r, std::uint64_t key);
void learning_count_context_penalized(LearningModel& model, LearningSource s, KeyRole r, std::uint64_t key);
void learning_count_context_seen(LearningModel& model, LearningSource s, KeyRole r, std::uint64_t key);
void learning_count_context_operator_rewarded(LearningModel& model, LearningSource s, OperatorKey op);
void learning_count_context_operator_penalized(LearningModel& model, LearningSource s, OperatorKey op);
// The source of a neutral operator count is always `step`.
void learning_count_context_operator_seen(LearningModel& model, OperatorKey op);
// A neutral operator count in a given source.
void learning_count_context_operator_seen(LearningModel& model, LearningSource s, OperatorKey op);
// Remembers a key in a recent list: appended unless present, the oldest dropped at 32 keys.
void learning_remember(std::vector<std::uint64_t>& recent, std::uint64_t key);

// --- learned priorities (pure reads) --------------------------------------------------------

// The shared formula: weight w over n samples against context and baseline counts.
[[nodiscard]] PriorityRecord learning_priority_record(std::int64_t w, std::uint64_t n,
                                                      const OutcomeCounts* context,
                                                      const OutcomeCounts* baseline,
                                                      std::uint64_t min_samples,
                                                      std::uint64_t shrink);
// (rewarded − penalized) × 1,000,000 / (rewarded + penalized), 0 for no decided outcome.
[[nodiscard]] std::int64_t learning_rate_ppm(const OutcomeCounts& counts);

[[nodiscard]] PriorityRecord learning_element_priority(const LearningModel& model, LearningSource s,
                                                       KeyRole r, std::uint64_t key);
[[nodiscard]] PriorityRecord learning_operator_priority(const LearningModel& model, LearningSource s,
                                                        OperatorKey op);
[[nodiscard]] PriorityRecord learning_recent_priority(const LearningModel& model, LearningSource s,
                                                      std::uint64_t key);
void learning_refresh_significant_sources(LearningModel& model);

// --- rounds and the entry limit -------------------------------------------------------------

void learning_end_round(LearningModel& model);
void learning_enforce_entry_limit(LearningModel& model);
// Effective limit L and keep count K of the entry limit.
[[nodiscard]] std::uint64_t learning_effective_entry_limit(const LearningModel& model);
[[nodiscard]] std::uint64_t learning_keep_count(std::uint64_t limit, std::uint64_t ranked);

// --- events ---------------------------------------------------------------------------------

struct StepPair {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};
// An applied move's outcome. A move without a key of its own (`keyed` clear) teaches its operator
// alone; an outcome neither better nor worse (`neutral`) is a sample of the key and the operator
// without reward or penalty. The defaults keep the two-valued, keyed outcome.
struct MoveOutcome {
  std::uint64_t move_key = 0;
  OperatorKey op;
  bool positive = false;
  bool keyed = true;
  bool neutral = false;
  // The pair key of a move that exchanges two elements (`learning_move_pair_key`): taught the same
  // outcome in the step pair table, where move ranking looks it up.
  std::optional<std::uint64_t> pair_key;
};
struct StateVisit {
  std::uint64_t state = 0;
  std::uint8_t grade = 0;  // 0..4
};
struct StepReward {
  std::optional<std::uint64_t> element;
  std::optional<StepPair> pair;
  OperatorKey op;
  std::uint8_t grade = 0;  // 0..4
};
struct StepPenalty {
  std::optional<std::uint64_t> element;
  std::optional<StepPair> pair;
  OperatorKey op;
  std::uint8_t grade = 0;  // 0..7
};
struct Revisit {
  std::uint64_t state = 0;
};
struct ListedMove {
  std::uint64_t element = 0;
  std::optional<std::uint64_t> partner;
  std::optional<std::uint64_t> third;
  OperatorKey op;
};
struct MoveList {
  std::optional<std::uint64_t> state;
  std::vector<ListedMove> moves;
  std::uint8_t outcome = 0;  // 0 penalises, 1 and 2 reward
  // The geometry the moves started from, where the list names it; the model learns from the
  // state alone.
  std::optional<std::uint64_t> geometry;
};
struct CandidateOutcome {
  std::optional<OperatorKey> op;
  std::uint64_t candidate = 0;
  bool accepted = false;
  std::uint8_t extra = 0;
  std::uint8_t kind = 0;  // 0..5
};

// refined_engine::LearningEvent
// What the driver tells the learning model about a batch, in declaration order of the variants.
using LearningEvent =
    std::variant<MoveOutcome, StateVisit, StepReward, StepPenalty, Revisit, MoveList, CandidateOutcome>;
using LearningEvents = std::vector<LearningEvent>;

// The pair key of a move that exchanges the elements with keys a and b.
[[nodiscard]] constexpr std::uint64_t learning_move_pair_key(std::uint64_t a, std::uint64_t b) {
  return ((a << 17) | (a >> 47)) ^ b;
}

// The single key under which the pair (a, b) is learned.
[[nodiscard]] constexpr std::uint64_t learning_pair_key(std::uint64_t a, std::uint64_t b) {
  return ((a << 17) | (a >> 47)) ^ (b * 0x9E3779B97F4A7C15ULL);
}

void learning_events_push_outcome(LearningEvents& events, std::uint64_t candidate, std::uint8_t kind,
                                  std::optional<OperatorKey> op, bool accepted);
void learning_events_push_state(LearningEvents& events, std::uint64_t state, std::uint8_t grade);
// Moves the state and list into a MoveList with `outcome`; an empty list appends nothing.
void learning_events_push_keys(LearningEvents& events, std::optional<std::uint64_t> state,
                               std::vector<ListedMove>&& moves, std::uint8_t outcome);

// Applies a batch of events (consumed), then the entry limit; throttled batches are mostly dropped.
void learning_record_event(LearningModel& model, LearningEvents events);
// Marks a state as met again (nothing while throttled).
void learning_forget_state(LearningModel& model, std::uint64_t key);

// --- cooperative rounds ---------------------------------------------------------------------

// What a run added during a round, as a model-shaped delta.
[[nodiscard]] LearningModel learning_round_delta(const LearningModel& run, const LearningModel& base);
// Adds one run's delta into the shared model.
void learning_merge_run(LearningModel& shared, const LearningModel& delta);

}  // namespace refined_engine
