// Reading and writing a rectangle order of about 2 MiB: one-pass text reader, text writer, and
// the value-tree round trip that a calculation's order copy takes.
#include <benchmark/benchmark.h>

#include <string>

#include "nesting_core/model.hpp"
#include "platform/json.hpp"

namespace {

// An order whose written text is just under `bytes`.
nesting_core::NestingProjectWire make_order(std::size_t bytes) {
  nesting_core::NestingProjectWire order;
  order.id = "bench-order";
  order.kerf = 3;
  order.machine.cut_speed_units_per_minute = 12000;
  for (int i = 0; i < 8; ++i) {
    nesting_core::StockSheetType s;
    s.id = "stock-" + std::to_string(i);
    s.material_id = "birch";
    s.width = 2800;
    s.height = 2070;
    s.margins = {10, 10, 10, 10};
    order.stock.push_back(s);
  }
  // Starts from the length of the order without parts. Each part then adds only its own text,
  // which avoids writing the whole growing order again at every step.
  std::size_t size = nesting_core::write_nesting_project_json(order).size();
  // The margin of 400 leaves room for the last part, whose text must stay shorter than that for
  // the total to end below bytes. The subtraction is unsigned, so bytes must be at least 400.
  for (int i = 0; size < bytes - 400; ++i) {
    nesting_core::PartType p;
    p.id = "part-" + std::to_string(i);
    // The quotes inside the label make the writer escape and the reader unescape in every part.
    p.label = "Cabinet side \"" + std::to_string(i) + "\"";
    p.width = 100 + static_cast<std::uint64_t>(i % 900);
    p.height = 50 + static_cast<std::uint64_t>(i % 700);
    p.quantity = 1 + static_cast<std::uint32_t>(i % 5);
    p.rotation_allowed = i % 2 == 0;
    p.grain_direction = i % 3 == 0 ? nesting_core::GrainDirection::along_width : nesting_core::GrainDirection::none;
    p.order_id = "customer-" + std::to_string(i % 40);
    // The extra 1 stands for the comma between parts.
    size += platform::to_json_text(p).size() + 1;
    order.parts.push_back(std::move(p));
  }
  return order;
}

// Built on the first call and then shared by reference, so the benchmarks here all work on one
// identical order.
const nesting_core::NestingProjectWire& order() {
  static const auto o = make_order(platform::kMaxOutsideDocumentBytes);
  return o;
}

void BM_ReadOrderText(benchmark::State& state) {
  const std::string text = nesting_core::write_nesting_project_json(order());
  for (auto _ : state) {
    // The reader gets the same byte figure that make_order aims to stay under.
    auto r = nesting_core::read_nesting_project_json(text, {platform::kMaxOutsideDocumentBytes});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::to_string(order().parts.size()) + " part types, " + std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ReadOrderText)->Unit(benchmark::kMillisecond);

void BM_WriteOrderText(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = nesting_core::write_nesting_project_json(order());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteOrderText)->Unit(benchmark::kMillisecond);

// The same into a buffer kept between writes: the writer alone, without growing a fresh text.
void BM_WriteOrderTextReusedBuffer(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    // Clearing drops the contents but in the common standard libraries keeps the capacity, so
    // later passes don't have to grow the buffer. It also keeps writes from piling up, which
    // leaves text.size() after the loop as the length of one order.
    text.clear();
    platform::write_json(text, order());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteOrderTextReusedBuffer)->Unit(benchmark::kMillisecond);

// Parses the same text as BM_ReadOrderText but stops at the generic tree, so the two rates can be
// compared directly.
void BM_ParseOrderIntoValueTree(benchmark::State& state) {
  const std::string text = nesting_core::write_nesting_project_json(order());
  for (auto _ : state) {
    auto tree = platform::parse_json_value(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOrderIntoValueTree)->Unit(benchmark::kMillisecond);

void BM_OrderValueTreeRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = nesting_core::nesting_project_to_json_value(order());
    // The tree is moved into the reader, so each iteration has to build a new one. No byte rate is
    // set because no text is involved.
    auto back = nesting_core::read_nesting_project_value(std::move(tree));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_OrderValueTreeRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
