// Operations on finished sheets: the fit test, insertion positions and their ranking, compaction,
// repack, the strip and evacuation measures, result conversion, and the geometric actions of a
// move (every layout they adopt is checked again by the layout validator).
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "nesting_core/decode.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/geometry.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
namespace mv = nesting_refined::move;
namespace act = nesting_refined::action;
using nesting_core::GrainDirection;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nr::test::part;
using nr::test::pinned;
using nr::test::project;
using nr::test::stock;

namespace {

std::unique_ptr<nr::RefinedLayoutProblem> make(const nesting_core::NestingProjectWire& p, bool physical = true,
                                               std::shared_ptr<const platform::CancelFlag> cancel = nullptr) {
  auto built = nr::test::build_still_problem(p, std::move(cancel), nullptr, physical, true, {});
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

Placement pl(std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h, bool turned = false) {
  return nr::test::placement(std::move(id), x, y, w, h, turned);
}

SheetLayout sheet_of(const nesting_core::StockSheetType& st, std::vector<Placement> placements, std::size_t index = 0,
                     std::uint32_t copy = 0) {
  return nr::test::sheet(st, std::move(placements), index, copy);
}


const nr::PhysicalLayout& sheets_of(const nr::RefinedLayoutState& s) { return *s.physical_layout; }

// The layout a state carries passes the independent validator.
void expect_validates(const nr::RefinedLayoutProblem& p, const nr::RefinedLayoutState& s) {
  ASSERT_TRUE(s.physical_layout);
  nesting_core::SolveResultWire r = *p.evaluate_rect_layout_state(s).layout;
  EXPECT_EQ(r.decoder, "physical_geometry");
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(p.project, r).valid);
  for (std::size_t i = 0; i < r.sheets.size(); ++i) EXPECT_EQ(r.sheets[i].sheet_index, i);
}

using Rects = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, bool>>;
Rects rects(const std::vector<Placement>& ps) {
  Rects out;
  for (const auto& p : ps) out.emplace_back(p.x, p.y, p.width, p.height, p.rotated);
  return out;
}

}  // namespace

TEST(Geometry, FitTestAtTheKerfAndAtTheRegionEdge) {
  auto st = stock("S", 100, 80);
  st.margins = {5, 5, 4, 6};
  auto order = project({st}, {part("A", 20, 10, 2)}, 3);
  const SheetLayout sheet = sheet_of(st, {pl("A#1", 5, 4, 20, 10)});
  struct Case {
    Placement candidate;
    bool fits;
  } cases[] = {
      {pl("A#2", 28, 4, 20, 10), true},    // 25 + kerf 3: exactly the kerf apart
      {pl("A#2", 27, 4, 20, 10), false},   // one unit short
      {pl("A#2", 5, 17, 20, 10), true},    // below, kerf apart
      {pl("A#2", 75, 64, 20, 10), true},   // ends exactly at width − right and height − bottom
      {pl("A#2", 76, 64, 20, 10), false},  // one unit beyond the right edge
      {pl("A#2", 75, 65, 20, 10), false},  // one unit beyond the bottom edge
      {pl("A#2", 4, 40, 20, 10), false},   // left of the margin
      {pl("A#2", std::numeric_limits<std::uint64_t>::max() - 5, 40, 20, 10), false},  // overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.candidate.x) + "," + std::to_string(c.candidate.y));
    EXPECT_EQ(nr::placement_fits_sheet(order, sheet, c.candidate), c.fits);
  }
  EXPECT_FALSE(nr::placement_fits_sheet(order, sheet_of(stock("X", 100, 80), {}), cases[0].candidate));
}

TEST(Geometry, MeasuresOfPlacementsAndStock) {
  EXPECT_EQ(nr::sheet_extent_key({}, 0), nr::SheetExtentKey{});
  const std::vector<Placement> ps{pl("A#1", 0, 0, 30, 10), pl("A#2", 10, 20, 5, 40)};
  EXPECT_EQ(nr::sheet_extent_key(ps, 0), (nr::SheetExtentKey{30 * 60, 30, 60}));
  EXPECT_EQ(nr::sheet_extent_key(ps, 1), (nr::SheetExtentKey{30 * 60, 60, 30}));
  const std::vector<Placement> huge{pl("A#1", std::numeric_limits<std::uint64_t>::max() - 1, 0, 5, 1)};
  EXPECT_EQ(nr::placement_far_edge(huge[0], 0), std::numeric_limits<std::uint64_t>::max());

  auto st = stock("S", 100, 80);
  st.margins = {5, 7, 4, 6};
  auto bad = stock("B", 10, 10);
  bad.margins = {6, 5, 0, 0};
  const std::vector<nesting_core::StockSheetType> list{st, bad};
  EXPECT_EQ(nr::stock_usable_rect(list, "S"), (nr::UsableRect{5, 4, 88, 70}));
  EXPECT_FALSE(nr::stock_usable_rect(list, "B"));
  EXPECT_FALSE(nr::stock_usable_rect(list, "missing"));

  // A far edge equal to the threshold stays; both lists keep their order.
  std::vector<Placement> sheet{pl("A#1", 0, 0, 50, 5), pl("A#2", 0, 0, 51, 5), pl("A#3", 0, 0, 60, 5),
                               pl("A#4", 0, 0, 10, 5)};
  std::vector<Placement> removed{pl("Z#1", 0, 0, 1, 1)};
  nr::take_placements_beyond(sheet, 0, 50, removed);
  ASSERT_EQ(sheet.size(), 2u);
  EXPECT_EQ(sheet[0].part_instance_id, "A#1");
  EXPECT_EQ(sheet[1].part_instance_id, "A#4");
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[1].part_instance_id, "A#2");
  EXPECT_EQ(removed[2].part_instance_id, "A#3");
}

