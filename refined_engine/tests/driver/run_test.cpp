// One run: set-up and finish, the bookkeeping of new bests and element keys, band inheritance,
// the guided step, the phase sizes and the restart from the elite archive.
#include <gtest/gtest.h>

#include <map>

#include "toy_problem.hpp"

namespace {

using State = toy::PermutationProblem::State;
using ToyRun = refined_engine::EngineRun<toy::PermutationProblem>;

// Set-up offers each initial state and an improved copy of it, and here the copies come back
// unchanged. Three distinct states make six offers, of which three are kept and three are
// duplicates. Two equal states make four offers with one kept, so again three are duplicates.
TEST(RunSetup, DistinctInitialStatesMeetTheirUnchangedCopies) {
  struct Row {
    const char* name;
    std::vector<State> states;
    std::uint64_t duplicates;
    std::size_t population;
  };
  const Row rows[] = {
      {"three distinct", {toy::with_inversions(8, 5), toy::with_inversions(8, 2), toy::reversed(8)}, 3, 3},
      {"two equal", {toy::with_inversions(8, 5), toy::with_inversions(8, 5)}, 3, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    ToyRun run = toy::make_run(p, toy::base_config(), r.states);
    EXPECT_EQ(run.stats.duplicate_states, r.duplicates);
    EXPECT_EQ(run.stats.duplicate_states_total, r.duplicates);
    EXPECT_EQ(run.population.size(), r.population);
    // The best entry is also the first one, so the population is ordered best first when set-up
    // returns.
    EXPECT_EQ(run.best.state_id, run.population.front().state_id);
    // However many states come in, set-up counts a single best update. Later tests compare against
    // this starting value of 1.
    EXPECT_EQ(run.stats.best_updates, 1u);
    EXPECT_EQ(run.stats.improve_calls, r.states.size());
    // The tabu set holds one id for each entry kept, so duplicates add nothing to it.
    EXPECT_EQ(run.tabu.set.size(), r.population);
    EXPECT_EQ(run.stall_iterations, 0u);
    // The value 2 means that the partner probe has not been asked yet. An operator phase with
    // elite entries replaces it.
    EXPECT_EQ(run.repack_probe, 2);
  }
}

// The better state (2 inversions against 28) stands second in the list, so the test fails if
// set-up keeps the first state instead of the best.
TEST(RunSetup, PopulationOfOneKeepsTheBestInitialEntry) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.population_size = 1;
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8), toy::with_inversions(8, 2)});
  ASSERT_EQ(run.population.size(), 1u);
  EXPECT_EQ(run.population[0].evaluation.inversions, 2u);
}

TEST(RunSetup, StopFlagTakesNoInitialState) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  // The flag is raised before set-up starts, so the stop is met before any initial state is
  // improved.
  cfg.stop_flag = std::make_shared<platform::CancelFlag>(true);
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8), toy::with_inversions(8, 1)});
  // Even a stopped set-up leaves one entry, the first state as given. Code after set-up can
  // therefore read the front of the population and the best.
  ASSERT_EQ(run.population.size(), 1u);
  // The second state has just 1 inversion, yet the first with 28 is kept: under a stop the initial
  // states are not compared.
  EXPECT_EQ(run.population[0].state, toy::reversed(8));
  EXPECT_EQ(run.clock.stopped, 1);
  EXPECT_EQ(run.stats.stop_count, 1u);
  EXPECT_EQ(run.stats.improve_calls, 0u);
  // The finish takes the run by move, so from here on only the result is read, not the run.
  auto result = refined_engine::engine_run_finish(std::move(run), p);
  EXPECT_EQ(result.stats.stop_count, 1u);  // the finish counts nothing again
  EXPECT_EQ(result.stats.improve_calls, 0u);
}

