// The box problem: incumbent, known states, element and move keys, guided moves, the target.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "packing_refined/problem.hpp"
#include "packing_refined/seeds.hpp"
#include "refined_engine/engine.hpp"

namespace {

using namespace refined_box_test;
using refined_engine::OperatorKey;

// The id is the operator number: 1 moves copies, 2 sets orientations, 3 sets rules, 5 swaps
// container types and 6 is the physical move.
OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, id); }

TEST(Incumbent, FirstOfEqualObjectivesStaysAndEveryLayoutCounts) {
  const auto p = mixed_order();
  auto ctx = context_for(p, 100);
  BoxSearchProblem problem(*ctx);
  const auto seeds = build_refined_box_seeds(p);
  // Evaluating also records the state as incumbent: nothing else in the test does so, yet
  // best_state later returns this very result object.
  auto a = problem.evaluate_packing_program(seeds[0]);
  ASSERT_TRUE(a);
  // A copy of the same layout under another result object: equal objective, does not replace.
  BoxSearchState twin{seeds[1], share_box_result(*a->result)};
  (void)problem.record_box_incumbent(twin);
  // The pointers are compared because the contents are equal; a comparison by value could not tell
  // whether the twin had replaced the first state.
  EXPECT_EQ(problem.best_state().result.get(), a->result.get());
  // Layouts are counted by their content, so a second result object with the same layout adds
  // nothing.
  EXPECT_EQ(problem.distinct_layout_count(), 1u);
  // Known: the very cached object, not an equal one.
  EXPECT_TRUE(problem.is_known_packing_program(*a));
  EXPECT_FALSE(problem.is_known_packing_program(BoxSearchState{seeds[0], share_box_result(*a->result)}));
  std::vector<std::uint64_t> keys;
  problem.element_keys(twin, keys);
  // The twin's result is not the cached object for its program, so it yields no keys and cannot
  // feed key statistics.
  EXPECT_TRUE(keys.empty());
  problem.element_keys(*a, keys);
  // A layout of n copies gives 2n - 1 keys, for example nine keys for five copies.
  EXPECT_EQ(keys.size(), ctx->copy_count() + ctx->copy_count() - 1);
}

TEST(Incumbent, PromotionPicksTheBestCachedAndBreaksTiesByProgram) {
  const auto p = copies_order(12);
  auto ctx = context_for(p, 100);
  BoxSearchProblem problem(*ctx);
  const auto seeds = build_refined_box_seeds(p);
  // Decoding through the context fills the cache without going through the problem, so no
  // incumbent has been recorded when the promotion starts.
  for (const auto& s : seeds) (void)decode_packing_program_cached(*ctx, s);
  problem.promote_best_cached_evaluation();
  const BoxSearchState best = problem.best_state();
  ASSERT_TRUE(best.result);
  for (const auto& [prog, r] : ctx->evaluation_cache) {
    const BoxObjective o = box_result_objective(*r), b = box_result_objective(*best.result);
    EXPECT_FALSE(box_result_is_better(o, b));
    if (o == b) {
      // Among equal objectives the smallest program by packing_program_less must win. This makes
      // the promoted state independent of the order in which the cache is walked.
      EXPECT_FALSE(packing_program_less(prog, best.program));
    }
  }
}

