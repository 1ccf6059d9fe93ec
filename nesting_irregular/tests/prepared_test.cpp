// Preparation, instance expansion and the order validator's rules in their fixed order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core_fixture.hpp"

namespace {

using namespace core_test;

// A quarter turn sends (x, y) to (-y, x), so (10, 0) becomes (0, 10) and (0, 5) becomes (-5, 0).
// The turned points are not shifted back to the origin, which is why min_x is negative.
TEST(PreparedProject, TriangleAtQuarterTurnHasRotatedBoundsAreaAndContour) {
  auto project = project_with({stock("S1", 1000, 500)}, {part("T", {{0, 0}, {10, 0}, {0, 5}}, 1, {90000})});
  auto prepared = prepare_irregular_project(project);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto& o = prepared->parts[0].orientations[0];
  EXPECT_EQ(o.polygon.points, (std::vector<Point>{{0, 0}, {0, 10}, {-5, 0}}));
  EXPECT_EQ(o.min_x, -5);
  EXPECT_EQ(o.min_y, 0);
  EXPECT_EQ(o.max_x, 0);
  EXPECT_EQ(o.max_y, 10);
  EXPECT_EQ(o.area_twice, 50u);
  // The edges measure 10, 5 and the square root of 125, about 11.18. The sum of about 26.18 is
  // reported as 27, so a fractional length is rounded up, not to the nearest integer.
  EXPECT_EQ(o.contour_length, 27u);
  EXPECT_EQ(o.quarter_turns, 1);
  ASSERT_TRUE(o.collision);
  EXPECT_TRUE(o.collision->convex);
}

// The edges 3, 4, 3 and 4 add up to exactly 14, so rounding up must add nothing. The angles are
// listed as 180000 then 0, so sorted orientations would swap the two expected turn counts.
TEST(PreparedProject, IntegerEdgesGiveExactContourAndOrientationsKeepListOrder) {
  auto project = project_with({stock("S1", 1000, 500)}, {part("R", rect(3, 4), 2, {180000, 0})});
  auto prepared = prepare_irregular_project(project);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->parts[0].orientations.size(), 2u);
  EXPECT_EQ(prepared->parts[0].orientations[0].quarter_turns, 2);
  EXPECT_EQ(prepared->parts[0].orientations[1].quarter_turns, 0);
  EXPECT_EQ(prepared->parts[0].orientations[0].contour_length, 14u);
  // Copies share one collision geometry.
  auto copy = *prepared;
  // Compares the pointers, not the contents: an equal but separately built geometry would fail
  // here.
  EXPECT_EQ(copy.parts[0].orientations[0].collision.get(), prepared->parts[0].orientations[0].collision.get());
  const auto instances = expand_irregular_part_instances(project);
  ASSERT_EQ(instances.size(), 2u);
  // The ids are positions in the part's angle list, not angles: 0 stands for 180000 and 1 for 0.
  EXPECT_EQ(instances[0].orientation_ids, (std::vector<std::uint16_t>{0, 1}));
}

// A clock 10 s before the deadline that jumps past it at a chosen reading, and may set a stop
// flag at another.
std::uint64_t g_reads = 0, g_jump_at = UINT64_MAX, g_flag_at = UINT64_MAX;
std::atomic<bool> g_flag{false};
const auto g_start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
// The count goes up before the tests, so readings are numbered from 1. From reading g_jump_at on,
// the time is 11 s after the start, past the 10 s deadline, and stays there. The flag is set at
// one reading only, and that reading still returns its normal time. UINT64_MAX is never reached
// and so switches either event off.
std::chrono::steady_clock::time_point stepping_clock() {
  ++g_reads;
  if (g_reads == g_flag_at) g_flag.store(true);
  return g_start + (g_reads >= g_jump_at ? std::chrono::seconds(11) : std::chrono::seconds(0));
}

