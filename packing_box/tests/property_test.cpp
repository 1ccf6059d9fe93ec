// On random small orders, every decoded and compacted packing passes an independent brute-force
// check; and the library's own result check agrees with it on packings that were perturbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "brute_check.hpp"
#include "fixture.hpp"
#include "packing_box/compaction.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/validate.hpp"

namespace box_test {
namespace {

// Every draw comes from `rng`, so the seed fixes the run. Sides of 1 to 9 against containers of 6
// to 16 give orders whose boxes may or may not all fit, with at most 4 types of 5 boxes.
BoxProject random_order(std::mt19937_64& rng) {
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng); };
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "random";
  // Five equally likely values: 0 to 3 set an entrance face, 4 leaves the project's default.
  const auto face = pick(0, 4);
  if (face < 4) p.entrance = static_cast<EntranceFace>(face);
  const auto mode = pick(0, 2);
  // The percentage is drawn only for mode 2; the other modes carry 0.
  p.support = {static_cast<SupportMode>(mode), mode == 2 ? static_cast<std::uint8_t>(pick(50, 100)) : std::uint8_t{0}};
  const auto types = pick(1, 4);
  for (std::uint64_t t = 0; t < types; ++t) {
    std::vector<BoxOrientation> all{BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx,
                                    BoxOrientation::yzx, BoxOrientation::xzy, BoxOrientation::zxy};
    std::shuffle(all.begin(), all.end(), rng);
    // Cutting the shuffled list to 1 to 6 entries leaves a non-empty set of distinct orientations
    // in random order.
    all.resize(pick(1, 6));
    p.items.push_back(box_type("t" + std::to_string(t), {pick(1, 9), pick(1, 9), pick(1, 9)}, pick(1, 5), pick(0, 40),
                               all));
  }
  const auto ctypes = pick(1, 2);
  for (std::uint64_t c = 0; c < ctypes; ++c) {
    p.containers.push_back(container_type("c" + std::to_string(c), {pick(6, 16), pick(6, 16), pick(6, 16)}, pick(1, 3),
                                          pick(1, 9), pick(20, 300)));
  }
  return p;
}

// Starts from the identity program so that the lists have the sizes the order needs; shuffling
// keeps each entry exactly once. Genes run to 999, far past the six orientations a type can have,
// and decoding must still succeed.
PackingProgram random_program(const BoxProject& p, std::mt19937_64& rng) {
  PackingProgram prog = identity_packing_program(p);
  std::shuffle(prog.sequence.begin(), prog.sequence.end(), rng);
  for (auto& g : prog.orientation_genes) g = rng() % 1000;
  std::shuffle(prog.container_order.begin(), prog.container_order.end(), rng);
  prog.rule = static_cast<std::uint8_t>(rng() % 12);
  return prog;
}

TEST(BoxPackingProperties, DecodedAndCompactedPackingsPassTheBruteCheck) {
  std::mt19937_64 rng(20261215);
  int decoded = 0;
  for (int round = 0; round < 400; ++round) {
    const BoxProject order = random_order(rng);
    // Checked first, so that a decoding failure below cannot be put down to a bad order.
    ASSERT_TRUE(validate_box_project(order).valid);
    const PackingProgram program = random_program(order, rng);
    auto r = decode_packing_program(order, program, PackingStop{});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ++decoded;
    SCOPED_TRACE(write_box_project_json(order));
    EXPECT_EQ(brute_check(order, *r), std::vector<std::string>{}) << write_box_result_json(*r);
    EXPECT_TRUE(r->validation.valid);
    auto again = decode_packing_program(order, program, PackingStop{});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *r);  // deterministic
    auto compacted = compact_box_result(order, *r, PackingStop{});
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    EXPECT_EQ(brute_check(order, *compacted), std::vector<std::string>{});
  }
  EXPECT_EQ(decoded, 400);
}

TEST(BoxPackingProperties, ResultCheckAgreesWithTheBruteCheckOnPerturbedPackings) {
  std::mt19937_64 rng(7);
  int disagreements = 0, refused = 0;
  for (int round = 0; round < 600; ++round) {
    const BoxProject order = random_order(rng);
    auto r = decode_packing_program(order, random_program(order, rng), PackingStop{});
    ASSERT_TRUE(r.has_value());
    // The copy keeps the metrics of the untouched packing while one placement changes below.
    BoxResult b = *r;
    // Without containers there is nothing to move, and the remainder by a size of zero would be
    // undefined.
    if (b.containers.empty()) continue;
    auto& pc = b.containers[rng() % b.containers.size()];
    auto& p = pc.placements[rng() % pc.placements.size()];
    // A change need not break the packing: a box at y 0 stays put, and the drawn orientation may
    // be the present one. Both checks therefore see valid packings as well as invalid ones.
    switch (rng() % 4) {
      case 0: p.origin.x += 1 + rng() % 3; break;
      case 1: p.origin.z += 1 + rng() % 3; break;
      case 2: p.origin.y = p.origin.y > 0 ? p.origin.y - 1 : 0; break;
      default: p.orientation = static_cast<BoxOrientation>(rng() % 6); break;
    }
    const bool brute_ok = brute_check(order, b).empty();
    // Stale metrics alone count as a pass, since the brute check is asked about the placements. An
    // overlap plus the metrics error gives two errors and fails; a single error of another text
    // fails in the lambda. The text is compared exactly, so rewording it in the library breaks
    // this test.
    const bool check_ok = validate_box_result(order, b, true).errors.size() <= 1 &&
                          [&] {
                            const auto v = validate_box_result(order, b, true);
                            return v.valid || (v.errors.size() == 1 &&
                                               v.errors[0] == "Published metrics differ from independent recomputation");
                          }();
    if (!brute_ok) ++refused;
    if (brute_ok != check_ok) ++disagreements;
  }
  EXPECT_EQ(disagreements, 0);
  // Guards against agreement that means little because hardly any change made a packing invalid.
  EXPECT_GT(refused, 50);
}

}  // namespace
}  // namespace box_test
