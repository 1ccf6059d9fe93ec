// Properties of the refined solver over generated orders: every result validates, the search
// never ends worse than the best baseline, equal seeds give equal layouts (also with the runs
// and batches on worker threads), and stops (zero time, cancel, short stock) still give a result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/solver.hpp"
#include "refined_engine/engine.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::SolveProfile;
using nr::test::RandomOrder;

namespace {

nr::LayoutObjective objective_of(const nesting_core::NestingProjectWire& p, const nesting_core::SolveResultWire& r) {
  const nesting_core::WasteOptimization w;
  return nr::objective_from_layout(
      r, nesting_core::compute_reusable_waste_metrics(p, r.sheets, w.minimum_reusable_width, w.minimum_reusable_height));
}

struct Case {
  RandomOrder order;
  SolveProfile profile;
  int deadline_ms;  // 0: none, the budgets end the search
};

}  // namespace

TEST(RefinedProperties, ResultsValidateAndNeverLoseToTheBestBaseline) {
  const Case cases[] = {
      {{.seed = 1, .part_count = 1}, SolveProfile::quick, 0},
      {{.seed = 2, .part_count = 7, .rotation = false}, SolveProfile::standard, 0},
      {{.seed = 3, .part_count = 12, .stock_types = 3, .kerf = 3}, SolveProfile::strong, 0},
      {{.seed = 4, .part_count = 13, .margin = 10}, SolveProfile::quick, 0},
      {{.seed = 5, .part_count = 40, .stock_types = 2, .kerf = 2, .margin = 5}, SolveProfile::standard, 300},
      {{.seed = 6, .part_count = 90, .rotation = false, .kerf = 4}, SolveProfile::strong, 300},
      {{.seed = 7, .part_count = 150, .stock_types = 3, .margin = 15}, SolveProfile::quick, 400},
      {{.seed = 8, .part_count = 300, .stock_types = 2, .kerf = 1, .margin = 3}, SolveProfile::standard, 300},
      {{.seed = 9, .part_count = 300, .rotation = false}, SolveProfile::strong, 300},
      // Several stock types with physical geometry: the decoders differ in cost.
      {{.seed = 10, .part_count = 48, .stock_types = 3, .kerf = 2}, SolveProfile::quick, 0},
      {{.seed = 12, .part_count = 60, .stock_types = 2}, SolveProfile::quick, 0},
      {{.seed = 14, .part_count = 36, .stock_types = 4, .margin = 5}, SolveProfile::quick, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("order seed " + std::to_string(c.order.seed));
    const auto p = nr::test::random_order(c.order);
    auto o = nr::test::still_options();
    o.physical_geometry = c.order.seed % 2 == 0;
    if (c.deadline_ms) {
      o.clock = &nr::Clock::now;  // a real time limit runs on the real clock
      o.deadline = nr::Clock::now() + std::chrono::milliseconds(c.deadline_ms);
    }
    auto out = nr::solve_refined_rectangles(p, c.profile, 11, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(nesting_core::validate_rectangle_layout(p, out->refined).valid);
    EXPECT_TRUE(out->refined.unplaced_part_ids.empty());
    EXPECT_EQ(out->refined.metrics.placed_part_count, nesting_core::total_part_instances(p));
    EXPECT_TRUE(out->refined.decoder.starts_with("refined_" + std::string(nr::profile_name(c.profile)) + "+"));
    EXPECT_FALSE(nr::rect_evaluation_is_better(objective_of(p, out->baseline), objective_of(p, out->refined)));
    // Nor worse than any decoder run on its own, also with physical geometry (where the solve
    // once kept only the first decoder that succeeded), unless the time limit stopped a decoder.
    if (c.deadline_ms == 0 || out->baselines.size() == 3) {
      std::vector<nesting_core::SolveResultWire> decoded;
      for (std::uint8_t mode = 0; mode < 3; ++mode)
        if (auto r = nesting_core::decode_rectangle_layout(p, mode)) decoded.push_back(std::move(*r));
      const auto best = nr::best_rect_result_by_objective(decoded, p, nesting_core::WasteOptimization{});
      ASSERT_TRUE(best);
      EXPECT_FALSE(nr::rect_evaluation_is_better(best->second, objective_of(p, out->refined)));
    }
    EXPECT_EQ(out->final_objective, objective_of(p, out->refined));
    EXPECT_EQ(out->baselines.size(), 3u);  // every decoder, with physical geometry too
  }
}

TEST(RefinedProperties, EqualSeedsGiveEqualLayouts) {
  const Case cases[] = {
      {{.seed = 21, .part_count = 9}, SolveProfile::strong, 0},
      {{.seed = 22, .part_count = 24, .stock_types = 2, .kerf = 2}, SolveProfile::standard, 0},
      {{.seed = 23, .part_count = 30, .margin = 8}, SolveProfile::quick, 0},
  };
  for (const auto& c : cases) {
    const auto p = nr::test::random_order(c.order);
    auto a = nr::solve_refined_rectangles(p, c.profile, 5, nr::test::still_options());
    auto b = nr::solve_refined_rectangles(p, c.profile, 5, nr::test::still_options());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->refined.sheets, b->refined.sheets);
    EXPECT_EQ(a->final_state, b->final_state);
    EXPECT_EQ(a->search_stats.iterations, b->search_stats.iterations);
  }
}

TEST(RefinedProperties, RunsAndBatchesOnWorkerThreadsFindTheSameBest) {
  const auto p = nr::test::random_order({.seed = 31, .part_count = 18, .stock_types = 2});
  auto run = [&](std::uint8_t mode, std::uint64_t workers) {
    auto problem = nr::test::build_still_problem(p, nullptr, nullptr, false, true, {});
    EXPECT_TRUE(problem.has_value());
    std::vector<nr::RefinedLayoutState> starts;
    for (std::uint8_t d = 0; d < 3; ++d)
      if (auto s = (*problem)->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(p, d)))
        starts.push_back(std::move(*s));
    auto cfg = nr::refined_engine_config(SolveProfile::standard, 18, false, 9, {});
    cfg.parallel_mode = mode;
    cfg.worker_limit = workers;
    cfg.batch_worker_limit = workers;
    auto out = refined_engine::engine_run_seeds(**problem, starts, cfg);
    EXPECT_TRUE(out.has_value());
    return std::make_pair(out->best.evaluation, (*problem)->evaluate_rect_layout_state(out->best.state).layout->sheets);
  };
  const auto one = run(0, 1);
  const auto four = run(3, 4);
  EXPECT_EQ(one.first, four.first);
  EXPECT_EQ(one.second, four.second);
}

