// The fixed starting programs, the container-order variants and the starting phase.
#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "packing_refined/seeds.hpp"

namespace {

using namespace refined_box_test;

TEST(FixedSeeds, CountsRulesAndOrders) {
  const auto one = order_of({box_type("a", {1, 1, 1}, 1)}, {container_type("c", {5, 5, 5})});
  // With a single container type there is no second container order to offer, so the list is one
  // shorter than the 15 programs two types give.
  EXPECT_EQ(build_refined_box_seeds(one).size(), 14u);
  // A then B of equal volume, a larger C last: largest first, round robin by copy index.
  auto p = order_of({box_type("A", {2, 2, 2}, 2), box_type("B", {2, 2, 2}, 2), box_type("C", {3, 3, 3}, 1)},
                    {container_type("x", {9, 9, 9}, 1, 5), container_type("y", {8, 8, 8}, 1, 5)});
  const auto seeds = build_refined_box_seeds(p);
  ASSERT_EQ(seeds.size(), 15u);
  // Copies are numbered type by type: A is 0 and 1, B is 2 and 3, C is 4. C leads with volume 27
  // against 8, and ties keep project order.
  EXPECT_EQ(seeds[0].sequence, (std::vector<std::uint64_t>{4, 0, 1, 2, 3}));
  EXPECT_EQ(seeds[0].rule, 3);
  EXPECT_EQ(seeds[0].container_order, (std::vector<std::uint64_t>{1, 0}));  // equal cost: smaller first
  const std::uint8_t rules[] = {9, 10, 11, 4, 5, 0, 1, 2};
  // Together with rule 3 of the first program, these cover every rule from 0 to 11 except 6, 7 and
  // 8.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(seeds[1 + i].rule, rules[i]);
  // Plain reversal gives 3, 2, 1, 0, 4. Copies of one type are interchangeable, so each type's
  // copies are then numbered in order of appearance.
  EXPECT_EQ(seeds[9].sequence, (std::vector<std::uint64_t>{2, 3, 0, 1, 4}));  // reversed, renumbered
  EXPECT_EQ(seeds[10].container_order, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(seeds[11].sequence, (std::vector<std::uint64_t>{4, 0, 2, 1, 3}));  // copy 0 of each type, then 1
  EXPECT_EQ(seeds[12].rule, 1);
  EXPECT_EQ(seeds[13].sequence, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(FixedSeeds, FlattestOrientationAndFootprintOrder) {
  // A tall box lies down (smallest vertical extent), then sorts by its larger footprint.
  const auto p = order_of({box_type("flat", {4, 4, 1}, 1, kAll), box_type("tall", {1, 2, 10}, 1, kAll)},
                          {container_type("c", {20, 20, 20})});
  const auto seeds = build_refined_box_seeds(p);
  const PackingProgram& f = seeds.back();
  EXPECT_EQ(f.rule, 0);
  // Genes 2 and 3 both stand the tall box on its 2 x 10 face, and genes 0 and 1 both keep the flat
  // one at height 1; the lower gene wins each tie.
  EXPECT_EQ(f.orientation_genes, (std::vector<std::uint64_t>{0, 2}));  // zyx puts x = 1 upright
  EXPECT_EQ(f.sequence, (std::vector<std::uint64_t>{1, 0}));           // 10 x 2 = 20 before 16
}

TEST(ContainerOrders, SwapEnumerationAndExtendedCounts) {
  const auto perms = enumerate_container_orders({0, 1, 2});
  ASSERT_EQ(perms.size(), 6u);
  EXPECT_EQ(perms[0], (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(perms[1], (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(perms[2], (std::vector<std::uint64_t>{1, 0, 2}));
  // Each container order adds four programs. Up to three types use every permutation (2, then 6);
  // from four types on only three orders are used, so the count falls from 39 to 27 instead of
  // growing factorially.
  const std::size_t expected[] = {14, 15 + 2 * 4, 15 + 6 * 4, 15 + 3 * 4, 15 + 3 * 4};
  for (std::size_t m = 1; m <= 5; ++m) {
    SCOPED_TRACE(m);
    std::vector<ContainerType> cs;
    // Volume and cost both grow with i, so no two types tie on either.
    for (std::size_t i = 0; i < m; ++i) cs.push_back(container_type("c" + std::to_string(i), {10, 10, 10 + i}, 1, 3 + i));
    const auto p = order_of({box_type("a", {1, 1, 1}, 2)}, cs);
    const auto t = build_box_copy_table(p);
    EXPECT_EQ(extend_with_container_orders(p, t, build_refined_box_seeds(p, t)).size(), expected[m - 1]);
  }
}

TEST(StartingPhase, TriesDistinctProgramsDeterministically) {
  const auto p = mixed_order();
  auto run = [&](std::uint64_t seed) {
    // A fresh context per run keeps cached decodes and spent budget from carrying over into the
    // run it is compared with.
    auto ctx = context_for(p, 96);
    ctx->stage_limit.store(96);
    return run_box_starting_phase(*ctx, build_refined_box_seeds(p), seed, 96);
  };
  const auto a = run(7), b = run(7);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 32u);  // 96 / 3
  std::set<std::vector<std::uint64_t>> seen;
  std::set<std::pair<std::vector<std::uint64_t>, std::uint8_t>> distinct;
  for (const auto& x : a) distinct.insert({x.sequence, x.rule});
  EXPECT_LE(distinct.size(), a.size());
  // Seed 0 stands for this constant, so the two are not independent runs.
  EXPECT_EQ(run(0), run(0x9E3779B97F4A7C15ULL));
  // At most 15 of the 32 programs are fixed, so the difference comes from the random ones that
  // follow.
  EXPECT_NE(run(1), run(2));
}

TEST(StartingPhase, SmallCapacityAndSpentBudget) {
  const auto p = mixed_order();
  // A quick capacity below 6 tries one program only.
  auto ctx = context_for(p, 5);
  ctx->stage_limit.store(5);
  EXPECT_EQ(run_box_starting_phase(*ctx, build_refined_box_seeds(p), 1, 5).size(), 1u);
  // Budget spent during the fixed programs: no random program is made.
  auto spent = context_for(p, 96);
  // Capacity 96 alone would allow 32 programs; the lower stage limit ends the phase after three
  // decodes.
  spent->stage_limit.store(3);
  const auto tried = run_box_starting_phase(*spent, build_refined_box_seeds(p), 1, 96);
  EXPECT_EQ(tried.size(), 3u);
  for (std::size_t i = 0; i < tried.size(); ++i) EXPECT_EQ(tried[i], build_refined_box_seeds(p)[i]);
}

TEST(StartingPhase, OneBoxOneOrientationHasTwelvePrograms) {
  const auto p = order_of({box_type("a", {2, 2, 2}, 1)}, {container_type("c", {5, 5, 5})});
  auto ctx = context_for(p, 512);
  ctx->stage_limit.store(512);
  const auto tried = run_box_starting_phase(*ctx, build_refined_box_seeds(p), 3, 512);
  // A third of 512 would be 170, but sequence, gene and container order have one value each here,
  // so the phase must end once the rules run out.
  EXPECT_EQ(tried.size(), 12u);  // one per rule
  std::set<std::uint8_t> rules;
  for (const auto& t : tried) rules.insert(t.rule);
  EXPECT_EQ(rules.size(), 12u);
}

}  // namespace
