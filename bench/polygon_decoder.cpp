// The polygon contact decoder on the generator's presets and on a 500-instance order: wall time
// per decode, candidate points scored per second, and sheets used against the area bound. Then a
// refined solve's first decode (its budgets by order size: 128/0 from 25 copies, 4000/750 below,
// 1500/256 below 9 small ones) of distinct small convex pentagons, one copy each (200, 1,000 and
// 4,000 on one 3,000 x 2,000 stock type, which two sheets hold), of a heavy user's 4,000 small
// distinct pentagons with clearances and its 1,000- and 2,000-part prefixes at 128/0, and of 20
// and 25 copies of the 1,000-vertex gear; and the same first decode and the selected baseline's
// (20000/4000) of each of the polygon orders bench's 36 orders. Every row prints the fingerprint
// of its layout and decode counters, which a faster build of the same decoder must repeat, its
// sheets, fractional sheets and placed parts, its counted work (raw candidate poses, exact
// collision queries) and the decode's own time, how often a fruitless look turned a sheet's walk,
// and how often the decoder took a second look at a sheet whose candidates a budget cut before it
// opened a new one.
//
//   build/bench/bench_polygon_decoder [--benchmark_filter='FirstDecode/pentagons_(200|1000)']
//   build/bench/bench_polygon_decoder --benchmark_filter='Orders/.*/first'
//   build/bench/bench_polygon_decoder --benchmark_filter='small_pentagons'
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "../nesting_irregular/tests/estimate_orders.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_refined_irregular/problem.hpp"
#include "polygon_orders.hpp"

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

using polygon_fingerprint::decode_fingerprint;

// A decode's line: its fingerprint, sheets (and fractional sheets: the least filled one counts by
// its filled share), placed parts, counted work (raw candidate poses, exact collision queries),
// the decode's own wall time when the row times it, the walks turned and the second looks. Called
// with the benchmark's timing paused, so the line's own work stays out of the decode's figures.
void print_fingerprint(const std::string& name, const IrregularNestingProject& order,
                       const PreparedIrregularProject& prepared, const IrregularDecodeOutput& out,
                       double seconds = -1) {
  const double fractional = bench_polygon::fractional_sheets(out.result, prepared);
  char time[32] = "";
  if (seconds >= 0) std::snprintf(time, sizeof time, " time %.2f s", seconds);
  std::printf("%s fingerprint %016llx sheets %llu frac %.3f placed %llu of %llu raw poses %llu collision queries %llu%s"
              " cut sets %llu walks turned %llu second looks %llu (placed %llu)\n",
              name.c_str(), static_cast<unsigned long long>(decode_fingerprint(out)),
              static_cast<unsigned long long>(out.result.metrics.used_sheet_count), fractional,
              static_cast<unsigned long long>(out.result.metrics.placed_part_count),
              static_cast<unsigned long long>(irregular_part_copy_count(order)),
              static_cast<unsigned long long>(out.diagnostics.raw_candidate_poses),
              static_cast<unsigned long long>(out.diagnostics.exact_collision_queries), time,
              static_cast<unsigned long long>(out.looks.cut_sets),
              static_cast<unsigned long long>(out.looks.walks_turned),
              static_cast<unsigned long long>(out.looks.second_looks),
              static_cast<unsigned long long>(out.looks.second_placed));
  std::fflush(stdout);
}

