// Hot-loop buffers: the move ranking of every local step reuses its working lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "toy_problem.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Counts every allocation of this test program (the count is read around one call only).
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  const std::uint64_t before = g_allocations.load();
  refined_engine::rank_moves(moves, key_of, best, nullptr, refined_engine::LearningSource::step,
                             refined_engine::KeyRole::move, 192, 2, stats, changes, scratch);
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_EQ(moves.front().move.i, 4u);
}

}  // namespace
