// Sheet elimination and the repair hook on a small two-sheet layout; the repair orderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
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

// The state is built from *p, so p must stay declared before state: members are initialised in
// declaration order. Every test makes its own fixture and so gets its own problem, which is what
// lets the tests compare diagnostic counters with exact values.
struct TwoSheets {
  std::unique_ptr<nr::RefinedLayoutProblem> p = make_problem(kTwoSheets);
  nr::RefinedLayoutState state = nr::test::two_sheet_state(*p);
};

// Sorts a copy and compares it with 0, 1, …, n − 1, so a missing, repeated or out-of-range index
// shows up as a mismatch: {2, 0, 0} sorts to {0, 0, 2} and fails at i = 1.
bool is_permutation_of_all(const std::vector<std::uint64_t>& order, std::size_t n) {
  std::vector<std::uint64_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // The size is tested before the element is read, so a list shorter than n is rejected without
  // reading past its end.
  for (std::size_t i = 0; i < n; ++i)
    if (sorted.size() != n || sorted[i] != i) return false;
  return true;
}

// The count is the upper bound on the candidates that one repair call may add. The strength goes
// into the size field, and only the fallback test sets it to something other than 1.
refined_engine::RepairRequest<nr::LayoutObjective> request(std::uint64_t count, std::uint64_t strength = 1) {
  refined_engine::RepairRequest<nr::LayoutObjective> rq;
  rq.count = count;
  rq.size = strength;
  return rq;
}

}  // namespace

// Runs the search directly, without the repair hook, so that the ranking, the directives and the
// counters can be checked on their own. Part 0 is A and parts 1 to 6 are the B instances.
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
    // A candidate carries no finished geometry, only an order and directives. Its layout comes
    // from decoding them, so a stale layout of the old two sheets cannot be taken for the result.
    EXPECT_FALSE(c.state.physical_layout);
    EXPECT_EQ(c.state.directives[0], nr::PlacementDirective::preferred_sheet(0));  // A stays pinned
  }
  // Scores may tie but must not rise along the list, which is why front() can be taken as the best
  // repair below.
  for (std::size_t i = 1; i < ranked->size(); ++i) EXPECT_GE((*ranked)[i - 1].score, (*ranked)[i].score);
  // Every victim of the best repair aims at a gap of sheet 0, and the decode needs one sheet.
  const auto& best = ranked->front();
  for (std::uint64_t v = 1; v < 7; ++v) {
    EXPECT_EQ(best.state.directives[v].tag, nr::DirectiveTag::PreferredPosition);
    EXPECT_EQ(best.state.directives[v].sheet, 0u);
  }
  // The strip beside A is 50 × 100, an area of 5000, and the six victims need 6 × 400 = 2400. One
  // used sheet is therefore reachable, and evaluating the candidate shows that its directives
  // really lead there.
  EXPECT_EQ(f.p->evaluate(best.state).words[nr::kUsedSheetCount], 1u);
  // Six victims: 4 × c = 16 enumerated orders; one beam start plus five children per entry.
  EXPECT_EQ(f.p->diag(nr::Diag::exact_residual_candidates), 16u);
  // The start and the five children of the first entry make 1 + 5 = 6 states, so a count above 6
  // means that the beam went on past the first victim.
  EXPECT_GT(f.p->diag(nr::Diag::repair_beam_states), 6u);
}

