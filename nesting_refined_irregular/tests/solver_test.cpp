// The solve entry: labels, validity, the baseline floor, determinism, stops, the certified start
// and the external solver.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/working_set.hpp"
#include "../../nesting_geometry/tests/outlines.hpp"
#include "nesting_refined_irregular/native/bridge.hpp"
#include "nesting_refined_irregular/native/solve_path.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "platform/json_value.hpp"
#include "platform/testing/counted_clock.hpp"
#include "../../platform/tests/storage_support/scoped_env.hpp"
#include "support.hpp"

namespace {

using namespace refined_irregular_test;

// The local path's tests pin it: every fixture order would otherwise take the native path.
IrregularSolveOptions pinned() {
  IrregularSolveOptions o{&still_clock, &fixed_keys};
  o.path = IrregularSolvePath::Local;
  return o;
}

IrregularNestingProject generated(nesting_irregular::RandomFactoryPreset preset, std::uint64_t seed) {
  nesting_irregular::IrregularRandomOptions o;
  o.preset = preset;
  o.seed = seed;
  auto p = nesting_irregular::generate_random_irregular_project(o);
  if (!p) throw std::runtime_error(p.error().message());
  return *p;
}

std::vector<std::pair<std::string, IrregularNestingProject>> fixture_orders() {
  return {{"concave", concave_order()},
          {"two stock types", two_stock_order()},
          {"squares", squares_order(5, 130, 60)},
          {"generated small", generated(nesting_irregular::RandomFactoryPreset::small, 11)}};
}

TEST(Solve, FixtureOrdersByProfile) {
  for (auto& [name, order] : fixture_orders()) {
    for (auto profile : {RefinedProfile::quick, RefinedProfile::standard, RefinedProfile::strong}) {
      // The generated order's strong search runs long; its standard search covers it.
      if (name == "generated small" && profile == RefinedProfile::strong) continue;
      SCOPED_TRACE(name + " " + std::string(profile_name(profile)));
      auto a = solve_refined_irregular(order, profile, 7, nullptr, nullptr, nullptr, nullptr, std::nullopt, nullptr,
                                       pinned());
      ASSERT_TRUE(a) << a.error().message();
      const auto& r = a->refined_layout.result;
      EXPECT_TRUE(r.validation.valid);
      EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, r).valid);
      const std::string prefix = "refined_irregular_" + std::string(profile_name(profile));
      EXPECT_TRUE(r.decoder == prefix + "+irregular_contact_v1" || r.decoder == prefix + "_certified+irregular_contact_v1")
          << r.decoder;
      // Never worse than the decoder's baseline, nor than the selected baseline algorithm's layout.
      EXPECT_FALSE(irregular_evaluation_is_better(score_of_layout(a->initial_layout), a->best_evaluation));
      auto selected = nesting_irregular::decode_irregular_baseline(order, 20000, 4000, {});
      ASSERT_TRUE(selected);
      EXPECT_FALSE(irregular_evaluation_is_better(
          score_of_layout(IrregularDecodedLayout{selected->analysis, selected->result, selected->order, {}}),
          a->best_evaluation));
      EXPECT_EQ(a->best_evaluation, score_of_layout(a->refined_layout));
      // The engine's evaluations stay within the profile's budget.
      const auto cfg = irregular_engine_config(
          {.profile = profile, .instance_count = a->initial_layout.order.instance_order.size(), .seed = 7});
      EXPECT_LE(a->engine_report.runs_finished, cfg.run_count);
      const auto& ev = a->engine_report.evaluations;
      EXPECT_LE(ev[0] + ev[1] + ev[2], cfg.run_count * *cfg.evaluation_budget);
      // Equal seeds give equal layouts.
      auto b = solve_refined_irregular(order, profile, 7, nullptr, nullptr, nullptr, nullptr, std::nullopt, nullptr,
                                       pinned());
      ASSERT_TRUE(b);
      EXPECT_EQ(a->refined_layout.result, b->refined_layout.result);
    }
  }
}

// Without a limit, for one order and seed, a larger profile never ranks below a smaller one, and
// its result carries its own label.
TEST(Solve, LargerProfilesNeverRankBelowSmallerOnes) {
  for (auto& [name, order] : fixture_orders()) {
    if (name != "concave" && name != "squares") continue;  // the others' strong searches run long
    SCOPED_TRACE(name);
    std::vector<IrregularStateScore> scores;
    for (auto profile : {RefinedProfile::quick, RefinedProfile::standard, RefinedProfile::strong}) {
      auto out = solve_refined_irregular(order, profile, 2026, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                                         nullptr, IrregularSolveOptions{&still_clock, &fixed_keys});
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_TRUE(out->refined_layout.result.decoder.starts_with("refined_irregular_" + std::string(profile_name(profile))))
          << out->refined_layout.result.decoder;
      if (!scores.empty()) {
        EXPECT_FALSE(irregular_evaluation_is_better(scores.back(), out->best_evaluation));
      }
      scores.push_back(out->best_evaluation);
    }
  }
}

// A generated order of 9 parts on a sheet sized for an area bound of about 2.5 sheets, where
// strong once ended on 5 sheets and standard on 4.
IrregularNestingProject nine_part_order() {
  nesting_irregular::IrregularRandomOptions o;
  o.preset = nesting_irregular::RandomFactoryPreset::small;
  o.seed = 28;
  o.quantity_max = 2;
  o.part_type_count = 6;
  auto p = *nesting_irregular::generate_random_irregular_project(o);
  double area = 0;
  std::int64_t largest = 0;
  for (const auto& part : p.parts) {
    const auto& g = std::get<nesting_irregular::PolygonGeometry>(part.geometry);
    double a = 0;
    for (std::size_t i = 0; i < g.outer.size(); ++i) {
      const auto& u = g.outer[i];
      const auto& v = g.outer[(i + 1) % g.outer.size()];
      a += double(u.x) * double(v.y) - double(v.x) * double(u.y);
      largest = std::max({largest, u.x, u.y});
    }
    area += std::abs(a) / 2 * part.quantity;
  }
  const auto side = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::sqrt(area / 2.5)),
                                            static_cast<std::uint64_t>(largest) + 1);
  p.stock[0].width = side * 4 / 3;
  p.stock[0].height = std::max<std::uint64_t>(side * 3 / 4, static_cast<std::uint64_t>(largest) + 1);
  p.stock[0].available_quantity = std::nullopt;
  return p;
}

TEST(Solve, StrongNeverRanksBelowStandardOnTheNinePartOrder) {
  const auto order = nine_part_order();
  ASSERT_EQ(nesting_irregular::expand_irregular_part_instances(order).size(), 9u);
  auto solve = [&](RefinedProfile profile) {
    auto out = solve_refined_irregular(order, profile, 2026, nullptr, nullptr, nullptr, nullptr, std::nullopt, nullptr,
                                       IrregularSolveOptions{&still_clock, &fixed_keys});
    EXPECT_TRUE(out) << out.error().message();
    return out->best_evaluation;
  };
  const auto standard = solve(RefinedProfile::standard);
  const auto strong = solve(RefinedProfile::strong);
  EXPECT_FALSE(irregular_evaluation_is_better(standard, strong))
      << standard.used_sheet_count << " sheets against " << strong.used_sheet_count;
}

// Solves the order quick without a limit on the path the solver chooses and on the local path,
// checks each layout, and hands each outcome on.
template <class Check>
void for_each_path_quick(const IrregularNestingProject& order, Check check) {
  for (const auto path : {std::optional<IrregularSolvePath>{}, std::optional{IrregularSolvePath::Local}}) {
    SCOPED_TRACE(path ? "local path" : "chosen path");
    IrregularSolveOptions options{&still_clock, &fixed_keys};
    options.path = path;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 2026, nullptr, nullptr, nullptr, nullptr,
                                       std::nullopt, nullptr, options);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, out->refined_layout.result).valid);
    check(*out);
  }
}

