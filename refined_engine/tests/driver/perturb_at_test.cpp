// A problem whose perturbation reads its step record: the local phase and the operator phase's
// kicks call `perturb_at` with the iteration and the entry they work on.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "toy_problem.hpp"

namespace {

struct StepAwareProblem : toy::PermutationProblem {
  mutable std::mutex m;
  mutable std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // (iteration, entry)
  mutable std::atomic<std::uint64_t> at_calls{0};
  refined_engine::PerturbOutcome perturb_at(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng,
                                            const refined_engine::StepRecord& rec) const {
    at_calls.fetch_add(1);
    {
      std::lock_guard lock(m);
      seen.emplace(rec.iteration, rec.entry_index);
    }
    return perturb(s, strength, rng);
  }
};

TEST(PerturbAt, StepsPassTheirRecord) {
  StepAwareProblem p;
  auto cfg = toy::base_config();
  cfg.iterations_per_run = 12;
  cfg.stagnation_limit = 1;
  auto out = refined_engine::engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_GT(p.at_calls.load(), 0u);
  std::set<std::uint64_t> iterations;
  for (const auto& [it, entry] : p.seen) {
    EXPECT_LT(it, cfg.iterations_per_run);
    iterations.insert(it);
  }
  EXPECT_GT(iterations.size(), 1u);  // the record follows the run, not a constant
}

TEST(PerturbAt, DefaultIsThePlainPerturbation) {
  toy::PermutationProblem p;
  auto s = toy::reversed(6);
  auto t = s;
  refined_engine::Xorshift64Star a(3), b(3);
  const auto x = refined_engine::problem_perturb_at(p, s, 2, a, refined_engine::StepRecord{});
  const auto y = p.perturb(t, 2, b);
  EXPECT_EQ(s, t);
  EXPECT_EQ(x.succeeded, y.succeeded);
}

}  // namespace
