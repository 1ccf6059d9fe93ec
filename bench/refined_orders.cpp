// The refined rectangle solver over a fixed set of generated orders, one benchmark per profile:
// 50 orders of one stock type (the classic classes: part sides drawn uniformly from ranges set
// relative to the sheet, rotation allowed) and 20 orders of several stock types with costs, 20 to
// 200 parts each, every one solved with the 10 s time limit a job has. Each benchmark prints its
// totals: sheets and cost of the refined results against the best decoder and the lower bound,
// the orders where refined is better, equal or worse than the best decoder under the objective
// order, the median and largest wall time, how many solves ended on the deadline and by how much
// the worst one overran it, and the orders better, equal or worse than the next smaller profile
// (run the profiles in one process for that); the medians and deadline endings also over the orders of 20 to 100
// parts alone. A second group solves quick without a clock limit on orders of 100,
// 500, 2,000 and 10,000 parts (3000 × 1500 sheet, sides 1–10% of it), to show the growth. A third
// solves quick and strong on orders of 2,000 to 300,000 parts with a short limit, to show the overrun.
//
// BRIVANE_BENCH_DEADLINE_MS changes the time limit (0: none); BRIVANE_BENCH_ORDERS=single|several
// keeps one family, or one order by its name (e.g. single/c0/n50); BRIVANE_BENCH_PER_ORDER prints a
// line per solve. Each solve runs on the calling thread.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../nesting_refined/tests/support.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/lower_bound.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/solver.hpp"
#include "refined_engine/core/types.hpp"

