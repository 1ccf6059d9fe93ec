// Builder refusals (texts and value order), build defaults and derived totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "treepacker/rectangle/instance.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;

// Runs short sequences of InstanceBuilder calls and checks either the text of the exception they
// raise or the Instance that build() returns. A refusal is caught as text, cut at the end of its
// signature and compared word for word with the expected rule. Listings are checked in the same
// spirit: the formatted output is split into lines, and expected table rows are rebuilt with the
// same column padding. Builders are local to a test or a table row, so nothing carries over and
// the tests can run in any order.
std::string refusal(const std::function<void()>& f) {
  try {
    // Exceptions other than std::invalid_argument pass through here, and GoogleTest reports them
    // as a failure of the test.
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // Reached when nothing was thrown. The marker holds no signature and no ": ", so a table row
  // whose action is accepted fails on both the signature and the rule.
  return "<accepted>";
}

// The text after the signature: from the first ": " that follows the closing parenthesis.
std::string rule_of(const std::string& text) {
  // Starting after the parameter list keeps the signature out of the result. From "f(int x): bin
  // 'x' must be > 0; x: 0." the function returns ": bin 'x' must be > 0; x: 0.", because the first
  // ": " after the parenthesis wins over the one in "x: 0".
  auto close = text.find(')');
  // Without a parenthesis the search starts at 0; a start of npos would find nothing.
  auto pos = text.find(": ", close == std::string::npos ? 0 : close);
  // Second choice for texts in which no ": " follows. The separator stays in the result, which is
  // why the expected rules begin with it.
  if (pos == std::string::npos) pos = text.find("; ", close == std::string::npos ? 0 : close);
  return pos == std::string::npos ? text : text.substr(pos);
}

// One refusal case. The action may make several calls, of which the last is meant to throw;
// signature_part need only occur in the text, while rule must equal all that follows the
// signature, echoed values included.
struct RefusalRow {
  const char* name;
  std::function<void(InstanceBuilder&)> action;
  const char* signature_part;
  const char* rule;
};

// The expected texts fix the order of the echoed values and their form as well: a cost appears
// with six decimals, a count as a plain integer.
TEST(InstanceBuilder, RefusalTable) {
  const RefusalRow rows[] = {
      {"bin x zero", [](InstanceBuilder& b) { b.add_bin_type(0, 5); }, "add_bin_type",
       ": bin 'x' must be > 0; x: 0."},
      {"bin y negative", [](InstanceBuilder& b) { b.add_bin_type(4, -2); }, "add_bin_type",
       ": bin 'y' must be > 0; y: -2."},
      {"item y zero", [](InstanceBuilder& b) { b.add_item_type(3, 0, false); }, "add_item_type",
       ": item 'y' must be > 0; y: 0."},
      {"item x zero first", [](InstanceBuilder& b) { b.add_item_type(0, 0, false); },
       "add_item_type", ": item 'x' must be > 0; x: 0."},
      {"cost zero", [](InstanceBuilder& b) { b.set_bin_type_cost(b.add_bin_type(2, 2), 0); },
       "set_bin_type_cost", ": bin 'cost' must be > 0 (or == -1); cost: 0.000000."},
      {"cost minus two", [](InstanceBuilder& b) { b.set_bin_type_cost(b.add_bin_type(2, 2), -2); },
       "set_bin_type_cost", ": bin 'cost' must be > 0 (or == -1); cost: -2.000000."},
      {"copies zero", [](InstanceBuilder& b) { b.set_bin_type_copies(b.add_bin_type(2, 2), 0); },
       "set_bin_type_copies", ": bin 'copies' must be > 0 (or == -1); copies: 0."},
      {"copies below minimum",
       [](InstanceBuilder& b) {
         // Copies go up to 5 first, because a minimum of 4 would be refused against the default of
         // one copy. Lowering them to 3 then breaks copies_min <= copies from the other side. The
         // echoed 3 and 4 show that the last call was the one refused.
         auto id = b.add_bin_type(2, 2);
         b.set_bin_type_copies(id, 5);
         b.set_bin_type_copies_min(id, 4);
         b.set_bin_type_copies(id, 3);
       },
       "set_bin_type_copies", ": bin 'copies_min' must be <= 'copies'; copies: 3; copies_min: 4."},
      {"minimum above copies",
       [](InstanceBuilder& b) {
         // The mirror case: copies stay at 2 and the minimum of 3 is what gets refused, so both
         // setters guard the same rule.
         auto id = b.add_bin_type(2, 2);
         b.set_bin_type_copies(id, 2);
         b.set_bin_type_copies_min(id, 3);
       },
       "set_bin_type_copies_min",
       ": bin 'copies_min' must be <= 'copies'; copies: 2; copies_min: 3."},
      {"minimum negative",
       [](InstanceBuilder& b) { b.set_bin_type_copies_min(b.add_bin_type(2, 2), -1); },
       "set_bin_type_copies_min", ": bin 'copies_min' must be >= 0; copies_min: -1."},
      {"bad bin id", [](InstanceBuilder& b) { b.set_bin_type_maximum_weight(3, 1.0); },
       "set_bin_type_maximum_weight",
       ": invalid 'bin_type_id'; bin_type_id: 3; instance_.bin_types_.size(): 0."},
      {"bad item id",
       [](InstanceBuilder& b) {
         // One item type exists, so the echoed size is 1 and the id -1 fails at the lower end of
         // the range. The bin id row covers the upper end, with id 3 and no types.
         b.add_item_type(1, 1, false);
         b.set_item_type_profit(-1, 2.0);
       },
       "set_item_type_profit",
       ": invalid 'item_type_id'; item_type_id: -1; instance_.item_types_.size(): 1."},
      {"item copies zero",
       [](InstanceBuilder& b) { b.set_item_type_copies(b.add_item_type(1, 1, false), 0); },
       "set_item_type_copies", ": item 'copies' must be > 0 (or == -1); copies: 0."},
      {"group negative",
       [](InstanceBuilder& b) { b.set_item_type_group(b.add_item_type(1, 1, false), -3); },
       "set_item_type_group", ": item 'group_id' must be >= 0; group_id: -3."},
      {"resource id",
       [](InstanceBuilder& b) { b.add_resource_consumption(b.add_bin_type(2, 2), 0, 0, 0, 1.0); },
       "add_resource_consumption",
       ": invalid 'resource_id'; resource_id: 0; bin_type.resources.size(): 0."},
      {"item copy negative",
       [](InstanceBuilder& b) {
         // Bin and resource must both be valid here, otherwise an earlier check would answer in
         // place of the one on the item copy.
         auto id = b.add_bin_type(2, 2);
         auto r = b.add_bin_type_resource(id, 1.0, false, 0.0);
         b.add_resource_consumption(id, r, 0, -1, 1.0);
       },
       "add_resource_consumption", ": invalid 'item_copy'; item_copy: -1."},
      {"open dimension two bins",
       [](InstanceBuilder& b) {
         // A single bin type with two copies counts as 2 bins: the rule is about copies, not
         // types. The setters accept this state and build() is the call that refuses it.
         b.set_objective(Objective::OpenDimensionX);
         b.set_bin_type_copies(b.add_bin_type(2, 2), 2);
         b.build();
       },
       "build",
       ": the instance has objective OpenDimensionX and contains 2 bins; an instance with "
       "objective OpenDimensionX must contain exactly one bin."},
      {"open dimension y no bin",
       [](InstanceBuilder& b) {
         // The other way to miss "exactly one": no bin type at all gives a count of 0.
         b.set_objective(Objective::OpenDimensionY);
         b.build();
       },
       "build",
       ": the instance has objective OpenDimensionY and contains 0 bins; an instance with "
       "objective OpenDimensionY must contain exactly one bin."},
      {"fixed items not mandatory",
       [](InstanceBuilder& b) {
         // A new bin type has copies 1 and copies_min 0, so it is optional. Adding the fixed item
         // is accepted, and the conflict surfaces at build(), when both counts are final.
         auto id = b.add_bin_type(5, 5);
         b.add_item_type(1, 1, false);
         b.add_bin_type_fixed_item(id, SolutionItem{0, {0, 0}, false});
         b.build();
       },
       "build",
       ": bin type 0 has fixed items but copies_min (0) != copies (1); a bin type with fixed "
       "items must be mandatory (copies_min == copies)."},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh builder per row keeps the bin and item ids starting at 0, which the echoed ids and
    // sizes rely on.
    InstanceBuilder b;
    std::string text = refusal([&] { row.action(b); });
    EXPECT_NE(text.find(row.signature_part), std::string::npos) << text;
    // Both searches must stop at the same position, so the first mention of treepacker has to be
    // the start of the qualified name. The position itself is left open.
    EXPECT_EQ(text.find("treepacker::rectangle::"), text.find("treepacker"))
        << "starts with the signature: " << text;
    EXPECT_EQ(rule_of(text), row.rule) << text;
  }
}

// A setter has to validate before it stores. If the refused 0 were written first, the count after
// the build would no longer be the 2 set earlier.
TEST(InstanceBuilder, RefusalChangesNothing) {
  InstanceBuilder b;
  auto id = b.add_bin_type(4, 4);
  b.set_bin_type_copies(id, 2);
  EXPECT_THROW(b.set_bin_type_copies(id, 0), std::invalid_argument);
  Instance in = b.build();
  EXPECT_EQ(in.number_of_bins(), 2);
}

TEST(InstanceBuilder, DefaultsAndDerivedTotals) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  auto big = b.add_bin_type(10, 4);
  auto small = b.add_bin_type(3, 3);
  b.set_bin_type_copies(small, 2);
  // A cost of -1 asks for the bin's area, so the built instance reports 10 × 4 = 40.
  b.set_bin_type_cost(big, -1);
  auto a = b.add_item_type(2, 5, false);  // turnable: contributes 2 to both smallest sides
  auto c = b.add_item_type(3, 4, true);
  b.set_item_type_copies(c, 3);
  b.set_item_type_profit(a, 20);  // 2.0 per unit
  b.set_item_type_profit(c, 24);  // 2.0 per unit: the lower id keeps the efficiency mark
  b.set_item_type_group(c, 2);
  Instance in = b.build();
  EXPECT_EQ(in.bin_type(big).cost, 40.0);
  EXPECT_EQ(in.item_type(a).copies_min, 0);  // Knapsack: never mandatory
  EXPECT_EQ(in.number_of_bins(), 3);
  // Bin positions are bin types expanded by their copies: one of type 0, then two of type 1.
  EXPECT_EQ(in.bin_type_ids(), (std::vector<BinTypeId>{0, 1, 1}));
  // The area before a position is a running sum that leaves out the bin itself: 0, then 40, then
  // 40 + 9 = 49. Adding the last 9 gives the total of 58.
  EXPECT_EQ(in.previous_bins_area(0), 0);
  EXPECT_EQ(in.previous_bins_area(1), 40);
  EXPECT_EQ(in.previous_bins_area(2), 49);
  EXPECT_EQ(in.bin_area(), 58);
  EXPECT_EQ(in.number_of_items(), 4);
  // Areas and widths are weighted by copies: 2 × 5 once plus 3 × 4 three times, and below it 2
  // plus 3 × 3.
  EXPECT_EQ(in.item_area(), 10 + 36);
  EXPECT_EQ(in.total_item_width(), 2 + 9);
  EXPECT_EQ(in.smallest_item_width(), 2);
  EXPECT_EQ(in.smallest_item_height(), 2);
  EXPECT_EQ(in.max_efficiency_item_type_id(), 0);
  EXPECT_EQ(in.largest_item_copies(), 3);
  // Groups run from 0 to the highest id in use, so giving an item group 2 yields three groups.
  // Group 1 exists but is empty.
  EXPECT_EQ(in.number_of_groups(), 3);
  EXPECT_EQ(in.groups()[2].item_type_ids, std::vector<ItemTypeId>{1});
  // Counts copies, so the single item type in this group gives 3.
  EXPECT_EQ(in.groups()[2].number_of_items, 3);
  EXPECT_TRUE(in.groups()[1].item_type_ids.empty());
  EXPECT_FALSE(in.copies_unbounded());
}

