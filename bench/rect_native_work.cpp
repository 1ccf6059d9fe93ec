// Fixed work of the rectangle tree search through its entry points, as the sheet search asks for
// it: over 40 generated one-sheet orders, node-budgeted maximal-spaces, bottom-left and portfolio
// searches, sequential value corrections and fixed-prefix searches, plus the searches of one
// untimed quick solve's native calls (no budget, width schedules). Each benchmark prints one
// fingerprint of every placement and node count it got: a faster build of the same searches
// must print the same value. BRIVANE_BENCH_NATIVE_ORDERS sets how many orders (default 40).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "fingerprint.hpp"
#include "treepacker_geometry/rect_native.h"

namespace {

using bench::Fingerprint;

// One generated problem: a sheet of w by h and the item types offered to it. The searches read the
// items through a raw pointer and a count, so the order has to outlive the calls that use it.
struct Order {
  std::int64_t w = 0, h = 0;
  std::vector<NativeKnapsackItem> items;
};

// Part sides drawn from a range relative to the sheet, one to four copies, profit
// (w × h)^1.1 as the sheet search sets it; a quarter of the types keep their orientation.
Order order_for(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Order o;
  // The sheet depends on seed modulo 2 and the size range on seed modulo 5, so ten consecutive
  // seeds cover every pairing once.
  const bool board = seed % 2 == 0;
  o.w = board ? 3000 : 1000;
  o.h = board ? 1500 : 1000;
  static const int ranges[][2] = {{10, 100}, {10, 250}, {100, 500}, {10, 1000}, {50, 300}};
  const auto& r = ranges[seed % 5];
  // Gives 20 to 200 parts, counted as copies and not as types.
  const int parts = 20 + static_cast<int>(rng() % 181);
  for (int left = parts; left > 0;) {
    const int c = std::min(left, 1 + static_cast<int>(rng() % 4));
    left -= c;
    auto side = [&](std::int64_t s) {
      // The ranges are thousandths of the sheet side: for a side of 1500 and the range 10 to 250,
      // lo is 15 and hi is 375. The two max calls keep lo at 1 or more and hi at lo or more, so
      // the divisor below is never zero.
      const std::int64_t lo = std::max<std::int64_t>(1, s * r[0] / 1000), hi = std::max(lo, s * r[1] / 1000);
      return lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
    };
    // The braces fix the order of the random draws from left to right: width, height, then the
    // flag. With call parentheses that order would be open, and the same seed could give another
    // order and another fingerprint. The profit starts at 0 because it needs the finished sides,
    // including the 2 added to each.
    NativeKnapsackItem it{side(o.w) + 2, side(o.h) + 2, c, rng() % 4 == 0 ? 1 : 0, 0};
    // An exponent above 1 makes one large item worth more than smaller ones of the same total
    // area: doubling the area multiplies the profit by about 2.14.
    it.profit = std::pow(static_cast<double>(it.width) * static_cast<double>(it.height), 1.1);
    o.items.push_back(it);
  }
  return o;
}

// Text that atoi can't read as a number gives 0, which max raises to 1, so at least one order
// runs.
int order_count() {
  const char* v = std::getenv("BRIVANE_BENCH_NATIVE_ORDERS");
  return v ? std::max(1, std::atoi(v)) : 40;
}

// Folds one search outcome into the fingerprint and takes ownership of r, which is freed here and
// must not be used by the caller afterwards. Nodes and status go in before the null check, so a
// search without a result still leaves its counts, followed by an all-ones marker.
void add_result(Fingerprint& f, NativeRectResult* r, std::int64_t nodes, std::int32_t status) {
  f.add(static_cast<std::uint64_t>(nodes));
  f.add(static_cast<std::uint64_t>(status));
  if (r == nullptr) {
    f.add(~0ULL);
    return;
  }
  std::vector<NativePlacement> p(tpg_rect_result_count(r));
  tpg_rect_copy_patterns(r, p.data(), p.size());
  for (const auto& q : p) {
    f.add(static_cast<std::uint64_t>(q.bin));
    f.add(static_cast<std::uint64_t>(q.item_type));
    f.add(static_cast<std::uint64_t>(q.x));
    f.add(static_cast<std::uint64_t>(q.y));
    f.add(static_cast<std::uint64_t>(q.rotated));
  }
  // Candidates add item type and position only, while the placements above also add bin and
  // rotation.
  const std::uint64_t n = tpg_rect_result_candidate_count(r);
  f.add(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::vector<NativePlacement> c(tpg_rect_candidate_length(r, i));
    tpg_rect_copy_candidate(r, i, c.data(), c.size());
    for (const auto& q : c) {
      f.add(static_cast<std::uint64_t>(q.item_type));
      f.add(static_cast<std::uint64_t>(q.x));
      f.add(static_cast<std::uint64_t>(q.y));
    }
  }
  tpg_rect_free_result(r);
}

// Value initialisation zeroes the fields not set here, so searches don't depend on leftover stack
// contents. One queue argument fills both queue sizes, and a node budget of 0 is how the untimed
// benchmark asks for no budget.
NativeSearchRequest request(std::int32_t mode, std::int32_t direction, std::int32_t guide, std::int64_t queue,
                            std::int64_t budget, std::int32_t schedule, std::int64_t blocks) {
  NativeSearchRequest r{};
  r.mode = mode;
  r.direction = direction;
  r.guide = guide;
  r.queue_size = queue;
  r.maximal_spaces_queue_size = queue;
  r.node_budget = budget;
  r.width_schedule = schedule;
  r.block_limit = blocks;
  return r;
}

// Runs one search in a session of its own and returns its node count. The result is released
// inside add_result before the session is freed. A session that can't be made adds a marker to the
// fingerprint and counts no nodes.
std::uint64_t knapsack(Fingerprint& f, const Order& o, std::int32_t objective, std::int32_t copies,
                       const NativeSearchRequest& rq) {
  NativeRectSession* s =
      tpg_rect_new_one_sheet_session(o.w, o.h, o.items.data(), o.items.size(), objective, copies);
  if (s == nullptr) {
    f.add(0xBAD);
    return 0;
  }
  NativeSearchStats st{};
  NativeRectResult* r = tpg_rect_knapsack_search(s, &rq, nullptr, nullptr, &st);
  add_result(f, r, st.nodes, st.status);
  f.add(static_cast<std::uint64_t>(st.block_library_size));
  tpg_rect_free_session(s);
  return static_cast<std::uint64_t>(st.nodes);
}

// Needs no session: the sheet and items go straight into the call. The same request serves as the
// opening search and as the repeated one, so both share one mode, queue and budget.
std::uint64_t svc(Fingerprint& f, const Order& o, std::int32_t copies, const NativeSearchRequest& rq,
                  std::int64_t iterations, std::int32_t from_profits) {
  NativeSvcRequest q{};
  q.search = rq;
  q.iterations = iterations;
  q.opening_search = rq;
  NativeSvcStats st{};
  NativeRectResult* r = tpg_rect_sequential_svc(o.w, o.h, copies, o.items.data(), o.items.size(), &q, from_profits,
                                                nullptr, nullptr, &st);
  add_result(f, r, st.nodes, st.status);
  f.add(static_cast<std::uint64_t>(st.subproblems));
  f.add(static_cast<std::uint64_t>(st.iterations_done));
  return static_cast<std::uint64_t>(st.nodes);
}

std::uint64_t fixed_prefix(Fingerprint& f, const Order& o, const NativeSearchRequest& rq) {
  // The prefix: the first item in the bottom-left corner.
  NativeRectSession* s = tpg_rect_new_one_sheet_session(o.w, o.h, o.items.data(), o.items.size(), 1, 1);
  if (s == nullptr) return 0;
  // With every field zero this is item type 0 at x 0, y 0, unrotated, and the call below passes it
  // as a prefix of length 1.
  NativePlacement fixed{0, 0, 0, 0, 0, 0};
  NativeSearchStats st{};
  NativeRectResult* r = tpg_rect_fixed_prefix_search(s, &rq, &fixed, 1, nullptr, nullptr, &st);
  add_result(f, r, st.nodes, st.status);
  tpg_rect_free_session(s);
  return static_cast<std::uint64_t>(st.nodes);
}

void report(benchmark::State& state, const char* name, const Fingerprint& f, std::uint64_t nodes) {
  std::printf("%s fingerprint %016llx nodes %llu\n", name, static_cast<unsigned long long>(f.h),
              static_cast<unsigned long long>(nodes));
  // Flushing brings the line out at once, even if a later benchmark ends the process early.
  std::fflush(stdout);
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_NodeBudgetedMaximalSpaces(benchmark::State& state) {
  Fingerprint f;
  std::uint64_t nodes = 0;
  for (auto _ : state)
    for (int i = 0; i < order_count(); ++i) {
      const Order o = order_for(100 + static_cast<std::uint64_t>(i));
      nodes += knapsack(f, o, 0, 1, request(1, 0, 4, 64, 400, 0, 1024));
      nodes += knapsack(f, o, 0, 1, request(1, 0, 4, 16, 200, 1, 256));
    }
  report(state, "maximal_spaces", f, nodes);
}
// One iteration is required: the fingerprint and node total accumulate across iterations, so a
// second pass would change the printed value without any change in the searches.
BENCHMARK(BM_NodeBudgetedMaximalSpaces)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NodeBudgetedBottomLeft(benchmark::State& state) {
  Fingerprint f;
  std::uint64_t nodes = 0;
  for (auto _ : state)
    for (int i = 0; i < order_count(); ++i) {
      const Order o = order_for(100 + static_cast<std::uint64_t>(i));
      // The order index varies the settings so that one run covers several: for i = 5 this call
      // uses direction 2 and guide 5, and the next one direction 0 and guide 1.
      nodes += knapsack(f, o, 0, 1, request(2, static_cast<std::int32_t>(i % 3), 4 + i % 2, 64, 1000, 0, 1024));
      nodes += knapsack(f, o, 1, 3, request(2, 0, i % 4, 32, 1000, 0, 1024));
      nodes += knapsack(f, o, 0, 1, request(0, 0, 4, 64, 1500, 0, 1024));
      nodes += knapsack(f, o, 1, 2, request(0, 0, 4, 64, 1500, 0, 1024));
      nodes += fixed_prefix(f, o, request(2, 0, 4, 32, 800, 0, 1024));
    }
  report(state, "bottom_left", f, nodes);
}
BENCHMARK(BM_NodeBudgetedBottomLeft)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NodeBudgetedValueCorrection(benchmark::State& state) {
  Fingerprint f;
  std::uint64_t nodes = 0;
  for (auto _ : state)
    for (int i = 0; i < order_count(); ++i) {
      const Order o = order_for(100 + static_cast<std::uint64_t>(i));
      // This is the number of item types, not of parts, and it is passed on as the copies
      // argument.
      const std::int32_t bins = static_cast<std::int32_t>(o.items.size());
      nodes += svc(f, o, bins, request(0, 0, 4, 16, 6000, 0, 256), 3, 0);
      nodes += svc(f, o, bins, request(1, 0, 4, 16, 3000, 0, 256), 2, 1);
    }
  report(state, "value_correction", f, nodes);
}
BENCHMARK(BM_NodeBudgetedValueCorrection)->Iterations(1)->Unit(benchmark::kMillisecond);

// The untimed searches quick's sheet search asks for on a one-sheet order of small parts: the
// sequential single knapsack with queue 64 and four value-correction rounds at queue 64.
void BM_UntimedSequential(benchmark::State& state) {
  Fingerprint f;
  std::uint64_t nodes = 0;
  for (auto _ : state)
    for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
      Order o = order_for(200 + static_cast<std::uint64_t>(i));
      // The parts keep the sides drawn for their generated sheet. Seed 200 already has a 3000 by
      // 1500 sheet, but seed 201 draws its parts for 1000 by 1000, so they become small relative
      // to this larger one.
      o.w = 3000;
      o.h = 1500;
      const std::int32_t bins = static_cast<std::int32_t>(o.items.size());
      nodes += svc(f, o, bins, request(0, 0, 4, 64, 0, 0, 1024), 1, 0);
    }
  report(state, "untimed_sequential", f, nodes);
}
// The argument is the number of orders, so the environment variable has no effect on this
// benchmark.
BENCHMARK(BM_UntimedSequential)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
