// Engine steps of the native instance: its target test ends a run once the allowance after the
// target is spent, and it follows the local instance's rules rather than the engine's defaults: element keys of the best states gather, the finish keeps the best in the
// band only by rank, an elite key's representative comes from after the kept core, and the
// operator phase's move candidates name the entry they were made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "native_problem_support.hpp"
#include "nesting_refined_irregular/native/engine_instance.hpp"
#include "refined_engine/engine.hpp"

namespace {

using namespace native_problem_test;
using Entry = refined_engine::EngineEntry<NativeEngineProblem>;

IrregularStateScore score_with_sheets(std::uint64_t sheets) {
  IrregularStateScore s;
  s.valid = true;
  s.placed_part_count = 4;
  s.material_cost_micros = 0;
  s.used_sheet_count = sheets;
  return s;
}

// A native problem whose local problem runs in single-target mode with `allowance` evaluations
// after the target was first met.
std::unique_ptr<NativeIrregularProblem> single_target_problem(IrregularNestingProject order, std::uint64_t allowance) {
  auto text = instance_text_of(order);
  auto session = native_polygon_instance_with_ratio(text, 0.05);
  if (!session) throw std::runtime_error(session.error().message());
  auto flags = native_polygon_portfolio_flags(**session);
  if (!flags) throw std::runtime_error(flags.error().message());
  auto local = build(std::move(order), nullptr, std::nullopt, allowance);
  auto p = make_native_irregular_problem(std::move(local), std::move(text), std::move(*session), *flags, 0,
                                         std::nullopt);
  if (!p) throw std::runtime_error(p.error().message());
  return std::move(*p);
}

// Two squares fit one sheet, so the decoder's start meets the target; with an allowance of 0 it
// is spent at once. A state of two sheets misses the target itself, yet the test says "reached"
// and raises the exhausted flag; without single-target mode the same state misses.
TEST(NativeEngineSteps, TargetTestEndsOnceTheAllowanceAfterTheTargetIsSpent) {
  auto p = single_target_problem(squares_order(2, 100, 40), 0);
  ASSERT_NE(p->local->primary_certified_at_evaluation(), 0u);
  auto apart = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(apart);
  ASSERT_FALSE(p->local->irregular_state_target_reached(apart->search_state));
  ASSERT_FALSE(p->local->search_budget_exhausted());
  EXPECT_TRUE(NativeEngineProblem{*p}.target_test(*apart));
  EXPECT_TRUE(p->local->search_budget_exhausted());

  auto plain = native_problem(squares_order(2, 100, 40));
  auto apart_too = native_state_from_layout(*plain, one_square_per_sheet(*plain->local));
  ASSERT_TRUE(apart_too);
  EXPECT_FALSE(NativeEngineProblem{*plain}.target_test(*apart_too));
  EXPECT_FALSE(plain->local->search_budget_exhausted());
}

// The basin of a state is the sheet fingerprint its identity starts from: with depth and scheme
// key 0 the two are equal, also for a state that holds no layout at all.
TEST(NativeEngineSteps, BasinIsTheFingerprintTheIdentityStartsFrom) {
  auto problem = native_problem(squares_order(4));
  const NativeEngineProblem engine{*problem};
  const NativeState bare;
  const auto laid = hand_state({squares_sheet(0, 2)});
  for (const NativeState* s : {&bare, &laid}) {
    EXPECT_EQ(engine.geometry_fingerprint(*s, 0), engine.state_fingerprint(*s));
  }
  // A deeper node or another scheme key changes the identity, not the basin.
  const auto deeper = hand_state({squares_sheet(0, 2)}, 3, 8);
  EXPECT_EQ(engine.geometry_fingerprint(deeper, 0), engine.geometry_fingerprint(laid, 0));
  EXPECT_NE(engine.state_fingerprint(deeper), engine.state_fingerprint(laid));
}

// Set-up over three initial states: two equal ones collapse into one entry (both duplicate
// counters rise), and one on the same sheets at another depth is an entry of its own in the same
// basin, so the basin count rises once.
TEST(NativeEngineSteps, SetupTellsStatesApartByIdentityAndBasinsBySheets) {
  auto problem = native_problem(squares_order(4));
  const NativeEngineProblem engine{*problem};
  auto a = hand_state({squares_sheet(0, 2)}, 0, 8);
  a.evaluation = score_with_sheets(1);
  auto deeper = hand_state({squares_sheet(0, 2)}, 2, 8);
  deeper.evaluation = score_with_sheets(1);
  refined_engine::EngineConfig cfg;
  cfg.run_count = 1;
  cfg.population_size = 4;
  cfg.elite_capacity = 8;
  cfg.first_batch_size = 0;  // listed as they are
  cfg = refined_engine::engine_normalize_config(cfg);
  const auto run = refined_engine::engine_run_setup(engine, {a, a, deeper}, cfg, 0,
                                                    refined_engine::EngineClock::now(), 777, nullptr);
  ASSERT_EQ(run.population.size(), 2u);
  EXPECT_NE(run.population[0].state_id, run.population[1].state_id);
  EXPECT_EQ(run.population[0].geometry_id, run.population[1].geometry_id);
  EXPECT_EQ(run.stats.duplicate_states, 1u);
  EXPECT_EQ(run.stats.duplicate_states_total, 1u);
  EXPECT_EQ(run.stats.basins, 1u);
}

TEST(NativeEngineSteps, BestStatesElementKeysGather) {
  auto problem = native_problem(squares_order(4));
  const NativeEngineProblem engine{*problem};
  const auto a = hand_state({squares_sheet(0, 2)}, 0, 8);
  const auto b = hand_state({squares_sheet(0, 3)}, 0, 8);
  std::vector<std::uint64_t> ka, kb;
  engine.element_keys(a, ka);
  engine.element_keys(b, kb);
  // The two states share their scheme key's element only.
  ASSERT_TRUE(std::any_of(ka.begin(), ka.end(), [&](auto k) { return std::find(kb.begin(), kb.end(), k) == kb.end(); }));

  refined_engine::BestKeys keys;
  refined_engine::engine_state_element_keys(engine, a, keys);
  refined_engine::engine_state_element_keys(engine, b, keys);
  EXPECT_EQ(keys.updates, 2u);
  for (auto k : ka) EXPECT_TRUE(keys.keys.contains(k)) << k;
  for (auto k : kb) EXPECT_TRUE(keys.keys.contains(k)) << k;
}

// Four band entries better than the run's best: the best's copy is appended, the band sorted
// and cut to its width, so the copy does not stay; the run still answers its best.
TEST(NativeEngineSteps, FinishKeepsTheBestInTheBandOnlyByRank) {
  auto problem = native_problem(squares_order(4));
  const NativeEngineProblem engine{*problem};
  auto start = native_state_from_layout(*problem, one_square_per_sheet(*problem->local));
  ASSERT_TRUE(start);
  refined_engine::EngineConfig cfg;
  cfg.run_count = 1;
  cfg.iterations_per_run = 1;
  cfg.population_size = 4;
  cfg.elite_capacity = 8;
  cfg.stop_flag = std::make_shared<std::atomic<bool>>(true);  // no final improvement
  cfg = refined_engine::engine_normalize_config(cfg);
  auto run = refined_engine::engine_run_setup(engine, {*start}, cfg, 0, refined_engine::EngineClock::now(), 777,
                                              nullptr);
  run.best.evaluation = score_with_sheets(5);
  run.population.clear();
  for (std::uint64_t i = 0; i < 4; ++i) {
    auto s = hand_state({squares_sheet(0, i + 1)});
    s.evaluation = score_with_sheets(4);
    run.population.push_back(refined_engine::engine_candidate_identity(engine, s, cfg.key_depth, i));
    ASSERT_TRUE(engine.evaluation_order(run.population.back().evaluation, run.best.evaluation));
    ASSERT_NE(run.population.back().state_id, run.best.state_id);
  }
  const auto best_id = run.best.state_id;
  const auto result = refined_engine::engine_run_finish(std::move(run), engine);
  ASSERT_EQ(result.population.size(), 4u);
  EXPECT_TRUE(std::none_of(result.population.begin(), result.population.end(),
                           [&](const Entry& e) { return e.state_id == best_id; }));
  EXPECT_EQ(result.best.state_id, best_id);
}

// Five entries equal in evaluation (so in ordinal order e0..e4) with elite keys K1 K1 K1 K2 K3,
// told apart by their contact counts, in an archive of three (core 1): K1's representative is
// e1, the first after the core, and it takes the last place ahead of K3's e4.
TEST(NativeEngineSteps, EliteRepresentativesComeFromAfterTheCore) {
  auto problem = native_problem(squares_order(4));
  const NativeEngineProblem engine{*problem};
  const std::size_t contacts[5] = {0, 0, 0, 4, 8};
  std::vector<Entry> entries;
  for (std::size_t k = 0; k < 5; ++k) {
    IrregularPackingAnalysis analysis;
    analysis.contacts.resize(contacts[k]);
    auto s = hand_state({squares_sheet(0, k + 1)}, 0, 0, std::move(analysis));
    s.evaluation = score_with_sheets(1);
    entries.push_back(refined_engine::engine_candidate_identity(engine, s, 2, k));
  }
  auto archive = refined_engine::EliteArchive<NativeEngineProblem>::with_capacity(3);
  refined_engine::elite_insert_many(archive, engine, entries);
  std::vector<std::uint64_t> kept;
  for (const auto& e : archive.entries) kept.push_back(e.origin);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{0, 1, 3}));
}

