// Problem construction, the evaluation cache and its key, materialisation and the incumbent.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "nesting_irregular/random_factory.hpp"
#include "refined_engine/driver/problem.hpp"
#include "support.hpp"

namespace {

using namespace refined_irregular_test;

TEST(Capacities, CacheAndMaterialisedTables) {
  const std::pair<std::uint64_t, std::uint64_t> cache[] = {{100, 1310}, {13, 10000}, {0, 10000}, {14, 9362}, {7711, 16}};
  for (auto [n, c] : cache) EXPECT_EQ(irregular_cache_capacity(n), c) << n;
  const std::pair<std::uint64_t, std::uint64_t> table[] = {{1024, 128}, {2000, 65}, {20000, 6}, {1000000, 4}};
  for (auto [n, c] : table) EXPECT_EQ(materialised_table_limit(n), c) << n;
}

TEST(Construction, BudgetsByOrderSize) {
  struct Case {
    std::uint32_t copies;
    std::uint64_t candidates, intersections;
  };
  for (const Case c : {Case{8, 1500, 256}, Case{9, 4000, 750}, Case{24, 4000, 750}, Case{25, 8000, 1500}}) {
    SCOPED_TRACE(c.copies);
    auto p = build(project_with({stock("S", 2000, 2000)}, {part("Q", rect(10, 10), c.copies, {0})}));
    EXPECT_EQ(p->candidate_budget, c.candidates);
    EXPECT_EQ(p->intersection_budget, c.intersections);
    // From 25 copies on, the initial state keeps its sheets.
    EXPECT_EQ(p->initial_irregular_state().pinned_sheets != nullptr, c.copies >= 25);
    EXPECT_EQ(p->decoder_evaluations(), 1u);
    EXPECT_TRUE(p->read_irregular_incumbent().score.valid);
  }
}

TEST(Construction, FailuresAndTargets) {
  // A shortage of stock: both paths start from the partial layout, the second square unplaced.
  auto big = squares_order(2);
  big.stock[0].available_quantity = 1;  // the second square finds no sheet
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native);
    auto r = build_irregular_refined_problem(big, nullptr, nullptr, std::nullopt, std::nullopt, nullptr, native, {});
    ASSERT_TRUE(r) << r.error().message();
    const auto& initial = (*r)->initial_layout->result;
    EXPECT_EQ(initial.decoder, "irregular_contact_v1");
    EXPECT_EQ(initial.unplaced_part_ids, (std::vector<std::string>{"Q#2"}));
    EXPECT_EQ(initial.metrics.placed_part_count, 1u);
    EXPECT_TRUE(nesting_irregular::check_irregular_result(big, initial).short_of_parts_only);
    EXPECT_EQ(initial.validation, nesting_irregular::check_irregular_result(big, initial).report);
    EXPECT_EQ((*r)->feasible_evaluations(), 0u);
  }
  // The empty seed, the native start of a first decode that places nothing: every instance unplaced.
  const auto prepared = nesting_irregular::prepare_irregular_project(big);
  ASSERT_TRUE(prepared);
  auto seed = irregular_problem_seed_output(big, *prepared);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->result.decoder, "refined_native_empty_seed");
  EXPECT_EQ(seed->result.decoder, kEmptySeedDecoder);
  EXPECT_EQ(seed->result.unplaced_part_ids, (std::vector<std::string>{"Q#1", "Q#2"}));
  EXPECT_FALSE(seed->result.validation.valid);
  // Its report is not a check's, so a path ending on it checks it; a decoded partial layout's is.
  EXPECT_NE(seed->result.validation, nesting_irregular::check_irregular_result(big, seed->result, &*prepared).report);
  // A set stop flag without a reused result cancels.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto c = build_irregular_refined_problem(concave_order(), stop, nullptr, std::nullopt, std::nullopt, nullptr, false, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "irregular solve cancelled");
  // Two stock types have no sheet target.
  auto two = build(two_stock_order());
  EXPECT_FALSE(two->sheet_lower_bound);
  EXPECT_EQ(two->primary_certified_at_evaluation(), 0u);
  // One square per sheet: the target (area bound 1) is not met by 3 sheets.
  auto sq = build(squares_order(3), nullptr, std::nullopt, 12);
  ASSERT_TRUE(sq->sheet_lower_bound);
  EXPECT_EQ(*sq->sheet_lower_bound, 2u);  // 3 × 3600 over 10000
  EXPECT_FALSE(sq->evaluation_limit);
  // A single part that fills one sheet meets the target: the polish budget 12 gives limit 19.
  auto one = build(squares_order(1), nullptr, std::nullopt, 12);
  EXPECT_EQ(one->primary_certified_at_evaluation(), 1u);
  ASSERT_TRUE(one->evaluation_limit);
  EXPECT_EQ(*one->evaluation_limit, 19u);
}

