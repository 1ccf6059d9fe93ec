// Engine configuration: normalisation and per-run diversification.
#include <gtest/gtest.h>

#include <cmath>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Sets the listed sizes and shares to zero, but leaves diversity_slots at 9. A zero result for the
// slots therefore has to come from the population bound, not from a zero that was passed through.
EngineConfig zeroed() {
  EngineConfig c;
  c.run_count = c.round_iterations = c.iterations_per_run = c.population_size = 0;
  c.iteration_budget = c.stagnation_limit = c.restart_moves = c.key_depth = c.later_batch_size = 0;
  c.batch_stages = 0;
  c.basin_capacity = c.learning_capacity = c.operator_stats_capacity = c.exact_budget_unit = 0;
  c.guided_summary_period = c.guided_step_factor = 0;
  c.moves_per_step = c.pass_entry_limit = 0;
  c.driver_counts = {0, 0, 0, 0};
  c.batch_keep_ppm = c.outcome_ppm = c.guided_ppm = c.plan_ppm = 0;
  c.diversity_slots = 9;
  return c;
}

TEST(EngineConfig, AllZeroNormalisesToOneRunOfOneIteration) {
  const EngineConfig n = engine_normalize_config(zeroed());
  EXPECT_EQ(n.run_count, 1u);
  EXPECT_EQ(n.iterations_per_run, 1u);
  EXPECT_EQ(n.population_size, 1u);
  EXPECT_EQ(n.diversity_slots, 0u);
  // The floor for stages is 2, unlike the floor of 1 for the other sizes checked here.
  EXPECT_EQ(n.batch_stages, 2u);
  for (std::uint64_t v : {n.iteration_budget, n.stagnation_limit, n.restart_moves, n.key_depth, n.later_batch_size,
                          n.round_iterations, n.guided_step_factor, n.guided_summary_period, n.basin_capacity,
                          n.learning_capacity, n.operator_stats_capacity, n.exact_budget_unit, n.moves_per_step,
                          n.pass_entry_limit}) {
    EXPECT_EQ(v, 1u);
  }
  for (auto v : n.driver_counts) EXPECT_EQ(v, 1u);
  EXPECT_EQ(n.batch_keep_ppm, 1u);
  EXPECT_EQ(n.plan_ppm, 1u);
  // Copied unchanged.
  EXPECT_EQ(n.first_batch_size, 0u);
  EXPECT_EQ(n.elite_capacity, 0u);
}

TEST(EngineConfig, DiversitySlotsBoundedByPopulation) {
  struct Row {
    std::uint64_t slots, population, expected;
  };
  // The bound is one less than the normalised population: 5 slots with population 3 give 2, and a
  // population of 0 first becomes 1, which leaves no slot. A request already under the bound, such
  // as 1 of 4, is kept.
  for (const Row& r : {Row{5, 3, 2}, Row{5, 0, 0}, Row{5, 1, 0}, Row{1, 4, 1}}) {
    SCOPED_TRACE(r.population);
    EngineConfig c;
    c.diversity_slots = r.slots;
    c.population_size = r.population;
    EXPECT_EQ(engine_normalize_config(c).diversity_slots, r.expected);
  }
}

TEST(EngineConfig, SharesFractionAndStages) {
  struct Row {
    std::uint32_t in, out;
  };
  // Shares are clamped to the range 1 to 1,000,000, so 0 rises to 1, 4,000,000 falls to 1,000,000
  // and 999,999 passes through.
  for (const Row& r : {Row{0, 1}, Row{1'000'000, 1'000'000}, Row{4'000'000, 1'000'000}, Row{999'999, 999'999}}) {
    SCOPED_TRACE(r.in);
    EngineConfig c;
    c.outcome_ppm = r.in;
    EXPECT_EQ(engine_normalize_config(c).outcome_ppm, r.out);
  }
  EngineConfig c;
  c.batch_fraction = -0.5;
  c.batch_stages = 3;
  EXPECT_EQ(engine_normalize_config(c).batch_fraction, 0.0);
  EXPECT_EQ(engine_normalize_config(c).batch_stages, 3u);
  // NaN compares false with everything, so a plain "less than zero" test would let it through. It
  // has to end up as 0 just like a negative fraction.
  c.batch_fraction = std::nan("");
  EXPECT_EQ(engine_normalize_config(c).batch_fraction, 0.0);
  c.batch_fraction = 0.25;
  EXPECT_EQ(engine_normalize_config(c).batch_fraction, 0.25);
}

