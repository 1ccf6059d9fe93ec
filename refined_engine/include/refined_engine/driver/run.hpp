// File: refined_engine/driver/run.hpp
//
// One engine run: its record `EngineRun`, the set-up that builds it from the initial states, the
// finish that closes it into an `EngineRunResult`, and the small bookkeeping steps every phase
// uses (new bests, element keys, band inheritance, operator stamping, the guided step).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "refined_engine/core/identity_hash.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/elite.hpp"
#include "refined_engine/driver/selection.hpp"
#include "refined_engine/driver/support.hpp"

namespace refined_engine {

// refined_engine::BestKeys: the element keys common to every best state the run refreshed it with.
struct BestKeys {
  std::set<std::uint64_t> keys;
  std::uint64_t updates = 0;  // 0: never filled
};

// refined_engine::EngineRun: the record of one run in progress.
template <class P>
struct EngineRun {
  using Eval = typename P::Evaluation;
  EngineStats stats{};
  LearningModel learning;
  LearningModel learning_base;
  EliteArchive<P> elite;
  GainHistory improvement_window;
  TabuSet tabu;
  IdentityMap<CandidateOrigin<Eval>> entry_stats;
  BestKeys best_keys;
  EngineConfig config;
  OperatorBudget budget;  // the admission block: outcome history, tables, band admission, ledger
  BasinMemory basins;
  std::vector<EngineEntry<P>> population;
  EngineEntry<P> best;
  RunClock clock;  // start instant of the engine call and the stop latch
  std::uint64_t run_index = 0;
  Xorshift64Star rng;
  std::uint64_t tabu_capacity = 64;
  std::uint64_t stall_iterations = 0;
  std::uint64_t stall_phases = 0;
  std::uint64_t iteration = 0;
  std::uint8_t repack_probe = 2;
  MoveRankScratch rank_scratch;  // working lists of the local phase's move ranking

