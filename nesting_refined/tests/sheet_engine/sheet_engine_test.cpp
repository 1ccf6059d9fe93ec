// The sheet search on the search engine: its settings per profile, its identities, worked numbers
// of its run loop, and whole runs over three orders and three profiles (validity, never worse
// than the best baseline, limits, equal results on 1, 2 and 4 threads, a stop mid-run).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../sheet_search/sheet_fixture.hpp"
#include "../support.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/sheet_engine.hpp"
#include "nesting_refined/solver.hpp"

namespace nr = nesting_refined;
namespace re = refined_engine;
using nesting_refined::sheet_test::pl;
using nesting_refined::sheet_test::sheet;

namespace {

// ---- settings --------------------------------------------------------------------------------

struct ProfileRow {
  std::uint8_t profile;
  std::uint64_t parts;
  // Some columns go by other names in the configuration: guided is iteration_budget, detail is
  // key_depth, expansion is restart_moves and random_partners is random_pairing.
  std::uint64_t candidates, evaluations, runs, iterations, stagnation, population, guided, detail, expansion,
      random_partners;
};

TEST(SheetEngineConfig, EveryProfileValueByName) {
  // The two rows for profile 0 mark the edge where the part count matters: 12 parts get 6
  // iterations per run, 13 parts get 8, and the other values stay the same.
  const ProfileRow rows[] = {
      {0, 12, 48, 192, 1, 6, 3, 2, 3, 12, 2, 2},
      {0, 13, 48, 192, 1, 8, 3, 2, 3, 12, 2, 2},
      {1, 40, 240, 960, 3, 20, 5, 3, 4, 16, 3, 3},
      {2, 40, 960, 3840, 6, 40, 8, 4, 6, 24, 4, 4},
  };
  auto flag = std::make_shared<platform::CancelFlag>(false);
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.profile));
    // Sixteen processors are offered so that the worker cap of 4 shows. The braces carry the stop
    // flag and no deadline, which is why the time allowance stays unset.
    const auto c = nr::sheet_engine_config(r.profile, r.parts, 16, 77, {flag});
    EXPECT_EQ(c.candidate_limit, r.candidates);
    EXPECT_FALSE(c.iteration_limit.has_value());  // the run's iterations are iterations_per_run
    EXPECT_EQ(c.evaluation_budget, r.evaluations);
    EXPECT_FALSE(c.priors.has_value());
    EXPECT_EQ(c.parallel_mode, 1);
    EXPECT_EQ(c.worker_limit, 4u);
    EXPECT_FALSE(c.time_allowance.has_value());
    EXPECT_EQ(c.run_count, r.runs);
    EXPECT_EQ(c.iterations_per_run, r.iterations);
    EXPECT_EQ(c.stagnation_limit, r.stagnation);
    EXPECT_EQ(c.population_size, r.population);
    EXPECT_EQ(c.diversity_slots, 1u);
    EXPECT_EQ(c.iteration_budget, r.guided);
    EXPECT_EQ(c.moves_per_step, 1u);
    EXPECT_EQ(c.key_depth, r.detail);
    EXPECT_EQ(c.first_batch_size, 1u);
    EXPECT_EQ(c.later_batch_size, 1u);
    EXPECT_EQ(c.batch_stages, 3u);
    EXPECT_EQ(c.restart_moves, r.expansion);
    EXPECT_EQ(c.escape_level_cap, 4u);
    EXPECT_EQ(c.escapes_per_restart, 3u);
    EXPECT_EQ(c.batch_fraction, 0.0);
    EXPECT_EQ(c.round_iterations, 4u);
    EXPECT_EQ(c.guided_step_factor, 8u);
    EXPECT_EQ(c.guided_budget_floor, 0u);
    EXPECT_EQ(c.guided_count_limit, 0u);
    EXPECT_EQ(c.guided_width_limit, 0u);
    EXPECT_EQ(c.guided_summary_period, 8u);
    EXPECT_EQ(c.basin_capacity, 4096u);
    EXPECT_EQ(c.learning_capacity, 65536u);
    EXPECT_EQ(c.operator_stats_capacity, 4096u);
    EXPECT_EQ(c.elite_capacity, 64u);
    EXPECT_EQ(c.random_pairing, r.random_partners);
    EXPECT_EQ(c.exact_budget_unit, 16u);
    // This compares shared pointers: the engine must watch the caller's own flag, since a copy of
    // its value would not see a later stop.
    EXPECT_EQ(c.stop_flag, flag);
    EXPECT_EQ(c.observer, nullptr);
    EXPECT_EQ(c.seed, 77u);
    EXPECT_EQ(c.batch_keep_ppm, 500000u);
    EXPECT_EQ(c.outcome_ppm, 200000u);
    EXPECT_EQ(c.guided_ppm, 250000u);
    EXPECT_EQ(c.plan_ppm, 500000u);
    EXPECT_FALSE(c.staged_batches);
    EXPECT_TRUE(c.band_admission);
    EXPECT_TRUE(c.learning);
    EXPECT_FALSE(c.diversify_runs);
    EXPECT_FALSE(c.guided_steps);
    EXPECT_TRUE(c.guided_count_scaling);
    EXPECT_FALSE(c.guided_batch_filter);
    EXPECT_FALSE(c.guided_learning_summary);
    EXPECT_EQ(c.budget_plan_flag, 1);
    EXPECT_TRUE(c.exact_family);
    EXPECT_EQ(c.learning_sharing, 1);
    EXPECT_EQ(c.guided_mode, 2);
    EXPECT_EQ(c.driver_counts, (std::array<std::uint64_t, 4>{1, 1, 512, 2048}));
    // Normalisation leaves every value as set.
    const auto n = re::engine_normalize_config(c);
    // Normalising may adjust settings that lie out of range. If it altered one of these, the
    // values listed above would not be the ones the engine runs with.
    EXPECT_EQ(n.diversity_slots, c.diversity_slots);
    EXPECT_EQ(n.batch_stages, c.batch_stages);
    EXPECT_EQ(n.guided_ppm, c.guided_ppm);
    EXPECT_EQ(n.iterations_per_run, c.iterations_per_run);
    EXPECT_EQ(n.population_size, c.population_size);
  }
}

