// The move lists of the layout problem's steps: fallback moves within their limit, the weakest
// parts, the edge candidates and fallback hints, the edge-led move collector and what the
// improvement and the perturbation take from it, the neighbourhood step, the rebuild candidates
// and the part keys.
#include <gtest/gtest.h>

#include <bit>

#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"
#include "../layout_support.hpp"
#include "fixtures.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
namespace mv = nesting_refined::move;
namespace act = nesting_refined::action;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

using nr::test::identity_state;
using nr::test::make_problem;

TEST(FallbackMoves, NeverMoreThanAsked) {
  // One part and three stock types: two decoder moves and two stock swaps, whatever the limit.
  auto single = make_problem(project({stock("S", 100, 100), stock("T", 90, 90), stock("U", 80, 80)}, {part("A", 10, 10)}));
  const auto s = identity_state(*single);
  EXPECT_EQ(single->rect_fallback_moves(s, 64).size(), 4u);
  for (std::size_t limit : {0u, 1u, 3u}) EXPECT_EQ(single->rect_fallback_moves(s, limit).size(), limit);
  EXPECT_EQ(nr::move_text(single->rect_fallback_moves(s, 1)[0]), "ChangeDecoder { decoder: SkylineBottomLeft }");

  auto many = make_problem(project({stock("S", 100, 100)}, {part("A", 30, 30, 9, true)}));
  const auto m = identity_state(*many);
  for (std::size_t limit : {3u, 4u, 16u, 24u}) {
    const auto moves = many->rect_fallback_moves(m, limit);
    EXPECT_LE(moves.size(), limit);
    nr::RectMoveSet set;
    for (const auto& x : moves) EXPECT_FALSE(set.insert(x)) << nr::move_text(x);
  }
}

TEST(FallbackMoves, WeakestSheetPartsLargestFirstOrTheOrdersTail) {
  // Sheet 0 is full with the big part, the three small ones of two sizes share sheet 1.
  auto p = make_problem(project({stock("S", 100, 100)}, {part("A", 100, 100), part("B", 20, 20, 2), part("C", 30, 30)}));
  const auto s = identity_state(*p);
  EXPECT_EQ(p->rect_weakest_sheet_parts(s), (std::vector<std::uint64_t>{3, 1, 2}));
  auto broken = s;
  broken.stock_order = {9};
  EXPECT_EQ(p->rect_weakest_sheet_parts(broken), (std::vector<std::uint64_t>{3, 2, 1, 0}));
}

