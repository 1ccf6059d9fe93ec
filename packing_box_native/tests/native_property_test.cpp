// The native driver's candidates on random small orders, in every mode, pass the independent
// brute-force check of the box tests.
#include <gtest/gtest.h>

#include <random>

#include "../../packing_box/tests/brute_check.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/validate.hpp"
#include "packing_box_native/driver.hpp"

namespace {

using namespace packing_box;

// The brace lists evaluate their draws from left to right, so a seed gives the same orders again
// with the same standard library. No box side exceeds 6 and no container side is below 6, so by
// size each box fits each container in every orientation. An order holds at most 3 types of 3
// copies, nine boxes.
BoxProject random_small_order(std::mt19937_64& rng) {
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng); };
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "native";
  const auto face = pick(0, 4);
  // A draw of 4 leaves the entrance unset, so orders without one are covered too.
  if (face < 4) p.entrance = static_cast<EntranceFace>(face);
  const auto mode = pick(0, 2);
  // Only support mode 2 takes a percentage, from 50 to 100; the other two modes carry 0.
  p.support = {static_cast<SupportMode>(mode), mode == 2 ? static_cast<std::uint8_t>(pick(50, 100)) : std::uint8_t{0}};
  for (std::uint64_t t = 0, n = pick(1, 3); t < n; ++t) {
    std::vector<BoxOrientation> all{BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx,
                                    BoxOrientation::yzx, BoxOrientation::xzy, BoxOrientation::zxy};
    // Shuffling before the cut gives a random subset in random order, with no duplicates and never
    // empty.
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(pick(1, 6));
    p.items.push_back(BoxItem{"t" + std::to_string(t), "", {pick(1, 6), pick(1, 6), pick(1, 6)}, pick(1, 3), pick(0, 30), all});
  }
  for (std::uint64_t c = 0, n = pick(1, 2); c < n; ++c) {
    p.containers.push_back(ContainerType{"c" + std::to_string(c), {pick(6, 12), pick(6, 12), pick(6, 12)}, pick(1, 3),
                                         pick(1, 9), pick(30, 200)});
  }
  return p;
}

TEST(NativeBoxProperties, CandidatesPassTheBruteCheckInEveryMode) {
  std::mt19937_64 rng(99);
  std::uint64_t candidates = 0;
  for (int round = 0; round < 60; ++round) {
    const BoxProject order = random_small_order(rng);
    // An invalid order would test the refusal path instead of the search, so the generator is
    // checked first.
    ASSERT_TRUE(validate_box_project(order).valid);
    for (std::int32_t mode = 0; mode < 6; ++mode) {
      SCOPED_TRACE(write_box_project_json(order) + " mode " + std::to_string(mode));
      auto s = run_native_box_tree_search(order, {3, mode, 3, 60}, PackingStop{}, [&](BoxResult r) {
        ++candidates;
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(box_test::brute_check(order, r), std::vector<std::string>{}) << write_box_result_json(r);
      });
      ASSERT_TRUE(s.has_value()) << s.error().message();
      // The driver's own check must refuse nothing either, or a faulty candidate would vanish
      // before the callback sees it.
      EXPECT_EQ(s->rejected_candidates, 0u);
    }
  }
  EXPECT_GT(candidates, 1000u);  // the orders are small: most searches reach many complete layouts
}

}  // namespace
