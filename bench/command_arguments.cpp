// Reading a command body with many distinct keys, as the shell does before the command's turn:
// the split into members (CommandArguments::parse) and one lookup, and the record layer's value
// tree of the same text. Time per key should stay flat from 10,000 to 1,000,000 keys.
#include <benchmark/benchmark.h>

#include <string>

#include "desktop/arguments.hpp"
#include "platform/json_value.hpp"

namespace {

// {"k0000000":0,"k0000001":1,...}: keys in an order that is not sorted, so no input order helps.
std::string many_keys_body(std::size_t keys) {
  std::string body = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    const std::size_t k = (i * 7919) % keys;
    if (i > 0) body += ',';
    body += "\"k" + std::to_string(k) + "\":" + std::to_string(i);
  }
  body += '}';
  return body;
}

void BM_CommandArgumentsParse(benchmark::State& state) {
  const auto keys = static_cast<std::size_t>(state.range(0));
  const std::string body = many_keys_body(keys);
  for (auto _ : state) {
    auto args = desktop::CommandArguments::parse("health", body, true);
    if (!args) state.SkipWithError("parse failed");
    auto value = args->u64("k1");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CommandArgumentsParse)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_JsonValueTree(benchmark::State& state) {
  const auto keys = static_cast<std::size_t>(state.range(0));
  const std::string body = many_keys_body(keys);
  for (auto _ : state) {
    auto tree = platform::parse_json_value(body);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys));
}
BENCHMARK(BM_JsonValueTree)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
