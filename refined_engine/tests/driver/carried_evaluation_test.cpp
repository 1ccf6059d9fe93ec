// The policy hooks of a problem whose states carry their evaluation: the target test of a state,
// operators whose success answers the engine ignores, and the problem's own selection keys.
// Also two band rules checked on small fixtures: the dominance order of candidate selection and
// the re-admission of candidates that are at least as good as their parent.
#include <gtest/gtest.h>

#include <algorithm>

#include "toy_problem.hpp"

namespace {

using refined_engine::EngineCandidate;
using refined_engine::EngineEntry;
using refined_engine::OperatorKey;
using State = toy::PermutationProblem::State;

// The toy problem with operators that refuse everything they are asked (they append nothing).
struct RefusingProblem : toy::PermutationProblem {
  bool repair(const State&, const refined_engine::RepairRequest<toy::Eval>&,
              std::vector<EngineCandidate<RefusingProblem>>&) const {
    return false;
  }
  bool geometry_step(const State&, const EngineEntry<RefusingProblem>&,
                     const refined_engine::OperatorRequest<toy::Eval>&,
                     std::vector<EngineCandidate<RefusingProblem>>&) const {
    return false;
  }
  bool geometry_repack(const State&, const EngineEntry<RefusingProblem>&,
                       const refined_engine::OperatorRequest<toy::Eval>&,
                       std::vector<EngineCandidate<RefusingProblem>>&) const {
    return false;
  }
};

// The same operators, with every policy of a carried-evaluation problem.
struct CarriedProblem : RefusingProblem {
  static constexpr refined_engine::EnginePolicies policies{.operator_answers_ignored = true};
  // Its own refusing partner operator, so the engine sees one (the inherited hook takes the
  // base's entry type).
  bool geometry_repack(const State&, const EngineEntry<CarriedProblem>&,
                       const refined_engine::OperatorRequest<toy::Eval>&,
                       std::vector<EngineCandidate<CarriedProblem>>&) const {
    return false;
  }
  mutable std::atomic<std::uint64_t> state_tests{0};
  std::uint64_t group = 0;      // fixed dominance group when non-zero
  std::int64_t novelty = 0;     // novelty base of states whose fifth value is 5

  bool target_test(const State& s) const {
    state_tests.fetch_add(1, std::memory_order_relaxed);
    return count_inversions(s) <= target_inversions;
  }
  refined_engine::CommitKeys commit_keys(const State& s, const toy::Eval& e) const {
    const auto [len, area] = selection_measures(e);
    return refined_engine::CommitKeys{len, area, group != 0 ? group : area,
                                      s.size() > 4 && s[4] == 5 ? novelty : 0};
  }
};

static_assert(refined_engine::HasStateTargetTest<CarriedProblem>);
static_assert(!refined_engine::HasStateTargetTest<toy::PermutationProblem>);
static_assert(CarriedProblem::policies.operator_answers_ignored);
static_assert(!RefusingProblem::policies.operator_answers_ignored);

template <class P>
refined_engine::EngineRun<P> run_of(const P& p, const refined_engine::EngineConfig& cfg,
                                    const std::vector<State>& states) {
  return refined_engine::engine_run_setup(p, states, refined_engine::engine_normalize_config(cfg), 0,
                                          refined_engine::EngineClock::now(), 777, nullptr);
}

template <class P>
std::uint64_t failures_of(const refined_engine::EngineRun<P>& run, refined_engine::OperatorKey k) {
  const auto it = run.budget.stats.by_kind.find(OperatorKey{k.family, 0xE7A7});
  return it == run.budget.stats.by_kind.end() ? 0 : it->second.failures;
}
template <class P>
std::uint64_t applications_of(const refined_engine::EngineRun<P>& run, refined_engine::OperatorKey k) {
  const auto it = run.budget.stats.by_kind.find(OperatorKey{k.family, 0xE7A7});
  return it == run.budget.stats.by_kind.end() ? 0 : it->second.applications;
}

TEST(CarriedEvaluation, TargetTestAsksTheStateWithoutEvaluating) {
  CarriedProblem p;
  p.stop_at_target_switch = true;
  p.target_inversions = 0;
  const std::uint64_t before = p.evaluations.load();
  EXPECT_TRUE(refined_engine::engine_target_test(p, toy::with_inversions(8, 0)));
  EXPECT_FALSE(refined_engine::engine_target_test(p, toy::with_inversions(8, 3)));
  EXPECT_EQ(p.evaluations.load(), before);  // no evaluation in front of the test
  EXPECT_EQ(p.state_tests.load(), 2u);
  EXPECT_EQ(p.target_checks.load(), 2u);
  // The stop-target switch still rules.
  p.stop_at_target_switch = false;
  EXPECT_FALSE(refined_engine::engine_target_test(p, toy::with_inversions(8, 0)));
  // The default test offers the state to the incumbent first.
  toy::PermutationProblem q;
  q.stop_at_target_switch = true;
  EXPECT_TRUE(refined_engine::engine_target_test(q, toy::with_inversions(8, 0)));
  EXPECT_GT(q.evaluations.load(), 0u);
}

TEST(CarriedEvaluation, AStateAtTheTargetEndsTheRunWithoutAnIteration) {
  CarriedProblem p;
  p.stop_at_target_switch = true;
  auto out = refined_engine::engine_run_seeds(p, {toy::with_inversions(8, 0)}, toy::base_config());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->best.evaluation.inversions, 0u);
  EXPECT_EQ(out->stats.iterations, 0u);
  EXPECT_GT(p.state_tests.load(), 0u);
}

