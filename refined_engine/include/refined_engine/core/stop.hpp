// File: refined_engine/core/stop.hpp
// Small shared services of the run loop and the candidate batches: the stop tests with their
// once-only latch, the process-wide batch gate, the split of a batch budget into stages and the
// hand-over of an operator's pending move list.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "refined_engine/core/config.hpp"
#include "refined_engine/core/stats.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

using EngineClock = std::chrono::steady_clock;

// refined_engine::RunClock
// The engine call's start instant (shared by every run of the call) and the run's stop latch.
struct RunClock {
  EngineClock::time_point start = EngineClock::now();
  std::uint8_t stopped = 0;
};

// Time elapsed since the clock's start, 0 if the clock went backwards.
[[nodiscard]] EngineDuration run_clock_elapsed(const RunClock& clock, EngineClock::time_point now);

// Counts a stop with its reason once per run (the latch); later calls count nothing.
void engine_count_stop(RunClock& clock, EngineStats& stats, EngineStopReason reason);

// True when the run must stop now: stop flag, time allowance, evaluation budget, iteration limit.
[[nodiscard]] bool engine_check_stop(RunClock& clock, const EngineConfig& config, EngineStats& stats);
// The same inside a candidate batch, without the iteration test.
[[nodiscard]] bool engine_check_stop_batch(RunClock& clock, const EngineConfig& config, EngineStats& stats);

// refined_engine::BatchGateLock
// The held process-wide batch gate and the time spent waiting for it; dropping it releases.
struct BatchGateLock {
  u128 wait_ns = 0;
  std::unique_lock<std::mutex> guard;
};
[[nodiscard]] BatchGateLock engine_lock_batch_gate();

// Per-stage budgets of a staged batch; empty when the batch is not staged. Sums to `total`.
[[nodiscard]] std::vector<std::uint64_t> engine_split_stage_budget(std::uint64_t total, std::uint64_t stages);

// refined_engine::MoveListBuilder
// The pending result of an operator: unset, set (with its first data reference) or marked empty.
template <class Data, class Move>
struct MoveListBuilder {
  enum class State : std::uint8_t { Unset, Set, MarkedEmpty };
  State state = State::Unset;
  Data data{};
  std::optional<OperatorKey> key;
  std::vector<Move> moves;
};

// refined_engine::OwnedMoveList
template <class Data, class Move>
struct OwnedMoveList {
  Data data{};
  std::optional<OperatorKey> key;
  std::vector<Move> moves;
};

template <class Data, class Move>
[[nodiscard]] std::optional<OwnedMoveList<Data, Move>> engine_take_move_list(
    MoveListBuilder<Data, Move>& builder, Data data, OperatorKey key) {
  using State = typename MoveListBuilder<Data, Move>::State;
  if (builder.state == State::MarkedEmpty) return std::nullopt;
  if (builder.state == State::Unset) {
    builder.state = State::Set;
    builder.data = std::move(data);
  }
  if (!builder.key) builder.key = key;
  std::optional<OwnedMoveList<Data, Move>> out;
  if (!builder.moves.empty()) {
    OwnedMoveList<Data, Move> list{builder.data, builder.key, {}};
    list.moves.reserve(builder.moves.size());
    list.moves.assign(builder.moves.begin(), builder.moves.end());
    out = std::move(list);
  }
  std::vector<Move>().swap(builder.moves);  // the builder's storage is released
  return out;
}

}  // namespace refined_engine
