// The extreme-point decoder and entrance compaction on their worked examples.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "packing_box/random_factory.hpp"

#include "fixture.hpp"
#include "packing_box/compaction.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/validate.hpp"

namespace box_test {
namespace {

// The decode is checked first as a whole and then through a single placement search on a container
// filled by hand, which shows why the second copy goes beside the first and not on top of it.
TEST(ExtremePointDecoder, SecondCopyGoesBesideTheFirst) {
  const BoxProject p = two_box_order(EntranceFace::x_max);
  auto r = decode_packing_program(p, identity_packing_program(p), PackingStop{});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->algorithm, "extreme_points");
  EXPECT_TRUE(r->complete);
  ASSERT_EQ(r->containers.size(), 1u);
  ASSERT_EQ(r->containers[0].placements.size(), 2u);
  EXPECT_EQ(r->containers[0].placements[0].origin, (Dimensions{0, 0, 0}));
  EXPECT_EQ(r->containers[0].placements[1].origin, (Dimensions{0, 300, 0}));
  EXPECT_EQ(r->containers[0].placements[1].item, (ItemRef{"a", 1}));

  // The attempt itself: the points after the first copy, and the two keys that decide.
  OpenContainer c;
  // An empty container offers its origin as the only point. The memo entries are set before the
  // search is called, because the container here is not opened by the decoder.
  c.points = {{0, 0, 0}};
  c.memo.assign(6, {0, PlacementAttempt{}});
  SupportScratch scratch;
  const BoxItem& item = p.items[0];
  const Dimensions size{1000, 1000, 1000};
  PlacementAttempt first = find_extreme_point_placement(0, item, 0, c, size, 0, p.entrance, p.support, {}, scratch);
  ASSERT_TRUE(first.placed);
  EXPECT_EQ(first.origin, (Dimensions{0, 0, 0}));
  // These lines put the container in the state after the first copy: the box itself, its extents
  // as the load, and the points at its three far corners. The origin is still listed although the
  // first copy covers it, so the search has to reject it for overlap.
  c.boxes.push_back({0, 0, 0, 400, 300, 200});
  c.load = {400, 300, 200};
  c.points = {{0, 0, 0}, {0, 0, 200}, {0, 300, 0}, {400, 0, 0}};
  // The stamp moves on because the container's content changed; remembered attempts belong to the
  // content they were made for.
  ++c.memo_stamp;
  PlacementAttempt second = find_extreme_point_placement(0, item, 0, c, size, 0, p.entrance, p.support, {}, scratch);
  ASSERT_TRUE(second.placed);
  EXPECT_EQ(second.origin, (Dimensions{0, 300, 0}));
  // Beside the first copy the extents are 400 x 600 x 200, on top 400 x 300 x 400. Both make
  // 48,000,000, so the first three entries tie and the fourth decides, 0 against 200. Keys are
  // compared entry by entry and the smaller one wins.
  EXPECT_EQ(second.key, (std::array<std::uint64_t, 7>{0, 400, 48000000, 0, 300, 200, 0}));
  const std::array<std::uint64_t, 7> on_top{0, 400, 48000000, 200, 0, 400, 0};
  EXPECT_LT(second.key, on_top);
}

// Points short of room for every orientation are passed over, in y and z, and the points past
// the last one with room in x are not looked at: the room is the least over all orientations,
// so a point only the second or third orientation fits still gets its box.
TEST(ExtremePointDecoder, PointsWithoutRoomForAnyOrientationArePassedOver) {
  // Over the four orientations the smallest sizes are 100 in x, 100 in y and 200 in z. They come
  // from different orientations, so a point may have that room and still not fit a given one.
  const BoxItem item = box_type("b", {100, 200, 300}, 1, 1000,
                                {BoxOrientation::xyz, BoxOrientation::xzy, BoxOrientation::yxz, BoxOrientation::zxy});
  const Dimensions size{1000, 1000, 1000};
  struct Row {
    const char* name;
    std::vector<std::array<std::uint64_t, 3>> points;
    bool placed;
    Dimensions origin;
    BoxOrientation orientation;
  };
  // Points are listed by rising x, which is what lets the search stop at the first one with too
  // little room in x. In the third row, 800 leaves 200 in x and xyz fits, while 950 leaves 50 and
  // is too short for any orientation.
  const Row rows[] = {
      // Only yxz (200 x 100 x 300) and zxy (300 x 100 x 200) are 100 deep in y; yxz comes first.
      {"room in y for the third orientation", {{0, 0, 950}, {0, 850, 0}, {960, 0, 0}}, true, {0, 850, 0},
       BoxOrientation::yxz},
      // xzy (100 x 300 x 200) and zxy fit under 250 in z; zxy also fits the 150 left in y there.
      {"room in z for the second and the fourth", {{0, 0, 750}, {0, 850, 750}, {0, 950, 0}}, true, {0, 0, 750},
       BoxOrientation::xzy},
      {"room in x for the third point only", {{0, 0, 950}, {0, 950, 0}, {800, 0, 0}, {950, 0, 0}}, true,
       {800, 0, 0}, BoxOrientation::xyz},
      {"no room anywhere", {{0, 0, 950}, {0, 950, 0}, {950, 0, 0}}, false, {}, BoxOrientation::xyz},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenContainer c;
    c.points = row.points;
    c.memo.assign(6, {0, PlacementAttempt{}});
    SupportScratch scratch;
    // No boxes are placed and no support is asked for, so the container walls alone decide which
    // point and orientation are taken.
    const PlacementAttempt a = find_extreme_point_placement(0, item, 0, c, size, 0, std::nullopt,
                                                            SupportPolicy{SupportMode::none, 0}, {}, scratch);
    ASSERT_EQ(a.placed, row.placed);
    // The row's origin and orientation are only fillers when no placement is expected.
    if (!row.placed) continue;
    EXPECT_EQ(a.origin, row.origin);
    EXPECT_EQ(a.orientation, row.orientation);
  }
}

// A program must name each copy once, carry one gene per copy, list the container type and use a
// known rule. The rows break one of these at a time, and all of them get the same text.
TEST(ExtremePointDecoder, ProgramChecks) {
  const BoxProject p = two_box_order();
  struct Row {
    const char* name;
    PackingProgram program;
  };
  // The fields are sequence, orientation genes, container order and rule. The order has two copies
  // and one container type, so {0, 1}, {0, 0}, {0} with a rule below 12 would be accepted.
  const Row rows[] = {
      {"missing copy", {{0}, {0, 0}, {0}, 0}},
      {"repeated copy", {{0, 0}, {0, 0}, {0}, 0}},
      {"container left out", {{0, 1}, {0, 0}, {}, 0}},
      {"genes of another length", {{0, 1}, {0}, {0}, 0}},
      {"rule 12", {{0, 1}, {0, 0}, {0}, 12}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = decode_packing_program(p, row.program, PackingStop{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid packing program");
  }
  // The flag is set before the decode starts, so even a valid order and program end as
  // interrupted.
  platform::CancelFlag cancel{true};
  auto stopped = decode_packing_program(p, identity_packing_program(p),
                                        PackingStop::borrowing(cancel));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "Packing interrupted");
  BoxProject bad = p;
  // The order is checked too, and its own text comes back instead of the one for a bad program.
  bad.unit = "in";
  auto refused = decode_packing_program(bad, identity_packing_program(bad), PackingStop{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Only schema 1 / box_3d / mm is supported");
}

TEST(ExtremePointDecoder, GenesRotationsAndContainers) {
  BoxProject p = two_box_order(std::nullopt);
  // Three allowed orientations, so a gene is reduced modulo 3 to choose which of them is tried
  // first.
  p.items = {box_type("a", {100, 200, 300}, 1, 5, {BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx})};
  PackingProgram prog = identity_packing_program(p);
  prog.orientation_genes = {7};  // 7 mod 3 = 1: "yxz" first
  auto r = decode_packing_program(p, prog, PackingStop{});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->containers[0].placements[0].orientation, BoxOrientation::yxz);

  // A cube offers one candidate: the first orientation in rotation order is recorded.
  p.items = {box_type("cube", {100, 100, 100}, 1, 5, {BoxOrientation::zxy, BoxOrientation::xyz})};
  r = decode_packing_program(p, identity_packing_program(p), PackingStop{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->containers[0].placements[0].orientation, BoxOrientation::zxy);

  // Too large for every container: unplaced, and the decode still succeeds.
  p.items = {box_type("big", {2000, 10, 10}, 2, 5), box_type("ok", {10, 10, 10}, 1, 5)};
  // The program is built again because it belongs to the order's copies: there are three now, and
  // a program for one copy would be refused. The side of 2000 exceeds the container in any
  // rotation, so both copies of `big` are left over.
  r = decode_packing_program(p, identity_packing_program(p), PackingStop{});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->unplaced, (std::vector<ItemRef>{{"big", 0}, {"big", 1}}));

  // A container that carries no weight takes only weightless boxes.
  p.items = {box_type("heavy", {10, 10, 10}, 1, 1), box_type("light", {10, 10, 10}, 1, 0)};
  // Even 1 gram is over this limit, while a box of 0 grams stays within it. The heavy box comes
  // first in the sequence and must not keep the light one from being placed.
  p.containers[0].max_weight_grams = 0;
  r = decode_packing_program(p, identity_packing_program(p), PackingStop{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->unplaced, (std::vector<ItemRef>{{"heavy", 0}}));
  EXPECT_EQ(r->containers[0].placements[0].item.item_id, "light");

  // Support none: a box may stay on a raised extreme point.
  p.containers[0].max_weight_grams = 1000;
  p.support.mode = SupportMode::none;
  p.items = {box_type("a", {10, 10, 10}, 2, 1)};
  prog = identity_packing_program(p);
  // The container is large enough for both boxes on the floor, so a raised point is allowed here
  // but loses on its height.
  prog.rule = 1;  // score mode 1 without entrance: lowest z first, so the second copy goes beside
  r = decode_packing_program(p, prog, PackingStop{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->containers[0].placements[1].origin.z, 0u);
}

// The two boxes need two containers, and the result lists them in the order in which they were
// opened.
TEST(ExtremePointDecoder, FirstFitTakesTheEarliestContainer) {
  BoxProject p = two_box_order(std::nullopt);
  p.containers = {container_type("small", {100, 100, 100}, 1), container_type("large", {1000, 1000, 1000}, 1)};
  p.items = {box_type("wide", {200, 100, 100}, 1, 1), box_type("cube", {100, 100, 100}, 1, 1)};
  PackingProgram prog = identity_packing_program(p);
  // The cube goes first and fills `small` exactly. `wide` has a side of 200 and cannot enter a
  // container of 100 in any rotation, so `large` is opened for it.
  prog.sequence = {1, 0};
  prog.container_order = {0, 1};
  prog.rule = 6;
  auto r = decode_packing_program(p, prog, PackingStop{});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->containers.size(), 2u);
  EXPECT_EQ(r->containers[0].container_id, "small");
  EXPECT_EQ(r->containers[1].container_id, "large");
}

// Decodes the same order with the entrance on the high face and on the low one. The layouts must
// be reflections of each other, with the same boxes, orientations and containers in the same
// sequence.
TEST(ExtremePointDecoder, LowEntranceMirrorsTheHighOne) {
  BoxProject p = two_box_order(EntranceFace::x_max);
  p.items = {box_type("a", {300, 200, 100}, 5, 1, {BoxOrientation::xyz, BoxOrientation::yxz}),
             box_type("b", {250, 250, 400}, 3, 1)};
  for (const auto face : {EntranceFace::x_min, EntranceFace::y_min}) {
    const EntranceFace high = face == EntranceFace::x_min ? EntranceFace::x_max : EntranceFace::y_max;
    p.entrance = high;
    auto a = decode_packing_program(p, identity_packing_program(p), PackingStop{});
    p.entrance = face;
    auto b = decode_packing_program(p, identity_packing_program(p), PackingStop{});
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->containers.size(), b->containers.size());
    for (std::size_t k = 0; k < a->containers.size(); ++k) {
      for (std::size_t i = 0; i < a->containers[k].placements.size(); ++i) {
        const Placement& pa = a->containers[k].placements[i];
        const Placement& pb = b->containers[k].placements[i];
        // The mirrored origin depends on the size along the axis after rotation, not on the size
        // in the order: the `a` box is 300 long in x as xyz but 200 as yxz.
        const Dimensions e = rotated(p.items[pa.item.item_id == "a" ? 0 : 1].dimensions, pa.orientation);
        EXPECT_EQ(pa.orientation, pb.orientation);
        // The origin is the low corner, so the reflection subtracts the size as well: a box 300
        // long at x = 0 lands at 1000 - 300 - 0 = 700.
        if (face == EntranceFace::x_min) EXPECT_EQ(pb.origin.x, 1000 - e.x - pa.origin.x);
        else EXPECT_EQ(pb.origin.y, 1000 - e.y - pa.origin.y);
      }
    }
  }
}

// Wraps the placements as copy 0 of container `c`, the type that the orders in these tests offer.
std::vector<PackedContainer> one_container(std::vector<Placement> placements) {
  return {PackedContainer{"c", 0, std::move(placements)}};
}

// Boxes slide away from the entrance to the opposite wall and, across it, towards 0. Heights stay
// as they are, and placements keep their place in the list, so the checks can address a box by its
// index.
TEST(EntranceCompaction, Examples) {
  BoxProject p = two_box_order(EntranceFace::x_max);
  p.items = {box_type("a", {200, 100, 100}, 3, 1)};
  // With the entrance at x = 1000 the box goes 300 back to x = 0 and also 400 sideways to y = 0.
  auto c = one_container({Placement{{"a", 0}, BoxOrientation::xyz, {300, 400, 0}}});
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c[0].placements[0].origin, (Dimensions{0, 0, 0}));

  // The far wall is now at x = 1000, so the box of length 200 stops at 800.
  p.entrance = EntranceFace::x_min;
  c = one_container({Placement{{"a", 0}, BoxOrientation::xyz, {300, 0, 0}}});
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c[0].placements[0].origin, (Dimensions{800, 0, 0}));

  // Here y is the depth: the box of 100 stops at y = 900 and moves sideways in x to 0.
  p.entrance = EntranceFace::y_min;
  c = one_container({Placement{{"a", 0}, BoxOrientation::xyz, {300, 300, 0}}});
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c[0].placements[0].origin, (Dimensions{0, 900, 0}));

  // One box resting on two that stand apart: the three move as one by the smallest distance.
  p.entrance = EntranceFace::x_max;
  p.items = {box_type("leg", {100, 100, 100}, 2, 1), box_type("top", {300, 100, 50}, 1, 1)};
  // The free distances to the wall are 500 and 700. Moving both legs by 500 keeps them 200 apart,
  // so `top` still rests on both; moving them one by one would pull a leg from under it.
  c = one_container({Placement{{"leg", 0}, BoxOrientation::xyz, {500, 0, 0}},
                     Placement{{"leg", 1}, BoxOrientation::xyz, {700, 0, 0}},
                     Placement{{"top", 0}, BoxOrientation::xyz, {500, 0, 100}}});
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c[0].placements[0].origin, (Dimensions{0, 0, 0}));
  EXPECT_EQ(c[0].placements[1].origin, (Dimensions{200, 0, 0}));
  EXPECT_EQ(c[0].placements[2].origin, (Dimensions{0, 0, 100}));