TEST(SheetEngineConfig, WorkersAndTimeLeft) {
  // The worker limit follows the processor count between 1 and 4: a reported count of 0 still
  // gives one worker, and 64 gives four.
  const std::pair<std::uint64_t, std::uint64_t> workers[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {64, 4}};
  for (auto [cpus, want] : workers) EXPECT_EQ(nr::sheet_engine_config(1, 20, cpus, 1, {}).worker_limit, want);
  // A deadline already passed becomes an allowance of zero, not an empty one. Empty means no time
  // limit, so mixing the two would let a late search run unbounded.
  const auto past = nr::sheet_engine_config(1, 20, 4, 1, {nullptr, nr::Clock::now() - std::chrono::seconds(1)});
  ASSERT_TRUE(past.time_allowance.has_value());
  EXPECT_EQ(*past.time_allowance, (re::EngineDuration{0, 0}));
  const auto later = nr::sheet_engine_config(1, 20, 4, 1, {nullptr, nr::Clock::now() + std::chrono::seconds(30)});
  ASSERT_TRUE(later.time_allowance.has_value());
  // A little time passes between taking the deadline and computing the allowance, so the whole
  // seconds are usually 29. The lower bound leaves room for a slow machine.
  EXPECT_GE(later.time_allowance->seconds, 28u);
  EXPECT_LE(later.time_allowance->seconds, 30u);
}

