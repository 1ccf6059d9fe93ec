// A job's first decode keeps what a stop found: cut at its k-th look, for every k, it gives a
// checked layout of the boxes placed by then, exactly where the decode placed them before any
// compaction, with every other copy unplaced; cut during the compaction, the layout as placed.
// A search's decode (the plain call) still keeps nothing. The looks are counted on the stop's
// clock, so nothing here depends on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nesting_core/nesting_error.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validate.hpp"
#include "platform/testing/counted_clock.hpp"

namespace box_test {
namespace {

using KeptDecodeClock = platform::testing::CountedClock<struct KeptDecodeClockTag>;

// 30 generated copies of mixed sizes under partial-base support 60, in two containers, and last,
// when `unplaceable`, two copies that fit no container at all.
BoxProject kept_decode_order(std::optional<EntranceFace> entrance, bool unplaceable = true) {
  RandomOptions o;
  o.seed = 1;
  o.item_count = 30;
  o.container = {1200, 1000, 1000};
  o.scenario = RandomScenario::mixed;
  o.entrance = entrance;
  BoxProject p = build_random_box_project(o).value_or(BoxProject{});
  p.entrance = entrance;  // the factory gives one of its own when none is asked for
  p.support = {SupportMode::partial_base, 60};
  if (unplaceable) {
    p.items.push_back(box_type("long", {1300, 100, 100}, 2, 1000, {BoxOrientation::xyz, BoxOrientation::yxz}));
  }
  return p;
}

// The placements of `cut`, container by container, are the first ones of the same container of
// `reference`, in the same order and at the same places.
::testing::AssertionResult placed_as_in(const BoxResult& cut, const BoxResult& reference) {
  if (cut.containers.size() > reference.containers.size()) return ::testing::AssertionFailure() << "more containers";
  for (std::size_t c = 0; c < cut.containers.size(); ++c) {
    const PackedContainer& got = cut.containers[c];
    const PackedContainer& want = reference.containers[c];
    if (got.container_id != want.container_id || got.copy_index != want.copy_index) {
      return ::testing::AssertionFailure() << "container " << c << " differs";
    }
    if (got.placements.size() > want.placements.size()) return ::testing::AssertionFailure() << "more boxes in " << c;
    for (std::size_t k = 0; k < got.placements.size(); ++k) {
      if (!(got.placements[k] == want.placements[k])) {
        return ::testing::AssertionFailure() << "box " << k << " of container " << c << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::uint64_t placed_boxes(const BoxResult& r) {
  std::uint64_t n = 0;
  for (const auto& c : r.containers) n += c.placements.size();
  return n;
}

TEST(KeptFirstDecode, ACutAtAnyLookKeepsTheBoxesPlacedWhereTheDecodePlacedThem) {
  struct Row {
    const char* name;
    std::optional<EntranceFace> entrance;
    std::uint8_t rule;
    bool unplaceable;
  };
  // Without an entrance the last look is the one after the last copy's attempts, which the two
  // unplaceable copies make a look that changes nothing.
  const Row rows[] = {
      {"no entrance, best container", std::nullopt, 0, true},
      {"entrance x_max, best container", EntranceFace::x_max, 0, true},
      {"entrance x_max, every copy placed", EntranceFace::x_max, 1, false},
      {"entrance x_min, first fit", EntranceFace::x_min, 10, true},
      {"entrance y_max, rank last", EntranceFace::y_max, 4, false},
      {"entrance y_max, rank last, two unplaceable", EntranceFace::y_max, 4, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const BoxProject p = kept_decode_order(row.entrance, row.unplaceable);
    PackingProgram program = identity_packing_program(p);
    program.rule = row.rule;
    const std::uint64_t copies = total_box_copies(p);
    const std::uint64_t fitting = copies - (row.unplaceable ? 2 : 0);

    auto whole = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(0), AtStop::keep_placed);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_EQ(whole->cut_short, platform::StopCause::none);
    const std::uint64_t looks = KeptDecodeClock::readings.load();
    // Kept or not, a decode that no stop cuts is the one decode.
    auto plain = decode_packing_program(p, program, PackingStop{});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(whole->result, *plain);
    ASSERT_EQ(placed_boxes(whole->result), fitting);

    // The layout before compaction: the decode cut at its last look, which compaction takes (one
    // at least per container); without an entrance, compaction moves nothing.
    auto before = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(looks), AtStop::keep_placed);
    ASSERT_TRUE(before.has_value()) << before.error().message();
    EXPECT_EQ(before->cut_short, platform::StopCause::deadline);
    EXPECT_TRUE(before->result.validation.valid);
    EXPECT_EQ(before->result.unplaced, whole->result.unplaced);
    EXPECT_EQ(placed_boxes(before->result), fitting);
    EXPECT_EQ(before->result.complete, !row.unplaceable);
    if (row.entrance) {
      EXPECT_NE(before->result.containers, whole->result.containers) << "compaction moved nothing here";
    } else {
      EXPECT_EQ(before->result, whole->result);
    }
    const BoxResult& reference = before->result;

    std::uint64_t last_placed = 0;
    bool placed_any = false;
    for (std::uint64_t k = 1; k <= looks; ++k) {
      SCOPED_TRACE(k);
      auto cut = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(k), AtStop::keep_placed);
      // A search's decode keeps nothing at the same look.
      auto dropped = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(k));
      ASSERT_FALSE(dropped.has_value());
      EXPECT_EQ(dropped.error().message(), "Packing interrupted");
      if (!cut.has_value()) {
        // Only before the first box: the limit's text.
        EXPECT_FALSE(placed_any);
        EXPECT_EQ(cut.error().message(), nesting_core::kTimeLimitTooShortText);
        continue;
      }
      placed_any = true;
      const BoxResult& r = cut->result;
      EXPECT_EQ(cut->cut_short, platform::StopCause::deadline);
      EXPECT_TRUE(r.validation.valid) << join_errors(r.validation.errors);
      EXPECT_EQ(validate_box_result(p, r, true), r.validation);
      EXPECT_EQ(r.algorithm, "extreme_points");
      const std::uint64_t placed = placed_boxes(r);
      EXPECT_EQ(placed + r.unplaced.size(), copies);
      EXPECT_EQ(r.metrics.packed_items, placed);
      EXPECT_GE(placed, last_placed);
      last_placed = placed;
      EXPECT_TRUE(placed_as_in(r, reference));
      // Cut among the placements it is incomplete; cut once every box that fits was placed, or
      // during the compaction, it is the layout as placed, complete when the decode left it so.
      if (placed == fitting) {
        EXPECT_EQ(r, reference);
      } else {
        EXPECT_FALSE(r.complete);
      }
    }
    EXPECT_TRUE(placed_any);
    EXPECT_EQ(last_placed, fitting);
  }
}

// The same cuts by a cancel: the layout placed by then, its cause the cancel; a cancel already set
// keeps nothing ("Packing interrupted"), and a deadline already passed gives the limit's text.
TEST(KeptFirstDecode, ACancelKeepsWhatWasPlacedAndAStopBeforeTheFirstBoxKeepsNothing) {
  const BoxProject p = kept_decode_order(EntranceFace::x_max);
  const PackingProgram program = identity_packing_program(p);
  auto whole = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(0), AtStop::keep_placed);
  ASSERT_TRUE(whole.has_value());
  const std::uint64_t looks = KeptDecodeClock::readings.load();
  platform::CancelFlag cancel{false};
  // The first copy takes looks 1 to 4 (before it, two in its attempt, after it).
  for (const std::uint64_t k : {std::uint64_t{4}, looks / 2, looks - 1}) {
    SCOPED_TRACE(k);
    auto by_deadline = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(k + 1), AtStop::keep_placed);
    ASSERT_TRUE(by_deadline.has_value()) << by_deadline.error().message();
    // The flag is set at look k and seen at the next one, where the deadline above passes.
    auto cut = decode_packing_program(p, program, KeptDecodeClock::cancel_at_look(k, cancel), AtStop::keep_placed);
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    EXPECT_EQ(cut->cut_short, platform::StopCause::cancel);
    EXPECT_TRUE(cut->result.validation.valid);
    EXPECT_EQ(cut->result, by_deadline->result);
  }
  cancel.store(true);
  auto cancelled = decode_packing_program(p, program, PackingStop::borrowing(cancel), AtStop::keep_placed);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "Packing interrupted");
  auto late = decode_packing_program(p, program, KeptDecodeClock::stop_at_look(1), AtStop::keep_placed);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "the time limit was too short to find a first layout");
  // A first copy that fits nowhere is no box placed either.
  PackingProgram long_first = program;
  std::rotate(long_first.sequence.begin(), long_first.sequence.end() - 2, long_first.sequence.end());
  auto unplaceable = decode_packing_program(p, long_first, KeptDecodeClock::stop_at_look(2), AtStop::keep_placed);
  ASSERT_FALSE(unplaceable.has_value());
  EXPECT_EQ(unplaceable.error().message(), nesting_core::kTimeLimitTooShortText);
}

}  // namespace
}  // namespace box_test