// A covers the whole of sheet 0, so no B part can leave sheet 1. The search then returns no result
// at all, which callers must tell apart from a list of candidates.
TEST(SheetElimination, NothingWhenTheOtherSheetsLackTheRoom) {
  auto order = project({stock("S", 100, 100)}, {part("A", 100, 100, 1), part("B", 20, 20, 6)});
  auto p = make_problem(order);
  auto r = nesting_core::decode_rectangle_layout(order, 0);
  ASSERT_TRUE(r);
  // The case depends on the decoder opening a second sheet for the B parts; with a single sheet
  // there would be nothing to eliminate and the test would prove nothing.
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
    // The origin is dereferenced without a check, so every candidate from the hook has to carry
    // one. Its adapter id tells which kind of repair made the candidate; 102 and 104 count as
    // sheet elimination here.
    const auto id = c.origin->operator_key.adapter_id;
    EXPECT_TRUE(id == 102 || id == 104 || id == 111 || id == 112) << id;
    elimination |= id == 102 || id == 104;
  }
  // Equality holds because the problem is new and the list started empty: the counter covers what
  // the hook generated, not what a list already held.
  EXPECT_EQ(f.p->diag(nr::Diag::repair_candidates_generated), out.size());
  // The hook may answer with geometry candidates alone, so the improvement counter is only
  // required to have moved when an elimination candidate is present.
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
  // The stored layout is dropped so that the state depends on its lists, and stock index 7 names
  // nothing in a project with a single stock type.
  broken.physical_layout.reset();
  broken.stock_order = {7};
  // Two default entries stand for the work of other operators. A success test based on the list
  // being non-empty would wrongly report true for the broken state.
  Candidates out(2);
  EXPECT_FALSE(f.p->repair(broken, request(4), out));
  EXPECT_EQ(out.size(), 2u);
  // With entries already in the list, the call still makes its own candidates.
  EXPECT_TRUE(f.p->repair(f.state, request(4), out));
  EXPECT_GT(out.size(), 2u);
  // The request limits the new entries, not the total length: 2 existing entries plus at most 4
  // new ones.
  EXPECT_LE(out.size(), 2u + 4u);
}

TEST(RepairHook, FallbackPutsTheWeakestPartsFirstInTurnedOrders) {
  // Five parts (fewer than seven): the fallback, also with physical geometry.
  auto order = project({stock("S", 100, 100)}, {part("A", 90, 90, 1), part("B", 10, 10, 4, true)});
  auto p = make_problem(order);
  nr::RefinedLayoutState s;
  s.order = {0, 1, 2, 3, 4};
  // The rotation flags and the directives have one entry per part, five here, and must match the
  // number of instances.
  s.rotated.assign(5, 0);
  s.directives.assign(5, nr::PlacementDirective::none());
  s.stock_order = {0};
  Candidates out;
  ASSERT_TRUE(p->repair(s, request(4, 2), out));
  ASSERT_EQ(out.size(), 4u);
  // The third order is the original one shifted left by two places. The second and fourth are the
  // same reversed order, so equal orders are not filtered out of the fallback's list.
  const std::vector<std::vector<std::uint64_t>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 3, 4, 0, 1}, {4, 3, 2, 1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].state.order, orders[i]) << i;
    EXPECT_EQ(out[i].origin->operator_key.adapter_id, 100);
  }
  // The flags are indexed by part, not by position: this candidate's order starts with part 2, yet
  // the entry left at 0 is entry 0, which belongs to A.
  EXPECT_EQ(out[2].state.rotated, (std::vector<std::uint8_t>{0, 1, 1, 1, 1}));  // A may not turn
  EXPECT_EQ(out[1].state.rotated, s.rotated);
  // An empty order has no weakest parts: nothing, and no division by their number.
  nr::RefinedLayoutState empty = s;
  empty.order.clear();
  Candidates none;
  EXPECT_FALSE(p->repair(empty, request(3), none));
  EXPECT_TRUE(none.empty());
}