  // Two floor boxes one behind the other: the nearer moves to the wall, the other to it.
  p.items = {box_type("a", {200, 100, 100}, 2, 1)};
  // The list holds the box farther from the wall first, so the result may not depend on the list
  // order. The box at x = 300 goes to 0, and the other stops at its end, x = 200.
  c = one_container({Placement{{"a", 0}, BoxOrientation::xyz, {600, 50, 0}},
                     Placement{{"a", 1}, BoxOrientation::xyz, {300, 0, 0}}});
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c[0].placements[1].origin, (Dimensions{0, 0, 0}));
  EXPECT_EQ(c[0].placements[0].origin, (Dimensions{200, 0, 0}));

  // A box whose top is level with another's bottom does not block it.
  p.items = {box_type("low", {200, 100, 100}, 1, 1), box_type("high", {200, 100, 100}, 1, 1)};
  // `low` ends at z = 100 where `high` begins, so they share no height and `high` can slide above
  // it. `high` rests on nothing at the start, which this function does not report: it moves a
  // layout and leaves validity to the result check.
  c = one_container({Placement{{"low", 0}, BoxOrientation::xyz, {0, 500, 0}},
                     Placement{{"high", 0}, BoxOrientation::xyz, {400, 500, 100}}});
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c[0].placements[1].origin, (Dimensions{0, 0, 100}));

  // Already compact: nothing moves. Without an entrance: nothing moves either.
  c = one_container({Placement{{"low", 0}, BoxOrientation::xyz, {0, 0, 0}}});
  auto before = c;
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c, before);
  p.entrance.reset();
  // This box would move on both axes if an entrance were set, so an unchanged layout means that
  // compaction did nothing.
  c = one_container({Placement{{"low", 0}, BoxOrientation::xyz, {300, 300, 0}}});
  before = c;
  ASSERT_TRUE(compact_box_layout(p, c, {}).has_value());
  EXPECT_EQ(c, before);

  // A set cancel flag: interrupted, nothing changed.
  p.entrance = EntranceFace::x_max;
  platform::CancelFlag cancel{true};
  // The layout is still the one at 300, 300 and the entrance is back, so there was something to
  // move and the comparison below does test that an interrupted call leaves it alone.
  auto s = compact_box_layout(p, c, PackingStop::borrowing(cancel));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Packing interrupted");
  EXPECT_EQ(c, before);
}