  LearningModel* learning_or_null() { return config.learning ? &learning : nullptr; }
};

// refined_engine::EngineRunResult: what a finished run hands back.
template <class P>
struct EngineRunResult {
  EngineStats stats{};
  LearningModel learning;
  EngineConfig config;
  EngineEntry<P> best;
  std::vector<EngineEntry<P>> population;
  std::uint64_t run_index = 0;
};

// ---------------------------------------------------------------------------------------------
// Small helpers.

// Refreshes the run's best element keys from a state (first fill, then intersections; unions
// under `element_keys_accumulate`).
template <RefinedProblem P>
void engine_state_element_keys(const P& p, const typename P::State& s, BestKeys& best) {
  std::vector<std::uint64_t> keys;
  problem_element_keys(p, s, keys);
  if (keys.empty()) return;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::set<std::uint64_t> fresh(keys.begin(), keys.end());
  if constexpr (P::policies.element_keys_accumulate) {
    best.keys.merge(fresh);
  } else if (best.updates == 0) {
    best.keys = std::move(fresh);
  } else {
    std::erase_if(best.keys, [&](std::uint64_t k) { return !fresh.contains(k); });
  }
  best.updates = sat_add<std::uint64_t>(best.updates, 1);
}

// The two learning events recorded for a new best state.
template <RefinedProblem P, class E>
void record_best_events(const P& p, EngineRun<P>& run, const typename P::State& s,
                        const std::optional<CandidateOrigin<E>>& origin) {
  const std::uint64_t f = p.state_fingerprint(s);
  LearningEvents events;
  learning_events_push_state(events, f, 4);
  push_outcome_event(events, origin, f, true, 0, 5);
  learning_record_event(run.learning, std::move(events));
}

// Every candidate strictly better than the run's best becomes the new best, in order.
template <RefinedProblem P>
void engine_learn_after_batch(EngineRun<P>& run, const P& p,
                              const std::vector<EngineCandidate<P>>& batch) {
  for (const auto& c : batch) {
    const auto ev = p.evaluate(c.state);
    if (!p.evaluation_order(ev, run.best.evaluation)) continue;
    run.best = engine_candidate_identity(p, c.state, run.config.key_depth, 0);
    elite_insert_one(run.elite, p, run.best);
    run.stats.best_updates = sat_add<std::uint64_t>(run.stats.best_updates, 1);
    engine_state_element_keys(p, run.best.state, run.best_keys);
    if (c.origin) operator_budget_apply_batch(run.budget, candidate_view(c));
    if (!P::policies.current_counts_need_guidance || c.guidance) {
      run.stats.operator_block.learned_total += 1;
      run.stats.operator_block.window_learned += 1;
      if constexpr (P::policies.current_counts_need_guidance)
        if (c.guidance->mark) run.stats.operator_block.window_marked_learned += 1;
    }
    if (run.config.learning) record_best_events(p, run, run.best.state, c.origin);
  }
}

// Stamps candidates that a repair or partner operator appended with source and origin.
template <RefinedProblem P>
void engine_learn_after_operator_common(const P& p, std::span<EngineCandidate<P>> cands,
                                        const EngineEntry<P>& entry, std::uint64_t size,
                                        std::uint16_t family, bool partner,
                                        std::uint64_t partner_geometry_id) {
  for (std::size_t i = 0; i < cands.size(); ++i) {
    EngineCandidate<P>& c = cands[i];
    c.source_state_id = entry.state_id;
    if (!c.source_geometry_id) c.source_geometry_id = entry.geometry_id;
    const auto raw = p.evaluate(c.state);
    if (!c.origin) {
      CandidateOrigin<typename P::Evaluation> o;
      o.parent_evaluation = entry.evaluation;
      o.raw_evaluation = raw;
      o.operator_key =
          OperatorKey{6, static_cast<std::uint16_t>(partner && !P::policies.partner_origins_first_id ? 1 : 0)};
      c.origin = std::move(o);
    }
    auto& o = *c.origin;
    if (!o.pairing) o.pairing = CandidatePairing{};
    o.pairing->source_geometry_id = entry.geometry_id;
    if (partner) {
      o.pairing->flag = 1;
      o.pairing->partner_geometry_id = partner_geometry_id;
    }
    o.step_count = size;
    o.sequence = i;
    o.origin_code = family;
    if (!partner) o.origin_id = 0xE7A7;
  }
  for (auto& c : cands)
    push_outcome_event(c.events, c.origin, p.state_fingerprint(c.state), true, 0, 0);
}

template <RefinedProblem P>
void engine_learn_after_repair(const P& p, std::span<EngineCandidate<P>> cands,
                               const EngineEntry<P>& entry, std::uint64_t size,
                               std::uint16_t family) {
  engine_learn_after_operator_common(p, cands, entry, size, family, false, 0);
}

template <RefinedProblem P>
void engine_learn_after_operator(const P& p, std::span<EngineCandidate<P>> cands,
                                 const EngineEntry<P>& entry, std::uint64_t partner_geometry_id,
                                 std::uint64_t size, std::uint16_t family) {
  engine_learn_after_operator_common(p, cands, entry, size, family, true, partner_geometry_id);
}

// Lets the candidates made from one entry inherit that entry's band admission.
template <RefinedProblem P>
void engine_inherit_band_admission(const P& p, std::span<EngineCandidate<P>> cands,
                                   const CandidateOrigin<typename P::Evaluation>* o) {
  if (o == nullptr) return;
  struct Choice {
    std::uint64_t id;
    typename P::Evaluation reference;
    std::uint8_t band;
    std::uint8_t depth;
  };
  std::optional<Choice> own, inherited;
  if (o->band && o->promoted && o->admission)
    own = Choice{*o->admission, o->parent_evaluation, *o->band, 0};
  if (o->inherited_reference && o->inheritance_depth < 4 && o->inherited_admission) {
    const std::uint8_t band = o->inherited_band ? *o->inherited_band : o->band.value_or(0);
    inherited = Choice{*o->inherited_admission, *o->inherited_reference, band, o->inheritance_depth};
  }
  std::optional<Choice> choice;
  if ((!o->band && !o->inherited_band) || !inherited) {
    choice = own;
  } else if (!own) {
    choice = inherited;
  } else {
    choice = p.evaluation_order(inherited->reference, own->reference) ? inherited : own;
  }
  if (!choice) return;
  for (auto& c : cands) {
    if (!c.origin) continue;
    c.origin->inherited_reference = choice->reference;
    c.origin->inherited_admission = choice->id;
    c.origin->inherited_band = choice->band;
    c.origin->inheritance_depth =
        choice->depth == 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(choice->depth + 1);
  }
}

// Candidates whose state identity is not in the set (all of them for an empty set), copied.
template <RefinedProblem P>
std::vector<EngineCandidate<P>> engine_filter_tabu_candidates(
    const P& p, const std::vector<EngineCandidate<P>>& cands,
    const IdentitySet& set) {
  std::vector<EngineCandidate<P>> out;
  for (const auto& c : cands)
    if (set.empty() || !set.contains(p.state_fingerprint(c.state))) out.push_back(c);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Guided step.

// refined_engine::GuidedStepOutcome: what a guided step tells its caller.
struct GuidedStepOutcome {
  u128 nanos = 0;
  std::uint64_t steps_used = 0;
  std::uint8_t present = 0;
  std::uint8_t fallback = 0;
};

// Whether guided work applies for this configuration, stage and stalled flag.
inline bool guided_step_applies(const EngineConfig& cfg, std::uint8_t stage, bool stalled) {
  if (!cfg.guided_steps) return false;
  switch (cfg.guided_mode) {
    case 0: return stage == 1;
    case 1: return stage == 3;
    case 2: return (stage == 1 && stalled) || stage == 3;
    case 3: return stage == 1 || stage == 3;
    default: return false;
  }
}

// The statistics-driven step; as built its plan is always empty, so it appends no candidate.
template <RefinedProblem P>
GuidedStepOutcome engine_guided_step(const P& p, EngineRun<P>& run,
                                     std::vector<EngineCandidate<P>>& list, std::uint8_t stage,
                                     bool stalled, std::uint64_t requested) {
  (void)p;
  GuidedStepOutcome out;
  if (!guided_step_applies(run.config, stage, stalled)) return out;
  const GuidedStepSize size =
      guided_step_size_from_stats(run.config, run.stats.operator_block, stage, requested);
  if (size.count == 0 || size.width == 0) {
    out.fallback = 1;
    return out;
  }
  {
    GuidedStats buffer{};  // the snapshot is taken for its counters only
    engine_periodic_stats_snapshot(buffer, run.config, run.iteration, run.stats.operator_block);
  }
  run.stats.guided_steps = sat_add<std::uint64_t>(run.stats.guided_steps, 1);
  run.stats.operator_block.guided_steps =
      sat_add<std::uint64_t>(run.stats.operator_block.guided_steps, 1);
  const std::size_t length = list.size();
  u128 hold = 0;
  {
    BatchGateLock gate = engine_lock_batch_gate();
    run.stats.gate_acquisitions += 1;
    run.stats.gate_wait_ns += gate.wait_ns;
    const auto t0 = EngineClock::now();
    hold = elapsed_ns(t0);  // the empty plan is made here
  }
  run.stats.gate_releases += 1;
  list.resize(length);  // the empty plan appends nothing
  run.stats.guided_step_nanos += hold;
  run.stats.guided_fallbacks += 1;
  run.stats.empty_plans += 1;
  GuidedStepReport report{};
  report.total = hold;
  engine_add_step_timing(run.stats.operator_block, 0, report, 0, true,
                         static_cast<std::uint64_t>(hold / 1000000000U),
                         static_cast<std::uint32_t>(hold % 1000000000U));
  out.nanos = hold;
  out.present = 1;
  out.fallback = 1;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Run set-up and finish.

// Books one improvement of the set-up or the finish into the run's statistics.
template <class S>
void account_improvement(EngineStats& stats, const ImproveOutcome<S>& out,
                         std::optional<std::uint64_t> remaining, std::size_t counter) {
  stats.improve_calls += 1;
  if (remaining && out.evaluations > *remaining) stats.improve_overruns += 1;
  stats.evaluations[counter] = sat_add(stats.evaluations[counter], out.evaluations);
  stats.improve_counters[0] = sat_add(stats.improve_counters[0], out.accepted_improvements);
  stats.improve_counters[1] = sat_add(stats.improve_counters[1], out.rejected_candidates);
  engine_stats_add_batch(stats, out.stats);
}

// Sorts the population in entry order and cuts it to `capacity`, then makes sure it holds the
// best's state identity, the worst entry giving way. Cutting first means no tie can push the
// best out (appending it before the cut could lose it behind entries that sort equal or earlier).
template <RefinedProblem P>
void engine_keep_best_in_population(const P& p, std::vector<EngineEntry<P>>& pop,
                                    const EngineEntry<P>& best, std::uint64_t capacity) {
  sort_entries(p, pop);
  if (pop.size() > capacity) pop.resize(static_cast<std::size_t>(capacity));
  const bool has_best =
      std::any_of(pop.begin(), pop.end(), [&](const auto& e) { return e.state_id == best.state_id; });
  if (has_best) return;
  if (!pop.empty() && pop.size() >= capacity) pop.pop_back();
  pop.push_back(best);
  sort_entries(p, pop);
}

// Stop test of the set-up and the finish: stop flag, time allowance, evaluation budget.
inline bool engine_setup_stop(RunClock& clock, const EngineConfig& cfg, EngineStats& stats) {
  return engine_check_stop_batch(clock, cfg, stats);
}

// Tabu capacity for a population size, step count and iteration count.
inline std::uint64_t engine_tabu_capacity(std::uint64_t pop, std::uint64_t steps,
                                          std::uint64_t iterations) {
  const std::uint64_t n = sat_mul(sat_mul(std::max<std::uint64_t>(1, pop),
                                          std::max<std::uint64_t>(1, steps)),
                                  std::min<std::uint64_t>(std::max<std::uint64_t>(iterations, 8), 2000));
  return std::min<std::uint64_t>(std::max<std::uint64_t>(64, sat_mul<std::uint64_t>(4, n)), 131072);
}

// Builds a run from the initial states (at least one).
template <RefinedProblem P>
EngineRun<P> engine_run_setup(const P& p, const std::vector<typename P::State>& initial,
                              const EngineConfig& cfg, std::uint64_t run_index,
                              EngineClock::time_point start, std::uint64_t run_seed,
                              const LearningModel* shared) {
  if (initial.empty()) throw EngineFatalError("engine run setup needs at least one initial state");
  EngineRun<P> run;
  run.config = cfg;
  run.run_index = run_index;
  run.clock.start = start;
  run.clock.stopped = 0;
  run.rng = Xorshift64Star(run_seed);
  run.stats.runs_finished = 1;
  run.stats.first_set.value = problem_instance_fingerprint(p);
  // Learning model.
  run.learning = shared != nullptr ? clone_learning_model(*shared) : LearningModel{};
  run.learning.entry_limit = std::max<std::uint64_t>(1, cfg.learning_capacity);
  learning_enforce_entry_limit(run.learning);
  if (cfg.run_count >= 2 && cfg.learning_sharing == 1) learning_run_tables_reset(run.learning);
  run.learning_base = clone_learning_model(run.learning);
  // Admission block.
  run.budget = operator_budget_new(cfg.operator_stats_capacity);
  if (cfg.priors) {
    operator_budget_seed_run(run.budget.ledger, *cfg.priors);
    operator_stats_seed_run(run.budget.stats, *cfg.priors);
    run.stats.operator_block.guided_prior = engine_scale_prior_stats(cfg.priors->guided);
  }
  run.basins = engine_new_identity_fifo(std::max<std::uint64_t>(1, cfg.basin_capacity));
  run.tabu_capacity =
      engine_tabu_capacity(cfg.population_size, cfg.iteration_budget, cfg.iterations_per_run);
  run.tabu.set.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(run.tabu_capacity, 4096)));
  // Initial states.
  const auto t0 = EngineClock::now();
  std::vector<typename P::State> working;
  working.reserve(initial.size() * 2);
  std::uint64_t taken = 0;
  for (const auto& s : initial) {
    if (engine_setup_stop(run.clock, cfg, run.stats)) break;
    const std::uint64_t draw = run.rng.next();
    const ImproveContext ctx{run_index, 0, taken, 0, draw, 0};
    std::uint64_t budget = cfg.first_batch_size;
    std::optional<std::uint64_t> remaining;
    if (cfg.evaluation_budget) {
      remaining = sat_sub(*cfg.evaluation_budget, evaluations_spent(run.stats));
      budget = std::min(*remaining, budget);
    }
    working.push_back(s);
    ++taken;
    if (budget == 0 || engine_target_test(p, s)) continue;
    ImproveLimits lim{remaining, std::nullopt, std::nullopt, budget, 0, 0};
    ImproveOutcome<typename P::State> out = p.improve_state(s, lim, ctx);
    account_improvement(run.stats, out, remaining, kFirstKindEvaluations);
    working.push_back(std::move(out.state));
  }
  // Entries, merged by state identity: the strictly earlier entry wins, ties keep the first.
  std::vector<EngineEntry<P>> merged;
  IdentityMap<std::size_t> at;
  for (std::size_t j = 0; j < working.size(); ++j) {
    EngineEntry<P> e = engine_candidate_identity(p, std::move(working[j]), cfg.key_depth, j);
    auto [it, fresh] = at.try_emplace(e.state_id, merged.size());
    if (fresh) {
      merged.push_back(std::move(e));
      continue;
    }
    run.stats.duplicate_states += 1;
    run.stats.duplicate_states_total += 1;
    if (cmp_rect_engine_entries(p, e, merged[it->second]) < 0) merged[it->second] = std::move(e);
  }
  sort_entries(p, merged);
  if (merged.size() > cfg.population_size) merged.resize(static_cast<std::size_t>(cfg.population_size));
  if (merged.empty()) merged.push_back(engine_candidate_identity(p, initial[0], cfg.key_depth, 0));
  run.population = std::move(merged);
  run.stats.setup_nanos += elapsed_ns(t0);
  for (const auto& e : run.population) {
    run.tabu.insert(e.state_id);
    if (basin_memory_insert(run.basins, e.geometry_id)) run.stats.basins += 1;
  }
  run.elite = EliteArchive<P>::with_capacity(cfg.elite_capacity);
  elite_insert_many(run.elite, p, run.population);
  run.best = run.population.front();
  run.stats.best_updates = 1;
  engine_state_element_keys(p, run.best.state, run.best_keys);
  if (cfg.learning)
    record_best_events(p, run, run.best.state,
                       std::optional<CandidateOrigin<typename P::Evaluation>>{});
  return run;
}

// Closes a run: final improvement of the best, population and figures, the run result.
template <RefinedProblem P>
EngineRunResult<P> engine_run_finish(EngineRun<P> run, const P& p) {
  const EngineConfig& cfg = run.config;
  const std::optional<CandidateOrigin<typename P::Evaluation>> no_origin;
  if (engine_target_test(p, run.best.state)) {
    engine_count_stop(run.clock, run.stats, EngineStopReason::TargetReached);
  } else if (!engine_setup_stop(run.clock, cfg, run.stats)) {
    const std::uint64_t draw = run.rng.next();
    const ImproveContext ctx{run.run_index, run.stats.iterations, 0, run.stall_iterations, draw, 4};
    std::uint64_t b = cfg.later_batch_size;
    std::uint64_t b2 = b / 4;
    std::optional<std::uint64_t> remaining;
    bool go = true;
    if (cfg.evaluation_budget) {
      remaining = sat_sub(*cfg.evaluation_budget, evaluations_spent(run.stats));
      if (*remaining == 0) {
        engine_count_stop(run.clock, run.stats, EngineStopReason::EvaluationBudget);
        go = false;
      }
      b = std::min(b, *remaining);
      b2 = std::min(b2, *remaining);
    }
    if (go) {
      const ImproveLimits lim{remaining, std::nullopt, std::nullopt, b, b2,
                              improve_share_ppm(cfg.batch_fraction)};
      const auto t0 = EngineClock::now();
      ImproveOutcome<typename P::State> out = p.improve_state(run.best.state, lim, ctx);
      run.stats.finish_nanos += elapsed_ns(t0);
      account_improvement(run.stats, out, remaining, kFinishKindEvaluations);
      if (cfg.learning) learning_record_event(run.learning, std::move(out.events));
      EngineEntry<P> e = engine_candidate_identity(p, std::move(out.state), cfg.key_depth, 0);
      if (p.evaluation_order(e.evaluation, run.best.evaluation)) {
        run.best = std::move(e);
        elite_insert_one(run.elite, p, run.best);
        run.stats.best_updates += 1;
        engine_state_element_keys(p, run.best.state, run.best_keys);
        if (cfg.learning) record_best_events(p, run, run.best.state, no_origin);
      }
    }
  }
  // Population: at most the configured size, always with the best's identity (or, by the
  // problem's policy, with the best only where it ranks among the configured size).
  if constexpr (P::policies.band_keeps_best_by_rank) {
    const bool has_best = std::any_of(run.population.begin(), run.population.end(),
                                      [&](const auto& e) { return e.state_id == run.best.state_id; });
    if (!has_best) run.population.push_back(run.best);
    sort_entries(p, run.population);
    if (run.population.size() > cfg.population_size)
      run.population.resize(static_cast<std::size_t>(cfg.population_size));
  } else {
    engine_keep_best_in_population(p, run.population, run.best, cfg.population_size);
  }
  run.stats.best_key_updates = run.best_keys.updates;
  run.stats.best_key_count = run.best_keys.keys.size();
  run.stats.elite_size = run.elite.entries.size();
  run.stats.elite_geometries = elite_count_distinct_geometries(run.elite.entries);
  run.stats.elite_keys = run.elite.distinct_keys;
  engine_count_run_entries(run.stats, run.learning);
  engine_collect_run_report(run.stats, run.budget);
  return EngineRunResult<P>{std::move(run.stats), std::move(run.learning), run.config,
                            std::move(run.best), std::move(run.population), run.run_index};
}

}  // namespace refined_engine
