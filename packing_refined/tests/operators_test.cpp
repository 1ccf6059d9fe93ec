// Moves, their cursors, pinning, the local improvement and the whole-program generators.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "packing_refined/operators.hpp"
#include "packing_refined/seeds.hpp"

namespace {

using namespace refined_box_test;

// The loop leaves the program untouched, so the progress from one proposal to the next is kept in
// the context, not in the program.
TEST(NextMove, RuleCursorWalksTheNeighbourhoodAndWraps) {
  const auto p = mixed_order();
  auto ctx = context_for(p);
  PackingProgram prog = canonical_packing_program(ctx->table, identity_packing_program(p));
  prog.rule = 7;
  std::vector<int> got;
  for (int i = 0; i < 12; ++i) {
    const auto m = next_packing_move(*ctx, prog, 3);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].kind, PackingMoveKind::SetRule);
    got.push_back(m[0].rule);
  }
  // The program's own rule 7 is skipped because setting it would change nothing. That leaves
  // eleven proposals out of rules 0 to 11, so the twelfth call is back at 0.
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 0}));
  EXPECT_TRUE(next_packing_move(*ctx, prog, 5).empty());  // one container type
  // An operator id without moves of its own answers with an empty list, so callers need no range
  // check before asking.
  EXPECT_TRUE(next_packing_move(*ctx, prog, 9).empty());
}

TEST(NextMove, SampledAboveSixtyFourCopies) {
  // The two counts sit on either side of the switch: 64 copies are still enumerated, 65 are
  // sampled.
  for (std::uint64_t n : {64u, 65u}) {
    SCOPED_TRACE(n);
    const auto p = order_of({box_type("a", {100, 100, 100}, n)}, {container_type("c", {2000, 2000, 2000})});
    auto ctx = context_for(p);
    const PackingProgram prog = identity_packing_program(p);
    const auto first = next_packing_move(*ctx, prog, 1);
    const auto second = next_packing_move(*ctx, prog, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].kind, PackingMoveKind::Relocate);
    // Enumeration walks the targets of one copy; sampling moves on to the next copy of the order.
    if (n == 64) {
      EXPECT_EQ(first[0].a, second[0].a);
    } else {
      EXPECT_NE(first[0].a, second[0].a);
    }
    // One allowed orientation: no orientation moves when sampling.
    if (n == 65) {
      EXPECT_TRUE(next_packing_move(*ctx, prog, 2).empty());
    }
  }
}

TEST(ApplyMove, RulesPinOrientationsAndUnchangedMovesLeaveTheProgram) {
  const auto p = mixed_order();
  auto ctx = context_for(p);
  PackingProgram prog = canonical_packing_program(ctx->table, identity_packing_program(p));
  prog.rule = 9;
  PackingProgram q = prog;
  ASSERT_TRUE(apply_packing_move(*ctx, q, PackingMove::set_rule(4)));  // upper to upper: nothing pinned
  EXPECT_EQ(q.rule, 4);
  EXPECT_EQ(q.orientation_genes, prog.orientation_genes);
  q = prog;
  q.rule = 10;
  // Going from rule 10 to rule 1 does pin: the orientations that rule 10 chose while decoding are
  // written into the genes, so that rule 1 starts from the same orientations.
  ASSERT_TRUE(apply_packing_move(*ctx, q, PackingMove::set_rule(1)));
  EXPECT_EQ(q.rule, 1);
  // The pinned genes name the orientations of the layout decoded under rule 10.
  PackingProgram upper = prog;
  upper.rule = 10;
  // This decodes the program as it stood before the move, because the pinned genes describe that
  // layout and not the one rule 1 would give.
  const SharedBoxResult r = decode_packing_program_cached(*ctx, upper);
  ASSERT_TRUE(r);
  for (const auto& c : r->containers)
    for (const auto& pl : c.placements) {
      const std::uint64_t n = ctx->copy_number(pl.item);
      // A gene is an index into the copy's own list of allowed orientations, not an orientation
      // value, so it has to be looked up before the comparison.
      EXPECT_EQ(ctx->copy_item(n).orientations[q.orientation_genes[n]], pl.orientation);
    }
  // Exchanging two copies of one type with equal genes changes nothing.
  PackingProgram same = prog;
  EXPECT_FALSE(apply_packing_move(*ctx, same, PackingMove::swap_copies(3, 4)));
  EXPECT_EQ(same, prog);
  // Position 99 lies past the end of the order. The move is refused with false; it is not clamped
  // to the last position.
  EXPECT_FALSE(apply_packing_move(*ctx, same, PackingMove::relocate(0, 99, false, 0)));
  EXPECT_FALSE(apply_packing_move(*ctx, same, PackingMove::set_orientation(2, 1)));  // b allows one orientation
}