void BM_DecodeBaseline(benchmark::State& state) {
  const auto project = order_for(static_cast<int>(state.range(0)));
  // The decode prepares the order itself; this copy is for the printed line's fractional sheets.
  const auto prepared = prepare_irregular_project(project);
  if (!prepared) {
    state.SkipWithError("the order does not prepare");
    return;
  }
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
    state.PauseTiming();
    print_fingerprint("DecodeBaseline/" + std::to_string(state.range(0)), project, *prepared, *out);
    state.ResumeTiming();
  }
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["sheets"] = static_cast<double>(sheets);
  state.counters["candidates_per_s"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBaseline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

using nesting_refined_irregular::DecodeBudgets;

// A refined construction's first decode budgets, as the construction takes them.
DecodeBudgets first_decode_budgets(const IrregularNestingProject& order) {
  return nesting_refined_irregular::refined_decode_budgets(order).first;
}

// One decode of the baseline order at the given budgets, timed without the preparation.
void decode_at(benchmark::State& state, const std::string& name, const IrregularNestingProject& order,
               DecodeBudgets budgets) {
  for (auto _ : state) {
    state.PauseTiming();
    auto prepared = *prepare_irregular_project(order);
    auto cache = *compute_inner_fit_bounds(order, prepared);
    auto baseline = baseline_irregular_order(order, prepared);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto out = decode_irregular_order(order, prepared, std::move(baseline), budgets.candidates,
                                      budgets.intersections, cache, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    state.counters["sheets"] = static_cast<double>(out->result.metrics.used_sheet_count);
    state.counters["placed"] = static_cast<double>(out->result.metrics.placed_part_count);
    state.counters["raw_poses"] = static_cast<double>(out->diagnostics.raw_candidate_poses);
    state.counters["collision_queries"] = static_cast<double>(out->diagnostics.exact_collision_queries);
    state.PauseTiming();
    print_fingerprint(name + " budgets " + std::to_string(budgets.candidates) + "/" +
                          std::to_string(budgets.intersections),
                      order, prepared, *out, seconds);
    state.ResumeTiming();
  }
}

// The first decode as a refined construction runs it: the baseline order, budgets by copies.
void first_decode(benchmark::State& state, const std::string& name, const IrregularNestingProject& order) {
  decode_at(state, name, order, first_decode_budgets(order));
}

const int registered_first_decodes = [] {
  for (const std::size_t n : {200, 1000, 4000}) {
    const std::string name = "FirstDecode/pentagons_" + std::to_string(n);
    benchmark::RegisterBenchmark(name.c_str(), [name, n](benchmark::State& s) {
      first_decode(s, name, estimate_orders::distinct_convex(n));
    })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  // A heavy user's order of 4,000 small distinct pentagons (two sheets hold them) and its 1,000-
  // and 2,000-part prefixes (one sheet each), at the 128/0 of a large order's first decode.
  for (const std::size_t n : {1000, 2000, 4000}) {
    const std::string name = "FirstDecode/small_pentagons_" + std::to_string(n);
    benchmark::RegisterBenchmark(name.c_str(), [name, n](benchmark::State& s) {
      decode_at(s, name, estimate_orders::small_pentagons(n), DecodeBudgets{128, 0});
    })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::uint32_t copies : {20u, 25u}) {
    const std::string name = "FirstDecode/gears_" + std::to_string(copies);
    benchmark::RegisterBenchmark(name.c_str(), [name, copies](benchmark::State& s) {
      first_decode(s, name, estimate_orders::gears(copies));
    })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  // The selected "baseline" of twenty gears, which keeps 20,000 of a placed gear's million points.
  benchmark::RegisterBenchmark("Selected/gears_20", [](benchmark::State& s) {
    decode_at(s, "Selected/gears_20", estimate_orders::gears(20),
              DecodeBudgets{kSelectedBaselineCandidateBudget, kSelectedBaselineIntersectionBudget});
  })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

// The polygon orders bench's 36 orders: the refined first decode and the selected baseline.
const int registered_order_decodes = [] {
  for (std::size_t i = 0; i < 36; ++i) {
    auto order = bench_polygon::make_order(i);
    if (!order) continue;
    for (const bool selected : {false, true}) {
      const std::string name = "Orders/" + order->name + (selected ? "/selected" : "/first");
      const DecodeBudgets budgets = selected ? DecodeBudgets{kSelectedBaselineCandidateBudget, kSelectedBaselineIntersectionBudget}
                                       : first_decode_budgets(order->project);
      benchmark::RegisterBenchmark(name.c_str(), [name, project = order->project, budgets](benchmark::State& s) {
        decode_at(s, name, project, budgets);
      })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}();

}  // namespace