// Eight five-pointed stars with a kerf of 1 on a sheet that takes them all. Each placed star
// offers a few hundred contact points, so a small order's candidate budget keeps only the
// leftmost points of a sheet, all of them taken, and its decodes open a second sheet; the
// selected baseline's budgets keep the free points and one sheet.
IrregularNestingProject eight_star_order() {
  const std::vector<Point> star{{100, 50}, {70, 65}, {65, 98}, {42, 74}, {10, 79},
                                {25, 50},  {10, 21}, {42, 26}, {65, 2},  {70, 35}};
  auto p = project_with({stock("S", 400, 200)}, {part("star", star, 8, {0})});
  p.kerf = 1;
  return p;
}

TEST(Solve, QuickNeverRanksBelowTheSelectedBaselineOnTheEightStarOrder) {
  const auto order = eight_star_order();
  auto selected = nesting_irregular::decode_irregular_baseline(
      order, nesting_irregular::kSelectedBaselineCandidateBudget,
      nesting_irregular::kSelectedBaselineIntersectionBudget, {});
  ASSERT_TRUE(selected) << selected.error().message();
  const auto floor = score_of_layout(IrregularDecodedLayout{selected->analysis, selected->result, selected->order, {}});
  // The fixture holds only while the order's own budgets cost it a sheet.
  auto small = nesting_irregular::decode_irregular_baseline(order, 1500, 256, {});
  ASSERT_TRUE(small) << small.error().message();
  ASSERT_LT(selected->result.metrics.used_sheet_count, small->result.metrics.used_sheet_count);
  for_each_path_quick(order, [&](const IrregularRefinedOutput& out) {
    EXPECT_FALSE(irregular_evaluation_is_better(floor, out.best_evaluation))
        << out.best_evaluation.used_sheet_count << " sheets against " << floor.used_sheet_count;
  });
}

// From 25 copies the first layout is decoded with 128 candidates and no intersections, which
// leaves gears one to a sheet; the selected baseline decoded beside it nests them several to a
// sheet, and a solve without a limit (on a clock that stands still) ends on no more sheets, on
// either path. A gear of 32 vertices shows it as the 1,000-vertex one does (25 sheets against 9),
// whose beside decode alone takes most of a minute: 7 sheets against 1.
TEST(Solve, TwentyFiveGearsEndNoWorseThanTheDecodeBesideTheFirst) {
  const auto order = project_with({stock("S", 60000, 60000)},
                                  {part("G", nesting_geometry::test_outlines::gear(8, 4200, 3900), 25,
                                        {0, 90000, 180000, 270000})});
  auto prepared = *nesting_irregular::prepare_irregular_project(order);
  auto cache = *nesting_irregular::compute_inner_fit_bounds(order, prepared);
  auto first = nesting_irregular::decode_irregular_order(
      order, prepared, nesting_irregular::baseline_irregular_order(order, prepared), 128, 0, cache, {});
  ASSERT_TRUE(first) << first.error().message();
  auto beside = nesting_irregular::decode_irregular_baseline(
      order, nesting_irregular::kSelectedBaselineCandidateBudget,
      nesting_irregular::kSelectedBaselineIntersectionBudget, {});
  ASSERT_TRUE(beside) << beside.error().message();
  ASSERT_FALSE(beside->cut_short);
  const std::uint64_t sheets = beside->result.metrics.used_sheet_count;
  ASSERT_LT(sheets, first->result.metrics.used_sheet_count);
  for_each_path_quick(order, [&](const IrregularRefinedOutput& out) {
    EXPECT_EQ(out.initial_layout.result.metrics.used_sheet_count, first->result.metrics.used_sheet_count);
    EXPECT_LE(out.best_evaluation.used_sheet_count, sheets);
  });
}

// Every profile run of a ladder, on either path, starts from the order's first layout and
// selected baseline decoded once for the whole solve.
TEST(Solve, AStrongSolveDecodesItsBaselinesOnce) {
  const std::pair<const char*, IrregularNestingProject> orders[] = {{"concave", concave_order()},
                                                                    {"thirty squares", squares_order(30, 130, 60)}};
  for (const auto& [name, order] : orders) {
    for (const auto path : {std::optional<IrregularSolvePath>{}, std::optional{IrregularSolvePath::Local}}) {
      SCOPED_TRACE(std::string(name) + (path ? " local path" : " chosen path"));
      IrregularSolveOptions options{&still_clock, &fixed_keys};
      options.path = path;
      options.construction_decodes = std::make_shared<ConstructionDecodes>();
      auto out = solve_refined_irregular(order, RefinedProfile::strong, 2026, nullptr, nullptr, nullptr, nullptr,
                                         std::nullopt, nullptr, options);
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(options.construction_decodes->first_layout_decodes(), 1u);
      EXPECT_EQ(options.construction_decodes->selected_baseline_decodes(), 1u);
    }
  }
}

TEST(Solve, RelabelsTheProfileOfAKeptLayout) {
  const std::pair<std::string, std::string> cases[] = {
      {"refined_irregular_quick+irregular_contact_v1", "refined_irregular_strong+irregular_contact_v1"},
      {"refined_irregular_standard_certified+irregular_contact_v1",
       "refined_irregular_strong_certified+irregular_contact_v1"},
      {"refined_irregular_quick+treepacker_native_geometry", "refined_irregular_strong+treepacker_native_geometry"},
      {"irregular_contact_v1", "irregular_contact_v1"},
      {"refined_irregular_quickest+x", "refined_irregular_quickest+x"},
  };
  for (const auto& [in, expected] : cases) {
    std::string label = in;
    relabel_irregular_profile(label, RefinedProfile::strong);
    EXPECT_EQ(label, expected);
  }
}

TEST(SpacingPatch, WidensItemAndFirstBinSpacing) {
  auto order = project_with({stock("S", 2000, 2000)}, {part("T", triangle(50), 25)});
  order.kerf = 3;
  order.item_item_clearance = 5;
  order.item_boundary_clearance = 4;
  auto patched = patch_treepacker_spacing(order);
  ASSERT_TRUE(patched);
  EXPECT_EQ((*patched)["parameters"]["item_item_minimum_spacing"].get<std::uint64_t>(), 7u);
  EXPECT_EQ((*patched)["bin_types"][0]["item_bin_minimum_spacing"].get<std::uint64_t>(), 5u);
  // 24 copies do not qualify: the instance keeps its spacings.
  order.parts[0].quantity = 24;
  auto plain = patch_treepacker_spacing(order);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["parameters"]["item_item_minimum_spacing"].get<std::uint64_t>(), 5u);
  EXPECT_EQ((*plain)["bin_types"][0]["item_bin_minimum_spacing"].get<std::uint64_t>(), 4u);
}

