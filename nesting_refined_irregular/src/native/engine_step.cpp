// The native engine step: for one band entry, the queued construction states and one applied
// move per selected operator key, each a candidate of the entry's batch. It evaluates nothing
// (every native state carries its score block) and admits nothing; the engine does both after.
#include <limits>
#include <unordered_set>

#include "nesting_refined_irregular/native/construction.hpp"
#include "nesting_refined_irregular/native/engine_instance.hpp"
#include "nesting_refined_irregular/native/search.hpp"
#include "refined_engine/driver/phases.hpp"

namespace nesting_refined_irregular {

namespace {

using Candidate = NativeEngineProblem::Candidate;
// Marks candidates that came from the construction queue. The operator loop skips this key, as its
// share is served by the queue intake before the loop.
constexpr refined_engine::OperatorKey kQueuedKey = native_adapter_key(kNativeQueued);

// Wraps an optional key set in the form the ranking expects. A null pointer gives the default
// value; a given set is copied and marked with one update.
refined_engine::BestKeys best_keys_of(const std::set<std::uint64_t>* keys) {
  refined_engine::BestKeys b;
  if (keys != nullptr) {
    b.keys = *keys;
    b.updates = 1;
  }
  return b;
}

// The layouts seen in one call, by their sheet lists.
class SeenLayouts {
 public:
  // The set stores pointers to the lists, not copies, so each inserted list must stay alive and in
  // place as long as the set is used. Starting with the member's own list makes a move that
  // changes nothing count as a repeat.
  explicit SeenLayouts(const SheetList& first) { insert(first); }
  // True when the list was seen before.
  bool insert(const SheetList& sheets) {
    // The hash only picks the bucket and the full comparison decides, so two different layouts
    // with the same hash are both kept.
    auto& bucket = by_hash_[hash_sheet_layout_list(0, 0, sheets)];
    for (const SheetList* s : bucket)
      if (sheet_lists_equal(*s, sheets)) return true;
    bucket.push_back(&sheets);
    return false;
  }

