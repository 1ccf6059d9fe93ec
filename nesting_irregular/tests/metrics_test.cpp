// Layout figures and the result validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core_fixture.hpp"

namespace {

using namespace core_test;

// Copies size, material and remnant id from the stock type, so a layout agrees with its sheet
// unless a case changes it. The type need not belong to the project, which is how unknown stock is
// made. The stock instance index keeps its default; a case with several sheets of a limited type
// has to set it.
IrregularSheetLayout sheet_of(const StockSheetType& s, std::uint64_t index, std::vector<PolygonPlacement> placements) {
  IrregularSheetLayout l;
  l.sheet_index = index;
  l.stock_type_id = s.id;
  l.width = s.width;
  l.height = s.height;
  l.material_id = s.material_id;
  l.source_remnant_id = s.source_remnant_id;
  l.placements = std::move(placements);
  return l;
}

// `sheet` has to match the index of the layout that holds the placement, and `x` and `y` are the
// offset of the outline. The label is left empty.
PolygonPlacement placement(std::string instance, std::string type, std::uint64_t sheet, std::int64_t x, std::int64_t y,
                           std::uint16_t orientation = 0) {
  return PolygonPlacement{std::move(instance), std::move(type), sheet, orientation, Point{x, y}, std::nullopt};
}

// The simple project has a 1000 x 500 sheet and one 100 x 50 part. Areas are doubled throughout,
// which keeps them whole numbers for outlines whose area ends in a half.
TEST(Metrics, OneRectangleOnOneSheet) {
  auto p = simple_project();
  p.stock[0].cost_micros = 2500000;
  const std::vector<IrregularSheetLayout> sheets{sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0)})};
  auto m = compute_irregular_metrics(p, sheets);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->purchased_area_twice, 1000000u);
  EXPECT_EQ(m->placed_part_area_twice, 10000u);
  EXPECT_EQ(m->waste_area_twice, 990000u);
  // 10000 of 1000000 is one hundredth, which is 10000 parts per million.
  EXPECT_EQ(m->utilization_ppm, 10000u);
  EXPECT_EQ(m->material_cost_micros, 2500000u);
  // The outline's perimeter, 2 * (100 + 50).
  EXPECT_EQ(m->estimated_contour_length, 300u);
  EXPECT_EQ(m->pierce_count, 1u);
  EXPECT_EQ(m->used_sheet_count, 1u);
  EXPECT_EQ(m->requested_part_count, 1u);
}