// The preparation asks the stop before each orientation after the first and every few ears of its
// triangulation:
// a deadline that passes during a triangulation ends it at the next reading, a flag set from one
// reading cancels it at the next check (which reads no clock), and a stop never asked for changes
// nothing.
TEST(PreparedProject, AStopOrADeadlineDuringTheTriangulationEndsThePreparationAtItsNextCheck) {
  const auto project = project_with({stock("S1", 10000, 5000)}, {part("C", comb(50), 1, {0, 90000})});
  const auto stop = platform::Stop::borrowing(g_flag, g_start + std::chrono::seconds(10), &stepping_clock);
  // The clock is a plain function and keeps its state in globals, so every run must reset the
  // counter, both trigger points and the flag; otherwise a flag left set by one run would cancel
  // the next.
  const auto run = [&](std::uint64_t jump_at, std::uint64_t flag_at) {
    g_reads = 0;
    g_jump_at = jump_at;
    g_flag_at = flag_at;
    g_flag.store(false);
    return prepare_irregular_project(project, &stop);
  };
  const auto whole = run(UINT64_MAX, UINT64_MAX);
  ASSERT_TRUE(whole) << whole.error().message();
  const std::uint64_t reads = g_reads;
  // One reading before the second orientation; per orientation one before its first ear and one
  // every 16 ears after.
  EXPECT_EQ(reads, 1 + 2 * ((200 - 3 + 15) / 16));
  // The second run gets no stop at all, so equal triangles show that the checks do not disturb the
  // triangulation.
  EXPECT_EQ(whole->parts[0].orientations[1].collision->triangles,
            prepare_irregular_project(project)->parts[0].orientations[1].collision->triangles);

  // Of the 27 readings, 1 to 13 belong to the first orientation, 14 comes before the second and 15
  // to 27 belong to it. So 2 and 3 fall in the first triangulation, 27 / 2 + 3 = 16 in the second,
  // and 27 is the very last.
  for (const std::uint64_t at : {std::uint64_t{2}, std::uint64_t{3}, reads / 2 + 3, reads}) {
    SCOPED_TRACE(at);
    const auto late = run(at, UINT64_MAX);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, IrregularGeometryErrorKind::Stopped);
    EXPECT_TRUE(late.error().past_deadline);
    // The reading that finds the deadline passed must be the final one, with no more work or clock
    // reads after it.
    EXPECT_EQ(g_reads, at);
    // The flag goes up inside reading number at, whose time is still before the deadline, so that
    // check passes. The next check sees the flag before it would read the clock, which leaves the
    // count at the same number and past_deadline false.
    const auto cancelled = run(UINT64_MAX, at);
    if (at == reads) {
      // The last check has read the clock already: the preparation is done.
      EXPECT_TRUE(cancelled);
      continue;
    }
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, IrregularGeometryErrorKind::Stopped);
    EXPECT_FALSE(cancelled.error().past_deadline);
    EXPECT_EQ(g_reads, at);
  }
}

TEST(PreparedProject, InvalidProjectCarriesEveryValidatorMessage) {
  auto project = simple_project();
  // A blank id counts as empty. The kerf below is one above the limit, and both messages must come
  // back in one error, joined by a semicolon, instead of only the first.
  project.id = " ";
  project.kerf = 1000000001;
  auto prepared = prepare_irregular_project(project);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(),
            "invalid irregular project: project id must not be empty; kerf 1000000001 exceeds the safe geometry "
            "limit 1000000000");
}

// The part with quantity 0 yields no instance but still holds its place in the part list, so part
// c keeps type index 2 although its instance is also the third. Copy numbers start at 1 for each
// part, and a part without a label takes its id.
TEST(InstanceExpansion, NumbersCopiesSkipsZeroQuantityAndDefaultsLabel) {
  auto project = project_with({stock("S1", 1000, 500)},
                              {part("bracket", rect(10, 10), 2), part("none", rect(5, 5), 0), part("c", rect(5, 5), 1)});
  project.parts[2].label = "Cover";
  const auto instances = expand_irregular_part_instances(project);
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[0].instance_id, "bracket#1");
  EXPECT_EQ(instances[1].instance_id, "bracket#2");
  EXPECT_EQ(instances[0].label, "bracket");
  EXPECT_EQ(instances[2].instance_id, "c#1");
  EXPECT_EQ(instances[2].label, "Cover");
  EXPECT_EQ(instances[2].part_type_index, 2u);
}

TEST(ProjectValidator, SimpleProjectIsValid) {
  auto report = validate_irregular_project(simple_project());
  EXPECT_TRUE(report.valid);
  EXPECT_TRUE(report.errors.empty());
}

