// Fixed work of three polygon building blocks: the union, intersection and difference of many
// separate and a few touching polygons; solutions of many items built and appended bin by bin;
// and a solution pool fed a fixed stream of solutions. Each benchmark prints one fingerprint of
// every vertex, figure and comment it got: a faster build must print the same value.
//
//   build/bench/bench_treepacker_shape_work
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "fingerprint.hpp"
#include "treepacker/irregular/instance.hpp"
#include "treepacker/irregular/solution.hpp"
#include "treepacker/shape/boolean.hpp"
#include "treepacker/solution_pool.hpp"

namespace {

using bench::Fingerprint;

namespace irregular = treepacker::irregular;

// Takes the exact bit pattern, so a change in the last bit of a coordinate counts, and 0.0 and
// -0.0 differ although they compare equal.
void add_double(Fingerprint& f, double v) { f.add(std::bit_cast<std::uint64_t>(v)); }

// The counts of shapes, elements and holes go in ahead of their contents, so the grouping is part
// of the fingerprint and not just the coordinates. Both ends of each element are added, so a
// corner shared by two elements enters twice.
void add_shapes(Fingerprint& f, const std::vector<shape::ShapeWithHoles>& shapes) {
  f.add(shapes.size());
  for (const auto& s : shapes) {
    auto add_shape = [&](const shape::Shape& p) {
      f.add(p.elements.size());
      for (const auto& e : p.elements) {
        add_double(f, e.start.x);
        add_double(f, e.start.y);
        add_double(f, e.end.x);
        add_double(f, e.end.y);
      }
    };
    add_shape(s.shape);
    f.add(s.holes.size());
    for (const auto& h : s.holes) add_shape(h);
  }
}

void report(const char* name, const Fingerprint& f) {
  std::printf("%s fingerprint %016llx\n", name, static_cast<unsigned long long>(f.h));
  // Flushed at once so that the line keeps its place among the benchmark library's own output.
  std::fflush(stdout);
}

// `count` squares on a grid with gaps, every fifth one overlapping its right neighbour.
std::vector<shape::ShapeWithHoles> scattered(std::int64_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<shape::ShapeWithHoles> out;
  // Columns of a nearly square grid, rounded up so that all shapes fit: 300 shapes need 18
  // columns, 1200 need 35.
  const auto side = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (std::int64_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i % side) * 10, y = static_cast<double>(i / side) * 10;
    // Cells are 10 apart. A width of 14 reaches 4 into the next cell, so shape 0 covers x from 0
    // to 14 and shape 1 starts at 10. The other widths and all heights are 4 to 7, so rows never
    // meet. Wide shapes draw no random width, which shifts the draws that follow.
    const double w = i % 5 == 0 ? 14 : 4 + static_cast<double>(rng() % 4), h = 4 + static_cast<double>(rng() % 4);
    out.push_back({shape::build_polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}), {}});
  }
  return out;
}

void BM_BooleanManyShapes(benchmark::State& state) {
  const auto count = state.range(0);
  Fingerprint f;
  for (auto _ : state) {
    const auto a = scattered(count, 1);
    add_shapes(f, shape::compute_union(a));
    // The cover encloses the whole grid: 1200 shapes reach at most x = 354 and y = 347. Starting
    // at -1 keeps the first shape, which has a corner at 0, 0, off the cover's edge.
    std::vector<shape::ShapeWithHoles> cover{{shape::build_polygon({{-1, -1}, {400, -1}, {400, 400}, {-1, 400}}), {}}};
    add_shapes(f, shape::compute_difference(cover, a));
    // Shape 0 is a wide one, so this pair does overlap, in a strip from x = 10 to x = 14.
    std::vector<shape::ShapeWithHoles> pair = {a[0], a[1]};
    add_shapes(f, shape::compute_intersection(pair));
  }
  report("boolean", f);
}
// The fingerprint gathers over the whole loop, so the iteration count must be fixed; a count
// chosen by the library would change the printed value. One line is printed for each argument, in
// this order.
BENCHMARK(BM_BooleanManyShapes)->Arg(300)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond);

// The union and the intersection alone, where every separate shape is a component of its own.
void BM_UnionManySeparateShapes(benchmark::State& state) {
  const auto count = state.range(0);
  Fingerprint f;
  for (auto _ : state) {
    // Another seed than in BM_BooleanManyShapes, so the sizes differ while the grid and its
    // overlaps follow the same rule.
    const auto a = scattered(count, 2);
    add_shapes(f, shape::compute_union(a));
    add_shapes(f, shape::compute_boolean_operation(a, shape::BooleanOperation::Intersection, 1, {}));
  }
  report("union", f);
}
BENCHMARK(BM_UnionManySeparateShapes)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