TEST(NeighbourhoodStep, EdgeLedMovesComeFromTheSelection) {
  const auto order = nr::test::random_order({.seed = 5, .part_count = 24, .stock_types = 2});
  auto p = make_problem(order);
  const auto s = identity_state(*p);
  ASSERT_TRUE(p->rect_state_layout_analysis(s));
  std::vector<refined_engine::ScoredMove<nr::RefinedLayoutMove>> out;
  p->neighbourhood_step(s, refined_engine::kLocalKey, nullptr, out, {});
  std::size_t guided = 0, local = 0;
  for (const auto& m : out) {
    if (m.key == refined_engine::kGuidedKey) {
      EXPECT_EQ(local, 0u) << "guided moves come first";
      ++guided;
    } else {
      EXPECT_EQ(m.key, refined_engine::kLocalKey);
      ++local;
    }
  }
  EXPECT_LE(guided, 8u);
  EXPECT_GE(guided, 1u);
  EXPECT_LE(local, 4u);
  EXPECT_EQ(p->diag(nr::Diag::guided_move_batches), 1u);
  EXPECT_EQ(p->diag(nr::Diag::shortlisted_moves), guided);
  EXPECT_GE(p->diag(nr::Diag::targeted_moves_generated), guided);
  // The same state gives the same list.
  std::vector<refined_engine::ScoredMove<nr::RefinedLayoutMove>> again;
  p->neighbourhood_step(s, refined_engine::kLocalKey, nullptr, again, {});
  ASSERT_EQ(again.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(nr::move_text(again[i].move), nr::move_text(out[i].move));
  // Edge candidates of an analysed state come from the edge scan.
  std::vector<refined_engine::ScoredMove<nr::RectEdgeHint>> edges;
  p->edge_candidates(s, edges);
  EXPECT_FALSE(edges.empty());
  EXPECT_LE(edges.size(), 24u);
  // Weak-sheet edges of the scan count as fallback edges too, the other kinds do not.
  std::uint64_t weak = 0;
  for (const auto& e : edges) weak += e.move.kind == nr::kWeakSheet ? 1 : 0;
  EXPECT_EQ(p->diag(nr::Diag::fallback_edges), weak);
  EXPECT_EQ(p->diag(nr::Diag::weak_sheet_edges) + p->diag(nr::Diag::sheet_opening_edges) +
                p->diag(nr::Diag::gap_pressure_edges),
            weak);
}

TEST(NeighbourhoodStep, RebuildCandidatesFollowTheStepRecord) {
  const auto two = nr::test::random_order({.seed = 3, .part_count = 12, .stock_types = 2});
  auto p2 = make_problem(two);
  const auto key114 = refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, 114);
  const auto key115 = refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, 115);
  std::vector<refined_engine::ScoredMove<nr::RefinedLayoutMove>> out;
  p2->neighbourhood_step(identity_state(*p2), key114, nullptr, out, {});
  EXPECT_TRUE(out.empty());  // two stock types

  const auto one = nr::test::random_order({.seed = 3, .part_count = 12, .stock_types = 1});
  auto p1 = make_problem(one);
  refined_engine::StepRecord step;
  step.run_index = 1;
  step.iteration = 3;
  step.entry_index = 2;
  step.stall_iterations = 1;
  p1->neighbourhood_step(identity_state(*p1), key115, nullptr, out, step);
  ASSERT_EQ(out.size(), 4u);
  // suffix (3 + 2 + 1) mod 5 + 1 = 2; beam entry (1 + 3 / 2) mod 6 = 2 of 1, 2, 4, ...; odd
  // iteration with a stall: reduce sheets.
  EXPECT_EQ(nr::move_text(out[0].move),
            "Geometry(Rebuild { suffix: 2, choice: ConstructionChoice { axis: 0, patterns: false, beam_width: 4, "
            "reduce_sheets: true } })");
  EXPECT_EQ(nr::move_text(out[3].move),
            "Geometry(Rebuild { suffix: 2, choice: ConstructionChoice { axis: 1, patterns: true, beam_width: 4, "
            "reduce_sheets: true } })");
  EXPECT_EQ(out[1].key, key115);
  EXPECT_EQ(out[1].score, 10000);
}

namespace {

using Reason = nr::WeakSheetReason;

// Kerf 4 on 200 × 200 sheets. Sheet 0: A and B side by side 10 apart, D under A 5 apart (all
// 60 × 60); sheet 1: C (150 × 150) alone, leaving a 50 wide strip at its right.
struct GapFixture {
  nesting_core::StockSheetType st = stock("S", 200, 200);
  std::unique_ptr<nr::RefinedLayoutProblem> p;
  nr::RefinedLayoutState s;
  explicit GapFixture(bool physical = false) {
    p = make_problem(project({st}, {part("A", 60, 60), part("B", 60, 60), part("C", 150, 150), part("D", 60, 60)}, 4),
                     physical);
    auto pin = nr::test::pinned(
        *p, {nr::test::sheet(st, {nr::test::placement("A#1", 0, 0, 60, 60), nr::test::placement("B#1", 70, 0, 60, 60),
                                  nr::test::placement("D#1", 0, 65, 60, 60)}),
             nr::test::sheet(st, {nr::test::placement("C#1", 0, 0, 150, 150)}, 1, 1)});
    if (pin) s = *pin;
  }
};

}  // namespace

