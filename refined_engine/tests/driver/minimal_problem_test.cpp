// A problem with only the required hooks: every optional hook takes its engine default, and the
// engine still searches (no edge moves, no repair, no partner operators, no descriptors).
#include <gtest/gtest.h>

#include "toy_problem.hpp"

namespace {

struct MinimalProblem {
  using State = toy::PermutationProblem::State;
  using Evaluation = toy::Eval;
  using Move = toy::Swap;

  toy::PermutationProblem inner;

  Evaluation evaluate(const State& s) const { return inner.evaluate(s); }
  bool evaluation_order(const Evaluation& a, const Evaluation& b) const {
    return inner.evaluation_order(a, b);
  }
  std::uint64_t state_fingerprint(const State& s) const { return inner.state_fingerprint(s); }
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t k) const {
    return inner.geometry_fingerprint(s, k);
  }
  bool target_reached() const { return false; }
  refined_engine::ImproveOutcome<State> improve_state(const State& s,
                                                      const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const {
    return inner.improve_state(s, lim, ctx);
  }
  void neighbourhood_step(const State& s, refined_engine::OperatorKey key, const refined_engine::NoEdgeMove*,
                          std::vector<refined_engine::ScoredMove<Move>>& out,
                          const refined_engine::StepRecord& rec) const {
    inner.neighbourhood_step(s, key, nullptr, out, rec);
  }
  bool apply_move(State& s, const Move& m) const { return inner.apply_move(s, m); }
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength,
                                         refined_engine::Xorshift64Star& rng) const {
    return inner.perturb(s, strength, rng);
  }
};

static_assert(refined_engine::RefinedProblem<MinimalProblem>);
static_assert(std::is_same_v<refined_engine::EdgeMoveOf<MinimalProblem>, refined_engine::NoEdgeMove>);

TEST(MinimalProblem, DefaultsLetTheEngineSearch) {
  MinimalProblem p;
  auto cfg = toy::base_config();
  cfg.iterations_per_run = 40;
  cfg.escapes_per_restart = 1;
  cfg.stagnation_limit = 1;
  auto out = refined_engine::engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_LT(out->best.evaluation.inversions, 28u);
  EXPECT_EQ(out->stats.first_set.value, 0u);      // no instance fingerprint
  EXPECT_EQ(out->stats.elite_keys, 0u);           // no descriptors: no key vectors
  EXPECT_EQ(out->stats.geometry_step_successes, 0u);  // partner operators refuse
}

TEST(MinimalProblem, DefaultHooksAnswerNothing) {
  MinimalProblem p;
  const auto s = toy::reversed(4);
  EXPECT_FALSE(refined_engine::problem_band_delta(p, toy::Eval{1}, toy::Eval{2}).has_value());
  EXPECT_EQ(refined_engine::problem_selection_measures(p, toy::Eval{1}),
            (std::pair<std::int64_t, std::uint64_t>{0, 0}));
  std::vector<std::int64_t> d;
  refined_engine::problem_elite_descriptor(p, s, d);
  EXPECT_TRUE(d.empty());
  std::vector<refined_engine::EngineCandidate<MinimalProblem>> cands;
  EXPECT_FALSE(refined_engine::problem_repair(p, s, refined_engine::RepairRequest<toy::Eval>{}, cands));
  EXPECT_FALSE(refined_engine::problem_learning_distance(p, s, s).has_value());
  std::vector<refined_engine::OperatorKey> keys;
  refined_engine::problem_local_family_keys(p, s, keys);
  EXPECT_EQ(keys, (std::vector<refined_engine::OperatorKey>{refined_engine::kGuidedKey,
                                                           refined_engine::kRandomKey}));
}

// A problem that makes its local steps and kicks itself (as a search that expands states does)
// and offers its own family keys per state.
struct SteppingProblem : MinimalProblem {
  mutable std::atomic<std::uint64_t> steps{0}, kicks{0}, key_calls{0};
  bool local_step(State& s, refined_engine::OperatorKey, const refined_engine::StepRecord&,
                  refined_engine::Xorshift64Star&) const {
    steps.fetch_add(1);
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] > s[i + 1]) {
        std::swap(s[i], s[i + 1]);
        return true;
      }
    return false;  // sorted: the engine kicks instead
  }
  refined_engine::PerturbOutcome kick(State& s, std::uint64_t strength,
                                      refined_engine::Xorshift64Star& rng) const {
    kicks.fetch_add(1);
    return perturb(s, strength, rng);
  }
  void local_family_keys(const State&, std::vector<refined_engine::OperatorKey>& out) const {
    key_calls.fetch_add(1);
    out.push_back(refined_engine::kLocalKey);
    out.push_back(refined_engine::kLocalKey);  // duplicates are removed by the engine
  }
};

static_assert(refined_engine::HasLocalStep<SteppingProblem>);

TEST(SteppingProblem, PolicyHooksReplaceTheEngineSteps) {
  SteppingProblem p;
  auto cfg = toy::base_config();
  cfg.iterations_per_run = 30;
  cfg.stagnation_limit = 1;
  auto out = refined_engine::engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->best.evaluation.inversions, 0u);
  EXPECT_GT(p.steps.load(), 0u);
  EXPECT_GT(p.key_calls.load(), 0u);
  EXPECT_GT(p.kicks.load(), 0u);  // operator phases of the stalled, sorted run kick
}

}  // namespace
