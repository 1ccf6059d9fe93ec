// File: refined_engine/driver/seeds.hpp
//
// The single entry of the search engine: `engine_run_seeds` carries out the configured runs
// (independent, cooperative in rounds with a shared learning model, or relayed), sequentially or
// on scoped worker threads, and returns the best run's best entry with the merged statistics.
#pragma once

#include <algorithm>
#include <expected>
#include <thread>
#include <vector>

#include "refined_engine/driver/phases.hpp"

namespace refined_engine {

// Seed of run i: base XOR ((i + 1) × golden ratio), the constant itself for a zero result.
inline std::uint64_t engine_run_seed(std::uint64_t base, std::uint64_t i) {
  // Using i + 1 keeps run 0 from taking the bare base. The product wraps modulo 2^64, and as the
  // constant is odd, different indices give different values. A base equal to the constant makes
  // run 0 XOR to zero, and the line below then returns the constant.
  const std::uint64_t s = base ^ ((i + 1) * 0x9E3779B97F4A7C15ULL);
  return s == 0 ? 0x9E3779B97F4A7C15ULL : s;
}

// Worker threads for runs.
inline std::uint64_t engine_run_workers(const EngineConfig& cfg) {
  if (cfg.parallel_mode != 1 && cfg.parallel_mode != 3) return 1;
  // Both limits are raised to at least 1 before the smaller is taken: 3 runs with a limit of 8
  // give 3 workers, and a limit of 0 gives 1.
  return std::min(std::max<std::uint64_t>(cfg.run_count, 1), std::max<std::uint64_t>(cfg.worker_limit, 1));
}

// refined_engine::EngineRunMode
enum class EngineRunMode : std::uint8_t { Independent, Cooperative, Relay };

inline EngineRunMode engine_run_mode(const EngineConfig& cfg) {
  if (cfg.learning_sharing == 0) return EngineRunMode::Independent;
  if (cfg.learning_sharing == 1)
    return cfg.run_count >= 2 && (cfg.learning || cfg.diversify_runs) ? EngineRunMode::Cooperative
                                                                       : EngineRunMode::Independent;
  // Any sharing value other than 0 and 1 ends here. A relay needs a second run to hand a learned
  // model to, so one run, or learning switched off, falls back to independent runs.
  return cfg.run_count >= 2 && cfg.learning ? EngineRunMode::Relay : EngineRunMode::Independent;
}

// Order of run results: better best, fewer evaluations spent, lower run index.
template <RefinedProblem P>
bool compare_rect_layout_seed_results(const P& p, const EngineRun<P>& a, const EngineRun<P>& b) {
  if (auto c = compare_rect_engine_candidates(p, a.best.evaluation, b.best.evaluation); c != 0)
    return c < 0;
  const std::uint64_t ea = evaluations_spent(a.stats), eb = evaluations_spent(b.stats);
  // Equal evaluations are split by cost first; the run index then settles full ties, so distinct
  // runs never compare equal.
  if (ea != eb) return ea < eb;
  return a.run_index < b.run_index;
}

// The cooperative restart of one weak run from the template of the leading run.
template <RefinedProblem P>
void engine_reseed_run(const P& p, EngineRun<P>& run, const EngineRun<P>& tmpl, std::uint64_t round,
                       bool learning_allowed) {
  run.config = engine_diversify_run_config(tmpl.config, round, run.run_index, learning_allowed);
  const EngineConfig& cfg = run.config;
  run.tabu_capacity = engine_tabu_capacity(cfg.population_size, cfg.iteration_budget, cfg.iterations_per_run);
  // The run takes over the template's search state but keeps its own index, clock, iteration count
  // and random stream, so it does not retrace the leader's draws.
  run.population = tmpl.population;
  if constexpr (P::policies.migration_band_by_rank) {
    const bool has_best = std::any_of(run.population.begin(), run.population.end(),
                                      [&](const auto& e) { return e.state_id == tmpl.best.state_id; });
    // Under this policy the best is only a contender: after sorting, the cut below may drop it
    // again. The other branch guarantees that its identity stays in the population.
    if (!has_best) run.population.push_back(tmpl.best);
    if (run.population.size() >= 2) sort_entries(p, run.population);
    if (run.population.size() > cfg.population_size)
      run.population.resize(static_cast<std::size_t>(cfg.population_size));
  } else {
    engine_keep_best_in_population(p, run.population, tmpl.best, cfg.population_size);
  }
  run.best = tmpl.best;
  run.entry_stats = {};  // a new map, with keys of its own
  for (const auto& e : run.population) {
    auto it = tmpl.entry_stats.find(e.state_id);
    if (it == tmpl.entry_stats.end()) continue;
    CandidateOrigin<typename P::Evaluation> o = it->second;
    // The template's budget is not copied, so its admissions must not travel with the origin. With
    // these fields empty, engine_inherit_band_admission finds neither an own nor an inherited
    // choice for this entry.
    o.admission.reset();
    o.inherited_admission.reset();
    o.inherited_reference.reset();
    o.band.reset();
    o.inherited_band.reset();
    o.promoted.reset();
    o.inheritance_depth = 0;
    run.entry_stats.emplace(e.state_id, std::move(o));
  }
  const BandAdmissionStats old = band_admission_take(run.budget);
  // These figures are added to the run's own totals so that the restart does not lose what was
  // counted before it.
  run.stats.report_releases += old.releases;
  run.stats.report_level_changes += old.level_changes;
  run.elite = tmpl.elite;
  run.learning = clone_learning_model(tmpl.learning);
  run.learning.event_tallies = EventTallies{};
  learning_run_tables_reset(run.learning);
  // Taken after the resets, so the next round's delta holds only what this run learns from here
  // on, not the template's knowledge or the effect of the reset.
  run.learning_base = clone_learning_model(run.learning);
  run.stall_iterations = 0;
  run.stall_phases = 0;
  run.repack_probe = 2;
  run.basins = engine_new_identity_fifo(std::max<std::uint64_t>(1, cfg.basin_capacity));
  // Unlike in the set-up, these inserts do not raise stats.basins, since the geometries come from
  // the template and are not new finds of this run.
  for (const auto& e : run.population) basin_memory_insert(run.basins, e.geometry_id);
  for (const auto& e : run.elite.entries) basin_memory_insert(run.basins, e.geometry_id);
  run.tabu = TabuSet{};
  // Only the up-front reservation is capped at 4096; tabu_capacity itself can reach 131072.
  run.tabu.set.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(run.tabu_capacity, 4096)));
  for (const auto& e : run.population) run.tabu.insert(e.state_id);
  // Setting updates back to 0 turns the next call into a first fill. Otherwise, where keys are
  // intersected, the new set would shrink to what the abandoned best had in common with it.
  run.best_keys = BestKeys{};
  engine_state_element_keys(p, run.best.state, run.best_keys);
  run.stats.run_reseeds += 1;
}

