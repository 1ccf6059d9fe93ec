// Moves of the layout search: their text, the refusals and effects of each, the geometric
// actions, the priorities and keys, the local improvement and the perturbation.
#include <gtest/gtest.h>

#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
namespace mv = nesting_refined::move;
namespace act = nesting_refined::action;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

namespace {

// Builds the problem that one test owns. The result of the build is dereferenced unchecked, so the
// project passed in must be one that builds. The tests read counters through `diag` and compare
// some with exact numbers, so a test that shared its problem with another would have to count the
// other's moves too.
std::unique_ptr<nr::RefinedLayoutProblem> make(const nesting_core::NestingProjectWire& p, bool physical = false) {
  return std::move(*nr::test::build_still_problem(p, nullptr, nullptr, physical, true, {}));
}

// The plain starting point of most tests: instances in numeric order, none turned, no directives,
// the default stock order and no physical layout. Position and instance number coincide here, so
// an expected order such as {1, 2, 3, 4, 5, 0} shows directly which part went where.
nr::RefinedLayoutState identity_state(const nr::RefinedLayoutProblem& p) {
  nr::RefinedLayoutState s;
  for (std::uint64_t i = 0; i < p.n(); ++i) s.order.push_back(i);
  // Turns and directives are indexed by instance, not by position in the order, so both need n
  // entries even when nothing is set.
  s.rotated.assign(p.n(), 0);
  s.directives.assign(p.n(), nr::PlacementDirective::none());
  s.stock_order = p.rect_default_stock_order();
  return s;
}

// Six instances: A#1..A#3 may turn, B#1..B#3 may not; two stock types.
const auto kOrder = project({stock("S", 200, 200), stock("T", 300, 100)},
                            {part("A", 40, 30, 3, true), part("B", 50, 20, 3, false)});

}  // namespace

TEST(Moves, TextForm) {
  // An anchor is optional and prints as Some(9) or None, while the decoder is given as a number
  // and printed by name.
  const std::pair<nr::RefinedLayoutMove, std::string> cases[] = {
      {mv::Swap{3, 7}, "Swap { left: 3, right: 7 }"},
      {mv::Geometry{act::Compact{2, 0}}, "Geometry(Compact { sheet: 2, axis: 0 })"},
      {mv::Geometry{act::Rebuild{4, {1, true, 8, false}}},
       "Geometry(Rebuild { suffix: 4, choice: ConstructionChoice { axis: 1, patterns: true, beam_width: 8, "
       "reduce_sheets: false } })"},
      {mv::ChangeDecoder{1}, "ChangeDecoder { decoder: SkylineBottomLeft }"},
      {mv::PlaceAdjacent{4, 2, false, nr::Side::Right}, "PlaceAdjacent { part: 4, partner: 2, before: false, side: Right }"},
      {mv::TargetGap{5, 1, 12, 480, 0, true, 9},
       "TargetGap { part: 5, target_sheet: 1, gap_id: 12, x: 480, y: 0, rotated: true, anchor: Some(9) }"},
      {mv::EjectFromSheet{5, 2, 0, std::nullopt}, "EjectFromSheet { part: 5, weak_sheet: 2, target_sheet: 0, anchor: None }"},
  };
  for (const auto& [m, text] : cases) EXPECT_EQ(nr::move_text(m), text);
  nr::RectMoveSet set;
  // `insert` answers whether the move was there already, the reverse of what a standard set
  // reports: false for a new move, true for a repeat. The operands count in their order, so
  // Swap{2, 1} is new although it exchanges the same two positions as Swap{1, 2}.
  EXPECT_FALSE(set.insert(mv::Swap{1, 2}));
  EXPECT_TRUE(set.insert(mv::Swap{1, 2}));
  EXPECT_FALSE(set.insert(mv::Swap{2, 1}));
}

