// Learning events: recording a batch into the model, the throttle, and revisited states.
#include <algorithm>
#include <array>

#include "refined_engine/core/learning.hpp"

namespace refined_engine {
namespace {

// Grade weights; 0 marks the neutral grade 2. Grades beyond the table use its last column.
constexpr std::array<std::int32_t, 5> kRewardGradeWeight = {3, 1, 0, 1, 4};
// Unlike the reward table, this one has no neutral entry: grade 2 weighs 3 here.
constexpr std::array<std::int32_t, 8> kPenaltyGradeWeight = {2, 3, 3, 2, 1, 1, 1, 2};

// The base is multiplied by the event's extra + 1 to give the amount; the source names the context
// in which it is counted.
struct OutcomeKind {
  std::int32_t base;
  LearningSource source;
};
// Indexed by the outcome kind, with larger kinds using the last row. Kind 0 is only counted as
// seen, so its base of 0 is never applied as a weight.
constexpr std::array<OutcomeKind, 6> kOutcomeKinds = {{{0, LearningSource::step},
                                                       {2, LearningSource::step},
                                                       {3, LearningSource::step},
                                                       {3, LearningSource::commit},
                                                       {4, LearningSource::state},
                                                       {6, LearningSource::state}}};

// Visitor with one overload per event type, applied to a batch in order by learning_record_event.
// It keeps only a reference, so the model must outlive it.
class Recorder {
 public:
  explicit Recorder(LearningModel& m) : m_(m) {}

  // Neutral wins over positive and only counts a sighting. Otherwise the move key gains a reward
  // of 3 or a penalty of 1, while the operator and the pair key change context counts only,
  // without any weight.
  void operator()(const MoveOutcome& e) {
    if (e.neutral) {
      if (e.keyed) learning_count_context_seen(m_, LearningSource::move, KeyRole::move, e.move_key);
      learning_count_context_operator_seen(m_, LearningSource::move, e.op);
    } else if (e.positive) {
      if (e.keyed) learning_count_context_rewarded(m_, LearningSource::move, KeyRole::move, e.move_key);
      learning_count_context_operator_rewarded(m_, LearningSource::move, e.op);
      if (e.keyed) learning_add_reward(m_, e.move_key, 3);
    } else {
      if (e.keyed) learning_count_context_penalized(m_, LearningSource::move, KeyRole::move, e.move_key);
      learning_count_context_operator_penalized(m_, LearningSource::move, e.op);
      if (e.keyed) learning_add_penalty(m_, e.move_key, 1);
    }
    if (e.pair_key) {
      const std::uint64_t k = *e.pair_key;
      if (e.neutral) {
        learning_count_context_seen(m_, LearningSource::step, KeyRole::pair, k);
      } else if (e.positive) {
        learning_count_context_rewarded(m_, LearningSource::step, KeyRole::pair, k);
      } else {
        learning_count_context_penalized(m_, LearningSource::step, KeyRole::pair, k);
      }
    }
  }

  // No grade penalises a state: grade 2 is merely noted, and the others add a reward of 1, 3 or 4
  // and enter the recently rewarded memory.
  void operator()(const StateVisit& e) {
    tallies().state_visits += 1;
    if (e.grade == 2) {
      note(e.state, LearningSource::state, KeyRole::identity);
      return;
    }
    reward(e.state, LearningSource::state, KeyRole::identity, reward_weight(e.grade));
    learning_remember(m_.recent_rewarded, e.state);
  }

  // Element and pair are optional and handled independently, while the operator is always counted.
  // Only the element is remembered as recently rewarded; the pair gets its weight without that.
  void operator()(const StepReward& e) {
    tallies().step_rewards += 1;
    if (e.grade == 2) {
      if (e.element) note(*e.element, LearningSource::step, KeyRole::element);
      if (e.pair) note(learning_pair_key(e.pair->first, e.pair->second), LearningSource::step, KeyRole::pair);
      learning_count_operator_seen(m_, e.op);
      learning_count_context_operator_seen(m_, e.op);
      return;
    }
    const std::int32_t w = reward_weight(e.grade);
    if (e.element) {
      reward(*e.element, LearningSource::step, KeyRole::element, w);
      learning_remember(m_.recent_rewarded, *e.element);
    }
    if (e.pair) reward(learning_pair_key(e.pair->first, e.pair->second), LearningSource::step, KeyRole::pair, w);
    reward_operator(e.op, LearningSource::step, w);
  }