TEST(Geometry, InsertionPositionsPerOrientationMaterialAndGrain) {
  struct Case {
    const char* name;
    bool rotate;
    GrainDirection part_grain, stock_grain;
    std::uint64_t w, h;
    Rects expected;  // on the empty sheet: one position per allowed orientation, best first
  } cases[] = {
      {"upright only", false, GrainDirection::none, GrainDirection::none, 30, 10, {{0, 0, 30, 10, false}}},
      {"both", true, GrainDirection::none, GrainDirection::none, 30, 10, {{0, 0, 10, 30, true}, {0, 0, 30, 10, false}}},
      {"square once", true, GrainDirection::none, GrainDirection::none, 20, 20, {{0, 0, 20, 20, false}}},
      {"grain equal", true, GrainDirection::along_width, GrainDirection::along_width, 30, 10, {{0, 0, 30, 10, false}}},
      {"grain across", true, GrainDirection::along_width, GrainDirection::along_height, 30, 10, {{0, 0, 10, 30, true}}},
      {"grain on plain stock", true, GrainDirection::along_width, GrainDirection::none, 30, 10,
       {{0, 0, 10, 30, true}, {0, 0, 30, 10, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = stock("S", 100, 100);
    st.grain_direction = c.stock_grain;
    auto pt = part("A", c.w, c.h, 7, c.rotate);
    pt.grain_direction = c.part_grain;
    auto p = make(project({st}, {pt}));
    // Horizontal ranking: the candidate reaching least far along x comes first.
    EXPECT_EQ(rects(nr::sheet_insertion_candidates(*p, sheet_of(st, {}), pl("A#1", 0, 0, 0, 0), 0, 8, nr::Instant::max())),
              c.expected);
  }
  // A part with a material goes only on stock of that material; one without goes anywhere.
  auto plain = stock("S", 100, 100);
  auto wood = stock("W", 100, 100);
  wood.material_id = "wood";
  auto typed = part("A", 10, 10, 7);
  typed.material_id = "wood";
  auto p = make(project({plain, wood}, {typed, part("B", 10, 10, 1)}));
  const auto probe = [&](const nesting_core::StockSheetType& st, const char* id) {
    return nr::sheet_insertion_candidates(*p, sheet_of(st, {}), pl(id, 0, 0, 0, 0), 0, 4, nr::Instant::max()).size();
  };
  EXPECT_EQ(probe(plain, "A#1"), 0u);
  EXPECT_EQ(probe(wood, "A#1"), 1u);
  EXPECT_EQ(probe(plain, "B#1"), 1u);
  EXPECT_EQ(probe(wood, "B#1"), 1u);
  EXPECT_EQ(nr::sheet_insertion_candidates(*p, sheet_of(wood, {}), pl("A#1", 0, 0, 0, 0), 0, 0, nr::Instant::max()).size(), 0u);
}

TEST(Geometry, InsertionRankingAndItsTieBreaks) {
  auto st = stock("S", 100, 100);
  auto p = make(project({st}, {part("A", 10, 10, 7)}));
  // Beside a 10 × 10 part at the origin, the positions are the corners next to it.
  const SheetLayout one = sheet_of(st, {pl("A#1", 0, 0, 10, 10)});
  const auto h = nr::sheet_insertion_candidates(*p, one, pl("A#2", 0, 0, 0, 0), 0, 2, nr::Instant::max());
  // Along x: (0, 10) keeps the extent at 10 and comes before (10, 0), though it lies lower.
  EXPECT_EQ(rects(h), (Rects{{0, 10, 10, 10, false}, {10, 0, 10, 10, false}}));
  const auto v = nr::sheet_insertion_candidates(*p, one, pl("A#2", 0, 0, 0, 0), 1, 2, nr::Instant::max());
  EXPECT_EQ(rects(v), (Rects{{10, 0, 10, 10, false}, {0, 10, 10, 10, false}}));
  // The candidate copies the template's identity, not its rectangle.
  EXPECT_EQ(h[0].part_instance_id, "A#2");

  // The ordering alone: equal extent and product go by y, then x, then upright first.
  std::vector<Placement> c{pl("A#1", 30, 0, 10, 10, true), pl("A#2", 20, 0, 10, 10), pl("A#3", 0, 0, 10, 10, false),
                           pl("A#4", 0, 0, 10, 10, true), pl("A#5", 0, 5, 10, 10)};
  nr::stable_sort_placements_by_far_edge(c, 0, 50, 50);
  std::vector<std::string> ids;
  for (const auto& x : c) ids.push_back(x.part_instance_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A#3", "A#4", "A#2", "A#1", "A#5"}));
  // Without present placements the first key is the candidate's own far edge.
  std::vector<Placement> d{pl("A#1", 10, 0, 10, 10), pl("A#2", 0, 10, 10, 10)};
  nr::stable_sort_placements_by_far_edge(d, 0, 0, 0);
  EXPECT_EQ(d[0].part_instance_id, "A#2");
  // A far edge past 2^64 − 1 is clamped and ranks last.
  std::vector<Placement> e{pl("A#1", std::numeric_limits<std::uint64_t>::max() - 3, 0, 10, 10), pl("A#2", 90, 0, 10, 10)};
  nr::stable_sort_placements_by_far_edge(e, 0, 0, 0);
  EXPECT_EQ(e[0].part_instance_id, "A#2");

  // Repack order: area, then the longer side, then the sheet's order.
  std::vector<Placement> r{pl("B#1", 0, 0, 20, 15), pl("C#1", 0, 0, 15, 20), pl("A#1", 0, 0, 30, 10),
                           pl("D#1", 0, 0, 5, 5)};
  nr::stable_sort_geometry_placements(r);
  ids.clear();
  for (const auto& x : r) ids.push_back(x.part_instance_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A#1", "B#1", "C#1", "D#1"}));
}

TEST(Geometry, CompactionSlidesTowardsTheOriginAndStopsWhenAsked) {
  auto st = stock("S", 100, 100);
  st.margins = {2, 0, 3, 0};
  auto p = make(project({st}, {part("A", 10, 10, 7)}, 1));
  SheetLayout empty = sheet_of(st, {});
  nr::compact_sheet(*p, empty, 0, nr::Instant::max());
  EXPECT_TRUE(empty.placements.empty());
  // The one far out goes to the margins; the second stops a kerf behind the first.
  SheetLayout s = sheet_of(st, {pl("A#1", 40, 50, 10, 10), pl("A#2", 60, 52, 10, 10), pl("A#3", 2, 80, 10, 10)});
  nr::compact_sheet(*p, s, 0, nr::Instant::max());
  EXPECT_EQ(rects(s.placements), (Rects{{2, 3, 10, 10, false}, {13, 3, 10, 10, false}, {2, 14, 10, 10, false}}));
  // A stop before the first placement moves nothing.
  SheetLayout t = sheet_of(st, {pl("A#1", 40, 50, 10, 10)});
  nr::compact_sheet(*p, t, 0, p->now() - std::chrono::seconds(1));
  EXPECT_EQ(t.placements[0].x, 40u);
}

TEST(Geometry, RepackPlacesEveryPartAgainWithinItsLimits) {
  auto st = stock("S", 10, 10);
  auto p = make(project({st}, {part("A", 1, 1, 97)}));
  SheetLayout full = sheet_of(st, {});
  for (std::uint64_t i = 0; i < 97; ++i) full.placements.push_back(pl("A#" + std::to_string(i + 1), i % 10, i / 10, 1, 1));
  EXPECT_FALSE(nr::repack_sheet(*p, full, 0, nr::Instant::max()));
  full.placements.pop_back();
  const auto again = nr::repack_sheet(*p, full, 0, nr::Instant::max());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->placements.size(), 96u);
  EXPECT_FALSE(nr::repack_sheet(*p, full, 0, p->now() - std::chrono::seconds(1)));
  const auto blank = nr::repack_sheet(*p, sheet_of(st, {}), 0, nr::Instant::max());
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, sheet_of(st, {}));

  // Scattered parts come back packed from the corner, largest first, and still valid.
  auto big = stock("S", 100, 100);
  auto order = project({big}, {part("A", 40, 30, 1, true), part("B", 20, 20, 2), part("C", 50, 10, 4)}, 2);
  auto q = make(order);
  const SheetLayout scattered = sheet_of(big, {pl("B#1", 60, 60, 20, 20), pl("C#1", 0, 88, 50, 10),
                                               pl("A#1", 50, 10, 40, 30), pl("C#2", 0, 30, 50, 10),
                                               pl("B#2", 10, 60, 20, 20), pl("C#3", 0, 0, 50, 10),
                                               pl("C#4", 0, 45, 50, 10)});
  const auto packed = nr::repack_sheet(*q, scattered, 1, nr::Instant::max());
  ASSERT_TRUE(packed);
  std::vector<std::string> ids, expected;
  for (const auto& x : packed->placements) ids.push_back(x.part_instance_id);
  for (const auto& x : scattered.placements) expected.push_back(x.part_instance_id);
  std::sort(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(nr::repack_sheet(*q, scattered, 1, nr::Instant::max()), packed);  // deterministic
  auto r = nr::rect_result_from_physical_layout(order, {*packed});
  ASSERT_TRUE(r);
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(order, *r).valid);
  EXPECT_LT(nr::sheet_extent_key(packed->placements, 1).primary, nr::sheet_extent_key(scattered.placements, 1).primary);
}

TEST(Geometry, ResultConversionValidatesTheSheets) {
  auto st = stock("S", 100, 100);
  auto order = project({st}, {part("A", 30, 30, 2)});
  EXPECT_FALSE(nr::rect_result_from_physical_layout(
      order, {sheet_of(stock("X", 100, 100), {pl("A#1", 0, 0, 30, 30), pl("A#2", 40, 0, 30, 30)})}));
  EXPECT_FALSE(nr::rect_result_from_physical_layout(order, {sheet_of(st, {pl("A#1", 0, 0, 30, 30), pl("A#2", 20, 0, 30, 30)})}));
  auto ok = nr::rect_result_from_physical_layout(order, {sheet_of(st, {pl("A#1", 0, 0, 30, 30), pl("A#2", 30, 0, 30, 30)})});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->decoder, "physical_geometry");
  EXPECT_TRUE(ok->unplaced_part_ids.empty());
  EXPECT_TRUE(ok->validation.valid);
}

TEST(GeometryActions, RefusalsLeaveTheStateAsItWas) {
  auto st = stock("S", 100, 100);
  auto order = project({st}, {part("A", 10, 10, 9), part("B", 30, 30, 1)});
  // Packed against the origin: a row of parts and one below.
  std::vector<Placement> packed;
  for (std::uint64_t i = 0; i < 9; ++i) packed.push_back(pl("A#" + std::to_string(i + 1), i * 10, 0, 10, 10));
  packed.push_back(pl("B#1", 0, 10, 30, 30));
  // A column at the far right: all nine reach beyond the strip.
  std::vector<Placement> column;
  for (std::uint64_t i = 0; i < 9; ++i) column.push_back(pl("A#" + std::to_string(i + 1), 90, i * 10, 10, 10));
  column.push_back(pl("B#1", 0, 0, 30, 30));
  const struct {
    const std::vector<Placement>* sheet;
    nr::RefinedLayoutMove move;
  } cases[] = {
      {&packed, mv::Geometry{act::Compact{0, 0}}},     // nothing can slide
      {&packed, mv::Geometry{act::Compact{0, 2}}},     // no such axis
      {&packed, mv::Geometry{act::Repack{1, 0}}},      // no such sheet
      {&packed, mv::Geometry{act::Evacuate{0, 0}}},    // one sheet only
      {&packed, mv::Geometry{act::Insert{99, 0, 0}}},  // no such part
      {&column, mv::Geometry{act::FreeStrip{0, 0}}},   // nine parts reach past the strip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nr::move_text(c.move));
    auto p = make(order);
    auto s = pinned(*p, {sheet_of(st, *c.sheet)});
    ASSERT_TRUE(s);
    const auto before = *s;
    EXPECT_FALSE(p->apply_rect_layout_move(*s, c.move));
    EXPECT_EQ(*s, before);
    EXPECT_EQ(p->diag(nr::Diag::physical_moves_attempted), 1u);
    EXPECT_EQ(p->diag(nr::Diag::physical_moves_validated), 0u);
  }
  // A machine that requires guillotine cuts takes no geometry action.
  auto g = order;
  g.machine.require_guillotine = true;
  auto pg = make(g);
  std::vector<Placement> loose;
  for (std::uint64_t i = 0; i < 9; ++i) loose.push_back(pl("A#" + std::to_string(i + 1), 5 + i * 10, 0, 10, 10));
  loose.push_back(pl("B#1", 0, 20, 30, 30));
  auto sg = pinned(*pg, {sheet_of(st, loose)});
  ASSERT_TRUE(sg);
  EXPECT_FALSE(pg->apply_rect_layout_move(*sg, mv::Geometry{act::Compact{0, 0}}));
  auto free = make(order);  // without the requirement the same action applies
  auto sf = pinned(*free, {sheet_of(st, loose)});
  ASSERT_TRUE(sf);
  EXPECT_TRUE(free->apply_rect_layout_move(*sf, mv::Geometry{act::Compact{0, 0}}));
}

TEST(GeometryActions, EachActionAdoptsAValidatedRenumberedLayout) {
  auto st = stock("S", 100, 100);
  auto order = project({st}, {part("A", 10, 10, 6), part("B", 30, 20, 2, true)}, 1);
  // Sheet 0 has room; sheet 1 holds two small parts far from its origin.
  const std::vector<SheetLayout> layout{
      sheet_of(st, {pl("B#1", 0, 0, 30, 20), pl("A#1", 31, 0, 10, 10), pl("A#2", 42, 0, 10, 10),
                    pl("A#3", 53, 0, 10, 10), pl("A#4", 64, 0, 10, 10), pl("B#2", 0, 60, 30, 20)}),
      sheet_of(st, {pl("A#5", 70, 70, 10, 10), pl("A#6", 50, 85, 10, 10)}, 1, 1)};
  struct Case {
    const char* name;
    nr::RefinedLayoutMove move;
    std::size_t sheets;
  } cases[] = {
      {"compact", mv::Geometry{act::Compact{1, 0}}, 2},
      {"repack", mv::Geometry{act::Repack{1, 1}}, 2},
      {"free strip", mv::Geometry{act::FreeStrip{0, 1}}, 2},
      {"evacuate", mv::Geometry{act::Evacuate{1, 0}}, 1},
      {"insert", mv::Geometry{act::Insert{7, 1, 0}}, 2},  // B#2 joins the second sheet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make(order);
    auto s = pinned(*p, layout);
    ASSERT_TRUE(s);
    ASSERT_TRUE(p->apply_rect_layout_move(*s, c.move));
    expect_validates(*p, *s);
    EXPECT_EQ(sheets_of(*s).size(), c.sheets);
    EXPECT_NE(sheets_of(*s), layout);
    EXPECT_EQ(p->diag(nr::Diag::physical_moves_validated), 1u);
    // The same move on the same layout gives the same sheets.
    auto again = pinned(*p, layout);
    ASSERT_TRUE(p->apply_rect_layout_move(*again, c.move));
    EXPECT_EQ(sheets_of(*again), sheets_of(*s));
  }
}

TEST(GeometryActions, FreeStripOfAThinExtentIsOneUnitWide) {
  // The parts reach 15 units beyond the margin: the strip is max(15 / 10, 1) = 1 unit, so the
  // part reaching to 15 must find a place ending at 14 or before.
  auto st = stock("S", 40, 40);
  auto order = project({st}, {part("A", 5, 5, 6), part("B", 14, 5, 1)});
  auto p = make(order);
  auto s = pinned(*p, {sheet_of(st, {pl("A#1", 0, 0, 5, 5), pl("A#2", 0, 6, 5, 5), pl("A#3", 0, 12, 5, 5),
                                     pl("A#4", 6, 0, 5, 5), pl("A#5", 6, 6, 5, 5), pl("A#6", 10, 20, 5, 5),
                                     pl("B#1", 0, 30, 14, 5)})});
  ASSERT_TRUE(s);
  ASSERT_TRUE(p->apply_rect_layout_move(*s, mv::Geometry{act::FreeStrip{0, 0}}));
  expect_validates(*p, *s);
  EXPECT_LE(nr::sheet_extent_key(sheets_of(*s)[0].placements, 0).primary, 14u);
}

TEST(GeometryActions, EvacuationRefusesASheetOfTwentyFiveParts) {
  auto st = stock("S", 100, 100);
  auto order = project({st}, {part("A", 5, 5, 25), part("B", 5, 5, 1)});
  auto p = make(order);
  std::vector<Placement> many;
  for (std::uint64_t i = 0; i < 25; ++i) many.push_back(pl("A#" + std::to_string(i + 1), (i % 5) * 5, (i / 5) * 5, 5, 5));
  auto s = pinned(*p, {sheet_of(st, {pl("B#1", 0, 0, 5, 5)}), sheet_of(st, many, 1, 1)});
  ASSERT_TRUE(s);
  EXPECT_FALSE(p->apply_rect_layout_move(*s, mv::Geometry{act::Evacuate{1, 0}}));
  ASSERT_TRUE(p->apply_rect_layout_move(*s, mv::Geometry{act::Evacuate{0, 0}}));
  EXPECT_EQ(sheets_of(*s).size(), 1u);
  EXPECT_EQ(sheets_of(*s)[0].sheet_index, 0u);
  EXPECT_EQ(sheets_of(*s)[0].stock_instance_index, 0u);
}

TEST(GeometryMoves, ListsAimAtTheEmptiestSheetTwiceInThree) {
  auto st = stock("S", 100, 100);
  auto order = project({st}, {part("A", 10, 10, 6), part("B", 40, 40, 1)});
  {
    // Six instances, or a guillotine machine: no moves, and the counter does not move.
    auto small = make(project({st}, {part("A", 10, 10, 6)}));
    auto s = pinned(*small, {sheet_of(st, {pl("A#1", 0, 0, 10, 10), pl("A#2", 10, 0, 10, 10), pl("A#3", 20, 0, 10, 10),
                                           pl("A#4", 30, 0, 10, 10), pl("A#5", 40, 0, 10, 10), pl("A#6", 50, 0, 10, 10)})});
    ASSERT_TRUE(s);
    EXPECT_TRUE(small->rect_geometry_action_moves(*s, 16).empty());
  }
  auto p = make(order);
  // One sheet: the six moves on the sheet, no Evacuate, then Inserts onto the same sheet, the
  // farthest reaching parts first (along x for even counter values, along y for odd ones).
  auto one = pinned(*p, {sheet_of(st, {pl("A#1", 0, 0, 10, 10), pl("A#2", 10, 0, 10, 10), pl("A#3", 20, 0, 10, 10),
                                       pl("A#4", 30, 0, 10, 10), pl("A#5", 40, 0, 10, 10), pl("A#6", 50, 0, 10, 10),
                                       pl("B#1", 0, 20, 40, 40)})});
  ASSERT_TRUE(one);
  const std::vector<nr::RefinedLayoutMove> on_sheet{mv::Geometry{act::Compact{0, 0}},   mv::Geometry{act::Compact{0, 1}},
                                                    mv::Geometry{act::FreeStrip{0, 0}}, mv::Geometry{act::FreeStrip{0, 1}},
                                                    mv::Geometry{act::Repack{0, 0}},    mv::Geometry{act::Repack{0, 1}}};
  auto index = [&](nr::RefinedLayoutProblem& q, const char* id) { return q.instance_index_by_id.at(id); };
  for (std::uint64_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const auto ax = static_cast<std::uint8_t>(c);
    auto want = on_sheet;
    const std::vector<const char*> far = c == 0 ? std::vector<const char*>{"A#6", "A#5", "A#4", "B#1"}
                                                : std::vector<const char*>{"B#1", "A#1", "A#2", "A#3"};
    for (const char* id : far) want.push_back(mv::Geometry{act::Insert{index(*p, id), 0, ax}});
    EXPECT_EQ(p->rect_geometry_action_moves(*one, 16), want);
  }
  // Three sheets with placed areas 1600, 100 and 500: every third counter value walks the
  // sheets ((c / 3) mod 3), the others take the emptiest; the axis alternates. After the six
  // moves on the sheet come Evacuate and an Insert per part (farthest first) onto sheet
  // (b + c + 1) mod 3, which may be the part's own sheet (c = 2 and 5).
  auto p3 = make(order);
  auto three = pinned(*p3, {sheet_of(st, {pl("B#1", 0, 0, 40, 40)}),
                            sheet_of(st, {pl("A#1", 0, 0, 10, 10)}, 1, 1),
                            sheet_of(st, {pl("A#2", 0, 0, 10, 10), pl("A#3", 10, 0, 10, 10), pl("A#4", 20, 0, 10, 10),
                                          pl("A#5", 30, 0, 10, 10), pl("A#6", 40, 0, 10, 10)}, 2, 2)});
  ASSERT_TRUE(three);
  const struct {
    std::uint64_t sheet, target;
  } expected[] = {{0, 1}, {1, 0}, {1, 1}, {1, 2}, {1, 0}, {1, 1}, {2, 0}};  // c = 0 .. 6
  for (std::uint64_t c = 0; c < std::size(expected); ++c) {
    SCOPED_TRACE(c);
    const auto [b, target] = expected[c];
    const auto ax = static_cast<std::uint8_t>(c % 2);
    const auto m = p3->rect_geometry_action_moves(*three, 16);
    std::vector<nr::RefinedLayoutMove> want;
    for (std::uint8_t a2 = 0; a2 < 2; ++a2) want.push_back(mv::Geometry{act::Compact{b, a2}});
    for (std::uint8_t a2 = 0; a2 < 2; ++a2) want.push_back(mv::Geometry{act::FreeStrip{b, a2}});
    for (std::uint8_t a2 = 0; a2 < 2; ++a2) want.push_back(mv::Geometry{act::Repack{b, a2}});
    want.push_back(mv::Geometry{act::Evacuate{b, ax}});
    if (b == 0) want.push_back(mv::Geometry{act::Insert{index(*p3, "B#1"), target, ax}});
    if (b == 1) want.push_back(mv::Geometry{act::Insert{index(*p3, "A#1"), target, ax}});
    if (b == 2) {
      // Along x the farthest reaching parts are A#6, A#5, A#4, A#3 (c = 6 is even).
      for (const char* id : {"A#6", "A#5", "A#4", "A#3"})
        want.push_back(mv::Geometry{act::Insert{index(*p3, id), target, ax}});
    }
    EXPECT_EQ(m, want);
  }
  // The repair takes nine: the six moves on the sheet, Evacuate and the first two Inserts, so
  // its list holds both Repacks. The local search takes eight and keeps the first Insert.
  auto p4 = make(order);
  for (int c = 0; c < 6; ++c) (void)p4->rect_geometry_action_moves(*three, 8);
  const auto nine = p4->rect_geometry_action_moves(*three, 9);  // c = 6: sheet 2, target 0
  ASSERT_EQ(nine.size(), 9u);
  EXPECT_EQ(nine[4], (nr::RefinedLayoutMove{mv::Geometry{act::Repack{2, 0}}}));
  EXPECT_EQ(nine[5], (nr::RefinedLayoutMove{mv::Geometry{act::Repack{2, 1}}}));
  EXPECT_EQ(nine[6], (nr::RefinedLayoutMove{mv::Geometry{act::Evacuate{2, 0}}}));
  EXPECT_EQ(nine[8], (nr::RefinedLayoutMove{mv::Geometry{act::Insert{index(*p4, "A#5"), 0, 0}}}));
  const auto eight = p4->rect_geometry_action_moves(*three, 8);  // c = 7: sheet 1, target 0
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight[7], (nr::RefinedLayoutMove{mv::Geometry{act::Insert{index(*p4, "A#1"), 0, 1}}}));
}

TEST(GeometryMoves, AnInsertOntoThePartsOwnSheetMovesItThere) {
  // The counter value 2 aims at the emptiest sheet (sheet 1) and its cycle lands on that same
  // sheet ((1 + 2 + 1) mod 3 = 1): the Insert puts the part back on its own sheet, once, and
  // the layout keeps its three sheets. An Insert onto another sheet moves the part there.
  auto st = stock("S", 100, 100);
  auto p = make(project({st}, {part("A", 10, 10, 6), part("B", 40, 40, 1)}));
  auto s = pinned(*p, {sheet_of(st, {pl("B#1", 0, 0, 40, 40)}), sheet_of(st, {pl("A#1", 50, 50, 10, 10)}, 1, 1),
                       sheet_of(st, {pl("A#2", 0, 0, 10, 10), pl("A#3", 10, 0, 10, 10), pl("A#4", 20, 0, 10, 10),
                                     pl("A#5", 30, 0, 10, 10), pl("A#6", 40, 0, 10, 10)}, 2, 2)});
  ASSERT_TRUE(s);
  (void)p->rect_geometry_action_moves(*s, 16);
  (void)p->rect_geometry_action_moves(*s, 16);
  const auto moves = p->rect_geometry_action_moves(*s, 16);
  ASSERT_EQ(moves.size(), 8u);
  const auto* ins = std::get_if<act::Insert>(&std::get<mv::Geometry>(moves[7]).action);
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->part, p->instance_index_by_id.at("A#1"));
  EXPECT_EQ(ins->sheet, 1u);
  auto copies_of = [](const nr::PhysicalLayout& sheets, const char* id) {
    std::size_t copies = 0;
    for (const auto& sh : sheets)
      for (const auto& q : sh.placements) copies += q.part_instance_id == id ? 1 : 0;
    return copies;
  };
  {
    auto own = *s;
    ASSERT_TRUE(p->apply_rect_layout_move(own, moves[7]));
    expect_validates(*p, own);
    const auto& sheets = sheets_of(own);
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(copies_of(sheets, "A#1"), 1u);
    ASSERT_EQ(sheets[1].placements.size(), 1u);
    EXPECT_EQ(sheets[1].placements[0].part_instance_id, "A#1");
    EXPECT_EQ(sheets[1].placements[0].x, 0u);  // moved from (50, 50) to the corner
  }
  auto other = *s;
  ASSERT_TRUE(p->apply_rect_layout_move(other, mv::Geometry{act::Insert{ins->part, 2, 0}}));
  expect_validates(*p, other);
  const auto& sheets = sheets_of(other);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(copies_of(sheets, "A#1"), 1u);
  EXPECT_EQ(sheets[1].placements.size(), 6u);
  EXPECT_EQ(sheets[1].placements.back().part_instance_id, "A#1");
}