TEST(InstanceBuilder, MandatoryCopiesOutsideKnapsack) {
  InstanceBuilder b;
  b.add_bin_type(5, 5);
  auto i = b.add_item_type(1, 1, false);
  b.set_item_type_copies(i, 4);
  Instance in = b.build();
  // No objective is set here, and the build raises the minimum to the full 4 copies. Under
  // Knapsack it stays 0, as the test before this one checks.
  EXPECT_EQ(in.item_type(i).copies_min, 4);
}

// Bin copies of -1 are resolved at build time to the total number of item copies, enough for one
// item per bin. Three copies give 3 bins; with no items the same rule gives 0 bins, and the build
// still succeeds.
TEST(InstanceBuilder, CopiesMinusOneBecomeItemCount) {
  {
    InstanceBuilder b;
    b.set_bin_type_copies(b.add_bin_type(5, 5), -1);
    b.set_item_type_copies(b.add_item_type(1, 1, false), 3);
    EXPECT_EQ(b.build().number_of_bins(), 3);
  }
  {
    InstanceBuilder b;
    b.set_bin_type_copies(b.add_bin_type(5, 5), -1);
    EXPECT_EQ(b.build().number_of_bins(), 0);
  }
}

// Checks two tables that build() derives: which item types a bin type accepts, and how much of a
// resource each copy of an item type uses.
TEST(InstanceBuilder, EligibilityAndConsumptionTable) {
  InstanceBuilder b;
  auto bin = b.add_bin_type(10, 10);
  b.add_bin_type_eligibility(bin, 7);
  auto any = b.add_item_type(1, 1, false);
  auto seven = b.add_item_type(1, 1, false);
  auto other = b.add_item_type(1, 1, false);
  b.set_item_type_eligibility(seven, 7);
  b.set_item_type_eligibility(other, 8);
  auto r = b.add_bin_type_resource(bin, 5.0, true, 1.0);
  // Only copy 5 of item type 2 gets a value, which leaves gaps for the table to fill.
  b.add_resource_consumption(bin, r, 2, 5, 1.5);
  Instance in = b.build();
  // An item type without an eligibility id fits this bin, 7 matches the bin's id, and 8 is left
  // out.
  EXPECT_EQ(in.bin_type(bin).item_type_ids, (std::vector<ItemTypeId>{any, seven}));
  const auto& table = in.bin_type(bin).resources[0].consumptions;
  // There is one row per item type, even for those that use nothing. Row 2 grows to six entries,
  // copies 0 to 5, with zeros before the 1.5.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_TRUE(table[0].empty());
  EXPECT_EQ(table[2], (std::vector<double>{0, 0, 0, 0, 0, 1.5}));
  EXPECT_EQ(in.item_type(2).resource_ids[0], std::vector<ResourceId>{0});
  EXPECT_TRUE(in.item_type(0).resource_ids[0].empty());
}

