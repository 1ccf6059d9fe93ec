// The Random Factory's seed-0 orders, the SVG plan view goldens and the external solver's files.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "packing_box/external.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/svg.hpp"
#include "platform/json_value.hpp"

namespace box_test {
namespace {

// Seed 0 and a 1200 x 800 x 1000 container, with the type count and the entrance left open. The
// ids and exact sizes expected in the tests below rest on these values, so a case that needs
// others changes its own copy instead of this default.
RandomOptions options(std::uint64_t count, RandomScenario scenario = RandomScenario::legacy) {
  return RandomOptions{0, count, {1200, 800, 1000}, scenario, std::nullopt, std::nullopt};
}

// Pins the numbers drawn for seed 0 in two scenarios. The sizes and weights are exact, so one draw
// added, dropped or moved in the factory shows here, even when the order it makes is still a valid
// one.
TEST(RandomFactory, SeedZeroExamples) {
  auto legacy = build_random_box_project(options(2));
  // The streamed error text is evaluated in the failing branch of the assertion, so error() is not
  // read while the order has a value.
  ASSERT_TRUE(legacy.has_value()) << legacy.error().message();
  EXPECT_EQ(legacy->id, "packing-0-2");
  ASSERT_EQ(legacy->items.size(), 2u);
  EXPECT_EQ(legacy->items[0].id, "box-1");
  EXPECT_EQ(legacy->items[0].dimensions, (Dimensions{588, 163, 396}));
  EXPECT_EQ(legacy->items[0].weight_grams, 1241u);
  EXPECT_EQ(legacy->items[1].id, "box-2");
  EXPECT_EQ(legacy->items[1].dimensions, (Dimensions{308, 218, 309}));
  EXPECT_EQ(legacy->items[1].weight_grams, 4305u);
  EXPECT_EQ(legacy->containers[0].quantity, 2u);
  EXPECT_FALSE(legacy->entrance.has_value());

  auto mixed = build_random_box_project(options(10, RandomScenario::mixed));
  ASSERT_TRUE(mixed.has_value()) << mixed.error().message();
  // The id carries the scenario, the seed and two counts; ten boxes of ten types make both counts
  // 10 here. The legacy id above has neither a scenario name nor a second count.
  EXPECT_EQ(mixed->id, "packing-mixed-0-10-10");
  ASSERT_EQ(mixed->items.size(), 10u);
  EXPECT_EQ(mixed->items[0].dimensions, (Dimensions{372, 256, 290}));
  EXPECT_EQ(mixed->items[0].weight_grams, 5523u);
  // Both permitted orientations keep the z side vertical: the box may turn on its base but not be
  // tipped over.
  EXPECT_EQ(mixed->items[2].orientations, (std::vector<BoxOrientation>{BoxOrientation::xyz, BoxOrientation::yxz}));
  EXPECT_EQ(mixed->containers[0].quantity, 3u);
  // One gram per 1000 cubic mm of container: 1200 x 800 x 1000 = 960,000,000, which gives 960,000
  // g. BoundsAndScenarios checks both ends of this rule.
  EXPECT_EQ(mixed->containers[0].max_weight_grams, 960000u);
  // The options ask for no entrance, yet the mixed scenario sets one; the legacy order above stays
  // without. A caller that needs an order with no entrance has to clear it afterwards.
  EXPECT_EQ(mixed->entrance, EntranceFace::x_max);
  // Equal options, equal order, byte for byte.
  EXPECT_EQ(write_box_project_json(*mixed), write_box_project_json(*build_random_box_project(options(10, RandomScenario::mixed))));
}

TEST(RandomFactory, BoundsAndScenarios) {
  // The three texts are compared whole, so a reworded message in the factory has to be changed
  // here too.
  const std::string common =
      "Random Factory requires a positive exact integer box count and container dimensions of 100..20000 mm";
  const std::string legacy = "Legacy factory supports at most 128 unique boxes; choose a new scenario";
  const std::string sku = "SKU count must be 1..128 and no larger than the box count";
  struct Row {
    const char* name;
    RandomOptions o;
    std::string error;
  };
  // Takes the options by value and hands the changed copy back, so a row can state its one
  // difference inline and no row affects another.
  auto with = [](RandomOptions o, auto f) {
    f(o);
    return o;
  };
  // An empty error marks options that must be accepted. The sides are tried on both ends of the
  // range: 99 and 20001 are refused, 100 and 20000 pass. The type counts are chosen so that one
  // bound fails at a time: 129 types come with 500 boxes, so just the limit of 128 is broken, and
  // 6 types with 5 boxes break just the comparison with the box count. Legacy refuses even a type
  // count of 1, with the same text as for 129 boxes.
  const Row rows[] = {
      {"zero boxes", options(0), common},
      {"side 99", with(options(2), [](RandomOptions& o) { o.container.x = 99; }), common},
      {"side 20001", with(options(2), [](RandomOptions& o) { o.container.z = 20001; }), common},
      {"side 100 and 20000", with(options(2), [](RandomOptions& o) { o.container = {100, 20000, 100}; }), ""},
      {"legacy 129", options(129), legacy},
      {"legacy with type count", with(options(2), [](RandomOptions& o) { o.type_count = 1; }), legacy},
      {"type count 0", with(options(5, RandomScenario::mixed), [](RandomOptions& o) { o.type_count = 0; }), sku},
      {"type count 129", with(options(500, RandomScenario::mixed), [](RandomOptions& o) { o.type_count = 129; }), sku},
      {"type count above boxes", with(options(5, RandomScenario::repeated), [](RandomOptions& o) { o.type_count = 6; }), sku},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = build_random_box_project(row.o);
    if (row.error.empty()) {
      EXPECT_TRUE(p.has_value());
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().message(), row.error);
    }
  }
  // With no type count asked for, 100 mixed boxes come as 32 types. 100 is 32 x 3 + 4, so the
  // types cannot share the boxes evenly, and the sum shows that the remainder is neither lost nor
  // counted twice.
  auto hundred = build_random_box_project(options(100, RandomScenario::mixed));
  ASSERT_TRUE(hundred.has_value());
  EXPECT_EQ(hundred->items.size(), 32u);
  std::uint64_t sum = 0;
  for (const auto& i : hundred->items) sum += i.quantity;
  EXPECT_EQ(sum, 100u);
  // The quantities must still add up to the exact count for orders far above 128 boxes, where
  // types have to repeat.
  for (const std::uint64_t count : {5000u, 4128u}) {
    auto many = build_random_box_project(options(count, RandomScenario::mixed));
    ASSERT_TRUE(many.has_value());
    sum = 0;
    for (const auto& i : many->items) sum += i.quantity;
    EXPECT_EQ(sum, count);
  }
  auto repeated = build_random_box_project(options(40, RandomScenario::repeated));
  ASSERT_TRUE(repeated.has_value());
  // Repeated orders draw their x sides from a grid of 60 mm; the other two sides are not checked
  // here.
  for (const auto& i : repeated->items) EXPECT_EQ(i.dimensions.x % 60, 0u);
  auto parcels = build_random_box_project(options(40, RandomScenario::small_parcels));
  ASSERT_TRUE(parcels.has_value());
  EXPECT_TRUE(parcels->id.starts_with("packing-parcels-0-"));
  // The weight limit at both ends of the permitted sides: 100 x 100 x 100 / 1000 = 1000 g, while
  // 20000 cubed / 1000 would be 8,000,000,000 g and is capped at 1,000,000,000.
  RandomOptions tiny = options(4, RandomScenario::mixed);
  tiny.container = {100, 100, 100};
  EXPECT_EQ(build_random_box_project(tiny)->containers[0].max_weight_grams, 1000u);
  tiny.container = {20000, 20000, 20000};
  EXPECT_EQ(build_random_box_project(tiny)->containers[0].max_weight_grams, 1000000000u);
}

// The reader takes an object with named fields or an array in field order. A null type count reads
// as absent, a missing scenario as legacy, and an entrance may be written as an object whose one
// key is the face and whose value is null.
TEST(RandomFactory, OptionsReader) {
  auto o = read_random_options_value(*platform::parse_json_value(
      R"({"seed":3,"item_count":7,"container":[1200,800,1000],"type_count":null,"entrance":{"y_min":null}})"));
  ASSERT_TRUE(o.has_value()) << o.error().message();
  EXPECT_EQ(o->scenario, RandomScenario::legacy);
  EXPECT_EQ(o->entrance, EntranceFace::y_min);
  // The container has no default: leaving it out is an error, in the object form here and in the
  // array form at the end.
  EXPECT_FALSE(read_random_options_value(*platform::parse_json_value(R"({"seed":3,"item_count":7})")).has_value());
  // An unknown key is refused rather than skipped.
  EXPECT_FALSE(read_random_options_value(
                   *platform::parse_json_value(R"({"seed":3,"item_count":7,"container":[1,1,1],"other":1})"))
                   .has_value());
  // Three array entries are enough, as the later fields may be left out. Sides of 3, 4 and 5 are
  // read without complaint although the factory demands at least 100: the range is checked when
  // the order is built, not when the options are read.
  EXPECT_TRUE(read_random_options_value(*platform::parse_json_value(R"([1,2,[3,4,5]])")).has_value());
  EXPECT_FALSE(read_random_options_value(*platform::parse_json_value(R"([1,2])")).has_value());
}

// Seven 100 mm cubes of one type and two copies of one container, put in place of the fixture's
// own. The label holds characters that XML reserves, so the goldens also cover the escaping of
// titles.
BoxProject svg_order(std::optional<EntranceFace> entrance) {
  BoxProject p = two_box_order(entrance);
  p.items = {box_type("a", {100, 100, 100}, 7, 1)};
  p.items[0].label = "A&B <1>";
  p.containers = {container_type("c", {1200, 800, 1000}, 2)};
  return p;
}

// Every layout here names its packed copies and lists the rest of the seven as unplaced, so the
// result accounts for the whole order; the export refuses a result that does not validate.
TEST(PlanView, Goldens) {
  BoxProject p = svg_order(std::nullopt);
  std::vector<ItemRef> all;
  for (std::uint64_t k = 0; k < 7; ++k) all.push_back({"a", k});
  auto empty = export_box_result_svg(p, assemble_box_result(p, {}, all, "x"));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  // With no container to draw, the page still has the height of one band, 450, and holds the
  // background and the support caption alone.
  EXPECT_EQ(*empty,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 820 450\"><rect width=\"100%\" height=\"100%\" "
            "fill=\"#f6f8fc\"/><desc>Full-base support (100%). Geometric check only; package strength, transferred "
            "loads and transport safety are not certified.</desc></svg>");

  // One box standing on another, listed first: drawn after it; then the entrance marks.
  p.entrance = EntranceFace::y_min;
  std::vector<PackedContainer> two{
      PackedContainer{"c", 0, {Placement{{"a", 0}, BoxOrientation::xyz, {0, 700, 100}},
                               Placement{{"a", 1}, BoxOrientation::xyz, {0, 700, 0}}}},
      PackedContainer{"c", 1, {Placement{{"a", 2}, BoxOrientation::xyz, {0, 700, 0}}}}};
  // Copies 0 to 2 are packed and 3 to 6 unplaced, seven in total.
  auto doc = export_box_result_svg(p, assemble_box_result(p, two, {{"a", 3}, {"a", 4}, {"a", 5}, {"a", 6}}, "x"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // The box at z=0 is listed second but drawn first, so the upper box covers it. The first palette
  // colour goes to the first box drawn, not to the first listed. Titles count copies from 1, so
  // copy index 1 reads "copy 2". The scale is the smaller of 760/1200 and 380/800, which is 0.475.
  // In the literal, the space after the escaped bytes of the dot matters: a hex escape runs on
  // through any hex digits that follow, and "entrance" begins with one.
  const std::string band =
      "<g transform=\"translate(30,45) scale(0.475)\"><rect width=\"1200\" height=\"800\" fill=\"white\" "
      "stroke=\"#475569\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\"/><title> \xC2\xB7 entrance "
      "-Y</title><rect x=\"0\" y=\"700\" width=\"100\" height=\"100\" fill=\"#50a3a2\" stroke=\"#334155\" "
      "vector-effect=\"non-scaling-stroke\"><title>A&amp;B &lt;1&gt;, copy 2, z=0</title></rect><rect x=\"0\" "
      "y=\"700\" width=\"100\" height=\"100\" fill=\"#e8b86d\" stroke=\"#334155\" "
      "vector-effect=\"non-scaling-stroke\"><title>A&amp;B &lt;1&gt;, copy 1, z=100</title></rect><line x1=\"0\" "
      "y1=\"0\" x2=\"1200\" y2=\"0\" stroke=\"#c47710\" stroke-width=\"4\" vector-effect=\"non-scaling-stroke\"/></g>";
  EXPECT_NE(doc->find(band), std::string::npos) << *doc;
  // Each container takes a band of 450: two make 900, and the second one's texts and drawing sit
  // 450 lower, its heading at 30 + 450 = 480, its plan at 45 + 450 = 495 and its foot line at 440
  // + 450 = 890.
  EXPECT_NE(doc->find("viewBox=\"0 0 820 900\""), std::string::npos);
  EXPECT_NE(doc->find("<text x=\"30\" y=\"480\" font-family=\"sans-serif\" font-size=\"16\">Container 2 \xE2\x80\x94 plan view (all layers)</text><g transform=\"translate(30,495)"),
            std::string::npos);
  EXPECT_NE(doc->find("<text x=\"30\" y=\"890\" font-family=\"sans-serif\" font-size=\"13\"> \xC2\xB7 entrance -Y</text></svg>"),
            std::string::npos);

  // Six floor boxes of equal height: the palette in list order, the sixth repeating the first.
  p.entrance.reset();
  p.support = {SupportMode::partial_base, 60};
  std::vector<PackedContainer> six{PackedContainer{"c", 0, {}}};
  // The boxes stand side by side at x = 0, 100, ... 500. Faces that touch are no overlap, so the
  // layout is valid.
  for (std::uint64_t k = 0; k < 6; ++k) six[0].placements.push_back({{"a", k}, BoxOrientation::xyz, {k * 100, 0, 0}});
  doc = export_box_result_svg(p, assemble_box_result(p, six, {{"a", 6}}, "x"));
  ASSERT_TRUE(doc.has_value());
  std::size_t at = 0;
  for (const char* colour : {"#50a3a2", "#e8b86d", "#8f92d7", "#d48291", "#80ad73", "#50a3a2"}) {
    // The search resumes behind the previous hit, which proves the order of the colours and keeps
    // the sixth, equal to the first, from matching the first again. The stroke is part of the
    // pattern so that just boxes match, not the container outline.
    at = doc->find(std::string("fill=\"") + colour + "\" stroke=\"#334155\"", at);
    ASSERT_NE(at, std::string::npos) << colour;
    ++at;
  }
  EXPECT_NE(doc->find("<desc>Partial-base support (at least 60% + center inside support polygon). Geometric"), std::string::npos);
  // Without an entrance the container gets no title; the entrance title starts with a space, which
  // is what this looks for. The foot line below stays in the document as an empty text element.
  EXPECT_EQ(doc->find("<title> "), std::string::npos);
  EXPECT_NE(doc->find("<text x=\"30\" y=\"440\" font-family=\"sans-serif\" font-size=\"13\"></text>"), std::string::npos);

  // An invalid result is not drawn.
  six[0].placements[1].origin.x = 50;
  // Box 1 now spans x 50 to 150 and cuts into box 0, which ends at 100. The refusal carries the
  // validation's own text, with nothing put in front.
  auto refused = export_box_result_svg(p, assemble_box_result(p, six, {{"a", 6}}, "x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Positive-volume overlap");
}

TEST(PlanView, ScaleAndTexts) {
  // The plan is fitted into 760 x 380 by the tighter side. 760 x 380 itself gives exactly 1; for
  // 2400 x 1000 the width decides, as 760/2400 = 0.3167 is below 380/1000 = 0.38. The factor is
  // printed with full double precision.
  for (const auto& [x, y, scale] : {std::tuple{760u, 380u, "scale(1)"}, std::tuple{2400u, 1000u, "scale(0.31666666666666665)"}}) {
    BoxProject p = svg_order(std::nullopt);
    p.containers[0].dimensions = {x, y, 1000};
    std::vector<PackedContainer> one{PackedContainer{"c", 0, {Placement{{"a", 0}, BoxOrientation::xyz, {0, 0, 0}}}}};
    std::vector<ItemRef> rest;
    for (std::uint64_t k = 1; k < 7; ++k) rest.push_back({"a", k});
    auto doc = export_box_result_svg(p, assemble_box_result(p, one, rest, "x"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_NE(doc->find(scale), std::string::npos) << scale;
  }
  // Text that already looks escaped is escaped once more: its ampersand is replaced like any
  // other. Bytes outside the reserved characters, here 0x01 and a two-byte UTF-8 letter, pass
  // through unchanged.
  EXPECT_EQ(svg_escape_xml("&lt;'\"<>\x01\xC3\xA9"), "&amp;lt;&apos;&quot;&lt;&gt;\x01\xC3\xA9");
  EXPECT_EQ(support_policy_caption({SupportMode::none, 0}), "No base-support requirement (geometric packing only)");
}

// Five copies of one type, upright or turned to zyx, and three copies of one container. The
// refusal rows below are built around these counts, so a change of a quantity here moves the
// limits they test.
BoxProject external_order() {
  BoxProject p = two_box_order(std::nullopt);
  p.items = {box_type("a", {400, 300, 200}, 5, 12000, {BoxOrientation::xyz, BoxOrientation::zyx})};
  p.containers = {container_type("c", {1200, 800, 1000}, 3, 250000000, 500000)};
  return p;
}

// Kept as a string_view, so it is turned into a std::string wherever rows are appended: the view
// has no operator+ with a literal.
constexpr std::string_view kHeader = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\n";

// The rows carry no ids; a type is known by its position, and the certificate refers back to it by
// that index from 0. COPIES_MIN equals COPIES, which asks for all five boxes. The flags
// 1,0,1,0,0,0 stand under XYZ and ZYX, the two orientations the order permits.
TEST(TreePackerBoxFiles, InputRows) {
  auto files = write_treepacker_box_csv(external_order());
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->items,
            "X,Y,Z,COPIES,COPIES_MIN,WEIGHT,ROTATION_XYZ,ROTATION_YXZ,ROTATION_ZYX,ROTATION_YZX,ROTATION_XZY,ROTATION_"
            "ZXY\n400,300,200,5,5,12000,1,0,1,0,0,0\n");
  EXPECT_EQ(files->bins, "X,Y,Z,COPIES,COST,MAXIMUM_WEIGHT\n1200,800,1000,3,250000000,500000\n");
}

// A BIN row opens a group of equal containers under a number of its own choosing, here 7, and an
// ITEM row puts one box into every container of its group. With 2 copies this gives two
// containers, copy 0 of the box in the first and copy 1 in the second, and 5 - 2 = 3 boxes
// unplaced.
TEST(TreePackerBoxFiles, CertificateGroups) {
  const BoxProject p = external_order();
  auto r = read_treepacker_box_certificate(p, std::string(kHeader) +
                                                  "BIN,0,2,7,0,0,0,1200,800,1000,\nITEM,0,2,7,0,0,0,400,300,200,XYZ\n");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->algorithm, "treepacker_box");
  ASSERT_EQ(r->containers.size(), 2u);
  EXPECT_EQ(r->containers[0].copy_index, 0u);
  EXPECT_EQ(r->containers[1].copy_index, 1u);
  EXPECT_EQ(r->containers[0].placements[0].item, (ItemRef{"a", 0}));
  EXPECT_EQ(r->containers[1].placements[0].item, (ItemRef{"a", 1}));
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->unplaced.size(), 3u);

  // Groups come in ascending number: group 1 first, though listed second.
  auto ordered = read_treepacker_box_certificate(
      p, std::string(kHeader) + "BIN,0,1,3,0,0,0,1200,800,1000,\nITEM,0,1,3,0,0,0,200,300,400,ZYX\n"
                                "BIN,0,1,1,0,0,0,1200,800,1000,\nITEM,0,1,1,0,0,0,400,300,200,XYZ\n");
  ASSERT_TRUE(ordered.has_value()) << ordered.error().message();
  EXPECT_EQ(ordered->containers[0].placements[0].orientation, BoxOrientation::xyz);

  // Lenient layout: CR LF, spaces around fields, blank lines, "+5".
  auto lenient = read_treepacker_box_certificate(
      p, "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\r\n\r\n BIN , 0 ,+1,0,0,0,0,1200,800,1000,x\r\n\n"
         "ITEM,0,1,0,0,0,0,400,300,200,XYZ\r\n");
  // The BIN row also has "x" as its rotation, which is accepted: that field is not interpreted for
  // containers.
  ASSERT_TRUE(lenient.has_value()) << lenient.error().message();

  // Floating boxes are accepted; the result's own validation reports the support fault.
  auto floating = read_treepacker_box_certificate(
      p, std::string(kHeader) + "BIN,0,1,0,0,0,0,1200,800,1000,\nITEM,0,1,0,0,0,10,400,300,200,XYZ\n");
  ASSERT_TRUE(floating.has_value()) << floating.error().message();
  // A certificate that was read is therefore not yet a valid layout: a caller has to look at
  // validation.valid as well. An overlap, by contrast, makes the reader itself refuse, as the last
  // row of CertificateRefusals shows.
  EXPECT_FALSE(floating->validation.valid);
  EXPECT_EQ(floating->validation.errors, std::vector<std::string>{"Item base is not fully supported"});
}

TEST(TreePackerBoxFiles, CertificateRefusals) {
  const BoxProject p = external_order();
  // The closing comma is needed: it makes the empty eleventh field, and the row without it is
  // refused as malformed.
  const std::string bin = "BIN,0,1,0,0,0,0,1200,800,1000,\n";
  struct Row {
    const char* name;
    std::string text;
    const char* error;
  };
  // A row is meant to reach one check, so its other values stay within the limits. "availability"
  // uses 3 + 1 = 4 containers of 3, though neither group alone exceeds the stock and its 4 boxes
  // are within 5. "item quantity" places 6 boxes of 5 without overlap, in 7 rows of the 10
  // permitted. "forbidden rotation" gives the right sizes for YXZ, so the orientation is what
  // fails. "item before bin" shows that a group must be opened before a box refers to it.
  const Row rows[] = {
      {"empty", "", "Unsupported TreePacker certificate header"},
      {"lower-case header", "type,id,copies,bin,x,y,z,lx,ly,lz,rotation\n", "Unsupported TreePacker certificate header"},
      {"ten fields", std::string(kHeader) + "BIN,0,1,0,0,0,0,1200,800,1000\n", "Malformed certificate row"},
      {"minus zero", std::string(kHeader) + "BIN,-0,1,0,0,0,0,1200,800,1000,\n", "Expected a nonnegative integer in external certificate"},
      {"5.0", std::string(kHeader) + "BIN,0,1,0,5.0,0,0,1200,800,1000,\n", "Expected a nonnegative integer in external certificate"},
      {"empty field", std::string(kHeader) + "BIN,,1,0,0,0,0,1200,800,1000,\n", "Expected a nonnegative integer in external certificate"},
      {"copies 0", std::string(kHeader) + "BIN,0,0,0,0,0,0,1200,800,1000,\n", "Certificate copies exceed requested box quantities"},
      {"unknown container", std::string(kHeader) + "BIN,1,1,0,0,0,0,1200,800,1000,\n", "Unknown external container type"},
      {"container size", std::string(kHeader) + "BIN,0,1,0,0,0,0,1200,800,999,\n", "External container mismatch"},
      {"container copies", std::string(kHeader) + "BIN,0,4,0,0,0,0,1200,800,1000,\n", "External container mismatch"},
      {"group twice", std::string(kHeader) + bin + bin, "External container mismatch"},
      {"row type", std::string(kHeader) + "BOX,0,1,0,0,0,0,1200,800,1000,\n", "Unsupported certificate row type"},
      {"rotation", std::string(kHeader) + bin + "ITEM,0,1,0,0,0,0,400,300,200,xyz\n", "Unknown external rotation"},
      {"item type", std::string(kHeader) + bin + "ITEM,1,1,0,0,0,0,400,300,200,XYZ\n", "Unknown external item type"},
      {"forbidden rotation", std::string(kHeader) + bin + "ITEM,0,1,0,0,0,0,300,400,200,YXZ\n", "External orientation/dimensions mismatch"},
      {"sizes", std::string(kHeader) + bin + "ITEM,0,1,0,0,0,0,400,300,201,XYZ\n", "External orientation/dimensions mismatch"},
      {"item before bin", std::string(kHeader) + "ITEM,0,1,0,0,0,0,400,300,200,XYZ\n" + bin, "Item references missing bin group"},
      {"group copies", std::string(kHeader) + bin + "ITEM,0,2,0,0,0,0,400,300,200,XYZ\n", "Inconsistent group copy count"},
      {"empty group", std::string(kHeader) + bin, "External certificate contains an empty container group"},
      {"availability", std::string(kHeader) + "BIN,0,3,0,0,0,0,1200,800,1000,\nITEM,0,3,0,0,0,0,400,300,200,XYZ\n"
                                               "BIN,0,1,1,0,0,0,1200,800,1000,\nITEM,0,1,1,0,0,0,400,300,200,XYZ\n",
       "Container availability exceeded"},
      {"item quantity", std::string(kHeader) + bin + "ITEM,0,1,0,0,0,0,400,300,200,XYZ\nITEM,0,1,0,400,0,0,400,300,200,XYZ\n"
                                                     "ITEM,0,1,0,800,0,0,400,300,200,XYZ\nITEM,0,1,0,0,300,0,400,300,200,XYZ\n"
                                                     "ITEM,0,1,0,400,300,0,400,300,200,XYZ\nITEM,0,1,0,800,300,0,400,300,200,XYZ\n",
       "Certificate items exceed requested box quantities"},
      {"overlap", std::string(kHeader) + bin + "ITEM,0,1,0,0,0,0,400,300,200,XYZ\nITEM,0,1,0,10,0,0,400,300,200,XYZ\n",
       "External packing rejected: Positive-volume overlap"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = read_treepacker_box_certificate(p, row.text);
    // The assertion ends the whole test, so error() is not called on a result that has a value,
    // and the rows after a failing one are not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), row.error);
  }
  // The byte allowance: 512 x 5 + 1024 = 3584 bytes.
  std::string exact = std::string(kHeader) + bin + "ITEM,0,1,0,0,0,0,400,300,200,XYZ\n";
  // Blank lines are permitted, so newlines fill the text up to the allowance without changing its
  // meaning: 107 bytes of rows and 3477 newlines. The limit is inclusive; one byte more is
  // refused.
  exact += std::string(3584 - exact.size(), '\n');
  EXPECT_TRUE(read_treepacker_box_certificate(p, exact).has_value());
  auto over = read_treepacker_box_certificate(p, exact + "\n");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "External certificate exceeds the order's byte allowance");
}

// More rows than twice the copies (5 copies: the eleventh row), and a box type placed more often
// than its quantity while the copies in all stay within the order's total.
TEST(TreePackerBoxFiles, CertificateRowAndQuantityLimits) {
  const BoxProject p = external_order();
  std::string bins(kHeader);
  for (int b = 0; b < 10; ++b) bins += "BIN,0,1," + std::to_string(b) + ",0,0,0,1200,800,1000,\n";
  // Ten rows pass the row limit, the header not counted, and the reader goes on to find the groups
  // empty. That message comes although ten containers also exceed the three available, so the
  // empty groups are reported first.
  auto ten = read_treepacker_box_certificate(p, bins);
  ASSERT_FALSE(ten.has_value());
  EXPECT_EQ(ten.error().message(), "External certificate contains an empty container group");
  auto eleven = read_treepacker_box_certificate(p, bins + "BIN,0,1,10,0,0,0,1200,800,1000,\n");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().message(), "Too many certificate rows");

  BoxProject two = external_order();
  two.items[0].quantity = 1;
  // Type b has the same sizes as a and brings the total back to 1 + 4 = 5. Type 0 is then placed
  // twice against a quantity of 1, while 2 boxes stay within 5, so the check per type answers with
  // a text different from that of the total. The boxes lie at x = 0 and 400 and do not overlap.
  two.items.push_back(box_type("b", {400, 300, 200}, 4, 12000, {BoxOrientation::xyz}));
  const std::string twice = std::string(kHeader) + "BIN,0,1,0,0,0,0,1200,800,1000,\n" +
                            "ITEM,0,1,0,0,0,0,400,300,200,XYZ\nITEM,0,1,0,400,0,0,400,300,200,XYZ\n";
  auto over = read_treepacker_box_certificate(two, twice);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "Item quantity exceeded");
}

}  // namespace
}  // namespace box_test
