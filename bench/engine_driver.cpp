// Engine iterations per second on the toy permutation problem, with 1 and 4 threads.
//
// "runs": four runs on 1 or 4 run workers; "batches": one run whose candidate batches use 1 or 4
// workers. Each benchmark iteration is one full engine call; the counter reports loop
// iterations per second over all runs.
#include <benchmark/benchmark.h>

#include "../refined_engine/tests/driver/toy_problem.hpp"

namespace {

void run_engine(benchmark::State& state, std::uint8_t parallel_mode, std::uint64_t runs) {
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  toy::PermutationProblem p;
  p.n = 24;
  auto cfg = toy::base_config();
  cfg.run_count = runs;
  cfg.iterations_per_run = 40;
  cfg.population_size = 8;
  cfg.iteration_budget = 6;
  cfg.first_batch_size = 16;
  cfg.learning = true;
  cfg.band_admission = true;
  cfg.parallel_mode = parallel_mode;
  cfg.worker_limit = threads;
  cfg.batch_worker_limit = threads;
  const std::vector<toy::PermutationProblem::State> seeds{toy::scrambled(24, 7), toy::reversed(24)};
  std::uint64_t iterations = 0;
  for (auto _ : state) {
    auto out = refined_engine::engine_run_seeds(p, seeds, cfg);
    if (!out) {
      state.SkipWithError("engine error");
      break;
    }
    iterations += out->stats.iterations;
    benchmark::DoNotOptimize(out->best.evaluation);
  }
  state.counters["engine_iterations"] =
      benchmark::Counter(static_cast<double>(iterations), benchmark::Counter::kIsRate);
  state.SetLabel(parallel_mode == 1 ? "run workers" : "batch workers");
}

void BM_EngineRuns(benchmark::State& state) { run_engine(state, 1, 4); }
void BM_EngineBatches(benchmark::State& state) { run_engine(state, 2, 1); }

BENCHMARK(BM_EngineRuns)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineBatches)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