TEST(Keys, OperatorKeysMoveKeysAndAspectClasses) {
  // Two copies of a cube and a single container type keep the container-order operator out of the
  // first key lists and make the hashes below easy to follow.
  const auto one = order_of({box_type("a", {2, 2, 2}, 2)}, {container_type("c", {9, 9, 9})});
  auto ctx = context_for(one);
  BoxSearchProblem problem(*ctx);
  std::vector<OperatorKey> keys;
  const auto known = problem.evaluate_packing_program(identity_packing_program(one));
  ASSERT_TRUE(known);
  problem.local_family_keys(*known, keys);  // the physical test fails: no expansions allowed
  // The order of the keys is part of the expectation, since the vectors are compared element by
  // element: orientations come before copy moves, and copy moves before rules.
  const std::vector<OperatorKey> base = {refined_engine::kGuidedKey, adapter(2), adapter(1), adapter(3),
                                         refined_engine::kRandomKey};
  EXPECT_EQ(keys, base);
  keys.clear();
  problem.local_family_keys(BoxSearchState{}, keys);  // not from the cache: recombination only
  EXPECT_EQ(keys, std::vector<OperatorKey>{refined_engine::kRandomKey});
  problem.physical_limit.store(10);
  keys.clear();
  problem.local_family_keys(BoxSearchState{}, keys);
  // With expansions allowed, a state without a cached result also gets the physical key, and it
  // stands before the Random key. For a known state the same key comes after it.
  EXPECT_EQ(keys, (std::vector<OperatorKey>{adapter(6), refined_engine::kRandomKey}));
  keys.clear();
  problem.local_family_keys(*known, keys);
  auto with6 = base;
  with6.push_back(adapter(6));
  EXPECT_EQ(keys, with6);
  // The used count now equals the limit of 10, so the physical operator has no expansions left and
  // lists no move.
  problem.physical_count.store(10);
  EXPECT_TRUE(problem.box_moves(known->program, adapter(6), nullptr, 0).empty());
  // A second container type is what makes operator 5 useful. Its key goes at the end, and the
  // physical key is absent because this second problem was given no expansions.
  auto two = one;
  two.containers.push_back(container_type("d", {8, 8, 8}));
  auto ctx2 = context_for(two);
  BoxSearchProblem problem2(*ctx2);
  keys.clear();
  const auto known2 = problem2.evaluate_packing_program(identity_packing_program(two));
  ASSERT_TRUE(known2);
  problem2.local_family_keys(*known2, keys);
  auto with5 = base;
  with5.push_back(adapter(5));
  EXPECT_EQ(keys, with5);

  // A box with equal sides has class 2. The expected hashes below feed in this value, because both
  // copies of box a are 2 × 2 × 2.
  EXPECT_EQ(aspect_class(box_type("cube", {5, 5, 5}, 1)), 2u);
  EXPECT_EQ(aspect_class(box_type("rod", {1, 1, 10}, 1)), 8u);
  // A relocation without rule and an exchange share code 1 and differ in their last byte.
  const std::uint64_t swap = box_move_key(*ctx, PackingMove::swap_copies(0, 1));
  const std::uint64_t reloc = box_move_key(*ctx, PackingMove::relocate(0, 0, false, 0));
  EXPECT_NE(swap, reloc);
  // The expected key is rebuilt from its parts. Both copies enter through their aspect class 2 and
  // not through their numbers, so exchanges of boxes with the same classes share one key.
  Fnv64 h;
  h.byte(2);
  h.u16(1);
  h.u64(2);
  h.u64(2);
  // The last byte is written out as a xor followed by a multiplication, one more step of the same
  // kind of hash. The 0 marks an exchange; the relocation below has a 6 in the same place.
  EXPECT_EQ(swap, (h.h ^ 0) * kMixPrime);
  Fnv64 r;  // f = aspect class 2, g = position 0 × 4 ÷ 2 copies
  r.byte(2);
  r.u16(1);
  r.u64(2);
  r.u64(0);
  EXPECT_EQ(reloc, (r.h ^ 6) * kMixPrime);
  // The key of the physical move is fixed as a literal, so a change to what is hashed shows up
  // here even if the other expectations are rebuilt along with it.
  EXPECT_EQ(box_move_key(*ctx, PackingMove::physical()), 0x15e8a3188e616012ULL);
}

TEST(GuidedMoves, AnchorsOfACopyAtTheFront) {
  // Five types with one copy each make copy numbers, types and positions coincide in the identity
  // program, so the targets can be read as plain positions.
  const auto p = order_of({box_type("a", {2, 2, 2}, 1), box_type("b", {3, 2, 2}, 1), box_type("c", {4, 2, 2}, 1),
                           box_type("d", {5, 2, 2}, 1), box_type("e", {6, 2, 2}, 1)},
                          {container_type("c", {30, 30, 30})});
  auto ctx = context_for(p);
  BoxSearchProblem problem(*ctx);
  PackingProgram prog = identity_packing_program(p);
  prog.rule = 4;
  const BoxGuidance g{0};
  const auto moves = problem.box_moves(prog, refined_engine::kGuidedKey, &g, 0);
  ASSERT_EQ(moves.size(), 3u);
  // The guided copy already stands at position 0, where a relocation would change nothing. The
  // three anchors therefore lie at positions 1, 2 and 3.
  const std::uint64_t targets[] = {1, 2, 3};
  // The first and third moves carry the program's own rule 4, and the second switches to rule 10.
  // The rule is carried in the move even when it equals the current one.
  const std::uint8_t rules[] = {4, 10, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(moves[i].move.kind, PackingMoveKind::Relocate);
    EXPECT_EQ(moves[i].move.b, targets[i]);
    EXPECT_TRUE(moves[i].move.with_rule);
    EXPECT_EQ(moves[i].move.rule, rules[i]);
    EXPECT_EQ(moves[i].score, 100);
  }
  // Without guidance the Random key takes operator 4 and is credited to Guided.
  const auto plain = problem.box_moves(prog, refined_engine::kRandomKey, nullptr, 0);
  // The Random key yields a single move per call, where the guided list above has three.
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain[0].move.with_rule);
  EXPECT_EQ(plain[0].key.family, refined_engine::kGuidedKey.family);
}

