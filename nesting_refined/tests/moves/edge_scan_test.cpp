// The edge scan: scores of each source, thresholds, quotas and a ranking free of input order.
#include <gtest/gtest.h>

#include <limits>

#include "nesting_refined/edges.hpp"
#include "../support.hpp"
#include "fixtures.hpp"

namespace nr = nesting_refined;
using nr::test::cand;
using nr::test::contact;
using nr::test::gap;
using nr::test::sheet;

namespace {

// Shared starting point for the scan tests: eight 10 × 10 parts, one large stock and an empty
// analysis. A test fills in only the sheets, candidates, gaps or contacts it is about and then
// calls run(), so each edge it sees comes from what it set up. Candidates are indexed by part, so
// parts and the analysis have to be resized together, as the quota test does with 20.
struct Scan {
  nesting_core::NestingProjectWire project =
      nr::test::project({nr::test::stock("S", 1000, 1000, 5'000'000)}, {nr::test::part("P", 10, 10, 8, true)});
  std::vector<nesting_core::RectPartInstance> parts = nr::test::parts_of(8);
  nesting_core::RectPackingAnalysis a = nr::test::empty_analysis(8);

  // Nothing is cached: each call scans the fields as they stand, so a test can change the project
  // or analysis and run again.
  std::vector<nr::ScoredLayoutEdge> run(std::size_t limit = 32) const {
    return nr::rect_edge_placement_scan(project, parts, a, limit);
  }
};

// Keeps the scan's order, so comparing the result checks ranking as well as scores, and a surplus
// or missing edge of any kind fails the comparison.
std::vector<std::pair<std::uint8_t, std::int64_t>> kinds(const std::vector<nr::ScoredLayoutEdge>& edges) {
  std::vector<std::pair<std::uint8_t, std::int64_t>> out;
  for (const auto& e : edges) out.emplace_back(e.edge.kind, e.score);
  return out;
}

// The edge without the score it carries as a hint.
nr::RectEdgeHint bare(nr::RectEdgeHint e) {
  // The scan copies the score into value, while the edge builders leave it at 0; without this
  // reset no scanned edge would equal a built one.
  e.value = 0;
  return e;
}

}  // namespace

// The high part is the floor of the base-2 logarithm, the low part the leading eight bits with the
// top one included. For 1000 that is 9 and 1000 >> 2 = 250; values below 256 are not shifted, so
// 255 gives 7 and 255.
TEST(EdgeScan, SizeCodes) {
  EXPECT_EQ(nr::log_size_code(0), 0);
  EXPECT_EQ(nr::log_size_code(1), 1);
  EXPECT_EQ(nr::log_size_code(255), 7 * 256 + 255);
  EXPECT_EQ(nr::log_size_code(1000), 9 * 256 + 250);
}

TEST(EdgeScan, APartAloneOnItsSheetScoresHighAndMayLeaveIt) {
  Scan s;
  s.a.sheets = {sheet(0, 900'000, {}), sheet(1, 100'000, {0})};
  // Part 0 sits on sheet 1 while its candidate gap is on sheet 0, so the one candidate yields both
  // an ejection and a gap fit.
  nr::test::place(s.a, 0, 1);
  auto k = cand(0, 0, 7);
  k.alone_key = -1;
  s.a.insertion_candidates[0] = {k};
  s.a.free_regions = {gap(7, 0, 255, 1)};
  const auto edges = s.run();
  // A lower bound, since only the two leading edges are pinned and lower-ranked ones may follow.
  // ASSERT stops the test before the indexing below could run past the end.
  ASSERT_GE(edges.size(), 2u);
  EXPECT_EQ(bare(edges[0].edge), nr::sheet_ejection_edge(0, 1, 0));
  EXPECT_EQ(edges[0].score, 62000);
  EXPECT_EQ(bare(edges[1].edge), nr::gap_fit_edge(0, 0, 7, false, 7 * 256 + 255, 1));
  EXPECT_EQ(edges[1].score, 58000);
  EXPECT_EQ(edges[1].edge.value, 58000);
}

