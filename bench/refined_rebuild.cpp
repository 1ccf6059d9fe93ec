// The constructive rebuilds of the refined rectangle solver's engine path on a fixed set of
// generated orders, on the clock that stands still (so no time box closes and each run repeats
// exactly): the skyline beam over whole orders (both axes, plain and weighted, complete and
// partial, widths 1 to 64), the six-wide repack of every decoded sheet, the rebuild action over
// the whole layout and its last sheets, the insertion positions the moves ask for, and whole
// solves of several-stock orders. Each benchmark prints a digest of every layout and
// count it built, so a change that must keep the results can be checked by running it before and
// after: equal digests, less time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../nesting_refined/tests/support.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_refined/construction.hpp"
#include "nesting_refined/geometry.hpp"
#include "nesting_refined/solver.hpp"
#include "refined_engine/core/types.hpp"

namespace {

namespace nr = nesting_refined;
namespace nt = nesting_refined::test;
using nesting_core::NestingProjectWire;
using nesting_core::SheetLayout;

// FNV-1a over the words fed to it.
struct Digest {
  std::uint64_t h = 1469598103934665603ULL;
  void word(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ULL;
    }
  }
  void text(std::string_view s) {
    word(s.size());
    for (char c : s) word(static_cast<unsigned char>(c));
  }
  void sheets(const std::vector<SheetLayout>& ss) {
    word(ss.size());
    for (const auto& s : ss) sheet(s);
  }
  void sheet(const SheetLayout& s) {
    text(s.stock_type_id);
    word(s.placements.size());
    for (const auto& p : s.placements) {
      text(p.part_instance_id);
      word(p.x);
      word(p.y);
      word(p.width);
      word(p.height);
      word(p.rotated ? 1 : 0);
    }
  }
};

std::vector<NestingProjectWire> orders() {
  std::vector<NestingProjectWire> out;
  for (std::uint64_t i = 0; i < 16; ++i) {
    refined_engine::Xorshift64Star r(31000 + i);
    const std::uint64_t w = i % 2 ? 3000 : 1000, h = i % 2 ? 1500 : 1000;
    const std::uint32_t parts = 20 + static_cast<std::uint32_t>(i * 11 % 90);
    const std::uint64_t hi = i % 4 == 0 ? 250 : i % 4 == 1 ? 500 : i % 4 == 2 ? 1000 : 400;
    std::vector<nesting_core::PartType> types;
    for (std::uint32_t left = parts, t = 0; left > 0; ++t) {
      const std::uint32_t q = std::min<std::uint32_t>(left, 1 + r.next() % 3);
      left -= q;
      const std::uint64_t pw = 1 + w / 100 + r.next() % (w * hi / 1000 - w / 100);
      const std::uint64_t ph = 1 + h / 100 + r.next() % (h * hi / 1000 - h / 100);
      types.push_back(nt::part("P" + std::to_string(t), pw, ph, q, r.next() % 5 != 0));
    }
    out.push_back(nt::project({nt::stock("S", w, h, 1'000'000)}, std::move(types), i % 3 == 0 ? 3 : 0));
  }
  return out;
}

struct Prepared {
  NestingProjectWire project;
  std::unique_ptr<nr::RefinedLayoutProblem> problem;
  std::vector<SheetLayout> baseline;
};

std::vector<Prepared> prepare() {
  std::vector<Prepared> out;
  for (auto& o : orders()) {
    auto decoded = nesting_core::decode_rectangle_layout(o, 0);
    if (!decoded) continue;
    auto built = nt::build_still_problem(o, nullptr, nullptr, true, false, nesting_core::WasteOptimization{});
    if (!built) continue;
    out.push_back({o, std::move(*built), decoded->sheets});
  }
  return out;
}

void report(benchmark::State& state, const char* what, const Digest& d, std::uint64_t built) {
  std::printf("%s digest %016llx built %llu\n", what, static_cast<unsigned long long>(d.h),
              static_cast<unsigned long long>(built));
  std::fflush(stdout);
  state.counters["built"] = static_cast<double>(built);
}

void BM_SkylineBeam(benchmark::State& state) {
  const auto all = prepare();
  Digest d;
  std::uint64_t built = 0;
  for (auto _ : state) {
    d = Digest{};
    built = 0;
    for (const auto& p : all) {
      const std::vector<double> weights(p.project.parts.size(), 1.5);
      for (const std::uint64_t width : {1, 4, 16, 64})
        for (const std::uint8_t axis : {0, 1})
          for (const bool weighted : {false, true})
            for (const bool complete : {true, false}) {
              auto r = nr::construct_rect_layout_beam(p.project, p.baseline.size() + (complete ? 0 : 1), width, axis,
                                                      weighted, weights, nr::Instant::max(), *p.problem, complete);
              d.word(r ? 1 : 0);
              if (!r) continue;
              ++built;
              d.sheets(r->sheets);
              for (auto c : r->placed_counts) d.word(c);
            }
    }
  }
  report(state, "skyline beam", d, built);
}

