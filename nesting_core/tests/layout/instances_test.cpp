/*
 * Checks the step from an order's part types to single part instances, and the ways one instance
 * may lie on a stock sheet. Expansion is tested plain and with a stop callback, and the two must
 * agree when the callback never says stop. Orientations are tested on instances filled in by hand,
 * so those cases do not depend on the expansion.
 */
#include <gtest/gtest.h>

#include "nesting_core/instances.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::part;

TEST(PartInstances, ExpandsCopiesWithIdsAndLabels) {
  // Q has quantity 0 and yields no instance, so the three results are all copies of P, numbered
  // from 1. An empty label is replaced by the part's id.
  auto p = test::project({test::stock("S", 100, 100)}, {part("P", 10, 20, 3), part("Q", 5, 5, 0)});
  p.parts[0].label = "";
  p.parts[0].order_id = "o7";
  const auto instances = expand_rectangle_part_instances(p);
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[0].part_instance_id, "P#1");
  EXPECT_EQ(instances[2].part_instance_id, "P#3");
  EXPECT_EQ(instances[1].label, "P");
  EXPECT_EQ(instances[1].order_id, "o7");
  EXPECT_EQ(instances[1].width, 10u);
  EXPECT_EQ(default_unit_mm(), "mm");
}

// The expansion of a large order looks before every 4096 instances and ends at the first look
// that says stop; without a stop it makes every instance.
TEST(PartInstances, ExpansionLooksAtItsStopEvery4096Instances) {
  // 10000 + 3000 = 13000 instances take 13000 / 4096, rounded up, = 4 looks. A stop at the fourth
  // look therefore still comes before the end, and must give no partial list.
  const auto p = test::project({test::stock("S", 100, 100)}, {part("P", 1, 1, 10000), part("Q", 1, 1, 3000)});
  struct Row {
    int stop_at_look;  // 0: never
    bool expanded;
    int looks;
  };
  for (const Row row : {Row{1, false, 1}, Row{2, false, 2}, Row{3, false, 3}, Row{4, false, 4}, Row{0, true, 4}}) {
    SCOPED_TRACE(row.stop_at_look);
    int looks = 0;
    // looks is raised before it is compared, so it is at least 1 and a row with 0 never stops. The
    // count checked afterwards also shows that no look follows a stop.
    const auto instances = expand_rectangle_part_instances_looking(p, [&] { return ++looks == row.stop_at_look; });
    EXPECT_EQ(instances.has_value(), row.expanded);
    EXPECT_EQ(looks, row.looks);
    if (instances) EXPECT_EQ(*instances, expand_rectangle_part_instances(p));
  }
}

TEST(PartInstances, OrientationsByModeGrainAndMaterial) {
  struct Row {
    const char* name;
    std::uint64_t w, h;
    bool rotate;
    GrainDirection part_grain, stock_grain;
    std::optional<std::string> part_material, stock_material;
    OrientationMode mode;
    std::vector<PartOrientation> expected;
  };
  using G = GrainDirection;
  using M = OrientationMode;
  // Each expected entry is width, rotated, height, with upright before turned. When part and stock
  // both have a grain and the two differ, the turned position remains, and nothing if rotation is
  // forbidden; a stock without grain bars nothing. Material works one way: a part that names one
  // needs the same on the stock, while a part without one fits any stock. A square in Free mode
  // drops its turned twin, but Rotated mode still returns it.
  const std::vector<Row> rows = {
      {"free upright and turned", 10, 20, true, G::none, G::none, {}, {}, M::Free, {{10, false, 20}, {20, true, 10}}},
      {"free no rotation", 10, 20, false, G::none, G::none, {}, {}, M::Free, {{10, false, 20}}},
      {"square free has one", 10, 10, true, G::none, G::none, {}, {}, M::Free, {{10, false, 10}}},
      {"square rotated keeps turned", 10, 10, true, G::none, G::none, {}, {}, M::Rotated, {{10, true, 10}}},
      {"rotated needs permission", 10, 20, false, G::none, G::none, {}, {}, M::Rotated, {}},
      {"upright only", 10, 20, true, G::none, G::none, {}, {}, M::Upright, {{10, false, 20}}},
      {"grain across needs turn", 10, 20, true, G::along_width, G::along_height, {}, {}, M::Free, {{20, true, 10}}},
      {"grain across no rotation", 10, 20, false, G::along_width, G::along_height, {}, {}, M::Free, {}},
      {"grain none on stock", 10, 20, true, G::along_width, G::none, {}, {}, M::Free, {{10, false, 20}, {20, true, 10}}},
      {"part material, stock none", 10, 20, true, G::none, G::none, "oak", {}, M::Free, {}},
      {"part material differs", 10, 20, true, G::none, G::none, "oak", "ash", M::Free, {}},
      {"no part material fits any", 10, 20, false, G::none, G::none, {}, "ash", M::Free, {{10, false, 20}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RectPartInstance inst;
    inst.width = row.w;
    inst.height = row.h;
    inst.rotation_allowed = row.rotate;
    inst.grain_direction = row.part_grain;
    inst.material_id = row.part_material;
    auto s = test::stock("S", 100, 100);
    s.grain_direction = row.stock_grain;
    s.material_id = row.stock_material;
    const auto got = part_orientations_on_stock(inst, s, row.mode);
    EXPECT_EQ(std::vector<PartOrientation>(got.begin(), got.end()), row.expected);
  }
}

}  // namespace
}  // namespace nesting_core
