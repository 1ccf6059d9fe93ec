// The built tree-search rectangle solver through the runner, per profile, on a fixed set of
// orders, beside the best of the three decoder baselines on the same order. Each run is one
// child process per material group; the counters give sheets, cost and unplaced parts of both.
// The solver is found as the application finds it (beside the build's programs) and verified
// against the embedded manifest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>

#include "nesting_core/decode.hpp"
#include "nesting_service/external/rectangle_runtime.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = nesting_service::external;
namespace st = nesting_service::storage;
using nesting_core::NestingProjectWire;
using nesting_core::SolveProfile;

// `types` part types (a fixed pseudo-random sequence of sizes), `copies` each, on `stock_types`
// of the two sheet sizes.
NestingProjectWire order(std::size_t types, std::uint32_t copies, int stock_types) {
  NestingProjectWire p;
  p.id = "bench";
  p.kerf = 3;
  auto sheet = [](const char* id, std::uint64_t w, std::uint64_t h, std::uint64_t cost) {
    nesting_core::StockSheetType s;
    s.id = id;
    s.width = w;
    s.height = h;
    s.cost_micros = cost;
    return s;
  };
  p.stock.push_back(sheet("large", 2800, 2070, 4000000));
  if (stock_types > 1) p.stock.push_back(sheet("small", 1250, 1000, 1000000));
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < types; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    nesting_core::PartType t;
    t.id = "t" + std::to_string(i);
    t.label = t.id;
    t.width = 90 + (x >> 33) % 700;
    t.height = 60 + (x >> 17) % 450;
    t.quantity = copies;
    t.rotation_allowed = i % 4 != 0;
    p.parts.push_back(std::move(t));
  }
  return p;
}

struct OrderCase {
  const char* name;
  std::size_t types;
  std::uint32_t copies;
  int stock_types;
};
constexpr OrderCase kOrders[] = {
    {"20x3_one_sheet", 20, 3, 1},
    {"20x3_two_sheets", 20, 3, 2},
    {"40x4_two_sheets", 40, 4, 2},
    {"80x3_two_sheets", 80, 3, 2},
};

// (unplaced, cost, sheets): the order in which layouts are compared here.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> rank(const nesting_core::SolveResultWire& r) {
  return {r.unplaced_part_ids.size(), r.metrics.material_cost_micros, r.metrics.used_sheet_count};
}

void put(benchmark::State& bench, const std::string& prefix, const nesting_core::SolveResultWire& r) {
  bench.counters[prefix + "sheets"] = static_cast<double>(r.metrics.used_sheet_count);
  bench.counters[prefix + "cost"] = static_cast<double>(r.metrics.material_cost_micros) / 1e6;
  bench.counters[prefix + "unplaced"] = static_cast<double>(r.unplaced_part_ids.size());
  bench.counters[prefix + "util_ppm"] = static_cast<double>(r.metrics.utilization_ppm);
}

void BM_TreePackerProfile(benchmark::State& bench) {
  const OrderCase& c = kOrders[bench.range(0)];
  const auto profile = static_cast<SolveProfile>(bench.range(1));
  const NestingProjectWire project = order(c.types, c.copies, c.stock_types);
  auto exe = st::resolve_treepacker_runtime(st::TreePackerKind::rectangle, std::nullopt);
  if (!exe) {
    bench.SkipWithError(exe.error().text.c_str());
    return;
  }
  const fs::path work = fs::temp_directory_path() / ("brivane-bench-tp-" + std::to_string(::getpid()));
  std::atomic<bool> cancel{false};
  nesting_core::SolveResultWire layout;
  for (auto _ : bench) {
    auto out = ex::run_treepacker_rectangle(project, *exe, work, profile, cancel, std::nullopt);
    if (!out) {
      bench.SkipWithError(out.error().c_str());
      return;
    }
    layout = std::move(out->layout);
  }
  fs::remove_all(work);
  if (!layout.validation.valid) bench.SkipWithError("the solver's layout did not validate");
  put(bench, "tp_", layout);

  // The best decoder baseline (timed apart, outside the loop).
  const auto started = std::chrono::steady_clock::now();
  std::optional<nesting_core::SolveResultWire> best;
  for (std::uint8_t mode = 0; mode < 3; ++mode) {
    auto decoded = nesting_core::decode_rectangle_layout(project, mode);
    if (decoded && (!best || rank(*decoded) < rank(*best))) best = std::move(*decoded);
  }
  const double baseline_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (best) put(bench, "base_", *best);
  bench.counters["base_ms_all3"] = baseline_ms;
  bench.SetLabel(std::string(c.name) + "/" +
                 (profile == SolveProfile::quick ? "quick" : profile == SolveProfile::standard ? "standard" : "strong"));
}

void profile_args(benchmark::internal::Benchmark* b) {
  for (int o = 0; o < static_cast<int>(std::size(kOrders)); ++o) {
    for (int p = 0; p < 3; ++p) b->Args({o, p});
  }
}
BENCHMARK(BM_TreePackerProfile)->Apply(profile_args)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
