// The TreePacker instance against a golden document, the supported subset and the grid guard.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "support.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

using namespace core_test;

// The order most tests here start from: 4 copies of R and 3 of T, 7 part instances on one stock
// type. Tests change their own copy, so each refusal case differs from a convertible order in a
// single respect.
IrregularNestingProject instance_project() {
  auto p = project_with({stock("S", 1000, 500)},
                        {part("R", rect(100, 50), 4, {0, 270000}), part("T", {{0, 0}, {40, 0}, {0, 30}}, 3, {90000})});
  // Four different margins, so that two swapped sides would change the golden document.
  p.stock[0].margins = {10, 20, 5, 15};
  p.stock[0].cost_micros = 1500;
  p.kerf = 3;
  p.item_item_clearance = 5;
  p.item_boundary_clearance = 4;
  return p;
}

TEST(TreePackerInstance, MatchesTheGoldenWithSortedKeys) {
  auto instance = write_treepacker_irregular_instance(instance_project());
  ASSERT_TRUE(instance) << instance.error().message();
  // The serialized text has no final newline, so those of the file are stripped; the empty check
  // keeps back() off an empty string when the file could not be read.
  std::string golden = irregular_test::read_data_file("treepacker_instance.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  // Comparing text rather than values checks the key order as well.
  EXPECT_EQ(platform::json_value_text(*instance), golden);
  auto limited = instance_project();
  limited.stock[0].available_quantity = 2;
  // Two sheets are fewer than the 7 instances, so the availability goes through unchanged.
  EXPECT_EQ((*write_treepacker_irregular_instance(limited))["bin_types"][0]["copies"], 2);
  // An availability above the 7 part instances adds only sheets no layout can use.
  for (const std::uint32_t available : {7u, 8u, 4294967295u}) {
    SCOPED_TRACE(available);
    limited.stock[0].available_quantity = available;
    // The copies are the smaller of the availability and 4 + 3 = 7, which holds up to the largest
    // 32-bit quantity.
    EXPECT_EQ((*write_treepacker_irregular_instance(limited))["bin_types"][0]["copies"], 7);
  }
}

TEST(TreePackerInstance, SubsetAndOverflowRefusals) {
  struct Case {
    const char* name;
    IrregularNestingProject project;
    std::string message;
  };
  auto two = instance_project();
  two.stock.push_back(stock("Rem", 100, 100));
  auto material = instance_project();
  material.stock[0].material_id = "steel";
  // The conflict needs both sides: the sheet is steel and the part asks for oak.
  material.parts[0].material_id = "oak";
  auto invalid = instance_project();
  // Project validation finds this one, and its message is carried behind the subset prefix.
  invalid.unit = "";
  const Case cases[] = {
      {"two stocks", two, "unsupported TreePacker subset: exactly one stock type is required by the first converter"},
      {"material", material,
       "unsupported TreePacker subset: incompatible material, grain, and remnant semantics require separate benchmark "
       "tracks"},
      {"invalid", invalid, "unsupported TreePacker subset: invalid irregular project: project unit must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = write_treepacker_irregular_instance(c.project);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
  // Margins wider than the sheet fail the order validator first, so check the conversion stage
  // on the stage text alone.
  TreePackerConversionError stage{TreePackerConversionErrorKind::ConversionOverflow, "calculating usable stock width", {}};
  EXPECT_EQ(stage.message(), "TreePacker conversion overflow while calculating usable stock width");
  auto ok = instance_project();
  // Unlike in the material case, only the sheet names a material here, and the order converts.
  ok.stock[0].material_id = "steel";
  EXPECT_TRUE(write_treepacker_irregular_instance(ok));
}

TEST(TreePackerInstance, IntegerGridGuard) {
  const std::vector<Point> slanted = {{0, 0}, {40, 0}, {0, 30}};
  // A single part type on a roomy sheet. The kerf of 1 supplies the spacing without which the
  // guard does not apply.
  auto base = [&](std::uint32_t quantity, std::vector<Point> outer) {
    auto p = project_with({stock("S", 1000, 1000)}, {part("P", std::move(outer), quantity)});
    p.kerf = 1;
    return p;
  };
  // These four checks change one condition at a time: 24 copies of the slanted triangle need no
  // guard and 25 do, while 25 rectangles, whose edges are all parallel to the axes, do not, nor do
  // 25 triangles without spacing.
  EXPECT_EQ(treepacker_spacing_applicable(base(24, slanted)), 0u);
  EXPECT_EQ(treepacker_spacing_applicable(base(25, slanted)), 2u);
  EXPECT_EQ(treepacker_spacing_applicable(base(25, rect(40, 30))), 0u);
  auto no_spacing = base(25, slanted);
  no_spacing.kerf = 0;
  EXPECT_EQ(treepacker_spacing_applicable(no_spacing), 0u);
  // A 100 x 40 box with clearance 4 (g = 10): on 60 x 200 only a quarter turn fits.
  const std::vector<Point> box_slant = {{0, 0}, {100, 0}, {100, 40}, {10, 40}};
  // The clearance leaves 60 - 2 x 4 = 52 across: the box fits turned, 40 wide, but not unturned,
  // 100 wide. Orientations therefore decide whether P can be placed at all.
  auto turned = project_with({stock("S", 60, 200)}, {part("P", box_slant, 25, {90000}), part("Q", slanted, 1)});
  turned.kerf = 1;
  turned.item_boundary_clearance = 4;
  EXPECT_EQ(treepacker_spacing_applicable(turned), 2u);
  // Unturned, P fits nowhere, so its 25 copies no longer call for the guard, and the single copy
  // of Q does not either.
  turned.parts[0].allowed_orientations = {{0, 0}};
  EXPECT_EQ(treepacker_spacing_applicable(turned), 0u);

  // Applied: kerf 3 and clearance 5 become 7 between parts, a boundary clearance of 4 becomes 5.
  auto guarded = base(25, slanted);
  guarded.kerf = 3;
  guarded.item_item_clearance = 5;
  guarded.item_boundary_clearance = 4;
  auto widened = write_treepacker_irregular_instance(guarded);
  ASSERT_TRUE(widened.has_value());
  // The guard edits the instance in place and returns the units it added. Between parts the larger
  // of kerf and clearance counts, 5, and grows by the full 2; the boundary spacing grows by 1.
  EXPECT_EQ(apply_treepacker_spacing_guard(guarded, *widened), 2u);
  EXPECT_EQ(platform::json_value_text((*widened)["parameters"]["item_item_minimum_spacing"]), "7");
  EXPECT_EQ(platform::json_value_text((*widened)["bin_types"][0]["item_bin_minimum_spacing"]), "5");
  // Not applied: the instance stays as written.
  auto plain = base(24, slanted);
  auto written = write_treepacker_irregular_instance(plain);
  ASSERT_TRUE(written.has_value());
  // Taken before the call, because the guard would change the instance itself.
  const std::string before = platform::json_value_text(*written);
  EXPECT_EQ(apply_treepacker_spacing_guard(plain, *written), 0u);
  EXPECT_EQ(platform::json_value_text(*written), before);

  // The runner's instance: the guard's spacings and, last in key order, the order's guard and
  // smallest reusable size, with the adapter's document otherwise unchanged.
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::uint64_t guard;
    const char* spacings;  // item-item, item-bin
  };
  // Set before the cases copy the order. Width and height differ so that swapping them would show.
  guarded.minimum_reusable_width = 120;
  guarded.minimum_reusable_height = 80;
  const Case cases[] = {{"guarded", guarded, 2, "7,5"}, {"plain", plain, 0, "1,0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = write_treepacker_irregular_instance(c.order);
    ASSERT_TRUE(instance.has_value());
    // A copy of the adapter's document from before the completion, which changes the instance in
    // place.
    auto adapter = *instance;
    EXPECT_EQ(complete_treepacker_runner_instance(c.order, *instance), c.guard);
    EXPECT_EQ(platform::json_value_text((*instance)["parameters"]["item_item_minimum_spacing"]) + "," +
                  platform::json_value_text((*instance)["bin_types"][0]["item_bin_minimum_spacing"]),
              c.spacings);
    const std::string text = platform::json_value_text(*instance);
    // The leading comma shows that other members come before this one, and the two closing braces
    // end first the member and then the whole document. Inside it the keys are sorted too, so
    // height precedes width.
    const std::string member = std::string(",\"source_order\":{\"integer_grid_guard_units\":") +
                               std::to_string(c.guard) + ",\"minimum_reusable_height\":" +
                               std::to_string(c.order.minimum_reusable_height) + ",\"minimum_reusable_width\":" +
                               std::to_string(c.order.minimum_reusable_width) + "}}";
    EXPECT_TRUE(text.ends_with(member)) << text;
    // With the added member removed, what remains must equal the adapter's document after the
    // guard alone, so the completion changes nothing else.
    instance->erase(kTreePackerSourceOrderMember);
    apply_treepacker_spacing_guard(c.order, adapter);
    EXPECT_EQ(*instance, adapter);
  }
}

}  // namespace

namespace {

// A sheet without a price goes to the instance as the bin's area (-1), which the instance reader
// takes; a cost of 0 would refuse the whole instance.
TEST(TreePackerInstance, AStockWithoutPriceOpensANativeSession) {
  auto free_stock = core_test::project_with({core_test::stock("S", 1000, 500)},
                                            {core_test::part("R", core_test::rect(100, 50), 3, {0})});
  free_stock.stock[0].cost_micros = 0;
  // The twin differs only in its price, which shows 2500 passing through unchanged where 0 becomes
  // -1.
  auto priced = free_stock;
  priced.stock[0].cost_micros = 2500;
  for (const auto* p : {&free_stock, &priced}) {
    auto instance = write_treepacker_irregular_instance(*p);
    ASSERT_TRUE(instance) << instance.error().message();
    EXPECT_EQ((*instance)["bin_types"][0]["cost"], p->stock[0].cost_micros == 0 ? platform::JsonValue(-1)
                                                                                 : platform::JsonValue(2500));
    const std::string text = platform::json_value_text(*instance);
    // Opening a session runs the real instance reader over the text; a null session means it
    // refused, and the last error says why.
    NativePolygonSession* session = tpg_poly_new_session(text.data(), text.size(), 0.0);
    EXPECT_NE(session, nullptr) << tpg_poly_last_error();
    // The test owns the session and frees it on each pass.
    tpg_poly_free_session(session);
  }
}

}  // namespace