TEST(EdgeScan, EjectionNeedsAWeakSheetElsewhere) {
  // The limit is exclusive: a sheet filled to 649999 ppm still gives up part 0, one at 650000 does
  // not. Parts 1 and 2 are there to add nothing to the count in either case.
  for (const auto& [fill, ejected] : {std::pair{649'999u, true}, std::pair{650'000u, false}}) {
    Scan s;
    s.a.sheets = {sheet(0, 900'000, {}), sheet(1, fill, {0, 1})};
    nr::test::place(s.a, 0, 1);
    s.a.insertion_candidates[0] = {cand(0, 0, 7)};
    s.a.insertion_candidates[1] = {cand(1, 1, 8)};  // on its own sheet: never an ejection
    nr::test::place(s.a, 1, 1);
    s.a.insertion_candidates[2] = {cand(2, 0, 7)};  // not placed: never an ejection
    s.a.free_regions = {gap(7, 0, 50, 50), gap(8, 1, 50, 50)};
    std::size_t ejections = 0;
    for (const auto& e : s.run()) ejections += e.edge.kind == nr::kSheetEjection;
    EXPECT_EQ(ejections, ejected ? 1u : 0u) << fill;
  }
}

TEST(EdgeScan, OnlyTheFirstThreeCandidatesCount) {
  Scan s;
  // Gap 99 does not exist in free_regions, yet its candidate still uses up one of the three
  // places. Gaps 1 and 2 take the other two, and the valid fourth candidate is not considered.
  s.a.insertion_candidates[0] = {cand(0, 0, 99), cand(0, 0, 1), cand(0, 0, 2), cand(0, 0, 3)};
  s.a.free_regions = {gap(1, 0, 50, 50), gap(2, 0, 50, 50), gap(3, 0, 50, 50)};
  std::vector<std::uint64_t> gaps;
  for (const auto& e : s.run())
    if (e.edge.kind == nr::kGapFit) gaps.push_back(e.edge.third);
  // Sorted because this test is about which gaps are proposed, not how they rank.
  std::sort(gaps.begin(), gaps.end());
  EXPECT_EQ(gaps, (std::vector<std::uint64_t>{1, 2}));
}

TEST(EdgeScan, ContactsAndCutAlignmentWithinTwiceTheKerf) {
  Scan s;
  s.project.kerf = 3;
  // With a kerf of 3 the bound is 6, so the last arguments 0, 6 and 7 lie below, on and just past
  // it. All three contacts yield a pair edge with the same score, 4550, but only one cut
  // alignment, at 5600, is expected.
  s.a.contacts = {contact(0, 1, 0, 500, 0), contact(2, 3, 1, 500, 6), contact(4, 5, 0, 500, 7)};
  EXPECT_EQ(kinds(s.run()), (std::vector<std::pair<std::uint8_t, std::int64_t>>{
                                {nr::kCutAlignment, 100 + 5500}, {nr::kContactPair, 50 + 4500},
                                {nr::kContactPair, 50 + 4500}, {nr::kContactPair, 50 + 4500}}));
  // Equal contact scores rank by their parts.
  const auto edges = s.run();
  EXPECT_EQ(bare(edges[1].edge), nr::contact_pair_edge(0, 1, 0));
  EXPECT_EQ(bare(edges[3].edge), nr::contact_pair_edge(4, 5, 0));
}

TEST(EdgeScan, StockChoiceOnlyForAStrictlyCheaperFittingStock) {
  Scan s;
  // The sheet uses S at 5000000. T is the only stock that both holds the 10 × 10 part and costs
  // less; the edge names it by its index in this list, 1. The 3000 in its score equals the saving
  // of 3000000 divided by 1000.
  s.project.stock = {nr::test::stock("S", 1000, 1000, 5'000'000), nr::test::stock("T", 100, 100, 2'000'000),
                     nr::test::stock("U", 5, 5, 1'000'000), nr::test::stock("V", 1000, 1000, 5'000'000)};
  s.a.sheets = {sheet(0, 500'000, {0}, 0, "S")};
  nr::test::place(s.a, 0, 0);
  // Captures s by reference and rescans on each call, so the second use sees the shortened stock
  // list.
  auto found = [&] {
    std::vector<std::pair<std::uint64_t, std::int64_t>> out;
    for (const auto& e : s.run())
      if (e.edge.kind == nr::kStockChoice) out.emplace_back(e.edge.second, e.score);
    return out;
  };
  // U is too small, V costs the same.
  EXPECT_EQ(found(), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{1, 3000 + 10000}}));
  // Leaves only S, the stock the sheet already uses, so there is nothing cheaper to propose.
  s.project.stock.resize(1);
  EXPECT_TRUE(found().empty());
}

TEST(EdgeScan, WeakestSheetAndCrowdedGaps) {
  Scan s;
  s.a.sheets = {sheet(0, 300'000, {0, 1}), sheet(2, 300'000, {2, 3, 4, 5, 6}, 3)};
  // The first gap stands exactly at 750000 and proposes nothing, so the limit is exclusive here
  // too. The second gives 750001 / 500 + 2500 = 1500 + 2500 = 4000 in integer division, for parts
  // 7 and 0, which then rank by part number.
  s.a.free_regions = {gap(1, 0, 10, 10, {6, 7, 1}, 750'000), gap(2, 0, 10, 10, {7, 0}, 750'001)};
  std::vector<std::tuple<std::uint64_t, std::uint8_t, std::int64_t>> weak;
  for (const auto& e : s.run())
    if (e.edge.kind == nr::kWeakSheet) weak.emplace_back(e.edge.first, e.edge.sub_kind, e.score);
  // The later of the two equally filled sheets; its opener is an opening; the crowded gap at
  // 750001 proposes its first two parts with 750001 / 500 + 2500; the quota is four in all.
  EXPECT_EQ(weak, (std::vector<std::tuple<std::uint64_t, std::uint8_t, std::int64_t>>{
                      {0, 2, 4000}, {7, 2, 4000}, {2, 0, 2000}, {3, 1, 1984}}));
}

TEST(EdgeScan, QuotasKeepTheBestGapFitsAndTheLimitCuts) {
  Scan s;
  s.parts = nr::test::parts_of(20);
  s.a = nr::test::empty_analysis(20);
  for (std::size_t p = 0; p < 20; ++p) {
    auto k = cand(p, 0, 1);
    // Fill is the only thing that sets the candidates apart, rising with the part number, so the
    // best eight are parts 19 down to 12.
    k.fill_ppm = static_cast<std::uint32_t>(1000 * p);
    s.a.insertion_candidates[p] = {k};
  }
  s.a.free_regions = {gap(1, 0, 50, 50)};
  const auto edges = s.run();
  // Eight edges come out although the default limit is 32 and 20 candidates qualify: the cut is
  // the quota for gap fits, not the overall limit.
  ASSERT_EQ(edges.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(edges[i].edge.first, 19 - i);
  EXPECT_EQ(s.run(3).size(), 3u);
}

TEST(EdgeScan, TiedGapFitsRankTheSameWhateverTheirInputOrder) {
  // Two gaps whose packed codes coincide: gap 0 with width code 1, and the gap whose id carries
  // the XOR of both width codes. Equal scores, equal part and sheet.
  const std::uint64_t other = (std::uint64_t{1} << 17) ^ (std::uint64_t{258} << 17);
  auto build = [&](bool swapped) {
    Scan s;
    std::vector<nesting_core::RectInsertionCandidate> list = {cand(0, 0, 0), cand(0, 0, other)};
    std::vector<nesting_core::RectFreeRegion> gaps = {gap(0, 0, 1, 1), gap(other, 0, 2, 1)};
    // Candidates and gaps are both swapped, so neither list can supply the order by itself.
    if (swapped) {
      std::swap(list[0], list[1]);
      std::swap(gaps[0], gaps[1]);
    }
    s.a.insertion_candidates[0] = list;
    s.a.free_regions = gaps;
    return s.run();
  };
  const auto one = build(false), two = build(true);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one, two);
  // With the packed codes equal, the plain gap id decides, and 0 comes first.
  EXPECT_EQ(one[0].edge.third, 0u);
}

TEST(EdgeScan, RankingByScoreKindRankAndFieldsWhateverTheInputOrder) {
  using R = nr::WeakSheetReason;
  auto e = [](nr::RectEdgeHint h, std::int64_t score) { return nr::ScoredLayoutEdge{h, score}; };
  // Best first. Equal scores: gap fit, sheet ejection, cut alignment, contact pair, stock choice,
  // weak sheet (not the kinds' own numbering), then the part, then the kind's further fields.
  const std::vector<nr::ScoredLayoutEdge> expected = {
      e(nr::weak_sheet_edge(9, R::Weak), 12000),
      e(nr::gap_fit_edge(0, 1, 5, false, 1, 1), 100),
      e(nr::gap_fit_edge(0, 1, 5, false, 2, 1), 100),  // width code: bits 17 …
      e(nr::gap_fit_edge(0, 1, 5, false, 1, 2), 100),  // height code: bits 41 …
      e(nr::gap_fit_edge(0, 1, 5, true, 1, 1), 100),   // rotated: bit 63
      e(nr::gap_fit_edge(1, 0, 0, false, 0, 0), 100),
      e(nr::sheet_ejection_edge(0, 2, 1), 100),
      e(nr::sheet_ejection_edge(0, 2, 3), 100),
      e(nr::sheet_ejection_edge(1, 0, 0), 100),
      e(nr::cut_alignment_edge(0, 1, 0), 100),
      e(nr::cut_alignment_edge(0, 1, 1), 100),
      e(nr::contact_pair_edge(0, 1, 0), 100),
      e(nr::contact_pair_edge(0, 2, 1), 100),
      e(nr::stock_choice_edge(0, 1), 100),
      e(nr::stock_choice_edge(0, 2), 100),
      e(nr::weak_sheet_edge(4, R::GapPressure), 100),
      e(nr::weak_sheet_edge(5, R::Weak), 100),
      e(nr::weak_sheet_edge(5, R::Opening), 100),
      e(nr::weak_sheet_edge(5, R::GapPressure), 100),
      e(nr::contact_pair_edge(7, 8, 0), 0),
      e(nr::gap_fit_edge(0, 0, 0, false, 0, 0), -500),  // signed: after 0
      e(nr::stock_choice_edge(3, 0), std::numeric_limits<std::int64_t>::min()),
  };
  // The strides below must share no factor with this count, now 22, or the walk would repeat some
  // entries and miss others. Recheck them whenever an edge is added to or removed from the list.
  const std::size_t n = expected.size();
  for (std::size_t stride : {1, 5, 7, 21}) {  // 21: reversed
    std::vector<nr::ScoredLayoutEdge> input;
    // Starts at entry 3 and steps by the stride modulo n, so even stride 1 gives a rotated,
    // unsorted input: 3, 4, … 21, 0, 1, 2.
    for (std::size_t i = 0; i < n; ++i) input.push_back(expected[(i * stride + 3) % n]);
    nr::stable_sort_edge_events(input);
    EXPECT_EQ(input, expected) << stride;
  }
  // An empty list must pass through the sort unchanged.
  std::vector<nr::ScoredLayoutEdge> empty;
  nr::stable_sort_edge_events(empty);
  EXPECT_TRUE(empty.empty());
}