// Each block feeds one ordering a small input whose ties are settled by a different key, so a
// failure points to the key that went wrong.
TEST(RepairOrderings, VictimsKeptPartsBeamAndFinalRanking) {
  TwoSheets f;
  auto a = nr::test::empty_analysis(7);
  a.insertion_candidates[1].resize(16);
  a.insertion_candidates[2].resize(3);
  std::vector<std::uint64_t> victims = {1, 3, 2};  // 16, 0 and 3 candidates
  // Victims with the fewest insertion candidates come first, so the parts that are hardest to
  // place choose while there is still room: 0, 3 and 16 candidates give 3, 2, 1.
  nr::stable_sort_repair_parts_by_slot_then_area(f.p->instances, a, victims);
  EXPECT_EQ(victims, (std::vector<std::uint64_t>{3, 2, 1}));
  std::vector<std::uint64_t> big_first = {1, 0};  // equal counts: the larger part first
  nr::stable_sort_repair_parts_by_slot_then_area(f.p->instances, nr::test::empty_analysis(7), big_first);
  EXPECT_EQ(big_first, (std::vector<std::uint64_t>{0, 1}));

  auto ten = nr::test::empty_analysis(10);
  nr::test::place(ten, 9, 0);
  nr::test::place(ten, 7, 0);
  nr::test::place(ten, 4, 1);
  std::vector<std::uint64_t> kept = {4, 9, 2, 7};
  // The same vector is passed as the previous order and as the list to sort, so the positions have
  // to be taken before the sort changes it. Parts 9 and 7 share sheet 0 and keep their previous
  // order, part 4 on sheet 1 follows, and the unplaced part 2 goes last.
  nr::stable_sort_repair_parts_by_slot_and_rank(ten, kept, kept);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{9, 7, 4, 2}));

  auto st = [](std::vector<std::uint64_t> order) {
    nr::RefinedLayoutState s;
    s.order = std::move(order);
    return s;
  };
  std::vector<nr::RepairBeamEntry> beam = {{st({0}), -25000}, {st({1, 3}), 3000}, {st({1, 2, 5}), 3000}, {st({1, 2}), 3000}};
  // Higher scores come first and equal scores are settled by comparing the orders
  // lexicographically, a prefix before its extension: {1, 2}, {1, 2, 5}, {1, 3}. The score must be
  // compared as signed, or −25000 would lead the list.
  nr::stable_sort_repair_entries_d(beam);
  EXPECT_EQ(beam[0].state.order, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(beam[1].state.order, (std::vector<std::uint64_t>{1, 2, 5}));
  EXPECT_EQ(beam[2].state.order, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(beam[3].score, -25000);

  std::vector<nr::RepairCandidate> ranked = {{st({1}), 5, false}, {st({9}), 5, true}, {st({0}), 4, true}};
  nr::stable_sort_repair_entries_c(ranked);
  // At equal scores the permutation flag decides before the order does, so {9} beats {1}. It never
  // outweighs the score: the flagged entry with score 4 still ends last.
  EXPECT_TRUE(ranked[0].from_permutation);
  EXPECT_EQ(ranked[0].state.order, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(ranked[2].score, 4);

  auto donors_a = nr::test::empty_analysis(7);
  donors_a.parts[1].anchor_score = 2500;
  donors_a.parts[2].anchor_score = -125;
  std::vector<std::uint64_t> donors = {1, 2, 0};  // part 0 is larger than part 3..6, score 0
  // Donors run from the lowest score to the highest, the opposite direction to the beam: −125, 0,
  // 2500.
  nr::stable_sort_repair_parts_by_key_then_area(f.p->instances, donors_a, donors);
  EXPECT_EQ(donors, (std::vector<std::uint64_t>{2, 0, 1}));
}

TEST(RepairOrderings, VictimOrdersAndTheWeakestSheet) {
  const std::vector<std::uint64_t> v = {7, 8, 9};
  // Orders are produced in lexicographic order and cut off at the limit, so a small limit varies
  // only the last victims and the first one changes late.
  EXPECT_EQ(nr::enumerate_victim_orders(v, 4),
            (std::vector<std::vector<std::uint64_t>>{{7, 8, 9}, {7, 9, 8}, {8, 7, 9}, {8, 9, 7}}));
  // A limit above 3! = 6 yields each order once. Six victims would already have 720 orders, so
  // there the limit does the bounding.
  EXPECT_EQ(nr::enumerate_victim_orders(v, 100).size(), 6u);
  EXPECT_TRUE(nr::enumerate_victim_orders(v, 0).empty());
  const std::vector<nesting_core::RectSheetAnalysis> sheets = {nr::test::sheet(0, 300, {}), nr::test::sheet(4, 300, {}),
                                                              nr::test::sheet(2, 900, {})};
  // The sheets with index 0 and 4 tie at 300, and the higher sheet index wins the tie.
  EXPECT_EQ(nr::weakest_sheet(sheets)->sheet_index, 4u);
  EXPECT_EQ(nr::weakest_sheet({}), nullptr);
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// The extreme scores expose comparisons that subtract or negate: −INT64_MIN does not fit in 64
// bits, and the difference of the two extremes overflows.
constexpr std::int64_t kMinScore = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxScore = std::numeric_limits<std::int64_t>::max();

// Part instances of the given sizes, one per entry.
std::vector<nesting_core::RectPartInstance> sized(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& sizes) {
  auto out = nr::test::parts_of(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out[i].width = sizes[i].first;
    out[i].height = sizes[i].second;
  }
  return out;
}

// The subtraction is unsigned, so count may be at most from + 1: descending(23, 24) ends exactly
// at 0.
std::vector<std::uint64_t> descending(std::uint64_t from, std::uint64_t count) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = 0; i < count; ++i) v.push_back(from - i);
  return v;
}

// A state told apart only by its stock order, so that stability shows.
nr::RefinedLayoutState tagged(std::vector<std::uint64_t> order, std::uint64_t tag) {
  nr::RefinedLayoutState s;
  s.order = std::move(order);
  s.stock_order = {tag};
  return s;
}

}  // namespace