TEST(Moves, RefusalsLeaveTheStateAsItWas) {
  auto p = make(kOrder);
  const auto s = identity_state(*p);
  // There are six instances, so 5 is the last valid index and 6 the first one outside. The table
  // mixes moves that are malformed, moves that the part forbids and moves that would change
  // nothing; all of them are answered with the same false.
  const nr::RefinedLayoutMove refused[] = {
      mv::Swap{1, 1},
      mv::Swap{0, 6},
      mv::Relocate{2, 2},
      mv::RelocateBlock{4, 2, 9},  // the block already stands at the end
      mv::RelocateBlock{5, 2, 0},  // overruns the order
      mv::RelocateBlock{0, 0, 3},
      mv::ToggleRotation{3},       // B may not turn
      mv::ToggleRotation{6},
      mv::Reverse{2, 2},
      mv::ChangeDecoder{0},
      mv::SwapStockPreference{0, 0},
      mv::PlaceAdjacent{1, 1, true, nr::Side::Left},
      mv::TargetGap{3, 0, 0, 0, 0, true, std::nullopt},  // turned, but B may not turn
      mv::TargetGap{1, 0, 0, 0, 0, false, 1},            // anchored to itself
      mv::ClearDirective{2},
      mv::EjectionChain{2, 2, 0, std::nullopt},
      mv::RelocateContactBlock{1, 1, 2},
  };
  for (const auto& m : refused) {
    // Each move gets a fresh copy, so that a partial write by one cannot hide in or spoil the
    // next. Comparing the whole state catches a move that writes something before it finds out
    // that it must refuse.
    auto t = s;
    EXPECT_FALSE(p->apply_rect_layout_move(t, m)) << nr::move_text(m);
    EXPECT_EQ(t, s) << nr::move_text(m);
  }
}

TEST(Moves, EffectsOnTheDecisions) {
  auto p = make(kOrder);
  auto s = identity_state(*p);
  auto t = s;
  // The part is taken out first and then inserted: without 0 five entries remain, and index 5 is
  // the end of those.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::Relocate{0, 5}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 0}));
  t = s;
  // Lifting the block 1, 2 leaves 0, 3, 4, 5. The destination 9 lies beyond these four and is
  // taken as the end, not refused.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::RelocateBlock{1, 2, 9}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{0, 3, 4, 5, 1, 2}));
  t = s;
  // Both bounds are included: positions 1 to 4 turn from 1, 2, 3, 4 into 4, 3, 2, 1.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::Reverse{1, 4}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{0, 4, 3, 2, 1, 5}));
  t = s;
  // Aligning to a cut changes two things: part 0 moves right behind its partner 4, and it gets an
  // adjacency directive whose side follows from the axis, here Bottom for Vertical.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::AlignCut{0, 4, nr::Axis::Vertical}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{1, 2, 3, 4, 0, 5}));
  EXPECT_EQ(t.directives[0], nr::PlacementDirective::adjacent(4, nr::Side::Bottom));
  // Already after the partner with the same directive: nothing new; another side: only that.
  EXPECT_FALSE(p->apply_rect_layout_move(t, mv::PlaceAdjacent{0, 4, false, nr::Side::Bottom}));
  // The order is already right, yet the move counts as applied, because a changed directive alone
  // is a change.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::PlaceAdjacent{0, 4, false, nr::Side::Top}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{1, 2, 3, 4, 0, 5}));
  t = s;
  // Without an anchor the ejected part goes to the end of the order, and the target sheet becomes
  // its preferred sheet. The same move again finds both in place and is refused.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::EjectFromSheet{2, 0, 1, std::nullopt}));
  EXPECT_EQ(t.order.back(), 2u);
  EXPECT_EQ(t.directives[2], nr::PlacementDirective::preferred_sheet(1));
  EXPECT_FALSE(p->apply_rect_layout_move(t, mv::EjectFromSheet{2, 0, 1, std::nullopt}));
  t = s;
  // Parts 4 and 1 were not neighbours. They are gathered in the order given, 4 before 1, and put
  // at the front; the others keep their relative order.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::RelocateContactBlock{4, 1, 0}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{4, 1, 0, 2, 3, 5}));
  t = s;
  // With an anchor the part goes right behind it, here behind 5 and so to the end. The turn is
  // set, not toggled: otherwise the repeat below would turn the part back and count as a change.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::TargetGap{0, 1, 7, 10, 20, true, 5}));
  EXPECT_EQ(t.rotated[0], 1);
  EXPECT_EQ(t.order.back(), 0u);
  EXPECT_FALSE(p->apply_rect_layout_move(t, mv::TargetGap{0, 1, 7, 10, 20, true, 5}));
}

