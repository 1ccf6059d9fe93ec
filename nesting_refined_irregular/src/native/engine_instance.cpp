// The native problem's engine hooks and the one instantiation of the engine template over it.
#include "nesting_refined_irregular/native/engine_instance.hpp"

#include <algorithm>
#include <limits>

#include "refined_engine/engine.hpp"

namespace nesting_refined_irregular {

// The guided phase asks the engine step for the whole candidates-per-state factor.
static_assert(NativeEngineProblem::policies.guided_operators_whole_budget);
// The repair and geometry hooks below return true even when they made no candidate. That fits only
// while the policy says their answers are ignored, so a change of the policy stops the build here.
static_assert(NativeEngineProblem::policies.operator_answers_ignored);

namespace {

using Candidate = NativeEngineProblem::Candidate;

// The native improvement's family: nothing at run set-up, the finish's Kick, and the family
// the step's candidates carry (Guided) inside a batch.
std::uint8_t improve_family(std::uint8_t phase) {
  // Phases 0 and 4 map to themselves and all others to 1; phase 2, for example, gives 1.
  if (phase == 0) return 0;
  if (phase == 4) return 4;
  return 1;
}

// Gathers what an operator needs to know about its parent. The two counts have the same type and
// stand side by side: first the cap on candidates, then the number of moves, so a swap would
// compile unnoticed.
NativeStepContext step_context(const IrregularStateScore& parent, std::uint64_t parent_id, std::uint64_t partner_id,
                               std::uint64_t cap, std::uint64_t moves) {
  NativeStepContext ctx;
  ctx.parent_score = parent;
  ctx.parent_identity = parent_id;
  ctx.partner_identity = partner_id;
  ctx.candidate_cap = cap;
  ctx.move_count = moves;
  return ctx;
}

// The operators' states become engine candidates; the engine's learning steps give them their
// origin (parent, family, partner) afterwards.
void append_states(std::vector<NativeOperatorCandidate>& made, std::vector<Candidate>& out) {
  // The states are moved out, so `made` must not be used afterwards. Candidates are added behind
  // what `out` already holds.
  for (auto& m : made) {
    Candidate c{};
    c.state = std::move(m.state);
    out.push_back(std::move(c));
  }
}

}  // namespace

// The fingerprint the state identity starts from, so a state without a layout has the basin of
// an empty sheet list, as its identity does.
std::uint64_t NativeEngineProblem::geometry_fingerprint(const State& s, std::uint64_t) const {
  // One empty list for the whole run, so that the conditional can yield a reference to a list and
  // a state without a layout is never asked for its sheets. The second argument is ignored.
  static const SheetList kNoSheets;
  return fingerprint_native_sheets(s.layout ? s.sheets() : kNoSheets);
}

bool NativeEngineProblem::target_test(const State& s) const { return problem.local->target_test(s.search_state); }

refined_engine::ImproveOutcome<NativeState> NativeEngineProblem::improve_state(
    const State& s, const refined_engine::ImproveLimits& lim, const refined_engine::ImproveContext& ctx) const {
  // The iteration and position are passed on as they are; only the phase is translated, into a
  // family number.
  NativeImproveContext nctx{ctx.iteration, ctx.position, improve_family(ctx.phase)};
  NativeImproveOutcome r = native_problem_improve_state(problem, s, lim.budget, lim.remaining_evaluations, nctx);
  refined_engine::ImproveOutcome<NativeState> out{std::move(r.state)};
  // What the engine books as evaluations is the number of searches the improvement ran, not the
  // number of states it looked at.
  out.evaluations = r.report.searches;
  out.accepted_improvements = r.report.accepted;
  out.rejected_candidates = r.report.rejected;
  return out;
}

void NativeEngineProblem::element_keys(const State& s, std::vector<std::uint64_t>& out) const {
  native_problem_element_keys(problem, s, out);
}

// The four numbers of the elite key, from the score block and layout the state carries.
void NativeEngineProblem::elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
  // A state without a layout counts as having zero contacts, which also avoids following its empty
  // layout pointer.
  irregular_elite_descriptor_of(s.evaluation, s.layout ? s.layout->analysis.contacts.size() : 0, out);
}

