// Edge cases of the native path that a real search would take long to reach: the follow-up of
// background states at 64 and 65 part instances (a finished background search planted in its
// slot), the incumbent walk refusing a rebuild that only renames part instances, and the
// scheme keys of the partner-sheet operators' transplants.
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
  auto started = platform::start_thread([] {});
  ASSERT_TRUE(started.has_value()) << started.error();
  bg.thread.thread = std::move(*started);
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

// Three big squares (60) and three small ones (30) on 100 × 100 sheets.
IrregularNestingProject bigs_and_smalls() {
  return project_with({stock("S", 100, 100)}, {part("B", rect(60, 60), 3, {0}), part("q", rect(30, 30), 3, {0})});
}

NativeState layout_state(const NativeIrregularProblem& p, SheetList sheets) {
  IrregularSolveResult r = p.local->initial_layout->result;
  for (std::uint64_t i = 0; i < sheets.size(); ++i) {
    sheets[i].sheet_index = i;
    sheets[i].stock_instance_index = static_cast<std::uint32_t>(i);
    for (auto& pl : sheets[i].placements) pl.sheet_index = i;
  }
  r.sheets = std::move(sheets);
  r.metrics = *nesting_irregular::compute_irregular_metrics(p.project(), r.sheets);
  r.validation = nesting_irregular::validate_irregular_result(p.project(), r);
  auto out = native_state_from_layout(p, r);
  if (!out) throw std::runtime_error("fixture layout refused");
  return *out;
}

// The scheme keys of the searches the operator ran that found a layout, and of those that found
// none, read from the sequential cache (emptied before the call).
struct SchemesUsed {
  std::vector<std::int32_t> found, failed;
};
template <class Operator>
SchemesUsed schemes_used(NativeIrregularProblem& p, Operator op) {
  p.budget.transplant_limit = 16;  // room for every transplant's completion
  p.budget.transplant_used.store(0);
  {
    std::lock_guard lock(p.sequential_cache.mutex);
    p.sequential_cache.value.clear();
  }
  op();
  SchemesUsed out;
  std::lock_guard lock(p.sequential_cache.mutex);
  for (const auto& [key, outcome] : p.sequential_cache.value)
    (outcome.candidates.empty() ? out.failed : out.found).push_back(key.scheme_key);
  return out;
}

// Current layout: three sheets of one big and one small square. Partner sheets, in order:
//   X  two small squares: every way to free them leaves two big squares for one sheet, so its
//      transplant searches and finds nothing;
//   Z  a big and a small square elsewhere on the sheet: its transplant searches and succeeds;
//   W, V  one big square each: their transplants leave no sheet for the freed small square.
// Kick counts successful candidates, so Z (its first success) runs under scheme key 0; Random
// counts listed positions (X, Z, W, V: most placements first, then partner order), so Z, the
// second, runs under 8 although X made nothing.
TEST(NativeEdgeCases, TransplantSchemeKeysAlternateBySuccessOrByPosition) {
  auto p = native_problem(bigs_and_smalls());
  const auto current = layout_state(*p, {sheet_with(0, {placed("B#1", "B", 0, 0), placed("q#1", "q", 65, 0)}),
                                         sheet_with(1, {placed("B#2", "B", 0, 0), placed("q#2", "q", 65, 0)}),
                                         sheet_with(2, {placed("B#3", "B", 0, 0), placed("q#3", "q", 65, 0)})});
  const auto partner = layout_state(*p, {sheet_with(0, {placed("q#1", "q", 0, 0), placed("q#2", "q", 35, 0)}),
                                         sheet_with(1, {placed("B#1", "B", 40, 40), placed("q#3", "q", 0, 0)}),
                                         sheet_with(2, {placed("B#2", "B", 40, 40)}),
                                         sheet_with(3, {placed("B#3", "B", 40, 40)})});
  NativeStepContext ctx;
  ctx.parent_score = current.evaluation;
  ctx.candidate_cap = 8;
  ctx.move_count = 8;

  std::vector<NativeOperatorCandidate> kick, random;
  const auto by_kick = schemes_used(*p, [&] { native_operator_candidate_moves(*p, current, partner, ctx, kick); });
  const auto by_random =
      schemes_used(*p, [&] { native_operator_candidate_moves_b(*p, current, partner, ctx, random); });
  ASSERT_EQ(kick.size(), 1u);  // Z alone
  ASSERT_EQ(random.size(), 1u);
  EXPECT_EQ(kick.front().state.sheets(), random.front().state.sheets());  // the same transplant
  EXPECT_EQ(by_kick.found, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(by_random.found, (std::vector<std::int32_t>{8}));
  // X's fruitless search ran first in both, under key 0.
  for (const auto* used : {&by_kick, &by_random})
    for (auto k : used->failed) EXPECT_EQ(k, 0);
}

}  // namespace