// Worked numbers of the run loop under these settings.
TEST(SheetEngineConfig, WorkedNumbersOfTheLoop) {
  struct Row {
    std::uint8_t profile;
    std::uint64_t guided_step, identity_bound, rounds, workers_on_two_cpus;
  };
  // Guided step sizes 1, 2, 2 (share 250000 of guided budgets 3, 4, 6); identity bounds 192,
  // 960, 3840; standard plays 5 rounds of 4 iterations, strong 10.
  const Row rows[] = {{0, 1, 192, 2, 1}, {1, 2, 960, 5, 2}, {2, 2, 3840, 10, 2}};
  for (const auto& r : rows) {
    // Thirteen parts put the quick profile on 8 iterations, and its figures below depend on that.
    const auto c = re::engine_normalize_config(nr::sheet_engine_config(r.profile, 13, 2, 0, {}));
    EXPECT_EQ(re::engine_local_step_count(c), r.guided_step);
    // The bounds are four times the product of the three arguments: 4 * 2 * 3 * 8 = 192, 4 * 3 * 4
    // * 20 = 960 and 4 * 4 * 6 * 40 = 3840.
    EXPECT_EQ(re::engine_tabu_capacity(c.population_size, c.iteration_budget, c.iterations_per_run), r.identity_bound);
    // Division rounding up, so a last round that is not full still counts: (8 + 3) / 4 = 2, (20 +
    // 3) / 4 = 5 and (40 + 3) / 4 = 10.
    EXPECT_EQ((c.iterations_per_run + c.round_iterations - 1) / c.round_iterations, r.rounds);
    // Workers are bounded by runs as well as processors: quick has one run and uses one worker
    // even with two processors.
    EXPECT_EQ(re::engine_run_workers(c), r.workers_on_two_cpus);
  }
  // Run seeds: base XOR (i + 1) K; a zero seed becomes K.
  constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
  // Base K on run 0 gives K XOR K = 0, the one case here that needs the replacement. The products
  // 2 * K and 3 * K below wrap modulo 2^64, which is well defined for unsigned values.
  EXPECT_EQ(re::engine_run_seed(K, 0), K);
  EXPECT_EQ(re::engine_run_seed(K, 1), K ^ (2 * K));
  EXPECT_EQ(re::engine_run_seed(5, 2), 5 ^ (3 * K));
  // Selection quotas: limit 1 only criterion 0; 2 criteria 0 and 3; 9 gives 3, 2, 2, 1, 1.
  EXPECT_EQ(re::engine_selection_quotas(1), (std::array<std::uint64_t, 5>{1, 0, 0, 0, 0}));
  EXPECT_EQ(re::engine_selection_quotas(2), (std::array<std::uint64_t, 5>{1, 0, 0, 1, 0}));
  // The quotas add up to the limit: 3 + 2 + 2 + 1 + 1 = 9.
  EXPECT_EQ(re::engine_selection_quotas(9), (std::array<std::uint64_t, 5>{3, 2, 2, 1, 1}));
}

// ---- identities ------------------------------------------------------------------------------

nr::RefinedSheetSearchState state_of(std::vector<nesting_core::SheetLayout> sheets) {
  // Just the placements are filled in; metrics and the other fields keep their defaults, so the
  // identity functions have nothing but the sheets to work from. The result is completed before it
  // is moved into the state.
  nr::RefinedSheetSearchState s;
  auto r = std::make_shared<nesting_core::SolveResultWire>();
  r->sheets = std::move(sheets);
  s.sheets = std::move(r);
  return s;
}

TEST(SheetEngineIdentity, DistanceKeysAndIdentityFollowSheetPatterns) {
  const auto P = sheet({pl("A#1", "A", 0, 0, 10, 10), pl("A#2", "A", 10, 0, 10, 10), pl("B#1", "B", 0, 10, 5, 5)});
  // P2 repeats P with other copies of the same types at the same places. The two must count as one
  // pattern, or swapping equal parts between sheets would look like a new state.
  const auto P2 = sheet({pl("A#3", "A", 0, 0, 10, 10), pl("A#4", "A", 10, 0, 10, 10), pl("B#2", "B", 0, 10, 5, 5)});
  const auto Q = sheet({pl("C#1", "C", 0, 0, 30, 30)});
  const auto a = state_of({P, P2});  // two sheets with pattern P
  const auto b = state_of({Q, P});
  const auto none = state_of({});
  struct Row {
    const nr::RefinedSheetSearchState* x;
    const nr::RefinedSheetSearchState* y;
    std::uint64_t want;
  };
  // The distance counts the parts on sheets of the first state that find no equal sheet left in
  // the second, so it is not symmetric. From a to b one of the two P sheets stays unmatched,
  // giving 3 parts; from b to a it is Q with 1 part. Against an empty state all 6 parts count, and
  // from an empty state none do.
  const Row rows[] = {{&a, &b, 3}, {&b, &a, 1}, {&a, &none, 6}, {&none, &a, 0}, {&b, &b, 0}};
  for (const auto& r : rows) EXPECT_EQ(nr::sheet_search_state_distance(*r.x, *r.y), r.want);
  // Sheet order does not enter the identity or the distance.
  const auto b2 = state_of({P, Q});
  EXPECT_EQ(nr::fingerprint_sheet_search_state(b), nr::fingerprint_sheet_search_state(b2));
  EXPECT_EQ(nr::sheet_search_state_distance(b, b2), 0u);
  // Element keys: compositions (top byte 0xD1) first, then patterns, in sheet order.
  std::vector<std::uint64_t> keys;
  nr::sheet_search_element_keys(b, keys);
  // Two sheets give four keys, one composition and one pattern each. The patterns follow the order
  // of the sheets, Q before P, although the fingerprint ignores that order.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0] >> 56, 0xD1u);
  EXPECT_EQ(keys[1] >> 56, 0xD1u);
  EXPECT_EQ(keys[2], nr::sheet_search_pattern_key(Q.placements));
  EXPECT_EQ(keys[3], nr::sheet_search_pattern_key(P.placements));
  // Cleared first, so that an empty vector afterwards shows that a state without sheets adds no
  // keys.
  keys.clear();
  nr::sheet_search_element_keys(none, keys);
  EXPECT_TRUE(keys.empty());
}