// Blank lines are kept as empty strings, which the checks for a gap above a table need. A final
// newline adds no extra entry, so the line counts are exact.
std::vector<std::string> lines_of(const Instance& in, int level) {
  std::ostringstream os;
  in.format(os, level);
  std::vector<std::string> out;
  std::istringstream is(os.str());
  for (std::string line; std::getline(is, line);) out.push_back(line);
  return out;
}

// Right-aligns each value in 12 columns. The width has to be set again for every value because
// setw applies to the next output alone. Rows are compared as whole lines, so the padding counts
// too.
std::string cells(std::initializer_list<std::string> values) {
  std::ostringstream os;
  for (const std::string& v : values) os << std::setw(12) << v;
  return os.str();
}

TEST(InstanceListing, SummaryLinesAndTables) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPacking);
  const auto wide = b.add_bin_type(100, 40);
  b.set_bin_type_copies(wide, 2);
  b.add_defect(wide, 10, 5, 20, 3);
  b.add_bin_type_eligibility(wide, 7);
  b.add_bin_type_eligibility(wide, 8);
  const auto square = b.add_bin_type(50, 50);
  b.add_defect(square, 1, 1, 2, 2);
  const auto turning = b.add_item_type(5, 9, false);  // may rotate: 5 counts for both sides
  b.set_item_type_copies(turning, 3);
  b.set_item_type_profit(turning, 4);
  const auto fixed = b.add_item_type(8, 6, true);
  b.set_item_type_profit(fixed, 10);
  const Instance in = b.build();

  // Level 0 prints nothing, level 1 the summary, and level 2 adds the tables.
  EXPECT_TRUE(lines_of(in, 0).empty());
  const auto summary = lines_of(in, 1);
  ASSERT_EQ(summary.size(), 20u);
  const std::vector<std::string> labels = {
      "Objective:             ", "Number of item types:  ", "Number of items:       ", "Number of bin types:   ",
      "Number of bins:        ", "Number of groups:      ", "Number of defects:     ", "Unloading constraint:  ",
      "Total item area:       ", "Mean item width:       ", "Mean item height:      ", "Smallest item width:   ",
      "Smallest item height:  ", "Total item profit:     ", "Largest item profit:   ", "Total item weight:     ",
      "Largest item copies:   ", "Total bin area:        ", "Total bin weight:      ", "Largest bin cost:      "};
  // The labels are padded to 23 characters so that the values line up; the cut compares the label
  // without its value.
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(summary[i].substr(0, 23), labels[i]) << i;
  EXPECT_EQ(summary[2], "Number of items:       4");
  EXPECT_EQ(summary[4], "Number of bins:        3");
  EXPECT_EQ(summary[9], "Mean item width:       5.75");   // (3 × 5 + 8) / 4
  EXPECT_EQ(summary[10], "Mean item height:      8.25");  // (3 × 9 + 6) / 4
  EXPECT_EQ(summary[11], "Smallest item width:   5");
  // The turnable item can lie on its side, so its 5 beats the 6 of the oriented item, although its
  // own height is 9.
  EXPECT_EQ(summary[12], "Smallest item height:  5");
  // Profit is compared per copy: the three copies worth 4 would add up to 12 and overtake the 10.
  EXPECT_EQ(summary[14], "Largest item profit:   10");
  EXPECT_EQ(summary[16], "Largest item copies:   3");

  const auto all = lines_of(in, 2);
  ASSERT_GT(all.size(), summary.size());
  // Gives the index of the first line equal to the text, or all.size() if there is none. That is
  // why each result is asserted to be in range before it is used as an index.
  auto at = [&](const std::string& line) {
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), line) - all.begin());
  };
  const std::size_t bins = at(cells({"Bin type", "Width", "Height", "Cost", "Copies", "Copies min", "Weight"}));
  ASSERT_LT(bins, all.size());
  EXPECT_EQ(all[bins - 1], "");
  EXPECT_EQ(all[bins + 1], cells({"--------", "-----", "------", "----", "------", "----------", "------"}));
  const std::size_t eligibility = at(cells({"Bin type", "Eligibility"}));
  ASSERT_LT(eligibility, all.size());
  EXPECT_EQ(all[eligibility - 1], "");
  EXPECT_EQ(all[eligibility + 1], cells({"--------", "-----------"}));
  // One row per eligibility id, in the order added. The square bin has none and so gets no row.
  EXPECT_EQ(all[eligibility + 2], cells({"0", "7"}));
  EXPECT_EQ(all[eligibility + 3], cells({"0", "8"}));
  const std::size_t defects = at(cells({"Defect", "Bin type", "X", "Y", "width", "Height"}));
  ASSERT_LT(defects, all.size());
  EXPECT_EQ(all[defects + 1], cells({"------", "--------", "-", "-", "-----", "------"}));
  // Defects are numbered within their bin type.
  EXPECT_EQ(all[defects + 2], cells({"0", "0", "10", "5", "20", "3"}));
  EXPECT_EQ(all[defects + 3], cells({"0", "1", "1", "1", "2", "2"}));
  const std::size_t items =
      at(cells({"Item type", "Width", "Height", "Profit", "Copies", "Oriented", "Group id", "Weight", "Eligibility"}));
  ASSERT_LT(items, all.size());
  EXPECT_EQ(all[items + 1],
            cells({"---------", "-----", "------", "------", "------", "--------", "--------", "------", "-----------"}));
  EXPECT_EQ(all.size(), items + 4);  // the two item rows end the listing

  // No defects: no defects table, not even its headings; the leftover mode adds a line.
  InstanceBuilder plain;
  plain.set_objective(Objective::BinPackingWithLeftovers);
  plain.add_bin_type(10, 10);
  plain.add_item_type(1, 1, false);
  const Instance p = plain.build();
  EXPECT_EQ(lines_of(p, 1).size(), 21u);
  const auto plain_all = lines_of(p, 2);
  EXPECT_EQ(std::find_if(plain_all.begin(), plain_all.end(),
                         [](const std::string& l) { return l.find("Defect") != std::string::npos; }),
            plain_all.end());
}

