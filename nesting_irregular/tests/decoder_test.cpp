// The candidate geometry cache, contacts, scoring, ranking, the baseline order, the analysis and
// the decoder, with a brute-force overlap check of decoded layouts on random small orders.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>

#include "core_fixture.hpp"
#include "decode_fingerprint.hpp"
#include "estimate_orders.hpp"
#include "nesting_geometry/collision.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "platform/reclaimer.hpp"
#include "platform/testing/counted_clock.hpp"

namespace {

using namespace core_test;

struct Setup {
  IrregularNestingProject project;
  PreparedIrregularProject prepared;
  CandidateGeometryCache cache;
};

Setup setup(IrregularNestingProject project) {
  auto prepared = prepare_irregular_project(project);
  EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().message());
  auto cache = compute_inner_fit_bounds(project, *prepared);
  EXPECT_TRUE(cache);
  return {std::move(project), std::move(*prepared), std::move(*cache)};
}

TEST(InnerFit, RangesOfTheWorkedStockAndSpacing) {
  auto p = project_with({stock("S", 1000, 500)}, {part("P", rect(100, 50), 1, {0, 90000})});
  p.stock[0].margins = {10, 10, 10, 10};
  p.item_boundary_clearance = 5;
  p.kerf = 3;
  p.item_item_clearance = 2;
  auto s = setup(p);
  EXPECT_EQ(s.cache.item_spacing, 3u);
  const auto* a = inner_fit_bounds_find(s.cache, 0, 0, 0);
  ASSERT_TRUE(a && a->range);
  EXPECT_EQ(a->range->min_x, 15);
  EXPECT_EQ(a->range->min_y, 15);
  EXPECT_EQ(a->range->max_x, 885);
  EXPECT_EQ(a->range->max_y, 435);
  const auto* b = inner_fit_bounds_find(s.cache, 0, 0, 1);  // bounds (-50, 0)-(0, 100)
  ASSERT_TRUE(b && b->range);
  EXPECT_EQ(b->range->min_x, 65);
  EXPECT_EQ(b->range->min_y, 15);
  EXPECT_EQ(b->range->max_x, 985);
  EXPECT_EQ(b->range->max_y, 385);
  auto u = stock_usable_bounds(5, p.stock[0]);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->left, 15);
  EXPECT_EQ(u->right, 985);
  EXPECT_EQ(u->bottom, 485);

  auto narrow = p.stock[0];
  narrow.width = 14;
  auto err = stock_usable_bounds(5, narrow);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "convex decoder overflow while calculating stock right boundary");
}

TEST(InnerFit, ExactWidthAndMismatchedPreparation) {
  auto p = project_with({stock("S", 100, 100), stock("T", 99, 100)}, {part("P", rect(100, 10))});
  auto prepared = prepare_irregular_project(project_with({stock("S", 100, 100)}, {part("P", rect(100, 10))}));
  ASSERT_TRUE(prepared);
  auto cache = compute_inner_fit_bounds(p, *prepared);
  ASSERT_TRUE(cache);
  const auto* exact = inner_fit_bounds_find(*cache, 0, 0, 0);
  ASSERT_TRUE(exact && exact->range);
  EXPECT_EQ(exact->range->min_x, exact->range->max_x);
  const auto* wide = inner_fit_bounds_find(*cache, 1, 0, 0);
  ASSERT_TRUE(wide);
  EXPECT_FALSE(wide->range);

  auto other = p;
  other.parts.push_back(part("Q", rect(5, 5)));
  EXPECT_EQ(compute_inner_fit_bounds(other, *prepared).error().message(),
            "prepared geometry does not match part part count");
  other.parts.pop_back();
  other.parts[0].id = "Z";
  EXPECT_EQ(compute_inner_fit_bounds(other, *prepared).error().message(), "prepared geometry does not match part Z");
  auto stamped = *prepared;
  stamped.geometry_stamp = {3, 1};
  EXPECT_EQ(compute_inner_fit_bounds(p, stamped).error().message(), "candidate geometry version mismatch");
}

TEST(Contacts, UnitSquaresWithoutAndWithSpacing) {
  auto p = project_with({stock("S", 100, 100)}, {part("A", rect(1, 1))});
  auto s = setup(p);
  auto c = build_directional_contacts(s.cache, 0, 0, 0, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->translations, (std::vector<Point>{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1},
                                                     {1, 0}, {1, 1}}));
  EXPECT_EQ(s.cache.contact_cache_misses, 1u);
  auto again = build_directional_contacts(s.cache, 0, 0, 0, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
  EXPECT_EQ(s.cache.contact_cache_hits, 1u);
  EXPECT_EQ(s.cache.contact_cache_misses, 1u);
  auto unknown = build_directional_contacts(s.cache, 0, 0, 0, 9);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown orientation 9 for part type index 0");
  EXPECT_EQ(s.cache.contact_cache_misses, 2u);
  EXPECT_EQ(build_directional_contacts(s.cache, 4, 0, 0, 0).error().message(), "unknown part type index 4");

  p.kerf = 2;
  auto spaced = setup(p);
  auto d = build_directional_contacts(spaced.cache, 0, 0, 0, 0);
  ASSERT_TRUE(d);
  const auto& t = (*d)->translations;
  for (const Point side : {Point{-3, 0}, Point{3, 0}, Point{0, -3}, Point{0, 3}}) {
    EXPECT_NE(std::find(t.begin(), t.end(), side), t.end());
  }
  // Each alignment gives its eight stencil neighbours, not itself: (0, 0) only stems from others.
  EXPECT_NE(std::find(t.begin(), t.end(), Point{2, 0}), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), Point{-3, -3}), t.end());
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }));
  EXPECT_EQ(std::adjacent_find(t.begin(), t.end()), t.end());
}

TEST(ReusableRectangle, RightStripOfTheWorkedRegionWins) {
  const auto r = largest_reusable_rectangle(UsableBounds{15, 15, 985, 485}, Box{15, 15, 415, 215}, 2, 100, 100);
  EXPECT_EQ(r.area, 266960u);
  EXPECT_EQ(r.width, 568u);
  EXPECT_EQ(r.height, 470u);
  EXPECT_EQ(r.x, 417);
  EXPECT_EQ(r.y, 15);
  const auto whole = largest_reusable_rectangle(UsableBounds{0, 0, 50, 40}, std::nullopt, 0, 10, 10);
  EXPECT_EQ(whole.area, 2000u);
  const auto none = largest_reusable_rectangle(UsableBounds{0, 0, 50, 40}, std::nullopt, 0, 60, 60);
  EXPECT_EQ(none.area, 0u);
  EXPECT_EQ(none.width, 0u);
}

IrregularSolveResult one_sheet(const IrregularNestingProject& p, std::vector<std::pair<std::int64_t, std::int64_t>> at) {
  IrregularSolveResult r;
  r.project_id = p.id;
  IrregularSheetLayout l;
  l.stock_type_id = p.stock[0].id;
  l.width = p.stock[0].width;
  l.height = p.stock[0].height;
  for (std::size_t i = 0; i < at.size(); ++i) {
    l.placements.push_back(PolygonPlacement{p.parts[0].id + "#" + std::to_string(i + 1), p.parts[0].id, 0, 0,
                                            Point{at[i].first, at[i].second}, std::nullopt});
  }
  r.sheets.push_back(l);
  r.metrics = *compute_irregular_metrics(p, r.sheets);
  return r;
}

TEST(Analysis, BoundingBoxContactsAtTheSpacing) {
  auto p = project_with({stock("S", 1000, 500)}, {part("P", rect(100, 50), 2)});
  p.kerf = 2;
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> at;
    std::size_t contacts;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"side by side", {{0, 0}, {102, 0}}, 1, 50},
      {"one too far", {{0, 0}, {103, 0}}, 0, 0},
      {"stacked overlap 30", {{0, 0}, {70, 52}}, 1, 30},
      {"corner only", {{0, 0}, {102, 52}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analyze_irregular_result(p, one_sheet(p, c.at));
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_EQ(a->contacts.size(), c.contacts);
    if (c.contacts) {
      EXPECT_EQ(a->contacts[0].separation, 2u);
      EXPECT_EQ(a->contacts[0].projected_contact_length, c.length);
      EXPECT_EQ(a->contacts[0].left_part_instance_id, "P#1");
    }
    EXPECT_EQ(a->weak_sheet_indices, std::vector<std::uint64_t>{0});
    EXPECT_EQ(a->sheets[0].opener_part_instance_id, std::optional<std::string>("P#1"));
  }
  auto bad = one_sheet(p, {{0, 0}, {50, 0}});
  auto refused = analyze_irregular_result(p, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "irregular result failed validation: part instances P#1 and P#2 overlap or violate required spacing on "
            "sheet 0");
}