TEST(EdgeCandidateEntries, WeakPartsOpenersNarrowGapsAndStrips) {
  GapFixture f;
  ASSERT_FALSE(f.s.order.empty());
  // Instances: A 0, B 1, C 2, D 3.
  //  C opens sheet 1: 64 + 8000 + 22500 / 1000;
  //  the weakest sheet's parts, largest first and ties by index: 3 + 5000 − 16 k;
  //  A–D 5 apart: g = 1, threshold 60 / 3 = 20, 20 + 3500, which beats A–B (g = 6: 15 + 3500);
  //  C's right strip 50 is above the kerf and below 150 / 2: 22 + 3200.
  const std::vector<nr::EdgeCandidateEntry> want = {
      {2, Reason::Opening, 8086},     {0, Reason::Weak, 5003},        {1, Reason::Weak, 4987},
      {3, Reason::Weak, 4971},        {0, Reason::GapPressure, 3520}, {3, Reason::GapPressure, 3520},
      {1, Reason::GapPressure, 3515}, {2, Reason::GapPressure, 3222},
  };
  EXPECT_EQ(f.p->rect_edge_candidate_entries(f.s), want);

  // The same entries as weak-sheet hints: the reason as sub-kind, the priority as value.
  const auto hints = f.p->rect_fallback_hints(f.s);
  ASSERT_EQ(hints.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(hints[i].kind, nr::kWeakSheet);
    EXPECT_EQ(hints[i].first, want[i].part);
    EXPECT_EQ(hints[i].sub_kind, static_cast<std::uint8_t>(want[i].kind));
    EXPECT_EQ(hints[i].value, want[i].priority);
  }

  // Without physical moves the edge hook hands them on, each counted once by its reason.
  std::vector<refined_engine::ScoredMove<nr::RectEdgeHint>> out;
  f.p->edge_candidates(f.s, out);
  ASSERT_EQ(out.size(), want.size());
  EXPECT_EQ(out[0].move, hints[0]);
  EXPECT_EQ(out[0].score, 1);
  EXPECT_EQ(f.p->diag(nr::Diag::fallback_edges), 8u);
  EXPECT_EQ(f.p->diag(nr::Diag::weak_sheet_edges), 3u);
  EXPECT_EQ(f.p->diag(nr::Diag::sheet_opening_edges), 1u);
  EXPECT_EQ(f.p->diag(nr::Diag::gap_pressure_edges), 4u);
}

TEST(EdgeCandidateEntries, GapRulesAndUndecodableStates) {
  struct Case {
    const char* name;
    std::uint64_t bx, by;  // where B stands; A is at (0, 0), both 60 × 60, kerf 4
    std::optional<std::int64_t> pressure;  // A's gap-pressure priority, none when there is none
  };
  const Case cases[] = {
      {"10 apart side by side", 70, 0, 3515},
      {"4 apart: the kerf eats the whole gap", 64, 0, 3521},
      {"24 apart: g 20 is the threshold", 84, 0, 3501},
      {"25 apart: above the threshold", 85, 0, std::nullopt},
      {"diagonal: neither range overlaps", 70, 70, std::nullopt},
      {"10 under A", 0, 70, 3515},
  };
  const auto st = stock("S", 400, 400);
  for (const auto& c : cases) {
    auto p = make_problem(project({st}, {part("A", 60, 60), part("B", 60, 60)}, 4), false);
    auto s = nr::test::pinned(
        *p, {nr::test::sheet(st, {nr::test::placement("A#1", 0, 0, 60, 60), nr::test::placement("B#1", c.bx, c.by, 60, 60)})});
    ASSERT_TRUE(s) << c.name;
    std::optional<std::int64_t> got;
    for (const auto& e : p->rect_edge_candidate_entries(*s))
      if (e.part == 0 && e.kind == Reason::GapPressure) got = e.priority;
    EXPECT_EQ(got, c.pressure) << c.name;
  }

  // An undecodable state without a blamed part has no entries and so no fallback hints.
  GapFixture f;
  auto broken = f.s;
  broken.physical_layout.reset();
  broken.stock_order = {9};
  EXPECT_TRUE(f.p->rect_edge_candidate_entries(broken).empty());
  EXPECT_TRUE(f.p->rect_fallback_hints(broken).empty());
}

TEST(EdgeHintMoves, TwiceTheLimitInEdgesAndTheLimitInMoves) {
  // Seven parts on sheet 0 (half full), each with a candidate in the gap of sheet 1 that two of
  // them border: every part gives a gap fit and a sheet ejection edge, more than a short scan keeps.
  auto p = make_problem(project({stock("S", 100, 100)}, {part("P", 10, 10, 7, true)}));
  auto a = nr::test::empty_analysis(7);
  a.sheets = {nr::test::sheet(0, 500000, {0, 1, 2, 3, 4, 5, 6}, 0), nr::test::sheet(1, 300000, {}, std::nullopt)};
  a.free_regions = {nr::test::gap(7, 1, 40, 40, {0, 1})};
  for (std::size_t i = 0; i < 7; ++i) {
    nr::test::place(a, i, 0);
    a.insertion_candidates[i] = {nr::test::cand(i, 1, 7, 10 * i, 0)};
  }
  const auto s = nr::test::plain_state(7);
  for (std::uint64_t limit : {2u, 8u, 12u}) {
    const auto sel = p->collect_edge_hint_moves(s, a, limit);
    EXPECT_LE(sel.moves.size(), limit);
    EXPECT_FALSE(sel.moves.empty());
    const auto wide = nr::rect_edge_placement_scan(p->project, p->instances, a, 2 * limit);
    const auto narrow = nr::rect_edge_placement_scan(p->project, p->instances, a, limit);
    ASSERT_GT(wide.size(), narrow.size()) << limit;
    // Every move built from the wider scan was looked at.
    EXPECT_EQ(sel.examined, nr::rect_hint_moves(s, wide, a, p->instances).size()) << limit;
    EXPECT_GT(sel.examined, nr::rect_hint_moves(s, narrow, a, p->instances).size()) << limit;
  }
}

