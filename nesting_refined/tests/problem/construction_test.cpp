// Constructive rebuilds: the skyline update, the beam search in complete and partial mode, the
// pattern construction, the rebuild of a whole layout or of its last sheets, and the rebuild
// moves of the neighbourhood step. Every result is checked again by the layout validator.
#include <gtest/gtest.h>

#include "nesting_core/decode.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/construction.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
namespace mv = nesting_refined::move;
namespace act = nesting_refined::action;
using nesting_core::GrainDirection;
using nesting_core::NestingProjectWire;
using nesting_core::SheetLayout;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

namespace {

std::unique_ptr<nr::RefinedLayoutProblem> make(const NestingProjectWire& p) {
  auto built = nr::test::build_still_problem(p, nullptr, nullptr, true, true, {});
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

std::optional<nr::ConstructedSheets> beam(const nr::RefinedLayoutProblem& p, const NestingProjectWire& order,
                                          std::uint64_t budget, std::uint64_t width = 8, std::uint8_t axis = 0,
                                          bool complete = true) {
  const std::vector<double> weights(order.parts.size(), 1.0);
  return nr::construct_rect_layout_beam(order, budget, width, axis, false, weights, nr::Instant::max(), p, complete);
}

std::size_t placed(const std::vector<SheetLayout>& sheets) {
  std::size_t n = 0;
  for (const auto& s : sheets) n += s.placements.size();
  return n;
}

void expect_valid(const NestingProjectWire& order, const nesting_core::SolveResultWire& r) {
  EXPECT_EQ(r.decoder, "physical_geometry");
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(order, r).valid);
}

}  // namespace

TEST(Construction, SkylineUpdateSplitsAndMerges) {
  using Sky = std::vector<nr::SkylineSegment>;
  const Sky fresh{{0, 10, 0}};
  const Sky once = nr::update_rect_skyline(fresh, 0, 4, 5);
  EXPECT_EQ(once, (Sky{{0, 4, 5}, {4, 10, 0}}));
  EXPECT_EQ(nr::update_rect_skyline(once, 4, 6, 5), (Sky{{0, 10, 5}}));
  EXPECT_EQ(nr::update_rect_skyline(Sky{{0, 3, 2}, {3, 6, 7}, {6, 10, 1}}, 2, 5, 9),
            (Sky{{0, 2, 2}, {2, 7, 9}, {7, 10, 1}}));
}

TEST(Construction, CompleteBeamPlacesEveryPartWithinTheBudget) {
  auto st = stock("S", 100, 100);
  st.margins = {3, 2, 4, 1};
  const auto order = project({st}, {part("A", 47, 47, 4), part("B", 20, 10, 3, true)}, 1);
  auto p = make(order);
  for (std::uint8_t axis : {0, 1}) {
    SCOPED_TRACE(int(axis));
    auto built = beam(*p, order, 2, 8, axis);
    ASSERT_TRUE(built);
    EXPECT_EQ(placed(built->sheets), 7u);
    EXPECT_EQ(built->placed_counts, (std::vector<std::uint32_t>{4, 3}));
    auto r = nr::rect_result_from_physical_layout(order, built->sheets);
    ASSERT_TRUE(r);
    expect_valid(order, *r);
    EXPECT_EQ(beam(*p, order, 2, 8, axis)->sheets, built->sheets);  // deterministic
  }
  // More padded part area than the budget holds gives none before the first step.
  EXPECT_FALSE(beam(*p, project({stock("S", 100, 100)}, {part("A", 60, 60, 3)}), 1));
  // A project without parts has no node with a placement.
  EXPECT_FALSE(beam(*p, project({stock("S", 100, 100)}, {}), 1));
}