TEST(Analysis, APartialLayoutMapsThePlacedCopiesAlone) {
  // One copy of the second type placed of five copies: its part is that copy's, and a placement
  // naming no copy of the order is left out, as it is where the layout places every copy.
  auto p = project_with({stock("S", 1000, 500)}, {part("A", rect(100, 50), 2), part("P", rect(100, 50), 3)});
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);
  const auto instances = expand_irregular_part_instances(p);
  auto r = one_sheet(p, {{0, 0}});
  r.sheets[0].placements[0].part_instance_id = "P#2";
  r.sheets[0].placements[0].part_type_id = "P";
  auto stray = r.sheets[0].placements[0];
  stray.part_instance_id = "P#9";
  stray.translation = Point{300, 0};
  r.sheets[0].placements.push_back(stray);
  // All five copies (more than the layout places), then the two of P#1 and P#2 alone.
  const std::span<const IrregularPartInstance> all(instances);
  for (const auto given : {all, all.subspan(2, 2)}) {
    SCOPED_TRACE(given.size());
    auto a = build_irregular_packing_analysis(p, prepared->parts, given, r);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_EQ(a->parts.size(), 1u);
    EXPECT_EQ(a->parts[0].part_instance_id, "P#2");
    EXPECT_EQ(a->parts[0].part_type_index, 1u);
  }
}

struct ScoreFixture {
  Setup s;
  std::vector<OpenSheet> sheets;
  StockOrderPositions positions{0};
  IrregularDecodeDiagnostics diag;

  explicit ScoreFixture(IrregularNestingProject p) : s(setup(std::move(p))) {
    OpenSheet sheet;
    sheet.stock_type_id = s.project.stock[0].id;
    sheets.push_back(sheet);
  }
  void place(Box b) {
    PlacedPart pp;
    pp.bounds = b;
    sheets[0].placed.push_back(pp);
    sheets[0].occupied = b;
  }
  std::expected<std::optional<CandidatePose>, IrregularDecodeError> score(std::int64_t x, std::int64_t y,
                                                                          bool new_sheet = false) {
    const CandidateTarget t{new_sheet ? CandidateTargetKind::new_sheet : CandidateTargetKind::open_sheet, 0, 0};
    return score_irregular_candidate_pose(s.project, 0, 0, s.prepared.parts[0].orientations[0], x, y, t, sheets,
                                          positions, diag);
  }
};

TEST(Scoring, ContainmentContactsAndPenalty) {
  ScoreFixture f(project_with({stock("S", 100, 100)}, {part("P", rect(100, 100))}));
  auto full = f.score(0, 0);
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->score.contact_length, 400u);  // 2h + 2w
  auto out = f.score(1, 0);
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out);
  EXPECT_EQ(f.diag.bounds_rejects, 1u);
  auto huge = f.score(1000000001, 0);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "convex decoder generated an invalid layout: integer polygon arithmetic overflow");

  auto p = project_with({stock("S", 1000, 1000)}, {part("P", rect(10, 10))});
  p.kerf = 5;
  ScoreFixture g(p);
  g.place(Box{115, 80, 200, 130});  // pose box (100, 100)-(110, 110) 5 to the left, y overlap 10
  auto touch = g.score(100, 100);
  ASSERT_TRUE(touch && *touch);
  EXPECT_EQ((*touch)->score.contact_length, 10u);
  auto gap4 = g.score(101, 100);
  EXPECT_EQ((**gap4).score.contact_length, 0u);
  ScoreFixture diag(p);
  diag.place(Box{115, 115, 200, 200});
  EXPECT_EQ((**diag.score(100, 100)).score.contact_length, 0u);

  // Spacing 5 means R = 10: an extent 3 short of the right side adds 7.
  ScoreFixture pen(p);
  auto near_right = pen.score(987, 500, true);
  ASSERT_TRUE(near_right && *near_right);
  EXPECT_EQ((*near_right)->score.edge_gap_penalty, 7u);
  EXPECT_TRUE((*near_right)->score.opens_sheet);
  EXPECT_EQ((*near_right)->score.sheet_index, 1u);
  EXPECT_EQ((*near_right)->score.occupied_extent_area, 100u);
}

CandidatePose pose_with(CandidateTargetKind kind, std::uint64_t cost, u128 offcut, std::uint64_t contact, std::int64_t x) {
  CandidatePose p;
  p.target.kind = kind;
  p.score.opens_sheet = kind == CandidateTargetKind::new_sheet;
  p.score.new_sheet_cost_micros = cost;
  p.score.reusable_offcut_area = offcut;
  p.score.contact_length = contact;
  p.score.x = x;
  p.translation.x = x;
  return p;
}