// The solve's clock: before every deadline for its first `g_solve_readings_left` readings, past
// every deadline after them, so the deadline passes at a known point of the solve.
thread_local int g_solve_readings_left = 0;
nr::Instant counting_solve_clock() {
  return g_solve_readings_left-- > 0 ? nr::Instant::min() : nr::Instant::max();
}
// The decode budget's clock before every deadline.
nesting_core::DecodeInstant never_past_decode_clock() { return nesting_core::DecodeInstant::min(); }

// A solve whose deadline has passed before it begins has no time for a first layout: every
// profile fails at once with the limit's text, decoding nothing and reporting no progress; a
// cancel is still a cancel.
TEST(RefinedProperties, ADeadlinePassedBeforeTheStartFailsAtOnce) {
  const auto p = nr::test::random_order({.seed = 41, .part_count = 60, .stock_types = 2});
  for (auto profile : {SolveProfile::quick, SolveProfile::standard, SolveProfile::strong}) {
    auto o = nr::test::still_options();
    o.clock = &nr::Clock::now;
    o.deadline = nr::Clock::now() - std::chrono::milliseconds(1);
    int reports = 0;
    o.progress = std::make_shared<const nr::ProgressCallback>([&reports](const nr::LayoutProgressCounters&) { ++reports; });
    auto out = nr::solve_refined_rectangles(p, profile, 1, o);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, nr::RefinedSolveErrorKind::TimeLimit);
    EXPECT_EQ(out.error().message(), "the time limit was too short to find a first layout");
    EXPECT_EQ(reports, 0);
    o.cancel = std::make_shared<platform::CancelFlag>(true);
    auto cancelled = nr::solve_refined_rectangles(p, profile, 1, o);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, nr::RefinedSolveErrorKind::Cancelled);
  }
}

