// The result check on a decode's or a search's way reads the stop as it goes: a stop that holds
// from its k-th look on ends the check at exactly that look with "Packing interrupted", whatever k
// is, and keeps nothing; a stop that never holds changes nothing. The looks are counted on the
// stop's clock, so nothing here depends on time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "packing_box/compaction.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/pair_check.hpp"
#include "packing_box/validate.hpp"
#include "platform/testing/counted_clock.hpp"

namespace box_test {
namespace {

using CheckStopClock = platform::testing::CountedClock<struct CheckStopClockTag>;

// nx × ny × nz boxes of 10 × 10 × 10 under partial support in each of `copies` containers; with
// `faults`, a box in the middle of the last container's list rests on nothing and its last one
// overlaps its first.
BoxResult grid_result(BoxProject& p, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, bool faults,
                      std::uint64_t copies = 1) {
  p = two_box_order(std::nullopt);
  p.support = {SupportMode::partial_base, 80};
  p.items = {box_type("a", {10, 10, 10}, nx * ny * nz * copies, 1)};
  p.containers = {container_type("c", {10 * nx, 10 * ny, 10 * nz + 20}, copies, 1000, 1'000'000'000)};
  std::vector<PackedContainer> packed;
  std::uint64_t copy = 0;
  for (std::uint64_t k = 0; k < copies; ++k) {
    PackedContainer pc{"c", k, {}};
    for (std::uint64_t z = 0; z < nz; ++z)
      for (std::uint64_t y = 0; y < ny; ++y)
        for (std::uint64_t x = 0; x < nx; ++x) pc.placements.push_back({{"a", copy++}, BoxOrientation::xyz, {10 * x, 10 * y, 10 * z}});
    packed.push_back(std::move(pc));
  }
  if (faults) {
    auto& last = packed.back().placements;
    last[last.size() / 2].origin.z = 10 * nz + 5;
    last.back().origin = {3, 3, 3};
  }
  return assemble_box_result(p, packed, {}, "extreme_points");
}

// One container of 4,000 boxes (the sweeps) and 80 of 50 (the pairwise form): either form looks
// at the stop as it goes.
TEST(ResultCheckStop, EndsAtEveryLookAndKeepsNothing) {
  struct Shape {
    std::uint64_t nx, ny, nz, copies;
  };
  for (const Shape shape : {Shape{20, 20, 10, 1}, Shape{5, 5, 2, 80}}) {
    for (const bool faults : {false, true}) {
      SCOPED_TRACE(std::string(faults ? "a faulty packing" : "a valid packing") + " in " + std::to_string(shape.copies) +
                   " containers");
      BoxProject p;
      const BoxResult r = grid_result(p, shape.nx, shape.ny, shape.nz, faults, shape.copies);
      ASSERT_EQ(r.validation.valid, !faults);
      auto whole = validate_box_result(p, r, true, CheckStopClock::stop_at_look(0));
      ASSERT_TRUE(whole.has_value());
      EXPECT_EQ(*whole, r.validation);
      const std::uint64_t looks = CheckStopClock::readings;
      // Once when it starts and at least once every kStepsPerLook boxes of its two walks over them.
      EXPECT_GE(looks, 1 + 2 * 4000 / CheckLook::kStepsPerLook);
      for (std::uint64_t k = 1; k <= looks; ++k) {
        SCOPED_TRACE(k);
        auto cut = validate_box_result(p, r, true, CheckStopClock::stop_at_look(k));
        ASSERT_FALSE(cut.has_value());
        EXPECT_EQ(cut.error().message(), "Packing interrupted");
        EXPECT_EQ(CheckStopClock::readings.load(), k);  // it ended at the look that saw the stop
      }
      auto late = validate_box_result(p, r, true, CheckStopClock::stop_at_look(looks + 1));
      ASSERT_TRUE(late.has_value());
      EXPECT_EQ(*late, r.validation);
    }
  }
}

TEST(ResultCheckStop, ACancelEndsItAtItsFirstLook) {
  BoxProject p;
  const BoxResult r = grid_result(p, 4, 4, 2, false);
  const platform::CancelFlag cancel{true};
  CheckStopClock::arm_held(0);
  const auto stop = PackingStop::borrowing(cancel, CheckStopClock::deadline(), &CheckStopClock::now);
  auto cut = validate_box_result(p, r, true, stop);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "Packing interrupted");
  EXPECT_EQ(CheckStopClock::readings.load(), 0u);  // a set cancel wins before the clock is read
  auto assembled = assemble_box_result(p, r.containers, r.unplaced, "x", stop);
  ASSERT_FALSE(assembled.has_value());
  EXPECT_EQ(assembled.error().message(), "Packing interrupted");
  // The checks without a stop (the drawing, the certificate reader) know no cancel.
  EXPECT_TRUE(validate_box_result(p, r, true).valid);
}

TEST(ResultCheckStop, AssemblyWithAStopThatNeverHoldsIsTheAssembly) {
  BoxProject p;
  for (const bool faults : {false, true}) {
    const BoxResult r = grid_result(p, 6, 5, 3, faults);
    auto assembled = assemble_box_result(p, r.containers, r.unplaced, "extreme_points", CheckStopClock::stop_at_look(0));
    ASSERT_TRUE(assembled.has_value());
    EXPECT_EQ(*assembled, r);
  }
}

// The decode's closing check reads the decode's stop: a stop that first holds at any of the
// check's looks (the decode's last ones) fails the decode as a stop in its placements does.
TEST(ResultCheckStop, TheDecodesCheckReadsTheDecodesStop) {
  BoxProject p = two_box_order(std::nullopt);
  p.items = {box_type("a", {10, 10, 10}, 1500, 1)};
  p.containers = {container_type("c", {150, 100, 100}, 1, 1000, 1'000'000'000)};
  auto whole = decode_packing_program(p, identity_packing_program(p), CheckStopClock::stop_at_look(0));
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  ASSERT_EQ(whole->metrics.packed_items, 1500u);
  const std::uint64_t decode_looks = CheckStopClock::readings;
  ASSERT_TRUE(validate_box_result(p, *whole, true, CheckStopClock::stop_at_look(0)).has_value());
  const std::uint64_t check_looks = CheckStopClock::readings;
  ASSERT_GE(check_looks, 2u);
  ASSERT_GT(decode_looks, check_looks);
  for (std::uint64_t k = decode_looks - check_looks + 1; k <= decode_looks; ++k) {
    SCOPED_TRACE(k);
    auto cut = decode_packing_program(p, identity_packing_program(p), CheckStopClock::stop_at_look(k));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "Packing interrupted");
  }
  auto late = decode_packing_program(p, identity_packing_program(p), CheckStopClock::stop_at_look(decode_looks + 1));
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, *whole);
  // Compaction checks the result it is given and the one it makes, both under its stop.
  auto compacted = compact_box_result(p, *whole, CheckStopClock::stop_at_look(0));
  ASSERT_TRUE(compacted.has_value());
  const std::uint64_t compact_looks = CheckStopClock::readings;
  for (const std::uint64_t k : {std::uint64_t{1}, check_looks, compact_looks}) {
    SCOPED_TRACE(k);
    auto cut = compact_box_result(p, *whole, CheckStopClock::stop_at_look(k));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "Packing interrupted");
  }
}

}  // namespace
}  // namespace box_test