TEST(Ranking, SharedKeysDecideInOrder) {
  using K = CandidateTargetKind;
  struct Case {
    const char* name;
    CandidatePose first;
    CandidatePose second;
  };
  const Case cases[] = {
      {"open before free new", pose_with(K::open_sheet, 0, 0, 0, 9), pose_with(K::new_sheet, 0, 99, 99, 0)},
      {"cheaper new sheet", pose_with(K::new_sheet, 50, 0, 0, 0), pose_with(K::new_sheet, 100, 1000, 0, 0)},
      {"larger offcut", pose_with(K::open_sheet, 0, 12000, 0, 5), pose_with(K::open_sheet, 0, 0, 50, 0)},
      {"more contact", pose_with(K::open_sheet, 0, 0, 40, 5), pose_with(K::open_sheet, 0, 0, 25, 0)},
      {"negative x first", pose_with(K::open_sheet, 0, 0, 0, -5), pose_with(K::open_sheet, 0, 0, 0, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(placement_order_less(c.first, c.second));
    EXPECT_FALSE(placement_order_less(c.second, c.first));
    EXPECT_TRUE(pose_order_less(c.first, c.second));
  }
}

TEST(Baseline, OrdersByAreaSideIdsAndStockCost) {
  auto p = project_with({stock("B", 100, 100), stock("A", 100, 100), stock("C", 10, 10)},
                        {part("A", rect(10, 10), 12), part("sq", rect(200, 200)), part("long", rect(400, 100)),
                         part("flat", rect(300, 100), 1, {90000, 0})});
  p.stock[0].cost_micros = 0;
  p.stock[2].cost_micros = 1;
  p.stock.push_back(stock("D", 450, 450));
  auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto instances = expand_irregular_part_instances(p);
  const auto order = baseline_irregular_order(p, *prepared);
  std::vector<std::string> ids;
  for (auto i : order.instance_order) ids.push_back(instances[i].instance_id);
  const std::vector<std::string> expected = {"long#1", "sq#1", "flat#1", "A#1", "A#10", "A#11", "A#12",
                                             "A#2",    "A#3",  "A#4",    "A#5", "A#6",  "A#7",  "A#8", "A#9"};
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(order.orientation_orders[14], (std::vector<std::uint16_t>{1, 0}));  // 0 degrees is flatter
  EXPECT_EQ(order.stock_order, (std::vector<std::uint64_t>{1, 0, 3, 2}));
}

TEST(Decoder, OrderChecksCollectEveryMessage) {
  auto s = setup(project_with({stock("S", 100, 100), stock("T", 100, 100)}, {part("P", rect(10, 10), 2)}));
  const auto decode = [&](IrregularDecodeOrder o, std::uint64_t budget = 10) {
    return decode_irregular_order(s.project, s.prepared, std::move(o), budget, 10, s.cache, {});
  };
  const std::vector<std::vector<std::uint16_t>> ori{{0}, {0}};
  struct Case {
    const char* name;
    IrregularDecodeOrder order;
    std::uint64_t budget;
    std::string message;
  };
  const Case cases[] = {
      {"repeat", {{0, 0}, ori, {0, 1}}, 10, "invalid convex placement program: order repeats instance index 0"},
      {"three", {{0, 0, 5}, ori, {0, 1}}, 10,
       "invalid convex placement program: order contains 3 entries, expected 2; order repeats instance index 0; order "
       "references unknown instance index 5"},
      {"stock long", {{0, 1}, ori, {0, 1, 1}}, 10, "invalid convex placement program: stock order contains 3 entries, expected 2"},
      {"stock repeat", {{0, 1}, ori, {0, 0}}, 10,
       "invalid convex placement program: stock order is not a permutation of stock type indices"},
      {"orientation", {{0, 1}, {{0}, {0, 0}}, {0, 1}}, 10,
       "invalid convex placement program: orientation order for P#2 is not a permutation of allowed orientations"},
      {"orientation count", {{0, 1}, {{0}}, {0, 1}}, 10,
       "invalid convex placement program: orientation order contains 1 entries, expected 2"},
      {"budget", {{0, 1}, ori, {0, 1}}, 0, "invalid convex placement program: candidate budget must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decode(c.order, c.budget);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
  platform::CancelFlag flag{true};
  const IrregularDecodeOrder ok{{0, 1}, ori, {0, 1}};
  auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(decode_irregular_order(s.project, s.prepared, ok, 10, 10, s.cache,
                                   platform::Stop::borrowing(flag, past))
                .error()
                .message(),
            "irregular decode cancelled");
  EXPECT_EQ(decode_irregular_order(s.project, s.prepared, ok, 10, 10, s.cache, platform::Stop{nullptr, past})
                .error()
                .message(),
            "irregular decode budget exceeded");
}

// A test clock that stands still until its reads reach a set count, then jumps an hour ahead.
// The sound partial layout of a decode that leaves `unplaced` out, in the order's instance order.
void expect_partial(const IrregularNestingProject& p, const IrregularDecodeOutput& out,
                    const std::vector<std::string>& unplaced) {
  EXPECT_EQ(out.result.unplaced_part_ids, unplaced);
  EXPECT_EQ(out.result.metrics.placed_part_count + unplaced.size(), out.result.metrics.requested_part_count);
  EXPECT_EQ(out.diagnostics.parts_placed, out.result.metrics.placed_part_count);
  EXPECT_FALSE(out.result.validation.valid);
  std::vector<std::string> errors;
  for (const auto& id : unplaced) errors.push_back("part instance " + id + " is missing");
  for (const auto& id : unplaced) errors.push_back("part instance " + id + " is reported as unplaced");
  EXPECT_EQ(out.result.validation.errors, errors);
  const auto check = check_irregular_result(p, out.result);
  EXPECT_EQ(check.short_of_parts_only, !unplaced.empty());
  EXPECT_EQ(check.report.errors, errors);
}

struct JumpingClock {
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t jump_at = 0;
  static std::chrono::steady_clock::time_point now() {
    ++reads;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    return reads > jump_at ? t0 + std::chrono::hours(1) : t0;
  }
};

TEST(Decoder, StopsAtTheFirstCheckAfterTheClockPassesTheDeadline) {
  auto s = setup(project_with({stock("S", 100, 100)}, {part("P", rect(10, 10), 12)}));
  const auto order = baseline_irregular_order(s.project, s.prepared);
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  // The whole decode on a clock that never reaches the deadline: the reads it makes.
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  const platform::Stop open{nullptr, deadline, &JumpingClock::now};
  ASSERT_TRUE(decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache, open));
  const std::uint64_t full = JumpingClock::reads;
  ASSERT_GT(full, 20u);
  // The clock passes the deadline after a third of those reads: the decode returns at the next one.
  for (const std::uint64_t at : {std::uint64_t{0}, full / 3, full - 1}) {
    SCOPED_TRACE(at);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = at;
    auto out = decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache, open);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "irregular decode budget exceeded");
    EXPECT_EQ(JumpingClock::reads, at + 1);
  }
  // A caller that keeps what was placed gets the layout of the parts placed before the clock
  // passed the deadline, the rest unplaced, and the stop that cut it short.
  const platform::Stop keep{nullptr, deadline, &JumpingClock::now};
  std::uint64_t last_placed = 0;
  for (const std::uint64_t at : {std::uint64_t{0}, full / 3, 2 * full / 3, full - 2}) {
    SCOPED_TRACE(at);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = at;
    auto out = decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache, keep, AtDeadline::keep_placed);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(JumpingClock::reads, at + 1);
    const std::uint64_t placed = out->result.metrics.placed_part_count;
    EXPECT_GE(placed, last_placed);
    last_placed = placed;
    std::set<std::string> on_sheets;
    for (const auto& sheet : out->result.sheets)
      for (const auto& pl : sheet.placements) on_sheets.insert(pl.part_instance_id);
    EXPECT_EQ(on_sheets.size(), placed);
    std::vector<std::string> rest;
    for (int k = 1; k <= 12; ++k)
      if (!on_sheets.contains("P#" + std::to_string(k))) rest.push_back("P#" + std::to_string(k));
    expect_partial(s.project, *out, rest);
    ASSERT_TRUE(out->cut_short);
    EXPECT_EQ(out->cut_short->message(), "irregular decode budget exceeded");
    if (at == 0) {
      EXPECT_TRUE(out->result.sheets.empty());
    }
    if (at == full / 3) {
      EXPECT_GT(placed, 0u);
    }
  }
  EXPECT_LT(last_placed, 12u);
  // A solver's stop flag is a cancellation, read before the deadline.
  std::atomic<bool> stop{true};
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  auto cancelled = decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache,
                                          platform::Stop::borrowing(stop, deadline, &JumpingClock::now));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "irregular decode cancelled");
  EXPECT_EQ(JumpingClock::reads, 0u);
}

// The copies of an order are made under the decode's stop: asked before each part type and after
// every 4096 copies, so a decode that ends at its stop ends during them.
TEST(Decoder, MakesTheCopiesUnderTheStop) {
  auto s = setup(project_with({stock("S", 1000, 1000)}, {part("P", rect(10, 10), 9000), part("Q", rect(10, 10), 2)}));
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  const platform::Stop open{nullptr, deadline, &JumpingClock::now};
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  auto all = expand_irregular_part_instances(s.project, open);
  ASSERT_TRUE(all);
  const auto plain = expand_irregular_part_instances(s.project);
  ASSERT_EQ(all->size(), 9002u);
  ASSERT_EQ(plain.size(), all->size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ((*all)[i].instance_id, plain[i].instance_id);
    EXPECT_EQ((*all)[i].part_type_index, plain[i].part_type_index);
  }
  // P#1, P#4097, P#8193 and Q#1.
  EXPECT_EQ(JumpingClock::reads, 4u);
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{2}, std::uint64_t{3}}) {
    SCOPED_TRACE(at);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = at;
    auto cut = expand_irregular_part_instances(s.project, open);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "irregular decode budget exceeded");
    EXPECT_EQ(JumpingClock::reads, at + 1);
  }
  // The stop flag, set before or during the copies, is a cancellation.
  std::atomic<bool> stop{true};
  auto cancelled = expand_irregular_part_instances(
      s.project, platform::Stop::borrowing(stop, deadline, &JumpingClock::now));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "irregular decode cancelled");
}

// The points (i, i^2) closed by their chord: convex, so a pair meets through its no-fit polygon.
std::vector<Point> cup(std::int64_t n) {
  std::vector<Point> pts;
  for (std::int64_t i = 0; i < n; ++i) pts.push_back({i, i * i});
  return pts;
}

// A test clock that raises a stop flag at a set read and otherwise stands still.
struct FlaggingClock {
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t flag_at = 0;
  static inline std::atomic<bool>* flag = nullptr;
  static std::chrono::steady_clock::time_point now() {
    if (++reads == flag_at) flag->store(true);
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  }
};

// A clock past the deadline from its `past_at`th reading on, which sets `flag` as it first reads
// past it: a cancel that comes just as the deadline cuts a decode short.
struct DeadlineThenCancelClock {
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t past_at = 0;
  static inline std::atomic<bool>* flag = nullptr;
  static std::chrono::steady_clock::time_point now() {
    const auto base = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    if (++reads < past_at) return base;
    flag->store(true);
    return base + std::chrono::minutes(2);
  }
};

