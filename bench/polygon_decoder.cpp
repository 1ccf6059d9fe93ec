// The polygon contact decoder on the generator's presets and on a 500-instance order: wall time
// per decode, candidate points scored per second, and sheets used against the area bound.
#include <benchmark/benchmark.h>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"

namespace {

using namespace nesting_irregular;

IrregularNestingProject order_for(int which) {
  IrregularRandomOptions o;
  if (which == 3) {
    o.preset = RandomFactoryPreset::large;
    o.quantity_min = 15;
    o.quantity_max = 16;  // 32 types of 15 or 16 copies: about 500 instances
  } else {
    o.preset = static_cast<RandomFactoryPreset>(which);
  }
  return *generate_random_irregular_project(o);
}

void BM_DecodeBaseline(benchmark::State& state) {
  const auto project = order_for(static_cast<int>(state.range(0)));
  std::uint64_t candidates = 0;
  std::uint64_t sheets = 0;
  std::uint64_t instances = 0;
  for (auto _ : state) {
    auto out = decode_irregular_baseline(project, 20000, 4000, {});
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    candidates += out->diagnostics.raw_candidate_poses;
    sheets = out->result.metrics.used_sheet_count;
    instances = out->result.metrics.placed_part_count;
    const auto& m = out->result.metrics;
    // Sheets the placed area needs at best: a lower bound on any layout.
    const u128 per_sheet = m.used_sheet_count ? m.purchased_area_twice / m.used_sheet_count : 1;
    state.counters["area_bound_sheets"] =
        static_cast<double>((m.placed_part_area_twice + per_sheet - 1) / per_sheet);
  }
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["sheets"] = static_cast<double>(sheets);
  state.counters["candidates_per_s"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBaseline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