TEST(Moves, EjectionChainThatCannotChainRestoresTheOrder) {
  auto p = make(kOrder);
  auto s = identity_state(*p);
  auto t = s;
  // First 3 goes behind the anchor 5, giving 0, 1, 2, 4, 5, 3; then 1 goes behind 3. The anchor
  // thus steers the first part, and the first part anchors the second.
  ASSERT_TRUE(p->apply_rect_layout_move(t, mv::EjectionChain{3, 1, 1, 5}));
  EXPECT_EQ(t.order, (std::vector<std::uint64_t>{0, 2, 4, 5, 3, 1}));
  EXPECT_EQ(t.directives[1], nr::PlacementDirective::preferred_sheet(1));
  // Moving 3 behind the anchor 0 puts it right in front of 1, so the second step changes
  // nothing: the move is refused and the first step is undone.
  s.order = {3, 0, 1, 2, 4, 5};
  auto u = s;
  EXPECT_FALSE(p->apply_rect_layout_move(u, mv::EjectionChain{3, 1, 0, 0}));
  EXPECT_EQ(u, s);
}

TEST(Moves, DecisionMovesDropThePhysicalLayout) {
  auto p = make(kOrder);
  // A state rebuilt from a decoded result carries its physical layout, which `identity_state` does
  // not give, so there is something to drop.
  auto s = p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(kOrder, 0));
  ASSERT_TRUE(s && s->physical_layout);
  ASSERT_TRUE(p->apply_rect_layout_move(*s, mv::ChangeDecoder{2}));
  // The layout was drawn from the old decisions. If it stayed, the state would hold sheets that no
  // longer follow from its decoder.
  EXPECT_FALSE(s->physical_layout);
  EXPECT_EQ(p->evaluate(*s).valid, 1);
}

TEST(Moves, GeometryMovesNeedADecodedLayoutAndAChange) {
  auto order = project({stock("S", 100, 100)}, {part("A", 30, 30, 4)});
  auto p = make(order, true);
  nr::RefinedLayoutState broken;
  // Instance 9 does not exist among the four, so this state cannot be decoded into the layout a
  // geometric move works on. The refusal still counts as an attempt.
  broken.order = {9};
  EXPECT_FALSE(p->apply_rect_layout_move(broken, mv::Geometry{act::Compact{0, 0}}));
  EXPECT_EQ(p->diag(nr::Diag::physical_moves_attempted), 1u);
  // A decoded layout already packed to the origin does not move under compaction.
  auto s = identity_state(*p);
  const auto before = s;
  // The state has no physical layout of its own. A layout decoded for the attempt must not stay
  // behind in it after the refusal, which the comparison with `before` checks.
  EXPECT_FALSE(p->apply_rect_layout_move(s, mv::Geometry{act::Compact{0, 0}}));
  EXPECT_EQ(s, before);
  EXPECT_FALSE(p->apply_rect_layout_move(s, mv::Geometry{act::Evacuate{0, 0}}));  // one sheet only
}

TEST(Moves, EvacuateEmptiesASheetAndRenumbers) {
  // Two sheets by construction: the second holds one small part that fits the first.
  auto order = project({stock("S", 100, 100)}, {part("A", 60, 100, 1), part("B", 30, 30, 1)});
  auto p = make(order, true);
  nesting_core::SolveResultWire r = *nesting_core::decode_rectangle_layout(order, 0);
  // The decoder puts both parts on one sheet: A leaves a strip 40 wide, and B needs 30. The
  // two-sheet layout therefore has to be made by hand from this result.
  ASSERT_EQ(r.sheets.size(), 1u);
  auto moved = r.sheets[0];
  auto second = moved;
  second.placements = {moved.placements[1]};
  second.placements[0].x = 0;
  second.placements[0].y = 0;
  second.sheet_index = 1;
  // Both sheets are of the same stock type, so the second must name another copy of it.
  second.stock_instance_index = 1;
  // Dropped only after the copy for the second sheet was taken, so each part is placed exactly
  // once.
  moved.placements.pop_back();
  r.sheets = {moved, second};
  auto s = p->rebuild_rect_result_for_problem(r);
  ASSERT_TRUE(s);
  ASSERT_TRUE(p->apply_rect_layout_move(*s, mv::Geometry{act::Evacuate{1, 0}}));
  ASSERT_TRUE(s->physical_layout);
  ASSERT_EQ(s->physical_layout->size(), 1u);
  EXPECT_EQ((*s->physical_layout)[0].sheet_index, 0u);
  EXPECT_EQ((*s->physical_layout)[0].placements.size(), 2u);
  EXPECT_EQ(p->diag(nr::Diag::physical_moves_validated), 1u);
  EXPECT_EQ(p->evaluate(*s).words[nr::kUsedSheetCount], 1u);
}