TEST(GeometryOrderings, SheetsByPlacedAreaAndPlacementsByFarEdge) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto st = stock("S", 100, 100);
  auto ids = [](const std::vector<const Placement*>& v) {
    std::vector<std::string> out;
    for (const auto* q : v) out.push_back(q->part_instance_id);
    return out;
  };
  {
    // Twenty sheets: equal placed areas keep their numbers' order (more than sixteen, so a
    // sort that is stable only on short ranges shows); an empty sheet comes first.
    std::vector<SheetLayout> sheets;
    std::vector<std::uint64_t> want_small, want_large;
    for (std::uint64_t i = 0; i < 20; ++i) {
      const bool large = i % 3 == 0;
      sheets.push_back(sheet_of(st, {pl("P#" + std::to_string(i), 0, 0, large ? 20 : 10, 10)}, i));
      (large ? want_large : want_small).push_back(i);
    }
    sheets[13].placements.clear();
    std::erase(want_small, 13);
    std::vector<std::uint64_t> want{13};
    want.insert(want.end(), want_small.begin(), want_small.end());
    want.insert(want.end(), want_large.begin(), want_large.end());
    EXPECT_EQ(nr::stable_sort_sheets_by_placed_area(sheets), want);
  }
  {
    // Placed areas beyond 2^64 - 1 compare in full: 2^66 + 2^66 against 2^66 + 1.
    const std::uint64_t big = std::uint64_t{1} << 33;
    std::vector<SheetLayout> sheets{sheet_of(st, {pl("A#1", 0, 0, big, big), pl("A#2", 0, 0, big, big)}),
                                    sheet_of(st, {pl("B#1", 0, 0, big, big), pl("B#2", 0, 0, 1, 1)}, 1)};
    EXPECT_EQ(nr::stable_sort_sheets_by_placed_area(sheets), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_TRUE(nr::stable_sort_sheets_by_placed_area({}).empty());
  }
  {
    // Far edges: twenty placements with equal far edge keep their list order; an overflowing
    // x + width counts as 2^64 - 1 and comes first on an even counter; an odd counter reads
    // y + height.
    std::vector<Placement> ps;
    for (int i = 0; i < 20; ++i) ps.push_back(pl("E#" + std::to_string(i), 10 * (i % 4), 50 - 10 * (i % 4), 40 - 10 * (i % 4), 5));
    ps.push_back(pl("F#1", kMax - 10, 0, 20, 1));
    ps.push_back(pl("F#2", kMax - 5, 0, 20, 2));
    ps.push_back(pl("G#1", 0, 90, 1, 9));
    std::vector<const Placement*> refs;
    for (const auto& q : ps) refs.push_back(&q);
    auto by_x = refs;
    nr::stable_sort_problem_items_c(by_x, 4);
    std::vector<std::string> want{"F#1", "F#2"};
    for (int i = 0; i < 20; ++i) want.push_back("E#" + std::to_string(i));  // all reach x = 40
    want.push_back("G#1");
    EXPECT_EQ(ids(by_x), want);
    auto by_y = refs;
    nr::stable_sort_problem_items_c(by_y, 7);
    std::vector<std::string> want_y{"G#1"};
    for (int k = 0; k < 4; ++k)
      for (int i = k; i < 20; i += 4) want_y.push_back("E#" + std::to_string(i));  // y + 5: 55, 45, 35, 25
    want_y.push_back("F#2");
    want_y.push_back("F#1");
    EXPECT_EQ(ids(by_y), want_y);
  }
}

