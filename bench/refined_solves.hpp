// The solve loop the refined-solver benchmarks share: one solve of the order per benchmark
// iteration, with the 10 s time limit a job would have when `timed`, and the wall time summed.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "nesting_refined/solver.hpp"

namespace bench_refined {

struct Solves {
  std::optional<nesting_refined::RefinedSolveOutcome> last;  // none when a solve failed
  double wall_ms = 0;                                          // over all iterations
  double decoder_evaluations = 0;                              // over all iterations
};

// A failed solve skips the benchmark with its message.
inline Solves solve_each_iteration(benchmark::State& state, const nesting_core::NestingProjectWire& order,
                                   nesting_refined::SolveProfile profile, bool timed) {
  namespace nr = nesting_refined;
  Solves out;
  for (auto _ : state) {
    nr::RefinedSolveOptions options;
    if (timed) options.deadline = nr::Clock::now() + std::chrono::seconds(10);
    const auto t0 = std::chrono::steady_clock::now();
    auto solved = nr::solve_refined_rectangles(order, profile, 42, options);
    out.wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!solved) {
      state.SkipWithError(solved.error().message().c_str());
      out.last.reset();
      return out;
    }
    out.decoder_evaluations += static_cast<double>(solved->decoder_evaluations);
    out.last = std::move(*solved);
  }
  return out;
}

}  // namespace bench_refined
