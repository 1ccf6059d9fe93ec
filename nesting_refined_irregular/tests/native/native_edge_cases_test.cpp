// Edge cases of the native path that a real search would take long to reach: the follow-up of
// background states at 64 and 65 part instances (a finished background search planted in its
// slot), and the incumbent walk refusing a rebuild that only renames part instances.
#include <gtest/gtest.h>

#include <thread>

#include "native_problem_support.hpp"
#include "nesting_refined_irregular/native/construction.hpp"

namespace {

using namespace native_problem_test;

// One solution placing n small squares of the squares order on one sheet, 50 apart.
NativeSequentialResult one_sheet_solution(std::uint32_t n) {
  NativeSequentialEntry entry;
  for (std::uint32_t i = 0; i < n; ++i) {
    NativePolygonPlacement p{};
    p.bin = 0;
    p.item_type_id = 0;
    p.x = static_cast<double>((i % 9) * 50);
    p.y = static_cast<double>((i / 9) * 50);
    entry.placements.push_back(p);
  }
  entry.bin_count = 1;
  entry.stats.iterations = 3;
  NativeSequentialResult r;
  r.candidates.push_back(std::move(entry));
  r.values = {1.5};
  return r;
}

// A background search that has already finished with `result`, in the problem's slot.
void plant_background_result(const NativeIrregularProblem& p, NativeSequentialResult result) {
  NativeBackgroundConstruction bg;
  bg.thread.finished = std::make_shared<std::atomic<bool>>(true);
  bg.thread.abnormal = std::make_shared<std::atomic<bool>>(false);
  bg.thread.thread = std::thread([] {});
  bg.result = std::make_shared<std::optional<NativeResult<NativeSequentialResult>>>(std::move(result));
  std::lock_guard lock(p.background_construction.mutex);
  p.background_construction.value = std::move(bg);
}

TEST(NativeEdgeCases, BackgroundFollowUpsUpToSixtyFourInstances) {
  for (const std::uint32_t n : {64u, 65u}) {
    SCOPED_TRACE(n);
    auto p = native_problem(squares_order(n, 1000, 10));
    ASSERT_EQ(p->instance_count, n);
    plant_background_result(*p, one_sheet_solution(n));
    const auto states = collect_background_construction(*p, false);
    ASSERT_EQ(states.size(), 1u);  // the state is made either way
    const auto follow = find_sequential_follow_up(*p, states.front().sheets());
    if (n <= 64) {
      ASSERT_TRUE(follow);
      EXPECT_EQ(follow->remove, (std::vector<std::uint64_t>{0}));
      EXPECT_EQ(follow->prices, (std::vector<double>{1.5}));
      EXPECT_EQ(follow->generation, 1u);
    } else {
      EXPECT_FALSE(follow);
      std::lock_guard lock(p->completion_contexts.mutex);
      EXPECT_TRUE(p->completion_contexts.value.empty());
    }
    std::lock_guard lock(p->background_construction.mutex);
    EXPECT_FALSE(p->background_construction.value.has_value());  // taken and joined
  }
}

// The state with the part instance ids of two placements exchanged (same layout otherwise).
NativeState with_ids_exchanged(const NativeIrregularProblem& p, const NativeState& s) {
  IrregularSolveResult r = s.layout->result;
  auto& placements = r.sheets.front().placements;
  std::swap(placements[0].part_instance_id, placements[1].part_instance_id);
  auto out = native_state_from_layout(p, r);
  if (!out) throw std::runtime_error("relabelled layout refused");
  return *out;
}

// Three squares that fit one sheet, with one sheet in stock (so the walk never splits): the
// rebuild of the only sheet re-places its parts where they stood and hands the ids out again.
// A state whose ids differ from that is no different for the walk, which refuses the rebuild.
TEST(NativeEdgeCases, WalkRefusesALayoutThatOnlyRenamesInstances) {
  auto order = squares_order(3, 100, 30);
  order.stock.front().available_quantity = 1;
  auto p = native_problem(std::move(order));
  IrregularSolveResult start = p->local->initial_layout->result;
  ASSERT_EQ(start.sheets.size(), 1u);
  ASSERT_EQ(start.sheets.front().placements.size(), 3u);
  auto s0 = native_state_from_layout(*p, start);
  ASSERT_TRUE(s0);

  std::size_t checked = 0, rebuilt = 0;
  for (const std::uint64_t seed : {0x9E3779B97F4A7C15ULL, 0x1234567ULL, 0xDEADBEEFULL, 0x5555ULL}) {
    SCOPED_TRACE(seed);
    // The layout the rebuild makes under this seed's draws.
    std::uint64_t x = seed;
    auto first = native_operator_improve_incumbent(*p, *s0, 1, x);
    const NativeState& s1 = first.state;
    rebuilt += first.accepted;  // then s1 is the rebuild's own layout, no worse than s0
    ASSERT_EQ(s1.sheets().size(), 1u);
    const NativeState s2 = with_ids_exchanged(*p, s1);
    ASSERT_NE(s2.sheets(), s1.sheets());
    ASSERT_EQ(sorted_native_sheet_keys(s2.sheets()), sorted_native_sheet_keys(s1.sheets()));
    x = seed;
    auto again = native_operator_improve_incumbent(*p, s2, 1, x);
    EXPECT_EQ(again.accepted, 0u);
    EXPECT_EQ(again.rejected, 1u);
    EXPECT_EQ(again.state.sheets(), s2.sheets());
    ++checked;
  }
  EXPECT_EQ(checked, 4u);
  EXPECT_GE(rebuilt, 1u);
}

}  // namespace