TEST(EngineConfiguration, ProfileColumns) {
  struct Row {
    RefinedProfile profile;
    std::uint64_t n, runs, iterations, budget, step_cap, band, setup_cap, finish_cap, prefix, native_sixth;
  };
  const Row rows[] = {
      {RefinedProfile::quick, 4, 1, 3, 40, 10, 2, 1, 2, 6, 2},      {RefinedProfile::quick, 8, 1, 5, 48, 24, 2, 1, 3, 8, 2},
      {RefinedProfile::quick, 9, 1, 8, 256, 64, 3, 2, 4, 10, 3},    {RefinedProfile::quick, 12, 1, 8, 256, 64, 3, 2, 4, 10, 3},
      {RefinedProfile::quick, 13, 1, 8, 192, 96, 3, 2, 4, 8, 3},    {RefinedProfile::standard, 3, 2, 20, 960, 240, 3, 4, 10, 16, 5},
      {RefinedProfile::strong, 300, 4, 40, 3840, 960, 4, 6, 20, 24, 8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(profile_name(r.profile)) + " " + std::to_string(r.n));
    const auto c = irregular_engine_config({.profile = r.profile, .instance_count = r.n, .seed = 5});
    EXPECT_EQ(c.run_count, r.runs);
    EXPECT_EQ(c.iterations_per_run, r.iterations);
    EXPECT_EQ(c.evaluation_budget, r.budget);
    EXPECT_EQ(c.candidate_limit, r.step_cap);
    EXPECT_EQ(c.population_size, r.band);
    EXPECT_EQ(c.first_batch_size, r.setup_cap);
    EXPECT_EQ(c.later_batch_size, r.finish_cap);
    EXPECT_EQ(c.key_depth, r.prefix);
    EXPECT_EQ(c.seed, 5u);
    EXPECT_EQ(c.parallel_mode, 0);
    EXPECT_FALSE(c.exact_family);
    EXPECT_EQ(c.pass_entry_limit, 1u);
    // The native path: the same columns but the sixth tuning value and the Exact family.
    const auto nc = native_engine_config(r.profile, r.n, 5, {nullptr, std::nullopt, &Clock::now});
    EXPECT_EQ(nc.pass_entry_limit, r.native_sixth);
    EXPECT_TRUE(nc.exact_family);
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    for (const auto& [local, native] : {Pair{c.run_count, nc.run_count}, Pair{c.iterations_per_run, nc.iterations_per_run},
                                        Pair{*c.evaluation_budget, *nc.evaluation_budget},
                                        Pair{*c.candidate_limit, *nc.candidate_limit},
                                        Pair{c.population_size, nc.population_size},
                                        Pair{c.diversity_slots, nc.diversity_slots},
                                        Pair{c.iteration_budget, nc.iteration_budget},
                                        Pair{c.stagnation_limit, nc.stagnation_limit},
                                        Pair{c.key_depth, nc.key_depth},
                                        Pair{c.first_batch_size, nc.first_batch_size},
                                        Pair{c.later_batch_size, nc.later_batch_size},
                                        Pair{c.moves_per_step, nc.moves_per_step}})
      EXPECT_EQ(local, native);
  }
  // Quick with the target already met: budget and step cap become the quick limit, no set-up
  // improvement; the other profiles ignore it.
  for (auto [n, l] : {std::pair{4, 12}, std::pair{8, 4}, std::pair{12, 6}, std::pair{13, 4}}) {
    const auto c = irregular_engine_config({.profile = RefinedProfile::quick,
                                            .instance_count = static_cast<std::uint64_t>(n),
                                            .first_target_met = true,
                                            .seed = 1});
    EXPECT_EQ(c.evaluation_budget, static_cast<std::uint64_t>(l));
    EXPECT_EQ(c.candidate_limit, static_cast<std::uint64_t>(l));
    EXPECT_EQ(c.first_batch_size, 0u);
  }
  EXPECT_EQ(irregular_engine_config(
                {.profile = RefinedProfile::standard, .instance_count = 4, .first_target_met = true, .seed = 1})
                .evaluation_budget,
            960u);
  EXPECT_EQ(quick_limit(RefinedProfile::quick, 4), 12u);
  EXPECT_EQ(quick_limit(RefinedProfile::strong, 4), std::nullopt);
}

TEST(Solve, ImprovesASpreadLayoutGivenAsWarmStart) {
  auto order = squares_order(4, 130, 60);
  auto p = build(order);
  const auto spread = one_square_per_sheet(*p);
  const auto analysis = nesting_irregular::analyze_irregular_result(order, spread);
  ASSERT_TRUE(analysis);
  auto out = solve_refined_irregular(order, RefinedProfile::standard, 3, nullptr, nullptr, &spread, &*analysis,
                                     std::nullopt, nullptr, pinned());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->best_evaluation.used_sheet_count, 1u);
  EXPECT_TRUE(out->refined_layout.result.validation.valid);
}

TEST(Solve, StopMidRunReturnsTheBestSoFar) {
  auto order = generated(nesting_irregular::RandomFactoryPreset::small, 5);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto progress = std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
      [stop](const nesting_irregular::IrregularSearchDiagnostics& d) {
        if (d.decoder_evaluations >= 10) stop->store(true);
      });
  auto out = solve_refined_irregular(order, RefinedProfile::strong, 1, stop, progress, nullptr, nullptr, std::nullopt,
                                     nullptr, pinned());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(stop->load());
  EXPECT_TRUE(out->refined_layout.result.validation.valid);
  EXPECT_FALSE(irregular_evaluation_is_better(score_of_layout(out->initial_layout), out->best_evaluation));
  EXPECT_LT(out->search_statistics.decoder_evaluations, 40u);
}

// A clock that jumps 20 s ahead once the problem is built (its first progress report).
std::atomic<std::int64_t> g_skew_s{0};
Instant skewed_clock() { return still_clock() + std::chrono::seconds(g_skew_s.load()); }

TEST(Solve, TimeOutAfterTheBaselineIsAFinishedSolve) {
  g_skew_s = 0;
  auto progress = std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
      [](const nesting_irregular::IrregularSearchDiagnostics&) { g_skew_s = 20; });
  auto out = solve_refined_irregular(concave_order(), RefinedProfile::standard, 1, nullptr, progress, nullptr, nullptr,
                                     still_clock() + std::chrono::seconds(10), nullptr,
                                     IrregularSolveOptions{&skewed_clock, &fixed_keys, 1, IrregularSolvePath::Local});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->budget_exhausted);
  EXPECT_EQ(out->time_budget, std::chrono::seconds(10));
  EXPECT_TRUE(out->refined_layout.result.validation.valid);
  EXPECT_EQ(out->refined_layout.result.decoder, "refined_irregular_standard+irregular_contact_v1");
  // Nothing was decoded after the deadline.
  EXPECT_EQ(out->search_statistics.decoder_evaluations, 1u);
}

// A clock that passes the deadline (10 s away) at a chosen reading.
std::uint64_t g_reads = 0;
std::uint64_t g_jump_at = UINT64_MAX;
Instant jumping_clock() { return still_clock() + (++g_reads > g_jump_at ? std::chrono::hours(1) : std::chrono::seconds(0)); }

// The deadline falls during the first decode: whatever that decode placed by then is the layout
// the problem starts from, and the one the solve returns; a deadline before its first placement
// leaves no layout at all.
TEST(Solve, ADeadlineDuringTheFirstDecodeKeepsWhatItPlaced) {
  const auto order = concave_order();
  const BuildOptions options{&jumping_clock, &fixed_keys};
  const auto build_at = [&](std::uint64_t at) {
    g_reads = 0;
    g_jump_at = at;
    return build_irregular_refined_problem(order, nullptr, nullptr, std::chrono::seconds(10), std::nullopt, nullptr,
                                           false, options);
  };
  ASSERT_TRUE(build_at(UINT64_MAX));
  const std::uint64_t whole = g_reads;
  std::uint64_t last_placed = 0, first_partial = 0;
  for (std::uint64_t at = 2; at < whole; ++at) {
    SCOPED_TRACE(at);
    auto p = build_at(at);
    if (!p) {
      EXPECT_EQ(p.error().message(), "the time limit was too short to find a first layout");
      EXPECT_EQ(last_placed, 0u);
      continue;
    }
    const auto& r = (*p)->initial_layout->result;
    const std::uint64_t placed = r.metrics.placed_part_count;
    EXPECT_GT(placed, 0u);
    EXPECT_GE(placed, last_placed);
    last_placed = placed;
    if (placed < r.metrics.requested_part_count) {
      EXPECT_TRUE(nesting_irregular::check_irregular_result(order, r).short_of_parts_only);
      EXPECT_EQ(r.unplaced_part_ids.size(), r.metrics.requested_part_count - placed);
      if (first_partial == 0) first_partial = at;
    }
  }
  ASSERT_NE(first_partial, 0u);
  // The solve reads the clock twice before it builds the problem (its stop check before it
  // prepares the order, and its budget); the build then reuses that preparation.
  g_reads = 0;
  g_jump_at = first_partial + 2;
  auto out = solve_refined_irregular(order, RefinedProfile::quick, 1, nullptr, nullptr, nullptr, nullptr,
                                     still_clock() + std::chrono::seconds(10), nullptr,
                                     IrregularSolveOptions{&jumping_clock, &fixed_keys, 1, IrregularSolvePath::Local});
  ASSERT_TRUE(out) << out.error().message();
  const auto& r = out->refined_layout.result;
  EXPECT_TRUE(out->budget_exhausted);
  EXPECT_GT(r.metrics.placed_part_count, 0u);
  EXPECT_FALSE(r.unplaced_part_ids.empty());
  EXPECT_TRUE(nesting_irregular::check_irregular_result(order, r).short_of_parts_only);
}

