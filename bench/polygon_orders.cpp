// The polygon solvers over a set of generated orders: the selected baseline (the contact decoder
// at budgets 20000/4000) and refined quick, standard and strong, each refined profile once with a
// time limit and once without one on the smaller orders. The orders come from the random factory's
// presets, 10 to 300 parts, convex and concave outlines, every other order with a second, smaller
// and dearer stock type. Prints one line per algorithm and profile: sheets and fractional sheets
// summed over the orders beside the baseline's and the area bound's, the orders better, equal and
// worse than the baseline and than the next smaller profile under the comparison below, the
// median and largest wall time, and the runs that ended on their limit.
//
// A plain program (not a Google Benchmark one), since it prints one table over many solves:
//   bench_polygon_orders [--orders N] [--max-parts N] [--limit-s S] [--untimed-max-parts N]
//                        [--profiles quick,standard,strong] [--per-order]
// --limit-s 0 drops the timed runs; --untimed-max-parts 0 drops the untimed ones (default 100).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "polygon_orders.hpp"

namespace {

namespace ni = nesting_irregular;
namespace nri = nesting_refined_irregular;
using bench_polygon::kPartCounts;
using bench_polygon::make_order;

struct Options {
  std::size_t orders = 36;
  std::uint64_t max_parts = 300;
  std::uint64_t limit_s = 60;
  std::uint64_t untimed_max_parts = 100;
  std::vector<nri::RefinedProfile> profiles{nri::RefinedProfile::quick, nri::RefinedProfile::standard,
                                            nri::RefinedProfile::strong};
  bool per_order = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--per-order") {
      o.per_order = true;
      continue;
    }
    const char* v = value();
    if (!v) return false;
    if (a == "--orders") o.orders = std::strtoull(v, nullptr, 10);
    else if (a == "--max-parts") o.max_parts = std::strtoull(v, nullptr, 10);
    else if (a == "--limit-s") o.limit_s = std::strtoull(v, nullptr, 10);
    else if (a == "--untimed-max-parts") o.untimed_max_parts = std::strtoull(v, nullptr, 10);
    else if (a == "--profiles") {
      o.profiles.clear();
      const std::string list = v;
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        if (name == "quick") o.profiles.push_back(nri::RefinedProfile::quick);
        else if (name == "standard") o.profiles.push_back(nri::RefinedProfile::standard);
        else if (name == "strong") o.profiles.push_back(nri::RefinedProfile::strong);
        else return false;
        at = comma + 1;
      }
    } else return false;
  }
  return true;
}

// Layouts compare by unplaced parts, then cost, then sheets, then waste: fewer is better.
using Rank = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, platform::u128>;
Rank rank(const ni::IrregularSolveResult& r) {
  return {r.unplaced_part_ids.size(), r.metrics.material_cost_micros, r.metrics.used_sheet_count,
          r.metrics.waste_area_twice};
}

// Full sheets but the least filled one, which counts by its filled share of its area.
double fractional_sheets(const ni::IrregularSolveResult& r, const ni::PreparedIrregularProject& prepared) {
  if (r.sheets.empty()) return 0;
  std::map<std::string, double> area;
  for (const auto& t : prepared.parts)
    if (!t.orientations.empty()) area[t.part_id] = static_cast<double>(t.orientations.front().area_twice) / 2;
  double least = 2;
  for (const auto& s : r.sheets) {
    double used = 0;
    for (const auto& pl : s.placements) used += area[pl.part_type_id];
    const double whole = static_cast<double>(s.width) * static_cast<double>(s.height);
    least = std::min(least, whole > 0 ? used / whole : 1.0);
  }
  return static_cast<double>(r.sheets.size() - 1) + std::min(least, 1.0);
}