// Compaction has one error text; a layout of another order is a broken precondition. A result of
// another order reaches compaction only through validation, which names what is wrong.
TEST(EntranceCompaction, OnlyInterruptionIsAnError) {
  // Separates two kinds of failure: names missing from the order make the layout function throw,
  // while the result function returns the texts of the validation.
  BoxProject p = two_box_order(EntranceFace::x_max);
  p.items = {box_type("a", {200, 100, 100}, 1, 1)};
  auto unknown_container = std::vector<PackedContainer>{
      PackedContainer{"elsewhere", 0, {Placement{{"a", 0}, BoxOrientation::xyz, {300, 0, 0}}}}};
  EXPECT_THROW((void)compact_box_layout(p, unknown_container, {}), std::logic_error);
  auto unknown_box = one_container({Placement{{"zz", 0}, BoxOrientation::xyz, {300, 0, 0}}});
  EXPECT_THROW((void)compact_box_layout(p, unknown_box, {}), std::logic_error);
  BoxResult r = assemble_box_result(p, one_container({Placement{{"a", 0}, BoxOrientation::xyz, {300, 0, 0}}}), {},
                                    "native_box_tree");
  ASSERT_TRUE(r.validation.valid);
  // Only the container's name is changed after the result was valid, so the refusal comes from
  // this name and not from the layout.
  r.containers[0].container_id = "elsewhere";
  const auto refused = compact_box_result(p, r, {});
  ASSERT_FALSE(refused.has_value());
  const Validation check = validate_box_result(p, r, true);
  ASSERT_FALSE(check.valid);
  // The refusal is compared with the joined texts of a separate validation, so it stays right when
  // the wording changes.
  EXPECT_EQ(refused.error().message(), join_errors(check.errors));
}