using FirstLayoutClock = platform::testing::CountedClock<struct FirstLayoutClockTag>;

// The deadline, read on a clock that passes it at a chosen reading, cuts the first decode after
// k of the order's copies: the solve returns that layout and says the deadline cut it, on either
// path and for an order of 25 copies or more (whose first decode takes 128 candidates and no
// intersections); cut before its first copy, the solve fails with the limit's text. A whole first
// decode, and one short of stock, are no cut.
TEST(Solve, AFirstLayoutTheDeadlineCutsIsReturnedAndSaysSo) {
  auto short_of_stock = squares_order(5, 130, 60);
  short_of_stock.stock[0].available_quantity = 1;
  const struct {
    const char* name;
    IrregularNestingProject order;
    IrregularSolvePath path;
  } orders[] = {
      {"concave, native", concave_order(), IrregularSolvePath::Native},
      {"concave, local", concave_order(), IrregularSolvePath::Local},
      {"thirty squares, native", squares_order(30, 400, 60), IrregularSolvePath::Native},
  };
  const auto solve = [](const IrregularNestingProject& order, IrregularSolvePath path, std::uint64_t fires_at) {
    FirstLayoutClock::arm(fires_at);
    return solve_refined_irregular(order, RefinedProfile::quick, 1, nullptr, nullptr, nullptr, nullptr,
                                   std::chrono::steady_clock::now() + std::chrono::hours(1), nullptr,
                                   IrregularSolveOptions{&FirstLayoutClock::now, &fixed_keys, 1, path});
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    const std::uint64_t n = nesting_irregular::irregular_part_copy_count(o.order);
    const auto placed_at = [&](std::uint64_t r) -> std::uint64_t {
      auto out = solve(o.order, o.path, r);
      return out ? out->refined_layout.result.metrics.placed_part_count : 0;
    };
    auto whole = solve(o.order, o.path, 0);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_FALSE(whole->first_layout_cut_by_deadline);
    EXPECT_EQ(whole->refined_layout.result.metrics.placed_part_count, n);
    const auto first = platform::testing::first_reading_reaching(1, placed_at);
    ASSERT_TRUE(first.has_value());
    const struct {
      std::uint64_t k;
      std::uint64_t fires_at;
    } rows[] = {{0, *first - 1}, {1, *first}, {3, platform::testing::first_reading_reaching(3, placed_at).value_or(0)}};
    for (const auto& row : rows) {
      SCOPED_TRACE("k = " + std::to_string(row.k));
      ASSERT_GT(row.fires_at, 0u);
      auto out = solve(o.order, o.path, row.fires_at);
      if (row.k == 0) {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "the time limit was too short to find a first layout");
        continue;
      }
      ASSERT_TRUE(out) << out.error().message();
      const auto& r = out->refined_layout.result;
      EXPECT_TRUE(out->first_layout_cut_by_deadline);
      EXPECT_EQ(r.metrics.placed_part_count, row.k);
      EXPECT_EQ(r.metrics.requested_part_count, n);
      EXPECT_EQ(r.unplaced_part_ids.size(), n - row.k);
      EXPECT_TRUE(nesting_irregular::check_irregular_result(o.order, r).short_of_parts_only);
    }
  }
  for (const auto path : {IrregularSolvePath::Native, IrregularSolvePath::Local}) {
    SCOPED_TRACE(path == IrregularSolvePath::Native ? "short of stock, native" : "short of stock, local");
    auto out = solve(short_of_stock, path, 0);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_LT(out->refined_layout.result.metrics.placed_part_count, 5u);
    EXPECT_FALSE(out->first_layout_cut_by_deadline);
  }
}

// A stop that falls during the construction decodes cancels the construction, as one before it
// does: what a cut-short decode placed stands for a deadline only. For every clock reading the
// stop can follow, the build is either cancelled or (the stop falling after its decodes) whole.
TEST(Solve, AStopDuringTheFirstDecodeCancelsTheConstruction) {
  const auto order = concave_order();
  static const auto flag = std::make_shared<std::atomic<bool>>(false);
  static std::uint64_t flag_reads = 0;
  static std::uint64_t flag_at = UINT64_MAX;
  const ClockSource flagging = [] {
    if (++flag_reads == flag_at) flag->store(true);
    return still_clock();
  };
  const auto build_at = [&](std::uint64_t at) {
    flag->store(false);
    flag_reads = 0;
    flag_at = at;
    return build_irregular_refined_problem(order, flag, nullptr, std::chrono::seconds(10), std::nullopt, nullptr,
                                           false, BuildOptions{flagging, &fixed_keys});
  };
  ASSERT_TRUE(build_at(UINT64_MAX));
  const std::uint64_t whole = flag_reads;
  ASSERT_GT(whole, 10u);
  std::uint64_t cancelled = 0;
  for (std::uint64_t at = 1; at <= whole; ++at) {
    SCOPED_TRACE(at);
    auto p = build_at(at);
    if (!p) {
      EXPECT_EQ(p.error(), IrregularSolveError::cancelled());
      ++cancelled;
      continue;
    }
    const auto& r = (*p)->initial_layout->result;
    EXPECT_TRUE(r.validation.valid);
    EXPECT_EQ(r.metrics.placed_part_count, r.metrics.requested_part_count);
  }
  EXPECT_GT(cancelled, whole / 2);
  // The solve ends cancelled on either path.
  for (const auto path : {IrregularSolvePath::Local, IrregularSolvePath::Native}) {
    SCOPED_TRACE(path == IrregularSolvePath::Native ? "native" : "local");
    flag->store(false);
    flag_reads = 0;
    flag_at = whole / 2;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 1, flag, nullptr, nullptr, nullptr,
                                       still_clock() + std::chrono::seconds(10), nullptr,
                                       IrregularSolveOptions{flagging, &fixed_keys, 1, path});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().solve, IrregularSolveError::cancelled());
  }
}

// A deadline that passes, or a stop that falls, as the construction ends leaves the search nothing
// to evaluate: the engine is never set up, and the solve returns the construction's layout.
TEST(Solve, AStopOrADeadlineBeforeTheSearchSetsUpNoEngine) {
  static const auto flag = std::make_shared<std::atomic<bool>>(false);
  for (const bool deadline : {true, false})
    for (const auto path : {IrregularSolvePath::Local, IrregularSolvePath::Native}) {
      SCOPED_TRACE(deadline ? "the deadline passes" : "a stop falls");
      SCOPED_TRACE(path == IrregularSolvePath::Native ? "native" : "local");
      g_skew_s = 0;
      flag->store(false);
      // The construction's report is its last step.
      auto progress = std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
          [deadline](const nesting_irregular::IrregularSearchDiagnostics&) {
            if (deadline) g_skew_s = 20;
            else flag->store(true);
          });
      auto out = solve_refined_irregular(concave_order(), RefinedProfile::quick, 1, flag, progress, nullptr, nullptr,
                                         still_clock() + std::chrono::seconds(10), nullptr,
                                         IrregularSolveOptions{&skewed_clock, &fixed_keys, 1, path});
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(out->engine_report, refined_engine::EngineStats{});
      EXPECT_TRUE(out->refined_layout.result.validation.valid);
      EXPECT_EQ(out->refined_layout.result.sheets, out->initial_layout.result.sheets);
      EXPECT_EQ(out->search_statistics.decoder_evaluations, 1u);
    }
}

