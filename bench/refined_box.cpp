// The refined box solver per profile on Random Factory orders (every scenario, 60 boxes) and on
// orders of 50, 200 and 1,000 boxes, with full-base support and without: volume utilisation and
// containers of the refined result against the baseline and the container-volume bound (total
// box volume over the largest container's volume, rounded up). Each benchmark prints one
// fingerprint of its refined and baseline layouts and counts: the solves are untimed, so a faster
// build of the same searches prints the same value. One more row times the first decode of a
// solve (the baseline program) on the large order of the job-limit rows, 25,600 boxes in 16
// containers: a deadline before it ends leaves the job with the boxes placed by then.
//
//   build/bench/bench_refined_box --benchmark_counters_tabular=true
//   build/bench/bench_refined_box --benchmark_filter=FirstDecode
#include <benchmark/benchmark.h>

#include <cstdio>

#include "packing_box/decoder.hpp"
#include "packing_box/memory.hpp"
#include "box_orders.hpp"
#include "packing_refined/seeds.hpp"
#include "packing_refined/solver.hpp"
#include "platform/saturating.hpp"

namespace {

using namespace packing_box;

BoxProject order_of(RandomScenario scenario, std::uint64_t boxes, bool full_base) {
  return bench_box::roomy_order(scenario, boxes, full_base);
}

std::uint64_t volume_bound(const BoxProject& p) {
  std::uint64_t boxes = 0, largest = 1;
  for (const auto& it : p.items)
    boxes = platform::sat_add(boxes, platform::sat_mul(platform::sat_mul(platform::sat_mul(it.dimensions.x, it.dimensions.y),
                                                                         it.dimensions.z),
                                                       it.quantity));
  for (const auto& c : p.containers)
    largest = std::max(largest, c.dimensions.x * c.dimensions.y * c.dimensions.z);
  return (boxes + largest - 1) / largest;
}

void run(benchmark::State& state, const char* name, RandomScenario scenario, std::uint64_t boxes) {
  const auto profile = static_cast<SolveProfile>(state.range(0));
  const bool full_base = state.range(1) != 0;
  const BoxProject order = order_of(scenario, boxes, full_base);
  std::optional<PackingOutput> last;
  for (auto _ : state) {
    auto out = packing_refined::run_refined_box_packing(order, profile, 11, nullptr, nullptr, std::nullopt);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    last = std::move(*out);
    benchmark::DoNotOptimize(last);
  }
  bench::Fingerprint f;
  bench_box::add_output(f, *last);
  std::printf("%s/profile:%d/full_base:%d fingerprint %016llx\n", name, static_cast<int>(profile), full_base ? 1 : 0,
              static_cast<unsigned long long>(f.h));
  std::fflush(stdout);
  // Every row names its boxes, so the first-decode row's counters are among these and every
  // reporter (CSV too) takes both kinds of row.
  state.counters["boxes"] = static_cast<double>(total_box_copies(order));
  state.counters["util_ppm"] = static_cast<double>(last->refined.metrics.utilization_ppm);
  state.counters["base_util_ppm"] = static_cast<double>(last->baseline.metrics.utilization_ppm);
  state.counters["containers"] = static_cast<double>(last->refined.metrics.used_containers);
  state.counters["base_containers"] = static_cast<double>(last->baseline.metrics.used_containers);
  state.counters["bound"] = static_cast<double>(volume_bound(order));
  state.counters["packed"] = static_cast<double>(last->refined.metrics.packed_items);
  state.counters["decodes"] = static_cast<double>(last->progress.decoder_evaluations);
  state.counters["native"] = static_cast<double>(last->search.native_calls);
}

void scenarios(benchmark::internal::Benchmark* b) {
  b->ArgNames({"profile", "full_base"})->Unit(benchmark::kMillisecond)->Iterations(1);
  for (int profile = 0; profile < 3; ++profile)
    for (int full = 1; full >= 0; --full) b->Args({profile, full});
}

void BM_Refined_Legacy60(benchmark::State& s) { run(s, "Legacy60", RandomScenario::legacy, 60); }
void BM_Refined_Mixed60(benchmark::State& s) { run(s, "Mixed60", RandomScenario::mixed, 60); }
void BM_Refined_Repeated60(benchmark::State& s) { run(s, "Repeated60", RandomScenario::repeated, 60); }
void BM_Refined_SmallParcels60(benchmark::State& s) { run(s, "SmallParcels60", RandomScenario::small_parcels, 60); }
void BM_Refined_Mixed50(benchmark::State& s) { run(s, "Mixed50", RandomScenario::mixed, 50); }
void BM_Refined_Mixed200(benchmark::State& s) { run(s, "Mixed200", RandomScenario::mixed, 200); }
void BM_Refined_Repeated1000(benchmark::State& s) { run(s, "Repeated1000", RandomScenario::repeated, 1000); }

// The solve's first decode: its first seed program, decoded without a stop.
void BM_FirstDecode_Large(benchmark::State& state) {
  const BoxProject order = bench_box::large_order();
  const PackingProgram first = packing_refined::build_refined_box_seeds(order).front();
  std::optional<BoxResult> last;
  for (auto _ : state) {
    auto r = decode_packing_program(order, first, PackingStop{});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    last = std::move(*r);
  }
  state.counters["boxes"] = static_cast<double>(total_box_copies(order));
  state.counters["packed"] = static_cast<double>(last->metrics.packed_items);
  state.counters["containers"] = static_cast<double>(last->metrics.used_containers);
  state.counters["util_ppm"] = static_cast<double>(last->metrics.utilization_ppm);
}

BENCHMARK(BM_Refined_Legacy60)->Apply(scenarios);
BENCHMARK(BM_Refined_Mixed60)->Apply(scenarios);
BENCHMARK(BM_Refined_Repeated60)->Apply(scenarios);
BENCHMARK(BM_Refined_SmallParcels60)->Apply(scenarios);
BENCHMARK(BM_Refined_Mixed50)->Apply(scenarios);
BENCHMARK(BM_Refined_Mixed200)->Apply(scenarios);
BENCHMARK(BM_Refined_Repeated1000)->Apply(scenarios);
BENCHMARK(BM_FirstDecode_Large)->Name("FirstDecode/25600_boxes_in_16_containers")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
