// The refined solver end to end: labels, baselines, validation of the result, profiles, limits.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "nesting_core/validate.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/solver.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::SolveProfile;

TEST(RefinedSolver, SmallOrderIsSolvedAndLabelled) {
  auto p = nr::test::random_order({.seed = 3, .part_count = 20});
  auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 7, nr::test::still_options());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_TRUE(out->refined.decoder.starts_with("refined_quick+"));
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(p, out->refined).valid);
}

// The three baselines of this order tie on cost and sheets, so the job's minimum reusable size
// decides which offcut counts as reusable, and with it which baseline is reported.
TEST(RefinedSolver, BaselineChoiceFollowsTheJobsReusableSize) {
  const auto p = nr::test::random_order({.seed = 4, .part_count = 10});
  const struct {
    std::uint64_t minimum;
    const char* decoder;
  } cases[] = {{1, "skyline_bottom_left"}, {200, "maxrects_bssf"}, {500, "guillotine_bssf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum);
    auto o = nr::test::still_options();
    o.physical_geometry = false;  // all three decoders run
    o.waste_optimization.minimum_reusable_width = c.minimum;
    o.waste_optimization.minimum_reusable_height = c.minimum;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 5, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->baselines.size(), 3u);
    EXPECT_EQ(out->baseline.decoder, c.decoder);
    const auto best = nr::best_rect_result_by_objective(out->baselines, p, o.waste_optimization);
    ASSERT_TRUE(best);
    EXPECT_EQ(out->baselines[best->first].decoder, out->baseline.decoder);
  }
}

// Every profile run of a ladder starts from the order's baselines decoded once for the whole
// solve: a strong solve (three runs) decodes exactly what a quick one (one run) does, on the
// sheet search, on the engine path and for a short stock, and reports the same baselines.
TEST(RefinedSolver, AStrongSolveDecodesItsBaselinesOnce) {
  auto short_stock = nr::test::project({nr::test::stock("S", 100, 100)}, {nr::test::part("A", 60, 60, 3)});
  short_stock.stock[0].available_quantity = 2;
  const struct {
    const char* name;
    nesting_core::NestingProjectWire order;
  } cases[] = {
      {"sheet search", nr::test::random_order({.seed = 3, .part_count = 12})},
      {"engine", nr::test::random_order({.seed = 9, .part_count = 12, .stock_types = 2})},
      {"short stock", short_stock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> decodes;
    std::vector<std::vector<nesting_core::SolveResultWire>> baselines;
    for (const auto profile : {SolveProfile::quick, SolveProfile::strong}) {
      auto o = nr::test::still_options();
      o.baseline_decodes = std::make_shared<nr::BaselineDecodes>();
      auto out = nr::solve_refined_rectangles(c.order, profile, 5, o);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      decodes.push_back(o.baseline_decodes->decodes());
      baselines.push_back(out->baselines);
    }
    EXPECT_GE(decodes[0], 3u);
    EXPECT_EQ(decodes[1], decodes[0]);
    EXPECT_EQ(baselines[1], baselines[0]);
  }
}

namespace {
// A clock that advances by a set step at every reading: a slower machine reads more time per step.
std::atomic<std::int64_t> g_tick_us{0};
std::atomic<std::int64_t> g_ticks{0};
nr::Instant ticking_clock() {
  return nr::test::still_clock() + std::chrono::microseconds(g_tick_us.load() * g_ticks.fetch_add(1));
}
}  // namespace

TEST(RefinedSolver, WithoutATimeLimitTheMachinesSpeedDoesNotChangeTheLayout) {
  // 1 us and 5 ms a reading: the slow clock runs past every local time box of a step.
  const auto p = nr::test::random_order({.seed = 11, .part_count = 24, .stock_types = 2});
  std::vector<std::uint64_t> digests;
  for (const std::int64_t step_us : {1, 5000}) {
    g_tick_us = step_us;
    g_ticks = 0;
    auto o = nr::test::still_options();
    o.clock = &ticking_clock;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 2026, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    digests.push_back(nr::test::layout_digest(out->refined));
  }
  EXPECT_EQ(digests[0], digests[1]) << "the layouts differ";
}

// The progress a job hears: counts that never fall, that count the baselines among the decoder
// evaluations from the first report on, and whose last report is the outcome's own pair, on
// both paths (one stock type with geometry takes the sheet search, two stock types the engine).
TEST(RefinedSolver, ProgressRisesToTheOutcomesCounts) {
  using nr::test::part;
  using nr::test::stock;
  const auto one_stock = nr::test::project({stock("board", 2800, 2070, 45000000)},
                                           {part("side", 720, 560, 8), part("shelf", 564, 520, 10),
                                            part("door", 715, 596, 6), part("drawer", 596, 140, 8),
                                            part("plinth", 2400, 100, 2), part("tall", 2100, 560, 2)},
                                           4);
  struct Case {
    const char* name;
    nesting_core::NestingProjectWire order;
    bool geometry;
  };
  const Case cases[] = {
      {"sheet search", one_stock, true},
      {"engine with geometry", nr::test::random_order({.seed = 9, .part_count = 30, .stock_types = 2}), true},
      {"engine on part orders", nr::test::random_order({.seed = 9, .part_count = 30, .stock_types = 2}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<nr::LayoutProgressCounters> seen;
    nr::RefinedSolveOptions o;
    o.physical_geometry = c.geometry;
    o.progress = std::make_shared<const nr::ProgressCallback>([&](const nr::LayoutProgressCounters& k) {
      std::lock_guard lock(m);
      seen.push_back(k);
    });
    auto out = nr::solve_refined_rectangles(c.order, SolveProfile::quick, 3, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().decoder_evaluations, out->decoder_evaluations);
    EXPECT_EQ(seen.back().feasible_evaluations, out->feasible_evaluations);
    const std::uint64_t baselines = out->baselines.size();
    ASSERT_GE(baselines, 1u);
    for (const auto& k : seen) EXPECT_GE(k.decoder_evaluations, baselines);
    // Reports may arrive from several engine threads, so only the largest seen so far is kept.
    std::uint64_t most = 0;
    for (const auto& k : seen) most = std::max(most, k.feasible_evaluations);
    EXPECT_EQ(most, out->feasible_evaluations);
    EXPECT_GT(seen[seen.size() - 2].feasible_evaluations, 0u) << "no report during the search";
  }
}