TEST(Metrics, EmptyLayoutUnknownStockAndExcessArea) {
  auto p = simple_project();
  p.parts[0].quantity = 3;
  auto empty = compute_irregular_metrics(p, {});
  ASSERT_TRUE(empty);
  // Only the requested count is set. With nothing purchased, utilization is reported as 0 and not
  // as a division by zero.
  EXPECT_EQ(*empty, (IrregularSolveMetrics{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // S9 is not added to the project, so the sheet's type id finds no match, and an empty sheet is
  // enough to show it.
  auto s9 = stock("S9", 10, 10);
  const std::vector<IrregularSheetLayout> unknown{sheet_of(s9, 0, {})};
  EXPECT_EQ(compute_irregular_metrics(p, unknown).error().message(), "unknown stock type: S9");

  auto small = project_with({stock("S", 10, 10)}, {part("T", {{0, 0}, {10, 0}, {10, 10}, {0, 5}}, 2)});  // doubled 150
  // Both copies lie on the same spot, which the figures do not look at: they only add areas. Two
  // copies come to 2 * 150 = 300 against 2 * 10 * 10 = 200 purchased, and the excess is an error,
  // since the waste would be negative in an unsigned figure.
  const std::vector<IrregularSheetLayout> two{
      sheet_of(small.stock[0], 0, {placement("T#1", "T", 0, 0, 0), placement("T#2", "T", 0, 0, 0)})};
  auto over = compute_irregular_metrics(small, two);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "placed polygon area exceeds purchased sheet area");
}

// `errors` is the complete expected list in report order; an empty list means the result must be
// valid. `name` also serves as the key into the set of partial layouts at the end of the table.
struct ResultCase {
  const char* name;
  IrregularNestingProject project;
  IrregularSolveResult result;
  std::vector<std::string> errors;
};

// Fills in the metrics with the same calculation the validator uses, so a case shows only the
// fault it is built for. If that calculation fails, the metrics stay at their defaults. Copies
// that are not placed are not listed as unplaced; a case that wants that sets the list itself.
IrregularSolveResult result_for(const IrregularNestingProject& p, std::vector<IrregularSheetLayout> sheets) {
  IrregularSolveResult r;
  r.project_id = p.id;
  r.decoder = kIrregularDecoderName;
  r.sheets = std::move(sheets);
  if (auto m = compute_irregular_metrics(p, r.sheets)) r.metrics = *m;
  return r;
}

// Builds the cases first and then runs each through both entry points, with and without a given
// preparation, so a new rule needs only a new case.
TEST(ResultValidator, RuleTable) {
  std::vector<ResultCase> cases;
  {
    auto p = simple_project();
    p.parts[0].quantity = 2;
    // The second copy starts at x = 100, where the first one ends. Without kerf or clearance,
    // touching edges are allowed.
    cases.push_back({"valid", p, result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0),
                                                                     placement("P1#2", "P1", 0, 100, 0)})}), {}});
  }
  {
    auto p = simple_project();
    p.parts[0].quantity = 3;
    auto r = result_for(p, {});
    // Out of order on purpose: the missing texts follow the order's own expansion, the unplaced
    // texts follow this list.
    r.unplaced_part_ids = {"P1#3", "P1#1", "P1#2"};
    cases.push_back({"unplaced", p, r,
                     {"part instance P1#1 is missing", "part instance P1#2 is missing", "part instance P1#3 is missing",
                      "part instance P1#3 is reported as unplaced", "part instance P1#1 is reported as unplaced",
                      "part instance P1#2 is reported as unplaced"}});
  }
  {
    // A part left out without being listed is a partial layout too; one listed while placed is not.
    auto p = simple_project();
    p.parts[0].quantity = 2;
    cases.push_back({"missing", p, result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0)})}),
                     {"part instance P1#2 is missing"}});
    auto listed = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0),
                                                          placement("P1#2", "P1", 0, 100, 0)})});
    listed.unplaced_part_ids = {"P1#1"};
    cases.push_back({"placed and listed unplaced", p, listed, {"part instance P1#1 is reported as unplaced"}});
  }
  {
    auto p = simple_project();
    // A sheet of unknown stock is not examined further, so the copy on it does not count as placed
    // and is reported missing. The figures then fail for the same reason, which gives the third
    // error.
    auto r = result_for(p, {sheet_of(stock("S9", 1000, 500), 0, {placement("P1#1", "P1", 0, 0, 0)})});
    cases.push_back({"unknown stock", p, r,
                     {"unknown stock type: S9", "part instance P1#1 is missing",
                      "cannot independently calculate metrics: unknown stock type: S9"}});
  }
  {
    auto p = simple_project();
    p.parts[0].quantity = 2;
    p.kerf = 3;
    p.item_item_clearance = 5;
    // The second copy starts at 105, a gap of 5. That passes with kerf 3 and clearance 5, so the
    // larger of the two is what is required, not their sum of 8.
    auto apart5 = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0),
                                                          placement("P1#2", "P1", 0, 105, 0)})});
    cases.push_back({"spacing 5 kept", p, apart5, {}});
    auto apart4 = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0),
                                                          placement("P1#2", "P1", 0, 104, 0)})});
    cases.push_back({"spacing 4", p, apart4,
                     {"part instances P1#1 and P1#2 overlap or violate required spacing on sheet 0"}});
    // Beyond the spacing on one axis, and diagonal neighbours whose boxes lie within the spacing
    // on both axes while the corners are 4 * sqrt(2) (kept) or 3 * sqrt(2) (too close) apart.
    auto at = [&](std::int64_t x, std::int64_t y) {
      return result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0), placement("P1#2", "P1", 0, x, y)})});
    };
    cases.push_back({"spacing 6", p, at(106, 0), {}});
    cases.push_back({"far apart", p, at(600, 300), {}});
    // Compared as squares: 4 * 4 + 4 * 4 = 32 is at least 5 * 5 = 25, while the next case has 3 *
    // 3 + 3 * 3 = 18 and fails. A check on box gaps alone would reject both.
    cases.push_back({"diagonal kept", p, at(104, 54), {}});
    cases.push_back({"diagonal too close", p, at(103, 53),
                     {"part instances P1#1 and P1#2 overlap or violate required spacing on sheet 0"}});
  }
  {
    auto p = simple_project();
    p.stock[0].available_quantity = 2;
    p.parts[0].quantity = 3;
    std::vector<IrregularSheetLayout> sheets;
    for (std::uint32_t i = 0; i < 3; ++i) {
      auto s = sheet_of(p.stock[0], i, {placement("P1#" + std::to_string(i + 1), "P1", i, 0, 0)});
      // Gives the sheets instances 0, 1 and 2. With two available only 0 and 1 are in range, so
      // the third sheet breaks the index rule and the number of sheets breaks the stock limit,
      // each with its own text.
      s.stock_instance_index = i;
      sheets.push_back(s);
    }
    cases.push_back({"stock use", p, result_for(p, sheets),
                     {"stock instance S1#2 exceeds the available index range",
                      "stock S1 uses 3 sheets but only 2 are available"}});
  }
  {
    auto p = simple_project();
    // The part ends exactly on the sheet's far corner: 900 + 100 = 1000 and 450 + 50 = 500. One
    // unit further right, in the case below, is already outside.
    auto border = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 900, 450)})});
    cases.push_back({"on border", p, border, {}});
    auto beyond = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 901, 450)})});
    cases.push_back({"beyond border", p, beyond, {"part instance P1#1 lies outside the usable region of sheet 0"}});
  }
  {
    auto p = simple_project();
    p.parts[0].quantity = 2;
    // The second placement of an id is still checked against the first for spacing, so one mistake
    // gives two texts, and P1#2 is missing besides.
    auto twice = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0),
                                                         placement("P1#1", "P1", 0, 0, 0)})});
    cases.push_back({"placed twice", p, twice,
                     {"part instance P1#1 is placed more than once",
                      "part instances P1#1 and P1#1 overlap or violate required spacing on sheet 0",
                      "part instance P1#2 is missing"}});
  }
  {
    auto p = simple_project();
    // The orientation is refused but the copy still counts as placed, so no missing text follows.
    auto r = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0, 7)})});
    cases.push_back({"forbidden orientation", p, r, {"part instance P1#1 uses forbidden orientation id 7"}});
    auto m = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0)})});
    // Changed after result_for has calculated the metrics; set earlier, it would be overwritten.
    m.metrics.pierce_count = 5;
    cases.push_back({"metrics", p, m, {"result metrics do not match independently calculated metrics"}});
  }
  {
    // The only allowed orientation is a quarter turn, which takes the part's grain from along the
    // width to along the height, the direction of the stock.
    auto p = project_with({stock("S", 1000, 1000)}, {part("P", rect(100, 50), 1, {90000})});
    p.parts[0].grain_direction = GrainDirection::along_width;
    p.stock[0].grain_direction = GrainDirection::along_height;
    cases.push_back({"grain ok", p, result_for(p, {sheet_of(p.stock[0], 0, {placement("P#1", "P", 0, 50, 0)})}), {}});
  }
  {
    // The usable region of a sheet 100 wide, margins 60 and 30 and clearance 10 is empty.
    auto p = simple_project();
    p.stock.push_back(stock("N", 100, 100));
    // The margins leave 100 - 60 - 30 = 10, and a clearance of 10 on both sides takes 20 from
    // that. The message about the stock is the whole report: the copy on the sheet is reported
    // neither as outside nor as missing.
    p.stock[1].margins = {60, 30, 0, 0};
    p.item_boundary_clearance = 10;
    auto r = result_for(p, {sheet_of(p.stock[1], 0, {placement("P1#1", "P1", 0, 0, 0)})});
    cases.push_back({"empty region", p, r, {"stock N: boundary clearance leaves no positive usable region"}});
  }
  // The layouts whose only errors are parts they leave out.
  const std::set<std::string> partial = {"unplaced", "missing"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = validate_irregular_result(c.project, c.result);
    EXPECT_EQ(report.errors, c.errors);
    EXPECT_EQ(report.valid, c.errors.empty());
    const auto check = check_irregular_result(c.project, c.result);
    EXPECT_EQ(check.report.errors, c.errors);
    EXPECT_EQ(check.short_of_parts_only, partial.contains(c.name));
    // Given the order's own preparation, as the decoder passes it, the check reports the same.
    const auto prepared = prepare_irregular_project(c.project);
    // Each project in the table must be one that can be prepared, even where its result is faulty;
    // a failure here ends the whole test, not just this case.
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto given = check_irregular_result(c.project, c.result, &*prepared);
    EXPECT_EQ(given.report.errors, c.errors);
    EXPECT_EQ(given.report.valid, c.errors.empty());
    EXPECT_EQ(given.short_of_parts_only, partial.contains(c.name));
    EXPECT_EQ(validate_irregular_result(c.project, c.result, &*prepared).errors, c.errors);
  }
}