TEST(Construction, NewSheetsOpenOnlyWhenNothingFitsTheOpenOne) {
  const auto order = project({stock("S", 100, 100)}, {part("A", 60, 60, 2), part("B", 30, 30, 1)});
  auto p = make(order);
  auto built = beam(*p, order, 2, 4);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->sheets.size(), 2u);
  // The first step stays on the first sheet; B fits beside one A, so no third sheet opens.
  EXPECT_EQ(built->sheets[0].placements.front().x, 0u);
  EXPECT_EQ(built->sheets[0].placements.front().y, 0u);
  EXPECT_EQ(placed(built->sheets), 3u);
  EXPECT_EQ(built->sheets[1].sheet_index, 1u);
  EXPECT_EQ(built->sheets[1].stock_instance_index, 1u);
  // Within a budget of one sheet the second A has nowhere to go.
  EXPECT_FALSE(beam(*p, project({stock("S", 100, 100)}, {part("A", 60, 60, 2)}), 1));
  // Equal parts of two types: the lower part type index goes first.
  const auto twins = project({stock("S", 100, 100)}, {part("X", 20, 20, 1), part("W", 20, 20, 1)});
  auto tw = beam(*make(twins), twins, 1, 1);
  ASSERT_TRUE(tw);
  EXPECT_EQ(tw->sheets[0].placements.front().part_instance_id, "X#1");
}

TEST(Construction, OrientationsFollowRotationSquareAndGrain) {
  struct Case {
    const char* name;
    std::uint64_t w, h;
    bool rotate;
    GrainDirection part_grain, stock_grain;
    int expect_turned;  // 0 never, 1 always, -1 either
  } cases[] = {
      {"square stays upright", 20, 20, true, GrainDirection::none, GrainDirection::none, 0},
      {"no rotation", 30, 12, false, GrainDirection::none, GrainDirection::none, 0},
      {"grain along the stock's", 30, 12, true, GrainDirection::along_width, GrainDirection::along_width, 0},
      {"grain across the stock's", 30, 12, true, GrainDirection::along_width, GrainDirection::along_height, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = stock("S", 100, 100);
    st.grain_direction = c.stock_grain;
    auto pt = part("A", c.w, c.h, 9, c.rotate);
    pt.grain_direction = c.part_grain;
    const auto order = project({st}, {pt});
    auto p = make(order);
    auto built = beam(*p, order, 1, 8);
    ASSERT_TRUE(built);
    ASSERT_EQ(placed(built->sheets), 9u);
    for (const auto& pl : built->sheets[0].placements) EXPECT_EQ(pl.rotated, c.expect_turned == 1);
    auto r = nr::rect_result_from_physical_layout(order, built->sheets);
    ASSERT_TRUE(r);
    expect_valid(order, *r);
  }
}

TEST(Construction, MaterialMismatchEndsCompleteModeButNotPartialMode) {
  const auto valid = project({stock("S", 100, 100)}, {part("B", 10, 10, 1)});
  auto p = make(valid);
  auto other = part("A", 20, 20, 2);
  other.material_id = "steel";
  const auto order = project({stock("S", 100, 100)}, {other, part("B", 10, 10, 3)});
  EXPECT_FALSE(beam(*p, order, 1, 4, 0, true));
  auto partial = beam(*p, order, 1, 4, 0, false);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->placed_counts, (std::vector<std::uint32_t>{0, 3}));
  for (const auto& pl : partial->sheets[0].placements) EXPECT_EQ(pl.part_type_id, "B");
}

TEST(Construction, PatternsRepeatWhileTheQuantitiesLast) {
  const auto order = project({stock("S", 100, 100)}, {part("A", 30, 90, 7)});
  auto p = make(order);
  const std::vector<double> weights{1.0};
  // Three fit a sheet: the pattern serves twice, then a pattern for the last part.
  auto r = nr::construct_rect_layout_patterns(order, 3, 4, 0, weights, nr::Instant::max(), *p);
  ASSERT_TRUE(r);
  expect_valid(order, *r);
  ASSERT_EQ(r->sheets.size(), 3u);
  EXPECT_EQ(r->sheets[0].placements.size(), 3u);
  EXPECT_EQ(r->sheets[1].placements.size(), 3u);
  EXPECT_EQ(r->sheets[2].placements.size(), 1u);
  EXPECT_EQ(r->sheets[2].placements[0].part_instance_id, "A#7");
  EXPECT_FALSE(nr::construct_rect_layout_patterns(order, 2, 4, 0, weights, nr::Instant::max(), *p));
  // A first pattern repeated three times does not fit a budget of two.
  const auto nine = project({stock("S", 100, 100)}, {part("A", 30, 90, 9)});
  EXPECT_FALSE(nr::construct_rect_layout_patterns(nine, 2, 4, 0, weights, nr::Instant::max(), *make(nine)));
}