void BM_SheetRepack(benchmark::State& state) {
  const auto all = prepare();
  Digest d;
  std::uint64_t built = 0;
  for (auto _ : state) {
    d = Digest{};
    built = 0;
    for (const auto& p : all)
      for (const auto& sheet : p.baseline)
        for (const std::uint8_t axis : {0, 1}) {
          auto r = nr::repack_sheet(*p.problem, sheet, axis, nr::Instant::max());
          d.word(r ? 1 : 0);
          if (!r) continue;
          ++built;
          d.sheet(*r);
        }
  }
  report(state, "sheet repack", d, built);
}

void BM_RebuildAction(benchmark::State& state) {
  const auto all = prepare();
  Digest d;
  std::uint64_t built = 0;
  for (auto _ : state) {
    d = Digest{};
    built = 0;
    for (const auto& p : all)
      for (const std::uint64_t suffix : {0, 2})
        for (const bool patterns : {false, true})
          for (const std::uint64_t width : {4, 32})
            for (const bool reduce : {false, true}) {
              const nr::action::Rebuild rebuild{suffix, nr::ConstructionChoice{1, patterns, width, reduce}};
              auto r = nr::rect_rebuild_layout(*p.problem, p.baseline, rebuild);
              d.word(r ? 1 : 0);
              if (!r) continue;
              ++built;
              d.sheets(r->sheets);
            }
  }
  report(state, "rebuild action", d, built);
}

// A still clock that counts its readings: where a search reads the clock is part of what it does
// (a clock that moves on would stop it there).
std::uint64_t clock_readings = 0;
nr::Instant counting_still_clock() {
  ++clock_readings;
  return nr::Instant{};
}

// The insertion positions of every part of a sheet on that sheet without it and on the next sheet,
// both axes, a few and many of them, with the number of clock readings.
void BM_InsertionPositions(benchmark::State& state) {
  auto all = prepare();
  for (auto& p : all) p.problem->clock = counting_still_clock;
  clock_readings = 0;
  Digest d;
  std::uint64_t built = 0;
  for (auto _ : state) {
    d = Digest{};
    built = 0;
    for (const auto& p : all)
      for (std::size_t i = 0; i < p.baseline.size(); ++i) {
        const SheetLayout& sheet = p.baseline[i];
        const SheetLayout& other = p.baseline[(i + 1) % p.baseline.size()];
        for (std::size_t k = 0; k < sheet.placements.size(); k += 3) {
          SheetLayout without = sheet;
          without.placements.erase(without.placements.begin() + static_cast<std::ptrdiff_t>(k));
          for (const SheetLayout* target : {static_cast<const SheetLayout*>(&without), &other})
            for (const std::uint8_t axis : {0, 1})
              for (const std::uint64_t limit : {1, 3, 64}) {
                auto c = nr::sheet_insertion_candidates(*p.problem, *target, sheet.placements[k], axis, limit,
                                                        nr::Instant::max());
                d.word(c.size());
                built += c.size();
                for (const auto& pl : c) {
                  d.word(pl.x);
                  d.word(pl.y);
                  d.word(pl.width);
                  d.word(pl.rotated ? 1 : 0);
                }
              }
        }
      }
  }
  d.word(clock_readings);
  report(state, "insertion positions", d, built);
}

// Whole solves of orders with several stock types (the engine path, where the rebuilds run) on
// the still clock, so each repeats exactly: quick and standard, every final layout digested.
void BM_EngineSolves(benchmark::State& state) {
  std::vector<NestingProjectWire> several;
  for (std::uint64_t i = 0; i < 8; ++i) {
    refined_engine::Xorshift64Star r(47000 + i);
    std::vector<nesting_core::StockSheetType> stock;
    for (std::uint64_t k = 0; k < 2 + i % 3; ++k) {
      const std::uint64_t sw = 800 + 400 * k + r.next() % 300, sh = 600 + 300 * k + r.next() % 200;
      stock.push_back(nt::stock("S" + std::to_string(k), sw, sh, sw * sh * (1000 - 80 * k) / 100));
    }
    std::vector<nesting_core::PartType> types;
    for (std::uint32_t left = 20 + static_cast<std::uint32_t>(i * 13 % 60), t = 0; left > 0; ++t) {
      const std::uint32_t q = std::min<std::uint32_t>(left, 1 + r.next() % 4);
      left -= q;
      types.push_back(nt::part("P" + std::to_string(t), 20 + r.next() % 400, 20 + r.next() % 300, q, r.next() % 4 != 0));
    }
    several.push_back(nt::project(std::move(stock), std::move(types), 2));
  }
  Digest d;
  std::uint64_t built = 0;
  for (auto _ : state) {
    d = Digest{};
    built = 0;
    for (const auto profile : {nr::SolveProfile::quick, nr::SolveProfile::standard})
      for (const auto& o : several) {
        auto solved = nr::solve_refined_rectangles(o, profile, 42, nt::still_options());
        d.word(solved ? 1 : 0);
        if (!solved) continue;
        ++built;
        d.sheets(solved->refined.sheets);
        d.word(solved->refined.metrics.material_cost_micros);
      }
  }
  report(state, "engine solves", d, built);
}

BENCHMARK(BM_SkylineBeam)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SheetRepack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RebuildAction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertionPositions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSolves)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