TEST(ResultValidator, GivenPreparationIsUsedInsteadOfPreparingAgain) {
  // A preparation that differs from the order's own shows which one the figures and the check
  // read: with it given, neither prepares the order again.
  auto p = simple_project();
  // The metrics stored here come from the project's own preparation, before anything is altered.
  // They are the figure the altered one is measured against below.
  const auto r = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0)})});
  ASSERT_TRUE(check_irregular_result(p, r).report.valid);
  auto altered = prepare_irregular_project(p);
  ASSERT_TRUE(altered);
  // Seven is added to the contour length in the preparation only. One placed copy carries the
  // difference into the total once, and the stored metrics no longer match.
  altered->parts[0].orientations.front().contour_length += 7;
  const auto m = compute_irregular_metrics(p, r.sheets, &*altered);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->estimated_contour_length, r.metrics.estimated_contour_length + 7);
  EXPECT_EQ(check_irregular_result(p, r, &*altered).report.errors,
            (std::vector<std::string>{"result metrics do not match independently calculated metrics"}));
  // The placement uses orientation 0, which the altered preparation no longer offers. The longer
  // contour is still in place, so the metrics error stays next to the new one.
  altered->parts[0].orientations.front().orientation_id = 1;
  EXPECT_EQ(check_irregular_result(p, r, &*altered).report.errors,
            (std::vector<std::string>{"part instance P1#1 uses forbidden orientation id 0",
                                      "result metrics do not match independently calculated metrics"}));
}