TEST(SheetEngineIdentity, SelectionMeasuresAreUtilisationAndSheets) {
  nr::LayoutObjective e;
  e.valid = 1;
  e.words[nr::kPurchasedArea] = 1000;
  e.words[nr::kWasteArea] = 250;
  e.words[nr::kUsedSheetCount] = 3;
  // (1000 - 250) / 1000 is 750 per thousand. The layout problem's selection_measures gives the
  // same pair for these figures, so both rank candidates alike; an unset objective again yields
  // zeros.
  EXPECT_EQ(nr::sheet_selection_measures(e), (std::pair<std::int64_t, std::uint64_t>{750, 3}));
  EXPECT_EQ(nr::sheet_selection_measures(nr::LayoutObjective{}), (std::pair<std::int64_t, std::uint64_t>{0, 0}));
}

// ---- whole runs ------------------------------------------------------------------------------

nesting_core::NestingProjectWire order(std::uint64_t i) {
  // Seed, size and kerf all follow from i: order 0 has seed 3, 10 parts and no kerf, order 1 has
  // seed 7, 14 parts and kerf 1. The single stock type is what the sheet search needs. The pinned
  // outcomes at the end depend on this formula.
  return nr::test::random_order({.seed = 3 + 4 * i, .part_count = static_cast<std::uint32_t>(10 + 4 * i),
                                 .stock_types = 1, .kerf = i % 2});
}

// Both objectives are obtained in the same way, by rebuilding a stored layout and evaluating it,
// so they can be compared directly. best stays empty if the run could not be set up.
struct RunResult {
  nr::SheetSearchReport report;
  std::optional<nesting_core::SolveResultWire> best;
  nr::LayoutObjective baseline, final_objective;
};

// Runs one complete search on a fresh problem from the fixture, so nothing cached carries over
// between calls. The outcome is read back from the problem's incumbent, not from the report. On a
// failed step it records the failure and returns early, and callers then stop at their own check
// of best.
RunResult run_once(const nesting_core::NestingProjectWire& project, std::uint8_t profile, std::uint64_t processors,
                   std::uint64_t seed, std::shared_ptr<const platform::CancelFlag> stop = nullptr,
                   bool* stop_at_start = nullptr) {
  auto f = nr::sheet_test::fixture(project);
  RunResult out;
  auto base = f.problem->rect_problem_best_validated_result();
  EXPECT_TRUE(base.has_value());
  if (!base) return out;
  // The baseline has to be scored before the search starts, because the search replaces the
  // incumbent in the same problem.
  out.baseline = f.problem->evaluate_rect_layout_state(*f.problem->rebuild_rect_result_for_problem(*base)).objective;
  auto prep = nr::prepare_rect_sheet_search(*f.problem, f.request.items, f.request.turned, f.request.bin_width,
                                            f.request.bin_height, profile, seed, {stop});
  EXPECT_TRUE(prep.has_value());
  if (!prep) return out;
  if (stop_at_start) *stop_at_start = false;
  // The processor count enters only at this step; preparation depends on profile and seed, so runs
  // with different thread counts start from equal inputs.
  out.report = nr::run_prepared_sheet_search(*prep, processors);
  out.best = f.problem->rect_problem_best_validated_result();
  if (out.best)
    out.final_objective = f.problem->evaluate_rect_layout_state(*f.problem->rebuild_rect_result_for_problem(*out.best)).objective;
  return out;
}

