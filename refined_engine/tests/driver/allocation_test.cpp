// Hot-loop buffers: the move ranking of every local step reuses its working lists.
#include <gtest/gtest.h>

#include "platform/testing/allocation_counter.hpp"
#include "toy_problem.hpp"

namespace {

using Moves = std::vector<refined_engine::ScoredMove<toy::Swap>>;

// 25 moves with repeating scores and two keys, so every tie-break takes part.
Moves scrambled_moves() {
  Moves m;
  for (std::uint32_t i = 0; i < 25; ++i)
    m.push_back({{i, i + 1}, static_cast<std::int64_t>((i * 7) % 5),
                 i % 3 == 0 ? refined_engine::kRandomKey : refined_engine::kGuidedKey});
  return m;
}

TEST(MoveRanking, ReusedScratchAllocatesNothingAndOrdersLikeTheRule) {
  refined_engine::BestKeys best;
  best.keys = {4};
  best.updates = 1;
  refined_engine::EngineStats stats{};
  std::uint64_t changes = 0;
  refined_engine::MoveRankScratch scratch;
  auto key_of = [](const auto& m) { return std::optional<std::uint64_t>(m.move.i); };
  const Moves input = scrambled_moves();
  Moves moves = input;
  refined_engine::rank_moves(moves, key_of, best, nullptr, refined_engine::LearningSource::step,
                             refined_engine::KeyRole::move, 192, 2, stats, changes, scratch);
  // Expected: score (+192 for the best key 4) descending, key descending, list order.
  Moves expect = input;
  std::stable_sort(expect.begin(), expect.end(), [](const auto& a, const auto& b) {
    const auto sa = a.score + (a.move.i == 4 ? 192 : 0), sb = b.score + (b.move.i == 4 ? 192 : 0);
    if (sa != sb) return sa > sb;
    return a.key > b.key;
  });
  ASSERT_EQ(moves.size(), expect.size());
  for (std::size_t k = 0; k < moves.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(moves[k].move.i, expect[k].move.i);
  }
  // A second list of the same length: the working lists are already large enough.
  moves = input;
  const long before = platform::testing::g_allocations.load();
  refined_engine::rank_moves(moves, key_of, best, nullptr, refined_engine::LearningSource::step,
                             refined_engine::KeyRole::move, 192, 2, stats, changes, scratch);
  EXPECT_EQ(platform::testing::g_allocations.load() - before, 0);
  EXPECT_EQ(moves.front().move.i, 4u);
}

}  // namespace
