// File: refined_engine/driver/batch.hpp
//
// Candidate batches: duplicates removed, the list cut to the run's limits, every candidate
// improved by the problem with its own budget and random value (plain or, for stage 1, in
// staged steps that retire the weaker share), on worker threads when configured.
#pragma once

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "refined_engine/driver/run.hpp"

namespace refined_engine {

// refined_engine::CandidateJob: one candidate with its limits and context for evaluation.
template <class P>
struct CandidateJob {
  EngineCandidate<P> candidate;
  ImproveLimits limits;
  ImproveContext context;
  // Position in the batch list. It picks the worker thread and later restores list order, so it
  // must stay the same through all steps of a staged batch.
  std::uint64_t bucket_key = 0;
  // Selects the evaluation counter and the time total the job is charged to: 0 setup, 1 stage 1, 2
  // and 3 the loop, anything else the finish.
  std::uint8_t phase = 1;
};

// refined_engine::CandidateResult: the evaluation of one job.
template <class P>
struct CandidateResult {
  // Counts of this job alone, starting from zero. Workers therefore share no counters, and the
  // calling thread merges them afterwards.
  EngineStats stats{};
  EngineCandidate<P> candidate;
  std::uint64_t bucket_key = 0;
};

// Sorts ascending by key; the sort is stable, so results with equal keys would stay in the order
// they came in.
template <class P>
void sort_results_by_bucket(std::vector<CandidateResult<P>>& r) {
  std::stable_sort(r.begin(), r.end(),
                   [](const auto& a, const auto& b) { return a.bucket_key < b.bucket_key; });
}

// Evaluates jobs in order on the calling thread; a set stop flag or a reached target ends it.
template <RefinedProblem P>
std::vector<CandidateResult<P>> engine_evaluate_candidate(const P& p,
                                                          std::vector<CandidateJob<P>> jobs,
                                                          const EngineConfig& cfg) {
  std::vector<CandidateResult<P>> out;
  out.reserve(jobs.size());
  for (auto& job : jobs) {
    // Tested before each job, so finished results are kept and the returned list can be shorter
    // than the job list. Callers must size their work by the results, not by the jobs.
    if (engine_flag_set(cfg)) break;
    const auto t0 = EngineClock::now();
    ImproveOutcome<typename P::State> imp =
        p.improve_state(job.candidate.state, job.limits, job.context);
    const u128 took = elapsed_ns(t0);
    CandidateResult<P> r{};
    r.stats.candidate_evaluations = 1;
    r.stats.operator_block.evaluated = 1;
    r.stats.improve_calls = 1;
    // An overrun is counted but the result still stands: with an allowance of 10, a job that
    // reports 12 evaluations adds 1 here. Without an allowance nothing is counted.
    if (job.limits.remaining_evaluations && imp.evaluations > *job.limits.remaining_evaluations)
      r.stats.improve_overruns = 1;
    r.stats.improve_counters = {imp.accepted_improvements, imp.rejected_candidates};
    engine_stats_add_batch(r.stats, imp.stats);
    r.stats.evaluations[evaluation_counter_index(job.phase)] = imp.evaluations;
    switch (job.phase) {
      case 0: r.stats.setup_nanos += took; break;
      case 1: r.stats.stage1_nanos += took; break;
      case 2:
      case 3: r.stats.loop_stage_nanos += took; break;
      default: r.stats.finish_nanos += took; break;
    }
    // The whole candidate moves first and the improved state goes in second; the other way round,
    // the move would overwrite the improved state with the old one.
    r.candidate = std::move(job.candidate);
    r.candidate.state = std::move(imp.state);
    // Appended behind the events the candidate already carries, so one that passes through several
    // staged steps collects the events of all of them.
    for (auto& ev : imp.events) r.candidate.events.push_back(std::move(ev));
    r.candidate.status = 0;
    r.bucket_key = job.bucket_key;
    // Has to be read before the result is moved into the output. The candidate that reaches the
    // target is still returned; the jobs after it are not run.
    const bool target = engine_target_test(p, r.candidate.state);
    out.push_back(std::move(r));
    if (target) break;
  }
  return out;
}

// refined_engine::ParallelBatchResult: results in bucket-key order and the overhead.
template <class P>
struct ParallelBatchResult {
  std::vector<CandidateResult<P>> results;
  u128 overhead_ns = 0;
};

// Evaluates jobs on w scoped worker threads, bucket = position mod w.
template <RefinedProblem P>
ParallelBatchResult<P> engine_parallel_candidate_batch(const P& p,
                                                       std::vector<CandidateJob<P>> jobs,
                                                       std::uint64_t w, const EngineConfig& cfg) {
  const auto start = EngineClock::now();
  std::vector<std::vector<CandidateJob<P>>> buckets(static_cast<std::size_t>(w));
  // With w = 3 and keys 0 to 6, bucket 0 gets 0, 3, 6, bucket 1 gets 1, 4 and bucket 2 gets 2, 5.
  // The modulo needs w to be at least 1.
  for (auto& j : jobs) buckets[static_cast<std::size_t>(j.bucket_key % w)].push_back(std::move(j));
  struct WorkerOut {
    std::vector<CandidateResult<P>> results;
    u128 took = 0;
  };
  // Sized before the threads start, so no element moves while they run. Each bucket writes its own
  // slot, which is why no lock is needed here.
  std::vector<WorkerOut> outs(buckets.size());
  // One group per bucket: the helper hands bucket b to its own thread.
  engine_run_on_workers(w, w, false, "parallel candidate batch panicked",
                        [&](std::size_t, std::uint64_t b) {
                          // Later staged steps keep the original positions, so the surviving keys
                          // can leave a bucket without jobs.
                          if (buckets[b].empty()) return;
                          const auto t0 = EngineClock::now();
                          // A reached target ends this bucket only; the other buckets carry on
                          // with their own jobs.
                          outs[b].results = engine_evaluate_candidate(p, std::move(buckets[b]), cfg);
                          outs[b].took = elapsed_ns(t0);
                        });
  ParallelBatchResult<P> out;
  u128 longest = 0;
  for (auto& o : outs) {
    longest = std::max(longest, o.took);
    for (auto& r : o.results) out.results.push_back(std::move(r));
  }
  // Results were gathered bucket by bucket, for example 0, 3, 6, 1, 4, 2, 5, and go back into list
  // order here.
  sort_results_by_bucket(out.results);
  const u128 wall = elapsed_ns(start);
  // The wall time beyond the slowest worker: 12 ms of wall time with a longest bucket of 9 ms
  // gives 3 ms. The comparison keeps the unsigned subtraction from wrapping.
  out.overhead_ns = wall > longest ? wall - longest : 0;
  return out;
}

// The snapshot condition of a batch.
inline bool batch_snapshot_condition(const EngineConfig& cfg, std::uint8_t stage,
                                     std::uint64_t stall) {
  if (!cfg.guided_steps || !cfg.guided_batch_filter) return false;
  const bool late = stage == 3;
  // Mode 0 covers every stage but 3, mode 1 stage 3 alone, mode 2 stage 3 or any stalled run, mode
  // 3 every batch; an unknown mode gives no snapshot.
  switch (cfg.guided_mode) {
    case 0: return !late;
    case 1: return late;
    case 2: return late || stall != 0;
    case 3: return true;
    default: return false;
  }
}

// Evaluates the jobs with the worker count the configuration allows.
template <RefinedProblem P>
std::vector<CandidateResult<P>> batch_evaluate(const P& p, std::vector<CandidateJob<P>> jobs,
                                               const EngineConfig& cfg, EngineStats& stats) {
  // Read before the jobs are moved away, since the counters below still need it.
  const std::uint64_t n = jobs.size();
  std::uint64_t w = 1;
  // Modes below 2 stay on the calling thread. Mode 2 takes its limit from one setting, higher
  // modes from the other, and a limit of 0 counts as 1.
  if (cfg.parallel_mode >= 2) {
    const std::uint64_t limit = std::max<std::uint64_t>(
        1, cfg.parallel_mode == 2 ? cfg.worker_limit : cfg.batch_worker_limit);
    // No more workers than jobs: 3 jobs under a limit of 8 use 3 workers.
    w = std::min(std::max<std::uint64_t>(n, 1), limit);
  }
  std::vector<CandidateResult<P>> results;
  if (w >= 2) {
    stats.parallel_batches += 1;
    stats.parallel_candidates += n;
    ParallelBatchResult<P> r = engine_parallel_candidate_batch(p, std::move(jobs), w, cfg);
    stats.parallel_overhead_nanos += r.overhead_ns;
    results = std::move(r.results);
  } else {
    results = engine_evaluate_candidate(p, std::move(jobs), cfg);
  }
  sort_results_by_bucket(results);
  return results;
}

// refined_engine::BatchArgs: the per-call values of a candidate batch.
struct BatchArgs {
  std::uint8_t stage = 1;
  // Effort meant for each candidate, not for the whole list; a staged batch splits it over its
  // steps.
  std::uint64_t effort = 0;
  std::optional<std::uint64_t> band_value;
};

// Deduplicates, cuts, improves and evaluates a candidate list; returns the evaluated list.
template <RefinedProblem P>
std::vector<EngineCandidate<P>> engine_candidate_batch(const P& p, EngineRun<P>& run,
                                                       std::vector<EngineCandidate<P>> list,
                                                       const BatchArgs& args) {
  std::vector<EngineCandidate<P>> out;
  if (list.empty()) return out;
  const EngineConfig& cfg = run.config;
  EngineStats& stats = run.stats;
  if (engine_run_must_stop(run.clock, cfg, stats)) return out;
  {
    // The first candidate with a given fingerprint wins and the order is kept: A, B, A, C becomes
    // A, B, C with 1 dropped. This runs before the limits below, so duplicates use up none of
    // their room.
    IdentitySet ids;
    ids.reserve(list.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (ids.insert(p.state_fingerprint(list[i].state)).second) {
        // The check avoids moving a candidate onto itself while no duplicate has been seen yet.
        if (kept != i) list[kept] = std::move(list[i]);
        ++kept;
      }
    const std::uint64_t dropped = list.size() - kept;
    list.resize(kept);
    stats.duplicate_states += dropped;
    stats.duplicate_states_total += dropped;
  }
  // The candidate limit counts candidates evaluated in batches.
  if (cfg.candidate_limit) {
    const std::uint64_t used = stats.candidate_evaluations;
    if (used >= *cfg.candidate_limit) {
      engine_count_stop(run.clock, stats, EngineStopReason::IterationLimit);
      return out;
    }
    // With a limit of 100 and 97 used, a list of 5 is cut to its first 3.
    const std::uint64_t room = *cfg.candidate_limit - used;
    if (list.size() > room) list.resize(static_cast<std::size_t>(room));
  }
  std::optional<std::uint64_t> remaining;
  if (cfg.evaluation_budget) {
    const std::uint64_t used = evaluations_spent(stats);
    if (used >= *cfg.evaluation_budget) {
      engine_count_stop(run.clock, stats, EngineStopReason::EvaluationBudget);
      return out;
    }
    remaining = *cfg.evaluation_budget - used;
    // Leaves at least one evaluation for each remaining candidate, which the shares computed later
    // rely on.
    if (list.size() > *remaining) list.resize(static_cast<std::size_t>(*remaining));
  }
  const std::uint64_t e = args.effort;
  const std::uint64_t B = cfg.batch_stages;
  const bool snapshot = batch_snapshot_condition(cfg, args.stage, run.stall_iterations);
  // With B = 3, staging needs stage 1, an effort of at least 3 and at least 6 candidates left
  // after the cuts. A snapshot batch is not staged.
  const bool staged = args.stage == 1 && cfg.staged_batches && B >= 2 && e >= B &&
                      list.size() >= 2 * B && !snapshot;
  const std::uint32_t share = improve_share_ppm(cfg.batch_fraction);
  auto make_job = [&](EngineCandidate<P> c, std::uint64_t pos, std::uint64_t budget,
                      std::uint64_t second, std::optional<std::uint64_t> allowance,
                      std::uint8_t phase) {
    // Drawn on the calling thread, once per job in list order and before any worker starts, so the
    // worker count has no influence on which job gets which value.
    const std::uint64_t draw = run.rng.next();
    CandidateJob<P> job{std::move(c)};
    job.limits = ImproveLimits{allowance, args.band_value, std::nullopt, budget, second, share};
    job.context = ImproveContext{run.run_index, run.iteration, pos, run.stall_iterations, draw, phase};
    job.bucket_key = pos;
    job.phase = phase;
    return job;
  };
  if (!staged) {
    const std::uint64_t n = list.size();
    std::optional<std::uint64_t> a;
    // An equal share of what is left, rounded down: 50 evaluations for 8 candidates give 6 each.
    if (remaining) a = std::max<std::uint64_t>(1, *remaining / std::max<std::uint64_t>(n, 1));
    std::vector<CandidateJob<P>> jobs;
    jobs.reserve(list.size());
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t budget = a ? std::min(*a, e) : e;
      // Stage 1 gets no second budget; other stages get a quarter of the effort, capped by the
      // share. An effort of 40 gives 10, or 6 when the share is 6.
      std::uint64_t second = args.stage == 1 ? 0 : e / 4;
      if (a) second = std::min(second, *a);
      jobs.push_back(make_job(std::move(list[i]), i, budget, second, a, args.stage));
    }
    if (n > 0 && snapshot && !cfg.evaluation_budget) {
      GuidedStats buffer{};
      engine_periodic_stats_snapshot(buffer, cfg, run.iteration, stats.operator_block);
      stats.snapshot_batches += 1;
      stats.snapshot_candidates += n;
      u128 hold = 0;
      {
        BatchGateLock gate = engine_lock_batch_gate();
        stats.gate_acquisitions += 1;
        stats.gate_wait_ns += gate.wait_ns;
        const auto t0 = EngineClock::now();
        hold = elapsed_ns(t0);
      }
      stats.gate_releases += 1;
      stats.gate_hold_ns += hold;
      stats.empty_plans += 1;
      if (args.stage == 1) stats.stage1_nanos += hold;
      else stats.loop_stage_nanos += hold;
      stats.gate_candidates += n;
    }
    std::vector<CandidateResult<P>> results = batch_evaluate(p, std::move(jobs), cfg, stats);
    out.reserve(results.size());
    // Merged on the calling thread in list order, whichever worker finished first.
    for (auto& r : results) {
      engine_stats_merge(stats, std::move(r.stats));
      out.push_back(std::move(r.candidate));
    }
    return out;
  }
  // Staged mode.
  const std::vector<std::uint64_t> efforts = engine_split_stage_budget(e, B);
  // A candidate still in the race, with its position in the original list rather than in the
  // shrinking one.
  struct Pending {
    EngineCandidate<P> c;
    std::uint64_t pos;
  };
  std::vector<Pending> pending;
  pending.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) pending.push_back(Pending{std::move(list[i]), i});
  // Used when a stop falls between steps: the survivors already hold the improved states of
  // earlier steps, so they are handed back as evaluated instead of being lost.
  auto flush_pending = [&] {
    for (auto& pd : pending) {
      pd.c.status = 0;
      out.push_back(std::move(pd.c));
    }
    pending.clear();
  };
  for (std::size_t s = 0; s < efforts.size(); ++s) {
    if (pending.empty()) return out;
    // Before the first step nothing has been evaluated, so a stop returns an empty list; from the
    // second step on it returns the survivors too.
    if (s == 0) {
      if (engine_run_must_stop(run.clock, cfg, stats)) return out;
    } else if (engine_check_stop_batch(run.clock, cfg, stats)) {
      flush_pending();
      return out;
    }
    std::optional<std::uint64_t> a;
    if (cfg.evaluation_budget) {
      const std::uint64_t used = evaluations_spent(stats);
      if (used >= *cfg.evaluation_budget) {
        engine_count_stop(run.clock, stats, EngineStopReason::EvaluationBudget);
        flush_pending();
        return out;
      }
      const std::uint64_t rem = *cfg.evaluation_budget - used;
      if (pending.size() > rem) {
        // Candidates beyond the remaining evaluations leave with what earlier steps gave them.
        // With 2 evaluations left and 4 pending, the last two by position go out.
        for (std::size_t i = static_cast<std::size_t>(rem); i < pending.size(); ++i) {
          pending[i].c.status = 0;
          out.push_back(std::move(pending[i].c));
        }
        pending.resize(static_cast<std::size_t>(rem));
      }
      // Recomputed for every step, so evaluations freed by retired candidates are shared among the
      // survivors: 40 left for 4 candidates gives 10 each.
      a = std::max<std::uint64_t>(1, rem / std::max<std::size_t>(pending.size(), 1));
    }
    std::vector<CandidateJob<P>> jobs;
    jobs.reserve(pending.size());
    for (auto& pd : pending) {
      const std::uint64_t budget = a ? std::min(*a, efforts[s]) : efforts[s];
      jobs.push_back(make_job(std::move(pd.c), pd.pos, budget, 0, a, 1));
    }
    pending.clear();
    std::vector<CandidateResult<P>> results = batch_evaluate(p, std::move(jobs), cfg, stats);
    for (auto& r : results) {
      EngineStats copy = r.stats;
      // A candidate counts once however many steps it passes, otherwise staging would use up the
      // candidate limit faster. Its evaluations and time still add up in each step.
      if (s >= 1) {
        copy.candidate_evaluations = 0;
        copy.operator_block.evaluated = 0;
      }
      engine_stats_merge(stats, std::move(copy));
    }
    stats.staged_steps += 1;
    const bool last = s + 1 == efforts.size();
    const bool hit = std::any_of(results.begin(), results.end(), [&](const auto& r) {
      return engine_target_test(p, r.candidate.state);
    });
    // On the last step or a reached target everything goes out as evaluated; no one is retired and
    // no copy of the best is made.
    if (last || hit) {
      for (auto& r : results) {
        r.candidate.status = 0;
        out.push_back(std::move(r.candidate));
      }
      return out;
    }
    const std::uint64_t m = results.size();
    // A stop flag set before the first job leaves no results, and the ranking below needs at least
    // one.
    if (m == 0) return out;
    // The kept share rounds up and stays between 1 and m: 10 results at 250000 ppm give 3 kept and
    // 7 retired.
    const std::uint64_t keep = std::min<std::uint64_t>(
        m, std::max<std::uint64_t>(1, (sat_mul<std::uint64_t>(m, cfg.batch_keep_ppm) + 999999) /
                                          1000000));
    stats.staged_retired += m - keep;
    std::vector<typename P::Evaluation> evals;
    evals.reserve(results.size());
    for (const auto& r : results) evals.push_back(p.evaluate(r.candidate.state));
    std::vector<std::size_t> order(results.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Ranks indices, best first, so the results stay in place; equal evaluations keep list order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return p.evaluation_order(evals[x], evals[y]);
    });
    // A copy, because the original goes on to the next step and its state may change there. The
    // events are cleared from the copy so that they do not appear twice in the output.
    EngineCandidate<P> best_copy = results[order[0]].candidate;
    best_copy.events.clear();
    best_copy.status = 2;
    out.push_back(std::move(best_copy));
    // Retired candidates go out in rank order, so the output of a staged batch is not in list
    // order.
    for (std::size_t i = static_cast<std::size_t>(keep); i < order.size(); ++i) {
      results[order[i]].candidate.status = 1;
      out.push_back(std::move(results[order[i]].candidate));
    }
    std::vector<std::size_t> kept(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep));
    // The next step draws random values and cuts its tail in this order: ranks 4, 1, 3 become 1,
    // 3, 4.
    std::sort(kept.begin(), kept.end());  // back into bucket-key order
    for (std::size_t i : kept)
      pending.push_back(Pending{std::move(results[i].candidate), results[i].bucket_key});
  }
  return out;
}

}  // namespace refined_engine