namespace {

namespace nr = nesting_refined;
namespace nt = nesting_refined::test;
using nesting_core::NestingProjectWire;
using platform::u128;

struct Range {
  std::uint32_t lo_ppt, hi_ppt;  // per thousand of the sheet side
};

std::uint64_t draw(refined_engine::Xorshift64Star& r, std::uint64_t side, Range g) {
  const std::uint64_t lo = std::max<std::uint64_t>(1, side * g.lo_ppt / 1000);
  const std::uint64_t hi = std::max<std::uint64_t>(lo, side * g.hi_ppt / 1000);
  return lo + r.next() % (hi - lo + 1);
}

// One stock type; part types of one to three copies until `parts` instances.
NestingProjectWire single_stock_order(std::uint64_t seed, std::uint32_t parts, std::uint64_t w, std::uint64_t h,
                                      Range gw, Range gh) {
  refined_engine::Xorshift64Star r(seed);
  std::vector<nesting_core::PartType> types;
  for (std::uint32_t left = parts, t = 0; left > 0; ++t) {
    const std::uint32_t q = std::min<std::uint32_t>(left, 1 + r.next() % 3);
    left -= q;
    const std::uint64_t pw = draw(r, w, gw);
    const std::uint64_t ph = draw(r, h, gh);
    types.push_back(nt::part("P" + std::to_string(t), pw, ph, q, true));
  }
  return nt::project({nt::stock("S", w, h, 1'000'000)}, std::move(types));
}

// Two to four stock types of different sizes and costs per area; parts fit the smallest.
NestingProjectWire several_stock_order(std::uint64_t seed, std::uint32_t parts) {
  refined_engine::Xorshift64Star r(seed);
  const std::uint32_t k = 2 + static_cast<std::uint32_t>(r.next() % 3);
  std::vector<nesting_core::StockSheetType> stock;
  std::uint64_t min_w = ~0ULL, min_h = ~0ULL;
  for (std::uint32_t i = 0; i < k; ++i) {
    const std::uint64_t sw = 800 + 400 * i + r.next() % 300;
    const std::uint64_t sh = 600 + 300 * i + r.next() % 200;
    // Larger sheets cost less per area, by a drawn margin.
    const std::uint64_t per_area_ppm = 1000 - 80 * i - r.next() % 60;
    const std::uint64_t cost = sw * sh * per_area_ppm / 1000 * 10;
    stock.push_back(nt::stock("S" + std::to_string(i), sw, sh, cost));
    min_w = std::min(min_w, sw);
    min_h = std::min(min_h, sh);
  }
  std::vector<nesting_core::PartType> types;
  for (std::uint32_t left = parts, t = 0; left > 0; ++t) {
    const std::uint32_t q = std::min<std::uint32_t>(left, 1 + r.next() % 4);
    left -= q;
    const std::uint64_t pw = 20 + r.next() % (min_w / 2);
    const std::uint64_t ph = 20 + r.next() % (min_h / 2);
    types.push_back(nt::part("P" + std::to_string(t), pw, ph, q, r.next() % 4 != 0));
  }
  return nt::project(std::move(stock), std::move(types), 2);
}

struct Order {
  std::string name;
  NestingProjectWire project;
  bool single = true;
  std::uint32_t parts = 0;
};

std::vector<Order> bench_orders() {
  std::vector<Order> out;
  // The classic classes: sides relative to a square sheet of 1000, or a 3000 × 1500 board.
  const Range classes[][2] = {
      {{10, 250}, {10, 250}},   // small
      {{100, 500}, {100, 500}}, // medium
      {{10, 1000}, {10, 1000}}, // mixed up to the whole side
      {{500, 1000}, {10, 500}}, // wide
      {{10, 500}, {500, 1000}}, // tall
  };
  const std::uint32_t single_parts[] = {20, 30, 40, 50, 60, 70, 80, 90, 100, 150};
  for (std::size_t c = 0; c < std::size(classes); ++c)
    for (std::size_t i = 0; i < std::size(single_parts); ++i) {
      const bool board = i % 2 == 1;
      const std::uint64_t seed = 7000 + 100 * c + i;
      const std::uint32_t n = i == std::size(single_parts) - 1 && c % 2 == 1 ? 200 : single_parts[i];
      out.push_back({"single/c" + std::to_string(c) + "/n" + std::to_string(n),
                     single_stock_order(seed, n, board ? 3000 : 1000, board ? 1500 : 1000, classes[c][0],
                                        classes[c][1]),
                     true, n});
    }
  for (std::uint32_t i = 0; i < 20; ++i) {
    const std::uint32_t n = 20 + (i * 47) % 181;
    out.push_back({"several/" + std::to_string(i) + "/n" + std::to_string(n), several_stock_order(9000 + i, n), false, n});
  }
  return out;
}

// CPU time of the process (a solve may run work on helper threads): on a shared machine the wall
// time of a solve also counts the time other programs held the cores.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::optional<std::chrono::milliseconds> deadline_from_env() {
  const char* v = std::getenv("BRIVANE_BENCH_DEADLINE_MS");
  if (v == nullptr) return std::chrono::milliseconds(10000);
  const long ms = std::strtol(v, nullptr, 10);
  if (ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

struct Family {
  std::uint64_t orders = 0, better = 0, equal = 0, worse = 0, failed = 0;
  u128 ref_sheets = 0, dec_sheets = 0, lb_sheets = 0, ref_cost = 0, dec_cost = 0, lb_cost = 0;
  std::uint64_t at_bound_dec = 0, at_bound_ref = 0, target_met = 0, deadline_ends = 0;
  // Orders whose best decoder already meets the sheet and cost bound: what the search for less
  // waste costs there and how often it finds a better layout.
  double at_bound_ms = 0;
  std::uint64_t at_bound_better = 0;
  std::vector<double> wall_ms, cpu_ms;
  // The same, over the orders of 20 to 100 parts only.
  std::vector<double> wall_ms_to_100, cpu_ms_to_100;
  std::uint64_t deadline_ends_to_100 = 0;
  double over_ms = 0;  // the largest overrun of the deadline
  std::vector<std::string> worse_names;
  // Against the next smaller profile on the same order and seed (none for quick).
  std::uint64_t s_better = 0, s_equal = 0, s_worse = 0;
  std::vector<std::string> below_smaller;
};

// Each profile's layout per order, kept for the next larger profile's comparison: the profiles'
// benchmarks run in order, quick first.
struct Kept {
  nr::LayoutObjective objective;
  bool on_deadline = false;
};
std::map<std::string, Kept>& kept_by_order(nr::SolveProfile profile) {
  static std::map<std::string, Kept> kept[3];
  return kept[static_cast<std::size_t>(profile) % 3];
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print_family(const char* profile, const char* family, const Family& f) {
  const double mx = f.wall_ms.empty() ? 0 : *std::max_element(f.wall_ms.begin(), f.wall_ms.end());
  const double cmx = f.cpu_ms.empty() ? 0 : *std::max_element(f.cpu_ms.begin(), f.cpu_ms.end());
  std::printf(
      "%-8s %-7s orders %3llu | sheets refined %5llu decoder %5llu bound %5llu | cost refined %llu decoder %llu "
      "bound %llu | better %llu equal %llu worse %llu failed %llu | at bound: decoder %llu refined %llu, target met "
      "%llu | wall median %.0f ms max %.0f ms, cpu median %.0f ms max %.0f ms (20-100 parts: wall median %.0f ms, cpu "
      "median %.0f ms) | deadline endings %llu (%llu of the %zu orders of 20-100 parts), worst overrun %.0f ms | on the decoder-at-bound "
      "orders: %.0f ms in all, better %llu\n",
      profile, family, (unsigned long long)f.orders, (unsigned long long)f.ref_sheets,
      (unsigned long long)f.dec_sheets, (unsigned long long)f.lb_sheets, (unsigned long long)f.ref_cost,
      (unsigned long long)f.dec_cost, (unsigned long long)f.lb_cost, (unsigned long long)f.better,
      (unsigned long long)f.equal, (unsigned long long)f.worse, (unsigned long long)f.failed,
      (unsigned long long)f.at_bound_dec, (unsigned long long)f.at_bound_ref, (unsigned long long)f.target_met,
      median(f.wall_ms), mx, median(f.cpu_ms), cmx, median(f.wall_ms_to_100), median(f.cpu_ms_to_100),
      (unsigned long long)f.deadline_ends, (unsigned long long)f.deadline_ends_to_100, f.wall_ms_to_100.size(), f.over_ms, f.at_bound_ms,
      (unsigned long long)f.at_bound_better);
  if (f.s_better + f.s_equal + f.s_worse > 0)
    std::printf("%-8s %-7s against the next smaller profile: better %llu equal %llu worse %llu\n", profile, family,
                (unsigned long long)f.s_better, (unsigned long long)f.s_equal, (unsigned long long)f.s_worse);
  for (const auto& n : f.worse_names) std::printf("%-8s %-7s worse than the best decoder: %s\n", profile, family, n.c_str());
  for (const auto& n : f.below_smaller) std::printf("%-8s %-7s below the next smaller profile: %s\n", profile, family, n.c_str());
  std::fflush(stdout);
}

void solve_orders(benchmark::State& state, nr::SolveProfile profile) {
  const auto orders = bench_orders();
  const auto limit = deadline_from_env();
  const char* only = std::getenv("BRIVANE_BENCH_ORDERS");
  // One line per solve, to tell which orders the figures come from.
  const bool per_order = std::getenv("BRIVANE_BENCH_PER_ORDER") != nullptr;
  Family fam[2];
  for (auto _ : state) {
    for (const auto& o : orders) {
      if (only != nullptr && std::string(only) != (o.single ? "single" : "several") && std::string(only) != o.name) continue;
      Family& f = fam[o.single ? 0 : 1];
      ++f.orders;
      // The best decoder: all three, chosen by the objective order with the job's reusable size.
      std::vector<nesting_core::SolveResultWire> decoded;
      for (std::uint8_t mode = 0; mode < 3; ++mode)
        if (auto r = nesting_core::decode_rectangle_layout(o.project, mode)) decoded.push_back(std::move(*r));
      const nesting_core::WasteOptimization waste{};
      const auto best = nr::best_rect_result_by_objective(decoded, o.project, waste);
      const auto bound = nesting_core::compute_primary_lower_bound(o.project);
      nr::RefinedSolveOptions options;
      const double c0 = process_cpu_ms();
      const auto t0 = nr::Clock::now();
      if (limit) options.deadline = t0 + *limit;
      auto solved = nr::solve_refined_rectangles(o.project, profile, 42, options);
      const auto t1 = nr::Clock::now();
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      f.wall_ms.push_back(ms);
      f.cpu_ms.push_back(process_cpu_ms() - c0);
      if (o.parts <= 100) {
        f.wall_ms_to_100.push_back(ms);
        f.cpu_ms_to_100.push_back(f.cpu_ms.back());
      }
      if (limit) f.over_ms = std::max(f.over_ms, ms - static_cast<double>(limit->count()));
      if (!solved || !best) {
        ++f.failed;
        continue;
      }
      const auto& dec = decoded[best->first].metrics;
      const auto& ref = solved->refined.metrics;
      f.ref_sheets += ref.used_sheet_count;
      f.dec_sheets += dec.used_sheet_count;
      f.ref_cost += ref.material_cost_micros;
      f.dec_cost += dec.material_cost_micros;
      bool decoder_at_bound = false;
      if (bound) {
        decoder_at_bound = dec.used_sheet_count == bound->used_sheet_count &&
                           dec.material_cost_micros == bound->material_cost_micros;
        if (decoder_at_bound) f.at_bound_ms += ms;
        f.lb_sheets += bound->used_sheet_count;
        f.lb_cost += bound->material_cost_micros;
        f.at_bound_dec += decoder_at_bound ? 1 : 0;
        f.at_bound_ref += ref.used_sheet_count == bound->used_sheet_count &&
                          ref.material_cost_micros == bound->material_cost_micros;
      }
      f.target_met += solved->target_met ? 1 : 0;
      const auto mine = nr::objective_from_layout(
          solved->refined, nesting_core::compute_reusable_waste_metrics(o.project, solved->refined.sheets,
                                                                        waste.minimum_reusable_width,
                                                                        waste.minimum_reusable_height));
      if (nr::rect_evaluation_is_better(mine, best->second)) {
        ++f.better;
        f.at_bound_better += decoder_at_bound ? 1 : 0;
      } else if (nr::rect_evaluation_is_better(best->second, mine)) {
        ++f.worse;
        f.worse_names.push_back(o.name);
      } else {
        ++f.equal;
      }
      const auto& st = solved->search_stats;
      const bool on_deadline =
          st.stops_by_reason[refined_engine::stop_reason_counter_index(refined_engine::EngineStopReason::Deadline)] != 0 ||
          (limit && ms >= static_cast<double>(limit->count()) * 0.98);
      kept_by_order(profile)[o.name] = Kept{mine, on_deadline};
      if (profile != nr::SolveProfile::quick) {
        const auto smaller = profile == nr::SolveProfile::strong ? nr::SolveProfile::standard : nr::SolveProfile::quick;
        const auto& map = kept_by_order(smaller);
        if (const auto it = map.find(o.name); it != map.end()) {
          if (nr::rect_evaluation_is_better(mine, it->second.objective)) {
            ++f.s_better;
          } else if (nr::rect_evaluation_is_better(it->second.objective, mine)) {
            ++f.s_worse;
            // Under a limit the guarantee holds only where the smaller profile finished within it.
            f.below_smaller.push_back(o.name + (it->second.on_deadline ? " (the smaller profile ended on the deadline)"
                                                                        : " (the smaller profile finished within it)"));
          } else {
            ++f.s_equal;
          }
        }
      }
      f.deadline_ends += on_deadline ? 1 : 0;
      if (o.parts <= 100) f.deadline_ends_to_100 += on_deadline ? 1 : 0;
      if (per_order)
        std::printf("%-8s %-22s wall %8.0f ms cpu %8.0f ms sheets %llu decoder %llu | knapsack calls %llu nodes %llu, "
                    "block libraries %llu, sequential steps %llu, tree calls %llu, cache hits %llu%s\n",
                    nr::profile_name(profile).data(), o.name.c_str(), ms, f.cpu_ms.back(),
                    (unsigned long long)ref.used_sheet_count, (unsigned long long)dec.used_sheet_count,
                    (unsigned long long)solved->diagnostics.native_knapsack_calls,
                    (unsigned long long)solved->diagnostics.native_knapsack_nodes,
                    (unsigned long long)solved->diagnostics.native_block_library_builds,
                    (unsigned long long)solved->diagnostics.native_svc_steps,
                    (unsigned long long)solved->diagnostics.native_global_tree_calls,
                    (unsigned long long)solved->diagnostics.native_pattern_cache_hits, on_deadline ? " on the deadline" : "");
    }
  }
  const char* name = nr::profile_name(profile).data();
  print_family(name, "single", fam[0]);
  print_family(name, "several", fam[1]);
  for (int i = 0; i < 2; ++i) {
    const std::string k = i == 0 ? "single_" : "several_";
    state.counters[k + "better"] = static_cast<double>(fam[i].better);
    state.counters[k + "worse"] = static_cast<double>(fam[i].worse);
    state.counters[k + "median_ms"] = median(fam[i].wall_ms);
    state.counters[k + "cpu_median_ms"] = median(fam[i].cpu_ms);
    state.counters[k + "deadline_ends"] = static_cast<double>(fam[i].deadline_ends);
  }
}

// Quick with no clock limit on growing single-stock orders.
void solve_growth(benchmark::State& state, std::uint32_t parts) {
  const auto order = single_stock_order(424242 + parts, parts, 3000, 1500, {10, 100}, {10, 100});
  double ms = 0, cpu = 0;
  std::optional<nr::RefinedSolveOutcome> last;
  for (auto _ : state) {
    const double c0 = process_cpu_ms();
    const auto t0 = nr::Clock::now();
    auto solved = nr::solve_refined_rectangles(order, nr::SolveProfile::quick, 42, {});
    ms = std::chrono::duration<double, std::milli>(nr::Clock::now() - t0).count();
    cpu = process_cpu_ms() - c0;
    if (!solved) {
      state.SkipWithError(solved.error().message().c_str());
      return;
    }
    last = std::move(*solved);
  }
  const auto bound = nesting_core::compute_primary_lower_bound(order);
  state.counters["wall_ms"] = ms;
  state.counters["cpu_ms"] = cpu;
  state.counters["sheets"] = static_cast<double>(last->refined.metrics.used_sheet_count);
  state.counters["base_sheets"] = static_cast<double>(last->baseline.metrics.used_sheet_count);
  state.counters["lb_sheets"] = bound ? static_cast<double>(bound->used_sheet_count) : 0;
  state.counters["knapsack_calls"] = static_cast<double>(last->diagnostics.native_knapsack_calls);
}

// Quick and strong on large single-stock orders with a short clock limit: how far past it a solve
// returns (the decoders, the search, validation and assembly all count), up to 300,000 parts.
void solve_on_deadline(benchmark::State& state, nr::SolveProfile profile, std::uint32_t parts, std::int64_t limit_ms) {
  const auto order = single_stock_order(535353 + parts, parts, 3000, 1500, {10, 100}, {10, 100});
  double ms = 0;
  for (auto _ : state) {
    nr::RefinedSolveOptions options;
    const auto t0 = nr::Clock::now();
    options.deadline = t0 + std::chrono::milliseconds(limit_ms);
    auto solved = nr::solve_refined_rectangles(order, profile, 42, options);
    ms = std::chrono::duration<double, std::milli>(nr::Clock::now() - t0).count();
    if (!solved) {
      state.SkipWithError(solved.error().message().c_str());
      return;
    }
  }
  state.counters["wall_ms"] = ms;
  state.counters["overrun_ms"] = ms - static_cast<double>(limit_ms);
}

void register_all() {
  for (auto profile : {nr::SolveProfile::quick, nr::SolveProfile::standard, nr::SolveProfile::strong})
    benchmark::RegisterBenchmark(("RefinedOrders/" + std::string(nr::profile_name(profile))).c_str(),
                                 [=](benchmark::State& s) { solve_orders(s, profile); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  for (std::uint32_t parts : {100u, 500u, 2000u, 10000u})
    benchmark::RegisterBenchmark(("RefinedGrowth/quick/untimed/parts:" + std::to_string(parts)).c_str(),
                                 [=](benchmark::State& s) { solve_growth(s, parts); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  struct Limited {
    std::uint32_t parts;
    std::int64_t limit_ms;
  };
  // The largest orders get a limit that leaves time for at least one decode.
  for (auto profile : {nr::SolveProfile::quick, nr::SolveProfile::strong})
    for (Limited c : {Limited{2000, 1000}, {10000, 1000}, {20000, 1000}, {100000, 10000}, {300000, 10000}})
      benchmark::RegisterBenchmark(("RefinedDeadline/" + std::string(nr::profile_name(profile)) + "/limit_ms:" +
                                    std::to_string(c.limit_ms) + "/parts:" + std::to_string(c.parts))
                                       .c_str(),
                                   [=](benchmark::State& s) { solve_on_deadline(s, profile, c.parts, c.limit_ms); })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
}

const int registered = (register_all(), 0);

}  // namespace
