// The extreme-point decoder on Random Factory orders: decodes per second (one thread, and three
// threads decoding programs of one order at once), and the quality of the identity program's
// packing against the container-volume bound (total box volume over one container's volume).
//
//   build/bench/bench_box_decoder --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "box_orders.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/random_factory.hpp"

namespace {

using namespace packing_box;

BoxProject order_of(RandomScenario scenario, std::uint64_t boxes) { return bench_box::random_order(scenario, boxes); }

// Programs of one order with shuffled sequences and genes, made outside the timed loop.
std::vector<PackingProgram> programs_of(const BoxProject& order, std::size_t count) {
  std::mt19937_64 rng(11);
  std::vector<PackingProgram> out;
  for (std::size_t i = 0; i < count; ++i) {
    PackingProgram p = identity_packing_program(order);
    if (i > 0) std::shuffle(p.sequence.begin(), p.sequence.end(), rng);
    for (auto& g : p.orientation_genes) g = i == 0 ? 0 : rng() % 6;
    p.rule = static_cast<std::uint8_t>(i % 12);
    out.push_back(std::move(p));
  }
  return out;
}

void Decode(benchmark::State& state, RandomScenario scenario) {
  const BoxProject order = order_of(scenario, static_cast<std::uint64_t>(state.range(0)));
  const auto programs = programs_of(order, 16);
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  std::uint64_t packed = 0, volume = 0, used = 0, bound = 0, decodes = 0;
  for (auto _ : state) {
    auto r = decode_packing_program(order, programs[next++ % programs.size()], PackingStop{});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->metrics.packed_volume);
    packed += r->metrics.packed_volume;
    volume += r->metrics.container_volume;
    used += r->metrics.used_containers;
    ++decodes;
  }
  std::uint64_t box_volume = 0;
  for (const auto& it : order.items) box_volume += it.dimensions.x * it.dimensions.y * it.dimensions.z * it.quantity;
  const std::uint64_t one = order.containers[0].dimensions.x * order.containers[0].dimensions.y * order.containers[0].dimensions.z;
  bound = (box_volume + one - 1) / one;
  state.counters["decodes/s"] = benchmark::Counter(static_cast<double>(decodes), benchmark::Counter::kIsRate);
  if (decodes == 0) return;
  // Quality figures are per decode: averaged over the threads, not summed.
  state.counters["util_ppm"] = benchmark::Counter(
      static_cast<double>(packed) * 1e6 / static_cast<double>(std::max<std::uint64_t>(volume, 1)),
      benchmark::Counter::kAvgThreads);
  state.counters["containers"] =
      benchmark::Counter(static_cast<double>(used) / static_cast<double>(decodes), benchmark::Counter::kAvgThreads);
  state.counters["volume_bound"] = benchmark::Counter(static_cast<double>(bound), benchmark::Counter::kAvgThreads);
}

void BM_DecodeMixed(benchmark::State& s) { Decode(s, RandomScenario::mixed); }
void BM_DecodeRepeated(benchmark::State& s) { Decode(s, RandomScenario::repeated); }
void BM_DecodeSmallParcels(benchmark::State& s) { Decode(s, RandomScenario::small_parcels); }
void BM_DecodeLegacy(benchmark::State& s) { Decode(s, RandomScenario::legacy); }

BENCHMARK(BM_DecodeMixed)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(3);
BENCHMARK(BM_DecodeRepeated)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Threads(1);
BENCHMARK(BM_DecodeSmallParcels)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Threads(1);
BENCHMARK(BM_DecodeLegacy)->Arg(40)->Arg(128)->Unit(benchmark::kMillisecond)->Threads(1);

}  // namespace