TEST(Improvement, LimitsPassesAndComparisonCaps) {
  const auto p = copies_order(10);
  struct Case {
    ImproveSettings settings;
    std::uint8_t stage;
    std::uint64_t max_evaluations;
  };
  // A row holds the evaluation limit, the passes, the stage and the highest count accepted. Zero
  // passes evaluate nothing, and a limit of 1 stops the work although two passes are allowed. With
  // one pass and no limit, stage 0 may spend 3 evaluations and stage 4 may spend 9.
  const Case cases[] = {{{std::nullopt, 0}, 0, 0}, {{1, 2}, 0, 1}, {{std::nullopt, 1}, 0, 3}, {{std::nullopt, 1}, 4, 9}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A new context per row starts with an empty cache and fresh counters, so one row's decodes
    // cannot be taken for another's.
    auto ctx = context_for(p, 400);
    const PackingProgram prog = build_refined_box_seeds(p).front();
    const ImprovementReport rep = improve_packing_program(*ctx, prog, cases[i].settings, {0, 0, cases[i].stage});
    EXPECT_LE(rep.evaluations, cases[i].max_evaluations);
    if (cases[i].settings.passes == 0) {
      EXPECT_EQ(rep.evaluations, 0u);
    }
    // An empty optional compares unequal to 1, so the rows without a limit skip this check.
    if (cases[i].settings.evaluation_limit == 1u) {
      EXPECT_EQ(rep.evaluations, 1u);
    }
    // Only the call's own decodes are counted.
    EXPECT_EQ(ctx->local_decodes.load(), ctx->decoder_evaluations.load());
  }
}

TEST(Generators, PerturbationModesAndDistance) {
  const auto p = copies_order(8);
  auto ctx = context_for(p, 400);
  const PackingProgram prog = build_refined_box_seeds(p).front();
  std::uint64_t g = 12345;
  auto [same, changed] = perturb_packing_program(*ctx, prog, 0, g, 0, 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(same, prog);
  EXPECT_EQ(g, 12345u);  // nothing drawn
  auto [shuffled, c2] = perturb_packing_program(*ctx, prog, 1, g, 0, 0);
  EXPECT_TRUE(c2);
  // Distance 0 to its own canonical form shows that the perturbed program comes back already
  // canonical.
  EXPECT_EQ(packing_program_distance(*ctx, shuffled, canonical_packing_program(ctx->table, shuffled)), 0u);
  EXPECT_GT(packing_program_distance(*ctx, prog, shuffled), 0u);
  // Two generators with the same start value are needed because a call advances the one it is
  // given. The last two arguments are then swapped, 1 and 0 against 0 and 1, and must lead to the
  // same program.
  std::uint64_t g1 = 99, g2 = 99;
  EXPECT_EQ(perturb_packing_program(*ctx, prog, 3, g1, 1, 0).first, perturb_packing_program(*ctx, prog, 3, g2, 0, 1).first);
}

TEST(Generators, LocalProposalsAndCrossover) {
  const auto p = copies_order(8);
  auto ctx = context_for(p, 400);
  const auto seeds = build_refined_box_seeds(p);
  const auto props = box_local_proposals(*ctx, seeds[0], 6, 0);
  EXPECT_FALSE(props.empty());
  EXPECT_LE(props.size(), 6u);
  for (const auto& q : props) {
    EXPECT_NE(q, seeds[0]);
    // Canonicalizing a proposal again changes nothing, so proposals can be compared directly as
    // programs.
    EXPECT_EQ(q, canonical_packing_program(ctx->table, q));
  }
  EXPECT_TRUE(box_local_proposals(*ctx, seeds[0], 0, 3).empty());
  std::uint64_t g = 5;
  // Two equal parents have nothing to exchange, so the answer is empty and not a copy of the
  // parent.
  EXPECT_TRUE(recombine_packing_programs(*ctx, seeds[0], seeds[0], 4, g).empty());
  // The index 9 relies on the seed builder returning at least ten programs for this order. An
  // empty list of children is accepted here; the loop checks just those that come back.
  const auto kids = recombine_packing_programs(*ctx, seeds[0], seeds[9], 4, g);
  for (const auto& k : kids) {
    EXPECT_NE(k, seeds[0]);
    EXPECT_NE(k, seeds[9]);
    EXPECT_TRUE(is_index_permutation(k.sequence, ctx->copy_count()));
  }
}

// One box and one container: no operator reaches below position 0.
TEST(Generators, OneBoxOrdersStayInRange) {
  const auto p = order_of({box_type("a", {2, 2, 2}, 1, kAll)}, {container_type("c", {5, 5, 5})});
  auto ctx = context_for(p, 200);
  const PackingProgram prog = build_refined_box_seeds(p).front();
  for (std::uint16_t op = 1; op <= 5; ++op) {
    SCOPED_TRACE(op);
    // Operators may propose nothing for a single copy. Where they do propose, the move is applied
    // to a new copy of the program, and the sequence must still be a permutation of one index.
    for (const auto& m : next_packing_move(*ctx, prog, op)) {
      PackingProgram q = prog;
      (void)apply_packing_move(*ctx, q, m);
      EXPECT_TRUE(is_index_permutation(q.sequence, 1));
    }
  }
  std::uint64_t g = 1;
  for (std::uint64_t it = 0; it < 3; ++it) {
    auto [q, changed] = perturb_packing_program(*ctx, prog, 4, g, it, 0);
    EXPECT_EQ(q.sequence, (std::vector<std::uint64_t>{0}));
  }
  EXPECT_TRUE(recombine_packing_programs(*ctx, prog, prog, 3, g).empty());
  (void)box_local_proposals(*ctx, prog, 4, 2);
  const auto rep = improve_packing_program(*ctx, prog, {std::nullopt, 2}, {0, 0, 4});
  // At least one evaluation is made even though a lone copy has no other position to move to.
  EXPECT_GE(rep.evaluations, 1u);
}

}  // namespace