// The target is the baseline's certification test, which does not consult the validation
// flag; otherwise the target test answers whether the work has run out.
TEST(Target, CompleteCheapestSingleContainerWhateverItsValidation) {
  // The box fills either container completely, so the two types differ just in cost: 5 is the
  // cheapest and 7 is not.
  const auto p = order_of({box_type("a", {10, 10, 10}, 1)},
                          {container_type("c", {10, 10, 10}, 1, 5), container_type("d", {10, 10, 10}, 1, 7)});
  auto ctx = context_for(p);
  // The result is set up by hand without containers or placements, so the answer has to come from
  // the flags and metrics alone.
  BoxResult r;
  r.validation.valid = true;
  r.complete = true;
  r.metrics.used_containers = 1;
  r.metrics.cost_micros = 5;
  EXPECT_TRUE(box_target_reached(*ctx, r));
  r.validation.valid = false;
  EXPECT_TRUE(box_target_reached(*ctx, r));
  struct Case {
    const char* name;
    void (*change)(BoxResult&);
  };
  const Case misses[] = {
      {"incomplete", [](BoxResult& x) { x.complete = false; }},
      {"two containers", [](BoxResult& x) { x.metrics.used_containers = 2; }},
      {"the dearer type", [](BoxResult& x) { x.metrics.cost_micros = 7; }},
      {"unused volume", [](BoxResult& x) { x.metrics.unused_volume = 1; }},
  };
  for (const Case& c : misses) {
    SCOPED_TRACE(c.name);
    // Each row starts again from the result that meets the test and changes one field. A miss can
    // then be traced to that one condition.
    BoxResult m = r;
    c.change(m);
    EXPECT_FALSE(box_target_reached(*ctx, m));
  }
  // The hook asks about the incumbent: an invalid one that meets the test ends the run too.
  BoxSearchProblem problem(*ctx);
  (void)problem.record_box_incumbent(BoxSearchState{PackingProgram{}, share_box_result(r)});
  EXPECT_TRUE(problem.target_reached());
  // Reaching the target through the incumbent leaves the engine's stop flag alone. The flag
  // belongs to the other reason for ending, work that has run out, as the next test shows.
  EXPECT_FALSE(problem.engine_stop->load());
}

