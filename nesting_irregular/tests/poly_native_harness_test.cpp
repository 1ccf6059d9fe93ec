// The polygon tree search end to end through its flat entry points: an order's instance
// document opens a session, a candidate search from the root gives a complete child, and its
// exported placements, read back as a certificate, pass the polygon result validator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

using namespace core_test;
using platform::JsonValue;

// Opens a new bin each time the bin number differs from the one before, so the placements must
// arrive grouped by bin: numbers 0, 0, 1 give two bins, while 0, 1, 0 would give three. The start
// value -1 makes bin 0 open the first entry, which the item line below needs because it indexes
// the last bin.
JsonValue certificate_of(const std::vector<NativePolygonPlacement>& placements) {
  JsonValue bins = JsonValue::array();
  std::int32_t current = -1;
  for (const NativePolygonPlacement& p : placements) {
    if (p.bin != current) {
      JsonValue bin = JsonValue::object();
      bin["id"] = 0;
      // Equal layouts are not merged into one entry with a higher count; each bin stands for one
      // sheet, which the sheet count at the end of the test relies on.
      bin["copies"] = 1;
      bin["items"] = JsonValue::array();
      bins.push_back(std::move(bin));
      current = p.bin;
    }
    JsonValue item = JsonValue::object();
    item["id"] = static_cast<std::uint64_t>(p.item_type_id);
    item["angle"] = p.angle;
    item["x"] = p.x;
    item["y"] = p.y;
    bins[bins.size() - 1]["items"].push_back(std::move(item));
  }
  JsonValue c = JsonValue::object();
  c["bins"] = std::move(bins);
  return c;
}

struct HarnessCase {
  const char* name;
  IrregularNestingProject project;
  std::uint32_t key;
};

TEST(PolyNativeHarness, SearchedLayoutsPassTheResultValidator) {
  auto mixed = project_with({stock("S", 1000, 500)},
                            {part("R", rect(100, 50), 6, {0, 90000}), part("T", {{0, 0}, {40, 0}, {0, 30}}, 4, {0, 180000}),
                             part("L", {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}}, 3, {0, 90000, 180000, 270000})});
  mixed.stock[0].cost_micros = 1000;  // a cost of 0 is refused by the instance reader
  // Copied after the cost is set, so this variant carries the nonzero cost too.
  auto margins = mixed;
  margins.stock[0].margins = {10, 20, 5, 15};
  margins.item_item_clearance = 4;
  // The last member packs guide and direction into one key, eight directions to a guide: guide 1
  // with direction 3 is 8 + 3 = 11.
  const HarnessCase cases[] = {
      {"mixed, direction 0", mixed, 0},
      {"mixed, direction 5", mixed, 5},
      {"margins and clearance, guide 1 direction 3", margins, 8 + 3},
  };
  for (const HarnessCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = write_treepacker_irregular_instance(c.project);
    ASSERT_TRUE(instance) << instance.error().message();
    const std::string text = platform::json_value_text(*instance);
    NativePolygonSession* session = tpg_poly_new_session(text.data(), text.size(), 0.0);
    ASSERT_NE(session, nullptr) << tpg_poly_last_error();
    NativePolygonNode* root = tpg_poly_session_root(session, c.key);
    ASSERT_NE(root, nullptr) << tpg_poly_last_error();
    NativePolygonSearchRequest request{16, 0, 1, 0.0};
    NativePolygonSearchStats stats{};
    NativePolygonChildren* list = tpg_poly_candidate_search(root, 13, request, nullptr, nullptr, &stats, 4);
    ASSERT_NE(list, nullptr) << tpg_poly_last_error();
    ASSERT_GE(tpg_poly_children_count(list), 1u);
    NativePolygonNode* child = tpg_poly_child_at(list, 0);
    ASSERT_NE(child, nullptr);
    const NativePolygonNodeInfo info = tpg_poly_node_info(nullptr, child);
    // The parts ask for 6 + 4 + 3 = 13 copies, so a count of 13 means the child has placed the
    // whole order.
    EXPECT_EQ(info.number_of_items, 13);
    std::vector<NativePolygonPlacement> placements(static_cast<std::size_t>(info.number_of_items));
    ASSERT_EQ(tpg_poly_node_export(child, placements.data(), placements.size()), 0) << tpg_poly_last_error();
    // The validator gets the same project the instance was written from, so the item ids in the
    // certificate refer to the same parts.
    auto validated = read_treepacker_irregular_certificate(c.project, certificate_of(placements));
    ASSERT_TRUE(validated) << validated.error().message();
    std::size_t placed = 0;
    for (const auto& sheet : validated->result.sheets) placed += sheet.placements.size();
    EXPECT_EQ(placed, 13u);
    EXPECT_EQ(validated->result.sheets.size(), static_cast<std::size_t>(stats.best_bins));
    // The child is released on its own, apart from the list it was taken from, and the session
    // goes last, after the nodes obtained through it.
    tpg_poly_free_node(child);
    tpg_poly_free_children(list);
    tpg_poly_free_node(root);
    tpg_poly_free_session(session);
  }
}

}  // namespace