  // Mirrors StepReward on the penalty side, but every grade carries a weight, so there is no
  // branch that only counts.
  void operator()(const StepPenalty& e) {
    tallies().step_penalties += 1;
    const std::int32_t w = kPenaltyGradeWeight[std::min<std::size_t>(e.grade, kPenaltyGradeWeight.size() - 1)];
    if (e.element) {
      penalise(*e.element, LearningSource::step, KeyRole::element, w);
      learning_remember(m_.recent_penalized, *e.element);
    }
    if (e.pair) penalise(learning_pair_key(e.pair->first, e.pair->second), LearningSource::step, KeyRole::pair, w);
    penalise_operator(e.op, LearningSource::step, w);
  }

  // The called function tests the throttle itself, so while the model stays throttled a revisit is
  // skipped even in a batch that was let through.
  void operator()(const Revisit& e) { learning_forget_state(m_, e.state); }

  void operator()(const MoveList& e) {
    if (e.moves.empty()) return;
    // The sign selects reward or penalty for the whole list. Outcome 1 gives the element, pair key
    // and operator a reward of 2 each and the partner 1; outcome 0 gives them a penalty of 3 and
    // the partner 1.
    const std::int32_t w = e.outcome == 0 ? -3 : e.outcome == 1 ? 2 : 3;
    for (const ListedMove& mv : e.moves) {
      tallies().listed_moves += 1;
      listed(mv.element, w);
      if (mv.partner) {
        listed(*mv.partner, w > 0 ? 1 : -1);
        listed(learning_pair_key(mv.element, *mv.partner), w);
      }
      if (mv.third) listed(*mv.third, w);
      if (w > 0) {
        reward_operator(mv.op, LearningSource::move_list, w);
      } else {
        penalise_operator(mv.op, LearningSource::move_list, 3);
      }
    }
    // The state is remembered once per list, after its moves, and only for a list that has moves.
    if (e.outcome == 0) {
      tallies().lists_rejected += 1;
      if (e.state) learning_remember(m_.recent_penalized, *e.state);
    } else {
      tallies().lists_accepted += 1;
      // Improved lists are a subset of accepted ones, so outcome 2 raises both tallies.
      if (e.outcome == 2) tallies().lists_improved += 1;
      if (e.state) learning_remember(m_.recent_rewarded, *e.state);
    }
  }

  // Kind 0 is only counted, whatever accepted says. For other kinds the amount is base times extra
  // + 1, and a rejection costs half of it but at least 1: kind 5 with extra 1 rewards 12 or
  // penalises 6, kind 1 with extra 0 rewards 2 or penalises 1.
  void operator()(const CandidateOutcome& e) {
    const std::size_t kind = std::min<std::size_t>(e.kind, kOutcomeKinds.size() - 1);
    tallies().outcomes_by_kind[kind] += 1;
    if (kind == 0) {
      note(e.candidate, LearningSource::step, KeyRole::identity);
      if (e.op) {
        learning_count_operator_seen(m_, *e.op);
        learning_count_context_operator_seen(m_, *e.op);
      }
      return;
    }
    const OutcomeKind k = kOutcomeKinds[kind];
    const std::int32_t reward_amount = k.base * (static_cast<std::int32_t>(e.extra) + 1);
    if (e.accepted) {
      reward(e.candidate, k.source, KeyRole::identity, reward_amount);
      learning_remember(m_.recent_rewarded, e.candidate);
      if (e.op) reward_operator(*e.op, k.source, reward_amount);
    } else {
      const std::int32_t penalty = std::max(reward_amount / 2, 1);
      penalise(e.candidate, k.source, KeyRole::identity, penalty);
      learning_remember(m_.recent_penalized, e.candidate);
      m_.rejected_outcomes += 1;
      if (e.op) penalise_operator(*e.op, k.source, penalty);
    }
  }

 private:
  EventTallies& tallies() { return m_.event_tallies; }

  static std::int32_t reward_weight(std::uint8_t grade) {
    return kRewardGradeWeight[std::min<std::size_t>(grade, kRewardGradeWeight.size() - 1)];
  }