// Compaction of a whole result validates it, moves the boxes and assembles it again, so that the
// metrics belong to the new positions while the algorithm name is carried over.
TEST(EntranceCompaction, ResultIsReassembled) {
  BoxProject p = two_box_order(EntranceFace::x_max);
  BoxResult r = assemble_box_result(p,
                                    one_container({Placement{{"a", 0}, BoxOrientation::xyz, {500, 500, 0}},
                                                   Placement{{"a", 1}, BoxOrientation::xyz, {100, 0, 0}}}),
                                    {}, "native_box_tree");
  ASSERT_TRUE(r.validation.valid);
  auto c = compact_box_result(p, r, {});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->algorithm, "native_box_tree");
  EXPECT_EQ(c->containers[0].placements[1].origin, (Dimensions{0, 0, 0}));
  // The box slides from x = 500 to 0 and then from y = 500 to 300, where it meets the other one,
  // which ends at 300.
  EXPECT_EQ(c->containers[0].placements[0].origin, (Dimensions{0, 300, 0}));
  // Both boxes now end at x = 400, which leaves 600 x 1000 x 1000 mm³ free at the entrance.
  EXPECT_EQ(c->metrics.entrance_free_volume, std::optional<std::uint64_t>(600000000));
  r.containers[0].placements[0].origin.z = 300;  // floating
  // The metrics are made to fit the raised box, so missing support is the only thing wrong with
  // the result.
  r.metrics = compute_packing_metrics(p, r.containers);
  auto refused = compact_box_result(p, r, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Item base is not fully supported");
}

}  // namespace
}  // namespace box_test