TEST(Construction, BaselineRebuildRefusalsAndWidth) {
  const auto order = project({stock("S", 100, 100)}, {part("A", 40, 40, 2), part("B", 25, 15, 5, true)}, 2);
  auto p = make(order);
  const auto base = *nesting_core::decode_rectangle_layout(order, 0);
  ASSERT_EQ(base.sheets.size(), 1u);
  const auto run = [&](const NestingProjectWire& o, const nr::ConstructionChoice& c) {
    return nr::rebuild_rect_layout_from_baseline(o, base.sheets, c, nr::Instant::max(), *p);
  };
  EXPECT_FALSE(run(order, {0, false, 8, true}));  // one baseline sheet less than one
  EXPECT_FALSE(run(order, {0, false, 0, false}));
  EXPECT_FALSE(run(order, {2, false, 8, false}));
  auto two = order;
  two.stock.push_back(stock("T", 50, 50));
  EXPECT_FALSE(run(two, {0, false, 8, false}));
  EXPECT_FALSE(nr::rebuild_rect_layout_from_baseline(order, {}, {0, false, 8, false}, nr::Instant::max(), *p));
  EXPECT_FALSE(nr::rebuild_rect_layout_from_baseline(order, base.sheets, {0, false, 8, false},
                                                     p->now() - std::chrono::seconds(1), *p));
  for (const nr::ConstructionChoice c : {nr::ConstructionChoice{0, false, 1000, false}, nr::ConstructionChoice{1, false, 64, false},
                                          nr::ConstructionChoice{0, true, 4, false}, nr::ConstructionChoice{1, true, 2, false}}) {
    SCOPED_TRACE(nr::move_text(mv::Geometry{act::Rebuild{0, c}}));
    auto r = run(order, c);
    ASSERT_TRUE(r);
    expect_valid(order, *r);
    EXPECT_EQ(r->sheets.size(), 1u);
  }
  // A width beyond 64 builds what 64 builds.
  EXPECT_EQ(run(order, {0, false, 1000, false})->sheets, run(order, {0, false, 64, false})->sheets);
}

TEST(RebuildAction, WholeLayoutNeedsOneStockTypeAndSuffixesRebuildTheTrailingSheets) {
  auto s = stock("S", 100, 100);
  auto t = stock("T", 120, 100);
  auto order = project({s, t}, {part("A", 45, 45, 3), part("B", 30, 30, 6)}, 1);
  auto p = make(order);
  // By hand: sheet 0 of S, then two sparse sheets of T.
  const auto at = [](std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
    return nr::test::placement(std::move(id), x, y, w, h);
  };
  const auto sheet = [](const nesting_core::StockSheetType& st, std::size_t index, std::uint32_t copy,
                        std::vector<nesting_core::Placement> ps) { return nr::test::sheet(st, std::move(ps), index, copy); };
  nesting_core::SolveResultWire r;
  r.project_id = order.id;
  r.sheets = {sheet(s, 0, 0, {at("A#1", 0, 0, 45, 45), at("A#2", 46, 0, 45, 45), at("B#1", 0, 46, 30, 30)}),
              sheet(t, 1, 0, {at("A#3", 10, 10, 45, 45), at("B#2", 0, 60, 30, 30)}),
              sheet(t, 2, 1, {at("B#3", 40, 40, 30, 30), at("B#4", 0, 0, 30, 30), at("B#5", 0, 35, 30, 30),
                              at("B#6", 45, 0, 30, 30)})};
  auto state = p->rebuild_rect_result_for_problem(r);
  ASSERT_TRUE(state);
  EXPECT_FALSE(p->apply_rect_layout_move(*state, mv::Geometry{act::Rebuild{0, {0, false, 8, false}}}));
  EXPECT_EQ(p->diag(nr::Diag::construction_candidates), 0u);
  // A suffix of 5 reaches only the two trailing T sheets; both fit on one, the S sheet stays.
  ASSERT_TRUE(p->apply_rect_layout_move(*state, mv::Geometry{act::Rebuild{5, {0, false, 8, true}}}));
  EXPECT_EQ(p->diag(nr::Diag::suffix_construction_candidates), 1u);
  const auto& now = *state->physical_layout;
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], r.sheets[0]);
  EXPECT_EQ(now[1].stock_type_id, "T");
  EXPECT_EQ(now[1].stock_instance_index, 0u);
  EXPECT_EQ(now[1].placements.size(), 6u);
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(order, *p->evaluate_rect_layout_state(*state).layout).valid);
  // The same rebuild of the same sheets gives the same layout.
  auto again = *p->rebuild_rect_result_for_problem(r);
  ASSERT_TRUE(p->apply_rect_layout_move(again, mv::Geometry{act::Rebuild{5, {0, false, 8, true}}}));
  EXPECT_EQ(*again.physical_layout, now);
}