TEST(RunFinish, BestStaysInThePopulationWhenTiesWouldPushItOut) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.population_size = 2;
  cfg.later_batch_size = 1;  // the final improvement looks at position 0 only
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8)});
  // A best entry with a late origin and two entries that tie with it and sort before it.
  run.best = refined_engine::engine_candidate_identity(p, State{0, 1, 2, 3, 4, 5, 7, 6}, 2, 9);
  // Both entries have one inversion, like the best, but their origins 0 and 1 sort before its 9.
  // With room for two, plain sorting and cutting would drop the best, so the finish has to keep
  // its place.
  run.population = {refined_engine::engine_candidate_identity(p, State{0, 2, 1, 3, 4, 5, 6, 7}, 2, 0),
                    refined_engine::engine_candidate_identity(p, State{0, 1, 3, 2, 4, 5, 6, 7}, 2, 1)};
  // The id is copied now because the run is moved into the finish on the next line.
  const std::uint64_t best_id = run.best.state_id;
  auto result = refined_engine::engine_run_finish(std::move(run), p);
  ASSERT_EQ(result.population.size(), 2u);
  // The search is by id and not by evaluation, since the two rivals have the same evaluation and
  // would hide a lost best.
  EXPECT_TRUE(std::any_of(result.population.begin(), result.population.end(),
                          [&](const auto& e) { return e.state_id == best_id; }));
  EXPECT_EQ(result.best.state_id, best_id);
}

TEST(RunFinish, FinalImprovementReplacesTheBestOnlyWhenStrictlyBetter) {
  toy::PermutationProblem p;
  ToyRun run = toy::make_run(p, toy::base_config(), {toy::with_inversions(8, 6)});
  // Set-up has left the state at 6 inversions, so the improvement checked below comes from the
  // finish alone.
  EXPECT_EQ(run.best.evaluation.inversions, 6u);
  auto result = refined_engine::engine_run_finish(std::move(run), p);
  EXPECT_LT(result.best.evaluation.inversions, 6u);
  // One update comes from set-up and one from the finish.
  EXPECT_EQ(result.stats.best_updates, 2u);
  // Work done by the finish is booked under its own kind, apart from the evaluations of the
  // search.
  EXPECT_GT(result.stats.evaluations[refined_engine::kFinishKindEvaluations], 0u);
  // The elite holds the initial entry and the improved one, because a new best joins the archive
  // without pushing out the old one while there is room.
  EXPECT_EQ(result.stats.elite_size, 2u);
}

TEST(RunFinish, ExhaustedBudgetMarksTheRunOnce) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.evaluation_budget = 5;
  ToyRun run = toy::make_run(p, cfg, {toy::with_inversions(8, 6)});
  // The counters are overwritten by hand so that they add up to exactly the budget of 5. The
  // finish then starts with nothing left to spend, whatever set-up used.
  run.stats.evaluations = {5, 0, 0};
  auto result = refined_engine::engine_run_finish(std::move(run), p);
  // The stop is counted once in the total and once under its reason; the two counters have to move
  // together.
  EXPECT_EQ(result.stats.stop_count, 1u);
  EXPECT_EQ(result.stats.stops_by_reason[refined_engine::stop_reason_counter_index(
                refined_engine::EngineStopReason::EvaluationBudget)],
            1u);
  // With no budget left the final improvement changes nothing, so the best keeps its 6 inversions.
  EXPECT_EQ(result.best.evaluation.inversions, 6u);
}

TEST(Bookkeeping, ElementKeysFillThenNarrow) {
  toy::PermutationProblem p;
  const State a{1, 0, 2, 3, 4, 5, 6, 7}, b{0, 1, 3, 2, 4, 5, 6, 7}, c{0, 1, 2, 4, 3, 5, 6, 7};
  // The lists cover the edge cases: a holds 5 twice and out of order, b shares only 9 with a, and
  // c has no keys.
  std::map<State, std::vector<std::uint64_t>> keys{{a, {5, 3, 5, 9}}, {b, {9, 11}}, {c, {}}};
  // The problem keeps a pointer to this local map, so the map has to outlive the calls below.
  p.keys = &keys;
  refined_engine::BestKeys best;
  refined_engine::engine_state_element_keys(p, a, best);
  // The first state with keys fills the empty set, and the repeated 5 is stored once.
  EXPECT_EQ(best.keys, (std::set<std::uint64_t>{3, 5, 9}));
  refined_engine::engine_state_element_keys(p, b, best);
  // Later states narrow the set to the keys they share with it: {3, 5, 9} and {9, 11} leave {9}.
  EXPECT_EQ(best.keys, (std::set<std::uint64_t>{9}));
  refined_engine::engine_state_element_keys(p, c, best);
  // A state without keys is passed over. Intersecting with its empty list would wipe out what the
  // earlier bests had in common.
  EXPECT_EQ(best.keys, (std::set<std::uint64_t>{9}));
  // Two updates for three calls: the state without keys does not count as one.
  EXPECT_EQ(best.updates, 2u);
}