TEST(CacheKey, InterchangeableCopiesRenumber) {
  // Type Q has instances 0 and 1, type T instance 2.
  auto p = build(project_with({stock("S", 300, 300)}, {part("Q", rect(20, 20), 2), part("T", triangle(30), 1)}));
  IrregularProblemState a;
  a.decode_order.instance_order = {1, 0, 2};
  a.decode_order.orientation_orders = {{0, 1}, {1, 0}, {0, 1}};
  a.decode_order.stock_order = {0};
  const auto key = p->irregular_cache_key(a);
  EXPECT_EQ(key.decode_order.instance_order, (std::vector<std::uint64_t>{0, 1, 2}));
  // Instance 0 takes the list instance 1 had, and the other way round.
  EXPECT_EQ(key.decode_order.orientation_orders[0], (std::vector<std::uint16_t>{1, 0}));
  EXPECT_EQ(key.decode_order.orientation_orders[1], (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(p->state_fingerprint(a), hash_irregular_problem_state(key));
  // Exchanging copies of one type keeps the identity; exchanging types changes it.
  IrregularProblemState b = key;
  std::swap(b.decode_order.instance_order[0], b.decode_order.instance_order[1]);
  std::swap(b.decode_order.orientation_orders[0], b.decode_order.orientation_orders[1]);
  EXPECT_EQ(p->state_fingerprint(b), p->state_fingerprint(key));
  IrregularProblemState c = key;
  std::swap(c.decode_order.instance_order[1], c.decode_order.instance_order[2]);
  EXPECT_NE(p->state_fingerprint(c), p->state_fingerprint(key));
  // A short order is its own key; an unknown number is dropped from the key.
  IrregularProblemState shorter = a;
  shorter.decode_order.instance_order.pop_back();
  EXPECT_TRUE(p->irregular_cache_key(shorter) == shorter);
  IrregularProblemState numbered = a;
  numbered.materialisation = 5;
  EXPECT_FALSE(p->irregular_cache_key(numbered).materialisation);
}

TEST(Evaluation, CountersHitsAndStops) {
  auto p = build(concave_order());
  const auto s0 = p->initial_irregular_state();
  const auto before = p->decoder_evaluations();
  auto e0 = p->evaluate_irregular_state(s0);
  EXPECT_EQ(p->decoder_evaluations(), before);  // seeded cell
  IrregularProblemState s = s0;
  ASSERT_TRUE(p->apply_local_move(s, LocalMove::of(LocalMoveKind::SwapPositions, 0, 7)));
  auto e1 = p->evaluate_irregular_state(s);
  EXPECT_EQ(p->decoder_evaluations(), before + 1);
  auto e2 = p->evaluate_irregular_state(s);
  EXPECT_EQ(e1, e2);  // one shared cell
  EXPECT_EQ(p->decoder_evaluations(), before + 1);
  EXPECT_GE(p->state_cache_hits(), 1u);

  // After the stop flag is set a new state gets the worst evaluation, counted but not decoded.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto q = build(concave_order(), stop);
  stop->store(true);
  IrregularProblemState t = q->initial_irregular_state();
  ASSERT_TRUE(q->apply_local_move(t, LocalMove::of(LocalMoveKind::SwapPositions, 1, 6)));
  const auto n0 = q->decoder_evaluations();
  auto worst = q->evaluate_irregular_state(t);
  EXPECT_FALSE(worst->layout);
  EXPECT_EQ(worst->stopped, platform::StopCause::cancel);
  EXPECT_EQ(q->decoder_evaluations(), n0);
  auto again = q->evaluate_irregular_state(t);
  EXPECT_FALSE(again->layout);
}

// A clock that stands still and, once its reads reach a set count, either jumps an hour ahead or
// sets a stop flag (a cancel arriving in the middle of a decode).
struct EventClock {
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t at = UINT64_MAX;
  static inline bool jump = false;
  static inline std::atomic<bool>* stop = nullptr;
  static Instant now() {
    if (++reads > at) {
      if (!jump && stop) stop->store(true);
      if (jump) return still_clock() + std::chrono::hours(1);
    }
    return still_clock();
  }
  static void arm(std::uint64_t after, bool jumps, std::atomic<bool>* flag = nullptr) {
    reads = 0;
    at = after;
    jump = jumps;
    stop = flag;
  }
};

TEST(Evaluation, TheDeadlineAndTheStopFlagReachTheDecode) {
  for (const bool jumps : {true, false}) {
    SCOPED_TRACE(jumps ? "the clock passes the deadline" : "a cancel arrives");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    EventClock::arm(UINT64_MAX, jumps);
    auto built = build_irregular_refined_problem(concave_order(), stop, nullptr, std::chrono::minutes(1), std::nullopt,
                                                 nullptr, false, BuildOptions{&EventClock::now, &fixed_keys});
    ASSERT_TRUE(built) << built.error().message();
    auto& p = **built;
    IrregularProblemState s = p.initial_irregular_state();
    ASSERT_TRUE(p.apply_local_move(s, LocalMove::of(LocalMoveKind::SwapPositions, 0, 7)));
    IrregularProblemState t = s;
    ASSERT_TRUE(p.apply_local_move(t, LocalMove::of(LocalMoveKind::SwapPositions, 1, 6)));
    // A whole decode on the standing clock: how often it reads the clock.
    EventClock::arm(UINT64_MAX, jumps);
    ASSERT_TRUE(p.evaluate_irregular_state(s)->layout);
    const std::uint64_t reads = EventClock::reads;
    ASSERT_GT(reads, 10u);
    const auto feasible = p.feasible_evaluations();
    // The event falls after a few of the next decode's checks: the decode ends at its next check
    // with nothing decoded.
    EventClock::arm(3, jumps, stop.get());
    auto cut = p.evaluate_irregular_state(t);
    EXPECT_FALSE(cut->layout);
    EXPECT_EQ(p.feasible_evaluations(), feasible);
    EXPECT_EQ(EventClock::reads, 4u);
    EXPECT_EQ(stop->load(), !jumps);
    // The evaluation carries the stop that cut it, and so does the state's layout request: the
    // state is not called infeasible.
    EXPECT_EQ(cut->stopped, jumps ? platform::StopCause::deadline : platform::StopCause::cancel);
    auto layout = p.feasible_layout_of_state(t);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), jumps ? IrregularSolveError::time_limit() : IrregularSolveError::cancelled());
  }
}