namespace box_test {
namespace {

// Decodes the same twelve programs in one thread and in three and expects equal results. It would
// fail if decodes shared state that can change, such as scratch space or a memo kept between
// calls.
TEST(ExtremePointDecoder, ThreadsDecodingOneOrderAgreeWithOneThread) {
  RandomOptions o{9, 80, {1200, 800, 1000}, RandomScenario::mixed, std::nullopt, EntranceFace::y_max};
  const BoxProject order = *build_random_box_project(o);
  std::vector<PackingProgram> programs;
  // A fixed seed makes the shuffles the same on each run with the same library.
  std::mt19937_64 rng(3);
  for (int k = 0; k < 12; ++k) {
    PackingProgram p = identity_packing_program(order);
    std::shuffle(p.sequence.begin(), p.sequence.end(), rng);
    // Runs through rules 0 to 11, the last one before the refused 12, with a different shuffle for
    // each.
    p.rule = static_cast<std::uint8_t>(k);
    programs.push_back(std::move(p));
  }
  std::vector<BoxResult> serial;
  for (const auto& p : programs) serial.push_back(*decode_packing_program(order, p, PackingStop{}));
  // Sized before the threads start, so the vector does not move while they write into it.
  std::vector<BoxResult> parallel(programs.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The loop counter is captured by value because it changes while the threads run; the rest is
    // shared by reference and outlives them, since they are joined in this function.
    threads.emplace_back([&, t] {
      // The stride of 3 gives each thread its own slots, for example 1, 4, 7 and 10 for thread 1.
      // No two threads write to the same result, so no lock is needed.
      for (std::size_t k = static_cast<std::size_t>(t); k < programs.size(); k += 3) {
        parallel[k] = *decode_packing_program(order, programs[k], PackingStop{});
      }
    });
  }
  // Joining comes before the comparison, which would otherwise read results that are still being
  // written.
  for (auto& t : threads) t.join();
  EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace box_test