TEST(Bookkeeping, EachBetterCandidateBecomesTheBestInTurn) {
  toy::PermutationProblem p;
  ToyRun run = toy::make_run(p, toy::base_config(), {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch;
  batch.push_back(toy::candidate(p, toy::with_inversions(8, 5), 28));
  batch.push_back(toy::candidate(p, toy::with_inversions(8, 3), 28));
  batch.push_back(toy::candidate(p, toy::with_inversions(8, 3)));  // equal: not better
  // Set-up has already counted an update, so the test measures the difference.
  const auto updates = run.stats.best_updates;
  refined_engine::engine_learn_after_batch(run, p, batch);
  // The batch is walked in order, 28 to 5 and then 5 to 3, and each step counts. Taking just the
  // batch's best would give 1, and accepting the tie would give 3.
  EXPECT_EQ(run.stats.best_updates - updates, 2u);
  EXPECT_EQ(run.best.evaluation.inversions, 3u);
  EXPECT_EQ(run.best.origin, 0u);
}

TEST(Bookkeeping, BandInheritanceDepthGrowsAndStopsAtFour) {
  toy::PermutationProblem p;
  refined_engine::CandidateOrigin<toy::Eval> o;
  o.band = 1;
  o.promoted = true;
  o.admission = 7;
  o.parent_evaluation = toy::Eval{10};
  o.inherited_admission = 3;
  o.inherited_reference = toy::Eval{4};  // beats the own reference 10
  o.inherited_band = 2;
  o.inheritance_depth = 3;
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> cands;
  cands.push_back(toy::candidate(p, toy::with_inversions(8, 2), 9));
  cands.push_back(toy::candidate(p, toy::with_inversions(8, 3)));  // without origin: left alone
  refined_engine::engine_inherit_band_admission(p, std::span(cands), &o);
  ASSERT_TRUE(cands[0].origin);
  // Of the two admissions the parent could hand down, the one with the better reference wins: 4
  // inversions beat 10, so the child gets admission 3 with its band 2 and not the parent's own
  // admission 7.
  EXPECT_EQ(cands[0].origin->inherited_admission, 3u);
  EXPECT_EQ(cands[0].origin->inherited_band, 2);
  // Passing on an inherited admission adds one to the depth, here 3 + 1 = 4.
  EXPECT_EQ(cands[0].origin->inheritance_depth, 4);
  EXPECT_FALSE(cands[1].origin);
  // A depth-4 holder passes on only its own admission.
  o.inheritance_depth = 4;
  // The field is cleared so that the value checked below can only come from the second call.
  cands[0].origin->inherited_admission.reset();
  refined_engine::engine_inherit_band_admission(p, std::span(cands).first(1), &o);
  EXPECT_EQ(cands[0].origin->inherited_admission, 7u);
  // The parent's own admission starts a new chain, so the depth is 1 again and not 5.
  EXPECT_EQ(cands[0].origin->inheritance_depth, 1);
}

TEST(GuidedStep, OffMeansTheAllZeroReport) {
  toy::PermutationProblem p;
  ToyRun run = toy::make_run(p, toy::base_config(), {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
  // A full copy of the statistics is taken so that a change to any counter shows up below.
  const auto before = run.stats;
  auto g = refined_engine::engine_guided_step(p, run, list, 1, false, 3);
  EXPECT_EQ(g.present, 0);
  // Fallback stays 0 when guided steps are off. It becomes 1 when they are on but nothing was
  // requested, so a caller can tell the two cases apart.
  EXPECT_EQ(g.fallback, 0);
  EXPECT_EQ(run.stats, before);
}

TEST(GuidedStep, ApplicabilityByModeAndStage) {
  struct Row {
    std::uint8_t mode, stage;
    bool stalled, applies;
  };
  // Mode 0 applies in stage 1 and mode 1 in stage 3. Mode 2 applies in stage 3, and in stage 1
  // only after a stall. Mode 3 applies in stage 1 without a stall but not in stage 2, and mode 4
  // does not apply in stage 1 even after one.
  const Row rows[] = {{0, 1, false, true},  {0, 3, false, false}, {1, 1, false, false},
                      {1, 3, false, true},  {2, 1, false, false}, {2, 1, true, true},
                      {2, 3, false, true},  {3, 1, false, true},  {3, 2, true, false},
                      {4, 1, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.mode) << "/" << int(r.stage));
    refined_engine::EngineConfig c;
    c.guided_steps = true;
    c.guided_mode = r.mode;
    EXPECT_EQ(refined_engine::guided_step_applies(c, r.stage, r.stalled), r.applies);
  }
}

TEST(GuidedStep, NothingRequestedGivesTheFallbackForm) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.guided_steps = true;
  // Mode 3 applies in stage 1 without a stall, so the zero request below is the one reason left
  // for doing nothing.
  cfg.guided_mode = 3;
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
  auto g = refined_engine::engine_guided_step(p, run, list, 1, false, 0);
  EXPECT_EQ(g.present, 0);
  EXPECT_EQ(g.fallback, 1);
  // A fallback does not count as a guided step.
  EXPECT_EQ(run.stats.guided_steps, 0u);
  EXPECT_TRUE(list.empty());
}

TEST(PhaseSizes, LocalStepShare) {
  struct Row {
    std::uint32_t ppm;
    bool enabled;
    std::uint64_t want;
  };
  // 10 local steps: 100,000 ppm gives 2, 500,000 gives 10, 1,000,000 keeps 10, 1 gives 1.
  const Row rows[] = {{100000, true, 2}, {500000, true, 10}, {1000000, true, 10}, {1, true, 1},
                      {100000, false, 10}};
  // The share is not a plain proportion: a tenth gives 2 of the 10 steps and a half already gives
  // all 10. The result stays between one step and the full budget, and with scaling off the ppm
  // value has no effect.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ppm);
    refined_engine::EngineConfig c;
    c.iteration_budget = 10;
    c.guided_count_scaling = r.enabled;
    c.guided_ppm = r.ppm;
    EXPECT_EQ(refined_engine::engine_local_step_count(c), r.want);
  }
}

TEST(PhaseSizes, OperatorStrengths) {
  // 12 entries with kick base 2: span 6, entry 11 gets 11 * 6 / 11 + 1 + 2 + 2 = 11.
  EXPECT_EQ(refined_engine::engine_operator_strength(11, 12, 2), 11u);
  // 13 entries: span 10, entry 12 gets 12 * 10 / 12 + 1 + 0 + 2 = 13.
  EXPECT_EQ(refined_engine::engine_operator_strength(12, 13, 2), 13u);
  // A population of one: kick + 1.
  EXPECT_EQ(refined_engine::engine_operator_strength(0, 1, 2), 3u);
}

TEST(Restart, RebuildsThePopulationFromTheElite) {
  struct Row {
    const char* name;
    std::uint64_t population;
    std::uint64_t kick_base, kick_levels;
    std::uint64_t max_attempts;
    std::uint64_t strength;
  };
  // The expected strengths fit max(1, base) * (levels + 1): 2 * 2 = 4 for the first two rows and 1
  // * 4 = 4 for the last.
  const Row rows[] = {
      {"one elite entry: at most four attempts", 8, 2, 1, 4, 4},
      {"population of one: no attempt", 1, 2, 1, 0, 4},
      {"kick base 0 counts as 1", 8, 0, 3, 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    auto cfg = toy::base_config();
    cfg.population_size = r.population;
    cfg.restart_moves = r.kick_base;
    cfg.escape_level_cap = r.kick_levels;
    // With one place in the elite the restart has a single entry to rebuild from, which is what
    // bounds the attempts.
    cfg.elite_capacity = 1;
    ToyRun run = toy::make_run(p, cfg, {toy::with_inversions(8, 4)});
    run.config.restart_moves = r.kick_base;  // normalisation raised it; the restart reads max(1, .)
    // Three stalled phases are no fewer than the level caps of the rows (1 and 3). Both stall
    // counters start above zero so that their reset can be seen.
    run.stall_phases = 3;
    run.stall_iterations = 2;
    // Moves that left the state unchanged are counted too, because an attempt spends its strength
    // on them as well.
    const auto moves_before = run.stats.moves_applied + run.stats.moves_unchanged;
    refined_engine::engine_restart(p, run);
    const auto moves = run.stats.moves_applied + run.stats.moves_unchanged - moves_before;
    EXPECT_EQ(run.stats.restarts, 1u);
    // The first row allows at most 4 * 4 = 16 moves. In the row with a population of one the bound
    // is 0, so no move may happen at all.
    EXPECT_LE(moves, r.max_attempts * r.strength);
    // An attempt makes its full number of moves or none, so the total is a multiple of the
    // strength.
    EXPECT_EQ(moves % r.strength, 0u);
    EXPECT_GE(run.population.size(), 1u);
    EXPECT_LE(run.population.size(), r.population);
    EXPECT_EQ(run.stall_phases, 0u);
    EXPECT_EQ(run.stall_iterations, 0u);
    // Statistics kept per entry belong to the old population and are dropped with it.
    EXPECT_TRUE(run.entry_stats.empty());
    // The best must survive the rebuild, even though the other entries are replaced.
    EXPECT_TRUE(std::any_of(run.population.begin(), run.population.end(),
                            [&](const auto& e) { return e.state_id == run.best.state_id; }));
  }
}

TEST(Restart, EmptyEliteOnlyResetsTheCounter) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.elite_capacity = 0;
  ToyRun run = toy::make_run(p, cfg, {toy::with_inversions(8, 4)});
  run.stall_phases = 2;
  refined_engine::engine_restart(p, run);
  // Without an elite entry there is nothing to rebuild from, so no restart is counted, yet the
  // phase counter still goes back to 0.
  EXPECT_EQ(run.stats.restarts, 0u);
  EXPECT_EQ(run.stall_phases, 0u);
}

TEST(RunLoop, StallsEscalateToOperatorPhasesAndRestarts) {
  struct Row {
    const char* name;
    std::uint64_t restart_after;
    bool restarts;
  };
  // A limit of 0 switches restarts off; it does not mean a restart after each phase.
  const Row rows[] = {{"restarts after two failed phases", 2, true}, {"0 never restarts", 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    auto cfg = toy::base_config();
    cfg.stagnation_limit = 1;
    cfg.escapes_per_restart = r.restart_after;
    cfg.iterations_per_run = 30;
    // Starting sorted, nothing can improve: every iteration stalls.
    ToyRun run = toy::make_run(p, cfg, {toy::with_inversions(8, 0)});
    refined_engine::engine_run_loop(run, p, 30);
    EXPECT_EQ(run.iteration, 30u);
    EXPECT_GT(run.stats.operator_phases, 0u);
    // The sorted start cannot be beaten, so each operator phase counts as failed, which is what
    // drives the restarts.
    EXPECT_EQ(run.stats.failed_operator_phases, run.stats.operator_phases);
    EXPECT_EQ(run.stats.restarts > 0, r.restarts);
  }
}

TEST(RunLoop, OperatorPhaseAndRestartComeAtTheirExactCounts) {
  // Every iteration stalls. The operator phase runs in the iteration that brings the stall count
  // to the limit (then the count starts again); the restart follows the failed phase that brings
  // the phase count to its limit.
  struct Row {
    std::uint64_t stall_limit, restart_after, iterations, phases, restarts;
  };
  // With nothing improving, the phases are iterations / stall limit and the restarts are phases /
  // restart limit, both rounded down. For the row with limits 1 and 3 and 7 iterations that is 7
  // phases and 7 / 3 = 2 restarts. A restart limit of 0 gives none.
  const Row rows[] = {
      {3, 0, 9, 3, 0},  // phases in iterations 2, 5, 8
      {3, 2, 9, 3, 1},  // the second failed phase restarts, the third starts counting again
      {3, 2, 8, 2, 1},
      {3, 2, 5, 1, 0},  // iteration 5 is not reached
      {1, 3, 7, 7, 2},
      {2, 1, 5, 2, 2},  // phases in iterations 1 and 3, each followed by a restart
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "stall limit " << r.stall_limit << ", restart after " << r.restart_after
                                    << ", " << r.iterations << " iterations");
    toy::PermutationProblem p;
    auto cfg = toy::base_config();
    cfg.stagnation_limit = r.stall_limit;
    cfg.escapes_per_restart = r.restart_after;
    cfg.iterations_per_run = r.iterations;
    ToyRun run = toy::make_run(p, cfg, {toy::with_inversions(8, 0)});
    refined_engine::engine_run_loop(run, p, r.iterations);
    EXPECT_EQ(run.iteration, r.iterations);
    EXPECT_EQ(run.stats.operator_phases, r.phases);
    EXPECT_EQ(run.stats.failed_operator_phases, r.phases);
    EXPECT_EQ(run.stats.restarts, r.restarts);
  }
}

TEST(RunLoop, AtTheLimitItDoesNothing) {
  toy::PermutationProblem p;
  ToyRun run = toy::make_run(p, toy::base_config(), {toy::reversed(8)});
  run.iteration = run.config.iterations_per_run;
  // Set-up evaluates states as well, so the count is read after it and only the loop's own work is
  // compared.
  const auto evals = p.evaluations.load();
  // The last argument is the iteration to stop at, not a number of further iterations: a run
  // already there starts none.
  refined_engine::engine_run_loop(run, p, run.config.iterations_per_run);
  EXPECT_EQ(p.evaluations.load(), evals);
  EXPECT_EQ(run.stats.iterations, 0u);
}

// The run ends once its batches have evaluated as many candidates as the limit, in the
// iteration that reached it, not after that many iterations.
TEST(RunLoop, CandidateLimitEndsTheRunWhenItsCandidatesReachIt) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.candidate_limit = 3;
  // Fifty iterations are far more than needed, so that the candidate limit is what ends the run.
  cfg.iterations_per_run = 50;
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8)});
  refined_engine::engine_run_loop(run, p, 50);
  EXPECT_EQ(run.stats.candidate_evaluations, 3u);
  EXPECT_EQ(run.stats.iterations, 1u);
  EXPECT_EQ(run.clock.stopped, 1);
  // The candidate limit has no counter of its own here; its stop is booked under the same reason
  // as the iteration limit.
  EXPECT_EQ(run.stats.stops_by_reason[refined_engine::stop_reason_counter_index(
                refined_engine::EngineStopReason::IterationLimit)],
            1u);
}

