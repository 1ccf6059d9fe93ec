// The solver entry: checks, early certification, profile stages, determinism, stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "fixture.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/validate.hpp"
#include "packing_refined/engine_instance.hpp"
#include "packing_refined/seeds.hpp"
#include "packing_refined/solver.hpp"
#include "platform/testing/counted_clock.hpp"

namespace {

using namespace refined_box_test;

using EntryClock = platform::testing::CountedClock<struct EntryClockTag>;

// Sets BRIVANE_PACKING_MEMORY_MIB for one test.
struct MemoryVariable {
  explicit MemoryVariable(const char* mib) { setenv("BRIVANE_PACKING_MEMORY_MIB", mib, 1); }
  ~MemoryVariable() { unsetenv("BRIVANE_PACKING_MEMORY_MIB"); }
};

auto solve(const BoxProject& p, SolveProfile profile, std::uint64_t seed = 1,
           std::shared_ptr<const platform::CancelFlag> cancel = nullptr, ProgressCallback progress = nullptr) {
  return run_refined_box_packing(p, profile, seed, std::move(cancel), std::move(progress), std::nullopt);
}

TEST(Capacity, ProfilesAndTheMemoryBound) {
  const std::uint64_t big = 1ULL << 40;
  EXPECT_EQ(box_profile_capacity(SolveProfile::quick, 20, big, 0), 96u);
  EXPECT_EQ(box_profile_capacity(SolveProfile::quick, 21, big, 0), 48u);
  EXPECT_EQ(box_profile_capacity(SolveProfile::standard, 21, big, 0), 160u);
  EXPECT_EQ(box_profile_capacity(SolveProfile::strong, 21, big, 0), 512u);
  EXPECT_EQ(box_profile_capacity(SolveProfile::strong, 10, 10 * 512 * 7 + 100, 100), 7u);
  EXPECT_EQ(box_profile_capacity(SolveProfile::strong, 10, 50, 100), 1u);  // allowance below base
}

TEST(Entry, RefusesInvalidOrdersAndOversizedEstimates) {
  auto bad = mixed_order();
  bad.items[0].dimensions.x = 0;
  bad.containers.clear();
  const auto v = packing_box::validate_box_project(bad);
  ASSERT_FALSE(v.valid);
  const auto out = solve(bad, SolveProfile::quick);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), packing_box::join_errors(v.errors));
  MemoryVariable mib("1");
  const auto many = order_of({box_type("a", {10, 10, 10}, 1000)}, {container_type("c", {1000, 1000, 1000}, 2)});
  const auto big = solve(many, SolveProfile::quick);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().rfind("Packing needs an estimated 2 MiB working set; configured allowance is 1 MiB.", 0), 0u);
}

TEST(Entry, CancelBeforeTheCallStopsTheBaseline) {
  auto cancel = std::make_shared<platform::CancelFlag>(true);
  const auto out = solve(mixed_order(), SolveProfile::quick, 1, cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Packing interrupted");
}

// The baseline is the job's first decode: a limit that cuts it at any look ends the solve at once
// with what it placed, the refined result that packing relabelled, no search and the word that
// the limit cut the first layout; a cancel the same, with its own flag and without that word. The limit is read on a clock that counts its readings: the first is the
// solve's start, each later one a look of the decode, so nothing here depends on time.
TEST(Entry, ACutBaselineIsTheWholeOutput) {
  const auto p = copies_order(40);
  const PackingProgram first = build_refined_box_seeds(p).front();
  auto whole = packing_box::decode_packing_program(p, first, EntryClock::stop_at_look(0),
                                                   packing_box::AtStop::keep_placed);
  ASSERT_TRUE(whole.has_value());
  const std::uint64_t looks = EntryClock::readings.load();
  ASSERT_GE(looks, 8u);
  platform::CancelFlag flag{false};
  for (const bool by_cancel : {false, true}) {
    // Look 5 is the first after the first copy's (before it, in its attempt and after it).
    for (const std::uint64_t look : {std::uint64_t{5}, looks / 3, looks / 2, looks - 1}) {
      SCOPED_TRACE(std::string(by_cancel ? "cancel" : "limit") + " at look " + std::to_string(look));
      auto kept = packing_box::decode_packing_program(p, first, EntryClock::stop_at_look(look),
                                                      packing_box::AtStop::keep_placed);
      ASSERT_TRUE(kept.has_value()) << kept.error().message();
      ASSERT_FALSE(kept->result.complete);
      // The solve's start takes the first reading; a cancel set at a look is seen at the next.
      std::shared_ptr<const platform::CancelFlag> cancel;
      if (by_cancel) {
        EntryClock::arm_cancel(look, flag);
        cancel = platform::borrowed_flag(flag);
      } else {
        EntryClock::arm_held(look + 1);
      }
      const auto out = run_refined_box_packing(p, SolveProfile::strong, 3, cancel, nullptr, std::chrono::seconds(10),
                                               &EntryClock::now);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->baseline, kept->result);
      BoxResult relabelled = kept->result;
      relabelled.algorithm = "brivane_refined_box";
      EXPECT_EQ(out->refined, relabelled);
      EXPECT_TRUE(out->refined.validation.valid);
      EXPECT_EQ(out->cancelled, by_cancel);
      EXPECT_EQ(out->time_limit_reached, !by_cancel);
      EXPECT_EQ(out->first_layout_cut, !by_cancel);  // what the job's remark says
      EXPECT_TRUE(out->budget_exhausted);
      EXPECT_FALSE(out->primary_objective_certified);
      EXPECT_EQ(out->progress, (PackingProgress{1, 0, 0}));
      EXPECT_EQ(out->search.seed_decodes, 1u);
      EXPECT_EQ(out->search.distinct_layouts, 1u);
      EXPECT_EQ(out->search.completed_profile_stages, 0u);
      EXPECT_TRUE(out->search.stage_metrics.empty());
      EXPECT_EQ(out->search.iterations, 0u);
      EXPECT_EQ(out->candidate_states, 0u);
    }
  }
  // Cut before its first box the baseline has nothing to keep: the limit's text, or a cancel's.
  EntryClock::arm_held(2);
  const auto late = run_refined_box_packing(p, SolveProfile::quick, 3, nullptr, nullptr, std::chrono::seconds(10),
                                            &EntryClock::now);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the time limit was too short to find a first layout");
}

