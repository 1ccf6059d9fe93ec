// The engine over the native problem and the native solve path: the path choice, the engine
// step's rules (queue intake, first slot, proposal choice, element order), the statistics record,
// and whole solves of the fixture orders (valid, labelled, never worse than the baseline,
// deterministic, cancelled before any native work).
#include <gtest/gtest.h>

#include "native_support.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_refined_irregular/native/engine_instance.hpp"
#include "nesting_refined_irregular/native/solve_path.hpp"

namespace {

using namespace native_test;

Instant still_clock() { return Instant{} + std::chrono::hours(1); }
std::uint64_t fixed_keys() { return 0x5eed; }

IrregularSolveOptions native_options() {
  IrregularSolveOptions o{&still_clock, &fixed_keys};
  o.path = IrregularSolvePath::Native;
  return o;
}

IrregularNestingProject generated_small() {
  nesting_irregular::IrregularRandomOptions o;
  o.preset = nesting_irregular::RandomFactoryPreset::small;
  o.seed = 11;
  auto p = nesting_irregular::generate_random_irregular_project(o);
  if (!p) throw std::runtime_error(p.error().message());
  return *p;
}

TEST(NativePath, TakenOnlyForOrdersTheInstanceCarries) {
  EXPECT_EQ(choose_irregular_path(concave_order()), IrregularSolvePath::Native);
  EXPECT_EQ(choose_irregular_path(squares_order(5, 130, 60)), IrregularSolvePath::Native);
  // A second stock type is outside the instance's subset: the steps that map bins to stock
  // type 0 are never reached for it.
  EXPECT_EQ(choose_irregular_path(two_stock_order()), IrregularSolvePath::Local);
  auto empty = concave_order();
  empty.parts.clear();
  EXPECT_EQ(choose_irregular_path(empty), IrregularSolvePath::Local);
  // Asking for the native path on such an order runs the local one.
  auto out = solve_refined_irregular(two_stock_order(), RefinedProfile::quick, 3, nullptr, nullptr, nullptr, nullptr,
                                     std::nullopt, nullptr, native_options());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->refined_layout.result.decoder.find("treepacker_native_geometry"), std::string::npos);
}

TEST(NativeEngineStep, QueueIntakeFirstSlotAndProposalChoice) {
  struct Take {
    std::uint64_t k;
    bool other;
    std::uint64_t take;
  };
  for (const Take& t : {Take{5, false, 5}, Take{5, true, 3}, Take{1, false, 1}, Take{1, true, 1}, Take{0, true, 0},
                        Take{0, false, 0}}) {
    SCOPED_TRACE(std::to_string(t.k) + (t.other ? " with other keys" : " queue only"));
    EXPECT_EQ(native_queue_take(t.k, t.other), t.take);
  }
  EXPECT_EQ(native_operator_start(1, 7, 0, 4), 0u);  // (1 + 7) mod 4
  EXPECT_EQ(native_operator_start(0, 1, 2, 4), 3u);
  EXPECT_EQ(native_operator_start(5, 5, 5, 0), 0u);  // no keys: slot 0
  struct Choice {
    std::size_t proposals;
    std::uint64_t slot, run, iteration;
    std::size_t pick;
  };
  for (const Choice& c : {Choice{1, 2, 0, 5, 0}, Choice{3, 2, 0, 5, 1}, Choice{3, 1, 0, 5, 0}, Choice{3, 1, 1, 0, 2},
                          Choice{4, 5, 0, 3, 0}, Choice{4, 5, 2, 0, 3}}) {
    SCOPED_TRACE(std::to_string(c.proposals) + " proposals, slot " + std::to_string(c.slot));
    EXPECT_EQ(native_proposal_choice(c.proposals, c.slot, c.run, c.iteration), c.pick);
  }
}

