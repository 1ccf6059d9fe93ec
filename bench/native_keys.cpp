// Identities and keys of native polygon states: the state identity (sorted sheet keys folded
// into one fingerprint), the per-sheet content and canonical keys, and the sheet-key distance
// between two layouts, on synthetic layouts of 4 to 64 sheets of 24 placements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "nesting_refined_irregular/native/native_operators.hpp"

namespace {

using namespace nesting_refined_irregular;

// Builds synthetic layouts in memory and times the key, identity, distance and ordering functions
// on them. Each benchmark builds its input before its timing loop, so construction stays out of
// the figures, and reports its rate in sheets per second rather than calls. The sheets of one
// unshifted layout repeat the same types, orientations and positions, differing only in sheet
// index and instance numbers.
NativeState layout_state(std::size_t sheets, std::size_t per_sheet, std::int64_t shift) {
  auto layout = std::make_shared<IrregularDecodedLayout>();
  for (std::size_t k = 0; k < sheets; ++k) {
    IrregularSheetLayout s;
    s.sheet_index = k;
    s.stock_type_id = "sheet-3000x1500";
    s.width = 3000;
    s.height = 1500;
    for (std::size_t i = 0; i < per_sheet; ++i) {
      PolygonPlacement p;
      p.part_type_id = "part-" + std::to_string(i % 5);
      // The number runs on across sheets, so no instance id repeats in a layout: with 24 per
      // sheet, sheet 1 starts at "part-0#25".
      p.part_instance_id = p.part_type_id + "#" + std::to_string(k * per_sheet + i + 1);
      p.sheet_index = k;
      p.orientation_id = static_cast<std::uint16_t>(i % 4);
      // Only odd-numbered sheets take the shift. At 24 placements neither modulus wraps: the last
      // one, i = 23, lands at x 2231, y 1219 before the shift.
      p.translation = {static_cast<std::int64_t>((i * 97) % 2900) + shift * static_cast<std::int64_t>(k % 2),
                       static_cast<std::int64_t>((i * 53) % 1400)};
      s.placements.push_back(std::move(p));
    }
    layout->result.sheets.push_back(std::move(s));
  }
  NativeState st;
  st.layout = std::move(layout);
  // Must equal the placements built above, for example 4 * 24 = 96.
  st.node.info.number_of_items = static_cast<std::int32_t>(sheets * per_sheet);
  st.element_keys = empty_native_element_keys();
  return st;
}

void state_identity(benchmark::State& state) {
  const auto s = layout_state(static_cast<std::size_t>(state.range(0)), 24, 0);
  for (auto _ : state) benchmark::DoNotOptimize(native_state_identity(s));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(state_identity)->Arg(4)->Arg(16)->Arg(64);

void sheet_keys(benchmark::State& state) {
  const auto s = layout_state(static_cast<std::size_t>(state.range(0)), 24, 0);
  for (auto _ : state)
    for (const auto& sheet : s.sheets()) {
      // This key is given the placements alone, while the next one starts from the whole sheet.
      benchmark::DoNotOptimize(native_sheet_content_key(sheet.placements));
      benchmark::DoNotOptimize(native_sheet_key_element(native_sheet_key(sheet)));
    }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sheet_keys)->Arg(4)->Arg(16)->Arg(64);

void state_distance(benchmark::State& state) {
  const auto a = layout_state(static_cast<std::size_t>(state.range(0)), 24, 0);
  // With shift 7 the even sheets match those of a and the odd ones sit 7 further in x, so half the
  // sheets differ.
  const auto b = layout_state(static_cast<std::size_t>(state.range(0)), 24, 7);
  for (auto _ : state) benchmark::DoNotOptimize(native_problem_state_distance(a, b));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(state_distance)->Arg(4)->Arg(16)->Arg(64);

void improvement_order(benchmark::State& state) {
  const auto s = layout_state(static_cast<std::size_t>(state.range(0)), 24, 0);
  for (auto _ : state) benchmark::DoNotOptimize(sheet_improvement_order(s));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(improvement_order)->Arg(4)->Arg(64);

}  // namespace