// A deadline that has passed before the baseline is decoded stops that decode at its first check:
// without a layout to return, the solve says that its limit was too short, on either path and
// with every profile (a native run once called a passed deadline a cancel).
TEST(Solve, BaselineCutShortByTheDeadlineEndsTheSolve) {
  const std::pair<const char*, IrregularNestingProject> orders[] = {
      {"concave", concave_order()}, {"generated medium", generated(nesting_irregular::RandomFactoryPreset::medium, 3)}};
  for (const auto& [name, order] : orders) {
    SCOPED_TRACE(name);
    const BuildOptions real{&Clock::now, &fixed_keys};
    auto late = build_irregular_refined_problem(order, nullptr, nullptr, std::chrono::nanoseconds(0), std::nullopt,
                                                nullptr, false, real);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "the time limit was too short to find a first layout");
    for (const auto path : {IrregularSolvePath::Local, IrregularSolvePath::Native})
      for (const auto profile : {RefinedProfile::quick, RefinedProfile::strong}) {
        SCOPED_TRACE(path == IrregularSolvePath::Native ? "native" : "local");
        SCOPED_TRACE(profile_name(profile));
        auto out = solve_refined_irregular(order, profile, 1, nullptr, nullptr, nullptr, nullptr, Clock::now(), nullptr,
                                           IrregularSolveOptions{&Clock::now, &fixed_keys, 1, path});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "the time limit was too short to find a first layout");
      }
  }
}

// An order of two sawtooth parts of 400 vertices each, whose preparation takes many ears.
IrregularNestingProject sawtooth_order() {
  auto order = concave_order();
  order.parts.resize(1);
  order.stock[0].width = 1000;
  order.stock[0].height = 500;
  auto& part = order.parts[0];
  std::vector<nesting_irregular::Point> outline{{0, 0}, {400, 0}};
  for (std::int64_t i = 199; i >= 0; --i) {
    outline.push_back({2 * i + 2, 30});
    outline.push_back({2 * i + 1, 10});
  }
  outline.back() = {0, 30};
  part.geometry = nesting_irregular::PolygonGeometry{std::move(outline), {}};
  part.quantity = 2;
  return order;
}

// A deadline that passes while the order is prepared ends the solve at the preparation's next
// check, with the limit text, before any path is chosen or any profile run starts; a stop flag
// set from a clock reading cancels it at the next check, which reads no clock.
TEST(Solve, ADeadlineOrAStopDuringThePreparationEndsTheSolve) {
  const auto order = sawtooth_order();
  ASSERT_TRUE(nesting_irregular::prepare_irregular_project(order));
  for (const auto profile : {RefinedProfile::quick, RefinedProfile::strong}) {
    SCOPED_TRACE(profile_name(profile));
    g_reads = 0;
    g_jump_at = 2;  // the third reading is past the deadline
    auto late = solve_refined_irregular(order, profile, 1, nullptr, nullptr, nullptr, nullptr,
                                        still_clock() + std::chrono::seconds(10), nullptr,
                                        IrregularSolveOptions{&jumping_clock, &fixed_keys});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "the time limit was too short to find a first layout");
    EXPECT_EQ(g_reads, 3u);

    static const auto flag = std::make_shared<std::atomic<bool>>(false);
    static std::uint64_t flag_reads = 0;
    flag->store(false);
    flag_reads = 0;
    const ClockSource flagging = [] {
      if (++flag_reads == 3) flag->store(true);
      return still_clock();
    };
    auto cancelled = solve_refined_irregular(order, profile, 1, flag, nullptr, nullptr, nullptr,
                                             still_clock() + std::chrono::seconds(10), nullptr,
                                             IrregularSolveOptions{flagging, &fixed_keys});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, IrregularRefinedErrorKind::Solve);
    EXPECT_EQ(cancelled.error().solve, IrregularSolveError::cancelled());
    EXPECT_EQ(flag_reads, 3u);
  }
}

// Seventeen combs of 12 teeth in whole and half turns: the native session builds their lattice
// patterns (no-fit polygons of many convex pieces and their unions), which ask the stop often.
IrregularNestingProject comb_order() {
  std::vector<nesting_irregular::Point> outline{{0, 0}, {460, 0}};
  for (std::int64_t i = 11; i >= 0; --i) {
    outline.push_back({40 * i + 20, 200});
    outline.push_back({40 * i, 200});
    if (i > 0) {
      outline.push_back({40 * i, 50});
      outline.push_back({40 * i - 20, 50});
    }
  }
  return project_with({stock("S", 2000, 2000)}, {part("C", std::move(outline), 17, {0, 180000})});
}

// The looks of a stop test that never says stop.
std::uint64_t g_looks = 0;
std::uint8_t counting_look(void*) {
  ++g_looks;
  return 0;
}

// A clock that shows the deadline (10 s away) to one reading only.
std::uint64_t g_blip_at = UINT64_MAX;
Instant blip_clock() { return still_clock() + (++g_reads == g_blip_at ? std::chrono::hours(1) : std::chrono::seconds(0)); }

// A deadline or a cancel that falls while the native session builds the instance ends the solve
// at the build's next look: the deadline with the limit text, the cancel as cancelled, neither
// with a decode made; and the order is not handed to the local path, which would build it again
// (a clock that shows the deadline to one look only would let that path complete it).
TEST(Solve, ADeadlineOrACancelDuringTheNativeInstanceBuildEndsTheSolve) {
  const auto order = comb_order();
  auto prepared = nesting_irregular::prepare_irregular_project(order);
  ASSERT_TRUE(prepared);
  const auto shared = std::make_shared<const nesting_irregular::PreparedIrregularProject>(std::move(*prepared));
  const auto instance = patch_treepacker_spacing(order, shared.get());
  ASSERT_TRUE(instance);
  const std::string text = platform::json_value_text(*instance);
  g_looks = 0;
  ASSERT_TRUE(native_polygon_instance_with_stop(text, 0.05, NativeStopContext{&counting_look, nullptr}));
  const std::uint64_t looks = g_looks;
  ASSERT_GE(looks, 2u);
  auto options = [&](ClockSource clock, const std::shared_ptr<ConstructionDecodes>& decodes) {
    IrregularSolveOptions o{clock, &fixed_keys};
    o.path = IrregularSolvePath::Native;
    o.prepared = shared;
    o.construction_decodes = decodes;
    return o;
  };
  const Instant deadline = still_clock() + std::chrono::seconds(10);
  for (const std::uint64_t k : {std::uint64_t{1}, looks / 2, looks}) {
    SCOPED_TRACE("look " + std::to_string(k));
    {
      g_reads = 0;
      g_jump_at = k - 1;  // the k-th look reads the clock past the deadline
      const auto decodes = std::make_shared<ConstructionDecodes>();
      auto late = solve_native_path(order, *instance, RefinedProfile::quick, 1, {nullptr, deadline, &jumping_clock},
                                    nullptr, nullptr, options(&jumping_clock, decodes));
      ASSERT_FALSE(late);
      EXPECT_EQ(late.error().kind, IrregularRefinedErrorKind::Solve);
      EXPECT_EQ(late.error().solve.kind, IrregularSolveErrorKind::TimeLimit);
      EXPECT_EQ(late.error().message(), "the time limit was too short to find a first layout");
      EXPECT_EQ(g_reads, k);
      EXPECT_EQ(decodes->first_layout_decodes(), 0u);
    }
    {
      static const auto flag = std::make_shared<std::atomic<bool>>(false);
      static std::uint64_t flag_reads = 0;
      static std::uint64_t flag_at = 0;
      flag->store(false);
      flag_reads = 0;
      flag_at = std::min(k, looks - 1);  // the next look sees the flag: the last look has none after it
      const ClockSource flagging = [] {
        if (++flag_reads == flag_at) flag->store(true);
        return still_clock();
      };
      const auto decodes = std::make_shared<ConstructionDecodes>();
      auto cancelled = solve_native_path(order, *instance, RefinedProfile::quick, 1, {flag, deadline, flagging},
                                         nullptr, nullptr, options(flagging, decodes));
      ASSERT_FALSE(cancelled);
      EXPECT_EQ(cancelled.error().kind, IrregularRefinedErrorKind::Solve);
      EXPECT_EQ(cancelled.error().solve, IrregularSolveError::cancelled());
      EXPECT_EQ(cancelled.error().message(), "irregular solve cancelled");
      EXPECT_EQ(flag_reads, flag_at);  // the look after the flag reads no clock
      EXPECT_EQ(decodes->first_layout_decodes(), 0u);
    }
  }
  // Through the solve entry: the stopped build ends the solve; the local path is not tried.
  g_reads = 0;
  g_blip_at = 1 + looks;  // the solve reads the clock once before the session: the build's last look
  const auto decodes = std::make_shared<ConstructionDecodes>();
  auto late = solve_refined_irregular(order, RefinedProfile::quick, 1, nullptr, nullptr, nullptr, nullptr, deadline,
                                      nullptr, options(&blip_clock, decodes));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().solve.kind, IrregularSolveErrorKind::TimeLimit);
  EXPECT_EQ(late.error().message(), "the time limit was too short to find a first layout");
  EXPECT_EQ(g_reads, g_blip_at);
  EXPECT_EQ(decodes->first_layout_decodes(), 0u);
  EXPECT_EQ(decodes->selected_baseline_decodes(), 0u);
}