TEST(Target, WorkRunOutEndsTheRun) {
  const auto p = order_of({box_type("a", {10, 10, 10}, 1)}, {container_type("c", {10, 10, 10}, 1, 5)});
  struct Case {
    const char* name;
    void (*exhaust)(BoxSearchContext&, platform::CancelFlag&);
  };
  const Case cases[] = {
      {"work left", [](BoxSearchContext&, platform::CancelFlag&) {}},
      {"budget spent", [](BoxSearchContext& c, platform::CancelFlag&) { c.stage_limit.store(0); }},
      {"cancelled", [](BoxSearchContext&, platform::CancelFlag& f) { f.store(true); }},
      {"search deadline passed",
       [](BoxSearchContext& c, platform::CancelFlag&) { set_stage_deadline(c, Clock::now()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is shared with the context, so setting it in a row has the same effect as a
    // cancellation from outside.
    const auto cancel = std::make_shared<platform::CancelFlag>(false);
    auto ctx = context_for(p, 64, cancel);
    c.exhaust(*ctx, *cancel);
    BoxSearchProblem problem(*ctx);
    // The string_view makes this a comparison of characters; comparing the plain pointers would
    // depend on how the literals are stored.
    const bool exhausted = std::string_view(c.name) != "work left";
    // No incumbent meets the target here: only the work test can answer true.
    EXPECT_EQ(problem.target_reached(), exhausted);
    // When the work has run out, target_reached also raises the stop flag, so asking the question
    // has a side effect that other readers of the flag see.
    EXPECT_EQ(problem.engine_stop->load(), exhausted);
  }
  // Past the run's deadline the first test latches the time limit and answers true.
  auto late = make_box_search_context(p, {nullptr, Clock::now() - std::chrono::seconds(1)}, 64);
  // The admitted count is put at zero so that the whole budget of 64 is free and just the passed
  // deadline can end the work.
  late->admitted.store(0);
  BoxSearchProblem problem(*late);
  // Building the problem does not look at the clock: the latch is still 0 here and becomes 1
  // through the call below.
  EXPECT_EQ(late->deadline_reached.load(), 0);
  EXPECT_TRUE(problem.target_reached());
  EXPECT_EQ(late->deadline_reached.load(), 1);
}

// The run's best element keys follow the incumbent by intersection: the first best fills them,
// every later best keeps only the keys it shares.
TEST(ElementKeys, IncumbentChangesIntersect) {
  const auto p = mixed_order();
  auto ctx = context_for(p, 100);
  BoxSearchProblem problem(*ctx);
  const auto seeds = build_refined_box_seeds(p);
  auto a = problem.evaluate_packing_program(seeds[0]);
  // The tenth seed is taken to get a layout other than the first one's; the expected intersection
  // is worked out from both key lists, whatever they share.
  auto b = problem.evaluate_packing_program(seeds[9]);
  ASSERT_TRUE(a && b);
  std::vector<std::uint64_t> ka, kb;
  problem.element_keys(*a, ka);
  problem.element_keys(*b, kb);
  // The expectation is computed apart from the engine. If the first best had keys 1, 2, 3 and the
  // next 2, 3, 4, the engine should be left with 2 and 3.
  std::set<std::uint64_t> sa(ka.begin(), ka.end()), common;
  for (auto k : kb)
    if (sa.contains(k)) common.insert(k);
  refined_engine::BestKeys best;
  refined_engine::engine_state_element_keys(problem, *a, best);
  EXPECT_EQ(best.keys, sa);
  refined_engine::engine_state_element_keys(problem, *b, best);
  EXPECT_EQ(best.keys, common);
  // The first fill counts as an update as well, so two incumbents make two updates.
  EXPECT_EQ(best.updates, 2u);
}

TEST(Context, MissingItemReferenceIsAFaultNotACrash) {
  auto ctx = context_for(mixed_order());
  // An unknown id and a copy number past the end both raise BoxSolveFault, which callers can
  // catch, in place of an out-of-range read.
  EXPECT_THROW((void)ctx->copy_number(ItemRef{"nope", 0}), BoxSolveFault);
  EXPECT_THROW((void)ctx->copy_item(99), BoxSolveFault);
}

}  // namespace

namespace {

// An invalid layout ranks after every valid one in the engine's entry order, whatever its
// metrics say (no score of its own can put it first).
TEST(EngineOrder, InvalidLayoutsRankLast) {
  const auto p = mixed_order();
  auto ctx = context_for(p, 100);
  BoxSearchProblem problem(*ctx);
  auto good = problem.evaluate_packing_program(identity_packing_program(p));
  ASSERT_TRUE(good);
  // The copy keeps the cached result unchanged, so the good entry below is still judged on its
  // real metrics.
  BoxResult forged = *good->result;
  forged.validation.valid = false;
  forged.metrics.packed_items = 1000;  // would win on its words
  forged.metrics.unused_volume = 0;
  std::vector<refined_engine::EngineEntry<BoxSearchProblem>> entries;
  // The last argument is stored as the entry's origin. It identifies the entries after sorting: 0
  // is the forged one, 1 the valid one and 2 the one without a result.
  entries.push_back(refined_engine::engine_candidate_identity(
      problem, BoxSearchState{good->program, share_box_result(forged)}, 16, 0));
  entries.push_back(refined_engine::engine_candidate_identity(problem, *good, 16, 1));
  entries.push_back(refined_engine::engine_candidate_identity(problem, BoxSearchState{}, 16, 2));
  refined_engine::sort_entries(problem, entries);
  EXPECT_EQ(entries[0].origin, 1u);
  EXPECT_EQ(entries[0].evaluation, box_result_objective(*good->result));
  // The forged metrics are not used at all: an invalid layout gets the same fixed objective as a
  // state without a result. The two therefore tie, and the test does not say which of them comes
  // first.
  EXPECT_EQ(entries[1].evaluation, kInvalidObjective);
  EXPECT_EQ(entries[2].evaluation, kInvalidObjective);
}

}  // namespace

namespace {

TEST(EliteDescriptor, FourMetricsOfTheLayout) {
  auto p = mixed_order();
  // The entrance is set because the descriptor's third value is the free volume at the entrance,
  // an optional metric that the expectation below dereferences.
  p.entrance = EntranceFace::x_max;
  auto ctx = context_for(p, 100);
  BoxSearchProblem problem(*ctx);
  auto st = problem.evaluate_packing_program(identity_packing_program(p));
  ASSERT_TRUE(st);
  std::vector<std::int64_t> d;
  problem.elite_descriptor(*st, d);
  const auto& m = st->result->metrics;
  ASSERT_TRUE(m.entrance_free_volume.has_value());
  // The order of the four values is fixed: packed items, used containers, free volume at the
  // entrance, extent volume. Swapping two would still compile, as they share one type.
  EXPECT_EQ(d, (std::vector<std::int64_t>{static_cast<std::int64_t>(m.packed_items),
                                          static_cast<std::int64_t>(m.used_containers),
                                          static_cast<std::int64_t>(*m.entrance_free_volume),
                                          static_cast<std::int64_t>(m.occupied_extent_volume)}));
  d.clear();
  // A state without a result adds nothing to the vector, so an empty descriptor means that there
  // was no layout to describe.
  problem.elite_descriptor(BoxSearchState{}, d);
  EXPECT_TRUE(d.empty());
}

}  // namespace

namespace {

using namespace refined_box_test;
using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;

// The engine key of a Guided move by its kind; moves under any other key keep it. Exchanges carry
// their two copy keys, orientation moves the element key they would give the state.
TEST(EntryMoves, GuidedMovesTakeTheKeyOfTheirKind) {
  auto ctx = context_for(mixed_order());
  BoxSearchProblem problem(*ctx);
  const auto adapter = [](std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); };
  struct Row {
    const char* name;
    PackingMove move;
    OperatorKey key;
  };
  const Row rows[] = {
      {"exchange", PackingMove::swap_copies(0, 3), adapter(1)},
      {"orientation", PackingMove::set_orientation(1, 2), adapter(2)},
      {"container order", PackingMove::swap_container_types(0, 1), adapter(5)},
      {"rule", PackingMove::set_rule(4), adapter(3)},
      {"relocation", PackingMove::relocate(2, 0, false, 0), adapter(1)},
      {"relocation with rule", PackingMove::relocate(2, 0, true, 9), OperatorKey::of(OperatorFamilyTag::Guided, 1)},
      {"physical", PackingMove::physical(), adapter(6)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The incoming key is Guided with id 4. Six of the seven kinds turn into an Adapter key; a
    // relocation with a rule stays Guided, but its id becomes 1.
    const OperatorKey k = problem.move_operator_key(r.move, OperatorKey::of(OperatorFamilyTag::Guided, 4));
    EXPECT_EQ(k.family, r.key.family);
    EXPECT_EQ(k.adapter_id, r.key.adapter_id);
    EXPECT_EQ(problem.move_operator_key(r.move, adapter(3)), adapter(3));
  }
  const auto pair = problem.move_element_keys(PackingMove::swap_copies(0, 3));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, box_copy_key(0));
  EXPECT_EQ(pair->second, box_copy_key(3));
  // A relocation moves one copy and has no partner, so there is no pair of keys to return.
  EXPECT_FALSE(problem.move_element_keys(PackingMove::relocate(0, 3, false, 0)));
  // The expected key hashes a byte 3, then copy 1, then orientation 2. It must match the element
  // key of a state that has this orientation, or the move could not be compared with the
  // incumbent.
  Fnv64 h;
  h.byte(3);
  h.u64(1);
  h.u64(2);
  EXPECT_EQ(problem.move_incumbent_key(PackingMove::set_orientation(1, 2)), std::optional<std::uint64_t>(h.h));
  EXPECT_FALSE(problem.move_incumbent_key(PackingMove::swap_copies(0, 3)));
  // This is checked at compile time, so switching the policy off stops the build and not just this
  // test.
  static_assert(BoxSearchProblem::policies.entry_moves_then_step);
}

}  // namespace

namespace {

using packing_refined::BoxSearchProblem;

// The engine's switches as the box instance sets them (each switch's effect is tested with the
// engine's own problems).
TEST(EngineInstance, PolicySwitchesOfTheBoxInstance) {
  namespace re = refined_engine;
  using P = BoxSearchProblem;
  // The expected values are written out by hand and not derived, so a switch that is flipped in
  // the problem type fails under its own name.
  struct Row {
    const char* name;
    bool value;
    bool expected;
  };
  // One row is not a member of policies: the partner operator is a trait computed from the problem
  // type itself, and it must answer false.
  const Row rows[] = {
      {"entry_moves_then_step", P::policies.entry_moves_then_step, true},
      {"guided_operators_whole_budget", P::policies.guided_operators_whole_budget, true},
      {"operator_answers_ignored", P::policies.operator_answers_ignored, true},
      {"partner operator", re::HasPartnerOperator<P>, false},
      {"step_candidates_paired", P::policies.step_candidates_paired, true},
      {"band_keeps_best_by_rank", P::policies.band_keeps_best_by_rank, true},
      {"migration_band_by_rank", P::policies.migration_band_by_rank, true},
      {"run_results_by_run_index", P::policies.run_results_by_run_index, true},
      {"recency_bonus_signed", P::policies.recency_bonus_signed, true},
      {"learning_feeds_empty_lists", P::policies.learning_feeds_empty_lists, true},
      {"outcome_counts_need_guidance", P::policies.outcome_counts_need_guidance, true},
      {"current_counts_need_guidance", P::policies.current_counts_need_guidance, true},
      {"pending_keys_sourced", P::policies.pending_keys_sourced, true},
      {"commit_move_limit", P::policies.commit_move_limit, true},
      {"sequential_runs", P::policies.sequential_runs, true},
      {"element_keys_accumulate", P::policies.element_keys_accumulate, false},
      {"steps_take_move_keys", P::policies.steps_take_move_keys, false},
      {"pair_answers_unread", P::policies.pair_answers_unread, false},
      {"partner_origins_first_id", P::policies.partner_origins_first_id, false},
      {"elite_representatives_after_core", P::policies.elite_representatives_after_core, false},
      {"reinjection_distinct_geometries", P::policies.reinjection_distinct_geometries, false},
      {"migration_by_evaluation", P::policies.migration_by_evaluation, false},
      {"move_outcomes_graded", P::policies.move_outcomes_graded, false},
      {"escapes_count_iterations", P::policies.escapes_count_iterations, false},
      {"refused_moves_uncounted", P::policies.refused_moves_uncounted, false},
      {"elite_capacity_capped", P::policies.elite_capacity_capped, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.value, r.expected);
  }
}

}  // namespace

namespace {

using namespace refined_box_test;

// An improvement that changes nothing still evaluates its final program: one more cache hit.
TEST(Improvement, TheFinalProgramIsEvaluatedEvenWhenUnchanged) {
  const auto p = copies_order(8);
  auto ctx = context_for(p, 100);
  BoxSearchProblem problem(*ctx);
  auto s = problem.evaluate_packing_program(build_refined_box_seeds(p)[0]);
  ASSERT_TRUE(s);
  // The counters are read after the first evaluation, which already put the program in the cache;
  // the checks below measure the change from here.
  const std::uint64_t hits = ctx->cache_hits.load(), decodes = ctx->decoder_evaluations.load();
  const auto out = problem.improve_state(*s, refined_engine::ImproveLimits{0, std::nullopt, std::nullopt, 0, 0, 0},
                                         refined_engine::ImproveContext{});
  EXPECT_EQ(out.evaluations, 0u);
  EXPECT_EQ(out.state.program, s->program);
  // The same result object comes back, not an equal copy. The state therefore still counts as
  // known, which depends on the identity of the cached object.
  EXPECT_EQ(out.state.result.get(), s->result.get());
  EXPECT_EQ(ctx->decoder_evaluations.load(), decodes);
  // The single extra hit is the closing evaluation. It goes through the cache, so it costs no
  // decode and is not part of the reported evaluations.
  EXPECT_EQ(ctx->cache_hits.load(), hits + 1);
}

}  // namespace