TEST(GeometryMoves, AdapterKeysOfTheLocalPhase) {
  auto st = stock("S", 100, 100);
  auto p = make(project({st}, {part("A", 10, 10, 7)}));
  std::vector<refined_engine::OperatorKey> keys;
  p->local_family_keys(keys);
  using refined_engine::OperatorFamilyTag;
  using refined_engine::OperatorKey;
  const auto adapter = [](std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); };
  EXPECT_EQ(keys, (std::vector<OperatorKey>{adapter(110), adapter(111), adapter(112), adapter(114), adapter(115),
                                            refined_engine::kGuidedKey, refined_engine::kRandomKey}));
  keys.clear();
  make(project({st}, {part("A", 10, 10, 7)}), false)->local_family_keys(keys);
  EXPECT_EQ(keys, (std::vector<OperatorKey>{refined_engine::kGuidedKey, refined_engine::kRandomKey}));
  const struct {
    nr::RefinedLayoutMove move;
    OperatorKey key;
  } cases[] = {
      {mv::Geometry{act::Compact{0, 0}}, adapter(110)},   {mv::Geometry{act::Repack{0, 0}}, adapter(111)},
      {mv::Geometry{act::FreeStrip{0, 0}}, adapter(111)}, {mv::Geometry{act::Evacuate{0, 0}}, adapter(112)},
      {mv::Geometry{act::Insert{0, 0, 0}}, adapter(112)}, {mv::Geometry{act::Rebuild{0, {}}}, adapter(114)},
      {mv::Geometry{act::Rebuild{2, {}}}, adapter(115)},  {mv::Swap{0, 1}, refined_engine::kGuidedKey},
  };
  for (const auto& c : cases) EXPECT_EQ(p->move_operator_key(c.move, refined_engine::kGuidedKey), c.key);
  EXPECT_EQ(p->move_operator_key(mv::Geometry{act::Compact{0, 0}}, refined_engine::kLocalKey), refined_engine::kLocalKey);
}