// The sheets the part area needs on the largest stock type, rounded up.
std::uint64_t area_bound(const ni::IrregularNestingProject& project, const ni::PreparedIrregularProject& prepared) {
  double parts = 0, sheet = 0;
  for (const auto& t : prepared.parts)
    if (!t.orientations.empty() && t.part_type_index < project.parts.size())
      parts += static_cast<double>(t.orientations.front().area_twice) / 2 * project.parts[t.part_type_index].quantity;
  for (const auto& s : project.stock)
    sheet = std::max(sheet, static_cast<double>(s.width) * static_cast<double>(s.height));
  return sheet > 0 ? static_cast<std::uint64_t>(std::ceil(parts / sheet - 1e-9)) : 0;
}

struct Run {
  bool ok = false;
  Rank rank{};
  std::uint64_t sheets = 0;
  double fractional = 0;
  double seconds = 0;
  bool on_limit = false;
};

struct Row {
  std::string label;
  std::size_t run_index;  // into an order's run list
  std::optional<std::size_t> smaller;  // the next smaller profile's row
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: %s [--orders N] [--max-parts N] [--limit-s S] [--untimed-max-parts N] "
                 "[--profiles quick,standard,strong] [--per-order]\n",
                 argv[0]);
    return 2;
  }
  // Rows: baseline, then each profile with the limit, then each without one.
  std::vector<Row> rows{{"baseline", 0, std::nullopt}};
  struct Mode {
    std::optional<std::uint64_t> limit_s;
    std::uint64_t max_parts;
  };
  std::vector<Mode> modes;
  if (opt.limit_s > 0) modes.push_back({opt.limit_s, opt.max_parts});
  if (opt.untimed_max_parts > 0) modes.push_back({std::nullopt, opt.untimed_max_parts});
  for (const auto& m : modes) {
    std::optional<std::size_t> smaller;
    for (auto p : opt.profiles) {
      const std::string suffix = m.limit_s ? " " + std::to_string(*m.limit_s) + "s" : " untimed";
      rows.push_back({std::string(nri::profile_name(p)) + suffix, rows.size(), smaller});
      smaller = rows.size() - 1;
    }
  }

  struct Tally {
    std::uint64_t orders = 0, sheets = 0, base_sheets = 0, bound_sheets = 0, failed = 0, on_limit = 0;
    double fractional = 0, base_fractional = 0;
    std::uint64_t better = 0, equal = 0, worse = 0, s_better = 0, s_equal = 0, s_worse = 0;
    std::vector<double> seconds;
  };
  std::vector<Tally> tally(rows.size());
  std::size_t made = 0;
  for (std::size_t i = 0; made < opt.orders && i < opt.orders * 10; ++i) {
    if (kPartCounts[i % std::size(kPartCounts)] > opt.max_parts) continue;
    auto order = make_order(i);
    if (!order) continue;
    ++made;
    const auto& project = order->project;
    auto prepared = ni::prepare_irregular_project(project);
    const std::uint64_t bound = prepared ? area_bound(project, *prepared) : 0;
    std::vector<Run> runs(rows.size());
    {
      const auto t0 = std::chrono::steady_clock::now();
      auto base = ni::decode_irregular_baseline(project, 20000, 4000, nullptr);
      runs[0].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!base) std::fprintf(stderr, "%s: baseline failed: %s\n", order->name.c_str(), base.error().message().c_str());
      if (base && prepared) {
        runs[0] = {true, rank(base->result), base->result.metrics.used_sheet_count,
                   fractional_sheets(base->result, *prepared), runs[0].seconds, false};
      }
    }
    std::size_t r = 1;
    for (const auto& m : modes) {
      for (auto p : opt.profiles) {
        Run& run = runs[r];
        if (order->parts <= m.max_parts) {
          std::optional<nri::Instant> deadline;
          if (m.limit_s) deadline = nri::Clock::now() + std::chrono::seconds(*m.limit_s);
          const auto t0 = std::chrono::steady_clock::now();
          auto out = nri::solve_refined_irregular(project, p, 2026, nullptr, nullptr, nullptr, nullptr, deadline,
                                                  nullptr);
          run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          if (!out) std::fprintf(stderr, "%s: refined failed: %s\n", order->name.c_str(), out.error().message().c_str());
          if (out && prepared) {
            const auto& res = out->refined_layout.result;
            run.ok = true;
            run.rank = rank(res);
            run.sheets = res.metrics.used_sheet_count;
            run.fractional = fractional_sheets(res, *prepared);
          }
          // Within 2% of the limit counts as ended on it.
          run.on_limit = m.limit_s && run.seconds >= static_cast<double>(*m.limit_s) * 0.98;
          ++r;
          if (opt.per_order)
            std::printf("%-32s %-18s %s sheets %3llu frac %7.3f  %8.2f s%s\n", order->name.c_str(),
                        rows[r - 1].label.c_str(), run.ok ? "ok    " : "FAILED",
                        static_cast<unsigned long long>(run.sheets), run.fractional, run.seconds,
                        run.on_limit ? " (limit)" : "");
          continue;
        }
        ++r;
      }
    }
    if (opt.per_order)
      std::printf("%-32s %-18s %s sheets %3llu frac %7.3f  %8.2f s  (area bound %llu)\n", order->name.c_str(),
                  "baseline", runs[0].ok ? "ok    " : "FAILED", static_cast<unsigned long long>(runs[0].sheets),
                  runs[0].fractional, runs[0].seconds, static_cast<unsigned long long>(bound));
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const Run& run = runs[k];
      if (run.seconds == 0 && !run.ok) continue;  // not run on this order
      Tally& t = tally[k];
      t.seconds.push_back(run.seconds);
      if (run.on_limit) ++t.on_limit;
      if (!run.ok || !runs[0].ok) {
        ++t.failed;
        continue;
      }
      ++t.orders;
      t.sheets += run.sheets;
      t.fractional += run.fractional;
      t.base_sheets += runs[0].sheets;
      t.base_fractional += runs[0].fractional;
      t.bound_sheets += bound;
      (run.rank < runs[0].rank ? t.better : run.rank == runs[0].rank ? t.equal : t.worse)++;
      if (rows[k].smaller && runs[*rows[k].smaller].ok) {
        const Run& s = runs[*rows[k].smaller];
        (run.rank < s.rank ? t.s_better : run.rank == s.rank ? t.s_equal : t.s_worse)++;
      }
    }
  }

  std::printf("\n%zu orders (<= %llu parts); seed 2026; limit %s; untimed on orders of <= %llu parts\n", made,
              static_cast<unsigned long long>(opt.max_parts),
              opt.limit_s ? (std::to_string(opt.limit_s) + " s").c_str() : "none",
              static_cast<unsigned long long>(opt.untimed_max_parts));
  std::printf("%-18s %6s %7s %9s %10s %10s %7s %11s %13s %9s %9s %8s %6s\n", "algorithm", "orders", "sheets",
              "frac", "base sh", "base frac", "bound", "vs base", "vs smaller", "median s", "max s", "on limit",
              "failed");
  std::printf("%-18s %6s %7s %9s %10s %10s %7s %11s %13s %9s %9s %8s %6s\n", "", "", "", "", "", "", "", "b/e/w",
              "b/e/w", "", "", "", "");
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Tally& t = tally[k];
    const std::string vs_base = std::to_string(t.better) + "/" + std::to_string(t.equal) + "/" + std::to_string(t.worse);
    const std::string vs_small = rows[k].smaller ? std::to_string(t.s_better) + "/" + std::to_string(t.s_equal) +
                                                       "/" + std::to_string(t.s_worse)
                                                 : "-";
    const double mx = t.seconds.empty() ? 0 : *std::max_element(t.seconds.begin(), t.seconds.end());
    std::printf("%-18s %6llu %7llu %9.2f %10llu %10.2f %7llu %11s %13s %9.2f %9.2f %8llu %6llu\n",
                rows[k].label.c_str(), static_cast<unsigned long long>(t.orders),
                static_cast<unsigned long long>(t.sheets), t.fractional, static_cast<unsigned long long>(t.base_sheets),
                t.base_fractional, static_cast<unsigned long long>(t.bound_sheets), vs_base.c_str(), vs_small.c_str(),
                median(t.seconds), mx, static_cast<unsigned long long>(t.on_limit),
                static_cast<unsigned long long>(t.failed));
  }
  return 0;
}
