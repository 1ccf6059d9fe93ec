/*
 * Builds small packing instances from JSON text or an InstanceBuilder, drives BranchingScheme over
 * them and checks the nodes, skylines and layouts that come out. The usual path goes from root()
 * through children() to a leaf, then through to_solution() to placed shapes, which are tested for
 * overlap. Other tests set two routes to one result side by side: the copying and the in-place
 * skyline merge, whole and screened children, a node expanded once and then again. The prefix
 * tests add run_prefix_search, whose request and counts travel in a SearchState. Each instance is
 * declared before its schemes, so it outlives them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "treepacker/irregular/branching_scheme.hpp"
#include "treepacker/shape/boolean.hpp"

namespace treepacker::irregular {
namespace {

// Text that is not valid JSON makes parse throw, so a typing error in an order ends its test at
// once instead of giving an empty instance.
Instance build(const std::string& text) {
  InstanceBuilder builder;
  builder.read_json(nlohmann::json::parse(text));
  return builder.build();
}

// The ten items cover 10 × 2 × 1 = 20 of the 50 units of one bin, so a sound descent needs no
// second bin; the descent test relies on that.
const char* const ten_rectangles = R"({"objective": "bin-packing",
  "bin_types": [{"type": "rectangle", "width": 10, "height": 5, "copies": 3}],
  "item_types": [{"type": "rectangle", "width": 2, "height": 1, "copies": 10}]})";

// Each L covers 4 × 1 + 1 × 2 = 6 units. Its notch lets another item reach inside its bounding
// box, which rectangles can't test.
const char* const l_shapes = R"({"objective": "bin-packing",
  "bin_types": [{"type": "rectangle", "width": 10, "height": 10, "copies": 4}],
  "item_types": [{"type": "polygon", "copies": 4, "vertices": [
    {"x": 0, "y": 0}, {"x": 4, "y": 0}, {"x": 4, "y": 1}, {"x": 1, "y": 1}, {"x": 1, "y": 3}, {"x": 0, "y": 3}]}]})";

// Every placed item lies in its bin and no two items of a bin overlap.
void expect_valid_layout(const Instance& instance, const Solution& solution) {
  for (const SolutionBin& bin : solution.bins()) {
    const shape::Shape& outline = instance.bin_type(bin.bin_type_id).shape;
    // Starts empty for each bin, because coordinates are relative to a bin and items of different
    // bins may share them.
    std::vector<shape::ShapeWithHoles> placed;
    for (const SolutionItem& item : bin.items) {
      for (const ItemShape& s : instance.item_type(item.item_type_id).shapes) {
        // The order is mirror, rotate, then shift. The corner stored in the solution is a
        // translation of the shape already turned, so shifting first would swing the item around
        // the origin to another place.
        shape::ShapeWithHoles t = item.mirror ? s.shape.mirror_x() : s.shape;
        t = t.rotate(item.angle);
        shape::shape_with_holes_shift(t, item.bl_corner.x, item.bl_corner.y);
        // Each corner of a closed outline is the start of one element, so the starts cover all
        // corners. For straight-edged items in a convex bin, corners inside mean the whole item is
        // inside.
        for (const shape::ShapeElement& e : t.shape.elements)
          EXPECT_TRUE(outline.contains(e.start, false)) << e.start.to_string();
        placed.push_back(t);
      }
    }
    // Starting j after i tests each pair once and never a shape against itself. Shapes of one item
    // are compared with each other too.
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
      // A scheme given one fixed direction prepares that one, and its neighbour stays unprepared.
      // The modulo wraps direction 7 round to 0.
      EXPECT_TRUE(scheme.direction_prepared(d));
      EXPECT_FALSE(scheme.direction_prepared((d + 1) % 8));
      BranchingScheme::NodePtr node = scheme.root();
      while (!scheme.leaf(node)) {
        auto children = scheme.children(node);
        // A fatal check, because front() on an empty list is undefined and the loop could not go
        // on.
        ASSERT_FALSE(children.empty()) << "stuck at " << node->number_of_items << " items";
        node = children.front();
      }
      const Solution solution = scheme.to_solution(node);
      EXPECT_EQ(solution.number_of_items(), instance.number_of_items());
      EXPECT_TRUE(solution.feasible());
      expect_valid_layout(instance, solution);
      // Only the rectangles have a known bin count here; for the L-shapes the test asks for a
      // complete and valid layout, however many bins it takes.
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
  // The first argument is the direction, the second the bin type.
  const auto& b = scheme.bin_type(0, 0);
  // Scale 1024 / 16 = 64: the 10 × 5 bin is 640 × 320.
  ASSERT_GE(b.uncovered_trapezoids.size(), 2u);
  // Entry 0 is a band one bin height deep that ends where the bin begins, from -320 to 0, so the
  // skyline already has something below the first item.
  EXPECT_EQ(b.uncovered_trapezoids[0].trapezoid.yb, -320);
  EXPECT_EQ(b.uncovered_trapezoids[0].trapezoid.yt, 0);
  // Entry 1 reaches one bin width past the bin on both sides: from 0 - 640 to 640 + 640 = 1280.
  EXPECT_EQ(b.uncovered_trapezoids[1].trapezoid.xbl, -640);
  EXPECT_EQ(b.uncovered_trapezoids[1].trapezoid.xbr, 1280);
  auto root = scheme.root();
  auto children = scheme.children(root);
  ASSERT_FALSE(children.empty());
  const Solution s = scheme.to_solution(children.front());
  ASSERT_EQ(s.bins().size(), 1u);
  ASSERT_EQ(s.bins()[0].items.size(), 1u);
  // The defect fills x from 0 to 3 over the full height, so the first placement is pushed to x =
  // 3. The solution is back in input units: 3, not 3 × 64 = 192.
  EXPECT_NEAR(s.bins()[0].items[0].bl_corner.x, 3, 1e-9);
  EXPECT_NEAR(s.bins()[0].items[0].bl_corner.y, 0, 1e-9);
  // Expanding again yields the same placements, not duplicates.
  EXPECT_EQ(scheme.children(root).size(), children.size());
}

TEST(IrregularScheme, SkylineMergeSplitsEntries) {
  using UT = BranchingScheme::UncoveredTrapezoid;
  // The trapezoid arguments are bottom y, top y, then the left and right x at the bottom and the
  // left and right x at the top. This skyline is thus one entry over y 0 to 5 whose right side
  // stands at x = 2.
  const std::vector<UT> sky = {UT(-1, shape::GeneralizedTrapezoid(0, 5, 0, 2, 0, 2))};
  // The band over y 1 to 2 reaches x = 3, past the skyline at 2, so it shows. The old entry is cut
  // into y 0 to 1 and y 2 to 5, with the new piece between them carrying item type 0.
  auto wide = BranchingScheme::merge(sky, shape::GeneralizedTrapezoid(1, 2, 0, 3, 0, 3), 0, 0, 0);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0].item_type_id, -1);
  EXPECT_EQ(wide[1].item_type_id, 0);
  EXPECT_EQ(wide[1].trapezoid.xbr, 3);
  EXPECT_EQ(wide[2].trapezoid.yb, 2);
  // This band reaches only x = 1 and stays hidden behind the entry at x = 2. Its label appears
  // nowhere, yet the entry is still split at the band's bottom, y = 1, so two entries with the old
  // label come back.
  auto narrow = BranchingScheme::merge(sky, shape::GeneralizedTrapezoid(1, 2, 0, 1, 0, 1), 0, 0, 0);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0].item_type_id, -1);
  EXPECT_EQ(narrow[0].trapezoid.yt, 1);
  EXPECT_EQ(narrow[1].item_type_id, -1);
  // The second entry starts 0.0000001 above the top of the first. A gap that small must still be
  // refused.
  const std::vector<UT> broken = {UT(-1, shape::GeneralizedTrapezoid(0, 1, 0, 1, 0, 1)),
                                  UT(-1, shape::GeneralizedTrapezoid(1.0000001, 2, 0, 1, 0, 1))};
  try {
    BranchingScheme::check_skyline(broken);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    // Both values print as 1.000000 because the message shows six decimals, so the text alone does
    // not reveal the gap.
    EXPECT_NE(std::string(e.what()).find(";  y_cur: 1.000000; uncovered_trapezoid.trapezoid.y_bottom(): 1.000000."),
              std::string::npos);
  }
}

TEST(IrregularScheme, PointConversionsRoundTrip) {
  for (BranchingScheme::Direction d = 0; d < 8; ++d) {
    const shape::Point p{1, 2};
    // Convert and convert back must return exactly the same point, not one merely close to it.
    EXPECT_EQ(BranchingScheme::convert_point_back(BranchingScheme::convert_point(p, d), d), p) << d;
  }
  // Direction 5 takes (x, y) to (y, -x). The round trip alone would also pass if both conversions
  // made the same mistake, so one image is fixed here.
  EXPECT_EQ(BranchingScheme::convert_point({1, 2}, 5), (shape::Point{2, -1}));
  EXPECT_THROW(BranchingScheme::convert_point({1, 2}, 9), std::runtime_error);
}

TEST(IrregularScheme, OrderingAndBoundsPerObjective) {
  const Instance bpp = build(ten_rectangles);
  BranchingScheme scheme(bpp, {0, 0, 0.0});
  // Bare nodes, not made by a scheme: only the fields that the comparisons below need are filled
  // in.
  auto a = std::make_shared<BranchingScheme::Node>();
  auto b = std::make_shared<BranchingScheme::Node>();
  EXPECT_FALSE(scheme.better(a, b));
  a->number_of_items = b->number_of_items = bpp.number_of_items();
  a->number_of_bins = b->number_of_bins = 3;
  // Two complete nodes with three bins each tie, so neither is better in either order.
  EXPECT_FALSE(scheme.better(a, b));
  EXPECT_FALSE(scheme.better(b, a));
  // Equal is enough to cut: a node that can at best match the other one is bounded, although it is
  // not worse.
  EXPECT_TRUE(scheme.bound(a, b));
  a->number_of_bins = 2;
  EXPECT_TRUE(scheme.better(a, b));
  const Instance def = build(R"({"objective": "default",
    "bin_types": [{"type": "rectangle", "width": 10, "height": 5}]})");
  BranchingScheme d(def, {0, 0, 0.0});
  // The default objective gives no ground for cutting a node, so bound answers false, while better
  // has no order to offer and throws.
  EXPECT_FALSE(d.bound(a, b));
  try {
    (void)d.better(a, b);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    const std::string text = e.what();
    // The last ten characters are the quoted objective name and the full stop, which leaves the
    // wording before them free to change.
    EXPECT_EQ(text.substr(text.size() - 10), "'Default'.");
  }
}

}  // namespace
}  // namespace treepacker::irregular

#include <sstream>

#include "treepacker/irregular/prefix_scheme.hpp"

namespace treepacker::irregular {
namespace {

TEST(IrregularScheme, KnapsackBinOrderAndDirectionChoice) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  // Type 0 has area 5, type 1 (two copies) and type 2 have area 2 each. Types 1 and 2 differ only
  // in being wide or tall, so their order shows how equal areas are handled.
  const BinTypeId five = b.add_bin_type(shape::build_polygon({{0, 0}, {5, 0}, {5, 1}, {0, 1}}));
  const BinTypeId two = b.add_bin_type(shape::build_polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}}));
  b.add_bin_type(shape::build_polygon({{0, 0}, {1, 0}, {1, 2}, {0, 2}}));
  (void)five;
  b.set_bin_type_copies(two, 2);
  ItemShape sq;
  sq.shape.shape = shape::build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  b.add_item_type({sq});
  b.parameters().leftover_mode = LeftoverMode::TopRight;
  const Instance in = b.build();
  BranchingScheme scheme(in, {0, BranchingScheme::any_direction, 0.0});
  // Smaller bins come first, equal areas keep the order in which they were added, and each copy
  // has its own place: 1, 1, 2, then the large type 0.
  EXPECT_EQ(scheme.bin_type_ids(), (std::vector<BinTypeId>{1, 1, 2, 0}));
  // Entry k sums the areas of the bins before it: 0, 2, 2 + 2 = 4, 4 + 2 = 6. The bin's own area
  // is not included.
  EXPECT_EQ(scheme.previous_bins_area(), (std::vector<double>{0, 2, 4, 6}));
  EXPECT_EQ(scheme.new_bin_direction(0), 3);  // wide
  EXPECT_EQ(scheme.new_bin_direction(2), 7);  // tall
  // With any_direction each new bin may choose its direction, so the whole set has to be prepared
  // from the start.
  for (int d = 0; d < 8; ++d) EXPECT_TRUE(scheme.direction_prepared(d));
}

TEST(IrregularScheme, FixedItemsMoveWithTheirFrame) {
  const Instance in = build(R"({"objective": "bin-packing", "parameters": {},
    "bin_types": [{"type": "rectangle", "width": 1024, "height": 512, "copies": 3,
                   "fixed_items": [{"item_type_id": 0, "bl_corner": {"x": 1, "y": 2}}]}],
    "item_types": [{"type": "rectangle", "width": 1, "height": 1, "profit": 2, "copies": 4}]})");
  // The width of 1024 gives scale 1024 / 1024 = 1, so the expected values below can be written in
  // input units.
  ASSERT_EQ(in.parameters().scale_value, 1);
  for (const auto& [d, p] : {std::pair{5, shape::Point{2, -1}}, std::pair{7, shape::Point{-2, -1}}}) {
    BranchingScheme scheme(in, {0, d, 0.0});
    const auto& b = scheme.bin_type(d, 0);
    // The unit square fixed at (1, 2) is the last obstacle; its box starts at p in this frame.
    const auto& t = b.uncovered_trapezoids.back().trapezoid;
    // Direction 5 sends the square's y range 2 to 3 onto x 2 to 3, so the box starts at 2.
    // Direction 7 negates it to -3 to -2, so the converted corner is the right end and the box
    // starts one unit lower.
    EXPECT_NEAR(t.x_min, d == 5 ? p.x : p.x - 1, 1e-9) << d;
    EXPECT_EQ(b.uncovered_trapezoids.back().item_type_id, -1);
    auto root = scheme.root();
    // Each of the three bin copies brings one fixed item, and the root counts them before any bin
    // is opened: 3 items, profit 3 × 2 = 6, and one of the four copies left to place.
    EXPECT_EQ(root->number_of_items, 3);
    EXPECT_EQ(root->profit, 6);
    EXPECT_EQ(root->item_number_of_copies[0], 3);
    // Three fixed copies and one free copy: one child completes the layout, in the first bin,
    // and the solution holds the fixed copies of every bin up to the last one holding any.
    auto children = scheme.children(root);
    ASSERT_FALSE(children.empty());
    const Solution s = scheme.to_solution(children.front());
    EXPECT_EQ(s.number_of_items(), 4);
    EXPECT_EQ(s.number_of_bins(), 3);
  }
}

TEST(IrregularScheme, SoftResourcePenaltyAndLeftoverValue) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.parameters().leftover_mode = LeftoverMode::Left;
  const BinTypeId bin = b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 5}, {0, 5}}));
  ItemShape sq;
  sq.shape.shape = shape::build_polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  const ItemTypeId item = b.add_item_type({sq});
  b.set_item_type_copies(item, 3);
  b.set_item_type_profit(item, 5);
  // A soft resource may go over its capacity of 10 at a price of 3 in profit, where a hard one
  // would rule the placement out.
  b.add_bin_type_resource(bin, 10, true, 3);
  b.add_resource_consumption(bin, 0, item, 0, 6);
  b.add_resource_consumption(bin, 0, item, 1, 6);
  const Instance in = b.build();
  BranchingScheme scheme(in, {0, 0, 0.0});
  auto node = scheme.root();
  std::vector<double> profits;
  while (!scheme.leaf(node)) {
    auto c = scheme.children(node);
    ASSERT_FALSE(c.empty());
    node = c.front();
    profits.push_back(node->profit);
  }
  // The first copy uses 6 of 10 and earns 5. The second brings the use to 12, so 5 + 5 - 3 = 7.
  // The third adds its full 5 to reach 12: the penalty is charged once, not again for each further
  // item.
  EXPECT_EQ(profits, (std::vector<double>{5, 7, 12}));
  // Items up to x = 6 of a 10 × 5 bin: 50 − 6 × 5.
  EXPECT_NEAR(node->x_max, 6, 1e-9);
  EXPECT_NEAR(node->leftover_value, 20, 1e-9);
}

TEST(IrregularPrefix, GuideOrderTiesAndDominance) {
  BranchingScheme::Node a, b;
  a.id = 1;
  b.id = 2;
  a.current_area = b.current_area = 0;
  // With no area on either node neither comes first, although the ids differ.
  EXPECT_FALSE(guide_precedes(0, a, b));
  EXPECT_FALSE(guide_precedes(0, b, a));
  a.current_area = b.current_area = 4;
  a.item_convex_hull_area = b.item_convex_hull_area = 2;
  // The areas are equal and not zero, so the lower id breaks the tie, and the reverse question
  // must then answer false.
  EXPECT_TRUE(guide_precedes(0, a, b));
  EXPECT_FALSE(guide_precedes(0, b, a));
  b.current_area = 2;
  // b now spends area 2 on the same hull area for which a spends 4, so b comes first in spite of
  // its higher id.
  EXPECT_TRUE(guide_precedes(0, b, a));
  // A value that is not a number comes after every number: the order stays total.
  a.item_convex_hull_area = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(guide_precedes(0, b, a));
  EXPECT_FALSE(guide_precedes(0, a, b));
  BranchingScheme::Node fewer, more;
  fewer.number_of_bins = 1;
  more.number_of_bins = 2;
  // With the other fields at their defaults, fewer bins is enough to dominate, and it must not
  // hold the other way round.
  EXPECT_TRUE(node_dominates(fewer, more));
  EXPECT_FALSE(node_dominates(more, fewer));
  // Pins the mixer to an exact 64-bit result, so a changed constant, shift or integer width shows
  // up here. The suffix keeps the literal unsigned and 64 bits wide.
  EXPECT_EQ(splitmix64(0), 0xE220A8397B1DCDAFULL);
}

TEST(IrregularPrefix, ChildLimitsAndBudgets) {
  const Instance in = build(ten_rectangles);
  BranchingScheme scheme(in, {0, 0, 0.0});
  SearchState state;
  state.request.queue_size = 4;
  state.request.node_budget = 10;
  // The budget is already used up before the search begins, since earlier expansions counted in
  // the same state go against it.
  state.stats.nodes_expanded = 10;
  auto root = scheme.root();
  std::vector<BranchingScheme::NodePtr> list;
  // A spent budget hands back the start node itself, with stop reason 1 and no search counted.
  EXPECT_EQ(run_prefix_search(scheme, root, 3, state, &list, 2), root);
  EXPECT_EQ(state.stats.stop_reason, 1);
  EXPECT_EQ(state.stats.searches, 0);

  // A fresh state is needed because the counts in the first one stand at its budget and would stop
  // this search too.
  SearchState open;
  open.request.queue_size = 4;
  auto best = run_prefix_search(scheme, root, 3, open, &list, 1);
  EXPECT_TRUE(scheme.leaf(best));
  EXPECT_LE(list.size(), 1u);  // capacity 0: at most one new-best node
  EXPECT_EQ(open.stats.searches, 1);
  EXPECT_EQ(open.stats.completed_queue_size, 4);
  // A bin limit of 0 refuses the first bin: nothing but the start node.
  SearchState none;
  none.request.queue_size = 4;
  // A null list with capacity 0 is allowed and collects nothing. The result is the same pointer as
  // the start, not a copy of it.
  EXPECT_EQ(run_prefix_search(scheme, root, 0, none, nullptr, 0), root);
}

TEST(IrregularScheme, UncoveredTrapezoidText) {
  // The two zeros are the positions of the shape and of the trapezoid within the item. The printed
  // text leaves them out, so entries that differ only there look alike in a log.
  BranchingScheme::UncoveredTrapezoid u(3, 0, 0, shape::GeneralizedTrapezoid(0, 1, 0, 2, 0, 2));
  u.defect_id = -1;
  std::ostringstream os;
  os << u;
  EXPECT_EQ(os.str(), "item_type_id 3 defect_id -1 trapezoid yb 0 yt 1 xbl 0 xbr 2 xtl 0 xtr 2");
}

}  // namespace
}  // namespace treepacker::irregular

namespace treepacker::irregular {
namespace {

// The leaf reached by always taking the first child; none when a node has no child.
std::optional<Solution> first_child_leaf(const Instance& in, BranchingScheme::Direction d) {
  BranchingScheme scheme(in, {0, d, 0.0});
  auto node = scheme.root();
  while (!scheme.leaf(node)) {
    auto c = scheme.children(node);
    // A dead end is returned as an empty optional because gtest's fatal assertions work only in
    // functions returning void; the caller asserts on the result instead.
    if (c.empty()) return std::nullopt;
    node = c.front();
  }
  return scheme.to_solution(node);
}

// No placed item (first shape) overlaps any of the given pieces of material.
void expect_items_clear_of(const Instance& in, const Solution& s, const std::vector<shape::ShapeWithHoles>& material) {
  // The same material is tested against each bin, because a defect belongs to the bin type and so
  // recurs in every copy.
  for (const SolutionBin& bin : s.bins()) {
    for (const SolutionItem& item : bin.items) {
      // Unlike expect_valid_layout this ignores the mirror flag, so it is meant for orders whose
      // items are placed unmirrored.
      shape::ShapeWithHoles t = in.item_type(item.item_type_id).shapes[0].shape.rotate(item.angle);
      shape::shape_with_holes_shift(t, item.bl_corner.x, item.bl_corner.y);
      for (const auto& m : material) EXPECT_FALSE(shape::intersect(t, m, true)) << item.bl_corner.to_string();
    }
  }
}

TEST(IrregularScheme, ArcsAndHolesTouchingTheOutline) {
  // A disc and a rounded slot (outward-bulging arcs) build and pack; the defect is a U (a hole
  // touching the outline), and no item may sit in its material.
  const Instance in = build(R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 20, "height": 10, "copies": 2,
      "defects": [{"type": "rectangle", "x": 0, "y": 0, "width": 6, "height": 6,
                   "holes": [{"type": "rectangle", "x": 0, "y": 2, "width": 4, "height": 2}]}]}],
    "item_types": [{"type": "circle", "radius": 1.5, "copies": 3},
      {"type": "general", "copies": 2, "elements": [
        {"type": "LineSegment", "start": {"x": 0, "y": 0}, "end": {"x": 4, "y": 0}},
        {"type": "CircularArc", "start": {"x": 4, "y": 0}, "end": {"x": 4, "y": 2}, "center": {"x": 4, "y": 1},
         "orientation": "Anticlockwise"},
        {"type": "LineSegment", "start": {"x": 4, "y": 2}, "end": {"x": 0, "y": 2}},
        {"type": "LineSegment", "start": {"x": 0, "y": 2}, "end": {"x": 0, "y": 0}}]}]})");
  for (BranchingScheme::Direction d : {0, 3, 6}) {
    SCOPED_TRACE(d);
    const auto leaf = first_child_leaf(in, d);
    ASSERT_TRUE(leaf);
    const Solution& s = *leaf;
    // Three discs and two slots. The gap in the defect is 4 long and 2 high, while a disc is 3
    // across and a slot is 4 + 1 = 5 long with its round end, so neither fits in there.
    EXPECT_EQ(s.number_of_items(), 5);
    shape::ShapeWithHoles defect;
    defect.shape = shape::build_polygon({{0, 0}, {6, 0}, {6, 6}, {0, 6}});
    // Without the hole the whole 6 × 6 square would count as material; with it 36 - 8 = 28 units
    // remain.
    defect.holes.push_back(shape::build_polygon({{0, 2}, {4, 2}, {4, 4}, {0, 4}}));
    expect_items_clear_of(in, s, {defect});
  }
}

TEST(IrregularScheme, DefectCutInTwoByAHoleKeepsBothPieces) {
  // The hole runs across the whole defect, leaving two pieces of material, [0, 3] and [5, 10]
  // wide; items may use the gap between them but neither piece.
  const Instance in = build(R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 10, "height": 10, "copies": 2,
      "defects": [{"type": "rectangle", "x": 0, "y": 0, "width": 10, "height": 4,
                   "holes": [{"type": "rectangle", "x": 3, "y": 0, "width": 2, "height": 4}]}]}],
    "item_types": [{"type": "rectangle", "width": 2, "height": 2, "copies": 16}]})");
  // The two pieces are written out by hand rather than as a defect with a hole, so the check does
  // not depend on how the scheme or the shape code cuts the defect.
  shape::ShapeWithHoles left{shape::build_polygon({{0, 0}, {3, 0}, {3, 4}, {0, 4}}), {}};
  shape::ShapeWithHoles right{shape::build_polygon({{5, 0}, {10, 0}, {10, 4}, {5, 4}}), {}};
  for (BranchingScheme::Direction d : {0, 1, 3, 6}) {
    SCOPED_TRACE(d);
    const auto leaf = first_child_leaf(in, d);
    ASSERT_TRUE(leaf);
    const Solution& s = *leaf;
    // Above the defect a bin has room for 5 × 3 = 15 squares and the gap for two more, so the
    // sixteenth needs the gap or the second bin.
    EXPECT_EQ(s.number_of_items(), 16);
    // This looks at the outline and at the other items, not at defects, which is why the next
    // check is needed as well.
    expect_valid_layout(in, s);
    expect_items_clear_of(in, s, {left, right});
  }
}

}  // namespace
}  // namespace treepacker::irregular

namespace treepacker::irregular {
namespace {

using UT = BranchingScheme::UncoveredTrapezoid;
using Trapezoid = shape::GeneralizedTrapezoid;

// Compares with exact equality, including the extents and slopes, since both routes should do the
// same arithmetic. Spans let a vector be compared with a NodeList.
void expect_same_entries(std::span<const UT> a, std::span<const UT> b) {
  // Stops this helper before it could index past the shorter list. The calling test carries on, so
  // a mismatch does not hide later cases.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "entry " << k);
    EXPECT_EQ(a[k].item_type_id, b[k].item_type_id);
    EXPECT_EQ(a[k].item_shape_pos, b[k].item_shape_pos);
    EXPECT_EQ(a[k].item_shape_trapezoid_pos, b[k].item_shape_trapezoid_pos);
    EXPECT_EQ(a[k].defect_id, b[k].defect_id);
    const Trapezoid& x = a[k].trapezoid;
    const Trapezoid& y = b[k].trapezoid;
    EXPECT_EQ(x.yb, y.yb);
    EXPECT_EQ(x.yt, y.yt);
    EXPECT_EQ(x.xbl, y.xbl);
    EXPECT_EQ(x.xbr, y.xbr);
    EXPECT_EQ(x.xtl, y.xtl);
    EXPECT_EQ(x.xtr, y.xtr);
    EXPECT_EQ(x.x_min, y.x_min);
    EXPECT_EQ(x.x_max, y.x_max);
    EXPECT_EQ(x.a_left, y.a_left);
    EXPECT_EQ(x.a_right, y.a_right);
  }
}

TEST(IrregularScheme, InPlaceSkylineMergeMatchesTheCopyingMerge) {
  // A stepped skyline of four labelled entries from y 0 to 8 (one with a slanted right side).
  const std::vector<UT> steps = {UT(1, 0, 0, Trapezoid(0, 2, 0, 4, 0, 4)), UT(2, 0, 1, Trapezoid(2, 3, 0, 1, 0, 1)),
                                 UT(3, 1, 0, Trapezoid(3, 6, 0, 5, 0, 2)), UT(-1, Trapezoid(6, 8, 0, 3, 0, 3))};
  const std::vector<UT> one = {UT(-1, Trapezoid(0, 5, 0, 2, 0, 2))};
  // Holds a pointer to one of the skylines above, so these must outlive the table. The expected
  // size guards against both merges being wrong in the same way.
  struct Case {
    const char* name;
    const std::vector<UT>* skyline;
    Trapezoid z;
    std::size_t size;  // of the merged skyline
  };
  // For the slanted case the old right side falls from x = 5 at y 3 to x = 2 at y 6, while the
  // band's rises from 2 to 5. They cross at y = 4.5, x = 3.5, so the old entry stays below and the
  // new one shows above: 4 + 1 = 5 entries.
  const Case cases[] = {
      {"wider band inside one entry", &one, Trapezoid(1, 2, 0, 3, 0, 3), 3},
      {"narrower band inside one entry", &one, Trapezoid(1, 2, 0, 1, 0, 1), 2},
      {"below the skyline", &steps, Trapezoid(-3, -1, 0, 9, 0, 9), 4},
      {"above the skyline", &steps, Trapezoid(9, 10, 0, 9, 0, 9), 4},
      {"over every entry", &steps, Trapezoid(-1, 9, 0, 9, 0, 9), 1},
      {"first entry only", &steps, Trapezoid(0, 1, 0, 6, 0, 6), 5},
      {"across a seam", &steps, Trapezoid(1, 4, 0, 3, 0, 3), 5},
      {"crossing the slanted side", &steps, Trapezoid(3, 6, 0, 2, 0, 5), 5},
      {"last entry from its bottom", &steps, Trapezoid(6, 8, 0, 7, 0, 7), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Item type 7 occurs in neither skyline, so a piece with the wrong label can't pass for an old
    // entry.
    const std::vector<UT> expected = BranchingScheme::merge(*c.skyline, c.z, 7, 1, 2);
    EXPECT_EQ(expected.size(), c.size);
    // The in-place merge overwrites its input, so each case works on its own copy and the shared
    // skyline stays as it was for the next one.
    BranchingScheme::NodeList<UT> list(c.skyline->begin(), c.skyline->end());
    BranchingScheme::NodeList<UT> pieces;
    BranchingScheme::merge_in_place(list, c.z, 7, 1, 2, pieces);
    expect_same_entries(list, expected);
  }
  // A break next to the rebuilt band is reported as the copying merge reports it.
  const std::vector<UT> broken = {UT(-1, Trapezoid(0, 1, 0, 1, 0, 1)), UT(-1, Trapezoid(1.5, 3, 0, 1, 0, 1))};
  // The band from 0.5 to 1.2 ends inside the gap between y = 1 and y = 1.5, so the break lies
  // right beside what gets rebuilt.
  const Trapezoid z(0.5, 1.2, 0, 2, 0, 2);
  EXPECT_THROW(BranchingScheme::merge(broken, z, 0, 0, 0), std::logic_error);
  BranchingScheme::NodeList<UT> list(broken.begin(), broken.end()), pieces;
  // Only the exception is checked; what the list holds after the throw is not.
  EXPECT_THROW(BranchingScheme::merge_in_place(list, z, 0, 0, 0, pieces), std::logic_error);
}

// The skyline lists are left out on purpose, because a screened child does not have them yet. Ids
// are compared too, so both schemes have to create their nodes in the same order.
void expect_same_screen_values(const BranchingScheme::Node& a, const BranchingScheme::Node& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.trapezoid_set_id, b.trapezoid_set_id);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.number_of_bins, b.number_of_bins);
  EXPECT_EQ(a.number_of_items, b.number_of_items);
  EXPECT_EQ(a.last_bin_direction, b.last_bin_direction);
  EXPECT_EQ(a.current_area, b.current_area);
  EXPECT_EQ(a.item_area, b.item_area);
  EXPECT_EQ(a.item_convex_hull_area, b.item_convex_hull_area);
  EXPECT_EQ(a.profit, b.profit);
  EXPECT_EQ(a.leftover_value, b.leftover_value);
  EXPECT_EQ(a.x_min, b.x_min);
  EXPECT_EQ(a.x_max, b.x_max);
  EXPECT_EQ(a.y_min, b.y_min);
  EXPECT_EQ(a.y_max, b.y_max);
  EXPECT_EQ(a.max_item_x_min, b.max_item_x_min);
  // The form of std::equal with both end iterators also fails when the lengths differ, and it
  // works across list types.
  EXPECT_TRUE(std::equal(a.item_number_of_copies.begin(), a.item_number_of_copies.end(),
                         b.item_number_of_copies.begin(), b.item_number_of_copies.end()));
  EXPECT_EQ(a.bin_resource_usage, b.bin_resource_usage);
}

TEST(IrregularScheme, ScreenedChildrenKeptAreTheWholeChildren) {
  // Two schemes on one instance walk the same tree, one through whole children and one
  // through screened children that are kept afterwards: the screened ones carry every value a
  // search screens by (the current area read from the skyline of everything placed among
  // them), and once kept they are the whole children, skylines and obstacles too.
  // The walk follows the first, a middle and the last child of every level, so that it opens
  // new bins and meets obstacles left behind.
  const char* const with_defect = R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 10, "height": 6, "copies": 3,
      "defects": [{"type": "rectangle", "x": 4, "y": 0, "width": 1, "height": 3}]}],
    "item_types": [{"type": "polygon", "copies": 3, "vertices": [
        {"x": 0, "y": 0}, {"x": 3, "y": 0}, {"x": 3, "y": 1}, {"x": 1, "y": 1}, {"x": 1, "y": 3}, {"x": 0, "y": 3}]},
      {"type": "polygon", "copies": 3, "vertices": [{"x": 0, "y": 0}, {"x": 2, "y": 0}, {"x": 1, "y": 2}]}]})";
  for (const char* text : {ten_rectangles, l_shapes, with_defect}) {
    const Instance instance = build(text);
    for (const BranchingScheme::Direction d : {0, 5}) {
      SCOPED_TRACE(testing::Message() << "direction " << d << " instance " << text);
      BranchingScheme whole(instance, {0, d, 0.0});
      BranchingScheme screened(instance, {0, d, 0.0});
      // Each pair holds the same tree node from both schemes. A node is only ever expanded by the
      // scheme that made it.
      std::vector<std::pair<BranchingScheme::NodePtr, BranchingScheme::NodePtr>> level = {
          {whole.root(), screened.root()}};
      std::size_t compared = 0;
      while (!level.empty()) {
        std::vector<std::pair<BranchingScheme::NodePtr, BranchingScheme::NodePtr>> next;
        for (const auto& [w, s] : level) {
          const auto kids_w = whole.children(w);
          const auto kids_s = screened.screened_children(s);
          ASSERT_EQ(kids_w.size(), kids_s.size());
          for (std::size_t k = 0; k < kids_w.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "child " << k << " of node " << w->id);
            EXPECT_FALSE(kids_w[k]->lists_pending);
            EXPECT_TRUE(kids_s[k]->lists_pending);
            EXPECT_TRUE(kids_s[k]->uncovered_trapezoids.empty());
            EXPECT_TRUE(kids_s[k]->all_uncovered_trapezoids.empty());
            expect_same_screen_values(*kids_w[k], *kids_s[k]);
            // The entries can be compared only after this call, which fills the lists that were
            // empty a moment ago. Children that the walk then follows are therefore already whole
            // when they are expanded.
            screened.keep_screened_child(kids_s[k]);
            EXPECT_FALSE(kids_s[k]->lists_pending);
            expect_same_entries(kids_w[k]->all_uncovered_trapezoids, kids_s[k]->all_uncovered_trapezoids);
            expect_same_entries(kids_w[k]->uncovered_trapezoids, kids_s[k]->uncovered_trapezoids);
            expect_same_entries(kids_w[k]->extra_trapezoids, kids_s[k]->extra_trapezoids);
            ++compared;
          }
          // For an empty list size() - 1 wraps to a huge value, and the test k < size() drops it.
          // With a single child the three positions coincide and it may be queued more than once.
          // The cap of six keeps levels from growing with depth.
          for (const std::size_t k : {std::size_t{0}, kids_w.size() / 2, kids_w.size() - 1})
            if (k < kids_w.size() && !whole.leaf(kids_w[k]) && next.size() < 6) next.emplace_back(kids_w[k], kids_s[k]);
        }
        level = std::move(next);
      }
      // Guards against a walk that ends early and passes because it compared almost nothing.
      EXPECT_GT(compared, 20u);
    }
  }
}

TEST(IrregularScheme, ExpandedNodesKeepTheirInsertionsWithoutSpareRoom) {
  // A node keeps its insertions for as long as it lives, and the nodes of a deep layout keep
  // thousands each: the list holds exactly one insertion per child, and expanding the node again
  // gives the same children from the same list. The walk follows the first, a middle and the
  // last child of every level, so lists carried over from a parent, grown by the last item and
  // started in a new bin all occur; three outlines in quarter turns give lists of dozens.
  const char* const mixed = R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 12, "height": 8, "copies": 3}],
    "item_types": [{"type": "polygon", "copies": 3, "vertices": [
        {"x": 0, "y": 0}, {"x": 3, "y": 0}, {"x": 3, "y": 1}, {"x": 1, "y": 1}, {"x": 1, "y": 3}, {"x": 0, "y": 3}],
        "allowed_rotations": [{"start": 0, "end": 0}, {"start": 90, "end": 90}, {"start": 180, "end": 180},
                              {"start": 270, "end": 270}]},
      {"type": "polygon", "copies": 3, "vertices": [{"x": 0, "y": 0}, {"x": 2, "y": 0}, {"x": 1, "y": 2}],
        "allowed_rotations": [{"start": 0, "end": 0}, {"start": 90, "end": 90}, {"start": 180, "end": 180},
                              {"start": 270, "end": 270}]},
      {"type": "rectangle", "width": 2, "height": 1, "copies": 4}]})";
  for (const char* text : {ten_rectangles, l_shapes, mixed}) {
    const Instance instance = build(text);
    for (const BranchingScheme::Direction d : {0, 6}) {
      SCOPED_TRACE(testing::Message() << "direction " << d << " instance " << text);
      BranchingScheme scheme(instance, {0, d, 0.0});
      std::vector<BranchingScheme::NodePtr> level = {scheme.root()};
      std::size_t expanded = 0, carried = 0;
      while (!level.empty()) {
        std::vector<BranchingScheme::NodePtr> next;
        for (const auto& node : level) {
          const auto children = scheme.children(node);
          // A reference to the node's own list, so after the second expansion below it shows the
          // list as that expansion left it.
          const auto& list = node->children_insertions;
          EXPECT_EQ(list.size(), children.size());
          EXPECT_EQ(list.capacity(), list.size());
          // Copied now, since the second expansion could change the list that the reference sees.
          const std::vector<BranchingScheme::Insertion> first(list.begin(), list.end());
          const auto again = scheme.children(node);
          ASSERT_EQ(again.size(), children.size());
          EXPECT_EQ(list.capacity(), list.size());
          for (std::size_t k = 0; k < again.size(); ++k) {
            EXPECT_EQ(again[k]->x, children[k]->x);
            EXPECT_EQ(again[k]->y, children[k]->y);
            // Compared with the saved insertions rather than the earlier children, which ties
            // child k to insertion k.
            EXPECT_EQ(again[k]->trapezoid_set_id, first[k].trapezoid_set_id);
          }
          ++expanded;
          // Counts nodes below the root with more than 16 insertions, so the long lists this test
          // is about are known to have occurred.
          if (node->parent != nullptr && list.size() > 16) ++carried;
          for (const std::size_t k : {std::size_t{0}, children.size() / 2, children.size() - 1})
            if (k < children.size() && !scheme.leaf(children[k]) && next.size() < 6) next.push_back(children[k]);
        }
        level = std::move(next);
      }
      EXPECT_GT(expanded, 10u);
      // Compares pointers, which is enough because the loop runs over these very pointers. The
      // simpler orders need not reach such long lists.
      if (text == mixed) {
        EXPECT_GT(carried, 10u);
      }
    }
  }
}

TEST(IrregularPrefix, NodesLeavingTheSearchAreWhole) {
  // The beam search screens children before keeping them; whatever it hands back (the best
  // node and the complete layouts it collected) carries its skylines and obstacles.
  const Instance in = build(l_shapes);
  BranchingScheme scheme(in, {0, 0, 0.0});
  SearchState state;
  state.request.queue_size = 8;
  std::vector<BranchingScheme::NodePtr> list;
  const auto best = run_prefix_search(scheme, scheme.root(), 4, state, &list, 16);
  ASSERT_TRUE(scheme.leaf(best));
  // An empty collection would leave only the best node for the loop below to check.
  ASSERT_FALSE(list.empty());
  list.push_back(best);
  for (const auto& n : list) {
    EXPECT_FALSE(n->lists_pending);
    EXPECT_FALSE(n->uncovered_trapezoids.empty());
    // And they are the lists of a whole child: the last step made again through `child`.
    ASSERT_NE(n->parent, nullptr);
    BranchingScheme::Insertion ins;
    // Any_direction in this field means that the item joins the bin already open; a real direction
    // means that a new bin is opened with it. Mixing them up would rebuild a different step.
    ins.new_bin_direction = n->new_bin ? n->last_bin_direction : BranchingScheme::any_direction;
    // Bin positions count from 0, so a node with one bin has its last item in position 0.
    ins.bin_pos = n->number_of_bins - 1;
    ins.trapezoid_set_id = n->trapezoid_set_id;
    ins.supporting_part_id = n->supporting_part_id;
    ins.supporting_part_x = n->supporting_part_x;
    ins.supporting_part_y = n->supporting_part_y;
    ins.x = n->x;
    ins.y = n->y;
    // Starts from the parent because a node's lists result from one insertion applied to the
    // parent's lists.
    const auto again = scheme.child(n->parent, ins);
    expect_same_entries(again->all_uncovered_trapezoids, n->all_uncovered_trapezoids);
    expect_same_entries(again->uncovered_trapezoids, n->uncovered_trapezoids);
    expect_same_entries(again->extra_trapezoids, n->extra_trapezoids);
  }
}

}  // namespace
}  // namespace treepacker::irregular