// Twelve ells in quarter turns. The first decode lists the copies by their ids (L#1, L#10, L#11,
// L#12, L#2, ...), so the search's first state, keyed by the copies' order within their type, is
// decoded once more when the seeds are evaluated: a decode a limit can cut short.
IrregularNestingProject twelve_ells_order() {
  return project_with({stock("S", 400, 400)}, {part("L", ell(80), 12, {0, 90000, 180000, 270000})});
}

// A clock that stands still until the construction's report arms it; from the `after`-th reading
// past that report on it shows the deadline passed, or (`cancels`) it sets the stop flag. The
// native construction reads it on threads of its own.
struct ArmedStop {
  static inline std::atomic<std::uint64_t> reads{0};
  static inline std::atomic<std::uint64_t> at{UINT64_MAX};
  static inline std::atomic<std::uint64_t> after{UINT64_MAX};
  static inline bool cancels = false;
  static inline const auto flag = std::make_shared<std::atomic<bool>>(false);
  // The readings at the construction's report and at the next (the first decode of the search).
  static inline std::atomic<std::uint64_t> first_report{0};
  static inline std::atomic<std::uint64_t> second_report{0};

  static inline std::atomic<bool> shown{false};

  static Instant now() {
    if (++reads <= at.load()) return still_clock();
    shown = true;
    if (!cancels) return still_clock() + std::chrono::hours(1);
    flag->store(true);
    return still_clock();
  }
  static void arm(std::uint64_t readings, bool cancel) {
    reads = 0;
    at = UINT64_MAX;
    after = readings;
    cancels = cancel;
    shown = false;
    flag->store(false);
    first_report = 0;
    second_report = 0;
  }
  static ProgressSink sink() {
    return std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
        [](const nesting_irregular::IrregularSearchDiagnostics&) {
          const std::uint64_t now_read = reads.load();
          std::uint64_t none = 0;
          if (first_report.compare_exchange_strong(none, now_read)) {
            if (after.load() != UINT64_MAX) at = now_read + after.load() - 1;
            return;
          }
          none = 0;
          second_report.compare_exchange_strong(none, now_read);
        });
  }
};

// A deadline that passes at any point of the search (while the seeds are evaluated, during the
// engine's candidate decodes, as the search ends) ends it with the best layout found by then, on
// either path: never with the cut-short decode's failure. A cancel at those points ends it as
// cancelled or with that layout.
TEST(Solve, ALimitAtAnyPointOfTheSearchReturnsTheLayoutFoundByThen) {
  const auto order = twelve_ells_order();
  const Instant deadline = still_clock() + std::chrono::seconds(10);
  for (const auto path : {IrregularSolvePath::Native, IrregularSolvePath::Local}) {
    SCOPED_TRACE(path == IrregularSolvePath::Native ? "native" : "local");
    auto solve = [&] {
      return solve_refined_irregular(order, RefinedProfile::quick, 1, ArmedStop::flag, ArmedStop::sink(), nullptr,
                                     nullptr, deadline, nullptr,
                                     IrregularSolveOptions{&ArmedStop::now, &fixed_keys, 1, path});
    };
    // The whole solve on the standing clock: where its seed evaluation lies among its readings.
    ArmedStop::arm(UINT64_MAX, false);
    auto whole = solve();
    ASSERT_TRUE(whole) << whole.error().message();
    const std::uint64_t total = ArmedStop::reads, built = ArmedStop::first_report, seeded = ArmedStop::second_report;
    ASSERT_GT(seeded, built + 10) << "the seed is decoded again, reading the clock as it goes";
    ASSERT_GT(total, seeded + 10);
    const std::uint64_t seeding = seeded - built, searching = total - seeded;
    std::vector<std::uint64_t> points{1, 2, 3};
    for (std::uint64_t i = 1; i <= 8; ++i) points.push_back(seeding * i / 8);
    for (std::uint64_t i = 1; i <= 6; ++i) points.push_back(seeding + searching * i / 6);
    for (const bool cancel : {false, true})
      for (const std::uint64_t k : points) {
        SCOPED_TRACE((cancel ? "cancel at reading " : "deadline at reading ") + std::to_string(k) + " of " +
                     std::to_string(total - built) + " (seeds to " + std::to_string(seeding) + ")");
        ArmedStop::arm(k, cancel);
        auto out = solve();
        if (cancel && !out) {
          EXPECT_EQ(out.error().kind, IrregularRefinedErrorKind::Solve);
          EXPECT_EQ(out.error().solve, IrregularSolveError::cancelled());
          continue;
        }
        ASSERT_TRUE(out) << out.error().message();
        // The search's readings vary with its threads: the last points may fall past its end.
        EXPECT_EQ(out->budget_exhausted, !cancel && ArmedStop::shown);
        const auto& r = out->refined_layout.result;
        EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, r).valid);
        EXPECT_TRUE(r.decoder.starts_with("refined_irregular_quick+")) << r.decoder;
        EXPECT_FALSE(irregular_evaluation_is_better(score_of_layout(out->initial_layout), out->best_evaluation));
        // A limit before the seeds are evaluated leaves the engine unrun: the layout is the
        // construction's.
        if (k < seeding) {
          EXPECT_EQ(out->engine_report, refined_engine::EngineStats{});
          EXPECT_EQ(r.sheets, out->initial_layout.result.sheets);
        }
      }
  }
}

// Sixty parts on two 800 × 500 sheets that hold about four fifths of their area: on either path
// the solve ends with the best partial layout, its unplaced parts listed and its only errors
// theirs, never below what the selected baseline places.
IrregularNestingProject short_of_stock_order() {
  auto order = project_with({stock("S", 800, 500)},
                            {part("L", ell(200), 20), part("T", triangle(150), 20), part("R", rect(120, 80), 20)});
  order.stock[0].available_quantity = 2;
  return order;
}

TEST(Solve, AShortageOfStockGivesTheBestPartialLayoutWithItsUnplacedParts) {
  const auto order = short_of_stock_order();
  const auto selected = nesting_irregular::decode_irregular_baseline(order, 20000, 4000, {});
  ASSERT_TRUE(selected) << selected.error().message();
  ASSERT_FALSE(selected->result.unplaced_part_ids.empty());
  for (const auto path : {IrregularSolvePath::Local, IrregularSolvePath::Native}) {
    SCOPED_TRACE(path == IrregularSolvePath::Local ? "local" : "native");
    IrregularSolveOptions options{&still_clock, &fixed_keys};
    options.path = path;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 2026, nullptr, nullptr, nullptr, nullptr,
                                       std::nullopt, nullptr, options);
    ASSERT_TRUE(out) << out.error().message();
    const auto& r = out->refined_layout.result;
    const auto check = nesting_irregular::check_irregular_result(order, r);
    EXPECT_TRUE(check.short_of_parts_only);
    EXPECT_EQ(r.validation.errors, check.report.errors);
    EXPECT_EQ(r.sheets.size(), 2u);
    ASSERT_FALSE(r.unplaced_part_ids.empty());
    EXPECT_EQ(r.metrics.placed_part_count + r.unplaced_part_ids.size(), 60u);
    EXPECT_GE(r.metrics.placed_part_count, selected->result.metrics.placed_part_count);
    EXPECT_FALSE(irregular_evaluation_is_better(score_of_layout(IrregularDecodedLayout{selected->analysis, selected->result, selected->order, {}}),
                                                out->best_evaluation));
  }
}

