// Stop tests with the run's once-only latch, the process-wide batch gate, and the stage split.
#include "refined_engine/core/stop.hpp"

#include <algorithm>

namespace refined_engine {
namespace {

constexpr std::uint32_t kAbsentNanos = 1'000'000'000;

u128 to_ns(EngineClock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns <= 0 ? 0 : static_cast<u128>(ns);
}

bool deadline_passed(const RunClock& clock, const EngineConfig& config) {
  if (!config.time_allowance || config.time_allowance->nanos >= kAbsentNanos) return false;
  return run_clock_elapsed(clock, EngineClock::now()) >= *config.time_allowance;
}

bool budget_spent(const EngineConfig& config, const EngineStats& stats) {
  if (!config.evaluation_budget) return false;
  const auto& e = stats.evaluations;
  return sat_add(sat_add(e[0], e[1]), e[2]) >= *config.evaluation_budget;
}

}  // namespace

EngineDuration run_clock_elapsed(const RunClock& clock, EngineClock::time_point now) {
  const u128 ns = to_ns(now - clock.start);
  return EngineDuration{static_cast<std::uint64_t>(ns / 1'000'000'000),
                        static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

void engine_count_stop(RunClock& clock, EngineStats& stats, EngineStopReason reason) {
  if (clock.stopped != 0) return;
  clock.stopped = 1;
  stats.stop_count += 1;
  stats.stops_by_reason[stop_reason_counter_index(reason)] += 1;
}

bool engine_check_stop_batch(RunClock& clock, const EngineConfig& config, EngineStats& stats) {
  std::optional<EngineStopReason> reason;
  if (engine_flag_set(config)) {
    reason = EngineStopReason::StopFlag;
  } else if (deadline_passed(clock, config)) {
    reason = EngineStopReason::Deadline;
  } else if (budget_spent(config, stats)) {
    reason = EngineStopReason::EvaluationBudget;
  }
  if (!reason) return false;
  engine_count_stop(clock, stats, *reason);
  return true;
}

bool engine_check_stop(RunClock& clock, const EngineConfig& config, EngineStats& stats) {
  if (engine_check_stop_batch(clock, config, stats)) return true;
  const bool iterations_done = config.iteration_limit && stats.iterations >= *config.iteration_limit;
  const bool candidates_done = config.candidate_limit && stats.candidate_evaluations >= *config.candidate_limit;
  if (iterations_done || candidates_done) {
    engine_count_stop(clock, stats, EngineStopReason::IterationLimit);
    return true;
  }
  return false;
}

BatchGateLock engine_lock_batch_gate() {
  // One gate for the whole process; std::mutex has no poisoned state to take over.
  static std::mutex gate;
  static const EngineClock::time_point reference = EngineClock::now();
  const u128 t1 = to_ns(EngineClock::now() - reference);
  std::unique_lock<std::mutex> guard(gate);
  const u128 t2 = to_ns(EngineClock::now() - reference);
  return BatchGateLock{t2 > t1 ? t2 - t1 : 0, std::move(guard)};
}

std::vector<std::uint64_t> engine_split_stage_budget(std::uint64_t total, std::uint64_t stages) {
  if (stages == 0 || total < stages) return {};
  const std::uint64_t n = stages <= 2 ? 2 : stages;
  // One stage asked for is split in two; a total of 1 cannot fill two stages of at least 1, so
  // the one stage keeps the whole total (two parts of 1 would spend more than the budget).
  if (total < n) return {total};
  const std::uint64_t f = stages < 3 ? 1 : n - 1;
  std::vector<std::uint64_t> weights(n, 1);
  const std::uint64_t top = std::uint64_t{1} << std::min<std::uint64_t>(f, 63);
  weights[n - 1] = top > f ? top - f : 1;
  std::vector<std::uint64_t> out(n, 1);
  if (n >= total) return out;
  apportion_largest_remainder(weights, total - n, out);
  return out;
}

}  // namespace refined_engine