TEST(Moves, PrioritiesAndContextKeys) {
  auto p = make(kOrder);
  const auto order = identity_state(*p).order;
  EXPECT_EQ(p->rect_move_priority(order, mv::Swap{0, 3}), 1001);  // areas 1200 and 1000: term 1
  // Both positions count as instance 0, so the areas are equal; the term is still 1, not 0.
  EXPECT_EQ(p->rect_move_priority(order, mv::Swap{40, 50}), 1001);  // outside: instance 0
  EXPECT_EQ(p->rect_move_priority(order, mv::RelocateBlock{0, 3, 2}), 3 * 64 + 1600);
  EXPECT_EQ(p->rect_move_priority(order, mv::Reverse{1, 4}), 803);
  EXPECT_EQ(p->rect_move_priority(order, mv::Geometry{act::Compact{0, 1}}), 20000);
  // These moves have no context key at all; the empty answer is not a key of zero.
  EXPECT_FALSE(p->move_context_key(mv::Swap{0, 1}));
  EXPECT_FALSE(p->move_context_key(mv::Reverse{0, 1}));
  EXPECT_EQ(*p->move_context_key(mv::ToggleRotation{2}), 2 | 0x6000000000000000ULL);
  // Copies of one type share their keys; a turn flips bit 47.
  EXPECT_EQ(p->move_context_key(mv::PlaceAdjacent{0, 3, true, nr::Side::Top}),
            p->move_context_key(mv::PlaceAdjacent{1, 4, false, nr::Side::Top}));
  // The exclusive or keeps just the bits in which the two keys differ, so this also shows that the
  // turn touches no other bit.
  EXPECT_EQ(*p->move_context_key(mv::TargetGap{0, 0, 0, 0, 0, true, {}}) ^
                *p->move_context_key(mv::TargetGap{0, 0, 0, 0, 0, false, {}}),
            std::uint64_t{1} << 47);
}

TEST(Improvement, LimitsAndPhases) {
  auto p = make(kOrder);
  auto s = identity_state(*p);
  std::reverse(s.order.begin(), s.order.end());
  refined_engine::ImproveLimits lim;
  lim.budget = 5;
  refined_engine::ImproveContext ctx;
  // In phase 0 the state comes back untouched and nothing is evaluated, although the budget would
  // allow it.
  ctx.phase = 0;
  auto out = p->improve_state(s, lim, ctx);
  EXPECT_EQ(out.state, s);
  EXPECT_EQ(out.evaluations, 0u);
  ctx.phase = 1;
  lim.remaining_evaluations = 3;
  out = p->improve_state(s, lim, ctx);
  EXPECT_LE(out.evaluations, 3u);
  // Without a value the allowance sets no limit, and the budget alone decides. A budget of 0 saves
  // even the evaluation of the starting state.
  lim.remaining_evaluations.reset();
  lim.budget = 0;
  EXPECT_EQ(p->improve_state(s, lim, ctx).evaluations, 0u);
  lim.budget = 50;
  out = p->improve_state(s, lim, ctx);
  // Asks only that the result is no worse than the start; a run that finds nothing better passes
  // too.
  EXPECT_FALSE(nr::rect_evaluation_is_better(p->evaluate(s), p->evaluate(out.state)));
  EXPECT_EQ(out.accepted_improvements, p->diag(nr::Diag::local_search_accepted_improvements));
}