TEST(CarriedEvaluation, IgnoredAnswersCountApplicationsAndNoFailures) {
  auto cfg = toy::base_config();
  cfg.exact_family = true;
  const std::vector<State> seeds{toy::scrambled(8, 2), toy::scrambled(8, 3)};
  RefusingProblem refusing;
  auto a = run_of(refusing, cfg, seeds);
  refined_engine::engine_operator_phase(refusing, a);
  CarriedProblem carried;
  auto b = run_of(carried, cfg, seeds);
  refined_engine::engine_operator_phase(carried, b);
  // Answers consulted: the refusing Local operator books failures and the probe finds no Kick.
  EXPECT_GT(failures_of(a, refined_engine::kLocalKey), 0u);
  EXPECT_EQ(a.repack_probe, 0);
  // Answers ignored: the probe only asks for a partner, and no operator call is a failure.
  EXPECT_EQ(b.repack_probe, 1);
  EXPECT_EQ(failures_of(b, refined_engine::kLocalKey), 0u);
  EXPECT_GT(applications_of(b, refined_engine::kLocalKey), 0u);
  EXPECT_EQ(failures_of(b, refined_engine::kRandomKey), 0u);
  EXPECT_GT(b.stats.geometry_step_successes, 0u);
  EXPECT_EQ(b.stats.operator_phases, 1u);
  EXPECT_FALSE(b.population.empty());
}

// States of 12 values whose first four agree: one geometry identity at key depth 1.
State shaped(std::initializer_list<std::uint16_t> tail) {
  State s{0, 1, 2, 3};
  s.insert(s.end(), tail);
  return s;
}

template <class P>
std::vector<EngineCandidate<P>> listed(const P& p, const std::vector<State>& states) {
  std::vector<EngineCandidate<P>> l;
  for (const auto& s : states) {
    EngineCandidate<P> c{};
    c.state = s;
    (void)p;
    l.push_back(std::move(c));
  }
  return l;
}

TEST(CarriedEvaluation, CommitKeysGroupAndScoreTheSelection) {
  CarriedProblem p;
  p.n = 12;
  // a: 1 inversion, b: 3 inversions, same first four values.
  const State a = shaped({4, 5, 6, 7, 8, 9, 11, 10});
  const State b = shaped({4, 5, 6, 8, 7, 9, 11, 10});
  const State c = shaped({5, 4, 6, 8, 7, 9, 11, 10});
  ASSERT_EQ(p.geometry_fingerprint(a, 1), p.geometry_fingerprint(c, 1));
  refined_engine::TabuSet tabu;
  refined_engine::EngineStats stats{};
  // Default grouping by area: different inversions, different groups, nothing dominated.
  auto chosen = refined_engine::engine_select_candidates(p, listed(p, {a, b, c}), 8, 1, nullptr, tabu,
                                                         nullptr, stats);
  EXPECT_EQ(chosen.size(), 3u);
  // One group: the best state dominates the two others.
  p.group = 7;
  chosen = refined_engine::engine_select_candidates(p, listed(p, {c, b, a}), 8, 1, nullptr, tabu,
                                                    nullptr, stats);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].state, a);
  // A novelty base on the worst state keeps it out of the best one's dominance.
  p.novelty = 1000;
  chosen = refined_engine::engine_select_candidates(p, listed(p, {c, b, a}), 8, 1, nullptr, tabu,
                                                    nullptr, stats);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].state, a);
  EXPECT_EQ(chosen[1].state, c);
}