// A state the decoder refuses, with no stop in sight, has no layout: that one is infeasible.
TEST(Evaluation, AStateTheDecoderRefusesIsInfeasible) {
  auto p = build(concave_order());
  IrregularProblemState bad = p->initial_irregular_state();
  bad.decode_order.instance_order.front() = p->n() + 5;
  auto ev = p->evaluate_irregular_state(bad);
  EXPECT_FALSE(ev->layout);
  EXPECT_EQ(ev->stopped, platform::StopCause::none);
  auto layout = p->feasible_layout_of_state(bad);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), (IrregularSolveError{IrregularSolveErrorKind::StateDecode, "state is infeasible"}));
  EXPECT_EQ(layout.error().message(), "irregular state decode failed: state is infeasible");
}

// Two problems of one order that must search alike: the same start, the same selected baseline,
// and a workspace left in the same state by the construction's decodes.
void expect_alike(const IrregularRefinedProblem& a, const IrregularRefinedProblem& b) {
  EXPECT_EQ(a.initial_layout->result, b.initial_layout->result);
  EXPECT_EQ(a.initial_layout->order, b.initial_layout->order);
  EXPECT_EQ(a.external_seed_used(), b.external_seed_used());
  ASSERT_EQ(a.selected_baseline.has_value(), b.selected_baseline.has_value());
  EXPECT_EQ(a.read_irregular_incumbent().layout.result, b.read_irregular_incumbent().layout.result);
  ASSERT_EQ(a.workspaces.size(), b.workspaces.size());
  const auto& x = a.workspaces[0]->cache;
  const auto& y = b.workspaces[0]->cache;
  EXPECT_EQ(x.inner_fit.size(), y.inner_fit.size());
  EXPECT_EQ(x.no_fit_polygons.size(), y.no_fit_polygons.size());
  EXPECT_EQ(x.contacts.size(), y.contacts.size());
  EXPECT_EQ((std::array{x.nfp_cache_hits, x.nfp_cache_misses, x.contact_cache_hits, x.contact_cache_misses}),
            (std::array{y.nfp_cache_hits, y.nfp_cache_misses, y.contact_cache_hits, y.contact_cache_misses}));
  const auto d = a.irregular_progress_snapshot();
  const auto e = b.irregular_progress_snapshot();
  EXPECT_EQ((std::array{d.decoder_evaluations, d.feasible_evaluations, d.exact_collision_queries,
                        d.exact_collision_pairs, d.nfp_cache_hits, d.contact_cache_misses}),
            (std::array{e.decoder_evaluations, e.feasible_evaluations, e.exact_collision_queries,
                        e.exact_collision_pairs, e.nfp_cache_hits, e.contact_cache_misses}));
}