TEST(Improvement, EveryTriedMoveSpendsOneEvaluationOfTheAllowance) {
  // The first evaluation is the state's own; each move tried spends one more, whether it changes
  // the state or not. So an allowance of n tries n - 1 moves and reports n evaluations, and the
  // two counters account for every move tried.
  auto p = make(kOrder);
  const auto s = identity_state(*p);
  // Without physical moves a round tries the systematic moves; some of them change nothing.
  const auto moves = p->rect_fallback_moves(s, 64);
  // The size of the list stands for "none found yet"; the loop stops at the first move that
  // changes nothing.
  std::size_t refused = moves.size();
  for (std::size_t i = 0; i < moves.size() && refused == moves.size(); ++i) {
    auto copy = s;
    if (!p->apply_rect_layout_move(copy, moves[i])) refused = i;
  }
  // Fails if no move was refused, and makes sure the list is longer than the largest allowance
  // below can use up.
  ASSERT_LT(refused + 4, moves.size());
  refined_engine::ImproveContext ctx;
  ctx.phase = 1;
  // Taken in list order with the first refused move at index 3, an allowance of 5 pays for the
  // state and moves 0 to 3, ending on the refused one; 7 goes two moves further. An allowance of 1
  // tries none.
  for (const std::uint64_t allowance : {std::uint64_t{1}, std::uint64_t{2}, refused + 2, refused + 4}) {
    SCOPED_TRACE(allowance);
    refined_engine::ImproveLimits lim;
    lim.budget = 50;
    lim.remaining_evaluations = allowance;
    const auto out = p->improve_state(s, lim, ctx);
    EXPECT_EQ(out.evaluations, allowance);
    // A refused move has to be counted as a rejected candidate, or this sum would fall short.
    EXPECT_EQ(out.accepted_improvements + out.rejected_candidates, allowance - 1);
  }
}

TEST(Perturbation, StrengthZeroDrawsOneMoveAndIsDeterministic) {
  auto p = make(kOrder);
  const auto s = identity_state(*p);
  auto a = s, b = s;
  // Equal seeds must give equal states even though both calls use the same problem, so nothing the
  // first call leaves in it may steer the second.
  refined_engine::Xorshift64Star r1(77), r2(77);
  const auto o1 = p->perturb(a, 0, r1);
  const auto o2 = p->perturb(b, 0, r2);
  EXPECT_EQ(o1.applied + o1.unchanged, 1u);
  EXPECT_EQ(a, b);
  auto c = s;
  refined_engine::Xorshift64Star r3(5);
  const auto o3 = p->perturb(c, 12, r3);
  EXPECT_EQ(o3.applied + o3.unchanged, 12u);
  // The counter adds up over all calls on this problem, while each outcome covers its own call.
  EXPECT_EQ(p->diag(nr::Diag::perturb_moves_applied), o1.applied + o2.applied + o3.applied);
  EXPECT_TRUE(p->validate_rect_layout_state(c).has_value());
}

TEST(LearningKeys, ElementKeysDistanceAndDescriptor) {
  auto p = make(kOrder);
  const auto s = identity_state(*p);
  EXPECT_EQ(p->learning_distance(s, s), 0u);
  nr::RefinedLayoutState shorter;
  shorter.order = {0};
  // One state orders a single part and the other none, so the answer is empty instead of a number.
  EXPECT_FALSE(p->learning_distance(shorter, nr::RefinedLayoutState{}));
  std::vector<std::int64_t> d;
  p->elite_descriptor(s, d);
  EXPECT_EQ(d.size(), 5u);
  // Cleared by hand, so the values of the full state cannot be mistaken for output of the next
  // call, which must add nothing for a state that lacks most instances.
  d.clear();
  p->elite_descriptor(shorter, d);
  EXPECT_TRUE(d.empty());
  std::vector<std::uint64_t> keys;
  p->element_keys(s, keys);
  // Searched for anywhere in the list, so the order of the keys is left open.
  EXPECT_NE(std::find(keys.begin(), keys.end(), 0x3800000000000000ULL), keys.end());  // decoder 0
}
