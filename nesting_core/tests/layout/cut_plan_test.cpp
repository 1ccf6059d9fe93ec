#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <random>

#include "nesting_core/cut_plan.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

SheetLayout sheet(std::uint64_t w, std::uint64_t h, std::vector<Placement> ps) {
  return test::sheet_of(test::stock("S", w, h), 0, std::move(ps));
}

// The plain exhaustive search, without memory, as the reference for the planner.
bool literal_search(const CutRegion& region, const std::vector<const Placement*>& ps, std::uint64_t kerf,
                    std::uint64_t depth, std::vector<GuillotineCut>& cuts) {
  if (ps.size() < 2) return true;
  auto list = collect_cut_candidates(region, ps, kerf, CutAxis::vertical);
  auto more = collect_cut_candidates(region, ps, kerf, CutAxis::horizontal);
  for (auto& c : more) list.push_back(std::move(c));
  auto span = [](const CutCandidate& c) { return c.span_end > c.span_start ? c.span_end - c.span_start : 0; };
  std::stable_sort(list.begin(), list.end(), [&](const CutCandidate& a, const CutCandidate& b) {
    return std::tuple(a.imbalance, span(a), a.axis, a.position) < std::tuple(b.imbalance, span(b), b.axis, b.position);
  });
  for (const auto& c : list) {
    const std::size_t mark = cuts.size();
    cuts.push_back(GuillotineCut{0, depth, c.axis, c.position, c.span_start, c.span_end});
    if (literal_search(c.first_region, c.first_side, kerf, depth + 1, cuts) &&
        literal_search(c.second_region, c.second_side, kerf, depth + 1, cuts)) {
      return true;
    }
    cuts.resize(mark);
  }
  return false;
}

TEST(CutPlan, EmptyAndSingleSheetsAreFeasibleWithoutCuts) {
  for (std::size_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    std::vector<Placement> ps;
    if (n == 1) ps.push_back(placed("A#1", 0, 0, 10, 10));
    const auto plan = plan_sheet_cuts(sheet(100, 100, ps), {}, 3);
    EXPECT_TRUE(plan.guillotine_feasible);
    EXPECT_TRUE(plan.cuts.empty());
    EXPECT_EQ(plan.guillotine_cut_length, 0u);
  }
}

TEST(CutPlan, GapOfExactlyTheKerf) {
  Margins m{5, 5, 7, 3};
  const auto plan = plan_sheet_cuts(sheet(100, 60, {placed("A#1", 5, 7, 40, 50), placed("B#1", 48, 7, 40, 50)}), m, 3);
  ASSERT_TRUE(plan.guillotine_feasible);
  ASSERT_EQ(plan.cuts.size(), 1u);
  EXPECT_EQ(plan.cuts[0], (GuillotineCut{1, 0, CutAxis::vertical, 46, 7, 57}));
  EXPECT_EQ(plan.guillotine_cut_length, 50u);
  // One unit less than the kerf: no vertical candidate, and the parts share their y extent.
  const auto tight = plan_sheet_cuts(sheet(100, 60, {placed("A#1", 5, 7, 40, 50), placed("B#1", 47, 7, 40, 50)}), m, 3);
  EXPECT_FALSE(tight.guillotine_feasible);
  EXPECT_TRUE(tight.cuts.empty());
}

TEST(CutPlan, CommonLineOnlyForExactContact) {
  const auto touching = plan_sheet_cuts(sheet(300, 300, {placed("A#1", 0, 0, 50, 100), placed("B#1", 50, 0, 50, 100)}), {}, 0);
  EXPECT_EQ(touching.common_line_length, 100u);
  ASSERT_EQ(touching.cuts.size(), 1u);
  EXPECT_EQ(touching.cuts[0].position, 50u);
  const auto apart = plan_sheet_cuts(sheet(300, 300, {placed("A#1", 0, 0, 50, 100), placed("B#1", 51, 0, 50, 100)}), {}, 0);
  EXPECT_EQ(apart.common_line_length, 0u);
  EXPECT_EQ(apart.cuts[0].position, 50u);  // middle of a gap of 1 rounds towards the first side
}

