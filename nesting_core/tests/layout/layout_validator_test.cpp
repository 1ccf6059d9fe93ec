/*
 * Checks the layout validator against one small valid layout and many ways of spoiling it. A test
 * builds an order, lays it out by hand, changes the order or the result, and compares the
 * validator's messages with an exact list. Cut plans and metrics are stored in the result and
 * checked by the validator too, so they must be recomputed after a change unless the mismatch
 * itself is wanted. The last tests cover the variant that can be stopped midway and an order too
 * large to expand.
 */
#include <gtest/gtest.h>

#include <functional>

#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

// Two A of 30 × 20 that may turn and one B of 40 × 50 that may not, on at most two sheets of 100 ×
// 50. Expected messages below quote these numbers, so a change here alters many rows.
NestingProjectWire order() {
  auto a = test::part("A", 30, 20, 2, true);
  auto b = test::part("B", 40, 50, 1);
  auto s = test::stock("S", 100, 50, 500);
  s.available_quantity = 2;
  return test::project({s}, {a, b});
}

// Plans come first because the metrics are computed from them. Call it again after sheets, kerf or
// stock change, or the validator reports stale plans or metrics.
void refresh(const NestingProjectWire& p, SolveResultWire& r) {
  r.cut_plans = compute_cut_plans(p, r.sheets);
  r.metrics = compute_solve_metrics(p, r.sheets, r.cut_plans);
}

// The parts touch at x = 30 and x = 60, and B ends at the right and bottom edges. That is valid
// for kerf 0 and has no slack: moving B by 1 or setting kerf 1 breaks it. Rows below rely on the
// order A#1, A#2, B#1 in placements.
SolveResultWire layout(const NestingProjectWire& p) {
  SolveResultWire r;
  r.project_id = p.id;
  r.decoder = "hand";
  r.sheets.push_back(test::sheet_of(p.stock[0], 0,
                                    {placed("A#1", 0, 0, 30, 20), placed("A#2", 30, 0, 30, 20),
                                     placed("B#1", 60, 0, 40, 50)}));
  refresh(p, r);
  return r;
}

TEST(LayoutValidator, HandLayoutIsValid) {
  const auto p = order();
  const auto report = validate_rectangle_layout(p, layout(p));
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.errors, std::vector<std::string>{});
}