// The iteration limit counts iterations only: the run starts exactly that many, finishes each,
// and stops at the next start, however many candidates it evaluated.
TEST(RunLoop, IterationLimitEndsTheRunAfterThatManyIterations) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.iteration_limit = 2;
  cfg.iterations_per_run = 50;
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8)});
  refined_engine::engine_run_loop(run, p, 50);
  EXPECT_EQ(run.stats.iterations, 2u);
  EXPECT_GT(run.stats.candidate_evaluations, 2u);
  // A stop moves the iteration index to the end of the run, 50, although 2 iterations ran. The
  // number actually done has to be read from the statistics.
  EXPECT_EQ(run.iteration, run.config.iterations_per_run);
  EXPECT_EQ(run.clock.stopped, 1);
  EXPECT_EQ(run.stats.stops_by_reason[refined_engine::stop_reason_counter_index(
                refined_engine::EngineStopReason::IterationLimit)],
            1u);
}

TEST(RunLoop, LearningEndsRoundsEveryFourthIteration) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.learning = true;
  // Nine is the smallest count that still reaches iteration 8, the third one to end a round.
  cfg.iterations_per_run = 9;
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8)});
  refined_engine::engine_run_loop(run, p, 9);
  EXPECT_EQ(run.stats.iterations, 9u);
  EXPECT_EQ(run.learning.rounds, 3u);  // iterations 0, 4 and 8
}

}  // namespace