TEST(SheetEngineRuns, ThreeOrdersThreeProfiles) {
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto project = order(i);
    for (std::uint8_t profile = 0; profile < 3; ++profile) {
      SCOPED_TRACE(testing::Message() << "order " << i << " profile " << int(profile));
      const auto r = run_once(project, profile, 4, 11);
      ASSERT_TRUE(r.best.has_value());
      EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *r.best).valid);
      // The check asks that the baseline is not strictly better, so a search that finds no
      // improvement and returns an equal layout passes.
      EXPECT_FALSE(nr::rect_evaluation_is_better(r.baseline, r.final_objective));  // never worse
      // The streamed dereference is evaluated only when the check fails, which is exactly when
      // fallback holds a value.
      EXPECT_FALSE(r.report.fallback.has_value()) << *r.report.fallback;
      ASSERT_TRUE(r.report.engine_stats.has_value());
      const auto& st = *r.report.engine_stats;
      // Built for 20 parts, the quick profile allows 8 iterations, where 12 parts would give 6;
      // the bounds below are therefore upper limits for the small orders. The other limits do not
      // depend on the part count in the table above.
      const auto cfg = nr::sheet_engine_config(profile, 20, 4, 11, {});
      // Limits: each run's candidates stay within the candidate limit, its iterations within
      // the run's iterations; the runs' evaluations within the budget each.
      EXPECT_LE(st.candidate_evaluations, *cfg.candidate_limit * cfg.run_count);
      EXPECT_LE(st.iterations, cfg.iterations_per_run * cfg.run_count);
      EXPECT_EQ(st.runs_finished, cfg.run_count);
      EXPECT_LE(re::evaluations_spent(st), *cfg.evaluation_budget * cfg.run_count);
      EXPECT_LE(r.report.work_used, r.report.work_limit);
      // These counters show that the native searches really took part; without them a run that
      // merely returned its baseline would pass the checks above.
      EXPECT_GE(r.report.value(nr::SheetCounter::native_source_constructions), 1u);
      EXPECT_GE(r.report.value(nr::SheetCounter::native_knapsack_calls), 1u);
      EXPECT_GT(st.guided_operator_calls, 0u);
    }
  }
}

TEST(SheetEngineRuns, EqualSeedsGiveEqualResultsOnOneTwoAndFourThreads) {
  // Quick has one run; standard (three runs in rounds) on two orders keeps the test short.
  const std::pair<std::uint64_t, std::uint8_t> cases[] = {{0, 1}, {1, 1}};
  for (auto [i, profile] : cases) {
    const auto project = order(i);
    {
      SCOPED_TRACE(testing::Message() << "order " << i << " profile " << int(profile));
      // The run on one processor is the reference for the others. Each call builds its own
      // problem, so equality cannot come from a shared cache.
      const auto one = run_once(project, profile, 1, 5);
      ASSERT_TRUE(one.best.has_value());
      for (std::uint64_t threads : {2u, 4u}) {
        const auto many = run_once(project, profile, threads, 5);
        ASSERT_TRUE(many.best.has_value());
        EXPECT_EQ(many.final_objective, one.final_objective) << threads;
        EXPECT_EQ(many.best->sheets, one.best->sheets) << threads;
        ASSERT_TRUE(many.report.engine_stats && one.report.engine_stats);
        // Equal candidate counts show that the threads did the same work, and not just that they
        // ended at the same layout by different ways.
        EXPECT_EQ(many.report.engine_stats->candidate_evaluations, one.report.engine_stats->candidate_evaluations);
      }
    }
  }
}

