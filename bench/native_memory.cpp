// What a refined polygon solve holds over time, on the native path and on the local one: 200
// distinct convex pentagons with a kerf of 1, 2,200 of them (the estimate's table order) and 20
// copies of a 1,000-vertex gear, each "quick" under a 10, 30 and 60 s deadline (the 200
// pentagons and the gear also under 300 s), and the 200 pentagons on the native path under
// "strong" at 30, 120 and 300 s; one solve per child process held to 8,000,000 KiB of address
// space. The parent reads the child's memory from /proc every 100 ms. Counters: the resident
// memory at a quarter, half, three quarters and the end of the limit (`rss_25_mb` ...
// `rss_end_mb`), the peak (`peak_mb`) and when it was read (`peak_at_s`), the largest address
// space read (`virtual_peak_mb`), the wall time (`wall_s`), the sheets, whether the layout came
// from the native path, the order's geometry estimate under this machine's allowance
// (`estimate_mb`) and the one-minute load at the start and the end (`load_start`, `load_end`).
// Every ten seconds a reading and the load go to standard error (each second with
// BRIVANE_MEMORY_SERIES set).
//
//   build/bench/bench_native_memory --benchmark_filter='pentagons_200.*/native' --benchmark_counters_tabular=true
//   build/bench/bench_native_memory --benchmark_filter='native/strong'
//
// With BRIVANE_MEMORY_IN_PROCESS set a row solves in the bench's own process (no cap, no
// readings), for a heap profiler.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../nesting_irregular/tests/estimate_orders.hpp"
#include "child_process.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_refined_irregular/solver.hpp"

namespace {

namespace nri = nesting_refined_irregular;
namespace ni = nesting_irregular;

enum class Order : int { pentagons_200, pentagons_2200, gear_1000_x20 };

ni::IrregularNestingProject order_of(Order o) {
  switch (o) {
    case Order::pentagons_200: return estimate_orders::distinct_convex(200);
    case Order::pentagons_2200: return estimate_orders::distinct_convex(2200);
    case Order::gear_1000_x20: return estimate_orders::gears(20);
  }
  return {};
}

// What the child writes back through its pipe.
struct Report {
  int ok = 0;
  std::uint64_t sheets = 0;
  int native_layout = 0;
  char text[160] = {};
};

Report solve(const ni::IrregularNestingProject& order, nri::IrregularSolvePath path, nri::RefinedProfile profile,
             int limit_s) {
  nri::IrregularSolveOptions options;
  options.path = path;
  auto out = nri::solve_refined_irregular(order, profile, 17, nullptr, nullptr, nullptr, nullptr,
                                          nri::Clock::now() + std::chrono::seconds(limit_s), nullptr, options);
  Report r;
  if (!out) {
    std::snprintf(r.text, sizeof r.text, "%s", out.error().message().c_str());
    return r;
  }
  r.ok = 1;
  r.sheets = out->best_evaluation.used_sheet_count;
  r.native_layout = out->refined_layout.result.decoder.ends_with("+treepacker_native_geometry") ? 1 : 0;
  return r;
}

// The child's address space and resident memory in MB, from /proc (0 once it has ended).
struct Reading {
  double virtual_mb = 0;
  double resident_mb = 0;
};

Reading read_memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return {};
  const double page_mb = static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  return {static_cast<double>(size) * page_mb, static_cast<double>(resident) * page_mb};
}

// The one-minute load average, which every figure of this bench is read beside.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