namespace {
// A clock that moves on a second at every reading.
std::atomic<std::int64_t> leaps{0};
nr::Instant leaping_clock() { return nr::Instant{} + std::chrono::seconds(leaps.fetch_add(1) + 1); }
}  // namespace

TEST(TimeBoxes, HoldOnlyUnderADeadline) {
  auto st = stock("S", 100, 100);
  auto p = make(project({st}, {part("A", 10, 10, 8)}));
  using std::chrono::milliseconds;
  // Without a deadline no box ends, however far the clock runs: the attempt counts bound a step.
  p->clock = leaping_clock;
  EXPECT_EQ(p->local_deadline(milliseconds(35)), nr::Instant::max());
  EXPECT_FALSE(p->rect_geometry_should_stop(p->local_deadline(milliseconds(35))));
  // Under a distant deadline the box ends 35 ms after now, and a second later it has passed.
  p->deadline = p->now() + std::chrono::hours(1);
  const nr::Instant box = p->local_deadline(milliseconds(35));
  EXPECT_LT(box, *p->deadline);
  EXPECT_TRUE(p->rect_geometry_should_stop(box));
  EXPECT_FALSE(p->rect_problem_should_stop());
  // A deadline before the end of the box shortens it.
  const nr::Instant soon = p->now() + milliseconds(10);
  p->deadline = soon;
  EXPECT_EQ(p->local_deadline(milliseconds(35)), soon);
  // A local improvement on the leaping clock under a distant deadline stops at its first box
  // test: no round runs; without a deadline the same clock lets the rounds run.
  p->deadline.reset();
  p->clock = nr::test::still_clock;
  auto s = pinned(*p, {sheet_of(st, {pl("A#1", 0, 0, 10, 10), pl("A#2", 50, 0, 10, 10), pl("A#3", 0, 50, 10, 10),
                                     pl("A#4", 50, 50, 10, 10), pl("A#5", 80, 80, 10, 10), pl("A#6", 20, 70, 10, 10),
                                     pl("A#7", 70, 20, 10, 10), pl("A#8", 30, 30, 10, 10)})});
  ASSERT_TRUE(s);
  const std::uint64_t before = p->diag(nr::Diag::local_search_rounds);
  p->clock = leaping_clock;
  p->deadline = p->now() + std::chrono::hours(1);
  refined_engine::ImproveLimits lim;
  lim.budget = 3;
  refined_engine::ImproveContext ctx;
  ctx.phase = 1;
  (void)p->improve_state(*s, lim, ctx);
  EXPECT_EQ(p->diag(nr::Diag::local_search_rounds), before);
  p->deadline.reset();
  (void)p->improve_state(*s, lim, ctx);
  EXPECT_GT(p->diag(nr::Diag::local_search_rounds), before);
}