// The baseline entry under a whole stop: on a clock that never reaches the deadline it gives the
// plain entry's layout; a deadline that falls (even before the first look) gives the placements
// the whole decode made first, the rest unplaced; a cancel ends it with its error unless the
// caller keeps what a cancel leaves too.
TEST(Decoder, TheBaselineEntryTakesTheDeadlineAndTheCancel) {
  const auto p = project_with({stock("S", 60, 60)}, {part("P", rect(10, 10), 30), part("Q", rect(20, 10), 10)});
  auto plain = decode_irregular_baseline(p, 20000, 4000, {});
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(plain->result.validation.valid);
  ASSERT_GE(plain->result.sheets.size(), 2u);
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  platform::Stop keep{nullptr, deadline, &JumpingClock::now};
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  auto whole = decode_irregular_baseline(p, 20000, 4000, keep, AtDeadline::keep_placed);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_FALSE(whole->cut_short);
  EXPECT_EQ(whole->result, plain->result);
  EXPECT_EQ(whole->analysis, plain->analysis);
  const std::uint64_t full = JumpingClock::reads;
  ASSERT_GT(full, 20u);

  // The placements in the order the whole decode made them.
  std::vector<std::pair<std::size_t, PolygonPlacement>> made;
  for (std::size_t si = 0; si < plain->result.sheets.size(); ++si)
    for (const auto& pl : plain->result.sheets[si].placements) made.emplace_back(si, pl);
  std::uint64_t last_placed = 0;
  for (const std::uint64_t at : {std::uint64_t{0}, full / 4, full / 2, 3 * full / 4}) {
    SCOPED_TRACE(at);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = at;
    auto out = decode_irregular_baseline(p, 20000, 4000, keep, AtDeadline::keep_placed);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->cut_short);
    EXPECT_EQ(out->cut_short->kind, IrregularDecodeErrorKind::BudgetExceeded);
    const std::uint64_t placed = out->result.metrics.placed_part_count;
    EXPECT_GE(placed, last_placed);
    last_placed = placed;
    if (at > 0) {
      EXPECT_GT(placed, 0u);
    }
    ASSERT_LE(placed, made.size());
    std::size_t k = 0;
    for (std::size_t si = 0; si < out->result.sheets.size(); ++si)
      for (const auto& pl : out->result.sheets[si].placements) {
        ASSERT_LT(k, made.size());
        EXPECT_EQ(si, made[k].first);
        EXPECT_EQ(pl, made[k].second);
        ++k;
      }
    EXPECT_EQ(k, placed);
    std::vector<std::string> rest;
    for (const auto& inst : expand_irregular_part_instances(p)) {
      const bool on = std::any_of(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(placed),
                                  [&](const auto& m) { return m.second.part_instance_id == inst.instance_id; });
      if (!on) rest.push_back(inst.instance_id);
    }
    expect_partial(p, *out, rest);
  }
  EXPECT_LT(last_placed, made.size());

  // A cancel half-way through ends it with its error: only a deadline keeps what was placed.
  std::atomic<bool> stop{false};
  FlaggingClock::flag = &stop;
  FlaggingClock::reads = 0;
  FlaggingClock::flag_at = full / 2;
  const auto cancel = platform::Stop::borrowing(stop, deadline, &FlaggingClock::now);
  auto out = decode_irregular_baseline(p, 20000, 4000, cancel, AtDeadline::keep_placed);
  EXPECT_LT(FlaggingClock::reads, full);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "irregular decode cancelled");
  // A cancel set before the call ends it before the preparation.
  stop = true;
  auto early = decode_irregular_baseline(p, 20000, 4000,
                                         platform::Stop::borrowing(stop, deadline, &JumpingClock::now),
                                         AtDeadline::keep_placed);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "irregular decode cancelled");
}

// The baseline entry prepares the order and builds its inner-fit ranges under the deadline too
// (four 40,000-vertex outlines took four times a 10 s limit to prepare): a clock that passes the
// deadline at any look of the preparation or of the inner-fit build ends the entry at that look,
// with no sheet and every copy unplaced, as a deadline before the first placement does; a cancel
// there ends it with its error.
TEST(Decoder, TheBaselineEntryStopsForTheDeadlineWhileItPreparesTheOrder) {
  const auto p = project_with({stock("S", 5000, 5000)}, {part("C", comb(300), 3, {0, 90000, 180000, 270000})});
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  const platform::Stop keep{nullptr, deadline, &JumpingClock::now};
  // The looks of the preparation alone.
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  ASSERT_TRUE(prepare_irregular_project(p, &keep));
  const std::uint64_t preparing = JumpingClock::reads;
  ASSERT_GT(preparing, 3u);
  JumpingClock::reads = 0;
  auto whole = decode_irregular_baseline(p, 20000, 4000, keep, AtDeadline::keep_placed);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_FALSE(whole->cut_short);
  ASSERT_EQ(whole->result.metrics.placed_part_count, 3u);
  // One look before the preparation, its own, one after it, one of the inner-fit build (one
  // stock type, one part type), one after that and the decode's first.
  ASSERT_GT(JumpingClock::reads, preparing + 5);
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, preparing / 2, preparing, preparing + 1,
                                 preparing + 2, preparing + 3, preparing + 4}) {
    SCOPED_TRACE(at);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = at;
    auto out = decode_irregular_baseline(p, 20000, 4000, keep, AtDeadline::keep_placed);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(JumpingClock::reads, at + 1);
    ASSERT_TRUE(out->cut_short);
    EXPECT_EQ(out->cut_short->kind, IrregularDecodeErrorKind::BudgetExceeded);
    EXPECT_TRUE(out->result.sheets.empty());
    EXPECT_EQ(out->result.decoder, kIrregularDecoderName);
    expect_partial(p, *out, {"C#1", "C#2", "C#3"});
    EXPECT_EQ(out->diagnostics.parts_placed, 0u);
    // Without keeping what was placed the same deadline is the decode's error.
    JumpingClock::reads = 0;
    auto plain = decode_irregular_baseline(p, 20000, 4000, platform::Stop{nullptr, deadline, &JumpingClock::now});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "irregular decode budget exceeded");
    EXPECT_EQ(JumpingClock::reads, at + 1);
  }
  // A cancel that falls during the preparation ends the entry at the next look with its error.
  std::atomic<bool> stop{false};
  FlaggingClock::flag = &stop;
  for (const std::uint64_t at : {std::uint64_t{1}, preparing / 2}) {
    SCOPED_TRACE(at);
    stop.store(false);
    FlaggingClock::reads = 0;
    FlaggingClock::flag_at = at;
    auto out = decode_irregular_baseline(p, 20000, 4000,
                                         platform::Stop::borrowing(stop, deadline, &FlaggingClock::now),
                                         AtDeadline::keep_placed);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, IrregularDecodeErrorKind::Cancelled);
    EXPECT_EQ(FlaggingClock::reads, at);
  }
}


// The contact and no-fit builders of one large pair look at the decode's stop while they work:
// the clock jumps past the deadline, or a clock read raises the stop flag, during the build, and
// the build ends at its next look with nothing cached.
TEST(Decoder, TheGeometryCacheBuildersStopAtTheirNextCheck) {
  struct Case {
    const char* name;
    std::vector<Point> outline;
    bool contacts;
    std::uint64_t spacing;
  };
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  // The no-fit builder forms (|A| + |B|) x 4 hull candidates of a pair with a spacing.
  for (const Case& c : {Case{"comb", comb(100), true, 0}, Case{"cup", cup(4200), false, 1}}) {
    SCOPED_TRACE(c.name);
    auto project = project_with({stock("S", 200000, 200000000)}, {part("P", c.outline, 2)});
    project.item_item_clearance = c.spacing;
    const auto build = [&](auto& s, const platform::Stop& stop) -> std::optional<CandidateGeometryError> {
      if (c.contacts) {
        auto out = build_directional_contacts(s.cache, 0, 0, 0, 0, &stop);
        if (!out) return out.error();
      } else {
        auto out = cached_pair_no_fit_polygon(s.cache, 0, 0, 0, 0, &stop);
        if (!out) return out.error();
      }
      return std::nullopt;
    };
    const auto cached = [&](const auto& s) {
      return c.contacts ? s.cache.contacts.size() : s.cache.no_fit_polygons.size();
    };
    // On a clock that never reaches the deadline the build looks many times.
    auto open = setup(project);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = UINT64_MAX;
    ASSERT_EQ(build(open, platform::Stop{nullptr, deadline, &JumpingClock::now}), std::nullopt);
    const std::uint64_t full = JumpingClock::reads;
    ASSERT_GT(full, 7u);
    EXPECT_EQ(cached(open), 1u);
    // The clock jumps at its third read: the build ends at the fourth.
    auto late = setup(project);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = 3;
    const auto passed = build(late, platform::Stop{nullptr, deadline, &JumpingClock::now});
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->message(), "candidate geometry construction passed its deadline");
    EXPECT_EQ(JumpingClock::reads, 4u);
    EXPECT_EQ(cached(late), 0u);
    // The third clock read raises the stop flag: the next look sees a cancellation.
    auto cancelled = setup(project);
    std::atomic<bool> stop{false};
    FlaggingClock::reads = 0;
    FlaggingClock::flag_at = 3;
    FlaggingClock::flag = &stop;
    const auto flagged = build(cancelled, platform::Stop::borrowing(stop, deadline, &FlaggingClock::now));
    ASSERT_TRUE(flagged);
    EXPECT_EQ(flagged->message(), "candidate geometry construction cancelled");
    EXPECT_EQ(FlaggingClock::reads, 3u);
    EXPECT_EQ(cached(cancelled), 0u);

    // Within a decode: a jump at any read before the second copy's build has looked for the last
    // time ends the decode with the stop's own error and without the pair in the cache. The first
    // jump after which the pair is kept therefore comes after all of the build's looks.
    auto decode = setup(project);
    const auto order = baseline_irregular_order(decode.project, decode.prepared);
    JumpingClock::reads = 0;
    JumpingClock::jump_at = UINT64_MAX;
    ASSERT_TRUE(decode_irregular_order(decode.project, decode.prepared, order, 100, 10, decode.cache,
                                       platform::Stop{nullptr, deadline, &JumpingClock::now}));
    const auto kept_after_jump = [&](std::uint64_t at) {
      auto cut = setup(project);
      JumpingClock::reads = 0;
      JumpingClock::jump_at = at;
      auto out = decode_irregular_order(cut.project, cut.prepared, order, 100, 10, cut.cache,
                                        platform::Stop{nullptr, deadline, &JumpingClock::now});
      EXPECT_FALSE(out);
      if (!out) {
        EXPECT_EQ(out.error().message(), "irregular decode budget exceeded");
      }
      EXPECT_EQ(JumpingClock::reads, at + 1);
      return cached(cut) == 1;
    };
    std::uint64_t lo = 0, hi = JumpingClock::reads - 1;
    ASSERT_TRUE(kept_after_jump(hi));
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (kept_after_jump(mid)) hi = mid;
      else lo = mid + 1;
    }
    EXPECT_GE(lo, full);
  }
}