TEST(EngineConfig, NormaliseSharesHandlesAndCopiesPriors) {
  EngineConfig c;
  auto flag = std::make_shared<platform::CancelFlag>(false);
  c.stop_flag = flag;
  c.priors = EnginePriors{};
  c.priors->ledger[kLocalKey].outcomes = 3;
  const EngineConfig n = engine_normalize_config(c);
  EXPECT_EQ(n.stop_flag.get(), flag.get());
  // The three owners are the local flag, c and n. Normalising shares the handle, so a stop raised
  // through the caller's flag is also seen through the normalised config.
  EXPECT_EQ(flag.use_count(), 3);
  ASSERT_TRUE(n.priors.has_value());
  EXPECT_EQ(n.priors->ledger.at(kLocalKey).outcomes, 3u);
  // The priors are held by value, so each config has its own ledger and a later change to one does
  // not reach the other.
  EXPECT_NE(&*n.priors, &*c.priors);
}

// With no jitter the three sizes pass through untouched, but the stagnation limit is still varied
// from run to run.
TEST(EngineConfig, DiversifyWithoutJitterKeepsSizes) {
  EngineConfig base;
  base.seed = 42;
  base.population_size = 7;
  base.iteration_budget = 9;
  base.restart_moves = 11;
  base.stagnation_limit = 10;
  for (std::uint64_t run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    const EngineConfig d = engine_diversify_run_config(base, 0, run, true);
    EXPECT_EQ(d.population_size, 7u);
    EXPECT_EQ(d.iteration_budget, 9u);
    EXPECT_EQ(d.restart_moves, 11u);
    // The limit is halved, kept or doubled, so 10 becomes 5, 10 or 20.
    EXPECT_TRUE(d.stagnation_limit == 5 || d.stagnation_limit == 10 || d.stagnation_limit == 20);
    // The key mixed for a run drives the draws alone; the seed in the result stays that of the
    // base.
    EXPECT_EQ(d.seed, 42u);
  }
}