// The construction decodes of one order are made once for all the problems a solve builds over
// it; a later problem built from them starts exactly as one that decoded for itself.
TEST(Construction, SharedDecodesAreMadeOnceAndStartTheSameProblem) {
  nesting_irregular::IrregularRandomOptions medium;
  medium.preset = nesting_irregular::RandomFactoryPreset::medium;
  medium.seed = 3;
  auto squares = squares_order(30, 130, 60);
  const auto squares_layout = one_square_per_sheet(*build(squares));
  struct Case {
    const char* name;
    IrregularNestingProject order;
    const IrregularSolveResult* reused;
    bool first_decode;
  };
  const Case cases[] = {
      {"small order", concave_order(), nullptr, true},
      {"large order", *nesting_irregular::generate_random_irregular_project(medium), nullptr, true},
      {"large order with a reused result", squares, &squares_layout, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "local");
      auto own = build_irregular_refined_problem(c.order, nullptr, nullptr, std::nullopt, std::nullopt, c.reused, native,
                                                 BuildOptions{&still_clock, &fixed_keys});
      ASSERT_TRUE(own) << own.error().message();
      const auto decodes = std::make_shared<ConstructionDecodes>();
      const BuildOptions shared{&still_clock, &fixed_keys, nullptr, decodes};
      for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto p = build_irregular_refined_problem(c.order, nullptr, nullptr, std::nullopt, std::nullopt, c.reused, native,
                                                 shared);
        ASSERT_TRUE(p) << p.error().message();
        expect_alike(**own, **p);
        EXPECT_EQ(decodes->first_layout_decodes(), c.first_decode ? 1u : 0u);
        EXPECT_EQ(decodes->selected_baseline_decodes(), 1u);
      }
    }
  }
}

// A construction decode that the deadline or a cancel cuts short holds what the clock allowed:
// it is not kept, and the next construction decodes the order again, as if nothing were shared.
TEST(Construction, DecodesCutShortAreNotShared) {
  const auto order = concave_order();
  auto own = build(order);
  EventClock::arm(UINT64_MAX, true);
  ASSERT_TRUE(build_irregular_refined_problem(order, nullptr, nullptr, std::chrono::minutes(1), std::nullopt, nullptr,
                                              false, BuildOptions{&EventClock::now, &fixed_keys}));
  const std::uint64_t whole = EventClock::reads;
  ASSERT_GT(whole, 10u);
  std::uint64_t redecoded = 0;
  for (const bool jumps : {true, false}) {
    for (std::uint64_t at = 2; at < whole; at += 3) {
      SCOPED_TRACE(std::to_string(at) + (jumps ? " deadline" : " cancel"));
      auto stop = std::make_shared<std::atomic<bool>>(false);
      const auto decodes = std::make_shared<ConstructionDecodes>();
      EventClock::arm(at, jumps, stop.get());
      (void)build_irregular_refined_problem(order, stop, nullptr, std::chrono::minutes(1), std::nullopt, nullptr, false,
                                            BuildOptions{&EventClock::now, &fixed_keys, nullptr, decodes});
      const bool kept = decodes->has(true);
      const std::uint64_t decoded = decodes->selected_baseline_decodes();
      // Whatever was kept starts a later problem exactly as its own decodes would.
      auto later = build_irregular_refined_problem(order, nullptr, nullptr, std::nullopt, std::nullopt, nullptr, false,
                                                   BuildOptions{&still_clock, &fixed_keys, nullptr, decodes});
      ASSERT_TRUE(later) << later.error().message();
      expect_alike(*own, **later);
      EXPECT_EQ(decodes->selected_baseline_decodes(), decoded + (kept ? 0 : 1));
      if (!kept && decoded > 0) ++redecoded;
    }
  }
  EXPECT_GT(redecoded, 0u);
}