// Two squares on two sheets, where the incumbent walk finds one sheet: the operator phase's
// move candidates (Kick, made by the walk) carry the entry's geometry in their pairing, which
// the band keeps with the admitted entry.
TEST(NativeEngineSteps, MoveCandidatesNameTheirSourceGeometry) {
  auto problem = native_problem(squares_order(2, 100, 40));
  const NativeEngineProblem engine{*problem};
  auto start = native_state_from_layout(*problem, one_square_per_sheet(*problem->local));
  ASSERT_TRUE(start);
  ASSERT_EQ(start->sheets().size(), 2u);
  refined_engine::EngineConfig cfg;
  cfg.run_count = 1;
  cfg.iterations_per_run = 1;
  cfg.population_size = 2;
  cfg.iteration_budget = 3;
  cfg.restart_moves = 2;
  cfg.elite_capacity = 8;
  cfg.first_batch_size = 0;  // the start stays as it is
  cfg = refined_engine::engine_normalize_config(cfg);
  auto run = refined_engine::engine_run_setup(engine, {*start}, cfg, 0, refined_engine::EngineClock::now(), 777,
                                              nullptr);
  ASSERT_EQ(run.population.size(), 1u);
  const std::uint64_t source = run.population.front().geometry_id;
  refined_engine::engine_operator_phase(engine, run);
  std::size_t kicks = 0;
  for (const auto& [id, origin] : run.entry_stats) {
    if (origin.operator_key.family != refined_engine::kKickKey.family) continue;
    ++kicks;
    ASSERT_TRUE(origin.pairing);
    EXPECT_EQ(origin.pairing->source_geometry_id, source);
    EXPECT_EQ(origin.pairing->flag, 0u);
  }
  EXPECT_GE(kicks, 1u);
}

}  // namespace