namespace {

using Moves = std::vector<refined_engine::ScoredMove<toy::Swap>>;

// Reads a ranking as the first index of each move, which is different for each move in the lists
// below and so identifies it.
std::vector<std::uint32_t> firsts(const Moves& m) {
  std::vector<std::uint32_t> out;
  for (const auto& x : m) out.push_back(x.move.i);
  return out;
}

TEST(MoveRanking, ScoreThenKeyThenListOrder) {
  refined_engine::BestKeys best;
  refined_engine::EngineStats stats{};
  std::uint64_t changes = 0;
  // The key of a move is its first index, so a best key of 2 below picks out the move {2, 3}.
  auto key_of = [](const auto& m) { return std::optional<std::uint64_t>(m.move.i); };
  Moves moves{{{0, 1}, 5, refined_engine::kGuidedKey},
              {{1, 2}, 7, refined_engine::kGuidedKey},
              {{2, 3}, 5, refined_engine::kGuidedKey},
              {{3, 4}, 5, refined_engine::kRandomKey}};
  refined_engine::rank_moves(moves, key_of, best, nullptr, refined_engine::LearningSource::move,
                             refined_engine::KeyRole::element, 96, 1, stats, changes);
  // 7 first; among the 5s the larger key (Random) first, then list order.
  EXPECT_EQ(firsts(moves), (std::vector<std::uint32_t>{1, 3, 0, 2}));
  EXPECT_EQ(changes, 0u);  // no learning: no order comparison
  // A best key earns its bonus.
  best.keys = {2};
  best.updates = 1;
  refined_engine::rank_moves(moves, key_of, best, nullptr, refined_engine::LearningSource::move,
                             refined_engine::KeyRole::element, 96, 1, stats, changes);
  // This move was last with score 5 and now passes the one with 7, so the bonus is more than 2. A
  // bonus of exactly 2 would tie and leave the other first by list order.
  EXPECT_EQ(firsts(moves).front(), 2u);
  // One move stays as it is.
  Moves one{{{5, 6}, -3, refined_engine::kGuidedKey}};
  refined_engine::rank_moves(one, key_of, best, nullptr, refined_engine::LearningSource::move,
                             refined_engine::KeyRole::element, 96, 1, stats, changes);
  EXPECT_EQ(firsts(one), (std::vector<std::uint32_t>{5}));
}

}  // namespace

