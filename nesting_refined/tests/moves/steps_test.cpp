// The move lists of the layout problem's steps: fallback moves within their limit, the weakest
// parts, the edge-led neighbourhood step and the rebuild candidates.
#include <gtest/gtest.h>

#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"
#include "../layout_support.hpp"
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
  EXPECT_EQ(p->diag(nr::Diag::fallback_edges), 0u);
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
