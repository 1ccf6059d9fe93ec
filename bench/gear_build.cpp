// The native instance of the gear order (20 copies of a 250-tooth gear, 1,000 vertices, in
// quarter turns on one 60,000 x 60,000 stock type): the TreePacker text the refined polygon
// solver hands its native session, built as a session builds it, and then the lattice patterns
// that a session no longer asks for; and the no-fit polygon of the gear's scaled outline with
// itself and with its half turn, the unit of that lattice build. Each benchmark prints one
// fingerprint of every value it computed (every lattice pattern, every element of every no-fit
// polygon): a faster build must print the same. The Refined rows solve the order "quick" on each
// path under a limit (0: none) and tell whether the refined result is never worse than its own
// first decode (`never_worse` 1).
//
//   build/bench/bench_gear_build --benchmark_filter='Build|NoFit'
//   build/bench/bench_gear_build --benchmark_filter=Refined
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../nesting_irregular/tests/core_fixture.hpp"
#include "fingerprint.hpp"
#include "nesting_refined_irregular/records.hpp"
#include "nesting_refined_irregular/solve_settings.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "platform/json_value.hpp"
#include "treepacker/irregular/instance.hpp"
#include "treepacker/shape/no_fit_polygon.hpp"

namespace {

namespace irregular = treepacker::irregular;
using bench::Fingerprint;

void add_double(Fingerprint& f, double v) { f.add(std::bit_cast<std::uint64_t>(v)); }
void add_point(Fingerprint& f, const shape::Point& p) {
  add_double(f, p.x);
  add_double(f, p.y);
}

void add_shape(Fingerprint& f, const shape::Shape& s) {
  f.add(s.is_path ? 1 : 0);
  f.add(s.elements.size());
  for (const shape::ShapeElement& e : s.elements) {
    f.add(static_cast<std::uint64_t>(e.type));
    f.add(static_cast<std::uint64_t>(e.orientation));
    add_point(f, e.start);
    add_point(f, e.end);
    add_point(f, e.center);
  }
}

void add_shapes(Fingerprint& f, const std::vector<shape::ShapeWithHoles>& shapes) {
  f.add(shapes.size());
  for (const shape::ShapeWithHoles& s : shapes) {
    add_shape(f, s.shape);
    f.add(s.holes.size());
    for (const shape::Shape& h : s.holes) add_shape(f, h);
  }
}

void add_patterns(Fingerprint& f, const std::vector<irregular::ItemTypeLatticePattern>& patterns) {
  f.add(patterns.size());
  for (const irregular::ItemTypeLatticePattern& p : patterns) {
    f.add(p.items.size());
    for (const irregular::FixedItem& i : p.items) {
      f.add(static_cast<std::uint64_t>(i.item_type_id));
      add_point(f, i.bl_corner);
      add_double(f, i.angle);
      f.add(i.mirror ? 1 : 0);
    }
    add_point(f, p.lattice_vector_1);
    add_point(f, p.lattice_vector_2);
    for (double v : {p.x_min, p.x_max, p.y_min, p.y_max}) add_double(f, v);
  }
}

namespace nri = nesting_refined_irregular;

nesting_irregular::IrregularNestingProject gear_order(int copies, int teeth) {
  const std::vector<std::int32_t> quarter_turns{0, 90000, 180000, 270000};
  return core_test::project_with({core_test::stock("S", 60000, 60000)},
                                 {core_test::part("G", core_test::gear(teeth, 4200, 3900),
                                                  static_cast<std::uint32_t>(copies), quarter_turns)});
}

// The gear order's TreePacker text with `copies` copies (at most 16 builds no lattice patterns)
// of a gear of `teeth` teeth.
platform::JsonValue gear_instance(int copies, int teeth = 250) {
  auto instance = nri::patch_treepacker_spacing(gear_order(copies, teeth));
  if (!instance) return {};
  return std::move(*instance);
}

irregular::Instance build(const platform::JsonValue& text) {
  irregular::InstanceBuilder builder;
  builder.read_json(text);
  return builder.build();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// With BRIVANE_BENCH_GEAR_TEXT set, the instance text is also written to that file, for a
// profiler's own driver.
void BM_GearInstanceBuild(benchmark::State& state) {
  const platform::JsonValue text = gear_instance(20);
  if (text.is_null()) {
    state.SkipWithError("no instance");
    return;
  }
  if (const char* path = std::getenv("BRIVANE_BENCH_GEAR_TEXT")) {
    if (std::FILE* out = std::fopen(path, "w")) {
      const std::string t = platform::json_value_text(text);
      std::fwrite(t.data(), 1, t.size(), out);
      std::fclose(out);
    }
  }
  Fingerprint f;
  double build_s = 0;
  double lattice_s = 0;
  std::size_t patterns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    irregular::Instance instance = build(text);
    build_s += seconds_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    instance.compute_missing_lattice_patterns();
    lattice_s += seconds_since(t1);
    for (const irregular::ItemType& it : instance.item_types()) {
      add_patterns(f, it.lattice_patterns);
      patterns += it.lattice_patterns.size();
    }
  }
  state.counters["patterns"] = static_cast<double>(patterns);
  state.counters["build_s"] = build_s;
  state.counters["lattice_s"] = lattice_s;
  std::printf("gear instance build fingerprint %016llx\n", static_cast<unsigned long long>(f.h));
  std::fflush(stdout);
}
BENCHMARK(BM_GearInstanceBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arguments: 0, the gear against itself at 0 degrees, or 1, the gear at 0 against the gear at
// 180 degrees; the number of teeth (250: the order's gear, 100: a quicker one).
void BM_GearNoFitPolygon(benchmark::State& state) {
  const platform::JsonValue text = gear_instance(16, static_cast<int>(state.range(1)));
  if (text.is_null()) {
    state.SkipWithError("no instance");
    return;
  }
  const irregular::Instance instance = build(text);
  const shape::ShapeWithHoles a = irregular::lattice_item_shape(instance, 0, {0, false});
  const shape::ShapeWithHoles b = irregular::lattice_item_shape(instance, 0, {state.range(0) == 0 ? 0.0 : 180.0, false});
  Fingerprint f;
  std::size_t elements = 0;
  for (auto _ : state) {
    const std::vector<shape::ShapeWithHoles> nfp = shape::no_fit_polygon(a, b);
    add_shapes(f, nfp);
    for (const shape::ShapeWithHoles& s : nfp) {
      elements += s.shape.elements.size();
      for (const shape::Shape& h : s.holes) elements += h.elements.size();
    }
  }
  state.counters["pieces"] = static_cast<double>(shape::decompose_into_convex_pieces(a).size());
  state.counters["elements"] = static_cast<double>(elements);
  std::printf("gear no-fit polygon %lld/%lld fingerprint %016llx\n", static_cast<long long>(state.range(0)),
              static_cast<long long>(state.range(1)), static_cast<unsigned long long>(f.h));
  std::fflush(stdout);
}
BENCHMARK(BM_GearNoFitPolygon)->Args({0, 100})->Args({1, 100})->Args({0, 250})->Args({1, 250})->Iterations(1)->Unit(benchmark::kMillisecond);

std::uint64_t fixed_keys() { return 0x1234567890abcdefULL; }

// The order solved "quick" on one path (0 native, 1 local) under a limit in seconds (0: none).
void BM_GearRefinedQuick(benchmark::State& state) {
  nri::IrregularSolveOptions options;
  options.key_source = &fixed_keys;
  options.path = state.range(0) == 0 ? nri::IrregularSolvePath::Native : nri::IrregularSolvePath::Local;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<nri::Instant> deadline;
    if (state.range(1) > 0) deadline = options.clock() + std::chrono::seconds(state.range(1));
    auto out = nri::solve_refined_irregular(gear_order(20, 250), nri::RefinedProfile::quick, 2026, nullptr, nullptr,
                                            nullptr, nullptr, deadline, nullptr, options);
    state.counters["wall_s"] = seconds_since(t0);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    const nri::IrregularStateScore first = nri::score_of_layout(out->initial_layout);
    state.counters["first_sheets"] = static_cast<double>(first.used_sheet_count);
    state.counters["first_placed"] = static_cast<double>(first.placed_part_count);
    state.counters["sheets"] = static_cast<double>(out->best_evaluation.used_sheet_count);
    state.counters["placed"] = static_cast<double>(out->best_evaluation.placed_part_count);
    state.counters["never_worse"] = nri::irregular_evaluation_is_better(first, out->best_evaluation) ? 0 : 1;
    state.SetLabel(out->refined_layout.result.decoder);
  }
}
BENCHMARK(BM_GearRefinedQuick)->Args({0, 10})->Args({1, 10})->Args({0, 0})->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