TEST(ProjectValidator, MessagesComeInRuleOrder) {
  auto p = simple_project();
  p.schema_version = 3;
  p.geometry_version = 2;
  p.geometry_mode = GeometryMode::rectangular;
  p.unit = "";
  p.machine.require_guillotine = true;
  p.machine.cut_speed_units_per_minute = 0;
  p.item_boundary_clearance = 2000000000;
  // One sheet breaks several rules at once: the zero width, the oversized height and the lack of a
  // usable region each get their own message, besides the repeated id.
  p.stock.push_back(stock("S1", 0, 2000000000));
  p.stock.push_back(stock("S1", 100, 100));
  // The margins 50 + 50 use up the full width of 100, and a remaining width of exactly 0 is
  // already refused.
  p.stock[2].margins.left = 50;
  p.stock[2].margins.right = 50;
  p.stock[2].available_quantity = 0;
  // An empty source id is still a set one: it is reported as empty, and the stock also counts as
  // remnant-backed and so needs a material id.
  p.stock[2].source_remnant_id = "";
  GeometryImportRecord im;
  im.coordinate_scale = {1, 0};
  // The blank entry counts as empty and the second a as a repeat; the warning below names b, which
  // is not in this list.
  im.source_identifiers = {"a", " ", "a"};
  im.polygon_warnings.push_back(ImportedPolygonWarnings{"b", {}});
  p.imports.push_back(im);
  // The id is three spaces, which the messages print as they are, hence the wide gaps in the
  // expected text. The angle -90000 is refused like 45000, although it is a quarter turn.
  p.parts.push_back(part("   ", rect(5, 5), 0, {0, 0, 45000, -90000}));
  p.parts.push_back(part("P1", {{0, 0}, {1, 0}}, 1));
  IrregularPartType r;
  r.id = "R";
  r.geometry = RectangleGeometry{5, 5};
  r.quantity = 1;
  p.parts.push_back(r);
  // Messages are grouped by project, stock, import and part, and within a group each entry is
  // finished before the next. Only the first P1 gets a fit message; the three parts added here
  // have errors of their own and get none.
  const std::vector<std::string> expected = {
      "unsupported project schema version 3; expected 2",
      "irregular nesting requires geometry_mode irregular",
      "unsupported geometry version 2; expected 1",
      "project unit must not be empty",
      "guillotine cutting is not supported for irregular projects",
      "machine cut speed must be positive when configured",
      "item-boundary clearance 2000000000 exceeds the safe geometry limit 1000000000",
      "duplicate stock sheet id: S1",
      "stock S1 must have positive dimensions",
      "stock S1 dimensions exceed the safe geometry limit 1000000000",
      "stock S1 margins leave no positive usable region",
      "duplicate stock sheet id: S1",
      "stock S1 has zero available quantity",
      "stock S1 has an empty remnant source id",
      "remnant-backed stock S1 must define a material id",
      "stock S1 margins leave no positive usable region",
      "import 0 has an invalid coordinate scale",
      "import 0 contains an empty source identifier",
      "import 0 repeats source identifier a",
      "import 0 warnings reference unknown source b",
      "part P1 cannot fit any compatible stock sheet in an allowed orientation",
      "part type id must not be empty",
      "part     must have a positive quantity",
      "part    : invalid polygon: polygon id must not be empty",
      "part     repeats orientation angle 0",
      "part     uses unsupported orientation angle 45000 millidegrees",
      "part     uses unsupported orientation angle -90000 millidegrees",
      "duplicate part type id: P1",
      "part P1: polygon must retain at least three vertices",
      "irregular part R must use polygon geometry",
      "part R must define at least one allowed orientation",
  };
  EXPECT_EQ(validate_irregular_project(p).errors, expected);
}

TEST(ProjectValidator, FitRules) {
  struct Case {
    const char* name;
    IrregularNestingProject project;
    bool fits;
  };
  // The clearance of 10 applies on both sides, so the 100 by 50 part needs 120 by 70. The height
  // of 70 fits exactly, which leaves the width to decide: 120 passes and 119 fails.
  auto clearance = [](std::uint64_t w) {
    auto p = project_with({stock("S", w, 70)}, {part("P", rect(100, 50))});
    p.item_boundary_clearance = 10;
    return p;
  };
  // The part may only be placed at a quarter turn, which carries its grain from along the width to
  // along the height. It therefore matches stock with grain along_height, fails on along_width,
  // and is accepted by stock without a grain.
  auto grain = [](GrainDirection g) {
    auto p = project_with({stock("S", 1000, 1000)}, {part("P", rect(100, 50), 1, {90000})});
    p.parts[0].grain_direction = GrainDirection::along_width;
    p.stock[0].grain_direction = g;
    return p;
  };
  // The material rule works one way: a part that names a material needs stock naming the same one,
  // while a part without a material accepts any stock.
  auto material = [](bool part_has, bool stock_has) {
    auto p = simple_project();
    if (part_has) p.parts[0].material_id = "steel";
    if (stock_has) p.stock[0].material_id = "steel";
    return p;
  };
  std::vector<Case> cases = {
      {"turn fits", project_with({stock("S", 200, 400)}, {part("P", rect(300, 100), 1, {0, 90000})}), true},
      {"no turn", project_with({stock("S", 200, 400)}, {part("P", rect(300, 100), 1, {0})}), false},
      {"clearance 120", clearance(120), true},
      {"clearance 119", clearance(119), false},
      {"grain along_height", grain(GrainDirection::along_height), true},
      {"grain none", grain(GrainDirection::none), true},
      {"grain along_width", grain(GrainDirection::along_width), false},
      {"material part only", material(true, false), false},
      {"material both", material(true, true), true},
      {"material stock only", material(false, true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = validate_irregular_project(c.project);
    EXPECT_EQ(report.valid, c.fits);
    if (!c.fits) {
      // The count is checked first because the next line reads the first message; it also shows
      // that the failed fit is the project's only error.
      ASSERT_EQ(report.errors.size(), 1u);
      EXPECT_EQ(report.errors[0],
                "part " + c.project.parts[0].id + " cannot fit any compatible stock sheet in an allowed orientation");
    }
  }
}

TEST(ProjectValidator, HolesAreReportedAndStillFitTested) {
  auto p = simple_project();
  std::get<PolygonGeometry>(p.parts[0].geometry).holes.push_back(rect(5, 5));
  // Exactly the limit is still allowed, so the kerf adds no message of its own, and no fit message
  // may appear beside the one about holes.
  p.kerf = 1000000000;
  p.stock[0].margins.left = 49;
  EXPECT_EQ(validate_irregular_project(p).errors,
            std::vector<std::string>{"part P1 contains holes, which are not supported in schema version 2"});
}

}  // namespace