TEST(ResultValidator, OverlapTestsTakeThePreparedTrianglesMovedWithEachPlacement) {
  // Two L outlines whose arms interlock, touching only: clear. The check tests the pair on the
  // outline's prepared triangles moved to each placement, without triangulating either outline
  // again, so triangles altered to cover the whole box show as an overlap.
  auto p = project_with({stock("S", 100, 100)},
                        {part("L", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, 2)});
  // The second L starts in the notch of the first. Their boxes share the square from (10, 10) to
  // (20, 20), so a comparison of boxes cannot clear the pair and the check has to go on to the
  // triangles.
  const auto r = result_for(p, {sheet_of(p.stock[0], 0, {placement("L#1", "L", 0, 0, 0), placement("L#2", "L", 0, 10, 10)})});
  auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(check_irregular_result(p, r).report.valid);
  EXPECT_TRUE(check_irregular_result(p, r, &*prepared).report.valid);
  auto& o = prepared->parts[0].orientations.front();
  // The collision shape is held by pointer, so an altered copy is put in its place and the shape
  // it pointed to stays as it was.
  auto boxed = std::make_shared<nesting_geometry::PreparedPolygon>(*o.collision);
  // Two triangles that fill the 20 x 20 box, notch included. Moved to their placements, the two
  // filled boxes overlap in that shared square, although the outlines themselves are unchanged.
  boxed->triangles = {{{0, 0}, {20, 0}, {20, 20}}, {{20, 20}, {0, 20}, {0, 0}}};
  o.collision = boxed;
  EXPECT_EQ(check_irregular_result(p, r, &*prepared).report.errors,
            (std::vector<std::string>{"part instances L#1 and L#2 overlap or violate required spacing on sheet 0"}));
}

