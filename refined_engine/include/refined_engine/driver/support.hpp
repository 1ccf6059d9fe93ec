// File: refined_engine/driver/support.hpp
// Small helpers shared by the driver's steps: clock readings, budgets, band thresholds, the
// learning lookups in the driver's terms, learning events and the candidate view of the core.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/thread_start.hpp"

#include "refined_engine/driver/candidate.hpp"

namespace refined_engine {

inline u128 elapsed_ns(EngineClock::time_point since) {
  const auto d = EngineClock::now() - since;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns > 0 ? static_cast<u128>(ns) : 0;
}

// The stop test of the loop, its phases and the batches: stop flag, time allowance, evaluation
// budget, then the candidate limit. The iteration limit is tested only where an iteration starts
// (`engine_check_stop`), so that the iteration it lets start can finish its phases.
inline bool engine_run_must_stop(RunClock& clock, const EngineConfig& cfg, EngineStats& stats) {
  if (engine_check_stop_batch(clock, cfg, stats)) return true;
  if (cfg.candidate_limit && stats.candidate_evaluations >= *cfg.candidate_limit) {
    engine_count_stop(clock, stats, EngineStopReason::IterationLimit);
    return true;
  }
  return false;
}

// refined_engine::MoveRankScratch: the working lists of `rank_moves`, kept by the caller so that
// ranking the moves of every local step allocates nothing once they have grown.
struct MoveRankScratch {
  struct Rec {
    std::size_t index;
    std::int64_t base;
    std::int64_t adjusted;
    OperatorKey key;
  };
  std::vector<std::optional<std::uint64_t>> keys, bonus_keys, pair_keys;
  std::vector<std::int64_t> element, pair, op;
  std::vector<Rec> adjusted, base;
  std::vector<std::size_t> slot;  // where each original move goes
};

// The share in parts per million handed to improvements.
inline std::uint32_t improve_share_ppm(double fraction) {
  const double v = fraction * 1000000.0;
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(v);
}

inline std::uint64_t evaluations_spent(const EngineStats& s) {
  return sat_add(sat_add(s.evaluations[0], s.evaluations[1]), s.evaluations[2]);
}

// The band thresholds of a run: present once the outcome history has its quantiles.
inline std::optional<std::array<std::int64_t, 4>> band_thresholds(const OperatorBudget& b) {
  if (!b.history.quartiles_valid) return std::nullopt;
  return std::array<std::int64_t, 4>{b.history.q25, b.history.q50, b.history.q75, b.history.q90};
}

// Limit of band b: 0 for band 0, threshold min(b, 4) otherwise.
inline std::int64_t band_limit(const std::array<std::int64_t, 4>& t, std::uint64_t b) {
  if (b == 0) return 0;
  return t[static_cast<std::size_t>(std::min<std::uint64_t>(b, 4) - 1)];
}

// The learning "kind" of a driver lookup is the core's learning source of the same number.
inline bool learning_has_kind(const LearningModel& m, std::uint8_t kind) {
  return m.is_significant(static_cast<LearningSource>(kind));
}

inline std::int64_t learning_visit_count(const LearningModel& m, std::uint64_t geometry_id) {
  auto it = m.revisit_weights.find(geometry_id);
  return it == m.revisit_weights.end() ? 0 : static_cast<std::int64_t>(it->second);
}

// Recent priority as four words: priority, a record marker, samples, required samples.
inline std::array<std::uint64_t, 4> learning_recent_words(const LearningModel& m,
                                                             std::uint8_t kind,
                                                             std::uint64_t key) {
  const PriorityRecord r = learning_recent_priority(m, static_cast<LearningSource>(kind), key);
  return {static_cast<std::uint64_t>(r.priority), static_cast<std::uint64_t>(r.weight), r.samples,
          r.min_samples};
}

inline bool basin_memory_contains(const BasinMemory& b, std::uint64_t id) {
  return b.members.contains(id);
}

// An outcome event of the learning model: value (key word) and state identity.
template <class E>
void push_outcome_event(LearningEvents& events, const std::optional<CandidateOrigin<E>>& o,
                        std::uint64_t state_id, bool accepted, std::uint8_t extra,
                        std::uint8_t kind) {
  CandidateOutcome ev;
  if (o) ev.op = o->operator_key;
  ev.candidate = state_id;
  ev.accepted = accepted;
  ev.extra = extra;
  ev.kind = kind;
  events.emplace_back(ev);
}

// The candidate facts the core's budget bookkeeping reads, from a candidate's source geometry
// identity and origin.
template <class E>
CandidateView candidate_view(std::optional<std::uint64_t> source_geometry_id,
                             const std::optional<CandidateOrigin<E>>& origin) {
  CandidateView v;
  v.first_identity = source_geometry_id;
  if (origin) {
    const auto& o = *origin;
    if (o.pairing && o.pairing->flag != 0) v.second_identity = o.pairing->partner_geometry_id;
    v.move_count = o.step_count;
    v.op = o.operator_key;
    v.kind = candidate_kind_key(o);
    v.first_band = o.band;
    v.second_band = o.inherited_band;
    v.eligible = o.band_admitted();
  }
  return v;
}

template <class P>
CandidateView candidate_view(const EngineCandidate<P>& c) {
  return candidate_view(c.source_geometry_id, c.origin);
}

// Runs fn(group, i) for i in [0, n) on `workers` scoped threads at the solver priority, in
// contiguous chunks or in round-robin buckets (each group in ascending order), while the calling
// thread waits (platform::run_parallel_tasks). A group whose thread cannot be started runs on the
// calling thread instead: the groups are independent, so the results are the same. A worker that
// fails becomes `message` on the calling thread once every group has ended.
template <class Fn>
void engine_run_on_workers(std::uint64_t n, std::uint64_t workers, bool chunked, const char* message,
                           Fn&& fn) {
  std::vector<std::vector<std::uint64_t>> groups(static_cast<std::size_t>(workers));
  if (chunked) {
    const std::uint64_t c = (n + workers - 1) / workers;
    for (std::uint64_t i = 0; i < n; ++i) groups[static_cast<std::size_t>(i / c)].push_back(i);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) groups[static_cast<std::size_t>(i % workers)].push_back(i);
  }
  std::vector<std::size_t> busy;  // the groups with work, each a task
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!groups[g].empty()) busy.push_back(g);
  std::vector<char> failed(groups.size(), 0);
  auto run_group = [&](std::size_t t) {
    const std::size_t g = busy[t];
    try {
      for (std::uint64_t i : groups[g]) fn(g, i);
    } catch (...) {
      failed[g] = 1;
    }
  };
  (void)platform::run_parallel_tasks(busy.size(), run_group, platform::CallerTask::none);
  if (std::any_of(failed.begin(), failed.end(), [](char f) { return f != 0; })) throw EngineFatalError(message);
}

}  // namespace refined_engine