void BM_Memory(benchmark::State& state, Order o, nri::IrregularSolvePath path, nri::RefinedProfile profile,
               int limit_s) {
  const auto order = order_of(o);
  const std::uint64_t allowance = ni::irregular_working_set_allowance().value_or(ni::kIrregularWorkingSetAllowance);
  state.counters["estimate_mb"] =
      static_cast<double>(ni::irregular_geometry_working_set(order, ni::IrregularLatticeBuild::none, allowance)) /
      (1024.0 * 1024.0);
  if (std::getenv("BRIVANE_MEMORY_IN_PROCESS")) {
    Report r;
    for (auto _ : state) r = solve(order, path, profile, limit_s);
    state.counters["sheets"] = static_cast<double>(r.sheets);
    state.counters["native_layout"] = r.native_layout;
    if (!r.ok) state.SetLabel(r.text);
    return;
  }
  const bool series = std::getenv("BRIVANE_MEMORY_SERIES") != nullptr;
  state.counters["load_start"] = load_average();
  for (auto _ : state) {
    // Readings every 100 ms until the child's report arrives (it writes it at the end).
    std::vector<double> readings;
    double peak = 0, peak_at = 0, virtual_peak = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto run = bench_child::run<Report>(
        8000000ull << 10,
        [&](int out) {
          const Report r = solve(order, path, profile, limit_s);
          (void)!::write(out, &r, sizeof r);
        },
        [&](pid_t child) {
          const Reading m = read_memory(child);
          const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          readings.push_back(m.resident_mb);
          virtual_peak = std::max(virtual_peak, m.virtual_mb);
          if (m.resident_mb > peak) peak = m.resident_mb, peak_at = at;
          // Each second with BRIVANE_MEMORY_SERIES, else every ten seconds, with the load beside it.
          if (readings.size() % (series ? 10 : 100) == 1)
            std::fprintf(stderr, "  t=%6.1f s  rss %8.1f MB  load %.2f\n", at, m.resident_mb, load_average());
        });
    if (!run.started) return state.SkipWithError("no child process");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto at_fraction = [&](double f) {
      const std::size_t i = static_cast<std::size_t>(f * limit_s * 10.0);
      return readings.empty() ? 0.0 : readings[std::min(i, readings.size() - 1)];
    };
    state.counters["rss_25_mb"] = at_fraction(0.25);
    state.counters["rss_50_mb"] = at_fraction(0.5);
    state.counters["rss_75_mb"] = at_fraction(0.75);
    state.counters["rss_end_mb"] = at_fraction(1.0);
    state.counters["peak_mb"] = std::max(peak, static_cast<double>(run.usage.ru_maxrss) / 1024.0);
    state.counters["peak_at_s"] = peak_at;
    state.counters["virtual_peak_mb"] = virtual_peak;
    state.counters["wall_s"] = wall;
    state.counters["load_end"] = load_average();
    if (!run.reported) {
      state.SetLabel(bench_child::end_text(run.wstatus));
      continue;
    }
    const Report& r = run.report;
    state.counters["sheets"] = static_cast<double>(r.sheets);
    state.counters["native_layout"] = r.native_layout;
    if (!r.ok) state.SetLabel(r.text);
  }
}

const int registered = [] {
  const std::pair<Order, const char*> orders[] = {
      {Order::pentagons_200, "pentagons_200_kerf_1"},
      {Order::pentagons_2200, "pentagons_2200_kerf_1"},
      {Order::gear_1000_x20, "gear_1000_x20"},
  };
  const std::pair<nri::IrregularSolvePath, const char*> paths[] = {{nri::IrregularSolvePath::Native, "native"},
                                                                   {nri::IrregularSolvePath::Local, "local"}};
  const auto add = [](const std::string& name, Order o, nri::IrregularSolvePath path, nri::RefinedProfile profile,
                      int limit) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [o, path, profile, limit](benchmark::State& s) { BM_Memory(s, o, path, profile, limit); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  };
  for (const auto& [o, name] : orders)
    for (const auto& [path, path_name] : paths)
      for (const int limit : {10, 30, 60, 300}) {
        // The 2,200 pentagons do not reach the tree search within a minute; the long limit is for the others.
        if (limit == 300 && o == Order::pentagons_2200) continue;
        add(std::string("Memory/") + name + "/" + path_name + "/limit_" + std::to_string(limit) + "s", o, path,
            nri::RefinedProfile::quick, limit);
      }
  // The largest search: the 200 pentagons under "strong", whose peak must not grow with the limit.
  for (const int limit : {30, 120, 300})
    add("Memory/pentagons_200_kerf_1/native/strong/limit_" + std::to_string(limit) + "s", Order::pentagons_200,
        nri::IrregularSolvePath::Native, nri::RefinedProfile::strong, limit);
  return 0;
}();

}  // namespace