// Past the deadline once it has begun, a solve returns the best baseline with the waste of its own
// sheets, on the sheet path (one stock type) and the engine path (two).
TEST(RefinedProperties, PastTheDeadlineTheBestBaselineComesWithItsOwnWaste) {
  for (std::uint32_t stock_types : {1u, 2u}) {
    SCOPED_TRACE(stock_types);
    const auto p = nr::test::random_order({.seed = 44, .part_count = 50, .stock_types = stock_types});
    auto o = nr::test::still_options();
    o.clock = &counting_solve_clock;
    o.deadline = nr::Clock::now() + std::chrono::hours(1);
    g_solve_readings_left = 1;  // the start; the baselines decode under the deadline an hour away
    auto out = nr::solve_refined_rectangles(p, SolveProfile::strong, 1, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const auto best = nr::best_rect_result_by_objective(out->baselines, p, o.waste_optimization);
    ASSERT_TRUE(best);
    EXPECT_EQ(out->refined.sheets, out->baselines[best->first].sheets);
    EXPECT_EQ(out->baseline.sheets, out->baselines[best->first].sheets);
    EXPECT_EQ(out->final_objective.words, best->second.words);
    const auto waste = [&](const nesting_core::SolveResultWire& r) {
      return nesting_core::compute_reusable_waste_metrics(p, r.sheets, o.waste_optimization.minimum_reusable_width,
                                                          o.waste_optimization.minimum_reusable_height);
    };
    EXPECT_EQ(out->refined_reusable_waste.reusable_area_score, waste(out->refined).reusable_area_score);
    EXPECT_EQ(out->refined_reusable_waste.largest_reusable_rect_area, waste(out->refined).largest_reusable_rect_area);
    EXPECT_EQ(out->baseline_reusable_waste.fragmented_waste_area, waste(out->baseline).fragmented_waste_area);
    EXPECT_TRUE(nesting_core::validate_rectangle_layout(p, out->refined).valid);
  }
}

// A solve whose deadline has passed once its baselines are decoded has no time for a search, so
// it takes no layout into a problem: the chosen baseline is its result, labelled as its path
// labels it, and the only evaluations counted are the baselines themselves.
TEST(RefinedProperties, PastTheDeadlineNoLayoutIsTakenIntoAProblem) {
  for (std::uint32_t stock_types : {1u, 2u}) {
    SCOPED_TRACE(stock_types);
    const auto p = nr::test::random_order({.seed = 46, .part_count = 40, .stock_types = stock_types});
    auto o = nr::test::still_options();
    o.physical_geometry = true;
    // Past at the start only on the solve's clock, never on the first decoder's: it decodes the
    // whole order, and the later decoders find the deadline passed.
    o.clock = &counting_solve_clock;
    o.deadline = nr::Clock::now() - std::chrono::milliseconds(1);
    g_solve_readings_left = 1;
    std::vector<nr::LayoutProgressCounters> seen;
    o.progress = std::make_shared<const nr::ProgressCallback>(
        [&seen](const nr::LayoutProgressCounters& c) { seen.push_back(c); });
    const auto previous = nesting_core::replace_decode_clock(&never_past_decode_clock);
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 1, o);
    nesting_core::replace_decode_clock(previous);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->baselines.size(), 1u);
    ASSERT_TRUE(out->baseline.validation.valid);
    EXPECT_EQ(out->baseline, out->baselines[0]);
    auto refined = out->baseline;
    refined.decoder = stock_types == 1 ? "refined_quick+treepacker_native_geometry" : "refined_quick+maxrects_bssf";
    EXPECT_EQ(out->refined, refined);
    EXPECT_EQ(out->final_objective, objective_of(p, out->refined));
    EXPECT_EQ(out->decoder_evaluations, 1u);
    EXPECT_EQ(out->feasible_evaluations, 0u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().adopted_layouts, 0u);
    EXPECT_EQ(seen.back().decoder_evaluations, 1u);
    EXPECT_FALSE(out->searched);
    EXPECT_FALSE(out->cancelled);
  }
}

// The decode budget's clock on the test thread: before every deadline for `g_decode_readings_left`
// readings, past every deadline after them, so a decode is cut after a known number of checks.
thread_local int g_decode_readings_left = 0;
nesting_core::DecodeInstant counting_decode_clock() {
  return g_decode_readings_left-- > 0 ? nesting_core::DecodeInstant::min() : nesting_core::DecodeInstant::max();
}