 private:
  std::unordered_map<std::uint64_t, std::vector<const SheetList*>> by_hash_;
};

// Makes a candidate that carries its parent's evaluation and identities, so the origin is complete
// here and needs no later step.
Candidate step_candidate(NativeState state, const refined_engine::GuidedRequest<IrregularStateScore>& rq,
                         refined_engine::OperatorKey key, std::uint64_t sequence) {
  Candidate c{};
  refined_engine::CandidateOrigin<IrregularStateScore> o;
  o.parent_evaluation = rq.evaluation;
  // Copied before `state` is moved into the candidate at the end; the other way round it would
  // read a moved-from state.
  o.raw_evaluation = state.evaluation;
  o.operator_key = key;
  o.origin_code = 6;
  o.sequence = sequence;
  c.origin = std::move(o);
  c.source_state_id = rq.state_id;
  c.source_geometry_id = rq.geometry_id;
  c.state = std::move(state);
  return c;
}

}  // namespace

// Leaves half of the budget, rounded down, to the operators when there are keys besides the
// queue's. A budget of 5 gives the queue 3, a budget of 1 gives it 1; without other keys it gets
// all 5.
std::uint64_t native_queue_take(std::uint64_t k, bool other_keys) { return other_keys ? k - k / 2 : k; }

std::uint64_t native_operator_start(std::uint64_t run_index, std::uint64_t iteration, std::uint64_t appended,
                                    std::uint64_t keys) {
  // Using at least 1 avoids a division by zero when there are no keys. Each term is reduced before
  // adding, so the sum cannot overflow: run 7, iteration 4 and 2 appended with 5 keys give 2 + 4 +
  // 2 = 8, so slot 3.
  const std::uint64_t n = std::max<std::uint64_t>(keys, 1);
  return ((run_index % n) + (iteration % n) + (appended % n)) % n;
}

std::size_t native_proposal_choice(std::size_t proposals, std::uint64_t slot, std::uint64_t run_index,
                                   std::uint64_t iteration) {
  // Also returns 0 for an empty list, where that is no valid index, so the caller must rule out an
  // empty list first.
  if (proposals < 2) return 0;
  // After iteration 0, two slots of three take the top-ranked proposal and the third one explores.
  // In iteration 3 slot 4 gives index 0; in iteration 2 slot 5 of run 2 with 4 proposals gives 1 +
  // 2 + 2 = 5, so index 1.
  if (iteration != 0 && slot % 3 != 2) return 0;
  const std::uint64_t n = proposals;
  return static_cast<std::size_t>(((slot % n) + (run_index % n) + (iteration % n)) % n);
}

void rank_native_elements(std::vector<NativeElement>& elements, const refined_engine::LearningModel* model,
                          const std::set<std::uint64_t>* best_keys) {
  std::vector<refined_engine::ScoredMove<NativeElement>> list;
  list.reserve(elements.size());
  for (const auto& e : elements) list.push_back({e, e.bonus, e.op});
  // The ranking needs counters to write to. These are local and dropped, so ranking here leaves
  // the engine's own stats untouched.
  refined_engine::EngineStats stats{};
  std::uint64_t changes = 0;
  refined_engine::rank_moves(
      list, [](const auto& m) { return std::optional<std::uint64_t>(m.move.key); }, best_keys_of(best_keys), model,
      refined_engine::LearningSource::move, refined_engine::KeyRole::element, 96, 1, stats, changes);
  // Only the order is taken over. The score stays in the list and the elements keep their own
  // bonus, unlike the proposals below, which receive their new score.
  for (std::size_t i = 0; i < list.size(); ++i) elements[i] = std::move(list[i].move);
}

void rank_native_proposals(std::vector<NativeMoveProposal>& proposals, const refined_engine::LearningModel* model,
                           const std::set<std::uint64_t>* best_keys) {
  std::vector<refined_engine::ScoredMove<NativeMove>> list;
  list.reserve(proposals.size());
  // The moves are moved out, not copied, so the proposals are hollow until the last loop rebuilds
  // each one.
  for (auto& p : proposals) list.push_back({std::move(p.move), p.priority, p.op});
  refined_engine::EngineStats stats{};
  std::uint64_t changes = 0;
  // A proposal is known to the ranking by the identity of its move, the same number that is later
  // taught as the outcome, so what is learned finds its way back to equal moves.
  refined_engine::rank_moves(
      list, [](const auto& m) { return std::optional<std::uint64_t>(native_move_identity(m.move)); },
      best_keys_of(best_keys), model, refined_engine::LearningSource::step, refined_engine::KeyRole::move, 192, 2,
      stats, changes);
  for (std::size_t i = 0; i < list.size(); ++i)
    proposals[i] = NativeMoveProposal{std::move(list[i].move), list[i].score, list[i].key};
}

// Fills `out` in two stages, queued states first and then one move per key, and drops any layout
// already seen in this call. The budget covers both stages, and fewer candidates than the budget
// is a normal result.
void NativeEngineProblem::guided_operators(const State& member, const refined_engine::GuidedRequest<Evaluation>& rq,
                                           std::vector<Candidate>& out) const {
  const std::uint64_t k = rq.budget;
  const std::uint64_t run_index = rq.step.run_index;
  const std::uint64_t iteration = rq.step.iteration;
  const std::size_t first = out.size();
  // `out` may already hold candidates, so the limit is counted from its present size: 3 present
  // and a budget of 4 give 7. An addition that would overflow is held at the largest value.
  const std::uint64_t limit = first > std::numeric_limits<std::uint64_t>::max() - k
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : first + k;
  SeenLayouts seen(member.sheets());

  // The native construction runs once per solve, on the first call of run 0 in iteration 0.
  if (run_index == 0 && iteration == 0) {
    std::uint8_t expected = 0;
    // The exchange from 0 to 1 lets a single call through. That call blocks until the construction
    // has ended, so the intake below already finds its states; a call that loses goes on without
    // waiting.
    if (problem.construction_started.compare_exchange_strong(expected, 1)) run_native_construction(problem);
  }

  // Queue intake: at most take states whose layout differs from the member's.
  const bool other_keys =
      std::any_of(rq.keys.begin(), rq.keys.end(), [](refined_engine::OperatorKey key) { return key != kQueuedKey; });
  const std::uint64_t take = native_queue_take(k, other_keys);
  std::vector<NativeState> intake;
  {
    std::lock_guard lock(problem.pending_native_states.mutex);
    auto& queue = problem.pending_native_states.value;
    while (intake.size() < take && !queue.empty()) {
      NativeState s = std::move(queue.front());
      queue.pop_front();
      // A state equal to the member is taken off the queue for good and does not count towards
      // `take`, so the loop goes on to the next one.
      if (sheet_lists_equal(s.sheets(), member.sheets())) continue;
      intake.push_back(std::move(s));
    }
  }
  std::vector<NativeState> kept;  // owns the sheet lists the seen set points into
  // Room for each intake state and at most one more per key, so the vector never reallocates while
  // the seen set holds pointers into its states.
  kept.reserve(intake.size() + rq.keys.size());
  for (auto& s : intake) {
    // The copy stays here for the seen set, because the original is moved into the candidate. The
    // sequence number counts from the candidates this call added, starting at 0.
    kept.push_back(s);
    if (seen.insert(kept.back().sheets())) continue;
    out.push_back(step_candidate(std::move(s), rq, kQueuedKey, out.size() - first));
  }

  // Elements: the member's sheets, ranked.
  std::vector<NativeElement> elements = native_sheet_elements(member);
  if (elements.size() >= 2) rank_native_elements(elements, rq.learning, rq.element_keys);

  // Operator loop.
  const std::uint64_t n = rq.keys.size();
  // The number of queued states just added shifts the start, so the keys served first vary when
  // the budget ends the loop early. With no keys the loop does not run and its modulo by `n` is
  // never reached.
  const std::uint64_t start = native_operator_start(run_index, iteration, out.size() - first, n);
  std::vector<NativeMoveProposal> proposals;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (native_stop_requested(problem) || out.size() >= limit) break;
    const std::uint64_t slot = (i + start) % n;
    const refined_engine::OperatorKey key = rq.keys[static_cast<std::size_t>(slot)];
    if (key == kQueuedKey) continue;
    const NativeElement* element = nullptr;
    // A follow-up gets no target sheet. Other keys take the sheet at their slot in the ranking,
    // wrapping round: slot 5 with 3 sheets gives index 2.
    if (!(key.is_adapter() && key.adapter_id == kNativeFollowUp) && !elements.empty()) {
      element = &elements[static_cast<std::size_t>(slot % elements.size())];
      problem.targeted_operations.fetch_add(1, std::memory_order_relaxed);
    }
    proposals.clear();
    native_operator_moves(problem, member, key.family, key.adapter_id, element, proposals,
                          NativeIterationContext{run_index, iteration, slot, 1});
    if (proposals.empty()) continue;
    if (proposals.size() >= 2) rank_native_proposals(proposals, rq.learning, rq.element_keys);
    const NativeMoveProposal& chosen = proposals[native_proposal_choice(proposals.size(), slot, run_index, iteration)];
    NativeState next = member;
    // A move that cannot be applied leaves no candidate and teaches nothing. It was tried on a
    // copy, so the member is unchanged.
    if (!apply_native_move(problem, next, chosen.move)) continue;
    kept.push_back(next);
    // A repeated layout is dropped before any event is made, so the learning does not count the
    // same result twice within a call.
    if (seen.insert(kept.back().sheets())) continue;
    const std::uint64_t identity = native_move_identity(chosen.move);
    // Worked out while `next` still holds its evaluation, since the following line moves it into
    // the candidate.
    const refined_engine::MoveOutcome taught = native_move_outcome(identity, key, next.evaluation, rq.evaluation);
    const bool better = taught.positive;
    Candidate c = step_candidate(std::move(next), rq, key, out.size() - first);
    c.events.emplace_back(taught);
    if (element != nullptr) {
      // The target sheet is credited only for a strictly better state; an equal or worse one
      // brings the penalty.
      if (better)
        c.events.emplace_back(refined_engine::StepReward{element->key, std::nullopt, key, 1});
      else
        c.events.emplace_back(refined_engine::StepPenalty{element->key, std::nullopt, key, 0});
    }
    out.push_back(std::move(c));
  }
}

refined_engine::MoveOutcome native_move_outcome(std::uint64_t move_identity, refined_engine::OperatorKey key,
                                                const IrregularStateScore& next, const IrregularStateScore& member) {
  // Better and equal exclude each other here. A better score sets the first flag, an equal one
  // only the last, and a worse one neither.
  const bool better = irregular_evaluation_is_better(next, member);
  return refined_engine::MoveOutcome{move_identity, key, better, true, !better && next == member};
}

}  // namespace nesting_refined_irregular
