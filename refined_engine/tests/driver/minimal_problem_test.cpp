// A problem with only the required hooks: every optional hook takes its engine default, and the
// engine still searches (no edge moves, no repair, no partner operators, no descriptors).
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "toy_problem.hpp"

namespace {

// The required hooks; without a switch record they are not yet a problem.
struct MinimalHooks {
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

struct MinimalProblem : MinimalHooks {
  static constexpr refined_engine::EnginePolicies policies{};
};

static_assert(refined_engine::RefinedProblem<MinimalProblem>);
// A forgotten record, a switch left loose in the problem and a record of another type all keep
// the hooks from being a problem, so none of them can silently run on the defaults.
struct LooseSwitch : MinimalHooks {
  static constexpr bool sequential_runs = true;
};
struct FlagRecord : MinimalHooks {
  static constexpr bool policies = true;
};
static_assert(!refined_engine::RefinedProblem<MinimalHooks>);
static_assert(!refined_engine::RefinedProblem<LooseSwitch>);
static_assert(!refined_engine::RefinedProblem<FlagRecord>);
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
  mutable std::atomic<std::uint64_t> steps{0}, kicks{0}, key_calls{0}, zero_budgets{0}, max_budget{0};
  bool local_step(State& s, refined_engine::OperatorKey, const refined_engine::StepRecord& rec,
                  refined_engine::Xorshift64Star&) const {
    steps.fetch_add(1);
    if (rec.budget == 0) zero_budgets.fetch_add(1);
    std::uint64_t m = max_budget.load();
    while (rec.budget > m && !max_budget.compare_exchange_weak(m, rec.budget)) {}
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
  // Every local step is given its budget; later steps of an entry get more.
  EXPECT_EQ(p.zero_budgets.load(), 0u);
  EXPECT_GT(p.max_budget.load(), 1u);
}

// A problem that makes an entry's guided candidates in one call: the engine calls it once per
// entry with the chosen keys and the guided budget, keeps every candidate it appends (none, one
// or several per key) and gives each an origin and its learning event.
struct BatchGuidedProblem : MinimalProblem {
  mutable std::atomic<std::uint64_t> calls{0}, made{0}, steps{0}, wrong_budget{0};
  std::uint64_t per_call = 3;
  void guided_operators(const State& s, const refined_engine::GuidedRequest<Evaluation>& rq,
                        std::vector<refined_engine::EngineCandidate<BatchGuidedProblem>>& out) const {
    calls.fetch_add(1);
    if (rq.budget == 0 || rq.keys.empty() || rq.step.budget != rq.budget) wrong_budget.fetch_add(1);
    for (std::uint64_t j = 0; j < per_call; ++j) {
      refined_engine::EngineCandidate<BatchGuidedProblem> c{};
      c.state = s;
      // j + 1 adjacent swaps from the front that sort.
      std::uint64_t done = 0;
      for (std::size_t i = 0; i + 1 < c.state.size() && done <= j; ++i)
        if (c.state[i] > c.state[i + 1]) {
          std::swap(c.state[i], c.state[i + 1]);
          ++done;
        }
      out.push_back(std::move(c));
      made.fetch_add(1);
    }
  }
  bool local_step(State&, refined_engine::OperatorKey, const refined_engine::StepRecord&,
                  refined_engine::Xorshift64Star&) const {
    steps.fetch_add(1);
    return false;
  }
};

static_assert(refined_engine::HasGuidedOperators<BatchGuidedProblem>);
static_assert(!refined_engine::HasGuidedOperators<SteppingProblem>);

TEST(BatchGuidedProblem, OneCallPerEntryKeepsEveryCandidate) {
  BatchGuidedProblem p;
  auto cfg = toy::base_config();
  cfg.iterations_per_run = 12;
  cfg.stagnation_limit = 50;  // no operator phase: only the guided work makes candidates
  auto out = refined_engine::engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_GT(p.calls.load(), 0u);
  EXPECT_EQ(p.wrong_budget.load(), 0u);
  EXPECT_EQ(p.steps.load(), 0u);  // the per-key step is not used
  EXPECT_EQ(out->stats.guided_operator_calls, p.calls.load());
  EXPECT_EQ(out->stats.guided_operator_candidates, p.made.load());
  EXPECT_EQ(p.made.load(), 3 * p.calls.load());
  // Three sorting swaps per call and entry: the run sorts 28 inversions well within 12 rounds.
  EXPECT_EQ(out->best.evaluation.inversions, 0u);
}

}  // namespace

namespace {

// A problem whose runs share first-come state runs them one after another on the caller's
// thread, even where the configuration lets runs use threads.
struct SequentialProblem : MinimalProblem {
  static constexpr refined_engine::EnginePolicies policies{.sequential_runs = true};
  mutable std::mutex m;
  mutable std::set<std::thread::id> threads;
  Evaluation evaluate(const State& s) const {
    {
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    }
    return MinimalProblem::evaluate(s);
  }
};

TEST(SequentialProblem, RunsStayOnTheCallingThread) {
  static_assert(SequentialProblem::policies.sequential_runs);
  static_assert(!MinimalProblem::policies.sequential_runs);
  for (std::uint8_t sharing : {0, 1}) {
    SequentialProblem p;
    auto cfg = toy::base_config();
    cfg.parallel_mode = 1;
    cfg.worker_limit = 4;
    cfg.run_count = 4;
    cfg.learning = true;
    cfg.learning_sharing = sharing;
    cfg.iterations_per_run = 6;
    auto out = refined_engine::engine_run_seeds(p, {toy::reversed(8)}, cfg);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(p.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
  }
}

}  // namespace

namespace {

// A problem without partner operators whose other operator answers are not read: the partner probe
// still answers no, so the Kick family is never planned.
struct IgnoringMinimal : MinimalProblem {
  static constexpr refined_engine::EnginePolicies policies{.operator_answers_ignored = true};
};
static_assert(!refined_engine::HasPartnerOperator<IgnoringMinimal>);
static_assert(refined_engine::HasPartnerOperator<toy::PermutationProblem>);

TEST(MinimalProblem, IgnoredAnswersDoNotInventAPartnerOperator) {
  IgnoringMinimal p;
  auto cfg = refined_engine::engine_normalize_config(toy::base_config());
  auto run = refined_engine::engine_run_setup(p, {toy::scrambled(8, 2), toy::scrambled(8, 3)}, cfg, 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  ASSERT_FALSE(run.elite.entries.empty());
  for (int phase = 0; phase < 3; ++phase) {
    run.repack_probe = 2;
    refined_engine::engine_operator_phase(p, run);
    EXPECT_EQ(run.repack_probe, 0);
  }
  const auto kick = run.budget.stats.by_kind.find(refined_engine::OperatorKey{refined_engine::kKickKey.family, 0xE7A7});
  EXPECT_TRUE(kick == run.budget.stats.by_kind.end());  // never planned, never booked
  EXPECT_EQ(run.stats.operator_phases, 3u);
}

}  // namespace