TEST(ResultValidator, ProjectMessagesComeFirst) {
  auto p = simple_project();
  auto r = result_for(p, {sheet_of(p.stock[0], 0, {placement("P1#1", "P1", 0, 0, 0)})});
  // Cleared after the result is built, so its metrics come from the intact project. Only the first
  // error is compared, which leaves open what else the report says.
  p.unit = "";
  const auto report = validate_irregular_result(p, r);
  ASSERT_FALSE(report.errors.empty());
  EXPECT_EQ(report.errors.front(), "project unit must not be empty");
}

TEST(ResultValidator, AnIdTheOrderRepeatsIsReportedMissingOnce) {
  // Two part types under one id make the same copy ids; each missing one is reported once, in
  // expansion order, and the distinct ids of a valid order each once too.
  auto p = simple_project();
  p.parts[0].quantity = 2;
  // Same id again, now with three copies: the order expands to P1#1 and P1#2 twice and P1#3 once,
  // five copies under three ids.
  p.parts.push_back(p.parts[0]);
  p.parts[1].quantity = 3;
  const auto report = validate_irregular_result(p, result_for(p, {}));
  std::vector<std::string> missing;
  for (const auto& e : report.errors)
    if (e.ends_with(" is missing")) missing.push_back(e);
  EXPECT_EQ(missing, (std::vector<std::string>{"part instance P1#1 is missing", "part instance P1#2 is missing",
                                               "part instance P1#3 is missing"}));
  auto q = simple_project();
  q.parts[0].quantity = 3;
  // Places only the middle copy, so the missing ones lie on both sides of it and must still come
  // out in order.
  const auto once = validate_irregular_result(q, result_for(q, {sheet_of(q.stock[0], 0, {placement("P1#2", "P1", 0, 0, 0)})}));
  EXPECT_EQ(once.errors, (std::vector<std::string>{"part instance P1#1 is missing", "part instance P1#3 is missing"}));
}