// A deadline that falls inside the first decode ends the solve with that decode's layout as it
// stood then (the parts not yet placed reported unplaced) as its baseline and its result; the
// later decoders are stopped, nothing is searched, and the solve is not a cancel. One stock type
// (the sheet-search path for a complete baseline) and two (the engine path) end alike.
TEST(RefinedProperties, ADeadlineInsideTheFirstDecodeEndsTheSolveWithItsCutShortLayout) {
  for (std::uint32_t stock_types : {1u, 2u}) {
    SCOPED_TRACE(stock_types);
    const auto p = nr::test::random_order({.seed = 45, .part_count = 80, .stock_types = stock_types});
    auto o = nr::test::still_options();
    o.clock = &nr::Clock::now;
    o.deadline = nr::Clock::now() + std::chrono::hours(1);
    constexpr int kReadings = 40;
    const auto previous = nesting_core::replace_decode_clock(&counting_decode_clock);
    g_decode_readings_left = kReadings;
    const auto cut = nesting_core::decode_under_budget(
        nullptr, o.deadline, [&] { return nesting_core::decode_rectangle_layout_to_deadline(p, 0); });
    g_decode_readings_left = kReadings;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 1, o);
    nesting_core::replace_decode_clock(previous);
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_GT(cut->metrics.placed_part_count, 0u);
    ASSERT_FALSE(cut->unplaced_part_ids.empty());
    ASSERT_EQ(out->baselines.size(), 1u);
    EXPECT_EQ(out->baselines[0], *cut);
    EXPECT_EQ(out->baseline, *cut);
    auto refined = *cut;
    refined.decoder = "refined_quick+maxrects_bssf";
    EXPECT_EQ(out->refined, refined);
    EXPECT_EQ(out->final_objective, objective_of(p, out->refined));
    EXPECT_FALSE(out->searched);
    EXPECT_FALSE(out->cancelled);
  }
}

// A deadline that falls before the first decode places a part (while the order is prepared or at
// its first part) ends the solve with the limit's failure, not a layout with nothing placed; one
// that falls after a part is placed gives that layout.
TEST(RefinedProperties, ADeadlineBeforeTheFirstPlacedPartIsTheLimitsFailure) {
  const auto p = nr::test::random_order({.seed = 45, .part_count = 30, .stock_types = 2});
  const auto previous = nesting_core::replace_decode_clock(&counting_decode_clock);
  bool failed = false;
  bool cut_after = false;
  for (int readings = 0; readings < 1000; ++readings) {
    SCOPED_TRACE(readings);
    auto o = nr::test::still_options();
    o.clock = &nr::Clock::now;
    o.deadline = nr::Clock::now() + std::chrono::hours(1);
    g_decode_readings_left = readings;
    const auto cut = nesting_core::decode_under_budget(
        nullptr, o.deadline, [&] { return nesting_core::decode_rectangle_layout_to_deadline(p, 0); });
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    g_decode_readings_left = readings;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 1, o);
    if (cut->metrics.placed_part_count == 0) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().kind, nr::RefinedSolveErrorKind::TimeLimit);
      EXPECT_EQ(out.error().message(), "the time limit was too short to find a first layout");
      failed = true;
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_GT(out->refined.metrics.placed_part_count, 0u);
    cut_after = true;
    break;
  }
  nesting_core::replace_decode_clock(previous);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(cut_after);
}

TEST(RefinedProperties, CancelDuringTheSearchReturnsTheBestSoFar) {
  const auto p = nr::test::random_order({.seed = 42, .part_count = 50});
  auto flag = std::make_shared<platform::CancelFlag>(false);
  auto o = nr::test::still_options();
  o.cancel = flag;
  o.physical_geometry = false;
  // The first decode of the search reports progress; the user stops there.
  o.progress = std::make_shared<const nr::ProgressCallback>([flag](const nr::LayoutProgressCounters& c) {
    if (c.decoder_evaluations >= 1) flag->store(true);
  });
  auto out = nr::solve_refined_rectangles(p, SolveProfile::strong, 3, o);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->cancelled);
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(p, out->refined).valid);
  EXPECT_EQ(out->baselines.size(), 3u);
}

TEST(RefinedProperties, CancelBeforeTheStartIsCancelled) {
  const auto p = nr::test::random_order({.seed = 43, .part_count = 5});
  auto o = nr::test::still_options();
  o.cancel = std::make_shared<platform::CancelFlag>(true);
  auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 3, o);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, nr::RefinedSolveErrorKind::Cancelled);
  EXPECT_EQ(out.error().message(), "nesting solve was cancelled before it started");
}

TEST(RefinedProperties, ShortStockReturnsTheBestBaselineWithItsUnplacedParts) {
  auto p = nr::test::project({nr::test::stock("S", 100, 100)}, {nr::test::part("A", 60, 60, 3)});
  p.stock[0].available_quantity = 2;
  for (bool physical : {true, false}) {
    auto o = nr::test::still_options();
    o.physical_geometry = physical;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::standard, 3, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_FALSE(out->searched);
    EXPECT_EQ(out->refined.unplaced_part_ids, std::vector<std::string>{"A#3"});
    EXPECT_EQ(out->refined.metrics.placed_part_count, 2u);
    EXPECT_EQ(out->refined.sheets.size(), 2u);
    // Equal baselines: the later decoder's is chosen.
    EXPECT_EQ(out->refined.decoder, "refined_standard+guillotine_bssf");
    EXPECT_FALSE(out->refined.validation.valid);  // the validator names the unplaced part
  }
}
