// Decodes per second of the three rectangle decoders on seeded random orders of 50, 200 and
// 1,000 parts, with the sheets used printed beside the time.
#include <benchmark/benchmark.h>

#include <random>

#include "nesting_core/decode.hpp"

namespace {

// Generates a repeatable random order and times a full decode of it with one of three modes. The
// three benchmark functions differ only in the mode number given to decode, which builds the order
// before the timed loop. The generator is seeded with the part count, so at a given size the modes
// work on the same parts and their times and sheet counts can be compared.
nesting_core::NestingProjectWire random_order(std::size_t parts) {
  std::mt19937_64 rng(parts);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  nesting_core::NestingProjectWire p;
  p.id = "bench";
  p.kerf = 3;
  nesting_core::StockSheetType s;
  s.id = "board";
  s.width = 2800;
  s.height = 2070;
  s.cost_micros = 40'000'000;
  s.margins = {10, 10, 10, 10};
  p.stock.push_back(s);
  std::size_t made = 0;
  for (std::size_t t = 0; made < parts; ++t) {
    nesting_core::PartType part;
    part.id = "P" + std::to_string(t);
    part.width = pick(60, 900);
    part.height = pick(60, 700);
    // The last type is cut down so that the quantities add up to exactly the requested count: with
    // 48 of 50 made and a draw of 5, it gets 2.
    part.quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(pick(1, 6), parts - made));
    part.rotation_allowed = pick(0, 2) != 0;
    made += part.quantity;
    p.parts.push_back(part);
  }
  return p;
}

void decode(benchmark::State& state, std::uint8_t mode) {
  const auto project = random_order(static_cast<std::size_t>(state.range(0)));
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
  // An item here is one whole decode, not one part.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(sheets) + " sheets");
}

void BM_MaxRects(benchmark::State& state) { decode(state, 0); }
void BM_Skyline(benchmark::State& state) { decode(state, 1); }
void BM_Guillotine(benchmark::State& state) { decode(state, 2); }

BENCHMARK(BM_MaxRects)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skyline)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guillotine)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