// The contact list of a large pair is sorted under the stop too: the clock jumps at the look that
// comes right before the sort (after 400 x 400 translations, one look every 4096 and one more),
// and the sort's own first look ends the build with nothing cached. Sorted under looks, the list
// is the one a single sort gives.
TEST(Decoder, TheContactSortLooksAtTheStopWhileItWorks) {
  const auto project = project_with({stock("S", 200000, 200000)}, {part("P", comb(100), 2)});
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  const std::uint64_t before_sort = 400 * 400 / 4096 + 1;
  auto late = setup(project);
  JumpingClock::reads = 0;
  JumpingClock::jump_at = before_sort;
  const platform::Stop stop{nullptr, deadline, &JumpingClock::now};
  const auto passed = build_directional_contacts(late.cache, 0, 0, 0, 0, &stop);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().message(), "candidate geometry construction passed its deadline");
  EXPECT_EQ(JumpingClock::reads, before_sort + 1);
  EXPECT_TRUE(late.cache.contacts.empty());

  auto looked = setup(project);
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  const auto sorted = build_directional_contacts(looked.cache, 0, 0, 0, 0, &stop);
  ASSERT_TRUE(sorted);
  EXPECT_GT(JumpingClock::reads, before_sort + 40);
  auto plain = setup(project);
  const auto once = build_directional_contacts(plain.cache, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(once);
  EXPECT_EQ((*sorted)->translations, (*once)->translations);
  EXPECT_GT((*once)->translations.size(), 1000u);

  // A pair of 1,200-vertex combs forms its 1.44 million translations in two blocks: the list
  // is still every vertex difference and the eight side contacts, sorted, each once.
  auto wide = setup(project_with({stock("S", 200000, 200000)}, {part("P", comb(300), 2)}));
  const auto& o = wide.prepared.parts[0].orientations.front();
  std::vector<Point> every;
  for (const auto& f : o.polygon.points)
    for (const auto& m : o.polygon.points) every.push_back({f.x - m.x, f.y - m.y});
  const auto& b = o.collision->bounds;
  const std::int64_t w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  for (const Point p : {Point{-w, 0}, Point{w, 0}, Point{0, -h}, Point{0, h}}) every.push_back(p);
  std::sort(every.begin(), every.end(), [](Point p, Point q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
  every.erase(std::unique(every.begin(), every.end()), every.end());
  JumpingClock::reads = 0;
  JumpingClock::jump_at = UINT64_MAX;
  const auto blocks = build_directional_contacts(wide.cache, 0, 0, 0, 0, &stop);
  ASSERT_TRUE(blocks);
  EXPECT_EQ((*blocks)->translations, every);

  // Stopped in its second block, the pair leaves both blocks to the reclaimer's thread rather
  // than freeing them on the solve's path, and keeps nothing.
  auto stopped_wide = setup(project_with({stock("S", 200000, 200000)}, {part("P", comb(300), 2)}));
  const std::size_t handed = platform::shared_reclaimer().handed_over();
  JumpingClock::reads = 0;
  JumpingClock::jump_at = (std::uint64_t{1} << 20) / 4096 + 10;
  const auto cut = build_directional_contacts(stopped_wide.cache, 0, 0, 0, 0, &stop);
  ASSERT_FALSE(cut);
  EXPECT_EQ(JumpingClock::reads, (std::uint64_t{1} << 20) / 4096 + 11);
  EXPECT_EQ(platform::shared_reclaimer().handed_over(), handed + 2);
  EXPECT_TRUE(stopped_wide.cache.contacts.empty());
}

// A test clock that stands still and notes the first read at which a cache holds a contact list.
struct ListWatchingClock {
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t jump_at = UINT64_MAX;
  static inline std::uint64_t first_with_list = 0;
  static inline const CandidateGeometryCache* cache = nullptr;
  static std::chrono::steady_clock::time_point now() {
    ++reads;
    if (first_with_list == 0 && cache && !cache->contacts.empty()) first_with_list = reads;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    return reads > jump_at ? t0 + std::chrono::hours(1) : t0;
  }
};

// The second part's candidates come from a walk over the pair's contact list, which a large pair
// makes millions long: the walk looks at the stop every 4096 translations, so a deadline that
// falls during it ends the decode there, before any candidate of that walk is counted. Sorted
// under the stop, a large candidate set decodes to the layout a single sort gives.
TEST(Decoder, TheWalkOverALargeContactListLooksAtTheStop) {
  // A round outline with one vertex pulled in: concave, so a pair meets through its contact
  // list, and with vertex differences that seldom repeat, so the list is about n^2 long.
  const auto notched = [](std::int64_t n, std::int64_t r) {
    auto p = round_outline(n, r);
    p[0] = {r / 2, 0};
    return p;
  };
  for (const auto& [n, r] : {std::pair<std::int64_t, std::int64_t>{400, 100000}, {1200, 1000000}}) {
    SCOPED_TRACE(n);
    const auto project = project_with({stock("S", 5 * r, 5 * r)}, {part("P", notched(n, r), 2)});
    const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
    const platform::Stop keep{nullptr, deadline, &ListWatchingClock::now};
    auto open = setup(project);
    const auto order = baseline_irregular_order(open.project, open.prepared);
    ListWatchingClock::reads = 0;
    ListWatchingClock::jump_at = UINT64_MAX;
    ListWatchingClock::first_with_list = 0;
    ListWatchingClock::cache = &open.cache;
    const auto whole =
        decode_irregular_order(open.project, open.prepared, order, 100, 10, open.cache, keep, AtDeadline::keep_placed);
    ASSERT_TRUE(whole) << whole.error().message();
    ASSERT_FALSE(whole->cut_short);
    EXPECT_EQ(whole->result.metrics.placed_part_count, 2u);
    ASSERT_EQ(open.cache.contacts.size(), 1u);
    const std::uint64_t listed = open.cache.contacts.begin()->second->translations.size();
    const std::uint64_t looks = listed / 4096;
    ASSERT_GT(looks, 10u);
    const std::uint64_t k0 = ListWatchingClock::first_with_list;
    ASSERT_GT(k0, 0u);
    // The larger pair's walk gives a set of more than 65,536 points (the other generations give
    // a few corners), sorted under the stop; the same decode without a stop sorts every set in
    // one call: the same layout.
    if (n == 1200) {
      EXPECT_GT(whole->diagnostics.raw_candidate_poses, 65536u + 16u);
    }
    auto plain = setup(project);
    const auto unlooked = decode_irregular_order(plain.project, plain.prepared, order, 100, 10, plain.cache, {});
    ASSERT_TRUE(unlooked);
    EXPECT_EQ(unlooked->result.sheets, whole->result.sheets);

    // The clock passes the deadline at the build's last look (the pair's list is not kept), then
    // at the walk's first look, in its middle and at its last: each time the decode ends at that
    // look with the first part placed and none of the walk's candidates counted.
    const auto cut_at = [&](std::int64_t look) {
      auto c = setup(project);
      ListWatchingClock::reads = 0;
      ListWatchingClock::jump_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(k0) - 1 + look);
      ListWatchingClock::first_with_list = 0;
      ListWatchingClock::cache = &c.cache;
      auto out = decode_irregular_order(c.project, c.prepared, order, 100, 10, c.cache, keep, AtDeadline::keep_placed);
      EXPECT_TRUE(out);
      if (!out) return UINT64_MAX;
      EXPECT_EQ(ListWatchingClock::reads, ListWatchingClock::jump_at + 1);
      EXPECT_TRUE(out->cut_short);
      EXPECT_EQ(out->result.metrics.placed_part_count, 1u);
      EXPECT_EQ(c.cache.contacts.size(), look < 0 ? 0u : 1u);
      return out->diagnostics.raw_candidate_poses;
    };
    const std::uint64_t before_walk = cut_at(-1);
    for (const std::int64_t look : {std::int64_t{0}, static_cast<std::int64_t>(looks / 2),
                                    static_cast<std::int64_t>(looks) - 1}) {
      SCOPED_TRACE(look);
      EXPECT_EQ(cut_at(look), before_walk);
    }
  }
}

// A cancel ends a decode with its error even where the caller keeps what was placed: only the
// deadline keeps a partial layout. The flag falls before the decode, as it lists the copies, and
// amid the placements.

TEST(Decoder, ACancelEndsADecodeThatKeepsWhatItPlacedWithoutALayout) {
  auto s = setup(project_with({stock("S", 100, 100)}, {part("P", rect(10, 10), 12)}));
  const auto order = baseline_irregular_order(s.project, s.prepared);
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  std::atomic<bool> stop{false};
  const auto keep = platform::Stop::borrowing(stop, deadline, &FlaggingClock::now);
  FlaggingClock::reads = 0;
  FlaggingClock::flag_at = UINT64_MAX;
  FlaggingClock::flag = &stop;
  ASSERT_TRUE(decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache, keep, AtDeadline::keep_placed));
  const std::uint64_t full = FlaggingClock::reads;
  ASSERT_GT(full, 20u);
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, full / 3, full - 2}) {
    SCOPED_TRACE(at);
    FlaggingClock::reads = 0;
    FlaggingClock::flag_at = at;
    stop.store(at == 0);
    auto out = decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache, keep, AtDeadline::keep_placed);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, IrregularDecodeErrorKind::Cancelled);
  }
  // So does a cancel that comes as the deadline cuts the decode, while its layout is closed.
  const auto cut = platform::Stop::borrowing(stop, deadline, &DeadlineThenCancelClock::now);
  DeadlineThenCancelClock::flag = &stop;
  for (const std::uint64_t at : {std::uint64_t{1}, full / 2}) {
    SCOPED_TRACE(at);
    stop.store(false);
    DeadlineThenCancelClock::reads = 0;
    DeadlineThenCancelClock::past_at = at;
    auto out = decode_irregular_order(s.project, s.prepared, order, 100, 10, s.cache, cut, AtDeadline::keep_placed);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, IrregularDecodeErrorKind::Cancelled);
  }
}