// A native construction short of stock hands the order to the local path, which starts from the
// native construction's decodes instead of making them again, and ends as a local solve does.
TEST(Solve, ShortOfStockTheLocalPathReusesTheNativeConstructionsDecodes) {
  const auto order = short_of_stock_order();
  auto solve = [&](IrregularSolvePath path, const std::shared_ptr<ConstructionDecodes>& decodes) {
    IrregularSolveOptions options{&still_clock, &fixed_keys};
    options.path = path;
    options.construction_decodes = decodes;
    return solve_refined_irregular(order, RefinedProfile::quick, 2026, nullptr, nullptr, nullptr, nullptr,
                                   std::nullopt, nullptr, options);
  };
  const auto decodes = std::make_shared<ConstructionDecodes>();
  auto native = solve(IrregularSolvePath::Native, decodes);
  ASSERT_TRUE(native) << native.error().message();
  EXPECT_EQ(decodes->first_layout_decodes(), 1u);
  EXPECT_EQ(decodes->selected_baseline_decodes(), 1u);
  auto local = solve(IrregularSolvePath::Local, nullptr);
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(native->refined_layout.result, local->refined_layout.result);
  EXPECT_EQ(native->best_evaluation, local->best_evaluation);
}

// On the native path, a deadline that falls once the problem is built ends the solve with the
// partial layout it started from, not with a local solve left no time to find a first layout.
TEST(Solve, ShortOfStockTheNativePathReturnsItsPartialLayoutAtTheDeadline) {
  g_skew_s = 0;
  auto progress = std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
      [](const nesting_irregular::IrregularSearchDiagnostics&) { g_skew_s = 20; });
  const auto order = short_of_stock_order();
  auto out = solve_refined_irregular(order, RefinedProfile::quick, 2026, nullptr, progress, nullptr, nullptr,
                                     still_clock() + std::chrono::seconds(10), nullptr,
                                     IrregularSolveOptions{&skewed_clock, &fixed_keys, 1, IrregularSolvePath::Native});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->budget_exhausted);
  const auto& r = out->refined_layout.result;
  EXPECT_TRUE(r.decoder.ends_with("+treepacker_native_geometry")) << r.decoder;
  EXPECT_TRUE(nesting_irregular::check_irregular_result(order, r).short_of_parts_only);
  EXPECT_GE(r.metrics.placed_part_count, out->initial_layout.result.metrics.placed_part_count);
}

// The generated medium order's first decode (large order: 128 candidates, no intersections) runs
// out of sheets and leaves ten copies out; the selected baseline's budgets place it whole, and
// that layout starts the solve.
TEST(Solve, AFirstDecodeThatLeavesPartsOutGivesWayToTheSelectedBaseline) {
  const auto medium = generated(nesting_irregular::RandomFactoryPreset::medium, 2);
  auto prepared = *nesting_irregular::prepare_irregular_project(medium);
  auto cache = *nesting_irregular::compute_inner_fit_bounds(medium, prepared);
  const auto order = nesting_irregular::baseline_irregular_order(medium, prepared);
  auto small_limits = nesting_irregular::decode_irregular_order(medium, prepared, order, 128, 0, cache, {});
  ASSERT_TRUE(small_limits) << small_limits.error().message();
  ASSERT_FALSE(small_limits->result.unplaced_part_ids.empty());
  ASSERT_TRUE(nesting_irregular::check_irregular_result(medium, small_limits->result).short_of_parts_only);
  auto selected = nesting_irregular::decode_irregular_baseline(medium, 20000, 4000, {});
  ASSERT_TRUE(selected);
  auto p = build_irregular_refined_problem(medium, nullptr, nullptr, std::nullopt, std::nullopt, nullptr, false,
                                           BuildOptions{&still_clock, &fixed_keys});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->initial_layout->result.sheets, selected->result.sheets);
  EXPECT_FALSE((*p)->selected_baseline);  // it is the initial layout itself
}

// The selected baseline, when it ranks above the problem's own first decode, is materialised,
// offered to the incumbent and seeds the search.
TEST(Solve, ASelectedBaselineBetterThanTheFirstDecodeIsTheIncumbent) {
  for (auto& [name, order] : fixture_orders()) {
    SCOPED_TRACE(name);
    auto p = build(order);
    auto selected = nesting_irregular::decode_irregular_baseline(order, 20000, 4000, {});
    ASSERT_TRUE(selected);
    const auto s = score_of_layout(IrregularDecodedLayout{selected->analysis, selected->result, selected->order, {}});
    const bool better = irregular_evaluation_is_better(s, score_of_layout(*p->initial_layout));
    EXPECT_EQ(p->selected_baseline.has_value(), better);
    EXPECT_FALSE(irregular_evaluation_is_better(s, p->read_irregular_incumbent().score));
  }
}

TEST(Solve, ACancelFromTheProgressReportDecodesNoFurtherCandidate) {
  auto order = generated(nesting_irregular::RandomFactoryPreset::small, 5);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto seen = std::make_shared<nesting_irregular::IrregularSearchDiagnostics>();
  auto progress = std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
      [stop, seen](const nesting_irregular::IrregularSearchDiagnostics& d) {
        if (d.decoder_evaluations >= 2 && !stop->load()) {
          *seen = d;
          stop->store(true);
        }
      });
  auto out = solve_refined_irregular(order, RefinedProfile::standard, 1, stop, progress, nullptr, nullptr, std::nullopt,
                                     nullptr, pinned());
  ASSERT_TRUE(stop->load());
  ASSERT_TRUE(out) << out.error().message();
  // Every later evaluation was refused before a decode: no layout, no collision query, no cache miss.
  const auto& d = out->search_statistics;
  EXPECT_EQ(d.feasible_evaluations, seen->feasible_evaluations);
  EXPECT_EQ(d.exact_collision_queries, seen->exact_collision_queries);
  EXPECT_EQ(d.nfp_cache_misses, seen->nfp_cache_misses);
  EXPECT_EQ(d.contact_cache_misses, seen->contact_cache_misses);
}

TEST(Solve, BatchWorkersDoNotChangeTheLayout) {
  auto one = solve_refined_irregular(concave_order(), RefinedProfile::standard, 9, nullptr, nullptr, nullptr, nullptr,
                                     std::nullopt, nullptr, IrregularSolveOptions{&still_clock, &fixed_keys, 1, IrregularSolvePath::Local});
  auto four = solve_refined_irregular(concave_order(), RefinedProfile::standard, 9, nullptr, nullptr, nullptr, nullptr,
                                      std::nullopt, nullptr, IrregularSolveOptions{&still_clock, &fixed_keys, 4, IrregularSolvePath::Local});
  ASSERT_TRUE(one && four);
  EXPECT_EQ(one->refined_layout.result, four->refined_layout.result);
  EXPECT_EQ(one->best_evaluation, four->best_evaluation);
  // Each batch worker decodes in a workspace of its own.
  EXPECT_EQ(one->search_statistics.geometry_cache_shards, 1u);
  EXPECT_EQ(four->search_statistics.geometry_cache_shards, 4u);
}

// A clock that advances by a set step at every reading: a slower machine reads more time per step.
std::atomic<std::int64_t> g_tick_us{0};
std::atomic<std::int64_t> g_ticks{0};
Instant ticking_clock() { return still_clock() + std::chrono::microseconds(g_tick_us.load() * g_ticks.fetch_add(1)); }

