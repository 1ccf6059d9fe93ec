// Search engine core: learning event throughput and the entry-limit prune of the key tables.
#include <benchmark/benchmark.h>

#include <vector>

#include "refined_engine/core.hpp"

namespace {

using namespace refined_engine;

// One batch as the driver records it: outcomes, states, step events and a move list.
LearningEvents make_batch(std::uint64_t base, std::size_t n) {
  LearningEvents ev;
  ev.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = (base + i) * 0x9E3779B97F4A7C15ULL;
    switch (i % 5) {
      case 0: ev.push_back(CandidateOutcome{kLocalKey, k, (i & 8) != 0, 0, static_cast<std::uint8_t>(1 + i % 5)}); break;
      case 1: ev.push_back(StateVisit{k, 4}); break;
      case 2: ev.push_back(StepReward{k, StepPair{k, k + 1}, kGuidedKey, 1}); break;
      case 3: ev.push_back(MoveOutcome{k, kKickKey, (i & 4) != 0}); break;
      default:
        ev.push_back(MoveList{k, {ListedMove{k, k + 3, std::nullopt, kLocalKey}, ListedMove{k + 5, std::nullopt, k + 7, kLocalKey}},
                              static_cast<std::uint8_t>(i % 3)});
        break;
    }
  }
  return ev;
}

void BM_LearningRecordEvent(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  LearningModel model;
  model.entry_limit = 65536;
  std::uint64_t base = 0;
  // Batches are built ahead, outside the timed region, so only the recording is measured.
  std::vector<LearningEvents> ready;
  for (auto _ : state) {
    if (ready.empty()) {
      state.PauseTiming();
      for (int i = 0; i < 256; ++i) {
        ready.push_back(make_batch(base, n));
        base = (base + n) % 200000;  // revisit keys so the tables reach a steady size
      }
      state.ResumeTiming();
    }
    learning_record_event(model, std::move(ready.back()));
    ready.pop_back();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["keys"] = static_cast<double>(model.key_outcomes.size());
}
BENCHMARK(BM_LearningRecordEvent)->Arg(16)->Arg(256);

// A model holding exactly 65,536 keys in each ranked table; one more key triggers the prune.
LearningModel full_model() {
  LearningModel m;
  m.entry_limit = 65536;
  for (std::uint64_t k = 0; k < 65536; ++k) {
    const std::uint64_t key = k * 0x9E3779B97F4A7C15ULL;
    m.reward_weights[key] = static_cast<std::int32_t>(k % 512);
    m.penalty_weights[key] = static_cast<std::int32_t>(k % 17);
    m.key_outcomes[key] = OutcomeCounts{k % 13, k % 7, k % 5};
    m.context_key_outcomes[ContextKey{LearningSource::step, KeyRole::element, key}] = OutcomeCounts{1, 1, 0};
  }
  return m;
}

void BM_EntryLimitPrune(benchmark::State& state) {
  const LearningModel full = full_model();
  std::optional<LearningModel> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();  // freeing the previous copy is not part of the prune
    m.emplace(full);
    m->key_outcomes[1] = OutcomeCounts{1, 1, 0};
    state.ResumeTiming();
    learning_enforce_entry_limit(*m);
    benchmark::DoNotOptimize(m->key_outcomes.size());
  }
  state.SetLabel("65,536 keys + 1");
}
BENCHMARK(BM_EntryLimitPrune)->Unit(benchmark::kMillisecond);

void BM_EntryLimitWithinLimit(benchmark::State& state) {
  LearningModel m = full_model();
  for (auto _ : state) {
    learning_enforce_entry_limit(m);
    benchmark::DoNotOptimize(m.key_outcomes.size());
  }
}
BENCHMARK(BM_EntryLimitWithinLimit);

}  // namespace
