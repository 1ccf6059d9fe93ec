// Normalisation of an engine call's configuration and its diversification per run and round.
#include "refined_engine/core/config.hpp"

#include <algorithm>
#include <cmath>

namespace refined_engine {
namespace {

void raise_to_one(std::uint64_t& v) { v = std::max<std::uint64_t>(v, 1); }

// A share ends up within 1 to 1,000,000 ppm, so zero never reaches the users of the normalised
// configuration.
std::uint32_t normalise_share(std::uint32_t ppm) {
  if (ppm == 0) return 1;
  return std::min<std::uint32_t>(ppm, 1'000'000);
}

// field + offset − w, with saturation at 0 and at 2^64 − 1, then raised to at least 1.
std::uint64_t jittered(std::uint64_t field, std::uint64_t offset, std::uint64_t w) {
  // Signed 128-bit arithmetic lets the sum pass 2^64 and the result fall below zero before the
  // bounds apply.
  const i128 v = static_cast<i128>(field) + static_cast<i128>(offset) - static_cast<i128>(w);
  if (v <= 1) return 1;
  if (v > static_cast<i128>(kU64Max)) return kU64Max;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

EngineConfig engine_normalize_config(const EngineConfig& config) {
  EngineConfig c = config;
  for (std::uint64_t* v :
       {&c.run_count, &c.iterations_per_run, &c.stagnation_limit, &c.population_size, &c.iteration_budget,
        &c.key_depth, &c.later_batch_size, &c.restart_moves, &c.round_iterations, &c.guided_step_factor,
        &c.guided_summary_period, &c.basin_capacity, &c.learning_capacity, &c.operator_stats_capacity,
        &c.exact_budget_unit, &c.moves_per_step, &c.pass_entry_limit}) {
    raise_to_one(*v);
  }
  for (auto& v : c.driver_counts) raise_to_one(v);
  // Must follow the raising of population_size, and keeps the slots below the population:
  // population 1 allows 0 slots.
  c.diversity_slots = std::min(c.diversity_slots, std::max<std::uint64_t>(c.population_size, 1) - 1);
  // NaN needs its own test because NaN < 0.0 is false.
  if (std::isnan(c.batch_fraction) || c.batch_fraction < 0.0) c.batch_fraction = 0.0;
  c.batch_keep_ppm = normalise_share(c.batch_keep_ppm);
  c.outcome_ppm = normalise_share(c.outcome_ppm);
  c.guided_ppm = normalise_share(c.guided_ppm);
  c.plan_ppm = normalise_share(c.plan_ppm);
  if (c.batch_stages < 3) c.batch_stages = 2;
  return c;
}

// The same base, round, run and learning flag give the same configuration. All choices come from
// one generator, so the order of draws matters: adding or moving one changes those after it.
// Without jitter the three size draws are skipped.
EngineConfig engine_diversify_run_config(const EngineConfig& base, std::uint64_t round, std::uint64_t run,
                                         bool learning_allowed) {
  EngineConfig c = base;
  std::uint64_t key = base.seed ^ ((round + 1) * 0xA0761D6478BD642FULL) ^ ((run + 1) * 0xE7037ED1A0B428DBULL);
  Xorshift64Star rng(key);  // a zero key becomes 0x9E3779B97F4A7C15

  const std::uint64_t w = c.jitter;
  if (w != 0) {
    // Offsets 0 to 2w, less w, spread a field by w both ways: field 10 with w 3 lands in 7 to 13.
    const std::uint64_t span = sat_add(sat_mul(w, std::uint64_t{2}), std::uint64_t{1});
    for (std::uint64_t* field : {&c.population_size, &c.iteration_budget, &c.restart_moves}) {
      *field = jittered(*field, rng.next() % span, w);
    }
  } else {
    for (std::uint64_t* field : {&c.population_size, &c.iteration_budget, &c.restart_moves}) raise_to_one(*field);
  }

  const std::uint64_t s = c.stagnation_limit;
  // One draw picks between halving rounded up, keeping and doubling: a limit of 5 becomes 3, 5 or
  // 10.
  switch (rng.next() % 3) {
    case 0: c.stagnation_limit = std::max<std::uint64_t>(s - s / 2, 1); break;
    case 1: break;
    default: c.stagnation_limit = std::max<std::uint64_t>(sat_mul(s, std::uint64_t{2}), 1); break;
  }

  if (learning_allowed) {
    // The drawn bit replaces the base's own learning value, so a run may learn even if the base
    // had it off.
    c.learning = (rng.advance() & 1U) == 0;
  } else {
    c.learning = false;
  }

  // The next state is looked at without being stored.
  if ((Xorshift64Star::step(rng.state) & 3U) == 0) c.band_admission = !c.band_admission;

  // Normalised again because jitter can pull population_size down to diversity_slots or below:
  // population 7 caps 9 slots at 6.
  return engine_normalize_config(c);
}

}  // namespace refined_engine