// The whole error list is compared, so a row pins the order of messages and the absence of others.
// Parts on a sheet with an unknown stock type count as missing. That case appears twice: with
// plans and metrics recomputed it gives four messages, without it two more, as the stored ones
// still describe the old sheet.
TEST(LayoutValidator, OneMutationPerRowGivesItsMessages) {
  using P = NestingProjectWire;
  using R = SolveResultWire;
  struct Row {
    const char* name;
    std::function<void(P&, R&)> mutate;
    bool refresh;  // recompute plans and metrics after the mutation
    std::vector<std::string> expected;
  };
  constexpr std::uint64_t max = ~std::uint64_t{0};
  const std::vector<Row> rows = {
      {"project id", [](P&, R& r) { r.project_id = "other"; }, false,
       {"result project id other does not match order-1"}},
      {"duplicate sheet index",
       [](P& p, R& r) { r.sheets.push_back(test::sheet_of(p.stock[0], 0, {}, 1)); }, true,
       {"duplicate sheet index: 0"}},
      {"duplicate stock instance",
       [](P& p, R& r) { r.sheets.push_back(test::sheet_of(p.stock[0], 1, {}, 0)); }, true,
       {"duplicate stock instance S#0"}},
      {"unknown stock type", [](P&, R& r) { r.sheets[0].stock_type_id = "X"; }, true,
       {"unknown stock type: X", "part instance A#1 is missing", "part instance A#2 is missing",
        "part instance B#1 is missing"}},
      {"unknown stock type keeps its old plan", [](P&, R& r) { r.sheets[0].stock_type_id = "X"; }, false,
       {"unknown stock type: X", "part instance A#1 is missing", "part instance A#2 is missing",
        "part instance B#1 is missing", "result cut plans do not match independent cutting analysis",
        "result metrics do not match independently calculated metrics"}},
      {"dimensions", [](P&, R& r) { r.sheets[0].width = 101; }, true, {"sheet 0 dimensions do not match stock S"}},
      {"material", [](P&, R& r) { r.sheets[0].material_id = "oak"; }, true,
       {"sheet 0 material does not match stock S"}},
      {"remnant source", [](P&, R& r) { r.sheets[0].source_remnant_id = "r1"; }, true,
       {"sheet 0 remnant source does not match stock S"}},
      {"placed twice", [](P&, R& r) { r.sheets[0].placements[1].part_instance_id = "A#1"; }, true,
       {"part instance A#1 is placed more than once", "part instance A#2 is missing"}},
      {"placed twice on top of itself",
       [](P&, R& r) { r.sheets[0].placements[1] = r.sheets[0].placements[0]; }, true,
       {"part instance A#1 is placed more than once",
        "part instances A#1 and A#1 overlap or violate kerf on sheet 0", "part instance A#2 is missing"}},
      {"unknown instance", [](P&, R& r) { r.sheets[0].placements[1].part_instance_id = "Z#1"; }, true,
       {"unknown part instance: Z#1", "part instance A#2 is missing"}},
      {"copy beyond quantity", [](P&, R& r) { r.sheets[0].placements[1].part_instance_id = "A#3"; }, true,
       {"unknown part instance: A#3", "part instance A#2 is missing"}},
      {"copy with a leading zero", [](P&, R& r) { r.sheets[0].placements[1].part_instance_id = "A#02"; }, true,
       {"unknown part instance: A#02", "part instance A#2 is missing"}},
      {"incorrect part type", [](P&, R& r) { r.sheets[0].placements[0].part_type_id = "B"; }, true,
       {"part instance A#1 has incorrect part type B"}},
      {"rotated but forbidden", [](P&, R& r) { r.sheets[0].placements[2].rotated = true; }, true,
       {"part instance B#1 is rotated but rotation is forbidden",
        "part instance B#1 has dimensions 40x50, expected 50x40"}},
      {"grain",
       [](P& p, R&) {
         // Both A lie upright against the stock's grain. A may turn, so it could still fit this
         // stock, and there is no message that it cannot. B has no grain and is not named.
         p.parts[0].grain_direction = GrainDirection::along_height;
         p.stock[0].grain_direction = GrainDirection::along_width;
       },
       true,
       {"part instance A#1 violates grain direction on stock S", "part instance A#2 violates grain direction on stock S"}},
      {"grain across the stock: accepted turned, refused upright",
       [](P& p, R& r) {
         // Width and height are swapped along with the flag, since the dimensions are checked
         // against the turned part. A#1 then covers x 0 to 20 and stays clear of A#2 at 30.
         p.parts[0].grain_direction = GrainDirection::along_width;
         p.stock[0].grain_direction = GrainDirection::along_height;
         r.sheets[0].placements[0].width = 20;
         r.sheets[0].placements[0].height = 30;
         r.sheets[0].placements[0].rotated = true;
       },
       true, {"part instance A#2 violates grain direction on stock S"}},
      {"material incompatible", [](P& p, R&) { p.parts[1].material_id = "oak"; }, true,
       {"part B cannot fit any available stock sheet", "part instance B#1 material is incompatible with stock S"}},
      {"outside", [](P&, R& r) { r.sheets[0].placements[2].x = 61; }, true,
       {"part instance B#1 lies outside the usable region of sheet 0"}},
      {"x near the top of the range wraps nowhere",
       [](P& p, R& r) {
         // A right edge computed as max - 4 + 10 would wrap to 5 and look as if it lay on the
         // sheet, yet the part must be reported outside. The order's width and both A placements
         // become 10 together, so that no dimension message joins in.
         p.parts[0].width = 10;
         r.sheets[0].placements[0].x = max - 4;
         r.sheets[0].placements[0].width = 10;
         r.sheets[0].placements[1].width = 10;
       },
       true,
       {"part instance A#1 lies outside the usable region of sheet 0",
        "part instances A#1 and A#2 overlap or violate kerf on sheet 0",
        "part instances A#1 and B#1 overlap or violate kerf on sheet 0"}},
      {"margins wider than the sheet",
       [](P& p, R&) {
         // 60 + 50 is more than the width of 100, so no usable width is left. The parts placed on
         // such a sheet are not accepted and are reported missing as well.
         p.stock[0].margins.left = 60;
         p.stock[0].margins.right = 50;
       },
       true,
       {"stock S margins leave no positive usable region", "part A cannot fit any available stock sheet",
        "part B cannot fit any available stock sheet", "part instance A#1 is missing",
        "part instance A#2 is missing", "part instance B#1 is missing"}},
      {"kerf between touching parts", [](P& p, R&) { p.kerf = 1; }, true,
       {"part instances A#1 and A#2 overlap or violate kerf on sheet 0",
        "part instances A#2 and B#1 overlap or violate kerf on sheet 0"}},
      {"guillotine required",
       [](P& p, R&) {
         // Kerf 1 finds no gap at x = 30 or x = 60, so the two touching pairs are named; A#1 and
         // B#1 are 30 apart and are not. The machine's demand for guillotine cuts then adds its
         // own message after them.
         p.kerf = 1;
         p.machine.require_guillotine = true;
       },
       true,
       {"part instances A#1 and A#2 overlap or violate kerf on sheet 0",
        "part instances A#2 and B#1 overlap or violate kerf on sheet 0",
        "machine requires a guillotine-feasible layout"}},
      {"available quantity",
       [](P& p, R& r) {
         // The added empty sheet has its own index and stock copy, so neither duplicate message
         // appears, just the count of 2 against 1.
         p.stock[0].available_quantity = 1;
         r.sheets.push_back(test::sheet_of(p.stock[0], 1, {}, 1));
       },
       true, {"stock S uses 2 sheets but only 1 are available"}},
      {"missing", [](P&, R& r) { r.sheets[0].placements.pop_back(); }, true, {"part instance B#1 is missing"}},
      {"reported unplaced", [](P&, R& r) { r.unplaced_part_ids = {"B#1", "nothing"}; }, false,
       {"part instance B#1 is reported as unplaced", "part instance nothing is reported as unplaced"}},
      {"cut plans tampered", [](P&, R& r) { r.cut_plans[0].guillotine_cut_length += 1; }, false,
       {"result cut plans do not match independent cutting analysis"}},
      {"metrics tampered", [](P&, R& r) { r.metrics.waste_area += 1; }, false,
       {"result metrics do not match independently calculated metrics"}},
      {"no sheets", [](P&, R& r) { r.sheets.clear(); }, true,
       {"part instance A#1 is missing", "part instance A#2 is missing", "part instance B#1 is missing"}},
      {"invalid order first", [](P& p, R&) { p.machine.cut_speed_units_per_minute = 0; }, true,
       {"machine cut speed must be positive when configured"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Order and layout are built anew for each row, so no mutation reaches the next one. The
    // mutation must run before refresh; otherwise the recomputed plans would describe the
    // unspoiled layout.
    auto p = order();
    auto r = layout(p);
    row.mutate(p, r);
    if (row.refresh) refresh(p, r);
    const auto report = validate_rectangle_layout(p, r);
    EXPECT_EQ(report.errors, row.expected);
    EXPECT_EQ(report.valid, row.expected.empty());
    // A layout whose plans and metrics are its own gets the same report without a second plan.
    if (row.refresh) EXPECT_EQ(validate_rectangle_layout_of_own_plans(p, r), report);
  }
}

TEST(LayoutValidator, EdgesOnTheUsableBoundaryAndCornerContactAreAccepted) {
  auto p = order();
  // On 110 × 60 these margins leave x 5 to 105 and y 5 to 55. A#1 ends at (35, 25), exactly where
  // A#2 begins, and B ends at (105, 55), the usable corner. The sheet index 7 also shows that
  // numbering need not start at 0.
  p.stock[0].margins = {5, 5, 5, 5};
  p.stock[0].width = 110;
  p.stock[0].height = 60;
  SolveResultWire r;
  r.project_id = p.id;
  r.sheets.push_back(test::sheet_of(p.stock[0], 7,
                                    {placed("A#1", 5, 5, 30, 20), placed("A#2", 35, 25, 30, 20),
                                     placed("B#1", 65, 5, 40, 50)}));
  refresh(p, r);
  const auto report = validate_rectangle_layout(p, r);
  EXPECT_EQ(report.errors, std::vector<std::string>{});
}

// The check that looks at a stop: never told to stop, its report is the plain one; told to stop
// at its k-th look, for every k it makes, it gives none. It looks before each sheet and every
// 4096 instances reported missing or unplaced, so a layout of 20,000 parts left out asks often.
TEST(LayoutValidator, ACheckToldToStopGivesNoReport) {
  constexpr int kLeftOut = 20000;
  auto p = order();
  // The order has A#1 to A#20003. The layout places the first two and the added sheet A#3, which
  // leaves A#4 to A#20003, exactly 20,000 copies.
  p.parts[0].quantity = kLeftOut + 3;
  SolveResultWire r = layout(p);
  r.sheets.push_back(test::sheet_of(p.stock[0], 1, {placed("A#3", 0, 0, 30, 20)}));
  for (int n = 4; n <= kLeftOut + 3; ++n) r.unplaced_part_ids.push_back("A#" + std::to_string(n));
  refresh(p, r);
  const ValidationReport plain = validate_rectangle_layout_of_own_plans(p, r);
  ASSERT_GE(plain.errors.size(), 2u * kLeftOut);  // each part left out is missing and reported unplaced
  int looks = 0;
  // The count is never below 0, so this callback counts the looks of a full run without stopping
  // it.
  const std::function<bool()> count = [&] { return ++looks < 0; };
  ASSERT_EQ(validate_rectangle_layout_of_own_plans_until(p, r, count), plain);
  // Two sheets, then at least four looks in each list of 20,000.
  ASSERT_GE(looks, 2 + 2 * (kLeftOut / 4096));
  // Goes up to the last look of the full run: even a stop there, with nearly all the work done,
  // must give no report.
  for (int k = 1; k <= looks; ++k) {
    SCOPED_TRACE(k);
    int asked = 0;
    // With >= the answer stays true after the k-th look, so a check that went on looking would
    // raise asked above k and fail below.
    const std::function<bool()> stop_at_k = [&] { return ++asked >= k; };
    EXPECT_EQ(validate_rectangle_layout_of_own_plans_until(p, r, stop_at_k), std::nullopt);
    EXPECT_EQ(asked, k);
  }
}

TEST(LayoutValidator, RefusedOversizedOrderDoesNotExpand) {
  auto p = order();
  // 4,000,000,000 copies of A and one B make the 4,000,000,001 in the message, a total that still
  // fits in 32 bits. The limit has to be tested on the quantities before instances are made, as
  // building that list would exhaust time and memory.
  p.parts[0].quantity = 4'000'000'000u;
  const auto r = layout(p);
  const auto report = validate_rectangle_layout(p, r);
  ASSERT_FALSE(report.valid);
  EXPECT_EQ(report.errors.front(), "project has 4000000001 part instances, more than the limit of 1000000");
}

}  // namespace
}  // namespace nesting_core