TEST(CutPlan, GridCutsShorterFirstThenHalvesInOrder) {
  std::vector<Placement> ps = {placed("A#1", 0, 0, 10, 10), placed("A#2", 10, 0, 10, 10),
                               placed("A#3", 0, 10, 10, 10), placed("A#4", 10, 10, 10, 10)};
  const auto square = plan_sheet_cuts(sheet(20, 20, ps), {}, 0);
  ASSERT_EQ(square.cuts.size(), 3u);
  EXPECT_EQ(square.cuts[0], (GuillotineCut{1, 0, CutAxis::vertical, 10, 0, 20}));
  EXPECT_EQ(square.cuts[1], (GuillotineCut{2, 1, CutAxis::horizontal, 10, 0, 10}));
  EXPECT_EQ(square.cuts[2], (GuillotineCut{3, 1, CutAxis::horizontal, 10, 10, 20}));
  EXPECT_EQ(square.guillotine_cut_length, 40u);
  EXPECT_EQ(square.common_line_length, 40u);
  // Wider than high along y: the horizontal cut is the shorter one.
  const auto tall = plan_sheet_cuts(sheet(20, 30, ps), {}, 0);
  EXPECT_EQ(tall.cuts[0].axis, CutAxis::horizontal);
  EXPECT_EQ(tall.cuts[0].position, 10u);
}

std::vector<Placement> pinwheel(std::uint64_t x0, std::uint64_t y0, std::uint64_t s, const std::string& type) {
  return {placed(type + "#1", x0, y0, 2 * s, s), placed(type + "#2", x0 + 2 * s, y0, s, 2 * s),
          placed(type + "#3", x0 + s, y0 + 2 * s, 2 * s, s), placed(type + "#4", x0, y0 + s, s, 2 * s),
          placed(type + "#5", x0 + s, y0 + s, s, s)};
}

TEST(CutPlan, PinwheelIsNotFeasibleButCommonLinesAreMeasured) {
  const auto plan = plan_sheet_cuts(sheet(30, 30, pinwheel(0, 0, 10, "W")), {}, 0);
  EXPECT_FALSE(plan.guillotine_feasible);
  EXPECT_TRUE(plan.cuts.empty());
  EXPECT_EQ(plan.guillotine_cut_length, 0u);
  EXPECT_EQ(plan.common_line_length, 80u);
}

TEST(CutPlan, NoUsableRegionMeansNoCut) {
  const auto plan =
      plan_sheet_cuts(sheet(100, 100, {placed("A#1", 0, 0, 10, 10), placed("B#1", 50, 0, 10, 10)}), {60, 50, 0, 0}, 0);
  EXPECT_FALSE(plan.guillotine_feasible);
}

// One pinwheel among about 200 parts: the unbounded search would be exponential here.
TEST(CutPlan, PinwheelAmongManyPartsStaysTractable) {
  std::vector<Placement> ps = pinwheel(0, 0, 10, "W");
  for (std::uint64_t i = 0; i < 14; ++i) {
    for (std::uint64_t j = 0; j < 14; ++j) {
      if (i < 2 && j < 2) continue;
      ps.push_back(placed("G#" + std::to_string(i * 14 + j + 1), 30 + i * 20, 30 + j * 20, 15, 15));
    }
  }
  ASSERT_GE(ps.size(), 195u);
  const auto plan = plan_sheet_cuts(sheet(400, 400, ps), {}, 2);
  EXPECT_FALSE(plan.guillotine_feasible);
  // Without the pinwheel the rest is a grid and is cut.
  ps.erase(ps.begin(), ps.begin() + 5);
  const auto grid = plan_sheet_cuts(sheet(400, 400, ps), {}, 2);
  EXPECT_TRUE(grid.guillotine_feasible);
  EXPECT_EQ(grid.cuts.size(), ps.size() - 1);
}

// Parts outside the region or of zero size leave the polynomial path; among about 200 parts
// with a pinwheel the remembered failures still keep the search small.
TEST(CutPlan, PinwheelWithStrayPartsStaysTractable) {
  std::vector<Placement> ps = pinwheel(200, 200, 10, "W");
  for (std::uint64_t i = 0; i < 14; ++i) {
    for (std::uint64_t j = 0; j < 14; ++j) {
      if (i >= 8 && i < 10 && j >= 8 && j < 10) continue;
      ps.push_back(placed("G#" + std::to_string(i * 14 + j + 1), 30 + i * 20, 30 + j * 20, 15, 15));
    }
  }
  ps.push_back(placed("Z#1", 395, 395, 10, 10));  // sticks out of the 400 × 400 sheet
  ps.push_back(placed("Z#2", 25, 25, 0, 0));      // zero size
  ps.push_back(placed("Z#3", 107, 80, 0, 3));      // zero width, in the gap between two columns
  const auto plan = plan_sheet_cuts(sheet(400, 400, ps), {}, 2);
  EXPECT_FALSE(plan.guillotine_feasible);
  EXPECT_TRUE(plan.cuts.empty());
  // Without the pinwheel the same sheet is cut, stray parts and all.
  ps.erase(ps.begin(), ps.begin() + 5);
  const auto rest = plan_sheet_cuts(sheet(400, 400, ps), {}, 2);
  EXPECT_TRUE(rest.guillotine_feasible);
  EXPECT_EQ(rest.cuts.size(), ps.size() - 1);
}