TEST(SheetEngineRuns, StopMidRunReturnsTheBestSoFar) {
  const auto project = order(2);
  auto flag = std::make_shared<platform::CancelFlag>(false);
  // The flag is captured by value, so the thread shares ownership of it and may store to it at any
  // time; the jthread joins at the end of the test.
  std::jthread stopper([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    flag->store(true);
  });
  const auto r = run_once(project, 2, 4, 9, flag);
  ASSERT_TRUE(r.best.has_value());
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *r.best).valid);
  EXPECT_FALSE(nr::rect_evaluation_is_better(r.baseline, r.final_objective));
  ASSERT_TRUE(r.report.engine_stats.has_value());
  // Every run finished with what it had; a run that met the flag counted its stop once.
  EXPECT_EQ(r.report.engine_stats->runs_finished, 6u);
  // This can be anything from 0 to 6: on a fast machine some or all of the six strong runs may be
  // done before the 30 milliseconds are over, so no exact count can be asked for.
  const auto flag_stops =
      r.report.engine_stats->stops_by_reason[re::stop_reason_counter_index(re::EngineStopReason::StopFlag)];
  EXPECT_LE(flag_stops, 6u);
  if (flag->load()) {
    EXPECT_GE(r.report.engine_stats->stop_count, 1u);
  }
}

TEST(SheetEngineRuns, StopBeforeTheStartKeepsTheBaseline) {
  const auto project = order(0);
  // The flag is set before the search is prepared, so no timing is involved and exact counts can
  // be checked: the three standard runs each stop on the flag without an iteration.
  auto flag = std::make_shared<platform::CancelFlag>(true);
  const auto r = run_once(project, 1, 2, 9, flag);
  ASSERT_TRUE(r.best.has_value());
  // The objectives must be equal, which is stronger than never worse: with no iteration done,
  // nothing may have replaced the baseline.
  EXPECT_EQ(r.final_objective, r.baseline);
  ASSERT_TRUE(r.report.engine_stats.has_value());
  EXPECT_EQ(r.report.engine_stats->iterations, 0u);
  EXPECT_EQ(r.report.engine_stats->stops_by_reason[re::stop_reason_counter_index(re::EngineStopReason::StopFlag)],
            3u);
}

// A far deadline is a bound, not a wait: the runs end when their work is done, none of them on
// the clock (a run that waited for the deadline would hold this test for ten minutes).
TEST(SheetEngineRuns, RunsEndOnTheirWorkNotOnAFarDeadline) {
  const auto project = order(1);
  for (std::uint8_t profile : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "profile " << int(profile));
    auto f = nr::sheet_test::fixture(project);
    const auto deadline = nr::Clock::now() + std::chrono::minutes(10);
    // This entry point prepares and runs in one call and takes the deadline itself; no stop flag
    // is given, so the clock would be the one outside reason to stop.
    auto report = nr::run_rect_sheet_search(*f.problem, f.request.items, f.request.turned, f.request.bin_width,
                                            f.request.bin_height, profile, 3, deadline, nullptr);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_LT(nr::Clock::now(), deadline);
    ASSERT_TRUE(report->engine_stats.has_value());
    const auto& st = *report->engine_stats;
    EXPECT_EQ(st.runs_finished, nr::sheet_engine_config(profile, 20, 4, 3, {}).run_count);
    // Finishing before the deadline is not enough on its own; no run may name the deadline as its
    // reason for stopping.
    EXPECT_EQ(st.stops_by_reason[re::stop_reason_counter_index(re::EngineStopReason::Deadline)], 0u);
    EXPECT_GE(report->value(nr::SheetCounter::native_knapsack_calls), 1u);
  }
}

// The solver takes the sheet search for a single-stock order and keeps the engine path for
// several stock types.
TEST(SheetEngineSolver, PathChoiceBySingleStockType) {
  const auto single = order(1);
  auto out = nr::solve_refined_rectangles(single, nr::SolveProfile::quick, 4, nr::test::still_options());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->sheet_search);
  // The decoder name tells which path made the layout, and the counters below confirm that the
  // native search ran for it.
  EXPECT_EQ(out->refined.decoder, "refined_quick+treepacker_native_geometry");
  EXPECT_TRUE(out->diagnostics.native_geometry_enabled);
  EXPECT_GE(out->diagnostics.native_knapsack_calls, 1u);
  EXPECT_GE(out->diagnostics.native_source_constructions, 1u);
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(single, out->refined).valid);
  // Two stock types are the deciding difference here; profile and processor count stay the same as
  // in the first solve.
  auto multi = nr::test::random_order({.seed = 7, .part_count = 12, .stock_types = 2});
  auto out2 = nr::solve_refined_rectangles(multi, nr::SolveProfile::quick, 4, nr::test::still_options());
  ASSERT_TRUE(out2.has_value());
  EXPECT_FALSE(out2->sheet_search);
}

}  // namespace