namespace {

// Every position a part can take beside the placements, tried one by one with the fit test,
// ranked, the repeats of a rectangle dropped, the first `limit` kept: what the position walk,
// with its blocked spans and early end, must return.
Rects plain_insertion_positions(const nesting_core::NestingProjectWire& project, const SheetLayout& sheet,
                                const nesting_core::PartType& type, std::uint8_t axis, std::size_t limit) {
  const auto region = nr::stock_usable_rect(project.stock, sheet.stock_type_id);
  const std::uint64_t kerf = project.kerf;
  std::vector<Placement> found;
  for (const bool turned : {false, true}) {
    if (turned && !type.rotation_allowed) continue;
    const std::uint64_t w = turned ? type.height : type.width, h = turned ? type.width : type.height;
    std::vector<std::uint64_t> xs{region->x}, ys{region->y};
    for (const auto& p : sheet.placements) {
      xs.push_back(p.x + p.width + kerf);
      ys.push_back(p.y + p.height + kerf);
      if (p.x >= w + kerf) xs.push_back(p.x - w - kerf);
      if (p.y >= h + kerf) ys.push_back(p.y - h - kerf);
    }
    for (const std::uint64_t x : xs)
      for (const std::uint64_t y : ys) {
        Placement c = pl("probe", x, y, w, h, turned);
        if (nr::placement_fits_sheet(project, sheet, c) &&
            std::none_of(found.begin(), found.end(), [&](const Placement& f) {
              return f.x == x && f.y == y && f.rotated == turned;
            }))
          found.push_back(c);
      }
  }
  const auto key = nr::sheet_extent_key(sheet.placements, axis);
  nr::stable_sort_placements_by_far_edge(found, axis, key.primary, key.secondary);
  Rects out;
  for (std::size_t i = 0; i < found.size() && out.size() < limit; ++i) {
    const auto& c = found[i];
    if (i > 0 && found[i - 1].x == c.x && found[i - 1].y == c.y && found[i - 1].width == c.width &&
        found[i - 1].height == c.height)
      continue;
    out.emplace_back(c.x, c.y, c.width, c.height, c.rotated);
  }
  return out;
}

}  // namespace