// The check finds copies by their ids without listing the order's copies; what it says of each
// id must be what the listing says: ids that only look like copies (a leading zero, a number
// past the quantity, a part id that holds '#') are unknown, and a partial layout's verdict and
// texts follow from the copies it holds.
TEST(ResultValidator, CopiesFoundByIdAgreeWithTheListing) {
  // 16 copies in all, and a sheet wide enough to set parts 50 wide at steps of 100, so neither
  // spacing nor the border adds errors of its own. The id B#2 holds the separator itself: its
  // copies are B#2#1 to B#2#3, and B#2 alone is no copy.
  auto p = project_with({stock("S1", 100000, 500)},
                        {part("A", rect(50, 40), 12), part("B#2", rect(50, 40), 3), part("C", rect(50, 40), 1)});
  struct Case {
    const char* name;
    std::vector<std::string> placed;
    std::vector<std::string> unplaced;
  };
  const Case cases[] = {
      {"partial, every left-out copy listed", {"A#1", "A#10", "B#2#3"}, {}},
      {"partial, nothing listed", {"A#12", "C#1"}, {}},
      {"lookalike ids placed", {"A#01", "A#0", "A#13", "A#", "B#2", "B#2#", "A#1x", "#1", "Z#1", "A#-1", "A#99999999999"}, {}},
      {"lookalike ids listed unplaced", {"A#2"}, {"A#01", "A#13", "B#2", "C#1", "C#2", "A#2", "A#3"}},
      {"a copy placed twice", {"A#1", "A#1", "B#2#1"}, {}},
  };
  const auto own = prepare_irregular_project(p);
  ASSERT_TRUE(own);
  // The set answers whether an id is a copy; the vector keeps the expansion order in which missing
  // copies must be reported.
  std::set<std::string> listed;
  std::vector<std::string> listing;
  for (const auto& inst : expand_irregular_part_instances(p)) {
    listed.insert(inst.instance_id);
    listing.push_back(inst.instance_id);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PolygonPlacement> placements;
    for (std::size_t i = 0; i < c.placed.size(); ++i) {
      const std::string& id = c.placed[i];
      // Cutting at the first '#' would give B for the copies of B#2, so that part id is matched by
      // its prefix.
      const std::string type = id.starts_with("B#2") ? "B#2" : id.substr(0, id.find('#'));
      placements.push_back(placement(id, type, 0, static_cast<std::int64_t>(100 * i), 0));
    }
    // First with only the ids the case lists as unplaced, then with the copies it does not place
    // added. An id in both lists is then listed twice and must be reported twice.
    for (const bool complete : {false, true}) {
      auto r = result_for(p, {sheet_of(p.stock[0], 0, placements)});
      if (complete) {
        r.unplaced_part_ids = c.unplaced;
        for (const auto& id : listing)
          if (std::find(c.placed.begin(), c.placed.end(), id) == c.placed.end()) r.unplaced_part_ids.push_back(id);
      } else {
        r.unplaced_part_ids = c.unplaced;
      }
      // The listing's account of the copy errors.
      std::vector<std::string> unknown, missing, reported;
      // Counts the errors that are explained by copies left out. With A#1, A#10 and B#2#3 placed,
      // 13 copies remain; once these are listed too, each gives a missing and an unplaced text, 26
      // in all.
      std::uint64_t left_out = 0;
      const std::set<std::string> held(c.placed.begin(), c.placed.end());
      for (const auto& id : c.placed)
        if (!listed.contains(id)) unknown.push_back("unknown part instance: " + id);
      for (const auto& id : listing)
        if (!held.contains(id)) {
          missing.push_back("part instance " + id + " is missing");
          ++left_out;
        }
      for (const auto& id : r.unplaced_part_ids) {
        reported.push_back("part instance " + id + " is reported as unplaced");
        // An unknown id, or one that is placed, still gets its text but is not counted here. The
        // total then falls short of the number of errors, and the layout is more than merely
        // partial.
        if (listed.contains(id) && !held.contains(id)) ++left_out;
      }
      // The cast gives both entries the same pointer type; a bare nullptr has a type of its own,
      // and the list could not be deduced.
      for (const PreparedIrregularProject* prepared : {static_cast<const PreparedIrregularProject*>(nullptr), &*own}) {
        const auto check = check_irregular_result(p, r, prepared);
        std::vector<std::string> got_unknown, got_missing, got_reported;
        for (const auto& e : check.report.errors) {
          if (e.starts_with("unknown part instance: ")) got_unknown.push_back(e);
          if (e.ends_with(" is missing")) got_missing.push_back(e);
          if (e.ends_with(" is reported as unplaced")) got_reported.push_back(e);
        }
        EXPECT_EQ(got_unknown, unknown);
        EXPECT_EQ(got_missing, missing);
        EXPECT_EQ(got_reported, reported);
        // Holds for all the cases, as the longest one places 11 ids and the order has 16 copies,
        // so some copy is missing in each.
        EXPECT_FALSE(check.report.valid);
        // Any error outside the counted ones, of whatever kind, must turn the flag off, so the
        // comparison is with the whole report and not with the three filtered lists.
        EXPECT_EQ(check.short_of_parts_only, left_out == check.report.errors.size());
      }
    }
  }
  // The first case is a sound partial layout: its only errors are its left-out copies.
  auto r = result_for(p, {sheet_of(p.stock[0], 0, {placement("A#1", "A", 0, 0, 0), placement("C#1", "C", 0, 100, 0)})});
  EXPECT_TRUE(check_irregular_result(p, r).short_of_parts_only);
}

}  // namespace