// The engine's entry: runs over the seeds and the best outcome, or an error.
template <RefinedProblem P>
std::expected<EngineOutcome<P>, EngineError> engine_run_seeds(
    const P& p, const std::vector<typename P::State>& seeds, const EngineConfig& config) {
  if (seeds.empty()) return std::unexpected(EngineError{EngineErrorKind::EmptySeeds});
  const EngineConfig cfg = engine_normalize_config(config);
  // One start instant serves every run, so a later sequential run measures its time from the start
  // of this call and not from its own set-up.
  const auto start = EngineClock::now();
  const std::uint64_t w = P::policies.sequential_runs ? 1 : engine_run_workers(cfg);
  const std::uint64_t runs = cfg.run_count;
  std::vector<EngineRunResult<P>> results;
  results.reserve(static_cast<std::size_t>(runs));
  auto one_run = [&](const std::vector<typename P::State>& states, const EngineConfig& c,
                     std::uint64_t i, const LearningModel* shared) {
    EngineRun<P> run = engine_run_setup(p, states, c, i, start, engine_run_seed(c.seed, i), shared);
    engine_run_loop(run, p, c.iterations_per_run);
    return engine_run_finish(std::move(run), p);
  };
  switch (engine_run_mode(cfg)) {
    case EngineRunMode::Independent: {
      if (w < 2 || runs < 2) {
        for (std::uint64_t i = 0; i < runs; ++i) results.push_back(one_run(seeds, cfg, i, nullptr));
        break;
      }
      // Each worker slot has its own result bucket, seed copy and configuration. The callback
      // touches only slot g, so results need no lock.
      std::vector<std::vector<EngineRunResult<P>>> per(static_cast<std::size_t>(w));
      std::vector<std::vector<typename P::State>> seed_copies(static_cast<std::size_t>(w), seeds);
      std::vector<EngineConfig> cfg_copies(static_cast<std::size_t>(w), cfg);
      engine_run_on_workers(runs, w, false, "parallel refined run panicked",
                            [&](std::size_t g, std::uint64_t i) {
                              per[g].push_back(one_run(seed_copies[g], cfg_copies[g], i, nullptr));
                            });
      for (auto& bucket : per)
        for (auto& r : bucket) results.push_back(std::move(r));
      // Joining the buckets groups results by worker: buckets holding runs 0, 2 and 1, 3 give 0,
      // 2, 1, 3. Position matters later, because the final choice keeps the first of equal bests.
      if constexpr (P::policies.run_results_by_run_index)
        std::stable_sort(results.begin(), results.end(),
                         [](const auto& a, const auto& b) { return a.run_index < b.run_index; });
      break;
    }
    case EngineRunMode::Cooperative: {
      std::vector<EngineRun<P>> rs;
      rs.reserve(static_cast<std::size_t>(runs));
      for (std::uint64_t a = 0; a < runs; ++a) {
        const EngineConfig c =
            cfg.diversify_runs ? engine_diversify_run_config(cfg, 0, a, cfg.learning) : cfg;
        rs.push_back(engine_run_setup(p, seeds, c, a, start, engine_run_seed(cfg.seed, a), nullptr));
      }
      LearningModel shared{};
      shared.entry_limit = std::max<std::uint64_t>(1, cfg.learning_capacity);
      learning_enforce_entry_limit(shared);
      std::uint64_t s = 0;
      while (s < cfg.iterations_per_run) {
        // With 10 iterations and rounds of 4, the rounds end at 4, 8 and 10. round_iterations must
        // be nonzero, both for s to advance and for the division that gives the round number.
        const std::uint64_t end = std::min(cfg.iterations_per_run, sat_add(s, cfg.round_iterations));
        if (w >= 2) {
          const std::uint64_t chunks = std::min(w, runs);
          engine_run_on_workers(runs, chunks, true, "parallel refined run panicked",
                                [&](std::size_t, std::uint64_t i) {
                                  engine_run_loop(rs[static_cast<std::size_t>(i)], p, end);
                                });
        } else {
          for (auto& r : rs) engine_run_loop(r, p, end);
        }
        if (cfg.learning) {
          // Ageing follows iterations, not rounds: one call for each multiple of 4 in [s, end).
          // Ten iterations give three calls (0, 4, 8) however they are split into rounds.
          for (std::uint64_t i = s; i < end; ++i)
            if (i % 4 == 0) learning_end_round(shared);
          for (auto& r : rs) {
            // Only the change since the base is merged; merging the whole model would add
            // previously shared knowledge again for each run.
            const LearningModel delta = learning_round_delta(r.learning, r.learning_base);
            engine_add_run_totals(r.stats, r.learning);
            // The totals were booked into the run's statistics just above, so clearing the tallies
            // keeps them from being added twice.
            r.learning.event_tallies = EventTallies{};
            learning_merge_run(shared, delta);
            r.stats.learning_merges += 1;
          }
          // After the last round each run keeps its own model, which engine_run_finish then
          // returns in its result.
          if (end < cfg.iterations_per_run)
            for (auto& r : rs) {
              r.learning = clone_learning_model(shared);
              r.learning.event_tallies = EventTallies{};
              learning_run_tables_reset(r.learning);
              r.learning_base = clone_learning_model(r.learning);
              r.stats.learning_shares += 1;
            }
        }
        if (end < cfg.iterations_per_run && cfg.diversify_runs) {
          // For s = 8 and rounds of 4 this is 2, and the reseed receives 3. Adding 1 keeps clear
          // of round 0, which the set-up used.
          const std::uint64_t round = s / cfg.round_iterations;
          std::vector<std::size_t> rank(rs.size());
          for (std::size_t i = 0; i < rank.size(); ++i) rank[i] = i;
          // Indices are sorted, not the runs, so rs stays in run order. The stable sort leaves
          // runs of equal evaluation in index order.
          std::stable_sort(rank.begin(), rank.end(), [&](std::size_t x, std::size_t y) {
            if constexpr (P::policies.migration_by_evaluation)
              return p.evaluation_order(rs[x].best.evaluation, rs[y].best.evaluation);
            else
              return compare_rect_layout_seed_results(p, rs[x], rs[y]);
          });
          const EngineRun<P> tmpl = rs[rank[0]];  // taken once, before any run changes
          // A quarter of the runs, rounded up: 4 runs restart 1 and 5 restart 2. The loop goes
          // from the worst rank upward, and its second condition protects the leader.
          const std::uint64_t k = (runs + 3) / 4;
          for (std::uint64_t j = 0; j < k && j + 1 < rank.size(); ++j) {
            const std::size_t idx = rank[rank.size() - 1 - static_cast<std::size_t>(j)];
            engine_reseed_run(p, rs[idx], tmpl, round + 1, cfg.learning);
          }
        }
        s = end;
      }
      for (auto& r : rs) results.push_back(engine_run_finish(std::move(r), p));
      break;
    }
    case EngineRunMode::Relay: {
      LearningModel shared{};
      shared.entry_limit = std::max<std::uint64_t>(1, cfg.learning_capacity);
      learning_enforce_entry_limit(shared);
      for (std::uint64_t k = 0; k < runs; ++k) {
        // Relayed runs stay sequential whatever w is, because each one starts from the model its
        // predecessor finished with; the first starts from an empty one.
        EngineRunResult<P> r = one_run(seeds, cfg, k, k == 0 ? nullptr : &shared);
        if (k >= 1) r.stats.learning_shares += 1;
        if (k + 1 < runs) r.stats.learning_merges += 1;
        // The clone must come before r is moved into the results.
        shared = clone_learning_model(r.learning);
        results.push_back(std::move(r));
      }
      break;
    }
  }
  EngineStats merged{};
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < results.size(); ++i) {
    engine_stats_merge(merged, EngineStats(results[i].stats));
    // Only a strictly better evaluation replaces the choice, so ties go to the earlier result;
    // evaluations spent play no part here.
    if (!best || p.evaluation_order(results[i].best.evaluation, results[*best].best.evaluation)) best = i;
  }
  if (!best) throw EngineFatalError("seeds are non-empty and every run produces a best state");
  EngineRunResult<P>& chosen = results[*best];
  // Read from the chosen run's own configuration, which diversification or a reseed may have made
  // different from cfg.
  merged.best_run_population_size = chosen.config.population_size;
  merged.best_run_local_steps = chosen.config.iteration_budget;
  merged.best_run_kick_base = chosen.config.restart_moves;
  merged.best_run_stall_limit = chosen.config.stagnation_limit;
  merged.best_run_learning_enabled = chosen.config.learning ? 1 : 0;
  // An improvement that spent more than its allowance is recorded in `improve_overruns`; the
  // outcome still stands, since every state in it was evaluated and the best one is kept.
  EngineOutcome<P> out;
  out.stats = std::move(merged);
  out.best = EngineBest<P>{std::move(chosen.best.state), chosen.best.evaluation};
  out.population = std::move(chosen.population);
  return out;
}

}  // namespace refined_engine