TEST(Geometry, InsertionPositionsAreThoseOfAPlainSearch) {
  refined_engine::Xorshift64Star r(4711);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto st = stock("S", 200 + r.next() % 200, 150 + r.next() % 200);
    st.margins.left = r.next() % 3 == 0 ? r.next() % 12 : 0;
    st.margins.top = r.next() % 3 == 0 ? r.next() % 12 : 0;
    st.margins.right = r.next() % 4 == 0 ? r.next() % 12 : 0;
    st.margins.bottom = r.next() % 4 == 0 ? r.next() % 12 : 0;
    const std::uint64_t kerf = r.next() % 3 == 0 ? r.next() % 6 : 0;
    std::vector<nesting_core::PartType> types;
    for (int t = 0; t < 4; ++t)
      types.push_back(part("T" + std::to_string(t), 5 + r.next() % 60, 5 + r.next() % 60, 40, r.next() % 3 != 0));
    const auto order = project({st}, types, kerf);
    auto p = make(order);
    // A sheet filled by random parts at random fitting positions, some packed tight.
    SheetLayout sheet = sheet_of(st, {});
    const std::size_t wanted = r.next() % 32;
    for (std::size_t k = 0, tries = 0; k < wanted && tries < 2000; ++tries) {
      const auto& t = types[r.next() % types.size()];
      const bool turned = t.rotation_allowed && r.next() % 2 == 0;
      const std::uint64_t w = turned ? t.height : t.width, h = turned ? t.width : t.height;
      if (tries % 2 == 0) {
        Placement c = pl(t.id + "#" + std::to_string(k + 1), r.next() % st.width, r.next() % st.height, w, h, turned);
        if (!nr::placement_fits_sheet(order, sheet, c)) continue;
        sheet.placements.push_back(std::move(c));
      } else {
        auto spots = nr::sheet_insertion_candidates(*p, sheet, pl(t.id + "#" + std::to_string(k + 1), 0, 0, 0, 0),
                                                    static_cast<std::uint8_t>(r.next() % 2), 1, nr::Instant::max());
        if (spots.empty()) continue;
        sheet.placements.push_back(std::move(spots.front()));
      }
      ++k;
    }
    for (const auto& t : types)
      for (const std::uint8_t axis : {0, 1}) {
        // The first `limit` of the plain ranking are its first 64 cut short.
        const Rects plain = plain_insertion_positions(order, sheet, t, axis, 64);
        for (const std::size_t limit : {1, 3, 4, 5, 64}) {
          SCOPED_TRACE(t.id + " axis " + std::to_string(axis) + " limit " + std::to_string(limit));
          const Placement probe = pl(t.id + "#99", 0, 0, 0, 0);
          EXPECT_EQ(rects(nr::sheet_insertion_candidates(*p, sheet, probe, axis, limit, nr::Instant::max())),
                    Rects(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(std::min(limit, plain.size()))));
        }
      }
  }
}

