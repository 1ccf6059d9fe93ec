// The engine over box layouts: candidate selection (quotas, dominance, rankings), racing batches,
// the cooperative round schedule and the orders of entries, runs and scored moves.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "fixture.hpp"
#include "packing_refined/engine_instance.hpp"
#include "packing_refined/seeds.hpp"
#include "refined_engine/engine.hpp"

namespace {

using namespace refined_box_test;
using refined_engine::EngineCandidate;
using refined_engine::EngineEntry;
using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// ---- selection quotas ------------------------------------------------------------------------

TEST(CommitQuotas, FollowTheFirstFiveThenTheCycle) {
  struct Case {
    std::uint64_t k;
    std::array<std::uint64_t, 5> q;  // overall, fewest unplaced, most free volume, novel, score
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0}}, {1, {1, 0, 0, 0, 0}}, {2, {1, 0, 0, 1, 0}}, {3, {1, 1, 0, 1, 0}},
      {4, {1, 1, 1, 1, 0}}, {5, {1, 1, 1, 1, 1}}, {6, {2, 1, 1, 1, 1}}, {7, {3, 1, 1, 1, 1}},
      {8, {3, 2, 1, 1, 1}}, {12, {4, 2, 2, 2, 2}}, {19, {7, 3, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(refined_engine::engine_selection_quotas(c.k), c.q);
  }
}

// ---- states with layouts made to measure ------------------------------------------------------

struct LayoutShape {
  bool valid = true;
  std::uint64_t packed = 1;
  std::uint64_t volume = 1000;
  std::uint64_t used = 1;
  std::uint64_t free = 0;
  std::uint64_t extent = 100;
  std::uint64_t unplaced = 0;
  std::uint64_t x = 0;  // origin of the one placement: equal x, equal layout
};

class SelectionFixture : public ::testing::Test {
 protected:
  SelectionFixture() : project(mixed_order()), ctx(context_for(project, 10000)), problem(*ctx) {
    base = build_refined_box_seeds(project).front();
  }

  // A distinct program per rule byte, with the layout its shape gives.
  BoxSearchState state(std::uint8_t rule, const LayoutShape& l) const {
    BoxResult r;
    r.validation.valid = l.valid;
    r.complete = l.unplaced == 0;
    r.containers.push_back(PackedContainer{"c1", 0, {Placement{ItemRef{"a", 0}, BoxOrientation::xyz, {l.x, 0, 0}}}});
    for (std::uint64_t i = 0; i < l.unplaced; ++i) r.unplaced.push_back(ItemRef{"c", i});
    r.metrics.packed_items = l.packed;
    r.metrics.packed_volume = l.volume;
    r.metrics.used_containers = l.used;
    r.metrics.cost_micros = 1000000 * l.used;
    r.metrics.guaranteed_free_volume = l.free;
    r.metrics.occupied_extent_volume = l.extent;
    PackingProgram prog = base;
    prog.rule = rule;
    return BoxSearchState{prog, share_box_result(std::move(r))};
  }

  std::vector<EngineCandidate<BoxSearchProblem>> candidates(const std::vector<LayoutShape>& shapes) const {
    std::vector<EngineCandidate<BoxSearchProblem>> out;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      EngineCandidate<BoxSearchProblem> c;
      c.state = state(static_cast<std::uint8_t>(i), shapes[i]);
      out.push_back(std::move(c));
    }
    return out;
  }

  // The rule bytes (the candidates' positions) of a selection of k, in its order.
  std::vector<int> select(const std::vector<LayoutShape>& shapes, std::uint64_t k,
                          const refined_engine::TabuSet& tabu = {}) const {
    refined_engine::EngineStats stats;
    refined_engine::BasinMemory basins = refined_engine::engine_new_identity_fifo(64);
    const auto chosen =
        refined_engine::engine_select_candidates(problem, candidates(shapes), k, 0, &basins, tabu, nullptr, stats);
    std::vector<int> rules;
    for (const auto& c : chosen) rules.push_back(c.state.program.rule);
    return rules;
  }

  BoxProject project;
  std::unique_ptr<BoxSearchContext> ctx;
  BoxSearchProblem problem;
  PackingProgram base;
};