TEST(Materialisation, NumbersTableAndIncumbent) {
  auto p = build(concave_order());
  const auto inc = p->read_irregular_incumbent();
  const auto n0 = p->next_materialisation();
  auto a = p->materialize_irregular_state(inc.layout.result);
  auto b = p->materialize_irregular_state(inc.layout.result);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a->materialisation, *b->materialisation);
  EXPECT_EQ(p->next_materialisation(), n0 + 2);
  // A tie does not replace the incumbent; its state alone reads the same without its layout.
  EXPECT_TRUE(p->read_irregular_incumbent().state == inc.state);
  EXPECT_TRUE(p->read_irregular_incumbent_state() == inc.state);
  // A materialised state's evaluation comes from the table: only the request is counted.
  const auto requests = p->decode_requests(), decodes = p->decoder_evaluations();
  auto ev = p->evaluate_irregular_state(*a);
  EXPECT_EQ(p->decode_requests(), requests + 1);
  EXPECT_EQ(p->decoder_evaluations(), decodes);
  EXPECT_EQ(ev->score, inc.score);
  // A result naming an unknown instance yields nothing and takes no number.
  IrregularSolveResult bad = inc.layout.result;
  bad.sheets[0].placements[0].part_instance_id = "nobody#1";
  EXPECT_FALSE(p->materialize_irregular_state(bad));
  EXPECT_EQ(p->next_materialisation(), n0 + 2);
}

TEST(Evaluation, PinnedSheetsAreMeasuredAndCheckedThemselves) {
  auto p = build(squares_order(3));
  const auto inc = p->read_irregular_incumbent();
  ASSERT_EQ(inc.layout.result.sheets.size(), 3u);
  // The sheets in another order, renumbered: measured and validated from the sheets alone.
  auto sheets = inc.layout.result.sheets;
  std::swap(sheets[0], sheets[2]);
  renumber_result_sheets(sheets);
  IrregularProblemState s;
  s.pinned_sheets = std::make_shared<const SheetList>(sheets);
  auto ev = p->evaluate_irregular_state(s);
  ASSERT_TRUE(ev->layout);
  EXPECT_TRUE(ev->score.valid);
  EXPECT_EQ(ev->layout->result.sheets, sheets);
  EXPECT_TRUE(ev->layout->result.unplaced_part_ids.empty());
  // Sheets that leave a square off are not passed as the initial layout's complete result.
  sheets.pop_back();
  IrregularProblemState t;
  t.pinned_sheets = std::make_shared<const SheetList>(sheets);
  auto bad = p->evaluate_irregular_state(t);
  EXPECT_FALSE(bad->layout);
  EXPECT_FALSE(bad->score.valid);
}


// The engine's target test answers for the state it is given, not for the incumbent: with the
// incumbent at the target, a state that decodes to nothing has not reached it.
TEST(TargetTest, AnswersForTheStateGiven) {
  auto p = build(squares_order(1));
  const auto s0 = p->initial_irregular_state();
  ASSERT_TRUE(p->irregular_state_target_reached(s0));
  IrregularProblemState nothing = s0;
  nothing.decode_order.instance_order.clear();
  nothing.decode_order.orientation_orders.clear();
  EXPECT_FALSE(p->evaluate_irregular_state(nothing)->layout);
  EXPECT_FALSE(refined_engine::engine_target_test(*p, nothing));
  EXPECT_TRUE(refined_engine::engine_target_test(*p, s0));
  EXPECT_TRUE(p->target_reached());  // the incumbent's answer is unchanged
}

// The progress sink runs with no lock of the problem held: a sink that waits for another
// thread's evaluation of the very state being reported returns instead of blocking on its cell.
TEST(Evaluation, ProgressSinkRunsWithTheCellReleased) {
  std::atomic<bool> armed{false};
  IrregularProblemState probe;
  const IrregularRefinedProblem* problem = nullptr;
  std::vector<bool> inner_found_layout;
  auto sink = std::make_shared<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>(
      [&](const nesting_irregular::IrregularSearchDiagnostics&) {
        if (!armed.exchange(false)) return;
        std::thread other([&] { inner_found_layout.push_back(problem->evaluate_irregular_state(probe)->layout != nullptr); });
        other.join();
      });
  auto built = build_irregular_refined_problem(concave_order(), nullptr, sink, std::nullopt, std::nullopt, nullptr,
                                               false, BuildOptions{&still_clock, &fixed_keys});
  ASSERT_TRUE(built) << built.error().message();
  problem = built->get();
  probe = problem->initial_irregular_state();
  ASSERT_TRUE(problem->apply_local_move(probe, LocalMove::of(LocalMoveKind::SwapPositions, 0, 7)));
  ASSERT_LT(problem->decoder_evaluations(), 3u);  // the next decode is reported
  const auto hits = problem->state_cache_hits();
  armed.store(true);
  auto ev = problem->evaluate_irregular_state(probe);
  ASSERT_EQ(inner_found_layout.size(), 1u);
  EXPECT_EQ(inner_found_layout[0], ev->layout != nullptr);
  EXPECT_EQ(problem->state_cache_hits(), hits + 1);  // the other thread was answered from the cell
}

}  // namespace