namespace {

// An improvement step that reports one evaluation more than it was allowed: the overrun is
// counted, and the runs' results still stand (the outcome is the best state found).
struct OverrunningProblem : nr::SheetEngineProblem {
  using nr::SheetEngineProblem::SheetEngineProblem;
  // The real improvement is done by the base, and only the reported count is changed, so the state
  // found stays genuine. With 10 evaluations remaining it reports 11. Without a limit there is
  // nothing to exceed, so the count is left alone.
  refined_engine::ImproveOutcome<State> improve_state(const State& s, const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const {
    auto out = nr::SheetEngineProblem::improve_state(s, lim, ctx);
    if (ctx.phase == 1 && lim.remaining_evaluations) out.evaluations = *lim.remaining_evaluations + 1;
    return out;
  }
};

TEST(SheetEngineRuns, AnEvaluationOverrunKeepsTheOutcome) {
  const auto project = order(0);
  auto f = nr::sheet_test::fixture(project);
  auto prep = nr::prepare_rect_sheet_search(*f.problem, f.request.items, f.request.turned, f.request.bin_width,
                                            f.request.bin_height, 1, 3, {});
  ASSERT_TRUE(prep.has_value());
  // A fallback would mean that there is no search to run, while the lines below need the prepared
  // problem and at least one seed.
  ASSERT_FALSE(prep->fallback.has_value());
  // The engine is handed this derived type so that its improvement steps reach the version above.
  // The prepared problem stays alive in prep for the whole run.
  OverrunningProblem bound(*prep->problem);
  const auto cfg = nr::sheet_engine_config(1, prep->part_instances, 2, 3, {});
  auto out = refined_engine::engine_run_seeds(bound, prep->seeds, cfg);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_GT(out->stats.improve_overruns, 0u);
  // The first seed is the yardstick: despite the false counts the best state must not fall behind
  // what the search started from.
  EXPECT_FALSE(nr::rect_evaluation_is_better(prep->seeds.front().evaluation, out->best.evaluation));
  EXPECT_EQ(out->population.empty(), false);
}

}  // namespace

// Pinned outcomes of whole sheet searches: the layout, the native nodes searched and the
// candidates evaluated. A change of any native search or of the sheet operators shows here;
// speed-ups of either must leave these alone.
TEST(SheetEngineRuns, FixedOrdersGiveThePinnedLayoutsAndWork) {
  struct Case {
    std::uint64_t order;
    std::uint8_t profile;
    std::uint64_t layout, nodes, candidates;
  };
  // Order 2 appears with two profiles: standard searches 52887 nodes against 14893 and ends at the
  // same layout. The work figures can thus show a change that the layout alone would hide.
  const Case cases[] = {
      {0, 0, 0xcdd517558b10a900ULL, 8362, 8},   {1, 0, 0x3eaa73e1ac843e26ULL, 9670, 10},
      {2, 0, 0x1b9f96d192dbb08bULL, 14893, 11}, {2, 1, 0x1b9f96d192dbb08bULL, 52887, 46},
      {7, 0, 0xa0106dc15995a51fULL, 20991, 11}, {10, 0, 0x4cd4536a503dcd16ULL, 49572, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " profile " << int(c.profile));
    // One processor and seed 7 belong to the pinned values. The comparison over thread counts
    // above covers layouts and candidates but not nodes, so the node figures are stated for a
    // single processor.
    const auto r = run_once(order(c.order), c.profile, 1, 7);
    ASSERT_TRUE(r.best.has_value());
    ASSERT_TRUE(r.report.engine_stats.has_value());
    EXPECT_EQ(nr::test::layout_digest(*r.best), c.layout);
    EXPECT_EQ(r.report.value(nr::SheetCounter::native_knapsack_nodes), c.nodes);
    EXPECT_EQ(r.report.engine_stats->candidate_evaluations, c.candidates);
  }
}