TEST(NativeEngineStep, ElementsRankWeakSheetsFirstThenBestKeys) {
  auto element = [](std::uint64_t i, std::int64_t bonus) {
    NativeElement e;
    e.sheet_index = i;
    e.key = 100 + i;
    e.bonus = bonus;
    return e;
  };
  std::vector<NativeElement> es{element(0, 0), element(1, 999), element(2, 0), element(3, 1000)};
  rank_native_elements(es, nullptr, nullptr);
  std::vector<std::uint64_t> order;
  for (const auto& e : es) order.push_back(e.sheet_index);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1, 0, 2}));
  // A best-state key adds 96: sheet 2 then passes the plain sheet 0, not the weak ones.
  const std::set<std::uint64_t> best{102};
  rank_native_elements(es, nullptr, &best);
  order.clear();
  for (const auto& e : es) order.push_back(e.sheet_index);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1, 2, 0}));
}

TEST(NativeStatistics, NativeFiguresTakeTheirWords) {
  auto problem = native_problem(concave_order());
  problem->native_layout_count.store(9);
  problem->targeted_operations.store(4);
  problem->budget.candidate_search_used = 2;
  problem->budget.sheet_repack_used.store(3);
  problem->budget.transplant_used.store(5);
  problem->sequential_searches.store(6);
  problem->native_search_failures.store(1);
  problem->sequential_cache_hits.store(7);
  problem->search_totals.value.nodes_expanded = 11;
  problem->search_totals.value.searches = 13;
  problem->search_totals.value.max_queue_size = 17;
  problem->search_totals.value.max_completed_queue_size = 19;
  problem->search_totals.value.directions_used = 0x21;
  problem->search_totals.value.guides_used = 0x42;
  nesting_irregular::IrregularSearchDiagnostics d = problem->local->irregular_progress_snapshot();
  write_native_statistics(*problem, d);
  EXPECT_TRUE(d.native_geometry_enabled);
  EXPECT_EQ(d.native_geometry_candidates, 9u);
  EXPECT_EQ(d.native_guided_batches, 4u);
  EXPECT_EQ(d.native_work_used, 10u);
  const auto& b = problem->budget;
  EXPECT_EQ(d.native_work_limit, b.candidate_search_limit + b.sheet_repack_limit + b.transplant_limit);
  EXPECT_EQ(d.native_tree_calls, 13u);
  EXPECT_EQ(d.native_sequential_calls, 6u);
  EXPECT_EQ(d.native_search_nodes, 11u);
  EXPECT_EQ(d.native_search_errors, 1u);
  EXPECT_EQ(d.native_residual_cache_hits, 7u);
  EXPECT_EQ(d.native_width_started, 17u);
  EXPECT_EQ(d.native_width_completed, 19u);
  EXPECT_EQ(d.native_direction_mask, 0x21u);
  EXPECT_EQ(d.native_guide_mask, 0x42u);
}

TEST(NativeSolve, FixtureOrdersGiveValidLabelledLayouts) {
  const std::vector<std::pair<std::string, IrregularNestingProject>> orders{
      {"concave", concave_order()}, {"squares", squares_order(5, 130, 60)}, {"generated small", generated_small()}};
  for (const auto& [name, order] : orders) {
    for (auto profile : {RefinedProfile::quick, RefinedProfile::standard}) {
      if (name == "generated small" && profile == RefinedProfile::standard) continue;
      SCOPED_TRACE(name + " " + std::string(profile_name(profile)));
      auto a = solve_refined_irregular(order, profile, 7, nullptr, nullptr, nullptr, nullptr, std::nullopt, nullptr,
                                       native_options());
      ASSERT_TRUE(a) << a.error().message();
      const auto& r = a->refined_layout.result;
      EXPECT_EQ(r.decoder, native_geometry_label(profile));
      EXPECT_EQ(r.decoder, "refined_irregular_" + std::string(profile_name(profile)) + "+treepacker_native_geometry");
      EXPECT_TRUE(r.validation.valid);
      EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, r).valid);
      EXPECT_FALSE(irregular_evaluation_is_better(score_of_layout(a->initial_layout), a->best_evaluation));
      EXPECT_EQ(a->best_evaluation, score_of_layout(a->refined_layout));
      EXPECT_TRUE(a->search_statistics.native_geometry_enabled);
      auto b = solve_refined_irregular(order, profile, 7, nullptr, nullptr, nullptr, nullptr, std::nullopt, nullptr,
                                       native_options());
      ASSERT_TRUE(b) << b.error().message();
      EXPECT_EQ(a->refined_layout.result, b->refined_layout.result);
      EXPECT_EQ(a->engine_report.iterations, b->engine_report.iterations);
    }
  }
}