// Builds the keys from the evaluation `e` and the layout of `s`. The reward is the doubled area of
// the largest reusable rectangle divided by 50000, plus the number of contacts: 1000000 gives 20,
// and with 7 contacts the reward is 27. Without a layout it stays 0.
refined_engine::CommitKeys NativeEngineProblem::commit_keys(const State& s, const Evaluation& e) const {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t reward = 0;
  if (s.layout) {
    const u128 q = e.largest_reusable_rect_area_twice / 50000;
    // The quotient is compared while still 128 bits wide, because narrowing it first could wrap a
    // huge area into a small one.
    const std::uint64_t area = q >= u128{top} ? top : static_cast<std::uint64_t>(q);
    const std::uint64_t contacts = s.layout->analysis.contacts.size();
    // Tests `top - contacts` in place of adding first, so the sum saturates at the largest signed
    // 64-bit value and the cast cannot turn it negative.
    reward = static_cast<std::int64_t>(area > top - contacts ? top : area + contacts);
  }
  refined_engine::CommitKeys k;
  k.length = reward;
  k.area = e.used_sheet_count;  // ranked by its negation, as the sheet key
  k.group = problem.local->fingerprint_irregular_layout(s.search_state, 4);
  // Capped for the same reason: an unsigned value above the signed range would otherwise become
  // negative in the cast.
  k.novelty_base = static_cast<std::int64_t>(std::min(e.utilization_ppm, top));
  return k;
}

void NativeEngineProblem::local_family_keys(const State& s, std::vector<refined_engine::OperatorKey>& out) const {
  // The keys are added behind those already in `out`; nothing there is cleared.
  auto keys = native_problem_guided_lists(problem, s);
  out.insert(out.end(), keys.begin(), keys.end());
}

// Replaces `s` with the end state of a walk of the given strength. The counts of accepted and
// rejected moves come from the walk, while success is judged separately by comparing identities.
refined_engine::PerturbOutcome NativeEngineProblem::kick(State& s, std::uint64_t strength,
                                                         refined_engine::Xorshift64Star& rng) const {
  // Taken before `s` is overwritten. A walk can accept moves and still end at the identity it
  // started from, and then `applied` is above zero but `succeeded` is false.
  const std::uint64_t before = native_state_identity(s);
  NativeIncumbentWalk walk = native_operator_improve_incumbent(problem, s, strength, rng.state);
  // A xorshift generator can never leave the state zero and would yield nothing but zeros from
  // then on, so a zero is replaced before the generator is used again.
  if (rng.state == 0) rng.state = refined_engine::Xorshift64Star::kZeroReplacement;
  s = std::move(walk.state);
  refined_engine::PerturbOutcome out;
  out.applied = walk.accepted;
  out.unchanged = walk.rejected;
  out.succeeded = native_state_identity(s) != before;
  return out;
}

// The form without a partner: its identity is passed as 0, `count` becomes the cap on candidates
// and `size` the number of moves. The iteration goes to the operator separately, as the step
// context has no field set from it here.
bool NativeEngineProblem::repair(const State& s, const refined_engine::RepairRequest<Evaluation>& rq,
                                 std::vector<Candidate>& out) const {
  std::vector<NativeOperatorCandidate> made;
  native_operator_search_moves(problem, s,
                               step_context(rq.entry_evaluation, rq.entry_state_id, 0, rq.count, rq.size), made,
                               rq.iteration);
  append_states(made, out);
  return true;
}

bool NativeEngineProblem::geometry_step(const State& s, const refined_engine::EngineEntry<NativeEngineProblem>& partner,
                                        const refined_engine::OperatorRequest<Evaluation>& rq,
                                        std::vector<Candidate>& out) const {
  std::vector<NativeOperatorCandidate> made;
  // Differs from `geometry_repack` only in the operator it calls. Both pass the partner's state
  // and take `strength` as the number of moves.
  native_operator_candidate_moves_b(
      problem, s, partner.state,
      step_context(rq.parent_evaluation, rq.parent_state_id, rq.partner_state_id, rq.count, rq.strength), made);
  append_states(made, out);
  return true;
}

bool NativeEngineProblem::geometry_repack(const State& s, const refined_engine::EngineEntry<NativeEngineProblem>& partner,
                                          const refined_engine::OperatorRequest<Evaluation>& rq,
                                          std::vector<Candidate>& out) const {
  std::vector<NativeOperatorCandidate> made;
  // The partner is given twice, as a state to work from and as an identity in the context, and
  // both must belong to the same entry.
  native_operator_candidate_moves(
      problem, s, partner.state,
      step_context(rq.parent_evaluation, rq.parent_state_id, rq.partner_state_id, rq.count, rq.strength), made);
  append_states(made, out);
  return true;
}

std::expected<refined_engine::EngineStats, refined_engine::EngineError> run_native_engine(
    const NativeIrregularProblem& problem, const std::vector<NativeState>& seeds,
    const refined_engine::EngineConfig& config) {
  const NativeEngineProblem engine{problem};
  // The seeds go in the given order. An error of the engine is handed on unchanged.
  auto outcome = refined_engine::engine_run_seeds(engine, seeds, config);
  if (!outcome) return std::unexpected(outcome.error());
  // Only the stats are moved out; the rest of the outcome ends with this function.
  return std::move(outcome->stats);
}

}  // namespace nesting_refined_irregular