TEST_F(SelectionFixture, CommitFieldsOfValidAndInvalidLayouts) {
  const auto valid = state(0, {.packed = 4, .used = 2, .free = 70, .extent = 900, .unplaced = 2});
  const auto m = problem.commit_keys(valid, problem.evaluate(valid));
  EXPECT_EQ(m.first, 2);    // unplaced copies
  EXPECT_EQ(m.length, 70);  // free volume
  EXPECT_EQ(m.area, 2u);    // used containers, ranked negated
  EXPECT_EQ(m.novelty_base, -900);
  EXPECT_FALSE(m.rank_last);
  // An invalid layout carries the worst words; clamping keeps its score at the bottom.
  const auto invalid = state(1, {.valid = false, .free = 70, .unplaced = 0});
  const auto n = problem.commit_keys(invalid, problem.evaluate(invalid));
  EXPECT_TRUE(n.rank_last);
  EXPECT_EQ(n.length, 0);
  EXPECT_EQ(n.area, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(n.novelty_base, -std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(problem.commit_keys(BoxSearchState{base, nullptr}, kInvalidObjective).rank_last);
}

TEST_F(SelectionFixture, OnePlaceTakesTheFirstUnvisitedEntry) {
  const std::vector<LayoutShape> shapes = {{.packed = 5, .x = 1}, {.packed = 4, .x = 2}, {.packed = 3, .x = 3}};
  EXPECT_EQ(select(shapes, 1), (std::vector<int>{0}));
  refined_engine::TabuSet tabu;
  tabu.insert(problem.state_fingerprint(state(0, shapes[0])));
  EXPECT_EQ(select(shapes, 1, tabu), (std::vector<int>{1}));
  tabu.insert(problem.state_fingerprint(state(1, shapes[1])));
  tabu.insert(problem.state_fingerprint(state(2, shapes[2])));
  EXPECT_EQ(select(shapes, 1, tabu), (std::vector<int>{0}));  // all visited: the second pass takes the first
}

// Candidates that carry a prediction record are fresh: under the box instance's switch and its
// configured share (a quarter of 3 places: 1), the commit takes at most one of them when it has
// to choose, and with room for all puts the fresh ones past the first at the end.
TEST_F(SelectionFixture, FreshCandidatesTakeTheirShareOfThePlaces) {
  const auto cfg = box_engine_config(1, {}, 100, std::nullopt);
  const refined_engine::CommitMoveLimit limit{BoxSearchProblem::policies.commit_move_limit, cfg.guided_ppm};
  struct Case {
    const char* name;
    std::vector<bool> fresh;  // per candidate, best first
    std::vector<int> chosen;
  };
  const Case cases[] = {
      {"room for all", {true, true, false}, {0, 2, 1}},
      {"room for all, plain first", {false, true, true}, {0, 1, 2}},
      {"more than the places", {true, true, true, true, false}, {0, 4}},
      {"more than the places, none fresh", {false, false, false, false, false}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LayoutShape> shapes;
    for (std::size_t i = 0; i < c.fresh.size(); ++i)
      shapes.push_back({.packed = 9 - i, .x = static_cast<std::uint64_t>(i + 1)});
    auto list = candidates(shapes);
    for (std::size_t i = 0; i < c.fresh.size(); ++i)
      if (c.fresh[i]) list[i].guidance = refined_engine::GuidanceRecord{};
    refined_engine::EngineStats stats;
    refined_engine::BasinMemory basins = refined_engine::engine_new_identity_fifo(64);
    const refined_engine::TabuSet tabu;
    const auto chosen = refined_engine::engine_select_candidates(problem, std::move(list), 3, 0, &basins, tabu,
                                                                 nullptr, stats, limit);
    std::vector<int> rules;
    for (const auto& ch : chosen) rules.push_back(ch.state.program.rule);
    EXPECT_EQ(rules, c.chosen);
  }
}

TEST_F(SelectionFixture, DominanceOnlyInsideOneLayout) {
  struct Case {
    const char* name;
    LayoutShape a, b;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"same layout, better volume", {.volume = 2000}, {.volume = 1000}, {0}},
      {"same layout, worse one first", {.volume = 1000}, {.volume = 2000}, {1}},
      {"same layout, more items but less free volume", {.packed = 2, .free = 10}, {.packed = 1, .free = 50}, {0, 1}},
      {"same layout, more items but more unplaced", {.packed = 2, .unplaced = 3}, {.packed = 1, .unplaced = 1}, {0, 1}},
      {"same layout, all fields equal", {}, {}, {0, 1}},
      {"different layouts", {.volume = 2000, .x = 1}, {.volume = 1000, .x = 2}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select({c.a, c.b}, 5), c.kept);
  }
}

TEST_F(SelectionFixture, InvalidLayoutsTrailInEveryRanking) {
  // Valid layouts a..e, best first; the invalid one has no unplaced copy and, by its raw words,
  // the most free volume and the smallest occupied extent, so each ranking would put it first
  // if its fields were taken as they stand.
  const std::vector<LayoutShape> shapes = {
      {.packed = 5, .free = 100, .extent = 500, .unplaced = 1, .x = 1},
      {.packed = 4, .free = 50, .extent = 400, .unplaced = 2, .x = 2},
      {.packed = 3, .free = 40, .extent = 300, .unplaced = 3, .x = 3},
      {.packed = 2, .free = 30, .extent = 200, .unplaced = 4, .x = 4},
      {.packed = 1, .free = 20, .extent = 100, .unplaced = 5, .x = 5},
      {.valid = false, .packed = 9, .free = 9000, .extent = 1, .unplaced = 0, .x = 6},
  };
  for (std::uint64_t k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    std::vector<int> want;
    for (int i = 0; i < static_cast<int>(k); ++i) want.push_back(i);
    EXPECT_EQ(select(shapes, k), want);
  }
  // With room for all, the invalid layout comes last.
  EXPECT_EQ(select(shapes, 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(SelectionFixture, EachRankingServesItsQuota) {
  // Best first overall; the fewest unplaced after the first is 3, the most free volume 4, the
  // best score (least occupied extent) 5.
  const std::vector<LayoutShape> shapes = {
      {.packed = 6, .unplaced = 1, .x = 1},
      {.packed = 5, .unplaced = 4, .x = 2},
      {.packed = 4, .unplaced = 5, .x = 3},
      {.packed = 3, .unplaced = 2, .x = 4},
      {.packed = 2, .free = 500, .unplaced = 3, .x = 5},
      {.packed = 1, .extent = 1, .unplaced = 6, .x = 6},
  };
  struct Case {
    std::uint64_t k;
    std::vector<int> chosen;  // in overall order
  };
  const Case cases[] = {
      {1, {0}},              // overall
      {2, {0, 1}},           // + novel layout: the best one left in overall order
      {3, {0, 1, 3}},        // + fewest unplaced
      {4, {0, 1, 3, 4}},     // + most free volume
      {5, {0, 1, 3, 4, 5}},  // + best score
      {6, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(select(shapes, c.k), c.chosen);
  }
}

// ---- racing batches ---------------------------------------------------------------------------

struct RaceCase {
  std::size_t candidates;
  std::uint32_t keep_ppm;
  std::vector<std::uint8_t> marks;  // 2 leader copy, 1 eliminated, 0 live
  std::uint64_t calls;
  std::uint64_t retired;
};

TEST(RacingBatch, StagesSplitTheCapAndKeepTheBestShare) {
  EXPECT_EQ(refined_engine::engine_split_stage_budget(10, 3), (std::vector<std::uint64_t>{3, 3, 4}));
  auto marks = [](std::initializer_list<std::pair<std::uint8_t, int>> runs) {
    std::vector<std::uint8_t> m;
    for (auto [v, n] : runs) m.insert(m.end(), static_cast<std::size_t>(n), v);
    return m;
  };
  const RaceCase cases[] = {
      // 12 → 6 → 3: two leader copies, 6 + 3 eliminated, 3 live.
      {12, 500000, marks({{2, 1}, {1, 6}, {2, 1}, {1, 3}, {0, 3}}), 21, 9},
      // 7 → 4 (3.5 rounded up) → 2.
      {7, 500000, marks({{2, 1}, {1, 3}, {2, 1}, {1, 2}, {0, 2}}), 13, 5},
      // At least one continues.
      {12, 1, marks({{2, 1}, {1, 11}, {2, 1}, {0, 1}}), 14, 11},
  };
  const auto p = copies_order(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.candidates << " candidates, keep " << c.keep_ppm);
    auto ctx = context_for(p, 100000);
    BoxSearchProblem problem(*ctx);
    const PackingProgram base = build_refined_box_seeds(p).front();
    std::vector<BoxSearchState> initial{*problem.evaluate_packing_program(base)};
    auto cfg = box_engine_config(3, {problem.engine_stop}, 0, std::nullopt);
    cfg.candidate_limit.reset();
    cfg.evaluation_budget.reset();
    cfg.staged_batches = true;
    cfg.batch_stages = 3;
    cfg.batch_keep_ppm = c.keep_ppm;
    cfg = refined_engine::engine_normalize_config(cfg);
    auto run = refined_engine::engine_run_setup(problem, initial, cfg, 0, refined_engine::EngineClock::now(), 7,
                                                nullptr);
    std::vector<EngineCandidate<BoxSearchProblem>> list;
    for (std::size_t i = 0; i < c.candidates; ++i) {
      PackingProgram prog = base;
      prog.rule = static_cast<std::uint8_t>(i);
      EngineCandidate<BoxSearchProblem> cand;
      cand.state = *problem.evaluate_packing_program(prog);
      list.push_back(std::move(cand));
    }
    const auto before = run.stats;
    const auto out =
        refined_engine::engine_candidate_batch(problem, run, std::move(list), refined_engine::BatchArgs{1, 10, {}});
    std::vector<std::uint8_t> got;
    for (const auto& o : out) got.push_back(o.status);
    EXPECT_EQ(got, c.marks);
    EXPECT_EQ(run.stats.candidate_evaluations - before.candidate_evaluations, c.candidates);
    EXPECT_EQ(run.stats.improve_calls - before.improve_calls, c.calls);
    EXPECT_EQ(run.stats.staged_steps - before.staged_steps, 3u);
    EXPECT_EQ(run.stats.staged_retired - before.staged_retired, c.retired);
    // A leader copy is the best of its stage: nothing eliminated after it in that stage beats it.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].status != 2) continue;
      for (std::size_t j = i + 1; j < out.size() && out[j].status == 1; ++j) {
        EXPECT_FALSE(problem.evaluation_order(problem.evaluate(out[j].state), problem.evaluate(out[i].state)));
      }
    }
  }
}

// ---- cooperative rounds -------------------------------------------------------------------------

TEST(CooperativeRounds, ScheduleOfRoundsSharesAndMigrations) {
  struct Case {
    std::uint64_t iterations, round;
    std::uint64_t merges, shares, reseeds;  // over both runs
  };
  // T = 20, L = 8: rounds end at 8, 16 and 20; learning is exchanged after each round, handed
  // back and runs migrate after the first two only.
  const Case cases[] = {{20, 8, 6, 4, 2}, {16, 8, 4, 2, 1}, {8, 8, 2, 0, 0}, {20, 20, 2, 0, 0}};
  const auto p = mixed_order();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "T = " << c.iterations << ", L = " << c.round);
    auto ctx = context_for(p, 1000000);
    BoxSearchProblem problem(*ctx);
    std::vector<BoxSearchState> pop;
    for (const auto& s : build_refined_box_seeds(p))
      if (auto st = problem.evaluate_packing_program(s)) pop.push_back(*st);
    auto cfg = box_engine_config(11, {problem.engine_stop}, 0, std::nullopt);
    cfg.candidate_limit.reset();
    cfg.evaluation_budget.reset();
    cfg.run_count = 2;
    cfg.iterations_per_run = c.iterations;
    cfg.round_iterations = c.round;
    cfg.diversify_runs = true;
    const auto r = run_box_engine(problem, pop, cfg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stats.iterations, 2 * c.iterations);
    EXPECT_EQ(r->stats.learning_merges, c.merges);
    EXPECT_EQ(r->stats.learning_shares, c.shares);
    EXPECT_EQ(r->stats.run_reseeds, c.reseeds);
  }
}

// ---- orders -----------------------------------------------------------------------------------

TEST_F(SelectionFixture, EntryOrderWordsThenOrdinalThenIdentity) {
  auto entry = [&](std::uint8_t rule, const LayoutShape& l, std::uint64_t ordinal) {
    return refined_engine::engine_candidate_identity(problem, state(rule, l), 0, ordinal);
  };
  const auto valid_one = entry(0, {.packed = 1, .x = 1}, 5);
  const auto invalid_many = entry(1, {.valid = false, .packed = 9, .x = 2}, 0);
  const auto invalid_other = entry(2, {.valid = false, .packed = 3, .x = 3}, 1);
  EXPECT_TRUE(refined_engine::cmp_rect_engine_entries(problem, valid_one, invalid_many) < 0);
  // Two invalid layouts tie on the words: the ordinal decides, then the identity.
  EXPECT_TRUE(refined_engine::cmp_rect_engine_entries(problem, invalid_many, invalid_other) < 0);
  auto same_ordinal = invalid_other;
  same_ordinal.origin = 0;
  EXPECT_EQ(refined_engine::cmp_rect_engine_entries(problem, invalid_many, same_ordinal) < 0,
            invalid_many.state_id < same_ordinal.state_id);
  // The elite's order adds the layout fingerprint after the entry order.
  auto twin = valid_one;
  twin.geometry_id = valid_one.geometry_id + 1;
  std::vector<EngineEntry<BoxSearchProblem>> elite{twin, valid_one};
  refined_engine::stable_sort_elite_entries(problem, elite);
  EXPECT_EQ(elite[0].geometry_id, valid_one.geometry_id);
}

TEST_F(SelectionFixture, RunsRankByWordsThenSpentEvaluationsThenIndex) {
  using Run = refined_engine::EngineRun<BoxSearchProblem>;
  auto run = [&](std::uint64_t packed, std::uint64_t spent, std::uint64_t index) {
    Run r;
    r.best = refined_engine::engine_candidate_identity(problem, state(0, {.packed = packed}), 0, 0);
    r.stats.evaluations = {spent, 0, 0};
    r.run_index = index;
    return r;
  };
  auto before = [&](const Run& a, const Run& b) { return refined_engine::compare_rect_layout_seed_results(problem, a, b); };
  EXPECT_TRUE(before(run(2, 900, 1), run(1, 1, 0)));
  EXPECT_TRUE(before(run(1, 10, 1), run(1, 20, 0)));
  EXPECT_TRUE(before(run(1, 20, 0), run(1, 20, 1)));
  // Spent evaluations saturate: two runs at the top are told apart by their index.
  Run a = run(1, kTop, 3), b = run(1, kTop, 2);
  a.stats.evaluations = {kTop, kTop, 1};
  EXPECT_TRUE(before(b, a));
  EXPECT_FALSE(before(a, b));
}

TEST(ScoredMoves, ScoreThenOperatorKeyThenPosition) {
  using refined_engine::ScoredMove;
  auto key = [](OperatorFamilyTag t, std::uint16_t id = 0xE7A7) { return OperatorKey::of(t, id); };
  std::vector<ScoredMove<PackingMove>> moves;
  const std::pair<std::int64_t, OperatorKey> rows[] = {
      {100, key(OperatorFamilyTag::Guided)},      {100, key(OperatorFamilyTag::Adapter, 2)},
      {100, key(OperatorFamilyTag::Adapter, 5)},  {100, key(OperatorFamilyTag::Random)},
      {100, key(OperatorFamilyTag::Guided)},      {101, key(OperatorFamilyTag::Guided)},
      {-5, key(OperatorFamilyTag::Adapter, 9)},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    PackingMove m;
    m.rule = static_cast<std::uint8_t>(i);
    moves.push_back(ScoredMove<PackingMove>{m, rows[i].first, rows[i].second});
  }
  refined_engine::EngineStats stats;
  std::uint64_t changes = 0;
  refined_engine::rank_moves(
      moves, [](const auto&) { return std::optional<std::uint64_t>{}; }, refined_engine::BestKeys{}, nullptr,
      refined_engine::LearningSource::move, refined_engine::KeyRole::move, 0, 1, stats, changes);
  std::vector<int> order;
  for (const auto& m : moves) order.push_back(m.move.rule);
  // Larger score first; then the adapter family, its larger id first; then Random before Guided;
  // equal keys keep their positions. Without learned priorities no reordering is counted.
  EXPECT_EQ(order, (std::vector<int>{5, 2, 1, 3, 0, 4, 6}));
  EXPECT_EQ(changes, 0u);
}

}  // namespace