TEST(Decoder, LimitedStockLeavesWhatDoesNotFitUnplaced) {
  auto p = project_with({stock("S", 10, 10)}, {part("P", rect(10, 10), 2)});
  p.stock[0].available_quantity = 1;
  auto out = decode_irregular_baseline(p, 20000, 4000, {});
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->result.sheets.size(), 1u);
  EXPECT_FALSE(out->cut_short);
  expect_partial(p, *out, {"P#2"});
  // A part that fits nowhere does not end the decode: the parts after it are still placed.
  auto mixed = project_with({stock("S", 30, 10)}, {part("P", rect(20, 10), 2), part("Q", rect(10, 10), 1)});
  mixed.stock[0].available_quantity = 1;
  auto misfit = decode_irregular_baseline(mixed, 20000, 4000, {});
  ASSERT_TRUE(misfit) << misfit.error().message();
  ASSERT_EQ(misfit->result.sheets.size(), 1u);
  ASSERT_EQ(misfit->result.sheets[0].placements.size(), 2u);
  EXPECT_EQ(misfit->result.sheets[0].placements[1].part_instance_id, "Q#1");
  expect_partial(mixed, *misfit, {"P#2"});
  p.stock.push_back(stock("T", 20, 10));
  p.stock[1].cost_micros = 5;
  auto two = decode_irregular_baseline(p, 20000, 4000, {});
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->result.sheets.size(), 2u);
  EXPECT_EQ(two->result.sheets[0].stock_type_id, "S");
  EXPECT_EQ(two->result.sheets[1].stock_type_id, "T");
  EXPECT_EQ(two->diagnostics.sheets_opened, 2u);
  EXPECT_EQ(two->diagnostics.parts_placed, 2u);
}

// A budget the four corners already fill still lets the first placed part add its points: the
// second square goes against the first instead of into a far corner.
TEST(Decoder, SmallCandidateBudgetStillTakesThePointsOfTheFirstPlacedPart) {
  const auto p = project_with({stock("S", 100, 100)}, {part("P", rect(10, 10), 2)});
  for (const std::uint64_t budget : {2u, 3u, 4u}) {
    SCOPED_TRACE(budget);
    auto out = decode_irregular_baseline(p, budget, 4000, {});
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->result.sheets.size(), 1u);
    const auto& placements = out->result.sheets[0].placements;
    ASSERT_EQ(placements.size(), 2u);
    const auto a = placements[0].translation;
    const auto b = placements[1].translation;
    const std::int64_t dx = b.x > a.x ? b.x - a.x : a.x - b.x;
    const std::int64_t dy = b.y > a.y ? b.y - a.y : a.y - b.y;
    EXPECT_TRUE((dx == 10 && dy == 0) || (dx == 0 && dy == 10)) << a.x << "," << a.y << " " << b.x << "," << b.y;
    // The one generation (the second square on the open sheet) counted more than the corners.
    EXPECT_GT(out->diagnostics.raw_candidate_poses, 4u);
  }
}

