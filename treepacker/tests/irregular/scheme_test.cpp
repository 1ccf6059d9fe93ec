#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "treepacker/irregular/branching_scheme.hpp"
#include "treepacker/shape/boolean.hpp"

namespace treepacker::irregular {
namespace {

Instance build(const std::string& text) {
  InstanceBuilder builder;
  builder.read_json(nlohmann::json::parse(text));
  return builder.build();
}

const char* const ten_rectangles = R"({"objective": "bin-packing",
  "bin_types": [{"type": "rectangle", "width": 10, "height": 5, "copies": 3}],
  "item_types": [{"type": "rectangle", "width": 2, "height": 1, "copies": 10}]})";

const char* const l_shapes = R"({"objective": "bin-packing",
  "bin_types": [{"type": "rectangle", "width": 10, "height": 10, "copies": 4}],
  "item_types": [{"type": "polygon", "copies": 4, "vertices": [
    {"x": 0, "y": 0}, {"x": 4, "y": 0}, {"x": 4, "y": 1}, {"x": 1, "y": 1}, {"x": 1, "y": 3}, {"x": 0, "y": 3}]}]})";

// Every placed item lies in its bin and no two items of a bin overlap.
void expect_valid_layout(const Instance& instance, const Solution& solution) {
  for (const SolutionBin& bin : solution.bins()) {
    const shape::Shape& outline = instance.bin_type(bin.bin_type_id).shape;
    std::vector<shape::ShapeWithHoles> placed;
    for (const SolutionItem& item : bin.items) {
      for (const ItemShape& s : instance.item_type(item.item_type_id).shapes) {
        shape::ShapeWithHoles t = item.mirror ? s.shape.mirror_x() : s.shape;
        t = t.rotate(item.angle);
        shape::shape_with_holes_shift(t, item.bl_corner.x, item.bl_corner.y);
        for (const shape::ShapeElement& e : t.shape.elements)
          EXPECT_TRUE(outline.contains(e.start, false)) << e.start.to_string();
        placed.push_back(t);
      }
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
      for (std::size_t j = i + 1; j < placed.size(); ++j)
        EXPECT_FALSE(shape::intersect(placed[i], placed[j], true)) << "items " << i << " and " << j;
  }
}

TEST(IrregularScheme, FirstChildDescentCompletesInEveryDirection) {
  for (const char* text : {ten_rectangles, l_shapes}) {
    const Instance instance = build(text);
    for (BranchingScheme::Direction d = 0; d < 8; ++d) {
      SCOPED_TRACE(testing::Message() << "direction " << d << " instance " << text);
      BranchingScheme scheme(instance, {0, d, 0.0});
      EXPECT_TRUE(scheme.direction_prepared(d));
      EXPECT_FALSE(scheme.direction_prepared((d + 1) % 8));
      BranchingScheme::NodePtr node = scheme.root();
      while (!scheme.leaf(node)) {
        auto children = scheme.children(node);
        ASSERT_FALSE(children.empty()) << "stuck at " << node->number_of_items << " items";
        node = children.front();
      }
      const Solution solution = scheme.to_solution(node);
      EXPECT_EQ(solution.number_of_items(), instance.number_of_items());
      EXPECT_TRUE(solution.feasible());
      expect_valid_layout(instance, solution);
      if (std::string(text) == ten_rectangles) EXPECT_EQ(node->number_of_bins, 1);
    }
  }
}

TEST(IrregularScheme, EmptyBinFloorAndDefectPush) {
  const Instance instance = build(R"({"objective": "knapsack",
    "bin_types": [{"type": "rectangle", "width": 10, "height": 5,
                   "defects": [{"type": "rectangle", "x": 0, "y": 0, "width": 3, "height": 5}]}],
    "item_types": [{"type": "rectangle", "width": 2, "height": 1}]})");
  BranchingScheme scheme(instance, {0, 0, 0.0});
  const auto& b = scheme.bin_type(0, 0);
  // Scale 1024 / 16 = 64: the 10 × 5 bin is 640 × 320.
  ASSERT_GE(b.uncovered_trapezoids.size(), 2u);
  EXPECT_EQ(b.uncovered_trapezoids[0].trapezoid.yb, -320);
  EXPECT_EQ(b.uncovered_trapezoids[0].trapezoid.yt, 0);
  EXPECT_EQ(b.uncovered_trapezoids[1].trapezoid.xbl, -640);
  EXPECT_EQ(b.uncovered_trapezoids[1].trapezoid.xbr, 1280);
  auto root = scheme.root();
  auto children = scheme.children(root);
  ASSERT_FALSE(children.empty());
  const Solution s = scheme.to_solution(children.front());
  ASSERT_EQ(s.bins().size(), 1u);
  ASSERT_EQ(s.bins()[0].items.size(), 1u);
  EXPECT_NEAR(s.bins()[0].items[0].bl_corner.x, 3, 1e-9);
  EXPECT_NEAR(s.bins()[0].items[0].bl_corner.y, 0, 1e-9);
  // Expanding again yields the same placements, not duplicates.
  EXPECT_EQ(scheme.children(root).size(), children.size());
}