// The order of selection prunes by evaluation first: whatever the later keys say, a dropped
// candidate always has a kept one at least as good, and the best candidate always stays.
TEST(CarriedEvaluation, DominanceNeverDropsABetterState) {
  CarriedProblem p;
  p.n = 12;
  p.group = 3;
  std::vector<State> states;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    State s = toy::scrambled(12, seed);
    std::sort(s.begin(), s.end());
    // Keep the first four values; scramble the tail.
    State tail(s.begin() + 4, s.end());
    refined_engine::Xorshift64Star r(seed * 31);
    for (std::size_t i = tail.size(); i > 1; --i) std::swap(tail[i - 1], tail[r.next() % i]);
    State t(s.begin(), s.begin() + 4);
    t.insert(t.end(), tail.begin(), tail.end());
    states.push_back(t);
  }
  refined_engine::TabuSet tabu;
  refined_engine::EngineStats stats{};
  for (std::int64_t novelty : {std::int64_t{0}, std::int64_t{-50}, std::int64_t{50}}) {
    SCOPED_TRACE(novelty);
    p.novelty = novelty;
    const auto chosen = refined_engine::engine_select_candidates(p, listed(p, states), 64, 1, nullptr,
                                                                 tabu, nullptr, stats);
    ASSERT_FALSE(chosen.empty());
    std::uint64_t best = ~std::uint64_t{0};
    for (const auto& s : states) best = std::min(best, toy::PermutationProblem::count_inversions(s));
    EXPECT_EQ(toy::PermutationProblem::count_inversions(chosen.front().state), best);
    for (const auto& s : states) {
      const bool kept = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.state == s; });
      if (kept) continue;
      const bool covered = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) {
        return toy::PermutationProblem::count_inversions(c.state) <= toy::PermutationProblem::count_inversions(s);
      });
      EXPECT_TRUE(covered);
    }
  }
}

// A candidate at least as good as its parent gives up its band hold but stays in the batch; only
// candidates worse than their parent beyond the band tolerances are dropped.
TEST(CarriedEvaluation, ReadmissionClearsTheHoldOfBetterCandidatesWithoutDroppingThem) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.band_admission = true;
  auto run = toy::make_run(p, cfg, {toy::with_inversions(8, 4)});
  for (std::int64_t d = 1; d <= 8; ++d) refined_engine::operator_history_push(run.budget.history, d);
  ASSERT_TRUE(refined_engine::band_thresholds(run.budget).has_value());
  auto held = [&](State s, std::uint64_t parent) {
    auto c = toy::candidate(p, std::move(s), parent);
    c.origin->band = 2;
    c.origin->promoted = true;
    c.origin->admission = 5;
    return c;
  };
  std::vector<EngineCandidate<toy::PermutationProblem>> batch;
  batch.push_back(held(toy::with_inversions(8, 2), 4));   // better than its parent
  batch.push_back(held(toy::with_inversions(8, 4), 4));   // equal to its parent
  batch.push_back(held(toy::reversed(8), 4));             // far worse than its parent
  refined_engine::engine_resolve_outcomes(p, run, batch, 2);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].state, toy::with_inversions(8, 2));
  EXPECT_EQ(batch[1].state, toy::with_inversions(8, 4));
  for (const auto& c : batch) {
    EXPECT_FALSE(c.origin->band.has_value());
    EXPECT_FALSE(c.origin->admission.has_value());
  }
  EXPECT_EQ(run.stats.band_rejections, 1u);
}

}  // namespace