namespace {

TEST(OperatorPhase, EmptyEliteOffersNoPartnerFamilies) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  // No capacity means that set-up archives nothing, so the phase has no partner to offer its
  // entries.
  cfg.elite_capacity = 0;
  ToyRun run = toy::make_run(p, cfg, {toy::scrambled(8, 2), toy::scrambled(8, 3)});
  refined_engine::engine_operator_phase(p, run);
  EXPECT_EQ(run.stats.operator_phases, 1u);
  EXPECT_EQ(run.repack_probe, 2);  // no probe without elite entries
  EXPECT_EQ(run.stats.geometry_step_successes, 0u);
  // The phase has to leave a population behind even when some operator families are unavailable.
  EXPECT_FALSE(run.population.empty());
}

TEST(OperatorPhase, ProbeDecidesTheKickFamilyOnce) {
  toy::PermutationProblem p;
  ToyRun run = toy::make_run(p, toy::base_config(), {toy::scrambled(8, 2), toy::scrambled(8, 3)});
  refined_engine::engine_operator_phase(p, run);
  EXPECT_EQ(run.stats.operator_phases, 1u);
  // This holds for either answer of the probe; it checks that the question was asked and its
  // answer stored in the run.
  EXPECT_NE(run.repack_probe, 2);  // two different elite entries: a partner exists
  EXPECT_GT(run.stats.operator_samples, 0u);
}

TEST(OperatorPhase, StopBeforehandDoesNoOperatorWork) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  ToyRun run = toy::make_run(p, cfg, {toy::scrambled(8, 2), toy::scrambled(8, 3)});
  // The flag goes into the run's own configuration after set-up. Raised in cfg beforehand, it
  // would have stopped set-up too, and the phase would not have met it first.
  run.config.stop_flag = std::make_shared<platform::CancelFlag>(true);
  std::vector<std::uint64_t> before;
  // The ids are kept in order, so the comparison below also notices a reordered population.
  for (const auto& e : run.population) before.push_back(e.state_id);
  refined_engine::engine_operator_phase(p, run);
  // A phase that finds the stop at its start is not counted as a phase.
  EXPECT_EQ(run.stats.operator_phases, 0u);
  std::vector<std::uint64_t> after;
  for (const auto& e : run.population) after.push_back(e.state_id);
  EXPECT_EQ(after, before);
  // The best is still marked as seen after the early return, so the stop leaves the tabu set
  // consistent with the run's best.
  EXPECT_TRUE(run.tabu.contains(run.best.state_id));
}

}  // namespace
