// Pins the decoder's packings of Random Factory orders under several programs: a change of an
// ordering or of a tie-break shows as a changed digest. The programs come from a fixed xorshift64*
// sequence, so the pinned digest does not depend on the standard library's shuffle; each layout
// is also checked on its own (valid, every copy packed or unplaced once).
#include <gtest/gtest.h>

#include <set>

#include "packing_box/decoder.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validate.hpp"
#include "platform/fnv1a.hpp"

namespace box_test {
namespace {

using namespace packing_box;

// xorshift64*, the solver's own generator.
struct Draws {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
};

// Every copy of the order appears once, packed or unplaced.
void expect_every_copy_once(const BoxProject& order, const BoxResult& r) {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  std::uint64_t total = 0;
  for (const auto& it : order.items) total += it.quantity;
  for (const auto& c : r.containers)
    for (const auto& pl : c.placements) EXPECT_TRUE(seen.emplace(pl.item.item_id, pl.item.copy_index).second);
  for (const auto& u : r.unplaced) EXPECT_TRUE(seen.emplace(u.item_id, u.copy_index).second);
  EXPECT_EQ(seen.size(), total);
}

std::uint64_t layouts_digest() {
  std::uint64_t digest = 0;
  Draws rng{5};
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
        for (std::size_t i = p.sequence.size(); i > 1; --i) std::swap(p.sequence[i - 1], p.sequence[rng.next() % i]);
        for (auto& g : p.orientation_genes) g = rng.next() % 6;
        p.rule = static_cast<std::uint8_t>(k);
        auto r = decode_packing_program(*order, p, PackingStop{});
        EXPECT_TRUE(r.has_value());
        if (!r) continue;
        EXPECT_TRUE(validate_box_result(*order, *r, true).valid);
        expect_every_copy_once(*order, *r);
        digest = digest * 31 + platform::fnv1a(write_box_result_json(*r));
      }
    }
  }
  return digest;
}

TEST(BoxGoldenLayouts, DecoderPackingsArePinned) { EXPECT_EQ(layouts_digest(), 10580646458584318233u); }

}  // namespace
}  // namespace box_test