TEST(RepairOrderings, PartOrderingsOverManyEqualPartsAndSaturatingAreas) {
  // 2^62 × 2 fits in 64 bits; 2^40 × 2^40 and 2^63 × 2 saturate (modulo 2^64 both would be 0).
  const auto huge = sized({{std::uint64_t{1} << 62, 2}, {std::uint64_t{1} << 40, std::uint64_t{1} << 40},
                           {std::uint64_t{1} << 63, 2}, {10, 10}, {10, 10}});
  const auto none = nr::test::empty_analysis(5);
  struct Case {
    const char* name;
    std::vector<nesting_core::RectPartInstance> parts;
    nesting_core::RectPackingAnalysis analysis;
    std::vector<std::uint64_t> input, victims, donors;
  };
  auto twenty = nr::test::parts_of(24);
  auto counted = nr::test::empty_analysis(3);  // parts 3 and up lie beyond the candidate table
  counted.insertion_candidates[0].resize(16);
  auto scored = nr::test::empty_analysis(24);
  scored.parts[5].anchor_score = kMinScore;
  scored.parts[6].anchor_score = -125;
  scored.parts[7].anchor_score = kMaxScore;
  scored.parts[8].anchor_score = 2500;
  std::vector<std::uint64_t> many = descending(23, 20), many_sorted = many;
  std::sort(many_sorted.begin(), many_sorted.end());
  std::vector<std::uint64_t> scored_input = descending(23, 20);
  std::vector<std::uint64_t> scored_donors = {5, 6, 4};  // INT64_MIN, −125, then the zeros by index
  for (std::uint64_t i = 9; i <= 23; ++i) scored_donors.push_back(i);
  for (std::uint64_t i : {8, 7}) scored_donors.push_back(i);
  // With equal keys the two orderings treat area in opposite ways: victims take the largest part
  // first, donors the smallest. For the saturated case this gives 1, 2, 0, 3, 4 against 3, 4, 0,
  // 1, 2. The last case also shows that removal scores leave the victim order untouched.
  const Case cases[] = {
      {"equal counts and areas: part index", twenty, nr::test::empty_analysis(24), many, many_sorted, many_sorted},
      {"saturated areas tie, then index", huge, none, {3, 0, 2, 4, 1}, {1, 2, 0, 3, 4}, {3, 4, 0, 1, 2}},
      {"beyond the candidate table counts most", nr::test::parts_of(5), counted, {4, 0, 3, 1}, {1, 0, 3, 4}, {0, 1, 3, 4}},
      {"signed removal scores", twenty, scored, scored_input, many_sorted, scored_donors},
  };
  for (const auto& c : cases) {
    // Both sorts work in place, so each gets its own copy of the input; otherwise the second would
    // start from the result of the first.
    auto victims = c.input;
    nr::stable_sort_repair_parts_by_slot_then_area(c.parts, c.analysis, victims);
    EXPECT_EQ(victims, c.victims) << c.name;
    auto donors = c.input;
    nr::stable_sort_repair_parts_by_key_then_area(c.parts, c.analysis, donors);
    EXPECT_EQ(donors, c.donors) << c.name;
  }
}