// Brute-force check of a decoded layout on the true outlines, independent of the validator.
void expect_layout_sound(const IrregularNestingProject& p, const PreparedIrregularProject& prepared,
                         const IrregularSolveResult& r) {
  const std::uint64_t spacing = std::max(p.kerf, p.item_item_clearance);
  std::size_t placed = 0;
  for (const auto& sheet : r.sheets) {
    const StockSheetType* st = nullptr;
    for (const auto& s : p.stock) {
      if (s.id == sheet.stock_type_id) st = &s;
    }
    ASSERT_TRUE(st);
    std::vector<IntegerPolygon> polys;
    for (const auto& pl : sheet.placements) {
      ++placed;
      std::size_t type = 0;
      while (p.parts[type].id != pl.part_type_id) ++type;
      const auto* o = prepared.parts[type].find_orientation(pl.orientation_id);
      ASSERT_TRUE(o);
      IntegerPolygon moved = o->polygon;
      for (auto& v : moved.points) {
        v.x += pl.translation.x;
        v.y += pl.translation.y;
        EXPECT_GE(v.x, static_cast<std::int64_t>(st->margins.left + p.item_boundary_clearance));
        EXPECT_LE(v.x, static_cast<std::int64_t>(st->width - st->margins.right - p.item_boundary_clearance));
        EXPECT_GE(v.y, static_cast<std::int64_t>(st->margins.top + p.item_boundary_clearance));
        EXPECT_LE(v.y, static_cast<std::int64_t>(st->height - st->margins.bottom - p.item_boundary_clearance));
      }
      polys.push_back(std::move(moved));
    }
    for (std::size_t i = 0; i < polys.size(); ++i) {
      for (std::size_t j = i + 1; j < polys.size(); ++j) {
        // Independent of the pair test: no vertex strictly inside the other outline (ray
        // crossing), no proper crossing of edges, and with spacing no vertex closer than it to an edge.
        const auto& a = polys[i].points;
        const auto& b = polys[j].points;
        const auto strictly_inside = [](Point q, const std::vector<Point>& poly) {
          bool in = false;
          for (std::size_t k = 0, l = poly.size() - 1; k < poly.size(); l = k++) {
            const Point u = poly[k], w = poly[l];
            const i128 cr = static_cast<i128>(w.x - u.x) * (q.y - u.y) - static_cast<i128>(w.y - u.y) * (q.x - u.x);
            const bool on = cr == 0 && std::min(u.x, w.x) <= q.x && q.x <= std::max(u.x, w.x) &&
                            std::min(u.y, w.y) <= q.y && q.y <= std::max(u.y, w.y);
            if (on) return false;
            if ((u.y > q.y) != (w.y > q.y)) {
              const long double xi = u.x + static_cast<long double>(q.y - u.y) * (w.x - u.x) / (w.y - u.y);
              if (q.x < xi) in = !in;
            }
          }
          return in;
        };
        for (const auto& v : a) EXPECT_FALSE(strictly_inside(v, b)) << "sheet " << sheet.sheet_index;
        for (const auto& v : b) EXPECT_FALSE(strictly_inside(v, a)) << "sheet " << sheet.sheet_index;
        const auto sgn = [](i128 v) { return (v > 0) - (v < 0); };
        for (std::size_t k = 0; k < a.size(); ++k) {
          const Point a0 = a[k], a1 = a[(k + 1) % a.size()];
          for (std::size_t l = 0; l < b.size(); ++l) {
            const Point b0 = b[l], b1 = b[(l + 1) % b.size()];
            const auto orient = [](Point o, Point u, Point w) {
              return static_cast<i128>(u.x - o.x) * (w.y - o.y) - static_cast<i128>(u.y - o.y) * (w.x - o.x);
            };
            const int d1 = sgn(orient(a0, a1, b0)), d2 = sgn(orient(a0, a1, b1));
            const int d3 = sgn(orient(b0, b1, a0)), d4 = sgn(orient(b0, b1, a1));
            EXPECT_FALSE(d1 * d2 < 0 && d3 * d4 < 0) << "edges cross on sheet " << sheet.sheet_index;
            if (spacing > 0) {
              const auto far_enough = [&](Point q, Point e0, Point e1) {
                const long double ex = e1.x - e0.x, ey = e1.y - e0.y;
                long double t = ((q.x - e0.x) * ex + (q.y - e0.y) * ey) / (ex * ex + ey * ey);
                t = std::clamp<long double>(t, 0, 1);
                const long double dx = e0.x + t * ex - q.x, dy = e0.y + t * ey - q.y;
                return dx * dx + dy * dy >= static_cast<long double>(spacing) * spacing * (1 - 1e-12L);
              };
              EXPECT_TRUE(far_enough(a0, b0, b1));
              EXPECT_TRUE(far_enough(b0, a0, a1));
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(placed, expand_irregular_part_instances(p).size());
}

// Hand-made orders: L-shaped hexagons and triangles, once on one sheet type, once with margins,
// a kerf, clearances and a second, dearer stock type.
const std::vector<Point> kHandEll = {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}};
const std::vector<Point> kHandTriangle = {{0, 0}, {40, 0}, {0, 30}};

IrregularNestingProject concave_and_convex_mix() {
  return project_with({stock("S", 200, 150)},
                      {part("L", kHandEll, 4, {0, 90000, 180000, 270000}), part("T", kHandTriangle, 5)});
}

IrregularNestingProject margins_spacing_two_stocks() {
  auto p = project_with({stock("S", 150, 120), stock("Big", 400, 300)},
                        {part("L", kHandEll, 3, {0, 180000}), part("R", rect(50, 30), 4, {0, 90000}),
                         part("T", kHandTriangle, 3)});
  p.stock[0].margins = {5, 7, 3, 4};
  p.stock[1].cost_micros = 10;
  p.kerf = 2;
  p.item_item_clearance = 3;
  p.item_boundary_clearance = 4;
  return p;
}

TEST(Decoder, HandMadeOrdersDecodeValidAndRepeatable) {
  std::vector<std::pair<const char*, IrregularNestingProject>> projects;
  projects.emplace_back("concave and convex", concave_and_convex_mix());
  projects.emplace_back("margins spacing two stocks", margins_spacing_two_stocks());
  {
    auto p = project_with({stock("S", 100, 100)}, {part("T", kHandTriangle, 6, {0, 90000, 180000, 270000})});
    p.stock[0].available_quantity = 5;
    p.parts[0].material_id = "m";
    p.stock[0].material_id = "m";
    projects.emplace_back("material and orientations", p);
  }
  for (const auto& [name, p] : projects) {
    SCOPED_TRACE(name);
    auto first = decode_irregular_baseline(p, 20000, 4000, {});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->result.validation.valid);
    EXPECT_TRUE(first->result.unplaced_part_ids.empty());
    EXPECT_EQ(first->result.decoder, "irregular_contact_v1");
    auto prepared = prepare_irregular_project(p);
    expect_layout_sound(p, *prepared, first->result);
    auto second = decode_irregular_baseline(p, 20000, 4000, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(platform::to_json_text(first->result), platform::to_json_text(second->result));
    EXPECT_EQ(platform::to_json_text(first->analysis), platform::to_json_text(second->analysis));
  }
}

TEST(Decoder, RandomOrdersPassTheValidatorAndBruteForceCheck) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<IrregularPartType> parts;
    const int types = u(1, 3);
    for (int t = 0; t < types; ++t) {
      std::vector<Point> outer;
      const int w = u(10, 40), h = u(10, 40);
      switch (u(0, 2)) {
        case 0: outer = rect(w, h); break;
        case 1: outer = {{0, 0}, {w, 0}, {u(0, w), h}}; break;
        default: outer = {{0, 0}, {w, 0}, {w, h}, {w / 2, h / 3 + 1}, {0, h}}; break;
      }
      parts.push_back(part("p" + std::to_string(t), outer, static_cast<std::uint32_t>(u(1, 4)),
                           u(0, 1) ? std::vector<std::int32_t>{0, 90000} : std::vector<std::int32_t>{0, 180000, 270000}));
    }
    auto p = project_with({stock("S", static_cast<std::uint64_t>(u(60, 120)), static_cast<std::uint64_t>(u(60, 120)))},
                          std::move(parts));
    p.kerf = static_cast<std::uint64_t>(u(0, 3));
    p.item_boundary_clearance = static_cast<std::uint64_t>(u(0, 2));
    auto prepared = prepare_irregular_project(p);
    ASSERT_TRUE(prepared) << prepared.error().message();
    auto cache = compute_inner_fit_bounds(p, *prepared);
    ASSERT_TRUE(cache);
    auto order = baseline_irregular_order(p, *prepared);
    std::shuffle(order.instance_order.begin(), order.instance_order.end(), rng);
    for (auto& list : order.orientation_orders) std::shuffle(list.begin(), list.end(), rng);
    auto out = decode_irregular_order(p, *prepared, order, static_cast<std::uint64_t>(u(1, 200)),
                                      static_cast<std::uint64_t>(u(0, 50)), *cache, {});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(validate_irregular_result(p, out->result).valid);
    expect_layout_sound(p, *prepared, out->result);
  }
}

}  // namespace

// ---- The walk over a sheet's placed parts, and the second look, under a budget ----------------

// The pins below were taken from the decoder before it had a second look or turned a walk.
using polygon_fingerprint::decode_fingerprint;

IrregularNestingProject generated_preset(RandomFactoryPreset preset) {
  IrregularRandomOptions o;
  o.preset = preset;
  return *generate_random_irregular_project(o);
}

// Six 10 x 10 squares on a 40 x 20 sheet under a budget of 5 points: four fill the left half and
// the fifth takes the far corner (30, 0). The sixth's set holds the range's corners and the first
// square's points, all taken, and reaches the budget before the other four squares have their
// say; walked newest first, the fifth square offers (20, 0), so no second sheet opens.
TEST(Decoder, ASheetWhoseCutCandidatesOfferNothingIsLookedAtNewestFirst) {
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "one sheet available" : "unlimited stock");
    auto p = project_with({stock("S", 40, 20)}, {part("P", rect(10, 10), 6)});
    // With one sheet to hand the look comes before the copy would stay unplaced.
    if (limited) p.stock[0].available_quantity = 1;
    auto out = decode_irregular_baseline(p, 5, 0, {});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->result.validation.valid);
    ASSERT_EQ(out->result.sheets.size(), 1u);
    const auto& placements = out->result.sheets[0].placements;
    ASSERT_EQ(placements.size(), 6u);
    EXPECT_EQ(placements[4].translation, (Point{30, 0}));
    EXPECT_EQ(placements[5].part_instance_id, "P#6");
    EXPECT_EQ(placements[5].translation, (Point{20, 0}));
    EXPECT_EQ(out->looks.second_looks, 1u);
    EXPECT_EQ(out->looks.second_placed, 1u);
    EXPECT_GT(out->looks.cut_sets, 0u);
  }
}

// A strip 210 x 20 filled by twenty 10 x 20 bars and, eleventh in the order, a 10 x 15 post that
// leaves a 10 x 5 hole above it at (100, 15); then a 210 x 10 plank, which opens a second sheet,
// and 86 squares of 5 x 5, each its own part type, which fill the plank's sheet and the hole,
// under a budget of 24 points. The bars and the post fill the strip in order. A square's look at
// the first sheet reaches its first six parts before the budget and its second look (newest
// first) its last six, neither beside the hole, while the second sheet offers a place each time.
// A look that finds nothing turns the first sheet's walk past the parts it walked, so a later look
// starts at the seventh part, the hole is filled while the second sheet still has room, and no
// third sheet opens.
TEST(Decoder, AFreePlaceBesideTheMiddleOfAnOlderSheetIsFilledWhileANewerSheetHasRoom) {
  std::vector<IrregularPartType> parts;
  for (int i = 1; i <= 20; ++i) {
    parts.push_back(part("T" + std::to_string(i), rect(10, 20)));
    if (i == 10) parts.push_back(part("P", rect(10, 15)));
  }
  parts.push_back(part("B", rect(210, 10)));
  for (int i = 1; i <= 86; ++i) parts.push_back(part("X" + std::to_string(i), rect(5, 5)));
  auto project = project_with({stock("S", 210, 20)}, std::move(parts));
  // No offcut counts as reusable, so the newer sheet's open top row does not rank first for that.
  project.minimum_reusable_width = 1000;
  project.minimum_reusable_height = 1000;
  auto s = setup(std::move(project));
  // The parts in list order, each in its one orientation.
  IrregularDecodeOrder order;
  for (std::uint64_t i = 0; i < s.project.parts.size(); ++i) {
    order.instance_order.push_back(i);
    order.orientation_orders.push_back({0});
  }
  order.stock_order = {0};
  auto out = decode_irregular_order(s.project, s.prepared, order, 24, 0, s.cache, {});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->result.validation.valid);
  EXPECT_TRUE(out->result.unplaced_part_ids.empty());
  ASSERT_EQ(out->result.sheets.size(), 2u);
  const auto& older = out->result.sheets[0].placements;
  ASSERT_EQ(older.size(), 23u);
  EXPECT_EQ(older[10].part_instance_id, "P#1");
  EXPECT_EQ(older[10].translation, (Point{100, 0}));
  // The two that filled the hole came before the last parts that went to the newer sheet.
  const auto& newer = out->result.sheets[1].placements;
  ASSERT_EQ(newer.size(), 85u);
  const auto number = [](const PolygonPlacement& p) { return std::stoi(p.part_type_id.substr(1)); };
  for (std::size_t k = 21; k < 23; ++k) {
    EXPECT_EQ(older[k].part_type_id.substr(0, 1), "X");
    EXPECT_EQ(older[k].translation, (Point{100 + 5 * static_cast<std::int64_t>(k - 21), 15}));
    EXPECT_LT(number(older[k]), number(newer.back()));
  }
  EXPECT_GT(out->looks.walks_turned, 0u);
  expect_layout_sound(s.project, s.prepared, out->result);
}