// Strips peeled off one at a time (a full-width strip, then a full-height one, and so on): the
// only cut of every piece splits off one strip, so the plan is as deep as it is long. Planned
// on a thread with a small stack, which a search that recursed once per level would overflow.
TEST(CutPlan, DeepPlanOnASmallStack) {
  const std::uint64_t n = 1500, side = n / 2 + 2;
  std::vector<Placement> ps;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = i / 2;
    ps.push_back(i % 2 == 0 ? placed("T#" + std::to_string(i + 1), k, k, side - k, 1)
                            : placed("L#" + std::to_string(i + 1), k, k + 1, 1, side - k - 1));
  }
  const SheetLayout s = sheet(side, side, ps);
  SheetCutPlan plan;
  struct Job {
    const SheetLayout* sheet;
    SheetCutPlan* plan;
  } job{&s, &plan};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  *j->plan = plan_sheet_cuts(*j->sheet, {}, 0);
                  return nullptr;
                },
                &job),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(plan.guillotine_feasible);
  ASSERT_EQ(plan.cuts.size(), n - 1);
  EXPECT_EQ(plan.cuts.front(), (GuillotineCut{1, 0, CutAxis::horizontal, 1, 0, side}));
  EXPECT_EQ(plan.cuts.back().depth, n - 2);
}

// The planner against the literal search on random small sheets, overlapping, zero-size and
// out-of-region placements included.
TEST(CutPlan, MatchesLiteralSearchOnRandomLayouts) {
  std::mt19937_64 rng(20261215);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  int feasible = 0, infeasible = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::uint64_t W = pick(8, 24), H = pick(8, 24), kerf = pick(0, 2);
    const Margins m{pick(0, 2), pick(0, 2), pick(0, 2), pick(0, 2)};
    const bool wild = round % 3 == 0;  // zero sizes and parts outside the usable region
    std::vector<Placement> ps;
    const std::size_t n = pick(0, 7);
    if (round % 2 == 0) {
      // A random guillotine-ish grid of cells keeps feasible cases frequent.
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t cx = pick(0, 3), cy = pick(0, 3);
        ps.push_back(placed("P#" + std::to_string(i + 1), m.left + cx * 5, m.top + cy * 5, pick(wild ? 0 : 1, 5),
                            pick(wild ? 0 : 1, 5)));
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        ps.push_back(placed("P#" + std::to_string(pick(1, 4)), pick(0, wild ? W + 4 : W - 2), pick(0, wild ? H + 4 : H - 2),
                            pick(wild ? 0 : 1, 6), pick(wild ? 0 : 1, 6)));
      }
    }
    const SheetLayout s = sheet(W, H, ps);
    const SheetCutPlan plan = plan_sheet_cuts(s, m, kerf);
    std::vector<const Placement*> refs;
    for (const auto& p : s.placements) refs.push_back(&p);
    std::vector<GuillotineCut> cuts;
    const bool ok = literal_search(usable_cut_region(s, m), refs, kerf, 0, cuts);
    if (!ok) cuts.clear();
    for (std::size_t i = 0; i < cuts.size(); ++i) cuts[i].sequence = i + 1;
    SCOPED_TRACE(round);
    ASSERT_EQ(plan.guillotine_feasible, ok);
    ASSERT_EQ(plan.cuts, cuts);
    (ok && ps.size() >= 2 ? feasible : infeasible)++;
    // The public search agrees as well and leaves the list alone on failure.
    std::vector<GuillotineCut> again{GuillotineCut{}};
    EXPECT_EQ(search_guillotine_cuts(usable_cut_region(s, m), refs, kerf, 0, again), ok);
    EXPECT_EQ(again.size(), ok ? cuts.size() + 1 : 1u);
  }
  EXPECT_GT(feasible, 200);
  EXPECT_GT(infeasible, 200);
}

}  // namespace
}  // namespace nesting_core