TEST(Solve, WithoutATimeLimitTheMachinesSpeedDoesNotChangeTheLayout) {
  // 1 us and 5 ms a reading: the slow clock runs past every local time box of a step.
  std::vector<IrregularSolveResult> layouts;
  for (const std::int64_t step_us : {1, 5000}) {
    g_tick_us = step_us;
    g_ticks = 0;
    auto out = solve_refined_irregular(two_stock_order(), RefinedProfile::quick, 2026, nullptr, nullptr, nullptr, nullptr,
                                       std::nullopt, nullptr,
                                       IrregularSolveOptions{&ticking_clock, &fixed_keys, 1, IrregularSolvePath::Local});
    ASSERT_TRUE(out) << out.error().message();
    layouts.push_back(std::move(out->refined_layout.result));
  }
  EXPECT_TRUE(layouts[0] == layouts[1]) << "the layouts differ";
}

TEST(Solve, CertifiedStartSkipsTheSearch) {
  auto out = solve_refined_irregular(squares_order(1), RefinedProfile::standard, 1, nullptr, nullptr, nullptr, nullptr,
                                     std::nullopt, nullptr, pinned());
  ASSERT_TRUE(out);
  if (!out->target_reached) GTEST_SKIP() << "the one-square layout's free rectangle is not certified";
  EXPECT_EQ(out->refined_layout.result.decoder, "refined_irregular_standard_certified+irregular_contact_v1");
  EXPECT_EQ(out->engine_report.runs_finished, 0u);
  EXPECT_TRUE(out->target_met_during_search);
}

TEST(Solve, ExternalSolverIsCalledOnceAndSeedsTheSearch) {
  auto order = squares_order(4, 130, 60);
  auto p = build(order);
  const auto spread = one_square_per_sheet(*p);
  const auto analysis = nesting_irregular::analyze_irregular_result(order, spread);
  std::atomic<int> calls{0};
  const auto packed = p->read_irregular_incumbent().layout.result;
  auto solver = std::make_shared<const ExternalSolver>(
      [&](const IrregularNestingProject& proj, std::uint64_t, std::uint32_t, const std::atomic<bool>&)
          -> std::expected<IrregularSolveResult, std::string> {
        calls.fetch_add(1);
        EXPECT_EQ(proj.id, order.id);
        return packed;
      });
  auto out = solve_refined_irregular(order, RefinedProfile::standard, 2, nullptr, nullptr, nullptr, nullptr,
                                     still_clock() + std::chrono::seconds(30), solver, pinned());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(out->external_seed_used);
  (void)analysis;
}

}  // namespace

// The sample order's parts on a sheet of 10^9 × 10^9 units, each side the largest the order
// checks accept, available 2^32 - 1 times: both paths nest it whole, the native one on its own
// geometry (the shape library's tolerance once lost the small parts on the scaled sheet, and the
// availability once made TreePacker materialise past its bin limit).
TEST(Solve, SheetsOfTheLargestAcceptedSideNestOnBothPaths) {
  auto order = project_with({stock("S", 1000000000, 1000000000)},
                            {part("L", {{0, 0}, {180, 0}, {180, 50}, {70, 50}, {70, 150}, {0, 150}}, 3,
                                  {0, 90000, 180000, 270000}),
                             part("T", triangle(60), 2)});
  order.stock[0].available_quantity = 4294967295u;
  order.kerf = 2;
  order.item_boundary_clearance = 5;
  ASSERT_EQ(choose_irregular_path(order), IrregularSolvePath::Native);
  for (const auto path : {IrregularSolvePath::Native, IrregularSolvePath::Local}) {
    SCOPED_TRACE(path == IrregularSolvePath::Native ? "native" : "local");
    IrregularSolveOptions o = pinned();
    o.path = path;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 7, nullptr, nullptr, nullptr, nullptr,
                                       std::nullopt, nullptr, o);
    ASSERT_TRUE(out) << out.error().message();
    const auto& r = out->refined_layout.result;
    EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, r).valid);
    EXPECT_TRUE(r.unplaced_part_ids.empty());
    EXPECT_EQ(r.metrics.used_sheet_count, 1u);
    EXPECT_EQ(r.decoder.find("treepacker_native_geometry") != std::string::npos, path == IrregularSolvePath::Native)
        << r.decoder;
  }
}

// An order of 2^32 - 1 copies is refused by its working-set estimate before anything is listed
// (a list of its part instances alone would take hundreds of gigabytes).
TEST(Solve, AnOrderPastTheWorkingSetAllowanceIsRefusedFirst) {
  const auto order = project_with({stock("S", 1000, 1000)}, {part("P", rect(10, 10), 4294967295u)});
  auto out = solve_refined_irregular(order, RefinedProfile::strong, 7, nullptr, nullptr, nullptr, nullptr,
                                     std::nullopt, nullptr, pinned());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "part P quantity 4294967295 needs an estimated 8421376 MiB working set; the polygon solvers allow 1024 MiB");
}

// The local moves build the contact lists of two convex outlines, which no decode does: four
// copies of a convex 15,000-vertex outline with a kerf (1.8 billion translations for two copies)
// are refused by their estimate before any work, on every path.
TEST(Solve, TheLocalMovesListOfTwoConvexCopiesIsCounted) {
  const platform_test::ScopedEnv allowance(nesting_irregular::kIrregularMemoryVariable, "8192");
  auto order = project_with({stock("S", 800000000, 800000000)},
                            {part("A", nesting_geometry::test_outlines::round_outline(15000, 400000000, 400000000, 400000000),
                                  4, {0, 90000, 180000, 270000})});
  order.kerf = 1;
  for (const auto path : {IrregularSolvePath::Native, IrregularSolvePath::Local}) {
    IrregularSolveOptions o = pinned();
    o.path = path;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 7, nullptr, nullptr, nullptr, nullptr,
                                       std::nullopt, nullptr, o);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              "part A outline vertices 15000 needs an estimated 54938 MiB working set; the polygon solvers allow 8192 MiB");
  }
}

// Neither path builds lattice patterns, so their build is counted on none: a 4,000-vertex comb
// of 17 copies, which that build would have had refused under 8 GiB, reaches the solve on every
// path (stopped here by its cancel).
TEST(Solve, NoPathCountsALatticeBuild) {
  const platform_test::ScopedEnv allowance(nesting_irregular::kIrregularMemoryVariable, "8192");
  const auto order = project_with({stock("S", 20000, 20000)},
                                  {part("A", nesting_geometry::test_outlines::comb(1000), 17, {0, 90000, 180000, 270000})});
  ASSERT_EQ(nesting_irregular::irregular_working_set_refusal(order, nesting_irregular::IrregularLatticeBuild::built),
            "part A outline vertices 4000 needs an estimated 35401 MiB working set; the polygon solvers allow 8192 MiB");
  const auto stop = std::make_shared<std::atomic<bool>>(true);
  const std::string cancelled =
      IrregularRefinedError{IrregularRefinedErrorKind::Solve, IrregularSolveError::cancelled()}.message();
  for (const std::optional<IrregularSolvePath> path :
       {std::optional<IrregularSolvePath>{}, std::optional{IrregularSolvePath::Native},
        std::optional{IrregularSolvePath::Local}}) {
    SCOPED_TRACE(path ? static_cast<int>(*path) : -1);
    IrregularSolveOptions options = pinned();
    options.path = path;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 7, stop, nullptr, nullptr, nullptr, std::nullopt,
                                       nullptr, options);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), cancelled);
  }
}

// The native geometry library refusing an instance keeps its own text inside: the native path
// reports that it found no layout, which the solve answers by nesting the order locally.
TEST(Solve, ANativeSessionTheLibraryRefusesKeepsItsTextInside) {
  const auto order = concave_order();
  platform::JsonValue instance = platform::JsonValue::object();
  instance["bin_types"] = platform::JsonValue::array();
  instance["item_types"] = platform::JsonValue::array();
  instance["objective"] = "bin-packing-with-leftovers";
  auto out = solve_native_path(order, instance, RefinedProfile::quick, 7, {nullptr, std::nullopt, &still_clock}, nullptr,
                               nullptr, pinned());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "irregular search found no validated layout: the native geometry could not take the order");
}