TEST(RepairOrderings, KeptPartsBySheetThenPreviousPosition) {
  // Parts 0 … 23: 20 unplaced parts (some missing from the order), two on sheet 1, two on
  // sheet 0; one index beyond the analysis counts as unplaced.
  auto a = nr::test::empty_analysis(24);
  nr::test::place(a, 3, 1);
  nr::test::place(a, 17, 1);
  nr::test::place(a, 12, 0);
  nr::test::place(a, 20, 0);
  // Both pairs stand against their index order, 17 before 3 and 20 before 12, so a sort that fell
  // back to the part index within a sheet would be noticed.
  std::vector<std::uint64_t> current = {17, 20, 3, 12};
  for (std::uint64_t i = 0; i < 10; ++i) current.push_back(i == 3 ? 99 : i);  // 99: beyond the analysis
  std::vector<std::uint64_t> kept = descending(23, 24);
  kept.push_back(99);
  nr::stable_sort_repair_parts_by_slot_and_rank(a, current, kept);
  std::vector<std::uint64_t> expected = {20, 12, 17, 3, 0, 1, 2, 99, 4, 5, 6, 7, 8, 9};
  // Unplaced parts missing from the order: by part index, whatever their input order.
  for (std::uint64_t i : {10, 11, 13, 14, 15, 16, 18, 19, 21, 22, 23}) expected.push_back(i);
  EXPECT_EQ(kept, expected);
  const nr::RankMap position = nr::rank_map_of(current);
  // A part must not come before itself, since the standard sorts require a strict ordering.
  EXPECT_FALSE(nr::compare_repair_parts_by_slot_and_rank(a, position, 11, 11));
  // Part 9 is in the previous order and part 10 is not, so the ranked part goes first.
  EXPECT_TRUE(nr::compare_repair_parts_by_slot_and_rank(a, position, 9, 10));
}

TEST(RepairOrderings, BeamAndFinalRankingAreSignedAndStable) {
  std::vector<nr::RepairBeamEntry> beam;
  // Twenty ties are more than the short ranges that common std::sort implementations handle by
  // insertion sort, which would keep ties in place and hide an unstable sort.
  for (std::uint64_t t = 0; t < 20; ++t) beam.push_back({tagged({4, 4}, t), 7});  // equal in every key
  // The two odd entries are inserted among the ties, so the sort has to move them out past equal
  // elements without disturbing the tags 0 to 19.
  beam.insert(beam.begin() + 3, {tagged({kMax}, 90), 7});
  beam.insert(beam.begin() + 8, {tagged({4}, 91), 7});
  beam.push_back({tagged({0}, 92), kMinScore});
  beam.push_back({tagged({0}, 93), -25000});
  beam.push_back({tagged({9}, 94), 0});
  beam.push_back({tagged({9}, 95), kMaxScore});
  nr::stable_sort_repair_entries_d(beam);
  std::vector<std::uint64_t> tags;
  for (const auto& e : beam) tags.push_back(e.state.stock_order.front());
  std::vector<std::uint64_t> expected = {95, 91};  // the prefix {4} before {4, 4}
  for (std::uint64_t t = 0; t < 20; ++t) expected.push_back(t);
  for (std::uint64_t t : {90, 94, 93, 92}) expected.push_back(t);  // {2^64 − 1} after {4, …}
  EXPECT_EQ(tags, expected);

  std::vector<nr::RepairCandidate> ranked;
  // Even tags are flagged and odd ones are not, so the sort must split the ties into two groups
  // and keep the input order within each.
  for (std::uint64_t t = 0; t < 20; ++t) ranked.push_back({tagged({1, 2}, t), 5, t % 2 == 0});
  ranked.push_back({tagged({kMax}, 90), 5, true});
  ranked.push_back({tagged({0}, 91), -1, true});
  ranked.push_back({tagged({0}, 92), 0, false});
  nr::stable_sort_repair_entries_c(ranked);
  tags.clear();
  for (const auto& e : ranked) tags.push_back(e.state.stock_order.front());
  expected.clear();
  for (std::uint64_t t = 0; t < 20; t += 2) expected.push_back(t);
  // Entry 90 has the largest possible order but is flagged, so it still precedes every unflagged
  // entry with the same score.
  expected.push_back(90);
  for (std::uint64_t t = 1; t < 20; t += 2) expected.push_back(t);
  expected.push_back(92);
  expected.push_back(91);
  EXPECT_EQ(tags, expected);
}
