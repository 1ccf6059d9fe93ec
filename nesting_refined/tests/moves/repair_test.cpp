// Sheet elimination and the repair hook on a small two-sheet layout; the repair orderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"
#include "nesting_refined/repair.hpp"
#include "../layout_support.hpp"
#include "../support.hpp"
#include "fixtures.hpp"

namespace nr = nesting_refined;
using nr::test::part;
using nr::test::project;
using nr::test::stock;
using Candidates = std::vector<refined_engine::EngineCandidate<nr::RefinedLayoutProblem>>;

namespace {

using nr::test::make_problem;

// A 50 × 100 part alone on sheet 0 and six 20 × 20 parts on sheet 1: they all fit beside it.
const auto kTwoSheets = project({stock("S", 100, 100)}, {part("A", 50, 100, 1), part("B", 20, 20, 6, true)});

struct TwoSheets {
  std::unique_ptr<nr::RefinedLayoutProblem> p = make_problem(kTwoSheets);
  nr::RefinedLayoutState state = nr::test::two_sheet_state(*p);
};

bool is_permutation_of_all(const std::vector<std::uint64_t>& order, std::size_t n) {
  std::vector<std::uint64_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < n; ++i)
    if (sorted.size() != n || sorted[i] != i) return false;
  return true;
}

refined_engine::RepairRequest<nr::LayoutObjective> request(std::uint64_t count, std::uint64_t strength = 1) {
  refined_engine::RepairRequest<nr::LayoutObjective> rq;
  rq.count = count;
  rq.size = strength;
  return rq;
}

}  // namespace

TEST(SheetElimination, EmptiesTheWeakestSheetIntoTheGapsOfTheOther) {
  TwoSheets f;
  const auto analysis = f.p->rect_state_layout_analysis(f.state);
  ASSERT_TRUE(analysis);
  ASSERT_EQ(analysis->sheets.size(), 2u);
  const auto ranked = nr::sheet_elimination_search(*f.p, f.state, *analysis, 4);
  ASSERT_TRUE(ranked);
  ASSERT_FALSE(ranked->empty());
  EXPECT_LE(ranked->size(), 4u);
  for (const auto& c : *ranked) {
    EXPECT_TRUE(is_permutation_of_all(c.state.order, 7));
    EXPECT_FALSE(c.state.physical_layout);
    EXPECT_EQ(c.state.directives[0], nr::PlacementDirective::preferred_sheet(0));  // A stays pinned
  }
  for (std::size_t i = 1; i < ranked->size(); ++i) EXPECT_GE((*ranked)[i - 1].score, (*ranked)[i].score);
  // Every victim of the best repair aims at a gap of sheet 0, and the decode needs one sheet.
  const auto& best = ranked->front();
  for (std::uint64_t v = 1; v < 7; ++v) {
    EXPECT_EQ(best.state.directives[v].tag, nr::DirectiveTag::PreferredPosition);
    EXPECT_EQ(best.state.directives[v].sheet, 0u);
  }
  EXPECT_EQ(f.p->evaluate(best.state).words[nr::kUsedSheetCount], 1u);
  // Six victims: 4 × c = 16 enumerated orders; one beam start plus five children per entry.
  EXPECT_EQ(f.p->diag(nr::Diag::exact_residual_candidates), 16u);
  EXPECT_GT(f.p->diag(nr::Diag::repair_beam_states), 6u);
}

TEST(SheetElimination, NothingWhenTheOtherSheetsLackTheRoom) {
  auto order = project({stock("S", 100, 100)}, {part("A", 100, 100, 1), part("B", 20, 20, 6)});
  auto p = make_problem(order);
  auto r = nesting_core::decode_rectangle_layout(order, 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->sheets.size(), 2u);
  auto s = p->rebuild_rect_result_for_problem(*r);
  ASSERT_TRUE(s);
  const auto analysis = p->rect_state_layout_analysis(*s);
  ASSERT_TRUE(analysis);
  EXPECT_FALSE(nr::sheet_elimination_search(*p, *s, *analysis, 4));
}

TEST(RepairHook, TwoSheetLayoutGetsEliminationOrGeometryCandidates) {
  TwoSheets f;
  Candidates out;
  ASSERT_TRUE(f.p->repair(f.state, request(4), out));
  ASSERT_FALSE(out.empty());
  EXPECT_LE(out.size(), 4u);
  bool elimination = false;
  for (const auto& c : out) {
    const auto id = c.origin->operator_key.adapter_id;
    EXPECT_TRUE(id == 102 || id == 104 || id == 111 || id == 112) << id;
    elimination |= id == 102 || id == 104;
  }
  EXPECT_EQ(f.p->diag(nr::Diag::repair_candidates_generated), out.size());
  if (elimination) {
    EXPECT_GE(f.p->diag(nr::Diag::sheet_elimination_improvements), 1u);
  }
  Candidates none;
  EXPECT_FALSE(f.p->repair(f.state, request(0), none));
  EXPECT_TRUE(none.empty());
}

TEST(RepairHook, SuccessIsWhatThisCallAdded) {
  TwoSheets f;
  // An undecodable state yields nothing; entries that other operators left in the list do not
  // make the call a success.
  auto broken = f.state;
  broken.physical_layout.reset();
  broken.stock_order = {7};
  Candidates out(2);
  EXPECT_FALSE(f.p->repair(broken, request(4), out));
  EXPECT_EQ(out.size(), 2u);
  // With entries already in the list, the call still makes its own candidates.
  EXPECT_TRUE(f.p->repair(f.state, request(4), out));
  EXPECT_GT(out.size(), 2u);
  EXPECT_LE(out.size(), 2u + 4u);
}