TEST(Entry, ExactFillIsCertifiedAtOnce) {
  const auto p = order_of({box_type("a", {10, 10, 5}, 2)}, {container_type("c", {10, 10, 10}, 3, 7)});
  const auto out = solve(p, SolveProfile::strong);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->primary_objective_certified);
  EXPECT_EQ(out->progress, (PackingProgress{1, 1, 0}));
  EXPECT_EQ(out->search.completed_profile_stages, 0u);
  EXPECT_EQ(out->search.distinct_layouts, 1u);
  EXPECT_EQ(out->refined.algorithm, "brivane_refined_box");
  EXPECT_EQ(out->baseline.algorithm, "extreme_points");
}

TEST(Entry, ProfilesRunTheirStages) {
  const auto p = copies_order(9);
  const std::pair<SolveProfile, std::uint64_t> cases[] = {
      {SolveProfile::quick, 1}, {SolveProfile::standard, 2}, {SolveProfile::strong, 3}};
  for (const auto& [profile, stages] : cases) {
    SCOPED_TRACE(static_cast<int>(profile));
    const auto out = solve(p, profile);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->search.stage_metrics.size(), stages);
    EXPECT_LE(out->search.completed_profile_stages, stages);
    EXPECT_TRUE(out->refined.validation.valid);
    EXPECT_GE(out->search.seed_decodes, 1u);
    EXPECT_GE(out->progress.decoder_evaluations, out->search.seed_decodes);
  }
}

// A strong solve of a 20-copy order: three stages, a valid result never worse than the
// baseline, and equal seeds give equal outputs.
TEST(Entry, StrongTwentyCopiesRepeatsAndNeverLosesToTheBaseline) {
  const auto p = copies_order(20);
  const auto a = solve(p, SolveProfile::strong, 11);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->search.stage_metrics.size(), 3u);
  EXPECT_TRUE(a->refined.validation.valid);
  EXPECT_FALSE(box_result_is_better(box_result_objective(a->baseline), box_result_objective(a->refined)));
  EXPECT_GT(a->search.iterations, 0u);
  EXPECT_GE(a->search.distinct_layouts, 2u);
  const auto b = solve(p, SolveProfile::strong, 11);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->refined, b->refined);
  EXPECT_EQ(a->progress, b->progress);
  EXPECT_EQ(a->search.iterations, b->search.iterations);
  EXPECT_EQ(a->search.stage_metrics, b->search.stage_metrics);
}

TEST(Entry, CapacityOneDecodesOnlyTheBaseline) {
  // 509 copies of a one-byte id: the allowance of 1 MiB exceeds the estimate by less than
  // 1024 bytes per copy, so the capacity is 1.
  MemoryVariable mib("1");
  const auto p = order_of({box_type("a", {10, 10, 10}, 509)}, {container_type("c", {1000, 1000, 1000}, 2)});
  const auto out = solve(p, SolveProfile::strong);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->progress.decoder_evaluations, 1u);
  EXPECT_TRUE(out->budget_exhausted);
  EXPECT_EQ(out->search.completed_profile_stages, 0u);
  BoxResult relabelled = out->baseline;
  relabelled.algorithm = "brivane_refined_box";
  EXPECT_EQ(out->refined, relabelled);
}

