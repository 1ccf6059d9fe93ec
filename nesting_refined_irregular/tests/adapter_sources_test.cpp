// The adapter step's pending move keys name the state they started from: its own hash (not the
// canonical form's) and its geometry over four items; a step in which no move applies names none.
// Its moves follow the draws of the run's generator.
#include <gtest/gtest.h>

#include "support.hpp"

namespace refined_irregular_test {
namespace {

TEST(AdapterSources, PendingKeysNameTheStartingState) {
  struct Row {
    const char* name;
    IrregularNestingProject order;
    std::uint64_t moves;
  };
  // Concave order (8 instances): exchanges and orientation choices; the same shapes 26 times over
  // several sheets: relocations or block rebuilds, from 25 instances on.
  const Row rows[] = {{"small order", concave_order(), 5},
                      {"large order",
                       project_with({stock("S", 200, 150)},
                                    {part("L", ell(80), 9), part("T", triangle(60), 9), part("R", rect(50, 30), 8)}),
                       2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = build(r.order);
    IrregularProblemState start = p->initial_irregular_state();
    // A copy of an exchanged instance order: its own hash differs from its canonical form's.
    ASSERT_TRUE(p->apply_local_move(start, LocalMove::of(LocalMoveKind::SwapPositions, 0, 1)));
    const std::uint64_t hash = hash_irregular_problem_state(start);
    ASSERT_NE(hash, p->state_fingerprint(start));
    const std::uint64_t geometry = p->fingerprint_irregular_layout(start, 4);
    bool moved = false;
    for (std::uint64_t seed = 1; seed <= 8 && !moved; ++seed) {
      SCOPED_TRACE(seed);
      IrregularProblemState s = start;
      refined_engine::Xorshift64Star rng(seed);
      const auto out = p->perturb(s, r.moves, rng);
      ASSERT_EQ(out.succeeded, out.applied > 0);
      if (!out.succeeded) {
        EXPECT_FALSE(out.source_state);
        EXPECT_FALSE(out.source_geometry);
        continue;
      }
      moved = true;
      ASSERT_TRUE(out.moves);
      EXPECT_EQ(out.moves->size(), out.applied);
      EXPECT_EQ(out.source_state, std::optional<std::uint64_t>(hash));
      EXPECT_EQ(out.source_geometry, std::optional<std::uint64_t>(geometry));
    }
    EXPECT_TRUE(moved);
  }
}

TEST(AdapterSources, NoMoveAppliedNamesNoSource) {
  // One square with one orientation: the exchange names position 0 twice and the orientation
  // choice is already first, so nothing applies.
  auto p = build(squares_order(1));
  IrregularProblemState s = p->initial_irregular_state();
  const IrregularProblemState before = s;
  refined_engine::Xorshift64Star rng(3);
  const auto out = p->perturb(s, 4, rng);
  EXPECT_FALSE(out.succeeded);
  EXPECT_EQ(out.applied, 0u);
  EXPECT_EQ(out.unchanged, 4u);
  EXPECT_FALSE(out.moves);
  EXPECT_FALSE(out.source_state);
  EXPECT_FALSE(out.source_geometry);
  EXPECT_TRUE(s == before);
}

// The step draws from the run's generator: one draw decides (its high half modulo 3, not 0:
// an exchange), two more name the exchanged positions, and an orientation choice draws only
// where there is a choice. Predicted draw by draw on a copy of the generator.
TEST(AdapterSources, DrawsFromTheRunsGeneratorByTheDecisionRule) {
  auto p = build(concave_order());
  const IrregularProblemState start = p->initial_irregular_state();
  const std::uint64_t len = start.decode_order.instance_order.size();
  ASSERT_GE(len, 2u);
  std::uint64_t exchanges = 0, choices = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    refined_engine::Xorshift64Star rng(seed);
    refined_engine::Xorshift64Star twin(seed);
    IrregularProblemState want = start;
    const std::uint64_t decision = twin.next();
    LocalMove m;
    if ((decision >> 32) % 3 != 0) {
      const std::uint64_t a = twin.next() % len;
      const std::uint64_t b = twin.next() % len;
      m = LocalMove::of(LocalMoveKind::SwapPositions, a, b);
      ++exchanges;
    } else {
      const auto& lists = start.decode_order.orientation_orders;
      const std::uint64_t i = twin.next() % lists.size();
      const std::uint16_t o = lists[i].size() >= 2 ? lists[i][twin.next() % lists[i].size()] : lists[i].front();
      m = LocalMove::of(LocalMoveKind::RotateOrientation, i, 0, 0, o);
      ++choices;
    }
    const bool applies = p->apply_local_move(want, m);
    IrregularProblemState s = start;
    const auto out = p->perturb(s, 1, rng);
    EXPECT_EQ(out.applied, applies ? 1u : 0u);
    EXPECT_TRUE(s == want);
    EXPECT_EQ(rng.state, twin.state);  // no draw more, no draw less
  }
  EXPECT_GT(exchanges, 0u);
  EXPECT_GT(choices, 0u);
}

// An empty order still makes the orientation move (which then does not apply), and without
// anything to choose from it draws nothing past the decision it does not need.
TEST(AdapterSources, EmptyOrderMakesTheOrientationMoveWithoutDraws) {
  auto p = build(squares_order(2));
  IrregularProblemState s;
  refined_engine::Xorshift64Star rng(11);
  const std::uint64_t before = rng.state;
  const auto out = p->perturb(s, 3, rng);
  EXPECT_EQ(out.applied, 0u);
  EXPECT_EQ(out.unchanged, 3u);
  EXPECT_EQ(rng.state, before);
}

}  // namespace
}  // namespace refined_irregular_test