// Replays the generator by hand for one configuration.
TEST(EngineConfig, DiversifyFollowsTheGenerator) {
  EngineConfig base;
  base.seed = 12345;
  base.jitter = 3;
  base.population_size = 10;
  base.iteration_budget = 20;
  base.restart_moves = 30;
  base.stagnation_limit = 9;
  const std::uint64_t round = 2, run = 1;
  // Adding 1 to round and run keeps both constants in the key even for round 0 and run 0. Here the
  // key is the seed xor 3 times the first constant xor 2 times the second, modulo 2^64.
  std::uint64_t x = 12345 ^ ((round + 1) * 0xA0761D6478BD642FULL) ^ ((run + 1) * 0xE7037ED1A0B428DBULL);
  auto step = [&] {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
  };
  auto draw = [&] { return step() * 0x2545F4914F6CDD1DULL; };
  // With jitter 3 there are 7 offsets, from -3 to 3, so 10 lands between 7 and 13. The signed type
  // lets a sum go below zero before the floor of 1 is applied.
  const auto jit = [&](std::int64_t v) { return std::max<std::int64_t>(v + static_cast<std::int64_t>(draw() % 7) - 3, 1); };
  // The order of the draws is part of the expected result: population, budget, moves, then the
  // stagnation pick. Each draw advances x, so swapping two of them changes the values that follow.
  const std::int64_t pop = jit(10), budget = jit(20), moves = jit(30);
  const std::uint64_t pick = draw() % 3;
  // Halving rounds up: 9 gives 5, not 4.
  const std::uint64_t stagnation = pick == 0 ? 5 : pick == 1 ? 9 : 18;
  const bool learning = (step() & 1) == 0;
  // The band decision looks one step ahead on a copy, so x stays where the learning step left it.
  // Two zero low bits are needed, which is one pattern in four.
  std::uint64_t peek = x;
  peek ^= peek >> 12;
  peek ^= peek << 25;
  peek ^= peek >> 27;
  const bool band = (peek & 3) == 0;

  const EngineConfig d = engine_diversify_run_config(base, round, run, true);
  EXPECT_EQ(d.population_size, static_cast<std::uint64_t>(pop));
  EXPECT_EQ(d.iteration_budget, static_cast<std::uint64_t>(budget));
  EXPECT_EQ(d.restart_moves, static_cast<std::uint64_t>(moves));
  EXPECT_EQ(d.stagnation_limit, stagnation);
  EXPECT_EQ(d.learning, learning);
  EXPECT_EQ(d.band_admission, band);
  // Passing false as the last argument turns learning off whatever the generator says.
  EXPECT_EQ(engine_diversify_run_config(base, round, run, false).learning, false);
}

// With jitter 1 the offsets are -1, 0 and 1, so a population of 1 becomes 0, 1 or 2. The 0 is
// raised to 1, which leaves 1 and 2 as the possible results.
TEST(EngineConfig, DiversifyJitterSaturatesAtZeroThenOne) {
  EngineConfig base;
  base.jitter = 1;
  base.population_size = 1;
  bool saw_floor = false;
  for (std::uint64_t run = 0; run < 64; ++run) {
    const EngineConfig d = engine_diversify_run_config(base, 0, run, false);
    EXPECT_GE(d.population_size, 1u);
    EXPECT_LE(d.population_size, 2u);
    EXPECT_FALSE(d.learning);
    saw_floor = saw_floor || d.population_size == 1;
  }
  EXPECT_TRUE(saw_floor);
}

// An xorshift state of zero stays zero forever, so a zero key has to be swapped for a fixed
// non-zero one before the first draw.
TEST(EngineConfig, ZeroKeyIsReplaced) {
  // seed chosen so that the key is 0: seed = (1 × A) ^ (1 × B).
  EngineConfig base;
  base.seed = 0xA0761D6478BD642FULL ^ 0xE7037ED1A0B428DBULL;
  base.stagnation_limit = 8;
  const EngineConfig d = engine_diversify_run_config(base, 0, 0, true);
  Xorshift64Star rng(0x9E3779B97F4A7C15ULL);
  // Without jitter the sizes consume no draws, so the stagnation pick takes the very first number.
  const std::uint64_t pick = rng.next() % 3;
  EXPECT_EQ(d.stagnation_limit, pick == 0 ? 4u : pick == 1 ? 8u : 16u);
}

TEST(OperatorKey, EqualityAndOrderIgnoreIdExceptForAdapters) {
  EXPECT_EQ((OperatorKey{2, 5}), (OperatorKey{2, 9}));
  EXPECT_NE((OperatorKey{6, 5}), (OperatorKey{6, 9}));
  EXPECT_LT((OperatorKey{6, 5}), (OperatorKey{6, 9}));
  // The family tag is compared before the id, so a large id in family 5 still sorts ahead of id 0
  // in family 6.
  EXPECT_LT((OperatorKey{5, 900}), (OperatorKey{6, 0}));
  EXPECT_EQ(operator_family_name({OperatorFamilyTag::Adapter, 7}), "Adapter(7)");
  EXPECT_EQ(operator_family_name({OperatorFamilyTag::Guided, 7}), "Guided");
}

}  // namespace
}  // namespace refined_engine