TEST(RepairHook, FallbackPutsTheWeakestPartsFirstInTurnedOrders) {
  // Five parts (fewer than seven): the fallback, also with physical geometry.
  auto order = project({stock("S", 100, 100)}, {part("A", 90, 90, 1), part("B", 10, 10, 4, true)});
  auto p = make_problem(order);
  nr::RefinedLayoutState s;
  s.order = {0, 1, 2, 3, 4};
  s.rotated.assign(5, 0);
  s.directives.assign(5, nr::PlacementDirective::none());
  s.stock_order = {0};
  Candidates out;
  ASSERT_TRUE(p->repair(s, request(4, 2), out));
  ASSERT_EQ(out.size(), 4u);
  const std::vector<std::vector<std::uint64_t>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 3, 4, 0, 1}, {4, 3, 2, 1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].state.order, orders[i]) << i;
    EXPECT_EQ(out[i].origin->operator_key.adapter_id, 100);
  }
  EXPECT_EQ(out[2].state.rotated, (std::vector<std::uint8_t>{0, 1, 1, 1, 1}));  // A may not turn
  EXPECT_EQ(out[1].state.rotated, s.rotated);
  // An empty order has no weakest parts: nothing, and no division by their number.
  nr::RefinedLayoutState empty = s;
  empty.order.clear();
  Candidates none;
  EXPECT_FALSE(p->repair(empty, request(3), none));
  EXPECT_TRUE(none.empty());
}

TEST(RepairOrderings, VictimsKeptPartsBeamAndFinalRanking) {
  TwoSheets f;
  auto a = nr::test::empty_analysis(7);
  a.insertion_candidates[1].resize(16);
  a.insertion_candidates[2].resize(3);
  std::vector<std::uint64_t> victims = {1, 3, 2};  // 16, 0 and 3 candidates
  nr::stable_sort_repair_parts_by_slot_then_area(*f.p, a, victims);
  EXPECT_EQ(victims, (std::vector<std::uint64_t>{3, 2, 1}));
  std::vector<std::uint64_t> big_first = {1, 0};  // equal counts: the larger part first
  nr::stable_sort_repair_parts_by_slot_then_area(*f.p, nr::test::empty_analysis(7), big_first);
  EXPECT_EQ(big_first, (std::vector<std::uint64_t>{0, 1}));

  auto ten = nr::test::empty_analysis(10);
  nr::test::place(ten, 9, 0);
  nr::test::place(ten, 7, 0);
  nr::test::place(ten, 4, 1);
  std::vector<std::uint64_t> kept = {4, 9, 2, 7};
  nr::stable_sort_repair_parts_by_slot_and_rank(ten, kept, kept);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{9, 7, 4, 2}));

  auto st = [](std::vector<std::uint64_t> order) {
    nr::RefinedLayoutState s;
    s.order = std::move(order);
    return s;
  };
  std::vector<nr::RepairBeamEntry> beam = {{st({0}), -25000}, {st({1, 3}), 3000}, {st({1, 2, 5}), 3000}, {st({1, 2}), 3000}};
  nr::stable_sort_repair_entries_d(beam);
  EXPECT_EQ(beam[0].state.order, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(beam[1].state.order, (std::vector<std::uint64_t>{1, 2, 5}));
  EXPECT_EQ(beam[2].state.order, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(beam[3].score, -25000);

  std::vector<nr::RepairCandidate> ranked = {{st({1}), 5, false}, {st({9}), 5, true}, {st({0}), 4, true}};
  nr::stable_sort_repair_entries_c(ranked);
  EXPECT_TRUE(ranked[0].from_permutation);
  EXPECT_EQ(ranked[0].state.order, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(ranked[2].score, 4);

  auto donors_a = nr::test::empty_analysis(7);
  donors_a.parts[1].anchor_score = 2500;
  donors_a.parts[2].anchor_score = -125;
  std::vector<std::uint64_t> donors = {1, 2, 0};  // part 0 is larger than part 3..6, score 0
  nr::stable_sort_repair_parts_by_key_then_area(*f.p, donors_a, donors);
  EXPECT_EQ(donors, (std::vector<std::uint64_t>{2, 0, 1}));
}

TEST(RepairOrderings, VictimOrdersAndTheWeakestSheet) {
  const std::vector<std::uint64_t> v = {7, 8, 9};
  EXPECT_EQ(nr::enumerate_victim_orders(v, 4),
            (std::vector<std::vector<std::uint64_t>>{{7, 8, 9}, {7, 9, 8}, {8, 7, 9}, {8, 9, 7}}));
  EXPECT_EQ(nr::enumerate_victim_orders(v, 100).size(), 6u);
  EXPECT_TRUE(nr::enumerate_victim_orders(v, 0).empty());
  const std::vector<nesting_core::RectSheetAnalysis> sheets = {nr::test::sheet(0, 300, {}), nr::test::sheet(4, 300, {}),
                                                              nr::test::sheet(2, 900, {})};
  EXPECT_EQ(nr::weakest_sheet(sheets)->sheet_index, 4u);
  EXPECT_EQ(nr::weakest_sheet({}), nullptr);
}
