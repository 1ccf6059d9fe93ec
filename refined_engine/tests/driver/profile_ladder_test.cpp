// The profile ladder: the order of its runs, the best kept under the order, ties to the larger
// profile, failures and the stop between runs.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "refined_engine/driver/profile_ladder.hpp"

namespace {

// Each rung's outcome: a score (higher ranks better) or a failure text.
using LadderOutcome = std::expected<std::pair<int, int>, std::string>;  // (score, rank that made it)

struct Ladder {
  std::vector<LadderOutcome> rungs;
  bool stop_after_first = false;
  std::vector<int> ran;

  LadderOutcome climb(std::uint8_t rank) {
    return refined_engine::run_profile_ladder(
        rank,
        [&](std::uint8_t r) {
          ran.push_back(r);
          return rungs[r];
        },
        [](const auto& a, const auto& b) { return a.first > b.first; },
        [&] { return stop_after_first; });
  }
};

TEST(ProfileLadder, KeepsTheBestOfTheSmallerProfilesAndTheOwn) {
  struct LadderCase {
    const char* name;
    std::vector<LadderOutcome> rungs;
    std::uint8_t rank;
    LadderOutcome expected;
    std::vector<int> ran;
  };
  const auto fail = [](const char* t) { return LadderOutcome(std::unexpected(std::string(t))); };
  const LadderCase cases[] = {
      {"smallest alone", {LadderOutcome({3, 0})}, 0, LadderOutcome({3, 0}), {0}},
      {"larger better", {LadderOutcome({3, 0}), LadderOutcome({5, 1}), LadderOutcome({7, 2})}, 2, LadderOutcome({7, 2}), {0, 1, 2}},
      {"strong worse than standard", {LadderOutcome({3, 0}), LadderOutcome({6, 1}), LadderOutcome({4, 2})}, 2, LadderOutcome({6, 1}), {0, 1, 2}},
      {"tie to the larger", {LadderOutcome({3, 0}), LadderOutcome({3, 1})}, 1, LadderOutcome({3, 1}), {0, 1}},
      {"failure keeps the best", {LadderOutcome({3, 0}), fail("cancelled")}, 1, LadderOutcome({3, 0}), {0, 1}},
      {"every run fails: the last failure", {fail("a"), fail("b")}, 1, fail("b"), {0, 1}},
      {"a later run recovers", {fail("a"), LadderOutcome({2, 1})}, 1, LadderOutcome({2, 1}), {0, 1}},
      {"rungs above the rank never run", {LadderOutcome({1, 0}), LadderOutcome({9, 1}), LadderOutcome({9, 2})}, 1, LadderOutcome({9, 1}), {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ladder l{c.rungs};
    EXPECT_EQ(l.climb(c.rank), c.expected);
    EXPECT_EQ(l.ran, c.ran);
  }
}

TEST(ProfileLadder, AStopEndsTheLadderOnceAResultExists) {
  Ladder l{{LadderOutcome({3, 0}), LadderOutcome({5, 1}), LadderOutcome({7, 2})}, true};
  EXPECT_EQ(l.climb(2), LadderOutcome({3, 0}));
  EXPECT_EQ(l.ran, (std::vector<int>{0}));
  // Without a result the next rung still runs (it reports the stop itself).
  Ladder none{{LadderOutcome(std::unexpected(std::string("x"))), LadderOutcome({5, 1})}, true};
  EXPECT_EQ(none.climb(1), LadderOutcome({5, 1}));
  EXPECT_EQ(none.ran, (std::vector<int>{0, 1}));
}

}  // namespace