irregular::Instance many_items_instance() {
  irregular::InstanceBuilder b;
  b.set_objective(treepacker::Objective::BinPackingWithLeftovers);
  const auto bin = b.add_bin_type(shape::build_polygon({{0, 0}, {3000, 0}, {3000, 1500}, {0, 1500}}));
  b.set_bin_type_copies(bin, 400);
  for (int t = 0; t < 8; ++t) {
    std::vector<shape::Point> v;
    // Runs from 24 corners for type 0 to 80 for type 7. It stays even, so the alternating radius
    // below also alternates across the closing edge.
    const int corners = 24 + 8 * t;
    for (int k = 0; k < corners; ++k) {
      // Odd corners lie 6 further out than even ones, which gives a star outline with real
      // notches: radii 20 and 26 for type 0, 55 and 61 for type 7.
      const double a = 2 * M_PI * k / corners, r = 20 + 5 * t + (k % 2 == 0 ? 0 : 6);
      v.push_back({r * std::cos(a), r * std::sin(a)});
    }
    irregular::ItemShape s;
    s.shape.shape = shape::build_polygon(v);
    const auto id = b.add_item_type({s});
    b.set_item_type_copies(id, 4000);
    // These three rotations are the ones one_bin cycles through, with the mirror only at 45
    // degrees; change both places together.
    b.add_item_type_allowed_rotation(id, 0, 0, false);
    b.add_item_type_allowed_rotation(id, 90, 90, false);
    b.add_item_type_allowed_rotation(id, 45, 45, true);
  }
  return b.build();
}

// Takes totals and extents only, not the single placements, so layouts that agree in these six
// figures add the same values.
void add_solution(Fingerprint& f, const irregular::Solution& s) {
  f.add(static_cast<std::uint64_t>(s.number_of_bins()));
  f.add(static_cast<std::uint64_t>(s.number_of_items()));
  add_double(f, s.x_max());
  add_double(f, s.y_max());
  add_double(f, s.profit());
  f.add(s.feasible() ? 1 : 0);
}

// One bin of `items` items in rows, angles and mirrors cycling through the allowed ones.
irregular::Solution one_bin(const irregular::Instance& in, std::int64_t items, std::uint64_t seed) {
  irregular::SolutionBuilder b(in);
  const auto bin = b.add_bin(0, 1);
  const double angles[] = {0, 90, 45};
  for (std::int64_t i = 0; i < items; ++i) {
    // The seed is a plain offset, not a random seed: with seed 1, item 0 starts at index 1, which
    // is 90 degrees. Index 2 is the mirrored 45 degrees.
    const auto r = static_cast<std::size_t>((i + static_cast<std::int64_t>(seed)) % 3);
    // The type changes every seven items: item 14 with seed 2 gets (2 + 2) % 8 = 4. As seven is no
    // multiple of three, the rotations start differently from run to run. Positions follow a grid
    // of 40 columns, 70 apart, whatever the type.
    b.add_item(bin, static_cast<irregular::ItemTypeId>((i / 7 + static_cast<std::int64_t>(seed)) % 8),
               {static_cast<double>(i % 40) * 70, static_cast<double>(i / 40) * 70}, angles[r], r == 2, false);
  }
  return b.build();
}

void BM_SolutionAccounting(benchmark::State& state) {
  const irregular::Instance in = many_items_instance();
  Fingerprint f;
  for (auto _ : state) {
    irregular::Solution total(in);
    for (std::uint64_t round = 0; round < 60; ++round) {
      const irregular::Solution bin = one_bin(in, 800, round);
      add_solution(f, bin);
      total.append_bin(bin, 0, 1, {}, {});
      // The running total is recorded after each append, so a deviation in an intermediate state
      // counts even if the final figures agree.
      add_solution(f, total);
    }
  }
  report("solution_accounting", f);
}
BENCHMARK(BM_SolutionAccounting)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SolutionPool(benchmark::State& state) {
  const irregular::Instance in = many_items_instance();
  // The solutions are built before the loop, so only the pool and the fingerprinting are timed.
  std::vector<irregular::Solution> stream;
  for (std::uint64_t k = 0; k < 200; ++k) {
    irregular::SolutionBuilder b(in);
    // Solutions have 1, 2 or 3 bins in turn: k = 5 has 3.
    for (std::uint64_t bins = 0; bins < 1 + k % 3; ++bins) {
      const auto bin = b.add_bin(0, 1);
      // Each solution lies 3 units higher per step of k, so those with equal bin counts still
      // differ: k = 6 lies 9 above k = 3.
      for (std::int64_t i = 0; i < 1500; ++i)
        b.add_item(bin, static_cast<irregular::ItemTypeId>(i % 8),
                   {static_cast<double>(i % 40) * 70, static_cast<double>(i / 40) * 70 + static_cast<double>(k) * 3}, 0,
                   false, false);
    }
    stream.push_back(b.build());
  }
  Fingerprint f;
  for (auto _ : state) {
    // Each size starts with an empty pool and gets the same stream; both go into one fingerprint.
    for (const std::int64_t size : {1, 4}) {
      treepacker::SolutionPool<irregular::Solution> pool(in, size);
      // Each solution once in the order made, then once in reverse.
      for (std::uint64_t round = 0; round < 2 * stream.size(); ++round) {
        // With 200 solutions, rounds 0 to 199 run forward, round 200 takes index 199 again and
        // round 399 takes index 0. The second half therefore offers the pool nothing but repeats.
        const auto& s = stream[round < stream.size() ? round : 2 * stream.size() - 1 - round];
        // The result is shifted by one before the cast, so -1 would enter as 0. The round number
        // in the comment tells the two offers of the same solution apart.
        f.add(static_cast<std::uint64_t>(pool.add(s, "round " + std::to_string(round)) + 1));
        add_solution(f, pool.best());
        add_solution(f, pool.worst());
        // The cast to unsigned char keeps the value independent of whether plain char is signed.
        for (const char c : pool.best_comment()) f.add(static_cast<unsigned char>(c));
        for (const char c : pool.worst_comment()) f.add(static_cast<unsigned char>(c));
      }
    }
  }
  report("solution_pool", f);
}
BENCHMARK(BM_SolutionPool)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
