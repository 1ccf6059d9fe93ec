// The random order generator and baseline decodes of its presets.
#include <gtest/gtest.h>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "platform/json.hpp"

namespace {

using namespace nesting_irregular;

// The empty braces pass default options, so this pins the exact project those defaults lead to. A
// change to a default or to how values are derived from the seed shows up here even if the project
// is still well formed.
TEST(RandomFactory, SmallPresetWorkedExample) {
  auto p = generate_random_irregular_project({});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->id, "random-irregular-20260904-4");
  // A fatal check, because parts[0] is read next and must exist.
  ASSERT_EQ(p->parts.size(), 4u);
  const auto& first = p->parts[0];
  EXPECT_EQ(first.id, "part-01");
  EXPECT_EQ(first.label, "Convex part 01");
  EXPECT_EQ(std::get<PolygonGeometry>(first.geometry).outer, (std::vector<Point>{{0, 0}, {178, 0}, {178, 151}, {0, 151}}));
  EXPECT_EQ(first.quantity, 1u);
  EXPECT_EQ(first.allowed_orientations,
            (std::vector<OrientationSpec>{{0, 0}, {1, 90000}, {2, 180000}}));
  EXPECT_EQ(first.order_id, std::optional<std::string>("random-order-01"));
  ASSERT_EQ(p->stock.size(), 1u);
  EXPECT_EQ(p->stock[0].id, "stock-800x500");
  EXPECT_EQ(p->stock[0].available_quantity, std::optional<std::uint32_t>(3));
  EXPECT_EQ(p->stock[0].margins.left, 5u);
  EXPECT_EQ(p->item_boundary_clearance, 2u);
  std::uint64_t total = 0;
  for (const auto& part : p->parts) total += part.quantity;
  EXPECT_EQ(total, 4u);
}

TEST(RandomFactory, SeedsClampsAndCycles) {
  // Seed 0 stands for the default seed: both calls must write the same text.
  IrregularRandomOptions zero;
  zero.seed = 0;
  EXPECT_EQ(platform::to_json_text(*generate_random_irregular_project(zero)),
            platform::to_json_text(*generate_random_irregular_project({})));
  // Out-of-range options are pulled into range, not refused: 100 types become 32, 255 percent
  // becomes 100, a width of 50 becomes 200, and a quantity range of 0 to 0 gives 1 of each.
  IrregularRandomOptions o;
  o.part_type_count = 100;
  o.concave_percent = 255;
  o.stock_width = 50;
  o.quantity_min = 0;
  o.quantity_max = 0;
  o.minimum_part_size = 5;
  o.maximum_part_size = 5;
  auto p = generate_random_irregular_project(o);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->parts.size(), 32u);
  EXPECT_EQ(p->stock[0].width, 200u);
  EXPECT_EQ(p->random_factory->concave_percent, 100);
  for (std::size_t j = 0; j < p->parts.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(p->parts[j].quantity, 1u);
    // With every part concave, the shapes alternate by index: 6 corners at even j, 8 at odd j.
    EXPECT_EQ(std::get<PolygonGeometry>(p->parts[j].geometry).outer.size(), j % 2 ? 8u : 6u);
    EXPECT_EQ(p->parts[j].label.substr(0, 7), "Concave");
  }
  // The order number wraps: index 5 is in order 03 and index 6 is back in order 01.
  EXPECT_EQ(p->parts[5].order_id, std::optional<std::string>("random-order-03"));
  EXPECT_EQ(p->parts[6].order_id, std::optional<std::string>("random-order-01"));
}

TEST(RandomFactory, PresetsDecodeValidCompleteAndRepeatable) {
  for (auto preset : {RandomFactoryPreset::small, RandomFactoryPreset::medium, RandomFactoryPreset::large}) {
    SCOPED_TRACE(static_cast<int>(preset));
    IrregularRandomOptions o;
    o.preset = preset;
    auto p = generate_random_irregular_project(o);
    ASSERT_TRUE(p) << p.error().message();
    auto first = decode_irregular_baseline(*p, 20000, 4000, {});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->result.validation.valid);
    EXPECT_EQ(first->result.metrics.placed_part_count, first->result.metrics.requested_part_count);
    // The same project and budgets again, so a difference in the written result means that
    // decoding depends on something other than its inputs.
    auto second = decode_irregular_baseline(*p, 20000, 4000, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(platform::to_json_text(first->result), platform::to_json_text(second->result));
  }
}

}  // namespace
