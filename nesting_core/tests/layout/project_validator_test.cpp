/*
 * Checks project validation by starting from a valid order, breaking it in one way and comparing
 * the full list of messages. The list is compared as a whole, so wording, order, missing messages
 * and extra ones all matter. Several rows also show which follow-on messages appear, such as a
 * part that fits nowhere once its only sheet is unusable. The last test covers the blank-text rule
 * on its own.
 */
#include <gtest/gtest.h>

#include <functional>

#include "nesting_core/validate.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

// Keep this order free of errors, since every row of the mutation test expects only the messages
// its own change causes. The part is small enough to fit the 100 × 50 sheet upright, and rotation
// is off unless a row allows it.
NestingProjectWire base() {
  return test::project({test::stock("S", 100, 50)}, {test::part("P", 10, 10, 2)});
}

TEST(ProjectValidator, BaseOrderIsValid) {
  const auto report = validate_rectangle_project(base());
  EXPECT_TRUE(report.valid);
  EXPECT_TRUE(report.errors.empty());
}

TEST(ProjectValidator, MutationsGiveExactMessages) {
  struct Row {
    const char* name;
    // Changes the project in place before it is validated.
    std::function<void(NestingProjectWire&)> mutate;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"empty everything",
       [](auto& p) {
         // With the parts gone too, no message about a part that cannot fit follows, unlike in the
         // next row.
         p.id = " \t";
         p.stock.clear();
         p.parts.clear();
       },
       {"project id must not be empty", "project must define at least one stock sheet type",
        "project must define at least one part type"}},
      {"no stock: parts cannot fit",
       [](auto& p) { p.stock.clear(); },
       {"project must define at least one stock sheet type", "part P cannot fit any available stock sheet"}},
      {"NUL in a label", [](auto& p) { p.parts[0].label = std::string("a\0b", 3); },
       {"part P label contains a character that is not allowed (U+0000)"}},
      {"control character in a label", [](auto& p) { p.parts[0].label = "tab\tok, bell \x07 not"; },
       {"part P label contains a character that is not allowed (U+0007)"}},
      {"U+FFFF in a label", [](auto& p) { p.parts[0].label = "\xEF\xBF\xBF"; },
       {"part P label contains a character that is not allowed (U+FFFF)"}},
      {"other characters in a label", [](auto& p) { p.parts[0].label = "D\xC3\xBCr \xE2\x80\x94 left\r\n"; }, {}},
      {"cut speed zero", [](auto& p) { p.machine.cut_speed_units_per_minute = 0; },
       {"machine cut speed must be positive when configured"}},
      {"blank stock id (no-break space) is not a duplicate",
       [](auto& p) {
         // Two equal blank ids give the blank message twice and no duplicate message, so blank ids
         // stay out of the duplicate check.
         p.stock[0].id = "\xC2\xA0";
         p.stock.push_back(p.stock[0]);
       },
       {"stock sheet id must not be empty", "stock sheet id must not be empty"}},
      {"duplicate stock id",
       [](auto& p) { p.stock.push_back(p.stock[0]); }, {"duplicate stock sheet id: S"}},
      {"trailing space is a different id",
       [](auto& p) {
         // Ids are compared exactly as written, without trimming.
         p.stock.push_back(p.stock[0]);
         p.stock[1].id = "S ";
       },
       {}},
      {"zero width with zero margins",
       [](auto& p) {
         p.stock[0].width = 0;
         // The second sheet gives part P somewhere to go, which keeps the message about not
         // fitting out of the expected list.
         p.stock.push_back(test::stock("T", 100, 50));
       },
       {"stock S must have positive dimensions", "stock S margins leave no positive usable region"}},
      {"zero available quantity",
       [](auto& p) { p.stock[0].available_quantity = 0; },
       {"stock S has zero available quantity", "part P cannot fit any available stock sheet"}},
      {"empty stock material",
       [](auto& p) { p.stock[0].material_id = ""; }, {"stock S has an empty material id"}},
      {"remnant with empty id and no material",
       [](auto& p) { p.stock[0].source_remnant_id = ""; },
       {"stock S has an empty remnant source id", "remnant-backed stock S must define a material id"}},
      {"margins equal to width",
       [](auto& p) {
         // 60 + 40 uses up the whole width of 100. A usable width of exactly zero is already an
         // error.
         p.stock[0].margins.left = 60;
         p.stock[0].margins.right = 40;
       },
       {"stock S margins leave no positive usable region", "part P cannot fit any available stock sheet"}},
      {"margins overflow",
       [](auto& p) {
         // The sum of these margins wraps to 1 in 64 bits, which would seem to leave 49 of the 50
         // units of height and room for the part. The overflow has to be noticed for this row to
         // pass.
         p.stock[0].margins.top = ~std::uint64_t{0};
         p.stock[0].margins.bottom = 2;
       },
       {"stock S margins leave no positive usable region", "part P cannot fit any available stock sheet"}},
      {"blank and duplicate part ids",
       [](auto& p) {
         // The messages follow the order of the parts: the copy of P comes before the blank one.
         p.parts.push_back(p.parts[0]);
         p.parts.push_back(test::part("", 1, 1));
       },
       {"duplicate part type id: P", "part type id must not be empty"}},
      {"part zero size and quantity",
       [](auto& p) {
         // Both faults of one part are reported together, and a part without a positive size gets
         // no further message about fitting.
         p.parts[0].height = 0;
         p.parts[0].quantity = 0;
       },
       {"part P must have positive dimensions", "part P must have a positive quantity"}},
      {"empty part material",
       [](auto& p) { p.parts[0].material_id = ""; },
       {"part P has an empty material id", "part P cannot fit any available stock sheet"}},
      {"fits only rotated, rotation forbidden",
       [](auto& p) { p.parts[0] = test::part("P", 40, 90); }, {"part P cannot fit any available stock sheet"}},
      {"fits only rotated, rotation allowed",
       [](auto& p) { p.parts[0] = test::part("P", 40, 90, 1, true); }, {}},
      {"grain across: square with rotation fits",
       [](auto& p) {
         p.parts[0].grain_direction = GrainDirection::along_width;
         // A quarter turn brings the part's grain in line with the sheet's, and as the part is 10
         // × 10 its footprint stays the same.
         p.parts[0].rotation_allowed = true;
         p.stock[0].grain_direction = GrainDirection::along_height;
       },
       {}},
      {"grain across without rotation",
       [](auto& p) {
         // Size is no obstacle here. The grain directions differ and the part may not turn, so no
         // orientation is left.
         p.parts[0].grain_direction = GrainDirection::along_width;
         p.stock[0].grain_direction = GrainDirection::along_height;
       },
       {"part P cannot fit any available stock sheet"}},
      {"material mismatch",
       [](auto& p) {
         p.parts[0].material_id = "oak";
         p.stock[0].material_id = "ash";
       },
       {"part P cannot fit any available stock sheet"}},
      {"material without stock material",
       [](auto& p) { p.parts[0].material_id = "oak"; }, {"part P cannot fit any available stock sheet"}},
      {"instance count above the limit",
       [](auto& p) {
         // The total of 8,000,000,000 does not fit in 32 bits, where it would wrap to
         // 3,705,032,704, so the count in the message needs a wider sum.
         p.parts[0].quantity = 4'000'000'000u;
         p.parts.push_back(test::part("Q", 1, 1, 4'000'000'000u));
       },
       {"project has 8000000000 part instances, more than the limit of 1000000"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh order for each row keeps one row's change from reaching the next.
    auto p = base();
    row.mutate(p);
    const auto report = validate_rectangle_project(p);
    EXPECT_EQ(report.errors, row.expected);
    // A report is valid exactly when it has no errors, so the flag is derived from the expected
    // list.
    EXPECT_EQ(report.valid, row.expected.empty());
  }
}

TEST(ProjectValidator, BlankText) {
  EXPECT_TRUE(is_blank_text(""));
  // The rule covers Unicode white space beyond ASCII: ideographic space, line separator and next
  // line all count as blank.
  EXPECT_TRUE(is_blank_text(" \u3000\u2028\u0085\n"));
  EXPECT_FALSE(is_blank_text(" a "));
  EXPECT_FALSE(is_blank_text("\u200B"));  // zero width space is not White_Space
  // This byte is not valid UTF-8, and such text counts as not blank.
  EXPECT_FALSE(is_blank_text("\xFF"));
}

}  // namespace
}  // namespace nesting_core