TEST(Entry, MidRunCancelReturnsTheBestSoFar) {
  const auto p = copies_order(20);
  auto cancel = std::make_shared<platform::CancelFlag>(false);
  ProgressCallback progress = [cancel](const PackingProgress& pr) {
    if (pr.decoder_evaluations >= 30) cancel->store(true);
  };
  const auto out = solve(p, SolveProfile::strong, 3, cancel, progress);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->cancelled);
  EXPECT_TRUE(out->budget_exhausted);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_LE(out->progress.decoder_evaluations, 31u);
  EXPECT_FALSE(box_result_is_better(box_result_objective(out->baseline), box_result_objective(out->refined)));
}

// Runs of the engine share the decode budget first come, first served, so they go one after
// another on the calling thread whatever the worker limit: every decode of a two-run set with
// four workers is made on the test's thread, and the best and the decode count equal those of
// one worker.
TEST(EngineInstance, RunsDecodeOnTheCallingThreadInRunOrder) {
  const auto p = copies_order(12);
  const auto caller = std::this_thread::get_id();
  auto run_with = [&](std::uint64_t workers) {
    auto ctx = context_for(p, 160);
    std::uint64_t decodes = 0, elsewhere = 0;
    BoxSearchProblem problem(*ctx);
    std::vector<BoxSearchState> pop;
    for (const auto& s : build_refined_box_seeds(p))
      if (auto st = problem.evaluate_packing_program(s)) pop.push_back(*st);
    ctx->progress = [&](const PackingProgress&) {
      ++decodes;
      if (std::this_thread::get_id() != caller) ++elsewhere;
    };
    auto cfg = box_engine_config(5, {problem.engine_stop}, 100, std::nullopt);
    cfg.run_count = 2;
    cfg.parallel_mode = 1;
    cfg.worker_limit = workers;
    auto r = run_box_engine(problem, pop, cfg);
    EXPECT_TRUE(r);
    EXPECT_GT(decodes, 0u);
    EXPECT_EQ(elsewhere, 0u);
    return std::make_pair(r ? r->best.program : PackingProgram{}, ctx->decoder_evaluations.load());
  };
  EXPECT_EQ(run_with(1), run_with(4));
}

}  // namespace

namespace {

// One box in one container type: every index of the search stays in range.
TEST(Entry, OneBoxOneContainerOrder) {
  const auto p = order_of({box_type("a", {3, 4, 5}, 1, kAll)}, {container_type("c", {10, 10, 10}, 1)});
  const auto out = solve(p, SolveProfile::strong, 0);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->refined.complete);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_TRUE(out->primary_objective_certified);  // one cheapest container, unused volume left
  EXPECT_EQ(out->search.stage_metrics.size(), 3u);
}

}  // namespace

namespace {

using namespace refined_box_test;

// A time limit that runs out during the starting phase: the first progress report waits until the
// limit has surely passed (a second after the report, which comes after the solve's start), so
// no stage searches, and the solve still returns a valid layout no worse than its baseline.
TEST(Entry, TimeLimitPassedBeforeTheStagesEndsTheSearch) {
  const auto p = copies_order(12);
  constexpr auto limit = std::chrono::seconds(1);
  bool waited = false;
  ProgressCallback wait_out = [&](const PackingProgress&) {
    if (waited) return;
    waited = true;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + limit + std::chrono::milliseconds(5));
  };
  const auto out = run_refined_box_packing(p, SolveProfile::strong, 1, nullptr, wait_out, limit);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(waited);
  EXPECT_TRUE(out->time_limit_reached);
  EXPECT_FALSE(out->first_layout_cut);  // its baseline was whole
  EXPECT_TRUE(out->budget_exhausted);
  EXPECT_FALSE(out->cancelled);
  EXPECT_EQ(out->search.completed_profile_stages, 0u);
  EXPECT_EQ(out->search.iterations, 0u);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_FALSE(box_result_is_better(box_result_objective(out->baseline), box_result_objective(out->refined)));
  const auto unlimited = run_refined_box_packing(p, SolveProfile::strong, 1, nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(unlimited);
  EXPECT_FALSE(unlimited->time_limit_reached);
  EXPECT_GT(unlimited->search.iterations, 0u);
}

// A fault inside the solve (here a progress callback that throws) fails the one job with the
// fixed text; the process goes on.
TEST(Entry, AFaultBecomesTheWorkerText) {
  ProgressCallback throwing = [](const PackingProgress&) { throw std::runtime_error("observer failed"); };
  const auto out = solve(copies_order(12), SolveProfile::quick, 1, nullptr, throwing);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Packing worker panicked");
}

// An engine error reaches the caller as "Refined packing error: " and the error's debug text.
TEST(EngineInstance, EngineErrorsBecomeTheRefinedPackingText) {
  const auto p = copies_order(4);
  auto ctx = context_for(p, 16);
  BoxSearchProblem problem(*ctx);
  const auto r = run_box_engine(problem, {}, box_engine_config(1, {problem.engine_stop}, 10, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, refined_engine::EngineErrorKind::EmptySeeds);
  EXPECT_EQ(refined_packing_error_text(r.error()), "Refined packing error: EmptySeeds");
}

}  // namespace
