// Pins the decoder's packings of Random Factory orders under several programs: a change of an
// ordering or of a tie-break shows as a changed digest.
#include <gtest/gtest.h>

#include <random>

#include "packing_box/decoder.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/random_factory.hpp"
#include "platform/fnv1a.hpp"

namespace box_test {
namespace {

using namespace packing_box;

std::uint64_t layouts_digest() {
  std::uint64_t digest = 0;
  std::mt19937_64 rng(5);
  for (const auto scenario : {RandomScenario::legacy, RandomScenario::mixed, RandomScenario::repeated,
                              RandomScenario::small_parcels}) {
    for (const std::uint64_t boxes : {12u, 60u}) {
      RandomOptions o{3, boxes, {1200, 800, 1000}, scenario, std::nullopt, std::nullopt};
      if (scenario != RandomScenario::legacy) o.entrance = static_cast<EntranceFace>(boxes % 4);
      auto order = build_random_box_project(o);
      EXPECT_TRUE(order.has_value());
      if (!order) continue;
      for (int k = 0; k < 12; ++k) {
        PackingProgram p = identity_packing_program(*order);
        std::shuffle(p.sequence.begin(), p.sequence.end(), rng);
        for (auto& g : p.orientation_genes) g = rng() % 6;
        p.rule = static_cast<std::uint8_t>(k);
        auto r = decode_packing_program(*order, p, PackingStop{});
        EXPECT_TRUE(r.has_value());
        if (r) digest = digest * 31 + platform::fnv1a(write_box_result_json(*r));
      }
    }
  }
  return digest;
}

TEST(BoxGoldenLayouts, DecoderPackingsArePinned) { EXPECT_EQ(layouts_digest(), 12567508330268782657u); }

}  // namespace
}  // namespace box_test
