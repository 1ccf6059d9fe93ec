// The polygon solvers over a set of generated orders: the selected baseline (the contact decoder
// at budgets 20000/4000), refined quick, standard and strong, and the treepacker_irregular
// executable with the same profiles, each once with a time limit and once without one on the
// smaller orders. The executable runs as a selected "tree_packer" job runs it, through the
// external runner (run directory, instance, command line, certificates read back and ranked);
// it takes only orders of one stock type, so it runs on those alone. The orders come from the
// random factory's presets, 10 to 300 parts, convex and concave outlines, every other order with a
// second, smaller and dearer stock type. Prints one line per algorithm and profile: sheets and
// fractional sheets summed over the orders beside the baseline's and the area bound's, the orders
// better, equal and worse than the baseline and than the next smaller profile under the refined
// solver's own evaluation order, the median and largest wall time, the runs that ended on their
// limit and those that ran past it by more than 5% (or 50 ms). Then every order where a refined
// or executable result ranks below the baseline or a profile below the next smaller one of the
// same algorithm.
//
// A plain program (not a Google Benchmark one), since it prints one table over many solves:
//   bench_polygon_orders [--orders N] [--first-order I] [--max-parts N] [--limit-s S]
//                        [--untimed-max-parts N] [--profiles quick,standard,strong]
//                        [--algorithms refined,treepacker] [--per-order]
// --first-order starts at the I-th generated order (the number in an order's name), to run one again.
// --limit-s 0 drops the timed runs; --untimed-max-parts 0 drops the untimed ones (default 100).
// The executable is this build's unless TREEPACKER_IRREGULAR names another.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_refined_irregular/records.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "nesting_service/external/irregular_runtime.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/sha256.hpp"
#include "polygon_orders.hpp"