namespace {

// The repack beam written plainly: whole partial sheets and part lists copied for every child,
// children compared field by field, positions asked of `sheet_insertion_candidates`.
std::optional<SheetLayout> plain_repack(const nr::RefinedLayoutProblem& problem, const SheetLayout& sheet,
                                        std::uint8_t axis) {
  if (sheet.placements.size() > 96) return std::nullopt;
  struct Entry {
    SheetLayout sheet;
    std::vector<Placement> remaining;
  };
  struct Child {
    std::size_t parent, pos;
    Placement placed;
    nr::SheetExtentKey key;
  };
  Entry first{sheet, sheet.placements};
  first.sheet.placements.clear();
  nr::stable_sort_geometry_placements(first.remaining);
  std::vector<Entry> beam{first};
  for (std::size_t step = 0; step < sheet.placements.size(); ++step) {
    std::vector<Child> children;
    for (std::size_t ei = 0; ei < beam.size(); ++ei) {
      const Entry& e = beam[ei];
      const auto parent_key = nr::sheet_extent_key(e.sheet.placements, axis);
      std::vector<std::string> tried;
      for (std::size_t pos = 0; pos < std::min<std::size_t>(3, e.remaining.size()); ++pos) {
        if (std::find(tried.begin(), tried.end(), e.remaining[pos].part_type_id) != tried.end()) continue;
        tried.push_back(e.remaining[pos].part_type_id);
        for (auto& c : nr::sheet_insertion_candidates(problem, e.sheet, e.remaining[pos], axis, 3, nr::Instant::max())) {
          const auto own = nr::sheet_extent_key(std::span(&c, 1), axis);
          nr::SheetExtentKey key;
          key.primary = std::max(parent_key.primary, own.primary);
          key.secondary = std::max(parent_key.secondary, own.secondary);
          key.area = nr::u128{key.primary} * key.secondary;
          children.push_back({ei, pos, c, key});
        }
      }
    }
    std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
      if (a.key.primary != b.key.primary) return a.key.primary < b.key.primary;
      if (a.key.area != b.key.area) return a.key.area < b.key.area;
      return a.key.secondary < b.key.secondary;
    });
    auto rest = [&](const Child& c) {
      auto r = beam[c.parent].remaining;
      r.erase(r.begin() + static_cast<std::ptrdiff_t>(c.pos));
      return r;
    };
    std::vector<const Child*> keep;
    for (const auto& c : children) {
      if (!keep.empty()) {
        const Child& k = *keep.back();
        if (k.placed == c.placed && beam[k.parent].sheet.placements == beam[c.parent].sheet.placements &&
            rest(k) == rest(c))
          continue;
      }
      keep.push_back(&c);
      if (keep.size() == 6) break;
    }
    if (keep.empty()) return std::nullopt;
    std::vector<Entry> next;
    for (const Child* c : keep) {
      Entry e{beam[c->parent].sheet, rest(*c)};
      e.sheet.placements.push_back(c->placed);
      next.push_back(std::move(e));
    }
    beam = std::move(next);
  }
  return beam.front().sheet;
}

}  // namespace

// The repack beam tracks parts by number, tells repeated parts apart by classes and keeps each
// partial sheet's sorted edges up to date as parts join: its sheets must be those of the plain
// beam, on sheets full of repeated parts (equal in every field, or in all but their position),
// with kerf and margins.
TEST(Geometry, RepackIsThePlainBeam) {
  refined_engine::Xorshift64Star r(90210);
  std::size_t repacked = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    auto st = stock("S", 150 + r.next() % 150, 120 + r.next() % 150);
    st.margins.left = r.next() % 2 == 0 ? r.next() % 8 : 0;
    st.margins.top = r.next() % 2 == 0 ? r.next() % 8 : 0;
    const std::uint64_t kerf = r.next() % 2 == 0 ? r.next() % 4 : 0;
    std::vector<nesting_core::PartType> types;
    for (int t = 0; t < 3; ++t)
      types.push_back(part("T" + std::to_string(t), 8 + r.next() % 40, 8 + r.next() % 40, 30, r.next() % 3 != 0));
    const auto order = project({st}, types, kerf);
    auto p = make(order);
    SheetLayout sheet = sheet_of(st, {});
    const std::size_t wanted = 3 + r.next() % 14;
    // Every third sheet holds copies of one part under one id: partial sheets reached in
    // different orders then meet, and only their parts' first positions tell them apart.
    const bool alike = round % 3 == 0;
    for (std::size_t k = 0; k < wanted; ++k) {
      const auto& t = types[alike ? 0 : r.next() % types.size()];
      // Some parts share their instance id with an earlier one, so whole placements repeat.
      const std::string id = t.id + "#" + std::to_string(alike || r.next() % 3 == 0 ? 1 : k + 1);
      auto spots = nr::sheet_insertion_candidates(*p, sheet, pl(id, 0, 0, 0, 0), static_cast<std::uint8_t>(r.next() % 2),
                                                  1, nr::Instant::max());
      if (spots.empty()) break;
      sheet.placements.push_back(std::move(spots.front()));
    }
    for (const std::uint8_t axis : {0, 1}) {
      SCOPED_TRACE(static_cast<int>(axis));
      const auto fast = nr::repack_sheet(*p, sheet, axis, nr::Instant::max());
      EXPECT_EQ(fast, plain_repack(*p, sheet, axis));
      repacked += fast ? 1 : 0;
    }
  }
  EXPECT_GT(repacked, 30u);
}
