// Fixed work of the maximal-spaces search as the strong sheet search asks for it on small-part
// orders: queue 1,024 in one step, block limit 10,000, a node budget in place of the clock. One
// benchmark builds the block libraries alone (budget of one node), the other runs the search.
// Each prints a fingerprint of the placements and node counts: a faster build of the same search
// must print the same value. BRIVANE_BENCH_WIDE_ORDERS sets how many orders (default 3) and
// BRIVANE_BENCH_WIDE_NODES the node budget (default 20000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "fingerprint.hpp"
#include "treepacker_geometry/rect_native.h"

namespace {

using bench::Fingerprint;

struct Order {
  std::int64_t w = 3000, h = 1500;
  std::vector<NativeKnapsackItem> items;
};

// Sides from 1 % to 25 % of a 3000 × 1500 board, one to three copies, turns allowed, profit
// (w × h)^1.1 as the sheet search sets it.
Order order_for(std::uint64_t seed, int parts) {
  std::mt19937_64 rng(seed);
  Order o;
  for (int left = parts; left > 0;) {
    const int c = std::min(left, 1 + static_cast<int>(rng() % 3));
    left -= c;
    auto side = [&](std::int64_t s) {
      const std::int64_t lo = std::max<std::int64_t>(1, s * 10 / 1000), hi = std::max(lo, s * 250 / 1000);
      return lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
    };
    NativeKnapsackItem it{side(o.w), side(o.h), c, 0, 0};
    it.profit = std::pow(static_cast<double>(it.width) * static_cast<double>(it.height), 1.1);
    o.items.push_back(it);
  }
  return o;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

void run(benchmark::State& state, const char* name, std::int64_t budget) {
  Fingerprint f;
  std::uint64_t nodes = 0, blocks = 0;
  const int orders = env_int("BRIVANE_BENCH_WIDE_ORDERS", 3);
  for (auto _ : state)
    for (int i = 0; i < orders; ++i) {
      const Order o = order_for(7003 + static_cast<std::uint64_t>(i), 50 + 10 * (i % 3));
      NativeRectSession* s = tpg_rect_new_one_sheet_session(o.w, o.h, o.items.data(), o.items.size(), 0, 1);
      if (s == nullptr) {
        f.add(0xBAD);
        continue;
      }
      NativeSearchRequest rq{};
      rq.mode = 1;
      rq.guide = 4;
      rq.queue_size = 1024;
      rq.maximal_spaces_queue_size = 1024;
      rq.node_budget = budget;
      rq.block_limit = 10000;
      NativeSearchStats st{};
      NativeRectResult* r = tpg_rect_knapsack_search(s, &rq, nullptr, nullptr, &st);
      f.add(static_cast<std::uint64_t>(st.nodes));
      f.add(static_cast<std::uint64_t>(st.status));
      f.add(static_cast<std::uint64_t>(st.block_library_size));
      if (r != nullptr) {
        std::vector<NativePlacement> p(tpg_rect_result_count(r));
        tpg_rect_copy_patterns(r, p.data(), p.size());
        for (const auto& q : p) {
          f.add(static_cast<std::uint64_t>(q.item_type));
          f.add(static_cast<std::uint64_t>(q.x));
          f.add(static_cast<std::uint64_t>(q.y));
          f.add(static_cast<std::uint64_t>(q.rotated));
        }
        tpg_rect_free_result(r);
      }
      nodes += static_cast<std::uint64_t>(st.nodes);
      blocks += static_cast<std::uint64_t>(st.block_library_size);
      tpg_rect_free_session(s);
    }
  std::printf("%s fingerprint %016llx nodes %llu blocks %llu\n", name, static_cast<unsigned long long>(f.h),
              static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(blocks));
  std::fflush(stdout);
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_WideQueueBlocks(benchmark::State& state) { run(state, "wide_blocks", 1); }
BENCHMARK(BM_WideQueueBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WideQueueSearch(benchmark::State& state) {
  run(state, "wide_search", env_int("BRIVANE_BENCH_WIDE_NODES", 20000));
}
BENCHMARK(BM_WideQueueSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