// Swapping the axes must also swap what refers to them: the open dimension, the unloading
// direction, and the position and size of defects. The defect at (1, 2) of size 3 × 1 becomes one
// at (2, 1) of size 1 × 3. The orientation flag names no axis and stays as it was.
TEST(InstanceBuilder, TransposedInstanceSwapsAxes) {
  InstanceBuilder b;
  b.set_objective(Objective::OpenDimensionY);
  b.set_unloading_constraint(treepacker::UnloadingConstraint::IncreasingX);
  auto bin = b.add_bin_type(10, 4);
  b.add_defect(bin, 1, 2, 3, 1);
  b.add_item_type(2, 3, true);
  Instance t = build_transposed_instance(b.build());
  EXPECT_EQ(t.objective(), Objective::OpenDimensionX);
  EXPECT_EQ(t.unloading_constraint(), treepacker::UnloadingConstraint::IncreasingY);
  EXPECT_EQ(t.bin_type(0).x, 4);
  EXPECT_EQ(t.bin_type(0).y, 10);
  const Defect& d = t.bin_type(0).defects[0];
  EXPECT_EQ((std::vector<Length>{d.x, d.y, d.width, d.height}), (std::vector<Length>{2, 1, 1, 3}));
  EXPECT_EQ(t.item_type(0).x, 3);
  EXPECT_TRUE(t.item_type(0).oriented);
}

}  // namespace