  // Raises the seen counts, overall and by context, and leaves the key's weight as it is.
  void note(std::uint64_t k, LearningSource s, KeyRole r) {
    learning_count_key_seen(m_, k);
    learning_count_context_seen(m_, s, r, k);
  }
  // Keeps tally, key count, context count and weight in step; updating a key by hand would let
  // them drift apart. penalise does the same for the other side.
  void reward(std::uint64_t k, LearningSource s, KeyRole r, std::int32_t w) {
    tallies().rewarded_keys += 1;
    learning_count_key_rewarded(m_, k);
    learning_count_context_rewarded(m_, s, r, k);
    learning_add_reward(m_, k, w);
  }
  void penalise(std::uint64_t k, LearningSource s, KeyRole r, std::int32_t w) {
    tallies().penalized_keys += 1;
    learning_count_key_penalized(m_, k);
    learning_count_context_penalized(m_, s, r, k);
    learning_add_penalty(m_, k, w);
  }
  // Operators have their own counts and weights, and are not included in the rewarded_keys tally.
  void reward_operator(OperatorKey op, LearningSource s, std::int32_t w) {
    learning_count_operator_rewarded(m_, op);
    learning_count_context_operator_rewarded(m_, s, op);
    learning_add_operator_reward(m_, op, w);
  }
  void penalise_operator(OperatorKey op, LearningSource s, std::int32_t w) {
    learning_count_operator_penalized(m_, op);
    learning_count_context_operator_penalized(m_, s, op);
    learning_add_operator_penalty(m_, op, w);
  }
  // A key of a listed move: the weight is added before the context count; penalties weigh 3
  // except for the partner, whose amount is 1 either way.
  void listed(std::uint64_t k, std::int32_t w) {
    if (w > 0) {
      tallies().rewarded_keys += 1;
      learning_count_key_rewarded(m_, k);
      learning_add_reward(m_, k, w);
      learning_count_context_rewarded(m_, LearningSource::move_list, KeyRole::listed, k);
    } else {
      tallies().penalized_keys += 1;
      learning_count_key_penalized(m_, k);
      learning_add_penalty(m_, k, w == -1 ? 1 : 3);
      learning_count_context_penalized(m_, LearningSource::move_list, KeyRole::listed, k);
    }
  }

  LearningModel& m_;
};

}  // namespace

// The extra field is set to 0 here, so outcomes pushed this way weigh exactly the base of their
// kind.
void learning_events_push_outcome(LearningEvents& events, std::uint64_t candidate, std::uint8_t kind,
                                  std::optional<OperatorKey> op, bool accepted) {
  events.emplace_back(CandidateOutcome{op, candidate, accepted, 0, kind});
}

void learning_events_push_state(LearningEvents& events, std::uint64_t state, std::uint8_t grade) {
  events.emplace_back(StateVisit{state, grade});
}

// An empty list makes no event, so its state goes unrecorded too. The caller's vector is used up
// in either case: the swap also frees its capacity, which clear() would not, and otherwise its
// contents move into the event.
void learning_events_push_keys(LearningEvents& events, std::optional<std::uint64_t> state,
                               std::vector<ListedMove>&& moves, std::uint8_t outcome) {
  if (moves.empty()) {
    std::vector<ListedMove>().swap(moves);
    return;
  }
  events.emplace_back(MoveList{state, std::move(moves), outcome});
}

// While throttled, only each 16th batch is recorded: 1 to 15 are dropped whole and 16 goes
// through. The counter is advanced before the test, and is not reset here when throttling ends.
// The entry limit is enforced once more after the last event, since recording can add entries.
void learning_record_event(LearningModel& model, LearningEvents events) {
  if (learning_is_throttled(model)) {
    model.throttled_batches += 1;
    if (model.throttled_batches % 16 != 0) return;
  }
  Recorder recorder(model);
  for (const LearningEvent& e : events) std::visit(recorder, e);
  learning_enforce_entry_limit(model);
}

// Despite its name this erases nothing itself: it adds 1 to the state's revisit weight. It is also
// the handler for Revisit events, so direct calls and recorded batches follow the same path.
void learning_forget_state(LearningModel& model, std::uint64_t key) {
  if (learning_is_throttled(model)) return;
  learning_weight_add(model.revisit_weights, key, 1);
  // With run deltas present the same step is mirrored there, so that the run's own share can be
  // told from the total. A new key starts at 0, and the sum saturates.
  if (model.run_deltas) {
    std::int32_t& d = model.run_deltas->revisit_deltas[key];
    d = sat_add(d, std::int32_t{1});
  }
  model.event_tallies.revisits += 1;
  learning_enforce_entry_limit(model);
}

}  // namespace refined_engine
