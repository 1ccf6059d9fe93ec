/*
 * Checks irregular packing from reading an instance through to running an algorithm on it. The
 * usual path fills an InstanceBuilder from JSON or by calls, turns it into an Instance with
 * build(), and then inspects that instance or hands it to a SolutionBuilder, a SolutionPool or the
 * sequential value correction. Failures are checked as text: error_of turns an exception into its
 * message, and the test compares the tail or a part of it. Some values are refused as soon as they
 * are set and others only by build(), so it matters which calls stand inside error_of. Tests share
 * the small helpers at the top but no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "treepacker/irregular/instance.hpp"
#include "treepacker/irregular/sequential_value_correction.hpp"
#include "treepacker/irregular/solution.hpp"
#include "treepacker/solution_pool.hpp"

namespace treepacker::irregular {
namespace {

using nlohmann::json;

// Stops before build(), so a test can tell a failure while reading from one raised by the checks
// of the whole instance. The caller gets the builder itself and may change it further or call
// build() on it.
InstanceBuilder read(const std::string& text) {
  InstanceBuilder builder;
  builder.read_json(json::parse(text));
  return builder;
}

// An empty result means that f returned normally, which is why some tests compare it with "" to
// assert that nothing was thrown. An exception not derived from std::exception passes through and
// fails the test in the usual gtest way.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The size test has to come first: the sizes are unsigned, so for a tail longer than s the
// subtraction would wrap to a huge position and compare would throw. Tests look at the tail
// because messages open with the signature of the throwing function, which is not worth spelling
// out here.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(IrregularObjective, ReadsEveryAcceptedTextAndRefusesOthers) {
  struct Case {
    const char* text;
    bool ok;
    Objective value;
  };
  // The rows pin down that case matters: "knapsack" and "KP" are read, "KNAPSACK" and "Kp" are
  // not. Short and long texts may name the same value, as "BDRS" and the long rectangle-subproblem
  // text do.
  const Case cases[] = {{"KP", true, Objective::Knapsack},
                        {"knapsack", true, Objective::Knapsack},
                        {"KNAPSACK", false, Objective::Default},
                        {"Kp", false, Objective::Default},
                        {"F", true, Objective::Feasibility},
                        {"D", false, Objective::Default},
                        {"bin-packing-with-leftovers", true, Objective::BinPackingWithLeftovers},
                        {"bin-packing-cutting-cost", true, Objective::BinPackingCuttingCost},
                        {"sequential-onedimensional-rectangle-subproblem", true,
                         Objective::SequentialOneDimensionalRectangleSubproblem},
                        {"BDRS", true, Objective::SequentialOneDimensionalRectangleSubproblem},
                        {"", false, Objective::Default}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Objective o = Objective::Default;
    // A refused text must set the stream's fail state, which the cast turns into false. The value
    // is compared as well, so a refused text that still left some other objective in o would fail
    // its row.
    const bool ok = static_cast<bool>(in >> o);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(o, c.value);
  }
  // Extraction takes one word: the leading blank is skipped, "Knapsack" is consumed, and the rest
  // stays in the stream with its blank, so getline yields " more".
  std::istringstream in(" Knapsack more");
  Objective o = Objective::Default;
  in >> o;
  EXPECT_EQ(o, Objective::Knapsack);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " more");
}

// Stream insertion writes the printed text alone, and nothing for a value outside the table;
// every printed text reads back to its value.
TEST(IrregularObjective, StreamInsertionWritesThePrintedText) {
  // 12 and -1 lie just outside the values 0 to 11 that the loop below reads back, one on each
  // side.
  const std::pair<Objective, const char*> rows[] = {{Objective::Default, "Default"},
                                                    {Objective::BinPacking, "BinPacking"},
                                                    {Objective::Knapsack, "Knapsack"},
                                                    {Objective::BinPackingCuttingCost, "BinPackingCuttingCost"},
                                                    {static_cast<Objective>(12), ""},
                                                    {static_cast<Objective>(-1), ""}};
  for (const auto& [value, text] : rows) {
    SCOPED_TRACE(text);
    std::ostringstream out;
    // The bar after the value shows that the stream is still usable: had the insertion of an
    // unknown value set the fail state, the bar would not be written and the result would be ""
    // instead of "|".
    out << value << '|';
    EXPECT_EQ(out.str(), std::string(text) + "|");
  }
  for (std::int32_t v = 0; v <= 11; ++v) {
    std::ostringstream out;
    out << static_cast<Objective>(v);
    std::istringstream in(out.str());
    Objective back = Objective::Default;
    // Stops at the first value that does not read back, since comparing a value after a failed
    // read would say nothing; v is printed because no trace is set in this loop.
    ASSERT_TRUE(static_cast<bool>(in >> back)) << v;
    EXPECT_EQ(back, static_cast<Objective>(v));
  }
}

TEST(IrregularInstanceJson, ObjectiveErrorsAndFirstWord) {
  EXPECT_TRUE(ends_with(error_of([] { read(R"({"bin_types": []})"); }), ": missing \"objective\" field."));
  // This text is the JSON library's own type error, so a value of the wrong kind reaches the
  // caller as that library reports it, not as an unrecognized objective.
  EXPECT_NE(error_of([] { read(R"({"objective": 7})"); }).find("type must be string, but is number"),
            std::string::npos);
  EXPECT_TRUE(ends_with(error_of([] { read(R"({"objective": ""})"); }), ": unrecognized \"objective\" value \"\"."));
  // The JSON string goes by the same first-word rule as stream extraction: blanks before the word
  // are skipped and "other" is ignored. With no "bin_types" key the count is 0, and reading
  // accepts that; an instance without bins is refused only in build().
  InstanceBuilder b = read(R"({"objective": "  knapsack other"})");
  EXPECT_EQ(b.instance().objective(), Objective::Knapsack);
  EXPECT_EQ(b.instance().number_of_bin_types(), 0);
  // "parameters" of another type is ignored.
  EXPECT_EQ(error_of([] { read(R"({"objective": "KP", "parameters": 5})"); }), "");
}

TEST(IrregularInstanceJson, OutsideValuesAreRefusedNotConverted) {
  // An unknown leftover mode, an integer too large for its field and a fixed item naming no item
  // type are argument errors rather than silent defaults or wild reads.
  EXPECT_NE(error_of([] { read(R"({"objective": "KP", "parameters": {"leftover_mode": "middle"}})"); })
                .find(": unrecognized \"leftover_mode\" value \"middle\"."),
            std::string::npos);
  // 1e300 fits no integer type, and converting such a double to an integer is undefined behaviour
  // in C++, so the range has to be tested before the conversion.
  EXPECT_NE(error_of([] {
              read(R"({"objective": "BPP", "item_types": [{"type": "rectangle", "width": 1, "height": 1,
                       "copies": 1e300}]})");
            }).find("value out of range for 'copies'"),
            std::string::npos);
  // One item type is given, so 0 is the only valid id and 3 names nothing. The bin stands before
  // the item list in the text, and the lambda spans both reading and building, so the error may
  // come from either step.
  EXPECT_NE(error_of([] {
              InstanceBuilder b = read(R"({"objective": "BPP",
                "bin_types": [{"type": "rectangle", "width": 10, "height": 5,
                               "fixed_items": [{"item_type_id": 3, "bl_corner": {"x": 0, "y": 0}}]}],
                "item_types": [{"type": "rectangle", "width": 1, "height": 1}]})");
              b.build();
            }).find("invalid fixed item 'item_type_id'; item_type_id: 3"),
            std::string::npos);
  EXPECT_NE(error_of([] { read(R"({"objective": "BPP"})").build(); }).find(": the instance has no bin type."),
            std::string::npos);
  // For items -1 copies is an error, although the same number is accepted for bins, where it
  // stands for a count derived from the items.
  EXPECT_NE(error_of([] {
              InstanceBuilder b = read(R"({"objective": "BPP",
                "bin_types": [{"type": "rectangle", "width": 10, "height": 5}],
                "item_types": [{"type": "rectangle", "width": 1, "height": 1, "copies": -1}]})");
              b.build();
            }).find("unlimited item copies are not supported"),
            std::string::npos);
}

TEST(IrregularInstanceJson, BinAndItemTypesReadAsWritten) {
  // Numbers are converted loosely where they fit: 2.9 copies become 2 by truncation and true
  // becomes 1. The checks below rely on both.
  InstanceBuilder b = read(R"({"objective": "BPP",
    "bin_types": [{"type": "rectangle", "width": 10, "height": 5}],
    "item_types": [
      {"type": "circle", "radius": 2, "allow_mirroring": true, "copies": 2.9},
      {"type": "rectangle", "x": 1, "y": 2, "width": 3, "height": 4, "copies": true,
       "allowed_rotations": [{"start": 0, "end": 90}, {"start": 180, "end": 180, "mirror": true}],
       "allow_mirroring": true}]})");
  const Instance& in = b.instance();
  const BinType& bin = in.bin_type(0);
  // No cost is given, so it equals the bin's area, 10 × 5 = 50. Without "copies" there is one bin,
  // and none of it is required.
  EXPECT_EQ(bin.cost, 50);
  EXPECT_EQ(bin.copies, 1);
  EXPECT_EQ(bin.copies_min, 0);
  const ItemType& circle = in.item_type(0);
  EXPECT_EQ(circle.copies, 2);
  // A circle is a single element rather than a polygon. It starts at (2, 0), the point at angle 0
  // on a circle of radius 2 around the origin.
  ASSERT_EQ(circle.shapes[0].shape.shape.elements.size(), 1u);
  EXPECT_EQ(circle.shapes[0].shape.shape.elements[0].start, (shape::Point{2, 0}));
  // With no rotation listed, mirroring gives two entries: the plain default and its mirrored twin,
  // in that order.
  ASSERT_EQ(circle.allowed_rotations.size(), 2u);
  EXPECT_FALSE(circle.allowed_rotations[0].mirror);
  EXPECT_TRUE(circle.allowed_rotations[1].mirror);
  const ItemType& rect = in.item_type(1);
  EXPECT_EQ(rect.copies, 1);
  // "x" and "y" place the lower left corner, and the corners run counter-clockwise from there:
  // from (1, 2), width 3 and height 4 lead to (4, 2), (4, 6) and (1, 6).
  const auto& e = rect.shapes[0].shape.shape.elements;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].start, (shape::Point{1, 2}));
  EXPECT_EQ(e[1].start, (shape::Point{4, 2}));
  EXPECT_EQ(e[2].start, (shape::Point{4, 6}));
  EXPECT_EQ(e[3].start, (shape::Point{1, 6}));
  // Two ranges are listed, and mirroring appends a mirrored copy of the plain one, 0 to 90, behind
  // them. The range at 180 is mirrored already and adds nothing, so there are three entries and
  // not four.
  ASSERT_EQ(rect.allowed_rotations.size(), 3u);
  EXPECT_EQ(rect.allowed_rotations[2].start, 0);
  EXPECT_EQ(rect.allowed_rotations[2].end, 90);
  EXPECT_TRUE(rect.allowed_rotations[2].mirror);
  // An unknown type is the reader's signature alone, no rule text.
  const std::string unknown =
      error_of([] { read(R"({"objective": "BPP", "bin_types": [{"type": "Circle", "radius": 1}]})"); });
  // "Circle" with a capital is not "circle": shape types are matched with case. The message must
  // end with the closing bracket of the signature, so text added behind it would fail the next
  // check.
  EXPECT_NE(unknown.find("shape_from_json("), std::string::npos);
  EXPECT_TRUE(ends_with(unknown, ")")) << unknown;
  EXPECT_TRUE(ends_with(error_of([] { read(R"({"objective": "BPP", "item_types": [{"shapes": []}]})"); }),
                        ": item 'shapes' must be non-empty."));
  const std::string copies_min = error_of([] {
    read(R"({"objective": "BPP", "bin_types": [{"type": "rectangle", "width": 1, "height": 1, "copies": 2, "copies_min": 3}]})");
  });
  EXPECT_TRUE(ends_with(copies_min, ": bin 'copies_min' must be <= 'copies'; copies: 2; copies_min: 3.")) << copies_min;
}

TEST(IrregularInstanceBuilder, ChecksAndCopies) {
  InstanceBuilder b;
  const BinTypeId bin = b.add_bin_type(shape::build_polygon({{0, 0}, {3000, 0}, {3000, 1500}, {0, 1500}}));
  // The order matters: the minimum is checked against the current number of copies, so copies go
  // up to 5 before the minimum is set to 3. Lowering copies to 2 afterwards is refused from the
  // other side of the same rule.
  b.set_bin_type_copies(bin, 5);
  b.set_bin_type_copies_min(bin, 3);
  EXPECT_TRUE(ends_with(error_of([&] { b.set_bin_type_copies(bin, 2); }),
                        ": bin 'copies_min' must be <= 'copies'; copies: 2; copies_min: 3."));
  EXPECT_TRUE(ends_with(error_of([&] { b.set_bin_type_copies(bin, 0); }),
                        ": bin 'copies' must be > 0 (or == -1); copies: 0."));
  // Accepted although the minimum is still 3: -1 is a marker and not a count, so it is exempt from
  // the comparison that refused 2.
  b.set_bin_type_copies(bin, -1);
  EXPECT_TRUE(ends_with(error_of([&] { b.set_bin_type_cost(bin, 0); }),
                        ": bin 'cost' must be > 0 (or == -1); cost: 0.000000."));
  ItemShape square;
  square.shape.shape = shape::build_polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  // A 1 × 1 hole in a 2 × 2 square leaves an area of 4 - 1 = 3. The profit is not set, so it takes
  // the same value.
  square.shape.holes.push_back(shape::build_polygon({{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}}));
  const ItemTypeId item = b.add_item_type({square});
  EXPECT_EQ(b.instance().item_type(item).area, 3);
  EXPECT_EQ(b.instance().item_type(item).profit, 3);
  b.set_item_type_copies(item, 3);
  EXPECT_TRUE(ends_with(error_of([&] { b.set_item_type_copies_min(item, -2); }),
                        ": item 'copies_min' must be >= -1; copies_min: -2."));
  b.add_bin_type_resource(bin, 10, true, 3);
  b.add_resource_consumption(bin, 0, 3, 2, 0.5);
  ItemShape small;
  small.shape.shape = shape::build_polygon({{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}});
  b.add_item_type({small});
  const auto& table = b.instance().bin_type(bin).resources[0].consumptions;
  // Writing to row 3 makes the table grow to rows 0 to 3, though just one item type exists at that
  // moment; adding the second one later leaves the size at 4. Within the row, places before the
  // written one are filled with zeros.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[3], (std::vector<double>{0, 0, 0.5}));
  const Instance in = b.build();
  // The scale is a power of two that brings the longer bin side to at most 1024: 3000 × 0.25 = 750
  // fits, while 3000 × 0.5 = 1500 does not.
  EXPECT_EQ(in.parameters().scale_value, 0.25);
  // The minimum was never set with success, as the call with -2 threw, so the built item must have
  // all of its 3 copies packed.
  EXPECT_EQ(in.item_type(0).copies_min, 3);
  // The first item type has 3 copies and the second has 1, which makes 4.
  EXPECT_EQ(in.number_of_bins(), 4);  // copies -1: one bin per item copy
  // The hole can hold the smallest item, so it stays.
  EXPECT_EQ(in.item_type(0).shapes[0].shape_scaled.holes.size(), 1u);

  InstanceBuilder sub;
  // The scale is taken over before anything is copied, so that the shapes copied in scaled form
  // and the new instance agree on one scale.
  sub.parameters().scale_value = in.parameters().scale_value;
  sub.copy_bin_type(in, 0);
  // Ids are given in the order of copying, not carried over: source item 1 becomes 0 and source
  // item 0 becomes 1. The mapping is indexed by the new id and holds the source id, hence {1, 0}.
  EXPECT_EQ(sub.copy_item_type(in, 1), 0);
  EXPECT_EQ(sub.copy_item_type(in, 0), 1);
  EXPECT_EQ(sub.item_type_id_mapping(), (std::vector<std::int32_t>{1, 0}));
  const Instance built = sub.build();
  // Only copied item types: nothing was scaled afresh, and the copied hole stays.
  EXPECT_EQ(built.item_type(1).shapes[0].shape_scaled.holes.size(), 1u);
}

TEST(IrregularInstanceBuilder, ScaleAndBinLimits) {
  struct Case {
    double side;
    double scale;
  };
  // Past a side of 65536 the scale stops at 1/64.
  for (const Case c : {Case{3000, 0.25}, Case{1, 1024}, Case{0.3, 2048}, Case{65536, 1.0 / 64},
                       Case{65537, 1.0 / 64}, Case{3e7, 1.0 / 64}, Case{1e9, 1.0 / 64}}) {
    // Examples of the rule: 1024 / 0.3 is about 3413, and the power of two below it is 2048; 65536
    // / 64 is exactly 1024. A side of 65537 would need 1/128 but stays at 1/64, so its scaled side
    // exceeds 1024.
    SCOPED_TRACE(c.side);
    InstanceBuilder b;
    b.set_objective(Objective::BinPacking);
    b.add_bin_type(shape::build_polygon({{0, 0}, {c.side, 0}, {c.side, c.side}, {0, c.side}}));
    EXPECT_EQ(b.build().parameters().scale_value, c.scale);
  }
  InstanceBuilder b;
  b.set_objective(Objective::OpenDimensionX);
  const BinTypeId bin = b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 5}, {0, 5}}));
  // Setting two copies is accepted by itself. The single-bin rule depends on the objective and on
  // the sum over all bin types, so it is checked in build().
  b.set_bin_type_copies(bin, 2);
  EXPECT_TRUE(ends_with(error_of([&] { b.build(); }),
                        ": the instance has objective OpenDimensionX and contains 2 bins; an instance with objective "
                        "OpenDimensionX must contain exactly one bin."));
  InstanceBuilder many;
  const BinTypeId big = many.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 5}, {0, 5}}));
  // One more than the limit, so the smallest count that must be refused. The check has to come
  // before the list of bins is created, or a huge count would first use up the memory.
  many.set_bin_type_copies(big, maximum_number_of_bins + 1);
  EXPECT_NE(error_of([&] { many.build(); }).find("the total number of bins to materialize is too large"),
            std::string::npos);
}

// Small parts on very large sheets: scaled down to a bin of 1024 they fell below the library's
// tolerance (the cleaned shape failed its check, the hull of the candidate rotations lost
// vertices); on the floor scale they build and compute their lattice patterns, with their exact
// areas.
TEST(IrregularInstanceBuilder, SmallPartsOnSheetsOfUpToTenToTheNinthUnitsBuild) {
  for (const double side : {3e7, 1e9}) {
    SCOPED_TRACE(side);
    InstanceBuilder b;
    b.set_objective(Objective::BinPackingWithLeftovers);
    b.add_bin_type(shape::build_polygon({{0, 0}, {side, 0}, {side, side}, {0, side}}));
    ItemShape profile;
    // An L: 180 × 50 plus 70 × 100 gives an area of 16000. The notch below is a 3 × 1 base with
    // two unit legs, an area of 5.
    profile.shape.shape = shape::build_polygon({{0, 0}, {180, 0}, {180, 50}, {70, 50}, {70, 150}, {0, 150}});
    ItemShape notch;
    notch.shape.shape = shape::build_polygon({{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    const ItemTypeId l = b.add_item_type({profile});
    // More than 16 copies are needed before lattice patterns are computed at all, so with fewer
    // the last check of this test would fail.
    b.set_item_type_copies(l, 20);
    for (const double angle : {0.0, 90.0, 180.0, 270.0}) b.add_item_type_allowed_rotation(l, angle, angle, false);
    b.add_item_type({notch});
    b.parameters().item_item_minimum_spacing = 2;
    Instance in;
    // The instance is declared outside and assigned in the lambda because error_of takes a
    // function without a result. The assertion stops here if the build throws, before the empty
    // instance is read.
    ASSERT_EQ(error_of([&] { in = b.build(); }), "");
    EXPECT_EQ(in.parameters().scale_value, 1.0 / 64);
    // Areas scale with the square of the length scale: (1/64)² = 1/4096, so 16000 becomes 3.90625.
    // The comparison is exact, which works because dividing by a power of two loses no digits
    // here. The spacing of 2 does not enter the area.
    EXPECT_EQ(in.item_type(0).area_scaled, 16000.0 / 4096);
    EXPECT_EQ(in.item_type(1).area_scaled, 5.0 / 4096);
    in.compute_missing_lattice_patterns();
    EXPECT_FALSE(in.item_type(0).lattice_patterns.empty());
  }
}

TEST(IrregularInstanceBuilder, ClockwiseItemFailsAndLatticePatternsNeedSeventeenCopies) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.add_bin_type(shape::build_polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
  ItemShape cw;
  // The corners run up the left side first, which is clockwise. add_item_type takes the shape
  // without complaint, and build() is where the orientation is refused, with the item and the
  // shape named.
  cw.shape.shape = shape::build_polygon({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  b.add_item_type({cw});
  EXPECT_NE(error_of([&] { b.build(); }).find(": invalid shape; item_type_id: 0; shape_pos: 0."), std::string::npos);

  // The two sides of the threshold: 16 copies yield no pattern, 17 do.
  for (int copies : {16, 17}) {
    SCOPED_TRACE(copies);
    InstanceBuilder c;
    c.set_objective(Objective::BinPacking);
    c.add_bin_type(shape::build_polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    ItemShape sq;
    sq.shape.shape = shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    c.set_item_type_copies(c.add_item_type({sq}), copies);
    c.parameters().scale_value = 1;
    Instance in = c.build();
    // The build leaves the patterns to the call that asks for them.
    EXPECT_FALSE(in.item_type(0).lattice_patterns_computed);
    EXPECT_TRUE(in.item_type(0).lattice_patterns.empty());
    in.compute_missing_lattice_patterns();
    // The flag is set in both cases. It tells "computed, none found" from "not computed yet",
    // which an empty list alone cannot do.
    EXPECT_TRUE(in.item_type(0).lattice_patterns_computed);
    if (copies == 16) {
      EXPECT_TRUE(in.item_type(0).lattice_patterns.empty());
    } else {
      // The 10-square: one pattern at (0, 0) with vectors (10, 0) and (0, 10).
      ASSERT_EQ(in.item_type(0).lattice_patterns.size(), 1u);
      const ItemTypeLatticePattern& p = in.item_type(0).lattice_patterns[0];
      ASSERT_EQ(p.items.size(), 1u);
      EXPECT_NEAR(p.items[0].bl_corner.x, 0, 1e-9);
      EXPECT_NEAR(p.lattice_vector_1.x, 10, 1e-6);
      EXPECT_NEAR(p.lattice_vector_1.y, 0, 1e-6);
      EXPECT_NEAR(p.lattice_vector_2.x, 0, 1e-6);
      EXPECT_NEAR(p.lattice_vector_2.y, 10, 1e-6);
      EXPECT_NEAR(p.x_max, 10, 1e-9);
      EXPECT_NEAR(p.y_max, 10, 1e-9);
    }
  }
}

TEST(IrregularRotations, RectangleAndSquareCandidates) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.add_bin_type(shape::build_polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
  ItemShape rect;
  rect.shape.shape = shape::build_polygon({{0, 0}, {20, 0}, {20, 10}, {0, 10}});
  const ItemTypeId r = b.add_item_type({rect});
  for (double a : {0.0, 90.0, 180.0, 270.0}) b.add_item_type_allowed_rotation(r, a, a, false);
  ItemShape square;
  square.shape.shape = shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const ItemTypeId s = b.add_item_type({square});
  b.add_item_type_allowed_rotation(s, 0, 360, false);
  const Instance in = b.build();
  const auto rotations = compute_item_type_rotations(in);
  ASSERT_EQ(rotations.size(), 1u);
  // The first index is the bin type, the second the item type. Half a turn maps the rectangle onto
  // itself, so 180 repeats 0 and 270 repeats 90. The order is checked too: 90, where the item is
  // 10 wide, comes before 0, where it is 20 wide.
  ASSERT_EQ(rotations[0][0].size(), 2u);
  EXPECT_EQ(rotations[0][0][0].angle, 90);
  EXPECT_EQ(rotations[0][0][1].angle, 0);
  // The whole circle is allowed, yet a single candidate remains, since every quarter turn of a
  // square gives the same square.
  ASSERT_EQ(rotations[0][1].size(), 1u);
  EXPECT_EQ(rotations[0][1][0].angle, 0);
}

TEST(IrregularSolution, BuilderChecksRotationsAndObjectives) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  ItemShape sq;
  sq.shape.shape = shape::build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const ItemTypeId id = b.add_item_type({sq});
  b.add_item_type_allowed_rotation(id, 90, 90, false);
  b.set_item_type_profit(id, 100);
  const Instance in = b.build();
  SolutionBuilder sb(in);
  const BinPos bin = sb.add_bin(0, 1);
  EXPECT_EQ(sb.add_bin(0, 1), 1);
  sb.add_item(bin, id, {1, 0}, 90, false, false);
  // A deviation of 1e-7 degrees is already refused. Printed with six decimals the angle would look
  // like the allowed 90, so the check uses just the end of the message.
  EXPECT_TRUE(ends_with(error_of([&] { sb.add_item(bin, id, {0, 0}, 90.0000001, false, false); }),
                        "; item_type_id: 0."));
  EXPECT_TRUE(ends_with(error_of([&] { sb.add_item(bin, id, {0, 0}, 90, true, false); }),
                        ": invalid (angle, mirror) combination; angle: 90.000000; mirror: 1; item_type_id: 0."));
  EXPECT_TRUE(ends_with(error_of([&] { sb.add_item(bin, 1, {0, 0}, 90, false, false); }),
                        ": invalid 'item_type_id'; item_type_id: 1."));
  const Solution s = sb.build();
  // The second bin is empty and still counts. The profit of one item, 100, shows that the three
  // refused add_item calls left nothing behind in the builder.
  EXPECT_EQ(s.number_of_bins(), 2);
  EXPECT_EQ(s.profit(), 100);
  EXPECT_TRUE(s.feasible());
  // Comparison has a tolerance: a lead of 0.00005 on 100 counts as equal, a lead of 0.001 does
  // not. Rankings built on it therefore treat nearly equal values as ties.
  EXPECT_FALSE(strictly_greater(100.00005, 100));
  EXPECT_TRUE(strictly_greater(100.001, 100));
  Solution empty(in);
  // "Less" means worse: under knapsack the empty solution has profit 0 against 100.
  EXPECT_TRUE(empty < s);
  EXPECT_FALSE(s < empty);
  EXPECT_TRUE(ends_with(error_of([&] { empty.append_bin(s, 5, 1, {}, {}); }),
                        ": invalid 'bin_pos'; bin_pos: 5; solution.number_of_different_bins(): 2."));
  // Appending a bin with 3 copies multiplies its contents, so profit is 3 × 100 and the item count
  // 3. The refused append before it must have left the solution empty for these totals to hold.
  empty.append_bin(s, 0, 3, {}, {});
  EXPECT_EQ(empty.profit(), 300);
  EXPECT_EQ(empty.number_of_items(), 3);
}

TEST(IrregularSolution, BinExtentsOverManyOrientationsMatchEachItemsBounds) {
  // 3 types × 12 angles × mirror: more distinct orientations than a bin's accounting keeps at
  // once, revisited out of order; every item must still count with its own rotated bounds.
  InstanceBuilder b;
  b.set_objective(Objective::OpenDimensionX);
  b.add_bin_type(shape::build_polygon({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}));
  for (int t = 0; t < 3; ++t) {
    ItemShape s;
    s.shape.shape = shape::build_polygon({{0, 0}, {4.0 + t, 0}, {2, 1.5 + t}});
    const ItemTypeId id = b.add_item_type({s});
    b.set_item_type_copies(id, 200);
    b.add_item_type_allowed_rotation(id, 0, 360, false);
    b.add_item_type_allowed_rotation(id, 0, 360, true);
  }
  const Instance in = b.build();
  for (const int count : {1, 17, 150}) {
    SCOPED_TRACE(count);
    SolutionBuilder sb(in);
    const BinPos bin = sb.add_bin(0, 1);
    double x_max = -1e300, y_max = -1e300, x_min = 1e300, y_min = 1e300;
    for (int i = 0; i < count; ++i) {
      const ItemTypeId type = i % 3;
      // 7 and 12 share no factor, so the angle takes all twelve values before repeating, in jumps:
      // 0, 210, 60, 270 and so on. Type and angle both follow from i modulo 12, which gives 12
      // pairs; the mirror flag changes every 5 items, so over 150 items each pair occurs plain and
      // mirrored, 24 orientations.
      const double angle = 30.0 * ((i * 7) % 12);
      const bool mirror = (i / 5) % 2 == 1;
      const shape::Point at{static_cast<double>(i % 10) * 20, static_cast<double>(i / 10) * 20};
      sb.add_item(bin, type, at, angle, mirror, false);
      // The bounds are those of the turned item at the origin, so the position is added to get its
      // place in the bin.
      const shape::BoundingBox r = in.item_type_bounds(type, angle, mirror, 0);
      x_min = std::min(x_min, r.x_min + at.x);
      x_max = std::max(x_max, r.x_max + at.x);
      y_min = std::min(y_min, r.y_min + at.y);
      y_max = std::max(y_max, r.y_max + at.y);
    }
    const Solution s = sb.build();
    // Exact equality is intended: the expected values use the same sum of bound and position, so
    // bounds from another orientation would show even if they were close.
    EXPECT_EQ(s.x_min(), x_min);
    EXPECT_EQ(s.x_max(), x_max);
    EXPECT_EQ(s.y_min(), y_min);
    EXPECT_EQ(s.y_max(), y_max);
  }
}

}  // namespace
}  // namespace treepacker::irregular

namespace treepacker::irregular {
namespace {

TEST(IrregularSolutionPool, RanksRefusesAndBreaksTiesByCopies) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  ItemShape sq;
  sq.shape.shape = shape::build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  b.set_item_type_copies(b.add_item_type({sq}), 2);
  b.set_item_type_copies(b.add_item_type({sq}), 2);
  const Instance in = b.build();
  // Lays unit squares side by side from x = 0. Both item types have the same shape and so the same
  // profit, which leaves the number of copies of each type as the only difference between
  // solutions of equal size.
  auto with = [&](std::vector<ItemTypeId> items) {
    SolutionBuilder sb(in);
    const BinPos bin = sb.add_bin(0, 1);
    double x = 0;
    for (ItemTypeId id : items) sb.add_item(bin, id, {x++, 0}, 0, false, false);
    return sb.build();
  };
  // Equal rank (both profits 2 under knapsack): item copies break the tie.
  using treepacker::SolutionPool;
  SolutionPool<Solution> pool(in, 3);
  // add returns 1 for a new best, 0 for an entry stored below the best, and -1 for one not stored.
  // A new pool already holds the empty solution, which "a" beats with profit 2 against 0.
  EXPECT_EQ(pool.add(with({0, 0}), "a"), 1);   // (2, 0)
  EXPECT_EQ(pool.add(with({1, 1}), "b"), 1);   // (0, 2): smaller copies first
  EXPECT_EQ(pool.add(with({1, 1}), "c"), -1);  // the same entry again
  EXPECT_EQ(pool.add(with({0, 1}), "d"), 0);   // (1, 1) goes between; the empty solution drops out
  EXPECT_EQ(pool.best_comment(), "b");
  EXPECT_EQ(pool.worst_comment(), "a");
  EXPECT_EQ(pool.size(), 3u);
  SolutionPool<Solution> one(in, 1);
  EXPECT_EQ(one.add(with({0}), "x"), 1);
  // By copies alone (0, 1) would go before (1, 0), as "b" went before "a" above. A full pool first
  // asks whether the newcomer is strictly better than its worst entry, so a tie never gets in.
  EXPECT_EQ(one.add(with({1}), "y"), -1);  // full, and the worst is not strictly worse
  EXPECT_EQ(one.best_comment(), "x");
}

}  // namespace
}  // namespace treepacker::irregular

namespace treepacker::irregular {
namespace {

TEST(IrregularRotations, FiveDegreeRuleAndMirrors) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.add_bin_type(shape::build_polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
  ItemShape rect;
  rect.shape.shape = shape::build_polygon({{0, 0}, {20, 0}, {20, 10}, {0, 10}});
  const ItemTypeId r = b.add_item_type({rect});
  for (double a : {0.0, 357.0, 4.9, 5.0}) b.add_item_type_allowed_rotation(r, a, a, false);
  // A mirrored copy of a triangle is another shape: the plain and the mirrored rotation stay.
  ItemShape tri;
  tri.shape.shape = shape::build_polygon({{0, 0}, {30, 0}, {0, 10}});
  const ItemTypeId t = b.add_item_type({tri});
  b.add_item_type_allowed_rotation(t, 0, 0, false);
  b.add_item_type_allowed_rotation(t, 0, 0, true);
  const Instance in = b.build();
  const auto rotations = compute_item_type_rotations(in);
  std::vector<double> angles;
  for (const ItemTypeRotation& x : rotations[0][0]) angles.push_back(x.angle);
  // Distance is measured around the circle: 357 is 3 degrees from 0 and is dropped, as is 4.9.
  // Exactly 5 degrees is far enough, so 5 stays.
  EXPECT_EQ(angles, (std::vector<double>{0, 5}));
  ASSERT_EQ(rotations[0][1].size(), 2u);
  // Either order is accepted; what matters is that both forms survive.
  EXPECT_NE(rotations[0][1][0].mirror, rotations[0][1][1].mirror);
}

}  // namespace
}  // namespace treepacker::irregular

namespace treepacker::irregular {
namespace {

TEST(IrregularRotations, LongThinItemFitsOnlyDiagonally) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  ItemShape bar;
  // At 0 or 90 degrees the bar is 13 long in a bin of side 10. At 45 degrees it needs (13 + 0.5) ×
  // 0.7071, about 9.55, in both directions. Candidates must therefore come from inside the allowed
  // range, not just from its ends.
  bar.shape.shape = shape::build_polygon({{0, 0}, {13, 0}, {13, 0.5}, {0, 0.5}});
  b.add_item_type_allowed_rotation(b.add_item_type({bar}), 0, 90, false);
  b.parameters().scale_value = 1;
  const Instance in = b.build();
  const auto rotations = compute_item_type_rotations(in);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(rotations[0][0].empty());
  for (const ItemTypeRotation& r : rotations[0][0]) {
    SCOPED_TRACE(r.angle);
    EXPECT_GE(r.angle, 0);
    EXPECT_LE(r.angle, 90);
    const auto [w, h] = bar.shape.shape.compute_width_and_height(r.angle, false);
    // The tolerance leaves room for candidates at an angle where the bar just touches the bin's
    // side and rounding puts it slightly above 10.
    EXPECT_LE(w, 10 + 1e-6);
    EXPECT_LE(h, 10 + 1e-6);
  }
}

}  // namespace
// Sequential value correction over polygons runs its iterations on an instance without item
// types too: each offers the empty solution and calls back with its prices.
TEST(IrregularSequentialValueCorrection, NoItemTypesStillIterate) {
  using namespace treepacker::irregular;
  InstanceBuilder b;
  b.set_objective(treepacker::Objective::BinPackingWithLeftovers);
  b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  const Instance in = b.build();
  SvcParameters p;
  p.maximum_number_of_iterations = 2;
  std::vector<bool> calls;
  p.iteration_callback = [&](const Solution& s, const std::vector<double>& prices, bool completed) {
    EXPECT_EQ(s.number_of_bins(), 0);
    EXPECT_TRUE(prices.empty());
    calls.push_back(completed);
  };
  std::int64_t subproblems = 0;
  // Returns a valid pool even though it should not be called: an unexpected call then shows as a
  // count above 0 in the checks and not as a failure inside the algorithm.
  const std::function<treepacker::SolutionPool<Solution>(const Instance&)> never = [&](const Instance& sub) {
    ++subproblems;
    return treepacker::SolutionPool<Solution>(sub, 1);
  };
  const auto out = run_sequential_value_correction(in, never, p);
  EXPECT_EQ(out.number_of_iterations, 2);
  EXPECT_EQ(calls, (std::vector<bool>{true, true}));
  EXPECT_EQ(subproblems, 0);
  EXPECT_EQ(out.solution_pool.best().number_of_items(), 0);
}

// The bin area a pattern leaves free is truncated to a whole number before it is spread over
// the pattern's items: a triangle of area 4.5 in a 10 × 10 bin leaves 95, not 95.5, so its
// share is 4.5 + 95 and its corrected price half its old one plus half of 99.5.
TEST(IrregularSequentialValueCorrection, FreeAreaOfAPatternIsTruncatedToAWholeNumber) {
  InstanceBuilder b;
  b.set_objective(treepacker::Objective::VariableSizedBinPacking);
  const BinTypeId bin = b.add_bin_type(shape::build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  b.set_bin_type_copies(bin, 1);
  ItemShape triangle;
  triangle.shape.shape = shape::build_polygon({{0, 0}, {3, 0}, {0, 3}});
  b.set_item_type_copies(b.add_item_type({triangle}), 1);
  const Instance in = b.build();
  ASSERT_EQ(in.item_type(0).area, 4.5);
  ASSERT_EQ(in.bin_type(0).area, 100);
  SvcParameters p;
  // One iteration, so the reported price is the result of a single correction of the starting
  // price.
  p.maximum_number_of_iterations = 1;
  std::vector<std::vector<double>> reported;
  p.iteration_callback = [&](const Solution& s, const std::vector<double>& prices, bool completed) {
    EXPECT_TRUE(completed);
    EXPECT_EQ(s.number_of_items(), 1);
    reported.push_back(prices);
  };
  // Every subproblem is answered with the one triangle at the bin's corner.
  const std::function<treepacker::SolutionPool<Solution>(const Instance&)> corner = [](const Instance& sub) {
    treepacker::SolutionPool<Solution> pool(sub, 1);
    SolutionBuilder sb(sub);
    // The bin just added has position 0, which the next line relies on. The sub-instance holds the
    // one triangle, so its item id is 0 as well.
    sb.add_bin(0, 1);
    sb.add_item(0, 0, {0, 0}, 0, false, false);
    pool.add(sb.build(), "corner");
    return pool;
  };
  const auto out = run_sequential_value_correction(in, corner, p);
  EXPECT_EQ(out.number_of_iterations, 1);
  ASSERT_EQ(reported.size(), 1u);
  ASSERT_EQ(reported[0].size(), 1u);
  // The starting price is the area to the power 1.1, about 5.23. Half of it plus 49.75 gives about
  // 52.37; keeping the free area at 95.5 would give 0.25 more, far beyond what this comparison
  // tolerates.
  EXPECT_DOUBLE_EQ(reported[0][0], 0.5 * std::pow(4.5, 1.1) + 0.5 * 99.5);
}

}  // namespace treepacker::irregular