TEST(RebuildAction, ARebuildEqualToTheLayoutIsCountedButChangesNothing) {
  const auto order = project({stock("S", 100, 100)}, {part("A", 40, 40, 2), part("B", 15, 25, 5, true)}, 1);
  auto p = make(order);
  auto s = p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(order, 1));
  ASSERT_TRUE(s);
  const nr::RefinedLayoutMove rebuild = mv::Geometry{act::Rebuild{0, {1, false, 4, false}}};
  if (p->apply_rect_layout_move(*s, rebuild)) {
    EXPECT_TRUE(nesting_core::validate_rectangle_layout(order, *p->evaluate_rect_layout_state(*s).layout).valid);
  }
  const auto settled = *s;
  const std::uint64_t counted = p->diag(nr::Diag::construction_candidates);
  EXPECT_FALSE(p->apply_rect_layout_move(*s, rebuild));
  EXPECT_EQ(*s, settled);
  EXPECT_EQ(p->diag(nr::Diag::construction_candidates), counted + 1);
}

TEST(RebuildAction, NeighbourhoodStepOffersFourRebuildsPerAdapter) {
  const auto order = project({stock("S", 100, 100)}, {part("A", 40, 40, 4), part("B", 15, 25, 5, true)});
  auto p = make(order);
  auto s = *p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(order, 0));
  using refined_engine::OperatorFamilyTag;
  using refined_engine::OperatorKey;
  const refined_engine::StepRecord step{1, 3, 2, 1, 1, 0};
  std::vector<refined_engine::ScoredMove<nr::RefinedLayoutMove>> out;
  p->neighbourhood_step(s, OperatorKey::of(OperatorFamilyTag::Adapter, 115), nullptr, out, step);
  // suffix ((3 + 2 + 1) mod 5) + 1 = 2; width entry (1 + 3 / 2) mod 6 = 2, so 4; odd iteration
  // with a stall: one sheet less.
  std::vector<nr::RefinedLayoutMove> moves;
  for (const auto& m : out) {
    EXPECT_EQ(m.score, 10000);
    EXPECT_EQ(m.key, OperatorKey::of(OperatorFamilyTag::Adapter, 115));
    moves.push_back(m.move);
  }
  EXPECT_EQ(moves, (std::vector<nr::RefinedLayoutMove>{mv::Geometry{act::Rebuild{2, {0, false, 4, true}}},
                                                       mv::Geometry{act::Rebuild{2, {1, false, 4, true}}},
                                                       mv::Geometry{act::Rebuild{2, {0, true, 4, true}}},
                                                       mv::Geometry{act::Rebuild{2, {1, true, 4, true}}}}));
  out.clear();
  p->neighbourhood_step(s, OperatorKey::of(OperatorFamilyTag::Adapter, 114), nullptr, out,
                        refined_engine::StepRecord{0, 0, 0, 0, 1, 0});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].move, (nr::RefinedLayoutMove{mv::Geometry{act::Rebuild{0, {0, false, 1, false}}}}));
  // Two stock types: no whole rebuild.
  auto two = order;
  two.stock.push_back(stock("T", 90, 90));
  auto p2 = make(two);
  auto s2 = *p2->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(two, 0));
  out.clear();
  p2->neighbourhood_step(s2, OperatorKey::of(OperatorFamilyTag::Adapter, 114), nullptr, out, step);
  EXPECT_TRUE(out.empty());
}