// The first 1,615 parts of a heavy user's 4,000 small distinct pentagons at 128/0, a large order's
// first decode, on which the decoder that never turned a walk took more than the area bound (1) +
// 1 sheets: 3 sheets, 3,040,541 raw candidate poses and 2,270,402 exact collision queries. It is
// the smallest such prefix found, not the smallest there is: the search started at 1,000 parts and
// tried every 100th prefix from there, every 10th from 1,600 and each from 1,611. With the walk
// turned past fruitless looks' parts, the parts stay within one sheet of the bound, with at most
// half that work.
TEST(Decoder, ALargeFirstDecodeOfSmallDistinctPartsStaysWithinASheetOfItsAreaBound) {
  const auto project = estimate_orders::small_pentagons(1615);
  auto out = decode_irregular_baseline(project, 128, 0, {});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->result.validation.valid);
  EXPECT_TRUE(out->result.unplaced_part_ids.empty());
  const auto& m = out->result.metrics;
  const u128 sheet_area = u128{2998} * 1998 * 2;  // twice the usable area (a boundary clearance of 1)
  const std::uint64_t area_bound = static_cast<std::uint64_t>((m.placed_part_area_twice + sheet_area - 1) / sheet_area);
  EXPECT_EQ(area_bound, 1u);
  EXPECT_LE(m.used_sheet_count, area_bound + 1);
  EXPECT_LE(out->diagnostics.raw_candidate_poses, 3040541u / 2);
  EXPECT_LE(out->diagnostics.exact_collision_queries, 2270402u / 2);
}

// Orders whose first looks a small budget cuts, on fewer sheets than they took without the second
// look and with the walk never turned (in brackets; the forty squares took 2 with the second look
// alone), every copy placed and the layout sound on the true outlines. Each row pins how many
// copies a second look placed and how many walks turned, each on its own, so a second look or a
// turn that stops working fails its rows even where the other still keeps the sheets few.
TEST(Decoder, SecondLooksAndTurnedWalksKeepBudgetCutOrdersOnFewerSheets) {
  struct Row {
    const char* name;
    IrregularNestingProject project;
    std::uint64_t candidate_budget;
    std::uint64_t intersection_budget;
    std::uint64_t sheets;
    std::uint64_t second_placed;
    std::uint64_t walks_turned;
  };
  const Row rows[] = {
      {"six squares on 40 x 20, 5/0 (2)", project_with({stock("S", 40, 20)}, {part("P", rect(10, 10), 6)}), 5, 0, 1, 1,
       1},
      {"twelve squares on 100 x 100, 5/0 (3)", project_with({stock("S", 100, 100)}, {part("P", rect(10, 10), 12)}), 5,
       0, 1, 3, 3},
      {"forty squares on 100 x 100, 6/0 (7)", project_with({stock("S", 100, 100)}, {part("P", rect(10, 10), 40)}), 6, 0,
       1, 15, 15},
      // Orders with concave parts, where the second looks alone keep the sheets few.
      {"concave and convex, 32/0 (2)", concave_and_convex_mix(), 32, 0, 1, 2, 0},
      {"margins, spacing and two stocks, 6/0 (4)", margins_spacing_two_stocks(), 6, 0, 3, 3, 0},
      // A refined solve's first decode of an order of 25 copies or more, where the turned walks
      // alone keep the sheets few.
      {"200 distinct convex pentagons, 128/0 (4)", estimate_orders::distinct_convex(200), 128, 0, 1, 0, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = decode_irregular_baseline(row.project, row.candidate_budget, row.intersection_budget, {});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->result.validation.valid);
    EXPECT_TRUE(out->result.unplaced_part_ids.empty());
    EXPECT_EQ(out->result.metrics.used_sheet_count, row.sheets);
    EXPECT_EQ(out->looks.second_placed, row.second_placed);
    EXPECT_EQ(out->looks.walks_turned, row.walks_turned);
    // The pentagons' 20,000 pairs are left to the validator.
    if (row.project.parts.size() < 10) expect_layout_sound(row.project, *prepare_irregular_project(row.project), out->result);
  }
}

// Where no budget cuts a set, or every first look finds a pose, nothing looks again, no walk
// turns, and the layout and counters are those of the decoder before the second look, pinned here.
TEST(Decoder, DecodesThatNeverLookAgainKeepTheirLayouts) {
  struct Row {
    const char* name;
    IrregularNestingProject project;
    std::uint64_t candidate_budget;
    std::uint64_t intersection_budget;
    bool cut;
    std::uint64_t fingerprint;
  };
  const Row rows[] = {
      {"concave and convex, uncut", concave_and_convex_mix(), 20000, 4000, false, 0x439b8ed1d615c92fULL},
      {"margins, spacing and two stocks, uncut", margins_spacing_two_stocks(), 20000, 4000, false,
       0x976d0db31e81ae58ULL},
      {"generated small order, uncut", generated_preset(RandomFactoryPreset::small), 20000, 4000, false,
       0x3627e00103ea76d1ULL},
      {"generated medium order, uncut", generated_preset(RandomFactoryPreset::medium), 20000, 4000, false,
       0x5106ebe51ca9f946ULL},
      {"concave and convex, cut, every first look finds", concave_and_convex_mix(), 64, 0, true, 0x439b8ed1d615c92fULL},
      {"generated small order, cut, every first look finds", generated_preset(RandomFactoryPreset::small), 128, 0, true,
       0xfbaee5441f24feefULL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = decode_irregular_baseline(row.project, row.candidate_budget, row.intersection_budget, {});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->looks.cut_sets > 0, row.cut);
    EXPECT_EQ(out->looks.second_looks, 0u);
    EXPECT_EQ(out->looks.walks_turned, 0u);
    EXPECT_EQ(decode_fingerprint(*out), row.fingerprint) << std::hex << decode_fingerprint(*out);
  }
}

// A test clock that stands still until its reads pass a set count, then sets the cancel flag or
// jumps past the deadline: every stop test of a decode, the second look's too, ends it there.
using SecondLookClock = platform::testing::CountedClock<struct SecondLookTag>;

TEST(Decoder, TheSecondLookStopsAtItsStopTests) {
  auto s = setup(project_with({stock("S", 40, 20)}, {part("P", rect(10, 10), 6)}));
  const auto order = baseline_irregular_order(s.project, s.prepared);
  platform::CancelFlag flag{false};
  auto whole = decode_irregular_order(s.project, s.prepared, order, 5, 0, s.cache, SecondLookClock::stop_at_look(0));
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->looks.second_looks, 1u);
  const std::uint64_t full = SecondLookClock::readings;
  // Every read, those of the last copy's second look among them (its last work before the
  // closing test). A cancel set at the closing test's read comes too late for any test to see.
  for (const bool cancel : {false, true}) {
    for (std::uint64_t at = 0; at + (cancel ? 1 : 0) < full; ++at) {
      SCOPED_TRACE(std::string(cancel ? "cancel" : "deadline") + " after read " + std::to_string(at));
      const platform::Stop stop =
          cancel ? SecondLookClock::cancel_at_look(at + 1, flag) : SecondLookClock::stop_at_look(at + 1);
      auto out = decode_irregular_order(s.project, s.prepared, order, 5, 0, s.cache, stop);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message(), cancel ? "irregular decode cancelled" : "irregular decode budget exceeded");
      // A cancel is seen at the next test without reading the clock again.
      EXPECT_EQ(SecondLookClock::readings, at + 1);
    }
  }
}
