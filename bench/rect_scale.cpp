// The rectangle decoders and the layout validator on large orders: 1,000 / 10,000 / 100,000
// part instances on one 3000 × 1500 stock type, rotation allowed, in two size families (parts of
// 1–10 % of each side; parts of 1–10 % of the sheet's area), plus 32,000 equal small parts on one
// large sheet and an order at the 1,000,000-instance limit (run those with a filter, e.g.
// --benchmark_filter=Million).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

#include "nesting_core/decode.hpp"
#include "nesting_core/validate.hpp"

namespace {

using nesting_core::NestingProjectWire;

// The values travel as the first benchmark argument and are cast back from state.range(0). The
// 64-bit underlying type matches the benchmark's argument type.
enum Family : std::int64_t { kSides = 0, kAreas = 1, kSmallOnBig = 2 };

NestingProjectWire make_order(Family family, std::size_t instances) {
  // Multiplying by 3 leaves room for the three family values, so two families of equal size get
  // different seeds: 1,000 instances give 3000 for sides and 3001 for areas.
  std::mt19937_64 rng(instances * 3 + static_cast<std::size_t>(family));
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  NestingProjectWire p;
  p.id = "bench";
  nesting_core::StockSheetType s;
  s.id = "board";
  // This family draws nothing at random. A 100000 sheet holds 10,000 chips of side 10 along each
  // edge, so 32,000 of them take up only a tiny part of it.
  if (family == kSmallOnBig) {
    s.width = 100000;
    s.height = 100000;
    p.stock.push_back(s);
    nesting_core::PartType part;
    part.id = "chip";
    part.width = 10;
    part.height = 10;
    part.quantity = static_cast<std::uint32_t>(instances);
    p.parts.push_back(part);
    return p;
  }
  p.kerf = 3;
  s.width = 3000;
  s.height = 1500;
  s.margins = {10, 10, 10, 10};
  p.stock.push_back(s);
  std::size_t made = 0;
  for (std::size_t t = 0; made < instances; ++t) {
    nesting_core::PartType part;
    part.id = "P" + std::to_string(t);
    if (family == kSides) {
      part.width = pick(30, 300);
      part.height = pick(15, 150);
    } else {
      // The draw becomes 0.01 to 0.1 of the sheet, an area of 45,000 to 450,000.
      const double area = static_cast<double>(pick(1000, 10000)) * 1e-5 * 3000.0 * 1500.0;
      const double aspect = static_cast<double>(pick(50, 200)) / 100.0;
      // Width is the root of area times aspect, and height is the area divided by the truncated
      // width, which keeps the product close to the drawn area. For 450,000 and aspect 2 that
      // gives 948 by 474. At these ranges no side comes near the caps of 2900 and 1400.
      part.width = std::min<std::uint64_t>(2900, static_cast<std::uint64_t>(std::sqrt(area * aspect)));
      part.height = std::min<std::uint64_t>(1400, static_cast<std::uint64_t>(area / static_cast<double>(part.width)));
    }
    // The cap makes the quantities end exactly at the requested number of instances.
    part.quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(pick(1, 10), instances - made));
    part.rotation_allowed = true;
    made += part.quantity;
    p.parts.push_back(part);
  }
  return p;
}

// The library may call a benchmark function several times for one row while it settles the
// iteration count, and the cache spares a rebuild each time. References stay valid because
// std::map doesn't move its entries when others are added.
const NestingProjectWire& order(Family family, std::size_t instances) {
  static std::map<std::pair<Family, std::size_t>, NestingProjectWire> cache;
  auto [it, fresh] = cache.try_emplace({family, instances});
  if (fresh) it->second = make_order(family, instances);
  return it->second;
}

void decode(benchmark::State& state, std::uint8_t mode) {
  const auto& project = order(static_cast<Family>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::size_t sheets = 0;
  for (auto _ : state) {
    auto result = nesting_core::decode_rectangle_layout(project, mode);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    sheets = result->sheets.size();
    benchmark::DoNotOptimize(result);
  }
  // An item here is a part instance, so the rate can be compared across order sizes.
  state.SetItemsProcessed(state.iterations() * state.range(1));
  state.SetLabel(std::to_string(sheets) + " sheets");
}

void BM_MaxRects(benchmark::State& state) { decode(state, 0); }
void BM_Skyline(benchmark::State& state) { decode(state, 1); }
void BM_Guillotine(benchmark::State& state) { decode(state, 2); }

// The validator on a guillotine decode of the order (made once, outside the timing).
void BM_ValidateLayout(benchmark::State& state) {
  const auto& project = order(static_cast<Family>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  static std::map<std::pair<std::int64_t, std::int64_t>, nesting_core::SolveResultWire> results;
  auto [it, fresh] = results.try_emplace({state.range(0), state.range(1)});
  if (fresh) {
    auto result = nesting_core::decode_rectangle_layout(project, 2);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    // Moving the decoded layout into the static map lets repeated calls for the same row validate
    // it without decoding again.
    it->second = std::move(*result);
  }
  bool valid = false;
  for (auto _ : state) {
    auto report = nesting_core::validate_rectangle_layout(project, it->second);
    valid = report.valid;
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
  state.SetLabel(valid ? "valid" : "INVALID");
}

void families(benchmark::internal::Benchmark* b) {
  for (std::int64_t family : {kSides, kAreas}) {
    for (std::int64_t n : {1000, 10000, 100000}) b->Args({family, n});
  }
  b->Args({kSmallOnBig, 32000});
  // CPU time is taken over the whole process, so work on other threads counts too, while wall time
  // decides the iteration count and the rates.
  b->ArgNames({"family", "instances"})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_MaxRects)->Apply(families);
BENCHMARK(BM_Skyline)->Apply(families);
BENCHMARK(BM_Guillotine)->Apply(families);
BENCHMARK(BM_ValidateLayout)->Apply(families);

void million(benchmark::internal::Benchmark* b) {
  // A fixed single iteration keeps the library from repeating a decode of this size. The three
  // benchmarks share one cached order.
  b->Args({kSides, 1000000})->ArgNames({"family", "instances"})->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_MaxRects)->Apply(million)->Name("Million/MaxRects");
BENCHMARK(BM_Skyline)->Apply(million)->Name("Million/Skyline");
BENCHMARK(BM_Guillotine)->Apply(million)->Name("Million/Guillotine");

}  // namespace