namespace {

namespace ni = nesting_irregular;
namespace nri = nesting_refined_irregular;

struct Options {
  std::size_t orders = 36;
  std::size_t first_order = 0;
  std::uint64_t max_parts = 300;
  std::uint64_t limit_s = 60;
  std::uint64_t untimed_max_parts = 100;
  std::vector<nri::RefinedProfile> profiles{nri::RefinedProfile::quick, nri::RefinedProfile::standard,
                                            nri::RefinedProfile::strong};
  bool refined = true;
  bool treepacker = true;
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
    else if (a == "--first-order") o.first_order = std::strtoull(v, nullptr, 10);
    else if (a == "--max-parts") o.max_parts = std::strtoull(v, nullptr, 10);
    else if (a == "--limit-s") o.limit_s = std::strtoull(v, nullptr, 10);
    else if (a == "--untimed-max-parts") o.untimed_max_parts = std::strtoull(v, nullptr, 10);
    else if (a == "--algorithms") {
      const std::string list = v;
      o.refined = list.find("refined") != std::string::npos;
      o.treepacker = list.find("treepacker") != std::string::npos;
      if (!o.refined && !o.treepacker) return false;
    }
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

using bench_polygon::kPartCounts;
using bench_polygon::make_order;
using bench_polygon::fractional_sheets;

// Layouts compare under the refined solver's evaluation order (validity, placed parts, cost,
// sheets, utilisation, waste, then the finer waste and contact figures).
nri::IrregularStateScore score(const ni::IrregularSolveResult& result, const ni::IrregularPackingAnalysis& analysis) {
  return nri::score_of_layout(nri::IrregularDecodedLayout{analysis, result, {}, {}});
}
// -1: a ranks better, 0: equal, 1: a ranks worse.
int compare(const nri::IrregularStateScore& a, const nri::IrregularStateScore& b) {
  const auto c = nri::compare_irregular_evaluations(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The first figure of the evaluation order where two scores differ, for the list of faults.
std::string first_difference(const nri::IrregularStateScore& a, const nri::IrregularStateScore& b) {
  if (a.valid != b.valid) return "validity";
  if (a.placed_part_count != b.placed_part_count) return "placed parts";
  if (a.material_cost_micros != b.material_cost_micros) return "cost";
  if (a.used_sheet_count != b.used_sheet_count) return "sheets";
  if (a.utilization_ppm != b.utilization_ppm) return "utilisation";
  if (a.waste_area_twice != b.waste_area_twice) return "waste";
  if (a.largest_reusable_rect_area_twice != b.largest_reusable_rect_area_twice) return "largest reusable rectangle";
  if (a.reusable_area_score_twice != b.reusable_area_score_twice) return "reusable area score";
  if (a.fragmented_waste_area_twice != b.fragmented_waste_area_twice) return "fragmented waste";
  if (a.occupied_extent_area_twice != b.occupied_extent_area_twice) return "occupied extent";
  if (a.contact_length != b.contact_length) return "contact length";
  return "contour length";
}

// The sheets the part area needs on the stock type of the largest usable area (the sheet less its
// margins and twice the boundary clearance, as the solver's own sheet target), rounded up.
std::uint64_t area_bound(const ni::IrregularNestingProject& project, const ni::PreparedIrregularProject& prepared) {
  double parts = 0, sheet = 0;
  for (const auto& t : prepared.parts)
    if (!t.orientations.empty() && t.part_type_index < project.parts.size())
      parts += static_cast<double>(t.orientations.front().area_twice) / 2 * project.parts[t.part_type_index].quantity;
  const double c = 2 * static_cast<double>(project.item_boundary_clearance);
  for (const auto& s : project.stock) {
    const double w = static_cast<double>(s.width) - static_cast<double>(s.margins.left + s.margins.right) - c;
    const double h = static_cast<double>(s.height) - static_cast<double>(s.margins.top + s.margins.bottom) - c;
    if (w > 0 && h > 0) sheet = std::max(sheet, w * h);
  }
  return sheet > 0 ? static_cast<std::uint64_t>(std::ceil(parts / sheet - 1e-9)) : 0;
}

struct Run {
  bool ran = false;
  bool ok = false;
  nri::IrregularStateScore score{};
  std::uint64_t sheets = 0;
  std::uint64_t cost_micros = 0;
  double fractional = 0;
  double seconds = 0;
  bool on_limit = false;
  bool late = false;
};

struct Mode {
  std::optional<std::uint64_t> limit_s;
  std::uint64_t max_parts;
};

struct Row {
  std::string label;
  std::optional<std::size_t> smaller;  // the next smaller profile's row
  // Not the baseline: the algorithm, its profile and the mode it runs in.
  bool treepacker = false;
  nri::RefinedProfile profile = nri::RefinedProfile::quick;
  Mode mode{};
};

namespace fs = std::filesystem;
namespace ex = nesting_service::external;

// The executable as the runner starts it, verified against a manifest of its own digest.
struct TreePackerProgram {
  fs::path exe;
  fs::path work;
  nesting_service::storage::RuntimeManifest manifest;
};

std::optional<TreePackerProgram> treepacker_program() {
  const char* named = std::getenv("TREEPACKER_IRREGULAR");
  const fs::path exe = named != nullptr && *named != '\0' ? fs::path(named) : fs::path(BRIVANE_TREEPACKER_IRREGULAR_PATH);
  std::ifstream in(exe, std::ios::binary);
  if (exe.empty() || !in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto manifest = nesting_service::storage::parse_runtime_manifest_text(
      R"({"schema_version":1,"product":"nesting_packing","target":"linux-x64","runtimes":{)"
      R"("irregular":{"filename":")" + exe.filename().string() + R"(","upstream_commit":"bench","sha256":")" +
      platform::sha256_hex(bytes) + R"("}}})");
  if (!manifest) {
    std::fprintf(stderr, "treepacker manifest: %s\n", manifest.error().c_str());
    return std::nullopt;
  }
  return TreePackerProgram{exe, fs::temp_directory_path() / ("brivane-bench-polygon-" + std::to_string(::getpid())),
                           std::move(*manifest)};
}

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
                 "usage: %s [--orders N] [--first-order I] [--max-parts N] [--limit-s S] [--untimed-max-parts N] "
                 "[--profiles quick,standard,strong] [--algorithms refined,treepacker] [--per-order]\n",
                 argv[0]);
    return 2;
  }
  std::optional<TreePackerProgram> treepacker;
  if (opt.treepacker) {
    treepacker = treepacker_program();
    if (!treepacker) {
      std::fprintf(stderr, "no treepacker_irregular executable (set TREEPACKER_IRREGULAR)\n");
      return 2;
    }
  }
  // Rows: baseline, then each algorithm's profiles with the limit, then each without one.
  std::vector<Row> rows{{"baseline", std::nullopt}};
  std::vector<Mode> modes;
  if (opt.limit_s > 0) modes.push_back({opt.limit_s, opt.max_parts});
  if (opt.untimed_max_parts > 0) modes.push_back({std::nullopt, opt.untimed_max_parts});
  for (const auto& m : modes) {
    for (const bool tp : {false, true}) {
      if (tp ? !opt.treepacker : !opt.refined) continue;
      std::optional<std::size_t> smaller;
      for (auto p : opt.profiles) {
        const std::string suffix = m.limit_s ? " " + std::to_string(*m.limit_s) + "s" : " untimed";
        rows.push_back({(tp ? "tp " : "") + std::string(nri::profile_name(p)) + suffix, smaller, tp, p, m});
        smaller = rows.size() - 1;
      }
    }
  }

  struct Tally {
    std::uint64_t orders = 0, sheets = 0, base_sheets = 0, bound_sheets = 0, failed = 0, on_limit = 0,
                  late = 0;
    double fractional = 0, base_fractional = 0;
    std::uint64_t better = 0, equal = 0, worse = 0, s_better = 0, s_equal = 0, s_worse = 0;
    std::vector<double> seconds;
  };
  std::vector<Tally> tally(rows.size());
  std::vector<std::string> worse;  // every order where a run ranks below the baseline or the smaller profile
  std::size_t made = 0;
  for (std::size_t i = opt.first_order; made < opt.orders && i < opt.first_order + opt.orders * 10; ++i) {
    if (kPartCounts[i % std::size(kPartCounts)] > opt.max_parts) continue;
    auto order = make_order(i);
    if (!order) continue;
    ++made;
    const auto& project = order->project;
    auto prepared = ni::prepare_irregular_project(project);
    const std::uint64_t bound = prepared ? area_bound(project, *prepared) : 0;
    std::vector<Run> runs(rows.size());
    auto measure = [&](Run& run, const ni::IrregularSolveResult& result, const ni::IrregularPackingAnalysis& analysis) {
      run.ok = true;
      run.score = score(result, analysis);
      run.sheets = result.metrics.used_sheet_count;
      run.cost_micros = result.metrics.material_cost_micros;
      run.fractional = fractional_sheets(result, *prepared);
    };
    if (prepared) {
      Run& run = runs[0];
      run.ran = true;
      const auto t0 = std::chrono::steady_clock::now();
      auto base = ni::decode_irregular_baseline(project, ni::kSelectedBaselineCandidateBudget,
                                                ni::kSelectedBaselineIntersectionBudget, {});
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (base) measure(run, base->result, base->analysis);
      else std::fprintf(stderr, "%s: baseline failed: %s\n", order->name.c_str(), base.error().message().c_str());
    } else {
      std::fprintf(stderr, "%s: preparation failed\n", order->name.c_str());
    }
    if (opt.per_order)
      std::printf("%-32s %-20s %s sheets %3llu frac %7.3f  %8.2f s  (area bound %llu)\n", order->name.c_str(),
                  "baseline", runs[0].ok ? "ok    " : "FAILED", static_cast<unsigned long long>(runs[0].sheets),
                  runs[0].fractional, runs[0].seconds, static_cast<unsigned long long>(bound));
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const Row& row = rows[r];
      Run& run = runs[r];
      // The executable takes orders of one stock type only.
      if (order->parts > row.mode.max_parts || !prepared || (row.treepacker && project.stock.size() != 1)) continue;
      run.ran = true;
      const auto t0 = std::chrono::steady_clock::now();
      auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
      if (row.treepacker) {
        std::optional<ex::IrregularSteadyTime> deadline;
        if (row.mode.limit_s) deadline = t0 + std::chrono::seconds(*row.mode.limit_s);
        const std::atomic<bool> cancel{false};
        auto out = ex::run_treepacker_irregular_with(treepacker->manifest, treepacker->exe, treepacker->work, project,
                                                     row.profile, 2026, cancel, deadline);
        run.seconds = elapsed();
        if (out) {
          run.on_limit = out->time_limit_reached;
          measure(run, out->result, out->analysis);
        } else {
          std::fprintf(stderr, "%s: treepacker failed: %s\n", order->name.c_str(), out.error().message().c_str());
        }
      } else {
        std::optional<nri::Instant> deadline;
        if (row.mode.limit_s) deadline = nri::Clock::now() + std::chrono::seconds(*row.mode.limit_s);
        auto out = nri::solve_refined_irregular(project, row.profile, 2026, nullptr, nullptr, nullptr, nullptr,
                                                deadline, nullptr);
        run.seconds = elapsed();
        if (out) measure(run, out->refined_layout.result, out->refined_layout.analysis);
        else std::fprintf(stderr, "%s: refined failed: %s\n", order->name.c_str(), out.error().message().c_str());
      }
      if (row.mode.limit_s) {
        // The runner says whether the executable ended on its limit; a refined run within 2% of
        // the limit counts as ended on it. Past it by more than 5% (or 50 ms) counts as late.
        const double limit = static_cast<double>(*row.mode.limit_s);
        if (!row.treepacker) run.on_limit = run.seconds >= limit * 0.98;
        run.late = run.seconds > limit + std::max(limit * 0.05, 0.05);
      }
      if (opt.per_order) {
        // The run against the baseline and the next smaller profile, so that per-order lines of
        // separate processes can be summed.
        auto verdict = [&](const Run& other) {
          if (!run.ok || !other.ok) return "-";
          const int c = compare(run.score, other.score);
          return c < 0 ? "better" : c == 0 ? "equal" : "worse";
        };
        std::printf("%-32s %-20s %s sheets %3llu frac %7.3f  %8.2f s  vs base %-6s vs smaller %-6s%s%s\n",
                    order->name.c_str(), row.label.c_str(), run.ok ? "ok    " : "FAILED",
                    static_cast<unsigned long long>(run.sheets), run.fractional, run.seconds, verdict(runs[0]),
                    row.smaller ? verdict(runs[*row.smaller]) : "-", run.on_limit ? " (limit)" : "",
                    run.late ? " (late)" : "");
      }
    }
    std::fflush(stdout);
    auto describe = [&](const char* what, const Run& a, const Run& b) {
      return std::string(what) + " " + std::to_string(b.sheets) + " sheets, cost " + std::to_string(b.cost_micros) +
             ", utilisation " + std::to_string(b.score.utilization_ppm) + " ppm; this run " +
             std::to_string(a.sheets) + " sheets, cost " + std::to_string(a.cost_micros) + ", utilisation " +
             std::to_string(a.score.utilization_ppm) + " ppm; first difference: " + first_difference(a.score, b.score);
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const Run& run = runs[k];
      if (!run.ran) continue;
      Tally& t = tally[k];
      t.seconds.push_back(run.seconds);
      if (run.on_limit) ++t.on_limit;
      if (run.late) ++t.late;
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
      const int vs_base = compare(run.score, runs[0].score);
      (vs_base < 0 ? t.better : vs_base == 0 ? t.equal : t.worse)++;
      if (vs_base > 0)
        worse.push_back(order->name + "  " + rows[k].label + " (" + std::to_string(run.seconds) + " s) below " +
                        describe("the baseline:", run, runs[0]));
      if (rows[k].smaller && runs[*rows[k].smaller].ok) {
        const Run& s = runs[*rows[k].smaller];
        const int vs_small = compare(run.score, s.score);
        (vs_small < 0 ? t.s_better : vs_small == 0 ? t.s_equal : t.s_worse)++;
        // Under a limit the guarantee holds only where the smaller profile finished within it.
        if (vs_small > 0) {
          const char* how = !rows[k].mode.limit_s ? ":"
                            : s.on_limit           ? " (which ended on the limit):"
                                                   : " (which finished within it):";
          worse.push_back(order->name + "  " + rows[k].label + " (" + std::to_string(run.seconds) + " s) below " +
                          describe((rows[*rows[k].smaller].label + how).c_str(), run, s));
        }
      }
    }
  }

  std::printf("\n%zu orders (<= %llu parts); seed 2026; limit %s; untimed on orders of <= %llu parts; "
              "tp: treepacker_irregular through the runner, on one-stock orders\n",
              made,
              static_cast<unsigned long long>(opt.max_parts),
              opt.limit_s ? (std::to_string(opt.limit_s) + " s").c_str() : "none",
              static_cast<unsigned long long>(opt.untimed_max_parts));
  std::printf("%-20s %6s %7s %9s %10s %10s %7s %11s %13s %9s %9s %8s %5s %6s\n", "algorithm", "orders", "sheets",
              "frac", "base sh", "base frac", "bound", "vs base", "vs smaller", "median s", "max s", "on limit", "late",
              "failed");
  std::printf("%-20s %6s %7s %9s %10s %10s %7s %11s %13s %9s %9s %8s %5s %6s\n", "", "", "", "", "", "", "", "b/e/w",
              "b/e/w", "", "", "", "", "");
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Tally& t = tally[k];
    const std::string vs_base = std::to_string(t.better) + "/" + std::to_string(t.equal) + "/" + std::to_string(t.worse);
    const std::string vs_small = rows[k].smaller ? std::to_string(t.s_better) + "/" + std::to_string(t.s_equal) +
                                                       "/" + std::to_string(t.s_worse)
                                                 : "-";
    const double mx = t.seconds.empty() ? 0 : *std::max_element(t.seconds.begin(), t.seconds.end());
    std::printf("%-20s %6llu %7llu %9.2f %10llu %10.2f %7llu %11s %13s %9.2f %9.2f %8llu %5llu %6llu\n",
                rows[k].label.c_str(), static_cast<unsigned long long>(t.orders),
                static_cast<unsigned long long>(t.sheets), t.fractional, static_cast<unsigned long long>(t.base_sheets),
                t.base_fractional, static_cast<unsigned long long>(t.bound_sheets), vs_base.c_str(), vs_small.c_str(),
                median(t.seconds), mx, static_cast<unsigned long long>(t.on_limit),
                static_cast<unsigned long long>(t.late), static_cast<unsigned long long>(t.failed));
  }
  std::printf("\n%zu runs rank below the baseline or the next smaller profile%s\n", worse.size(),
              worse.empty() ? "" : ":");
  for (const auto& w : worse) std::printf("  %s\n", w.c_str());
  return 0;
}