TEST(Improvement, EdgeLedRoundCountsItsSelection) {
  // Guillotine cuts leave no geometry actions, so a round takes the edge-led moves (limit 8)
  // and up to 3 systematic moves not among them.
  auto order = nr::test::random_order({.seed = 7, .part_count = 16, .stock_types = 2});
  order.machine.require_guillotine = true;
  auto p = make_problem(order);
  const auto s = identity_state(*p);
  ASSERT_TRUE(p->rect_geometry_action_moves(s, 8).empty());
  const auto analysis = p->rect_state_layout_analysis(s);
  ASSERT_TRUE(analysis);
  const auto sel = p->collect_edge_hint_moves(s, *analysis, 8);
  ASSERT_FALSE(sel.moves.empty());
  nr::RectMoveSet among;
  for (const auto& m : sel.moves) among.insert(m.move);
  std::uint64_t systematic = 0;
  for (const auto& m : p->rect_fallback_moves(s, 3))
    if (!among.insert(m)) ++systematic;

  refined_engine::ImproveLimits lim;
  lim.budget = 1;
  refined_engine::ImproveContext ctx;
  ctx.phase = 1;
  (void)p->improve_state(s, lim, ctx);
  EXPECT_EQ(p->diag(nr::Diag::local_search_rounds), 1u);
  EXPECT_EQ(p->diag(nr::Diag::targeted_moves_generated), sel.examined);
  EXPECT_EQ(p->diag(nr::Diag::screened_moves_rejected), sel.rejected);
  EXPECT_EQ(p->diag(nr::Diag::shortlisted_moves), sel.moves.size());
  EXPECT_EQ(p->diag(nr::Diag::local_search_moves_considered), sel.moves.size() + systematic);
}

TEST(Perturbation, GuidedDrawsTakeTheEdgeLedMovesOfLimitTwelve) {
  // An analysed state with physical moves: a draw whose first output is below 65 (mod 100)
  // applies the pool move at the next output (mod the pool size); the pool holds the moves of
  // the edge-led collector with the limit 12.
  const auto order = nr::test::random_order({.seed = 1, .part_count = 20, .stock_types = 1});
  auto p = make_problem(order);
  const auto s = identity_state(*p);
  const auto analysis = p->rect_state_layout_analysis(s);
  ASSERT_TRUE(analysis);
  const auto pool = p->collect_edge_hint_moves(s, *analysis, 12).moves;
  ASSERT_GT(pool.size(), 8u);
  ASSERT_LE(pool.size(), 12u);
  std::size_t guided = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    refined_engine::Xorshift64Star probe(seed);
    if (probe.next() % 100 >= 65) continue;
    const auto& m = pool[probe.next() % pool.size()].move;
    auto want = s;
    const bool changes = p->apply_rect_layout_move(want, m);
    auto got = s;
    refined_engine::Xorshift64Star rng(seed);
    const auto o = p->perturb(got, 1, rng);
    EXPECT_EQ(got, want) << seed << " " << nr::move_text(m);
    EXPECT_EQ(o.applied, changes ? 1u : 0u) << seed;
    EXPECT_EQ(rng.state, probe.state) << "two outputs drawn, seed " << seed;
    ++guided;
  }
  EXPECT_GE(guided, 10u);
}