TEST(IrregularScheme, SkylineMergeSplitsEntries) {
  using UT = BranchingScheme::UncoveredTrapezoid;
  const std::vector<UT> sky = {UT(-1, shape::GeneralizedTrapezoid(0, 5, 0, 2, 0, 2))};
  auto wide = BranchingScheme::merge(sky, shape::GeneralizedTrapezoid(1, 2, 0, 3, 0, 3), 0, 0, 0);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0].item_type_id, -1);
  EXPECT_EQ(wide[1].item_type_id, 0);
  EXPECT_EQ(wide[1].trapezoid.xbr, 3);
  EXPECT_EQ(wide[2].trapezoid.yb, 2);
  auto narrow = BranchingScheme::merge(sky, shape::GeneralizedTrapezoid(1, 2, 0, 1, 0, 1), 0, 0, 0);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0].item_type_id, -1);
  EXPECT_EQ(narrow[0].trapezoid.yt, 1);
  EXPECT_EQ(narrow[1].item_type_id, -1);
  const std::vector<UT> broken = {UT(-1, shape::GeneralizedTrapezoid(0, 1, 0, 1, 0, 1)),
                                  UT(-1, shape::GeneralizedTrapezoid(1.0000001, 2, 0, 1, 0, 1))};
  try {
    BranchingScheme::check_skyline(broken);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find(";  y_cur: 1.000000; uncovered_trapezoid.trapezoid.y_bottom(): 1.000000."),
              std::string::npos);
  }
}

TEST(IrregularScheme, PointConversionsRoundTrip) {
  for (BranchingScheme::Direction d = 0; d < 8; ++d) {
    const shape::Point p{1, 2};
    EXPECT_EQ(BranchingScheme::convert_point_back(BranchingScheme::convert_point(p, d), d), p) << d;
  }
  EXPECT_EQ(BranchingScheme::convert_point({1, 2}, 5), (shape::Point{2, -1}));
  EXPECT_THROW(BranchingScheme::convert_point({1, 2}, 9), std::runtime_error);
}

TEST(IrregularScheme, OrderingAndBoundsPerObjective) {
  const Instance bpp = build(ten_rectangles);
  BranchingScheme scheme(bpp, {0, 0, 0.0});
  auto a = std::make_shared<BranchingScheme::Node>();
  auto b = std::make_shared<BranchingScheme::Node>();
  EXPECT_FALSE(scheme.better(a, b));
  a->number_of_items = b->number_of_items = bpp.number_of_items();
  a->number_of_bins = b->number_of_bins = 3;
  EXPECT_FALSE(scheme.better(a, b));
  EXPECT_FALSE(scheme.better(b, a));
  EXPECT_TRUE(scheme.bound(a, b));
  a->number_of_bins = 2;
  EXPECT_TRUE(scheme.better(a, b));
  const Instance def = build(R"({"objective": "default",
    "bin_types": [{"type": "rectangle", "width": 10, "height": 5}]})");
  BranchingScheme d(def, {0, 0, 0.0});
  EXPECT_FALSE(d.bound(a, b));
  try {
    (void)d.better(a, b);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.substr(text.size() - 10), "'Default'.");
  }
}

}  // namespace
}  // namespace treepacker::irregular
