// Shape library: booleans (union, intersection, difference), trapezoidation and no-fit polygons
// of star-shaped polygons with 10, 100 and 1000 vertices (fixed seed), plus the convex no-fit
// polygon of two regular polygons of that size. The general no-fit polygon of two 1000-vertex
// stars is left out: its convex pieces pair up quadratically (minutes per call).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/no_fit_polygon.hpp"
#include "treepacker/shape/trapezoidation.hpp"

namespace {

using namespace shape;

ShapeWithHoles star(int n, double cx, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> radius(60, 100);
  std::vector<Point> pts;
  for (int k = 0; k < n; ++k) {
    const double a = k * 2 * std::numbers::pi / n;
    const double r = radius(rng);
    pts.push_back({cx + r * std::cos(a), r * std::sin(a)});
  }
  return {build_polygon(pts), {}};
}

Shape regular(int n, double r) {
  std::vector<Point> pts;
  for (int k = 0; k < n; ++k) {
    const double a = (k + 0.5) * 2 * std::numbers::pi / n;
    pts.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return build_polygon(pts);
}

void BM_Union(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto a = star(n, 0, 1);
  const auto b = star(n, 50, 2);
  for (auto _ : state) benchmark::DoNotOptimize(compute_union({a, b}));
  state.SetLabel(std::to_string(n) + " vertices each");
}

void BM_Intersection(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto a = star(n, 0, 1);
  const auto b = star(n, 50, 2);
  for (auto _ : state) benchmark::DoNotOptimize(compute_intersection({a, b}));
}

void BM_Difference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto a = star(n, 0, 1);
  const auto b = star(n, 50, 2);
  for (auto _ : state) benchmark::DoNotOptimize(compute_difference({a}, {b}));
}

void BM_Trapezoidation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto a = star(n, 0, 1);
  std::size_t count = 0;
  for (auto _ : state) {
    const auto t = trapezoidation(a);
    count = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.SetLabel(std::to_string(count) + " trapezoids");
}

void BM_GeneralNoFitPolygon(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto a = star(n, 0, 1);
  const auto b = star(n, 0, 2);
  for (auto _ : state) benchmark::DoNotOptimize(no_fit_polygon(a, b));
}

// A general fixed shape against a small convex orbiting one: the size that the lattice
// patterns and item spacings meet.
void BM_GeneralNoFitPolygonSmallOrbit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto a = star(n, 0, 1);
  const ShapeWithHoles b{regular(10, 20), {}};
  for (auto _ : state) benchmark::DoNotOptimize(no_fit_polygon(a, b));
}

void BM_ConvexNoFitPolygon(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Shape a = regular(n, 100);
  const Shape b = regular(n, 60);
  for (auto _ : state) benchmark::DoNotOptimize(no_fit_polygon(a, b));
}

BENCHMARK(BM_Union)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Intersection)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Difference)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Trapezoidation)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeneralNoFitPolygon)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneralNoFitPolygonSmallOrbit)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvexNoFitPolygon)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
