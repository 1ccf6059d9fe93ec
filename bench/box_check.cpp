// The independent result check of box packings on one large container: a full 30 × 30 × 30 grid
// of one box type (the job-limit rows' one-container order), 27,000 boxes on one floor, the same
// floor in rows of two heights, 135 columns of 200 boxes, and a staggered brick bond under
// partial-base support (two supporters and the centre test for every raised box). Each is a
// valid packing, so nothing ends the check early. The `PairsOrSweep` rows time the pair tests of
// one container of n boxes in each form, the pairwise one and the sweeps, on valid layouts of two
// shapes (layers of a grid with its last layer partly filled, and a brick bond under partial
// support): where the sweeps become the cheaper, `PairCheck::kPairwiseBoxes` belongs.
//
//   build/bench/bench_box_check --benchmark_counters_tabular=true
//   build/bench/bench_box_check --benchmark_filter=PairsOrSweep
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "packing_box/error.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/pair_check.hpp"
#include "packing_box/validate.hpp"

namespace {

using namespace packing_box;

enum class Shape { grid, floor, mixed_floor, columns, bricks };

struct Layout {
  BoxProject order;
  BoxResult result;
};

// nx × ny × nz boxes of dx × dy × dz in one container that holds them exactly. In the brick bond
// every layer above the floor holds one box fewer per row and every second one is shifted by a
// quarter of a box along x, so each raised box rests on one or two boxes with 75% of its base
// or more. The floor of mixed heights alternates rows of two box types, 100 and 150 mm high.
Layout layout_of(Shape shape) {
  std::uint64_t nx = 30, ny = 30, nz = 30, dx = 200, dy = 150, dz = 100;
  if (shape == Shape::floor || shape == Shape::mixed_floor) nx = 180, ny = 150, nz = 1, dx = 100, dy = 100, dz = 100;
  const bool mixed = shape == Shape::mixed_floor;
  if (shape == Shape::columns) nx = 15, ny = 9, nz = 200, dx = 100, dy = 100, dz = 100;
  const bool bricks = shape == Shape::bricks;
  Layout l;
  BoxProject& p = l.order;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "check-bench";
  p.support = bricks ? SupportPolicy{SupportMode::partial_base, 50} : SupportPolicy{SupportMode::full_base, 0};
  auto per_row = [&](std::uint64_t z) { return bricks && z > 0 ? nx - 1 : nx; };
  std::uint64_t count = 0;
  for (std::uint64_t z = 0; z < nz; ++z) count += per_row(z) * ny;
  p.items.push_back(BoxItem{"B", "B", {dx, dy, dz}, mixed ? count / 2 : count, 1, {BoxOrientation::xyz}});
  if (mixed) p.items.push_back(BoxItem{"H", "H", {dx, dy, dz * 3 / 2}, count / 2, 1, {BoxOrientation::xyz}});
  p.containers.push_back(ContainerType{"C", {dx * nx, dy * ny, (mixed ? dz * 3 / 2 : dz) * nz}, 1, 1'000'000, 1'000'000'000});
  PackedContainer pc{"C", 0, {}};
  pc.placements.reserve(count);
  std::uint64_t copy = 0, high = 0;
  for (std::uint64_t z = 0; z < nz; ++z) {
    const std::uint64_t shift = bricks && z % 2 == 1 ? dx / 4 : 0;
    for (std::uint64_t y = 0; y < ny; ++y) {
      for (std::uint64_t x = 0; x < per_row(z); ++x) {
        const ItemRef ref = mixed && y % 2 == 1 ? ItemRef{"H", high++} : ItemRef{"B", copy++};
        pc.placements.push_back({ref, BoxOrientation::xyz, {x * dx + shift, y * dy, z * dz}});
      }
    }
  }
  l.result = assemble_box_result(p, {pc}, {}, "extreme_points");
  return l;
}

void BM_BoxResultCheck(benchmark::State& state, Shape shape) {
  const Layout l = layout_of(shape);
  if (!l.result.validation.valid) {
    state.SkipWithError(join_errors(l.result.validation.errors).c_str());
    return;
  }
  for (auto _ : state) {
    const Validation v = validate_box_result(l.order, l.result, true);
    benchmark::DoNotOptimize(v.valid);
  }
  state.counters["boxes"] = static_cast<double>(l.result.metrics.packed_items);
}

// The check as a decode runs it, with a stop that never holds: how often it looks at the stop and
// the longest time between two looks (what a cancel or a deadline waits for at most).
struct LookClock {
  static inline std::uint64_t looks = 0;
  static inline platform::StopInstant last{};
  static inline std::chrono::nanoseconds longest{0};
  static platform::StopInstant now() {
    const auto t = platform::StopClock::now();
    if (looks++ > 0) longest = std::max<std::chrono::nanoseconds>(longest, t - last);
    last = t;
    return t;
  }
};

void BM_BoxResultCheckLooks(benchmark::State& state, Shape shape) {
  const Layout l = layout_of(shape);
  const PackingStop stop{nullptr, platform::StopInstant::max(), &LookClock::now};
  double looks = 0, longest_ms = 0;
  for (auto _ : state) {
    LookClock::looks = 0;
    LookClock::longest = std::chrono::nanoseconds{0};
    auto v = validate_box_result(l.order, l.result, true, stop);
    if (!v || !v->valid) {
      state.SkipWithError("the check of a valid packing failed");
      return;
    }
    looks = static_cast<double>(LookClock::looks);
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(LookClock::longest).count());
  }
  state.counters["looks"] = looks;
  state.counters["longest_between_looks_ms"] = longest_ms;
}

// n boxes of 200 × 150 × 100 in layers of 4 × 3 (the last one partly filled) under full-base
// support, or in a brick bond whose odd layers are shifted by a quarter box under partial support:
// every raised box rests on one or two boxes of the layer below.
std::vector<SpaceBox> small_container(std::uint64_t n, bool bricks) {
  std::vector<SpaceBox> out;
  const std::uint64_t dx = 200, dy = 150, dz = 100;
  for (std::uint64_t z = 0; out.size() < n; ++z) {
    const std::uint64_t shift = bricks && z % 2 == 1 ? dx / 4 : 0;
    for (std::uint64_t y = 0; y < 3 && out.size() < n; ++y)
      for (std::uint64_t x = 0; x < 4 && out.size() < n; ++x)
        out.push_back({x * dx + shift, y * dy, z * dz, x * dx + shift + dx, y * dy + dy, z * dz + dz});
  }
  return out;
}

void BM_PairsOrSweep(benchmark::State& state, bool pairwise, bool bricks) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<SpaceBox> boxes = small_container(n, bricks);
  const SupportPolicy support = bricks ? SupportPolicy{SupportMode::partial_base, 50} : SupportPolicy{SupportMode::full_base, 0};
  PairCheck check(PairCheck::kContactBatch, pairwise ? n : 0);
  std::vector<std::string> errors;
  for (auto _ : state) {
    errors.clear();
    CheckLook look(nullptr);
    const PairVerdict v = check.run(boxes, support, true, "C", 0, errors, look);
    if (v != PairVerdict::clear || !errors.empty()) {
      state.SkipWithError("the small container is not a valid packing");
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["boxes"] = static_cast<double>(n);
}

void pairs_or_sweep_sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {4, 8, 16, 32, 64, 96, 128, 192, 256}) b->Arg(n);
  b->Unit(benchmark::kNanosecond);
}

BENCHMARK_CAPTURE(BM_BoxResultCheck, grid_30x30x30, Shape::grid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheck, floor_180x150, Shape::floor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheck, floor_of_two_heights, Shape::mixed_floor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheck, columns_135x200, Shape::columns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheck, bricks_partial_base, Shape::bricks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheckLooks, grid_30x30x30, Shape::grid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheckLooks, floor_of_two_heights, Shape::mixed_floor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoxResultCheckLooks, bricks_partial_base, Shape::bricks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PairsOrSweep, pairwise/layers, true, false)->Name("PairsOrSweep/pairwise/layers")->Apply(pairs_or_sweep_sizes);
BENCHMARK_CAPTURE(BM_PairsOrSweep, sweep/layers, false, false)->Name("PairsOrSweep/sweep/layers")->Apply(pairs_or_sweep_sizes);
BENCHMARK_CAPTURE(BM_PairsOrSweep, pairwise/bricks, true, true)->Name("PairsOrSweep/pairwise/bricks")->Apply(pairs_or_sweep_sizes);
BENCHMARK_CAPTURE(BM_PairsOrSweep, sweep/bricks, false, true)->Name("PairsOrSweep/sweep/bricks")->Apply(pairs_or_sweep_sizes);

}  // namespace
