// The engine's entry over seeds: modes, result order, learning exchange, stops and failures.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/solver_priority.hpp"
#include "platform/thread_start.hpp"
#include "toy_problem.hpp"

namespace {

using refined_engine::EngineConfig;
using refined_engine::EngineErrorKind;
using refined_engine::EngineFatalError;
using refined_engine::EngineStopReason;
using refined_engine::engine_run_seeds;
using refined_engine::stop_reason_counter_index;

// Goes through the engine's own index mapping, so the tests don't depend on how the enum values
// are laid out in the counter array.
std::uint64_t stops(const refined_engine::EngineStats& s, EngineStopReason r) {
  return s.stops_by_reason[stop_reason_counter_index(r)];
}

TEST(RunSeeds, EmptySeedsIsAnErrorWithoutTouchingTheProblem) {
  toy::PermutationProblem p;
  auto out = engine_run_seeds(p, {}, toy::base_config());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, EngineErrorKind::EmptySeeds);
  // A count of zero shows the empty list is refused before any state is evaluated.
  EXPECT_EQ(p.evaluations.load(), 0u);
}

TEST(RunSeeds, ToyLoopReachesTheOptimum) {
  toy::PermutationProblem p;
  p.n = 10;
  auto cfg = toy::base_config();
  cfg.iterations_per_run = 60;
  auto out = engine_run_seeds(p, {toy::reversed(10)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->best.evaluation.inversions, 0u);
  // Only the sorted permutation has zero inversions, so this state follows from the check above,
  // and a mismatch would mean that state and evaluation have come apart.
  EXPECT_EQ(out->best.state, (toy::PermutationProblem::State{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_FALSE(out->population.empty());
  EXPECT_LE(out->population.size(), cfg.population_size);
  EXPECT_EQ(out->stats.runs_finished, 1u);
  EXPECT_EQ(out->stats.first_set.value, p.instance_fingerprint());
}

TEST(RunSeeds, RunSeedOfTheGoldenMultipleIsTheConstant) {
  for (std::uint64_t i : {0ULL, 1ULL, 7ULL}) {
    SCOPED_TRACE(i);
    // Unsigned multiplication wraps modulo 2^64, so the product is well defined for i = 7 as well,
    // where it is 8 times the constant. The base is built for one index: run i must get the
    // constant itself, while the next index on the same base must not.
    const std::uint64_t base = (i + 1) * 0x9E3779B97F4A7C15ULL;
    EXPECT_EQ(refined_engine::engine_run_seed(base, i), 0x9E3779B97F4A7C15ULL);
    EXPECT_NE(refined_engine::engine_run_seed(base, i + 1), 0x9E3779B97F4A7C15ULL);
  }
}

TEST(RunSeeds, WorkerCountAndMode) {
  struct Row {
    const char* name;
    std::uint8_t parallel_mode;
    std::uint64_t runs, workers, expect_workers;
  };
  // Modes 0 and 2 keep the runs on one worker whatever the limit. Modes 1 and 3 take the smaller
  // of run count and limit: 4 runs under limit 2 give 2, and 3 runs under limit 8 give 3. A limit
  // of 0 counts as 1, so there is still a worker to carry the runs.
  const Row rows[] = {{"sequential", 0, 4, 4, 1}, {"batches only", 2, 4, 4, 1},
                      {"runs", 1, 4, 2, 2},       {"both", 3, 3, 8, 3},
                      {"limit 0 is 1", 1, 4, 0, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EngineConfig c;
    c.parallel_mode = r.parallel_mode;
    c.run_count = r.runs;
    c.worker_limit = r.workers;
    EXPECT_EQ(refined_engine::engine_run_workers(c), r.expect_workers);
  }
  using refined_engine::EngineRunMode;
  // One config is changed step by step, so each expectation rests on all the fields set above it
  // and the order of these lines matters. Sharing 1 becomes cooperative only once there is
  // something to do between rounds, here the diversified restarts.
  EngineConfig c;
  c.run_count = 2;
  c.learning_sharing = 1;
  EXPECT_EQ(refined_engine::engine_run_mode(c), EngineRunMode::Independent);
  c.diversify_runs = true;
  EXPECT_EQ(refined_engine::engine_run_mode(c), EngineRunMode::Cooperative);
  c.learning_sharing = 2;
  EXPECT_EQ(refined_engine::engine_run_mode(c), EngineRunMode::Independent);  // no learning: no relay
  c.learning = true;
  EXPECT_EQ(refined_engine::engine_run_mode(c), EngineRunMode::Relay);
  // Sharing 2 and learning are still set here, but a single run has no other run to exchange with,
  // so the mode falls back to independent.
  c.run_count = 1;
  EXPECT_EQ(refined_engine::engine_run_mode(c), EngineRunMode::Independent);
}

TEST(RunSeeds, WorkerBucketsAreRoundRobinOrContiguous) {
  struct Row {
    bool chunked;
    std::vector<std::set<std::uint64_t>> groups;
  };
  // Five indices go to two groups. Round-robin puts index i in group i % 2, giving {0, 2, 4} and
  // {1, 3}. Chunked keeps neighbours together and the first group takes the extra index, giving
  // {0, 1, 2} and {3, 4}.
  const Row rows[] = {{false, {{0, 2, 4}, {1, 3}}}, {true, {{0, 1, 2}, {3, 4}}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chunked);
    std::vector<std::set<std::uint64_t>> seen(2);
    std::mutex m;
    refined_engine::engine_run_on_workers(5, 2, r.chunked, "x", [&](std::size_t g, std::uint64_t i) {
      // The callback runs on several threads at once, so it records under the lock.
      std::lock_guard lock(m);
      seen[g].insert(i);
    });
    // Read without the lock, which relies on the call returning only after its workers have
    // finished.
    EXPECT_EQ(seen, r.groups);
  }
}

// The engine's scoped workers (its parallel runs and candidate batches) run below the thread that
// started them, which keeps its own priority: the nice value each reads back from the system.
TEST(RunSeeds, WorkersRunAtTheSolverPriority) {
  auto nice_here = [] {
    // A nice value of -1 is a legal result of getpriority as well as its error return, so errno is
    // cleared first and checked afterwards to tell the two apart.
    errno = 0;
    // On Linux the nice value belongs to the thread, and PRIO_PROCESS with a thread id reads that
    // one thread. The process id would give the main thread's value instead.
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    EXPECT_EQ(errno, 0);
    return nice;
  };
  const int caller = nice_here();
  std::mutex m;
  std::vector<int> seen;
  refined_engine::engine_run_on_workers(6, 3, false, "x", [&](std::size_t, std::uint64_t) {
    const int nice = nice_here();
    std::lock_guard lock(m);
    seen.push_back(nice);
  });
  ASSERT_EQ(seen.size(), 6u);
  // A higher nice value means a lower priority, so the maximum says that a worker is never raised
  // above its caller. If the caller already runs at a nicer value than kSolverNice, its workers
  // stay at the caller's value.
  for (const int nice : seen) EXPECT_EQ(nice, std::max(platform::kSolverNice, caller));
  EXPECT_EQ(nice_here(), caller);
}

// A worker whose thread cannot be started leaves its group to the calling thread: every index
// runs once, in its own group, and nothing fails.
TEST(RunSeeds, AGroupWithoutAThreadRunsOnTheCaller) {
  constexpr std::uint64_t kWorkers = 3;
  for (const bool chunked : {false, true}) {
    // Starts are counted from 1, so the loop refuses the first, the middle and the last worker in
    // turn.
    for (std::size_t k = 1; k <= kWorkers; ++k) {
      SCOPED_TRACE(std::string(chunked ? "chunked" : "round-robin") + ", refused start " + std::to_string(k));
      std::mutex m;
      std::vector<std::set<std::uint64_t>> seen(kWorkers);
      // A set of bool per group records where its indices ran. One element means the whole group
      // stayed on one side, both values would mean it was split, and an empty set would mean it
      // got no index at all.
      std::vector<std::set<bool>> on_caller(kWorkers);
      const auto caller = std::this_thread::get_id();
      platform::refuse_thread_start(k);
      refined_engine::engine_run_on_workers(7, kWorkers, chunked, "x", [&](std::size_t g, std::uint64_t i) {
        std::lock_guard lock(m);
        // The insert reports false for an index already present, so an index run twice within a
        // group fails here.
        EXPECT_TRUE(seen[g].insert(i).second) << i;
        on_caller[g].insert(std::this_thread::get_id() == caller);
      });
      // Zero matches no start, so the refusal doesn't carry over into the next pass or into later
      // tests.
      platform::refuse_thread_start(0);
      std::set<std::uint64_t> all;
      // With k = 2 the expected values for groups 0, 1 and 2 are false, true, true: after a
      // refused start the caller takes that group and the ones behind it too.
      for (std::size_t g = 0; g < kWorkers; ++g) {
        all.insert(seen[g].begin(), seen[g].end());
        // The groups before the refused start had threads of their own.
        EXPECT_EQ(on_caller[g], std::set<bool>{g + 1 >= k}) << g;
      }
      // Seven distinct indices over all groups show that none was dropped along with the refused
      // thread.
      EXPECT_EQ(all.size(), 7u);
    }
  }
}

// The outcome of a solve whose workers' starts are refused, one at a time, is the one of a solve
// that had them all: parallel runs, parallel batches and cooperative rounds alike.
TEST(RunSeeds, ARefusedWorkerThreadChangesNoOutcome) {
  struct Row {
    const char* name;
    std::uint8_t mode;
    std::uint8_t learning_sharing;
  };
  const Row rows[] = {{"parallel runs", 1, 0}, {"parallel batches", 2, 0}, {"cooperative rounds and batches", 3, 1}};
  for (const Row& row : rows) {
    // Each call builds a fresh problem and config, so nothing but the refused start can differ
    // between two solves. It returns the outcome together with the number of threads started on
    // the way.
    auto run = [&] {
      toy::PermutationProblem p;
      p.n = 9;
      auto cfg = toy::base_config();
      cfg.run_count = 3;
      cfg.iterations_per_run = 4;
      cfg.parallel_mode = row.mode;
      cfg.worker_limit = 3;
      cfg.batch_worker_limit = 3;
      cfg.learning = true;
      cfg.learning_sharing = row.learning_sharing;
      cfg.seed = 5;
      // The start counter runs on across solves, so only the difference over this one solve is
      // meaningful.
      const std::size_t before = platform::thread_starts();
      auto out = engine_run_seeds(p, {toy::scrambled(9, 5), toy::reversed(9)}, cfg);
      EXPECT_TRUE(out.has_value());
      return std::pair{std::tuple{out->best.state, out->stats.iterations, out->stats.candidate_evaluations,
                                  out->stats.best_updates},
                       platform::thread_starts() - before};
    };
    const auto [whole, starts] = run();
    // At least three starts are needed for k = 1 to 3 to hit a real one. With fewer, the refusal
    // would never take effect and the comparison below would prove nothing.
    ASSERT_GE(starts, 3u) << row.name;
    for (std::size_t k = 1; k <= 3; ++k) {
      SCOPED_TRACE(std::string(row.name) + ", refused start " + std::to_string(k));
      platform::refuse_thread_start(k);
      // Just the outcome is compared, since the number of thread starts may change when one is
      // refused.
      const auto refused = run().first;
      platform::refuse_thread_start(0);
      EXPECT_EQ(refused, whole);
    }
  }
}

// Equal seeds give equal outcomes, on one thread and on several; batch workers change nothing.
TEST(RunSeeds, EqualSeedsGiveEqualOutcomes) {
  auto run = [](std::uint8_t mode, std::uint64_t workers, std::uint64_t seed) {
    toy::PermutationProblem p;
    p.n = 9;
    auto cfg = toy::base_config();
    cfg.run_count = 3;
    cfg.iterations_per_run = 12;
    cfg.parallel_mode = mode;
    cfg.worker_limit = workers;
    cfg.batch_worker_limit = workers;
    cfg.learning = true;
    cfg.band_admission = true;
    cfg.seed = seed;
    auto out = engine_run_seeds(p, {toy::scrambled(9, 5), toy::reversed(9)}, cfg);
    EXPECT_TRUE(out.has_value());
    // The population ids are kept in the order returned, so a reordered population counts as a
    // different outcome too.
    std::vector<std::uint64_t> pop;
    for (const auto& e : out->population) pop.push_back(e.state_id);
    return std::tuple{out->best.state, pop, out->stats.iterations, out->stats.candidate_evaluations,
                      out->stats.best_updates};
  };
  const auto a = run(0, 1, 99);
  EXPECT_EQ(a, run(0, 1, 99));
  EXPECT_EQ(a, run(2, 3, 99));  // parallel batches: same jobs, same order of results
  // Parallel runs get a reference of their own instead of being compared with the sequential one,
  // because results from worker threads may come back in another order and settle ties
  // differently.
  const auto b = run(1, 2, 99);
  EXPECT_EQ(b, run(1, 2, 99));
  EXPECT_EQ(run(3, 3, 99), run(3, 3, 99));
}

// A variant whose worker runs hand their results back in run order.
struct RunOrdered : toy::PermutationProblem {
  // The choice is part of the problem's type, so the tie test below needs this second type to get
  // run order and cannot switch it on for an ordinary PermutationProblem.
  static constexpr refined_engine::EnginePolicies policies{.run_results_by_run_index = true};
};

// Ties between runs go to the earlier run in result order: run order on one thread, bucket-major
// on worker threads (4 runs on 2 threads: 0, 2, 1, 3), so run 2 wins a tie with run 1 there; a
// problem that asks for run order gets run 1 on worker threads too.
TEST(RunSeeds, TiedRunsAreDecidedByResultOrder) {
  auto config = [] {
    auto cfg = toy::base_config();
    cfg.run_count = 4;
    // Two iterations, a population of two and batches of one keep the runs short of the optimum.
    // Runs that all reached it would share the single sorted state, and the winner of a tie could
    // not be told from the loser.
    cfg.iterations_per_run = 2;
    cfg.seed = 7;
    cfg.population_size = 2;
    cfg.first_batch_size = 1;
    cfg.later_batch_size = 1;
    return cfg;
  };
  const std::vector<toy::PermutationProblem::State> starts{toy::reversed(10)};
  // Each run on its own, as the entry would carry it out.
  std::vector<refined_engine::EngineEntry<toy::PermutationProblem>> alone;
  {
    toy::PermutationProblem p;
    p.n = 10;
    // The runs below use the normalized config and its seed, because they call the engine's steps
    // directly and not through the entry.
    const auto n = refined_engine::engine_normalize_config(config());
    for (std::uint64_t i = 0; i < 4; ++i) {
      // Setup, loop and finish have to come in this order, and finish consumes the run. Results
      // are appended in index order, so alone[i] is the best entry of run i.
      auto run = refined_engine::engine_run_setup(p, starts, n, i, refined_engine::EngineClock::now(),
                                                  refined_engine::engine_run_seed(n.seed, i), nullptr);
      refined_engine::engine_run_loop(run, p, n.iterations_per_run);
      alone.push_back(refined_engine::engine_run_finish(std::move(run), p).best);
    }
  }
  // The fixture: runs 1 and 2 tie with different states, runs 0 and 3 are worse.
  ASSERT_EQ(alone[1].evaluation, alone[2].evaluation);
  // The winner is recognised by its state alone, so a tie between equal states would make the test
  // blind.
  ASSERT_NE(alone[1].state, alone[2].state);
  ASSERT_GT(alone[0].evaluation.inversions, alone[1].evaluation.inversions);
  ASSERT_GT(alone[3].evaluation.inversions, alone[1].evaluation.inversions);
  struct Row {
    const char* name;
    std::uint8_t mode;
    std::size_t winner;
  };
  // The winner column is an index into alone. On two threads the order is 0, 2, 1, 3: run 2 beats
  // run 0, and run 1 then only equals it, which is not enough to replace it.
  const Row rows[] = {{"one thread: run order", 0, 1}, {"two threads: bucket-major", 1, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    p.n = 10;
    auto cfg = config();
    cfg.parallel_mode = r.mode;
    cfg.worker_limit = 2;
    auto out = engine_run_seeds(p, starts, cfg);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->best.state, alone[r.winner].state);
    RunOrdered ordered;
    ordered.n = 10;
    auto in_order = engine_run_seeds(ordered, starts, cfg);
    ASSERT_TRUE(in_order.has_value());
    // Run 1 is expected in both rows, whatever the mode, because this type's results are put back
    // in run order first.
    EXPECT_EQ(in_order->best.state, alone[1].state);
  }
}

TEST(RunSeeds, CooperativeRoundsGiveTheSameOutcomeOnWorkerThreads) {
  auto run = [](std::uint8_t mode) {
    toy::PermutationProblem p;
    p.n = 9;
    auto cfg = toy::base_config();
    cfg.run_count = 3;
    cfg.iterations_per_run = 10;
    cfg.learning_sharing = 1;
    cfg.learning = true;
    cfg.diversify_runs = true;
    cfg.parallel_mode = mode;
    cfg.worker_limit = 3;
    auto out = engine_run_seeds(p, {toy::scrambled(9, 21)}, cfg);
    EXPECT_TRUE(out.has_value());
    // The reseed count and the best run's stall limit are compared too, so restarts that hit other
    // runs on worker threads have a chance to show even when the best state agrees.
    return std::tuple{out->best.state, out->stats.iterations, out->stats.candidate_evaluations,
                      out->stats.run_reseeds, out->stats.best_run_stall_limit};
  };
  EXPECT_EQ(run(0), run(1));
}

TEST(RunSeeds, CooperativeRoundsExchangeLearning) {
  struct Row {
    const char* name;
    std::uint64_t runs, iterations, round;
    bool learning, diversify;
    std::uint64_t merges, shares, reseeds;
  };
  // Merges are runs times rounds and shares are runs times the boundaries between rounds: 3 runs
  // in 3 rounds give 9 and 6, 5 runs give 15 and 10. A single round has no boundary, so nothing is
  // shared or restarted. Reseeds add up over the two boundaries: 1 + 1 for 3 or 4 runs, 2 + 2 for
  // 5.
  const Row rows[] = {
      // 10 iterations in rounds of 4: three rounds, shared back and restarted after two.
      {"three rounds", 3, 10, 4, true, false, 9, 6, 0},
      {"one round", 3, 4, 4, true, false, 3, 0, 0},
      {"restarts of 2..4 runs: one per boundary", 3, 10, 4, true, true, 9, 6, 2},
      {"restarts of 5 runs: two per boundary", 5, 10, 4, true, true, 15, 10, 4},
      {"no learning, still restarts", 4, 10, 4, false, true, 0, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    p.n = 9;
    auto cfg = toy::base_config();
    cfg.run_count = r.runs;
    cfg.iterations_per_run = r.iterations;
    cfg.round_iterations = r.round;
    cfg.learning_sharing = 1;
    cfg.learning = r.learning;
    cfg.diversify_runs = r.diversify;
    auto out = engine_run_seeds(p, {toy::scrambled(9, 3)}, cfg);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stats.learning_merges, r.merges);
    EXPECT_EQ(out->stats.learning_shares, r.shares);
    EXPECT_EQ(out->stats.run_reseeds, r.reseeds);
    EXPECT_EQ(out->stats.runs_finished, r.runs);
  }
}

TEST(RunSeeds, RelayHandsTheModelOn) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.run_count = 3;
  cfg.learning_sharing = 2;
  cfg.learning = true;
  auto out = engine_run_seeds(p, {toy::scrambled(8, 11)}, cfg);
  ASSERT_TRUE(out.has_value());
  // Shares 0, 1, 1 and merges 1, 1, 0 over runs 0, 1, 2.
  EXPECT_EQ(out->stats.learning_shares, 2u);
  // Both totals are one less than the run count, as each handover is counted once by the run that
  // gives and once by the run that takes.
  EXPECT_EQ(out->stats.learning_merges, 2u);
}

TEST(RunSeeds, StopFlagSetBeforehandYieldsTheFirstStateUnimproved) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.run_count = 2;
  // The flag is already raised when the engine first sees it, so the runs must notice it before
  // their first iteration.
  auto flag = std::make_shared<platform::CancelFlag>(true);
  cfg.stop_flag = flag;
  const auto first = toy::reversed(8);
  auto out = engine_run_seeds(p, {first, toy::scrambled(8, 1)}, cfg);
  ASSERT_TRUE(out.has_value());
  // The result is the first seed as passed in, although a second one was offered: a stopped solve
  // still returns a valid state.
  EXPECT_EQ(out->best.state, first);
  EXPECT_EQ(out->stats.stop_count, 2u);  // once per run, not again at the finish
  EXPECT_EQ(stops(out->stats, EngineStopReason::StopFlag), 2u);
  EXPECT_EQ(out->stats.iterations, 0u);
  EXPECT_EQ(out->stats.improve_calls, 0u);
}

TEST(RunSeeds, ElapsedDeadlineStopsEveryRunAtItsSetup) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.run_count = 3;
  // Zero is a real limit here and does not mean unlimited: the allowance is used up before the
  // first iteration can start.
  cfg.time_allowance = refined_engine::EngineDuration{0, 0};
  const auto first = toy::scrambled(8, 4);
  auto out = engine_run_seeds(p, {first}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->best.state, first);
  EXPECT_EQ(stops(out->stats, EngineStopReason::Deadline), 3u);
  EXPECT_EQ(out->stats.runs_finished, 3u);
}

TEST(RunSeeds, TargetEndsTheRunOnce) {
  toy::PermutationProblem p;
  p.stop_at_target_switch = true;
  auto cfg = toy::base_config();
  // Far more iterations than this small problem needs, so that the target and not the iteration
  // limit ends the run. The check for fewer than 500 iterations below depends on it.
  cfg.iterations_per_run = 500;
  auto out = engine_run_seeds(p, {toy::with_inversions(8, 3)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->best.evaluation.inversions, 0u);
  EXPECT_EQ(stops(out->stats, EngineStopReason::TargetReached), 1u);
  EXPECT_EQ(out->stats.stop_count, 1u);
  EXPECT_LT(out->stats.iterations, 500u);
  EXPECT_GT(p.target_checks.load(), 0u);
}

TEST(RunSeeds, TargetSwitchClearStillCountsChecks) {
  toy::PermutationProblem p;  // switch clear: the target test answers false
  // A negative answer still costs one check and one evaluation, as the two counters show after
  // this single call.
  EXPECT_FALSE(refined_engine::engine_target_test(p, toy::reversed(8)));
  EXPECT_EQ(p.target_checks.load(), 1u);
  EXPECT_EQ(p.evaluations.load(), 1u);
}

TEST(RunSeeds, ImprovementOverrunKeepsTheOutcomeAndRecordsIt) {
  toy::PermutationProblem p;
  p.overspend = 3;
  auto cfg = toy::base_config();
  cfg.evaluation_budget = 1000;
  auto out = engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_GT(out->stats.improve_overruns, 0u);
  // The overrun must not discard the improved state, so the best has to be strictly better than
  // the seed.
  EXPECT_LT(out->best.evaluation.inversions, toy::PermutationProblem::count_inversions(toy::reversed(8)));
}

TEST(RunSeeds, EvaluationBudgetEndsTheRun) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  // The iteration limit is set high so that the budget of 60 is what runs out first.
  cfg.iterations_per_run = 1000;
  cfg.evaluation_budget = 60;
  auto out = engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(stops(out->stats, EngineStopReason::EvaluationBudget), 1u);
  // The budget is a ceiling and not a mark to pass: the run stops at or below 60 evaluations.
  EXPECT_LE(refined_engine::evaluations_spent(out->stats), 60u);
}

TEST(RunSeeds, WorkerFailuresBecomeTheFixedTexts) {
  struct Row {
    const char* name;
    std::uint8_t mode;
    std::uint64_t runs;
    const char* text;
  };
  // Two runs in mode 1 put the throwing code on run workers, while a single run in mode 2 leaves
  // only the batch workers to fail. The text tells which layer caught the failure.
  const Row rows[] = {{"run workers", 1, 2, "parallel refined run panicked"},
                      {"batch workers", 2, 1, "parallel candidate batch panicked"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    p.throw_in_batches = true;
    auto cfg = toy::base_config();
    cfg.parallel_mode = r.mode;
    cfg.run_count = r.runs;
    cfg.worker_limit = 2;
    try {
      (void)engine_run_seeds(p, {toy::reversed(8)}, cfg);
      // Reached only when nothing was thrown; without it a solve that swallowed the failure would
      // pass unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const EngineFatalError& e) {
      // Compares the characters, as plain equality on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), r.text);
    }
  }
}

// Counts the candidate events of outcome resolution (code 0) and band admission (code 1).
class CountingObserver : public refined_engine::EngineObserver {
 public:
  void on_candidate(const refined_engine::CandidateEvent& e) const override {
    (e.stage == 0 ? resolved : admitted).fetch_add(1);
    // An admission event must carry a closing flag of 1. Breaches are counted here and asserted
    // once after the solve.
    if (e.stage == 1 && e.closing_flag != 1) wrong.fetch_add(1);
  }
  // The callback is const, so the counters have to be mutable, and being atomic they stay correct
  // if events arrive from several threads.
  mutable std::atomic<std::uint64_t> resolved{0}, admitted{0}, wrong{0};
};

TEST(RunSeeds, ObserverSeesResolvedAndAdmittedCandidates) {
  toy::PermutationProblem p;
  // The test keeps its own shared pointer, so the counters can still be read after the solve.
  auto obs = std::make_shared<CountingObserver>();
  auto cfg = toy::base_config();
  cfg.observer = obs;
  auto out = engine_run_seeds(p, {toy::reversed(8)}, cfg);
  ASSERT_TRUE(out.has_value());
  EXPECT_GT(obs->resolved.load(), 0u);
  EXPECT_GT(obs->admitted.load(), 0u);
  // Ties the events to the engine's statistics: exactly one admission event for each entrant
  // counted.
  EXPECT_EQ(obs->admitted.load(), out->stats.entrants);
  EXPECT_EQ(obs->wrong.load(), 0u);
}

}  // namespace