TEST(NeighbourhoodStep, WithoutPhysicalMovesOnlyWeakSheetHintsLeadMoves) {
  GapFixture f;  // four parts that may not turn, physical moves off
  ASSERT_EQ(f.s.order.size(), 4u);
  const auto step = [&](const nr::RectEdgeHint* hint) {
    std::vector<refined_engine::ScoredMove<nr::RefinedLayoutMove>> out;
    f.p->neighbourhood_step(f.s, refined_engine::kLocalKey, hint, out, {});
    return out;
  };
  for (const auto& other : {nr::contact_pair_edge(0, 1, 0), nr::cut_alignment_edge(0, 1, 1),
                            nr::sheet_ejection_edge(0, 0, 1), nr::stock_choice_edge(0, 0), nr::RectEdgeHint{}})
    EXPECT_TRUE(step(&other).empty()) << int(other.kind);
  EXPECT_EQ(f.p->diag(nr::Diag::guided_move_batches), 0u);

  // The part at position 1 of 4: relocations to 0, 4 / 3, 4 / 2 and 3, swaps with both
  // neighbours, then the systematic moves; all keyed as guided and ranked by move priority.
  const auto hint = nr::weak_sheet_edge(f.s.order[1], Reason::Weak);
  const auto out = step(&hint);
  const char* want[] = {"Relocate { from: 1, to: 0 }", "Relocate { from: 1, to: 1 }", "Relocate { from: 1, to: 2 }",
                        "Relocate { from: 1, to: 3 }", "Swap { left: 1, right: 0 }",   "Swap { left: 1, right: 2 }"};
  ASSERT_GT(out.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(nr::move_text(out[i].move), want[i]);
  for (const auto& m : out) {
    EXPECT_EQ(m.key, refined_engine::kGuidedKey);
    EXPECT_EQ(m.score, f.p->rect_move_priority(f.s.order, m.move));
  }
  EXPECT_EQ(f.p->diag(nr::Diag::guided_move_batches), 1u);
  EXPECT_EQ(f.p->diag(nr::Diag::guided_moves_generated), 6u);
  EXPECT_EQ(f.p->diag(nr::Diag::fallback_moves_generated), out.size() - 6);
}

TEST(PartKeys, PairKeysAreSymmetricAndCodeTheLength) {
  // All instances of one type share their class key; types differ.
  auto p = make_problem(project({stock("S", 100, 100)}, {part("A", 10, 20, 3), part("B", 20, 10, 2)}));
  EXPECT_EQ(p->part_keys[0], p->part_keys[2]);
  EXPECT_EQ(p->part_keys[3], p->part_keys[4]);
  EXPECT_NE(p->part_keys[0], p->part_keys[3]);
  const std::uint64_t a = p->part_keys[0], b = p->part_keys[3];
  for (std::uint64_t length : {0ull, 1ull, 255ull, 1000ull, ~0ull}) {
    for (std::uint8_t flag : {0, 1, 5}) {
      EXPECT_EQ(nr::rect_part_pair_key(a, b, flag, length), nr::rect_part_pair_key(b, a, flag, length));
      const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
      const std::uint64_t want = std::rotl(lo, 11) ^ (std::uint64_t{flag} << 53) ^ std::rotl(hi, 37) ^
                                 std::rotl(std::uint64_t{nr::log_size_code(length)}, 47);
      EXPECT_EQ(nr::rect_part_pair_key(a, b, flag, length), want) << length;
    }
  }
  EXPECT_EQ(nr::log_size_code(1000), 9 * 256 + 250);
}

TEST(PartKeys, MovingAPartNextToAnother) {
  struct Case {
    std::uint64_t part, anchor;
    bool before;
    std::vector<std::uint64_t> want;
    bool changed;
  };
  const Case cases[] = {
      {0, 3, false, {1, 2, 3, 0}, true},   // the anchor stands last: the part goes last
      {2, 1, true, {0, 2, 1, 3}, true},
      {3, 0, false, {0, 3, 1, 2}, true},
      {1, 2, true, {0, 1, 2, 3}, false},   // already in place
      {2, 2, true, {0, 1, 2, 3}, false},   // the part is its own anchor
      {7, 1, true, {0, 1, 2, 3}, false},   // not in the order
      {1, 9, false, {0, 1, 2, 3}, false},  // anchor not in the order
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> order = {0, 1, 2, 3};
    EXPECT_EQ(nr::relocate_part_next_to(order, c.part, c.anchor, c.before), c.changed) << c.part << "/" << c.anchor;
    EXPECT_EQ(order, c.want) << c.part << "/" << c.anchor;
  }
}
