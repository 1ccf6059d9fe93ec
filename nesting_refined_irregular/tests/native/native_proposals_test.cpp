// The proposals of each native operator key: target choice, scheme-key rotations, size bounds,
// the work gate and the cyclic sheet scan.
#include <gtest/gtest.h>

#include "native_problem_support.hpp"

namespace {

using namespace native_problem_test;
using refined_engine::OperatorKey;

constexpr std::uint16_t kAdapter = 6;
constexpr std::uint16_t kGuided = 1;

// Moves are variants, so the compile-time check drops any alternative without a scheme_key. The
// result can then be shorter than the input, which is why callers also check the proposal count
// itself.
std::vector<std::uint32_t> keys_of(const std::vector<NativeMoveProposal>& ps) {
  std::vector<std::uint32_t> out;
  for (const auto& p : ps) {
    std::visit(
        [&](const auto& m) {
          if constexpr (requires { m.scheme_key; }) out.push_back(m.scheme_key);
        },
        p.move.value);
  }
  return out;
}

// Collects into a fresh vector, so a result holds the proposals of this one call. A null element
// leaves the target to the rotated choice, and the default context means r + t = 0.
std::vector<NativeMoveProposal> propose(const NativeIrregularProblem& p, const NativeState& s, std::uint16_t family,
                                        std::uint16_t id, const NativeElement* e = nullptr,
                                        NativeIterationContext ctx = {}) {
  std::vector<NativeMoveProposal> out;
  native_operator_moves(p, s, family, id, e, out, ctx);
  return out;
}

// gtest builds a new fixture for each test, so a budget changed by one test cannot leak into the
// next.
struct Proposals : ::testing::Test {
  std::unique_ptr<NativeIrregularProblem> problem = native_problem(squares_order(4));
};

TEST_F(Proposals, ClearSheetRotatesItsTableFromTheTarget) {
  // No analysis: order by placement count, so [1, 0]; r + t = 3 picks order[3 mod 2] = sheet 0.
  const auto s = hand_state({squares_sheet(0, 3), squares_sheet(1, 2, 4)});
  EXPECT_EQ(sheet_improvement_order(s), (std::vector<std::uint64_t>{1, 0}));
  const auto ps = propose(*problem, s, kAdapter, 211, nullptr, {1, 2, 0, 1});
  ASSERT_EQ(ps.size(), 8u);
  // The same r + t = 3 turns the key table: these are the cyclic run 0, 4, 1, 5, 8, 12, 9, 13
  // started at its fourth entry.
  EXPECT_EQ(keys_of(ps), (std::vector<std::uint32_t>{5, 8, 12, 9, 13, 0, 4, 1}));
  for (const auto& p : ps) {
    ASSERT_EQ(p.move.kind(), 2u);
    EXPECT_EQ(std::get<NativeMove::ClearSheet>(p.move.value).sheet, 0u);
    EXPECT_EQ(p.priority, 100);
    EXPECT_EQ(p.op, native_adapter_key(211));
  }
  // A target of 65 placements is not repackable: the scan takes the next repackable sheet.
  const auto big = hand_state({squares_sheet(0, 65), squares_sheet(1, 70, 66)});
  EXPECT_TRUE(propose(*problem, big, kAdapter, 211).empty());
  const auto mixed = hand_state({squares_sheet(0, 65), squares_sheet(1, 70, 66), squares_sheet(2, 64, 200)});
  // Naming sheet 0 forces the scan. Without an element the order [2, 0, 1] would pick sheet 2
  // directly and the skip past 65 and 70 placements would go untested. Sheet 2 sits exactly on the
  // limit of 64.
  NativeElement e{0, 0, 0, 0};
  const auto scanned = propose(*problem, mixed, kAdapter, 211, &e);
  ASSERT_EQ(scanned.size(), 8u);
  EXPECT_EQ(std::get<NativeMove::ClearSheet>(scanned[0].move.value).sheet, 2u);
}

TEST_F(Proposals, ClearLastSheetOnlyWhenTheLastSheetIsRepackable) {
  const auto too_big = hand_state({squares_sheet(0, 2), squares_sheet(1, 65, 3)});
  // Sheet 0 with two placements would fit, yet nothing is proposed: this key looks at the last
  // sheet alone and does not scan on to another.
  EXPECT_TRUE(propose(*problem, too_big, kAdapter, 210).empty());
  const auto fits = hand_state({squares_sheet(0, 2), squares_sheet(1, 64, 3)});
  const auto ps = propose(*problem, fits, kAdapter, 210);
  // These are the keys of the unrotated ClearSheet table, each raised by 16.
  EXPECT_EQ(keys_of(ps), (std::vector<std::uint32_t>{16, 20, 17, 21, 24, 28, 25, 29}));
  for (const auto& p : ps) EXPECT_EQ(std::get<NativeMove::ClearSheetChecked>(p.move.value).sheet, 1u);
  EXPECT_TRUE(propose(*problem, hand_state({}), kAdapter, 210).empty());
}

TEST_F(Proposals, RepackLargeListsAtMostTheFirstLargeSheetsAtTwoPriorities) {
  // Eight placements do not count as large; nine, in the next call, do.
  EXPECT_TRUE(propose(*problem, hand_state({squares_sheet(0, 8), squares_sheet(1, 8, 9)}), kAdapter, 213).empty());
  const auto one = propose(*problem, hand_state({squares_sheet(0, 8), squares_sheet(1, 9, 9)}), kAdapter, 213);
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(keys_of(one), (std::vector<std::uint32_t>{0, 4, 8, 12}));
  for (const auto& p : one) {
    EXPECT_EQ(std::get<NativeMove::RepackSheet>(p.move.value).sheet, 1u);
    // The order is [0, 1], but sheet 0 is not large, so sheet 1 is listed first and gets the
    // higher priority.
    EXPECT_EQ(p.priority, 200);
  }
  // Three large sheets, the reusable rectangle on sheet 2: target (order[0] = 0, fewest), then 2.
  IrregularPackingAnalysis a;
  a.waste.largest_reusable_rect_sheet_index = 2;
  const auto three = hand_state({squares_sheet(0, 9), squares_sheet(1, 10, 10), squares_sheet(2, 11, 20)}, 0, 0, a);
  const auto ps = propose(*problem, three, kAdapter, 213);
  ASSERT_EQ(ps.size(), 12u);
  const std::uint64_t sheets[] = {0, 2, 1};
  for (std::size_t i = 0; i < ps.size(); ++i) {
    // Each sheet contributes four consecutive proposals, one per key, so i / 4 is the sheet's
    // rank: i = 5 gives rank 1, the sheet with the reusable rectangle. Rank 0 alone has priority
    // 200.
    EXPECT_EQ(std::get<NativeMove::RepackSheet>(ps[i].move.value).sheet, sheets[i / 4]);
    EXPECT_EQ(ps[i].priority, i < 4 ? 200 : 100);
  }
}

TEST_F(Proposals, RepackPairNeedsASecondSheet) {
  EXPECT_TRUE(propose(*problem, hand_state({squares_sheet(0, 3)}), kAdapter, 214).empty());
  const auto ps = propose(*problem, hand_state({squares_sheet(0, 3), squares_sheet(1, 2, 4)}), kAdapter, 214);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(keys_of(ps), (std::vector<std::uint32_t>{0, 8}));
  const auto& m = std::get<NativeMove::RepackSheetPair>(ps[0].move.value);
  EXPECT_EQ(m.first, 1u);  // order [1, 0], r + t = 0
  EXPECT_EQ(m.second, 0u);
}

TEST_F(Proposals, WorkGateSpendsTheReserveOnlyForRandom) {
  const auto s = hand_state({squares_sheet(0, 3)});
  set_kind0(*problem, 4, 3);  // one unit left, reserve 1
  EXPECT_TRUE(propose(*problem, s, kAdapter, 211, nullptr, {0, 0, 0, 1}).empty());
  // Only the last context field differs from the call above: 3 may spend the unit that the reserve
  // holds back, 1 may not.
  EXPECT_EQ(propose(*problem, s, kAdapter, 211, nullptr, {0, 0, 0, 3}).size(), 8u);
  problem->budget.budget_reserve = 2;
  // One unit is left against a reserve of 2, and the reserve still does not hold this source back.
  EXPECT_EQ(propose(*problem, s, kAdapter, 211, nullptr, {0, 0, 0, 3}).size(), 8u);
  set_kind0(*problem, 4, 4);
  // With used equal to the limit there is nothing to spend, so even the source that may use the
  // reserve gets no proposals.
  EXPECT_TRUE(propose(*problem, s, kAdapter, 211, nullptr, {0, 0, 0, 3}).empty());
  set_kind0(*problem, 4, 2);  // two left, above a reserve of 1
  problem->budget.budget_reserve = 1;
  EXPECT_EQ(propose(*problem, s, kAdapter, 211).size(), 8u);
}

TEST_F(Proposals, ElementOutOfRangeFallsBackToTheRotatedChoice) {
  const auto s = hand_state({squares_sheet(0, 3), squares_sheet(1, 2, 4)});
  NativeElement named{0, 0, 0, 0};
  // The rotated choice would be sheet 1, so getting sheet 0 shows that a valid element overrides
  // it.
  EXPECT_EQ(std::get<NativeMove::ClearSheet>(propose(*problem, s, kAdapter, 211, &named)[0].move.value).sheet, 0u);
  // Only sheets 0 and 1 exist, so index 5 must be ignored rather than used to index the layout.
  NativeElement stale{5, 0, 0, 0};
  // Rotated: order [1, 0], r + t = 0, so sheet 1.
  EXPECT_EQ(std::get<NativeMove::ClearSheet>(propose(*problem, s, kAdapter, 211, &stale)[0].move.value).sheet, 1u);
}

TEST_F(Proposals, GuidedRebuildsTheTargetOfAnIncompletePath) {
  // The trailing 2 is the node depth, kept below the 4 passed to squares_order so that the path
  // counts as incomplete.
  const auto small = hand_state({squares_sheet(0, 3), squares_sheet(1, 9, 4)}, 2);
  NativeElement first{0, 0, 0, 0};
  const auto ps = propose(*problem, small, kGuided, 7, &first);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(keys_of(ps), (std::vector<std::uint32_t>{0, 4, 8, 12}));
  for (const auto& p : ps) {
    EXPECT_EQ(p.move.kind(), 2u);  // 3 placements: cleared
    EXPECT_EQ(p.op.family, kGuided);
    // The id given in the call is carried into the operator key unchanged, so results are credited
    // to that id.
    EXPECT_EQ(p.op.adapter_id, 7);
  }
  NativeElement second{1, 3, 0, 0};
  const auto big = propose(*problem, small, kGuided, 0, &second);
  ASSERT_EQ(big.size(), 4u);
  for (const auto& p : big) EXPECT_EQ(p.move.kind(), 3u);  // 9 placements: repacked
}

TEST_F(Proposals, NothingForTheQueueKeyUnknownKeysOrAfterAStop) {
  const auto s = hand_state({squares_sheet(0, 3)});
  EXPECT_TRUE(propose(*problem, s, kAdapter, 212).empty());
  EXPECT_TRUE(propose(*problem, s, kAdapter, 99).empty());
  EXPECT_TRUE(propose(*problem, s, 4, 0).empty());
  EXPECT_TRUE(propose(*problem, s, kAdapter, 215).empty());  // no completion context stored
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto stopped = native_problem(squares_order(4), 0, flag);
  // Raised after construction, so the proposals must read the shared flag at call time. The same
  // state and key otherwise give eight moves.
  flag->store(true);
  EXPECT_TRUE(propose(*stopped, s, kAdapter, 211).empty());
}

// The braces hold the order, the start position and the number of positions to try. The start is
// taken modulo the order's length.
TEST(NativeSheetScan, WalksCyclicallyFromTheSkip) {
  const SheetList sheets = {squares_sheet(0, 65), squares_sheet(1, 2), squares_sheet(2, 0), squares_sheet(3, 5)};
  const std::vector<std::uint64_t> order{3, 0, 9, 2, 1};
  EXPECT_EQ(next_repackable_sheet({&order, 0, 5}, sheets), 3u);
  EXPECT_EQ(next_repackable_sheet({&order, 1, 5}, sheets), 1u);  // 0 too big, 9 out of range, 2 empty
  // Three tries from position 1 cover sheets 0, 9 and 2 and end just before sheet 1, so the limit
  // is what stops the scan.
  EXPECT_EQ(next_repackable_sheet({&order, 1, 3}, sheets), std::nullopt);
  EXPECT_EQ(next_repackable_sheet({&order, 6, 1}, sheets), std::nullopt);  // skip wraps to position 1
  EXPECT_EQ(next_repackable_sheet({&order, 4, 2}, sheets), 1u);
  EXPECT_EQ(next_repackable_sheet({&order, 5, 2}, sheets), 3u);
}

TEST(NativeSheetElements, OffsetsKeysAndWeakSheetBonus) {
  IrregularPackingAnalysis a;
  // The bonus falls by one per position, from 1000. Sheet 2 is listed twice and keeps the 1000 of
  // its first position, not the 998 of its last.
  a.weak_sheet_indices = {2, 0, 2};
  const auto s = hand_state({squares_sheet(0, 3), squares_sheet(1, 2, 4), squares_sheet(2, 4, 6)}, 0, 0, a);
  const auto e = native_sheet_elements(s);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].placement_offset, 0u);
  EXPECT_EQ(e[1].placement_offset, 3u);
  // Offsets are running sums of the placements on earlier sheets: 3 + 2 = 5.
  EXPECT_EQ(e[2].placement_offset, 5u);
  EXPECT_EQ(e[0].bonus, 999);
  EXPECT_EQ(e[1].bonus, 0);
  EXPECT_EQ(e[2].bonus, 1000);
  EXPECT_EQ(e[1].key, native_sheet_content_key(s.sheets()[1].placements));
  EXPECT_EQ(e[2].op, native_adapter_key(211));
}

TEST(NativeImprovementOrder, EmptiestFirstUnknownLast) {
  IrregularPackingAnalysis a;
  a.sheets.resize(3);
  a.sheets[0].sheet_index = 0;
  a.sheets[0].utilization_ppm = 500;
  // The second entry describes sheet 2, so entries must be matched by sheet_index and not by their
  // position in the list.
  a.sheets[1].sheet_index = 2;
  a.sheets[1].utilization_ppm = 900;
  a.sheets[2].sheet_index = 0;  // a later entry for the same index wins
  // With 950 sheet 0 falls behind sheet 2 at 900; had the earlier 500 been kept, it would come
  // first.
  a.sheets[2].utilization_ppm = 950;
  const auto s = hand_state({squares_sheet(0, 3), squares_sheet(1, 2), squares_sheet(2, 4), squares_sheet(3, 1)}, 0, 0, a);
  // 2 (900), 0 (950), then the unknown 3 (1 placement) and 1 (2 placements).
  EXPECT_EQ(sheet_improvement_order(s), (std::vector<std::uint64_t>{2, 0, 3, 1}));
}

}  // namespace
