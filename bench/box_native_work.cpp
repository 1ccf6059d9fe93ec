// Fixed work of the box tree search: node-budgeted native searches over generated orders of 200
// and 1,000 boxes (every mode, two widths, full-base support and none, a far deadline so the stop
// reads its clock as a timed solve does), and one untimed refined "standard" solve of 1,000
// boxes, whose native re-pack time is printed next to the solve's own. Each benchmark prints one
// fingerprint of every layout and count it got: a faster build of the same searches must print
// the same value.
//
//   build/bench/bench_box_native_work
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "fingerprint.hpp"
#include "box_orders.hpp"
#include "packing_box_native/driver.hpp"
#include "packing_refined/solver.hpp"

namespace {

using bench::Fingerprint;
using namespace packing_box;

BoxProject order_of(RandomScenario scenario, std::uint64_t boxes, bool full_base) {
  return bench_box::roomy_order(scenario, boxes, full_base);
}

using bench_box::add_result;

void report(const char* name, const Fingerprint& f, std::uint64_t nodes) {
  std::printf("%s fingerprint %016llx nodes %llu\n", name, static_cast<unsigned long long>(f.h),
              static_cast<unsigned long long>(nodes));
  std::fflush(stdout);
}

// Native searches of one order: every mode at two widths, each stopped by its node budget.
void native(benchmark::State& state, RandomScenario scenario, std::uint64_t boxes, std::uint64_t narrow,
            std::uint64_t wide, std::uint64_t budget) {
  const bool full_base = state.range(0) != 0;
  const BoxProject order = order_of(scenario, boxes, full_base);
  Fingerprint f;
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    for (const std::uint64_t width : {narrow, wide}) {
      for (std::int32_t mode = 0; mode < 6; ++mode) {
        const PackingStop stop{nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1)};
        std::uint64_t bins = 0;
        for (const auto& c : order.containers) bins += c.quantity;
        const auto s = run_native_box_tree_search(order, {width, mode, bins, budget}, stop,
                                                  [&](BoxResult r) { add_result(f, r); });
        if (!s) {
          state.SkipWithError(s.error().message().c_str());
          return;
        }
        f.add(s->expanded_nodes);
        f.add(s->generated_children);
        f.add(s->support_rejections);
        f.add(s->accepted_candidates);
        f.add(s->rejected_candidates);
        nodes += s->expanded_nodes;
      }
    }
  }
  report(full_base ? "native_full_base" : "native_no_support", f, nodes);
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_NativeMixed200(benchmark::State& s) { native(s, RandomScenario::mixed, 200, 4, 16, 900); }
void BM_NativeRepeated1000(benchmark::State& s) { native(s, RandomScenario::repeated, 1000, 2, 8, 2100); }
BENCHMARK(BM_NativeMixed200)->ArgName("full_base")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeRepeated1000)->ArgName("full_base")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// One untimed standard solve: its budgets are counted, so the layout is fixed.
void BM_RefinedStandard1000(benchmark::State& state) {
  const bool full_base = state.range(0) != 0;
  const BoxProject order = order_of(RandomScenario::repeated, 1000, full_base);
  Fingerprint f;
  std::uint64_t native_ms = 0, solve_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = packing_refined::run_refined_box_packing(order, SolveProfile::standard, 11, nullptr, nullptr,
                                                        std::nullopt);
    solve_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    bench_box::add_output(f, *out);
    native_ms = out->search.native_runtime_ms;
  }
  report(full_base ? "refined_standard_full_base" : "refined_standard_no_support", f, 0);
  std::printf("  solve %llu ms, native re-pack %llu ms\n", static_cast<unsigned long long>(solve_ms),
              static_cast<unsigned long long>(native_ms));
  state.counters["native_ms"] = static_cast<double>(native_ms);
}
BENCHMARK(BM_RefinedStandard1000)->ArgName("full_base")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