TEST(NativeSolve, EngineRunsOverTheSeedStates) {
  auto problem = native_problem(concave_order());
  auto seeds = native_seed_states(*problem, nullptr);
  ASSERT_TRUE(seeds) << seeds.error().message();
  ASSERT_FALSE(seeds->states.empty());
  auto cfg = native_engine_config(RefinedProfile::quick, problem->local->n(), 5, {nullptr, std::nullopt, &still_clock});
  auto report = run_native_engine(*problem, seeds->states, cfg);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->runs_finished, 1u);
  EXPECT_GT(report->guided_operator_calls, 0u);
  // The first call of run 0 claimed the construction.
  EXPECT_EQ(problem->construction_started.load(), 1);
  EXPECT_TRUE(problem->local->read_irregular_incumbent().score.valid);
  // No seed states: the engine's own error.
  auto empty = run_native_engine(*problem, {}, cfg);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, refined_engine::EngineErrorKind::EmptySeeds);
}

TEST(NativeSolve, AConstructionCutShortStillEndsWithTheDecodersLayout) {
  // A medium order under quick with a short deadline: the native construction cannot complete a
  // layout in time. The solve returns a whole, validated layout (the selected baseline's decode,
  // when it finished in time); when the deadline also cut that decode short, what the decodes had
  // placed by then, its only errors the parts left out, or, when they had placed nothing, that the
  // limit was too short to find a first layout. It never fails otherwise.
  nesting_irregular::IrregularRandomOptions o;
  o.preset = nesting_irregular::RandomFactoryPreset::medium;
  o.seed = 3;
  auto order = nesting_irregular::generate_random_irregular_project(o);
  ASSERT_TRUE(order) << order.error().message();
  IrregularSolveOptions options;
  options.path = IrregularSolvePath::Native;
  auto a = solve_refined_irregular(*order, RefinedProfile::quick, 1, nullptr, nullptr, nullptr, nullptr,
                                   options.clock() + std::chrono::milliseconds(500), nullptr, options);
  if (!a) {
    EXPECT_EQ(a.error().message(), "the time limit was too short to find a first layout");
    return;
  }
  const auto& result = a->refined_layout.result;
  if (!result.unplaced_part_ids.empty()) {
    EXPECT_TRUE(nesting_irregular::check_irregular_result(*order, result).short_of_parts_only);
    return;
  }
  EXPECT_TRUE(result.validation.valid);
  EXPECT_TRUE(nesting_irregular::validate_irregular_result(*order, result).valid);
}

// A stop asked for beforehand cancels the native solve; a deadline passed beforehand ends it with
// the limit text, as on the local path (it once said cancelled).
TEST(NativeSolve, AStopBeforehandCancelsAndAPassedDeadlineGivesTheLimitText) {
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto a = solve_refined_irregular(concave_order(), RefinedProfile::quick, 1, stop, nullptr, nullptr, nullptr,
                                   std::nullopt, nullptr, native_options());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "irregular solve cancelled");
  auto b = solve_refined_irregular(concave_order(), RefinedProfile::quick, 1, nullptr, nullptr, nullptr, nullptr,
                                   still_clock() - std::chrono::seconds(1), nullptr, native_options());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "the time limit was too short to find a first layout");
}

}  // namespace
