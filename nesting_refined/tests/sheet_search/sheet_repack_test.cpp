// Re-packs that keep most of a sheet: key byte layouts against an independent SipHash, the
// fixed prefix and its search, removal choice, claims and the operator breadth, the session
// check texts, the defected searches and a state rebuilt from a stored sheet.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "nesting_core/validate.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "../support.hpp"
#include "sheet_fixture.hpp"

namespace nr = nesting_refined;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nr::SheetCounter;
using namespace nr::sheet_test;

namespace {

// SipHash-1-3 under the key (0, 0), written out here from the published algorithm so that the
// search's hashing is checked against code it does not share.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
std::uint64_t reference_sip13(const std::vector<std::uint8_t>& m) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t full = m.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w |= std::uint64_t{m[i + k]} << (8 * k);
    v3 ^= w;
    round();
    v0 ^= w;
  }
  std::uint64_t b = std::uint64_t{m.size() & 0xFF} << 56;
  for (std::size_t k = 0; full + k < m.size(); ++k) b |= std::uint64_t{m[full + k]} << (8 * k);
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& u64(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return *this;
  }
  Bytes& u16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0xFF);
    return *this;
  }
};

}  // namespace

// ---- keys ----

TEST(SheetKeys, ByteLayoutsMatchAnIndependentSipHash) {
  // Pattern key: count, then each tuple sorted by text, x, y, w, h, rotated.
  const std::vector<Placement> ps{pl("B#1", "B", 10, 0, 5, 5, true), pl("A#3", "A", 0, 0, 10, 20)};
  const auto pattern = Bytes{}.u64(2).text("A").u64(0).u64(0).u64(10).u64(20).u8(0).text("B").u64(10).u64(0).u64(5)
                           .u64(5).u8(1);
  EXPECT_EQ(nr::sheet_search_pattern_key(ps), reference_sip13(pattern.b));

  // Composition key: (type, count) pairs by text, masked into the 0xD1 space.
  const std::vector<Placement> mix{pl("B#1", "B", 0, 0, 1, 1), pl("A#1", "A", 1, 0, 1, 1), pl("B#2", "B", 2, 0, 1, 1)};
  const auto comp = Bytes{}.u64(2).text("A").u64(1).text("B").u64(2);
  EXPECT_EQ(nr::sheet_composition_key(mix), (reference_sip13(comp.b) & 0x00FFFFFFFFFFFFFFULL) | 0xD100000000000000ULL);

  // Action keys: family, the adapter id for Adapter keys only, kind, program, plan value and
  // the sheet count capped at 4.
  struct Row {
    nr::OperatorKey key;
    nr::SourceKind kind;
    bool program;
    std::uint64_t plan, sheets;
    Bytes bytes;
  };
  const Row rows[] = {
      {adapter(221), nr::SourceKind::WideSequentialKnapsack, false, 256, 2, Bytes{}.u64(6).u16(221).u64(1).u8(0).u64(256).u64(2)},
      {adapter(222), nr::SourceKind::ValueCorrection, true, 128, 1, Bytes{}.u64(6).u16(222).u64(3).u8(1).u64(128).u64(1)},
      {refined_engine::kGuidedKey, nr::SourceKind::TreeSearch, false, 64, 7, Bytes{}.u64(1).u64(2).u8(0).u64(64).u64(4)},
  };
  for (const auto& r : rows)
    EXPECT_EQ(nr::sheet_action_key(r.key, r.kind, r.program, r.plan, r.sheets),
              (reference_sip13(r.bytes.b) & 0x00FFFFFFFFFFFFFFULL) | 0xD200000000000000ULL);

  // The state identity hashes the count and the ascending pattern keys.
  nr::RefinedSheetSearchState s;
  nesting_core::SolveResultWire r;
  r.sheets = {sheet({pl("A#1", "A", 0, 0, 10, 20)}), sheet({})};
  s.sheets = std::make_shared<const nesting_core::SolveResultWire>(r);
  const auto keys = nr::layout_pattern_keys(r.sheets);
  EXPECT_EQ(nr::fingerprint_sheet_search_state(s), reference_sip13(Bytes{}.u64(2).u64(keys[0]).u64(keys[1]).b));
}

// ---- the fixed prefix ----

TEST(FixedPrefix, CleanLinesMarginsAndKerf) {
  auto stock = nr::test::stock("S0", 1000, 800);
  stock.margins = {10, 0, 20, 0};  // left 10, top 20
  auto project = nr::test::project({stock}, {nr::test::part("A", 100, 50, 4), nr::test::part("B", 60, 60, 4)}, 2);
  auto f = fixture(project);
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  ASSERT_EQ(p.layout_problem.project.stock.front().margins.left, 10u);
  const std::vector<std::uint64_t> order{1, 0};  // native item 0 is part type B

  // All parts at the left margin: no candidate line at all.
  EXPECT_FALSE(nr::sheet_fixed_prefix(p, std::vector<Placement>{pl("A#1", "A", 10, 20, 100, 50),
                                                                pl("A#2", "A", 10, 72, 100, 50)},
                                      order));
  // Two columns: the left one (right edges 10 + 100 + 2 kerf) is the prefix, in sheet order.
  const std::vector<Placement> columns{pl("A#1", "A", 10, 20, 100, 50), pl("B#1", "B", 112, 20, 60, 60),
                                       pl("A#2", "A", 10, 72, 100, 50, true)};
  auto prefix = nr::sheet_fixed_prefix(p, columns, order);
  ASSERT_TRUE(prefix.has_value());
  ASSERT_EQ(prefix->size(), 2u);
  EXPECT_EQ((*prefix)[0].item_type, 1);  // part type A is native item 1
  EXPECT_EQ((*prefix)[0].x, 0);
  EXPECT_EQ((*prefix)[0].y, 0);
  EXPECT_EQ((*prefix)[1].y, 52);
  EXPECT_EQ((*prefix)[1].rotated, 1);
  // A part crossing every line leaves no clean one.
  const std::vector<Placement> crossing{pl("A#1", "A", 10, 20, 100, 50), pl("B#1", "B", 60, 80, 60, 60)};
  EXPECT_FALSE(nr::sheet_fixed_prefix(p, crossing, order));
  // A clean line with nothing left of it is no prefix (and so no search, no budget).
  EXPECT_FALSE(nr::sheet_fixed_prefix(p, std::vector<Placement>{pl("B#1", "B", 40, 20, 60, 60)}, order));
  // A part left of the margin, or of a type outside the native order, gives none.
  EXPECT_FALSE(nr::sheet_fixed_prefix(p, std::vector<Placement>{pl("A#1", "A", 5, 20, 100, 50),
                                                                pl("B#1", "B", 112, 20, 60, 60)},
                                      order));
  const std::vector<std::uint64_t> only_b{1};
  EXPECT_FALSE(nr::sheet_fixed_prefix(p, columns, only_b));
}

TEST(FixedPrefix, SearchKeepsTheLeftColumnAndSpendsItsLimit) {
  auto project = nr::test::project({nr::test::stock("S0", 400, 300)},
                                   {nr::test::part("A", 100, 300, 1), nr::test::part("B", 100, 100, 3)});
  auto t = prepared(project, 0);
  auto& p = t->p();
  // The full-height A on the left, the three B stacked right of it with gaps.
  const auto s = sized({pl("A#1", "A", 0, 0, 100, 300), pl("B#1", "B", 100, 0, 100, 100),
                        pl("B#2", "B", 250, 100, 100, 100), pl("B#3", "B", 100, 200, 100, 100)},
                       400, 300);
  auto state = nr::sheet_search_state_from_sheets(p, {s}, p.item_profits);
  ASSERT_TRUE(state.has_value());
  const std::vector<std::uint64_t> order{0, 1};
  nr::PlacementPool pool(2);
  pool[0] = {s.placements[0]};
  pool[1] = {s.placements[1], s.placements[2], s.placements[3]};
  std::vector<NativeKnapsackItem> items{{100, 300, 1, 1, p.item_profits[0]}, {100, 100, 3, 1, p.item_profits[1]}};
  auto session = nr::open_single_bin_session(p.bin_width, p.bin_height, items, 1);
  ASSERT_TRUE(session.has_value()) << session.error();
  const auto used = p.work_used;
  // A sheet whose only clean line has nothing left of it: no prefix, no budget, no error.
  auto shifted = nr::sheet_search_state_from_sheets(
      p, {sized({pl("A#1", "A", 10, 0, 100, 300)}, 400, 300),
          sized({pl("B#1", "B", 0, 0, 100, 100), pl("B#2", "B", 100, 0, 100, 100), pl("B#3", "B", 200, 0, 100, 100)}, 400, 300)},
      p.item_profits);
  ASSERT_TRUE(shifted.has_value());
  EXPECT_FALSE(nr::fixed_prefix_sheet_search(p, *shifted, 0, session->get(), order, pool, std::nullopt));
  EXPECT_EQ(p.prefix_limit.count.load(), 0u);
  EXPECT_EQ(p.work_used, used);
  EXPECT_EQ(p.counter(SheetCounter::native_subproblem_errors), 0u);
  auto out = nr::fixed_prefix_sheet_search(p, *state, 0, session->get(), order, pool, std::nullopt);
  EXPECT_EQ(p.counter(SheetCounter::native_prefix_calls), 1u);
  EXPECT_EQ(p.work_used, used + 1);
  ASSERT_TRUE(out.has_value()) << p.last_native_error.value_or("");
  EXPECT_EQ(p.counter(SheetCounter::native_prefix_complete), 1u);
  const auto& placed = out->sheets->sheets.at(0).placements;
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_NE(std::find(placed.begin(), placed.end(), s.placements[0]), placed.end());  // the fixed part stays
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *out->sheets).valid);
  EXPECT_FALSE(nr::rect_evaluation_is_better(state->evaluation, out->evaluation) &&
               p.counter(SheetCounter::native_prefix_improved) != 0);
  // The quick profile allows one fixed-prefix search per sheet search.
  EXPECT_FALSE(nr::fixed_prefix_sheet_search(p, *state, 0, session->get(), order, pool, std::nullopt));
  EXPECT_EQ(p.counter(SheetCounter::native_prefix_calls), 1u);
  // A sheet index beyond the layout gives none and spends nothing.
  EXPECT_FALSE(nr::fixed_prefix_sheet_search(p, *state, 1, session->get(), order, pool, std::nullopt));
  EXPECT_EQ(p.prefix_limit.count.load(), 1u);
}

// ---- removal choice, claims and the operator breadth ----

TEST(DefectRemovals, NextToTheLargestReusableRectangle) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 200, 300, 3)});
  auto f = fixture(project);
  // A touches the free right part along 300 units, B along 100, C is 100 units away.
  const auto A = pl("A#1", "A", 0, 0, 200, 300), B = pl("B#1", "B", 0, 300, 200, 100), C = pl("C#1", "C", 0, 400, 100, 100);
  struct Row {
    std::vector<Placement> placements;
    std::uint64_t limit;
    std::vector<std::uint64_t> removed;
  };
  const Row rows[] = {
      {{B, A}, 5, {1}},        // two placements: exactly one goes, the longer contact first
      {{A, B, C}, 1, {0}},     // limit 1: A
      {{C, B, A}, 2, {1, 2}},  // limit 2: A and B, whatever their order on the sheet
      {{C, B, A}, 0, {2}},     // a limit of 0 still takes one
      {{A}, 3, {}},            // a single placement always stays
  };
  for (const auto& r : rows) {
    auto got = nr::select_defect_removals(*f.problem, sheet(r.placements), r.limit);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.removed) << r.limit;
  }
  // A sheet fully covered has no reusable rectangle.
  EXPECT_FALSE(nr::select_defect_removals(*f.problem, sized({pl("A#1", "A", 0, 0, 100, 100)}, 100, 100), 2));
}

TEST(SheetClaims, OncePerContentAndRemovalCountWithTheBreadthTable) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 10, 10, 12)});
  auto f = fixture(project);
  std::vector<Placement> ten, one;
  for (std::uint64_t i = 0; i < 10; ++i) ten.push_back(pl("A#" + std::to_string(i + 1), "A", i * 10, 0, 10, 10));
  one.push_back(pl("A#11", "A", 0, 0, 10, 10));
  nr::RefinedSheetSearchState s;
  nesting_core::SolveResultWire r;
  r.sheets = {sheet(ten), sheet(one)};
  s.sheets = std::make_shared<const nesting_core::SolveResultWire>(r);
  // Removal counts of the claim test: one sheet min(placements - 1, base), two sheets base / 2.
  struct Row {
    std::uint64_t breadth, one_sheet, two_sheets;
  };
  for (const Row row : {Row{4, 2, 1}, Row{16, 4, 2}, Row{64, 8, 4}}) {
    nr::RefinedSheetSearchProblem p(*f.problem);
    p.operator_breadth = row.breadth;
    p.obstacle_limit.limit = p.obstacle_multi_limit.limit = 4;
    const std::uint64_t first[] = {0}, pair[] = {1, 0}, sorted_pair[] = {0, 1};
    EXPECT_TRUE(nr::sheet_action_claimable(p, s, first));
    EXPECT_TRUE(nr::claim_sheet_search_key(p, r.sheets, first, row.one_sheet + 1));  // another count
    EXPECT_TRUE(nr::sheet_action_claimable(p, s, first));
    EXPECT_TRUE(nr::claim_sheet_search_key(p, r.sheets, first, row.one_sheet));
    EXPECT_FALSE(nr::sheet_action_claimable(p, s, first)) << row.breadth;
    EXPECT_TRUE(nr::sheet_action_claimable(p, s, pair));
    EXPECT_TRUE(nr::claim_sheet_search_key(p, r.sheets, sorted_pair, row.two_sheets));
    EXPECT_FALSE(nr::sheet_action_claimable(p, s, pair)) << row.breadth;
    // A second claim of the same content and count is a counted duplicate.
    EXPECT_FALSE(nr::claim_sheet_search_key(p, r.sheets, first, row.one_sheet));
    EXPECT_EQ(p.counter(SheetCounter::native_duplicate_subproblems_skipped), 1u);
    const std::uint64_t beyond[] = {2};
    EXPECT_FALSE(nr::claim_sheet_search_key(p, r.sheets, beyond, 1));
    // A spent search limit makes nothing claimable.
    p.obstacle_limit.count = 4;
    const std::uint64_t second[] = {1};
    EXPECT_FALSE(nr::sheet_action_claimable(p, s, second));
  }
}

// ---- session check texts ----

TEST(DefectedSessions, CheckTexts) {
  const std::vector<NativeKnapsackItem> items{{10, 10, 1, 0, 1.0}};
  const std::vector<NativeKnapsackItem> bad{{10, 10, 1, 0, 0.0}};
  const std::vector<NativeDefect> defects{{0, 0, 5, 5}};
  const std::vector<NativeBinDefect> bin_defects{{0, 0, 0, 0, 5, 5}}, beyond{{2, 0, 0, 0, 5, 5}};
  struct Row {
    std::expected<nr::OwnedSession, nr::NativeError> got;
    std::string text;
  };
  Row rows[] = {
      {nr::open_defected_bin_session(100, 100, items, {}), "defected native search requires preserved geometry"},
      {nr::open_defected_bin_session(100, 100, bad, defects), "invalid knapsack item"},
      {nr::open_defected_bin_session(0, 100, items, defects), "knapsack bin overflow"},
      {nr::open_multi_bin_session(100, 100, 1, items, bin_defects), "defected-bin search requires valid bins and preserved geometry"},
      {nr::open_multi_bin_session(100, 100, 2, items, {}), "defected-bin search requires valid bins and preserved geometry"},
      {nr::open_multi_bin_session(100, 100, 2, items, beyond), "defected-bin search requires valid bins and preserved geometry"},
      {nr::open_multi_bin_session(100, 100, 2, bad, bin_defects), "invalid knapsack item"},
  };
  for (auto& r : rows) {
    ASSERT_FALSE(r.got.has_value()) << r.text;
    EXPECT_EQ(r.got.error(), r.text);
  }
  EXPECT_TRUE(nr::open_defected_bin_session(100, 100, items, defects).has_value());
  EXPECT_TRUE(nr::open_multi_bin_session(100, 100, 2, items, bin_defects).has_value());
}

// ---- the defected searches ----

TEST(DefectedSearches, OneSheetKeepsItsPartsAndIsSearchedOnce) {
  auto project = nr::test::project({nr::test::stock("S0", 800, 600)},
                                   {nr::test::part("A", 200, 200, 1), nr::test::part("B", 100, 100, 3)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Scattered B parts next to a big free area.
  const auto s = sized({pl("A#1", "A", 0, 0, 200, 200), pl("B#1", "B", 0, 250, 100, 100),
                        pl("B#2", "B", 400, 0, 100, 100), pl("B#3", "B", 350, 350, 100, 100)},
                       800, 600);
  auto state = nr::sheet_search_state_from_sheets(p, {s}, p.item_profits);
  ASSERT_TRUE(state.has_value());
  auto sel = nr::select_defect_removals(p.layout_problem, s, 2);
  ASSERT_TRUE(sel.has_value());
  EXPECT_EQ(sel->size(), 2u);
  auto out = nr::defected_bin_sheet_search(p, *state, 0, 2, std::nullopt, 2);
  EXPECT_EQ(p.counter(SheetCounter::native_obstacle_calls), 1u);
  EXPECT_EQ(p.counter(SheetCounter::native_repair_attempts), 0u);  // pool 2 is no repair
  ASSERT_TRUE(out.has_value()) << p.last_native_error.value_or("");
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *out->sheets).valid);
  EXPECT_EQ(out->sheets->sheets.at(0).placements.size(), 4u);
  EXPECT_EQ(p.counter(SheetCounter::native_obstacle_complete), 1u);
  // The same content with the same removal count is not searched again.
  EXPECT_FALSE(nr::defected_bin_sheet_search(p, *state, 0, 2, std::nullopt, 2));
  EXPECT_EQ(p.counter(SheetCounter::native_duplicate_subproblems_skipped), 1u);
  EXPECT_EQ(p.counter(SheetCounter::native_obstacle_calls), 1u);
  // A sheet with one placement, and a multi-bin search over sheets of one placement, give none.
  auto single = nr::sheet_search_state_from_sheets(
      p, {sized({pl("A#1", "A", 0, 0, 200, 200)}, 800, 600),
          sized({pl("B#1", "B", 0, 0, 100, 100), pl("B#2", "B", 100, 0, 100, 100), pl("B#3", "B", 200, 0, 100, 100)}, 800, 600)},
      p.item_profits);
  ASSERT_TRUE(single.has_value());
  EXPECT_FALSE(nr::defected_bin_sheet_search(p, *single, 0, 4, std::nullopt, 2));
  auto ones = nr::sheet_search_state_from_sheets(
      p, {sized({pl("A#1", "A", 0, 0, 200, 200)}, 800, 600), sized({pl("B#1", "B", 0, 0, 100, 100)}, 800, 600),
          sized({pl("B#2", "B", 0, 0, 100, 100)}, 800, 600), sized({pl("B#3", "B", 0, 0, 100, 100)}, 800, 600)},
      p.item_profits);
  ASSERT_TRUE(ones.has_value());
  const std::vector<std::uint64_t> listed{0, 1, 2};
  EXPECT_FALSE(nr::multi_bin_defected_search(p, *ones, listed, 4, std::nullopt, 3));
  EXPECT_EQ(p.counter(SheetCounter::native_obstacle_multi_calls), 0u);
}

TEST(DefectedSearches, MultiBinMovesPartsBetweenSheetsAroundTheKeptOnes) {
  auto project = nr::test::project({nr::test::stock("S0", 800, 600)},
                                   {nr::test::part("A", 200, 200, 2), nr::test::part("B", 100, 100, 4)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  auto state = nr::sheet_search_state_from_sheets(
      p, {sized({pl("A#1", "A", 0, 0, 200, 200), pl("B#1", "B", 300, 300, 100, 100), pl("B#2", "B", 0, 300, 100, 100)}, 800, 600),
          sized({pl("A#2", "A", 0, 0, 200, 200), pl("B#3", "B", 300, 300, 100, 100), pl("B#4", "B", 0, 300, 100, 100)}, 800, 600)},
      p.item_profits);
  ASSERT_TRUE(state.has_value());
  const std::vector<std::uint64_t> listed{0, 1};
  auto out = nr::multi_bin_defected_search(p, *state, listed, 4, std::nullopt, 3);
  EXPECT_EQ(p.counter(SheetCounter::native_obstacle_multi_calls), 1u);
  EXPECT_EQ(p.counter(SheetCounter::native_repair_attempts), 1u);
  ASSERT_TRUE(out.has_value()) << p.last_native_error.value_or("");
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *out->sheets).valid);
  // The parts each sheet kept stay where they were, on some sheet of the answer.
  for (const auto& s : state->sheets->sheets) {
    auto removed = nr::select_defect_removals(p.layout_problem, s, 2);
    ASSERT_TRUE(removed.has_value());
    std::vector<Placement> kept;
    for (std::size_t i = 0; i < s.placements.size(); ++i)
      if (std::find(removed->begin(), removed->end(), i) == removed->end()) kept.push_back(s.placements[i]);
    EXPECT_FALSE(kept.empty());
    EXPECT_FALSE(nr::placement_missing_from_layout(out->sheets->sheets, kept));
  }
  EXPECT_EQ(p.counter(SheetCounter::native_obstacle_multi_complete), 1u);
  EXPECT_EQ(p.counter(SheetCounter::native_repair_complete), 1u);
}

// ---- a sheet replaced by a stored pattern ----

TEST(CachedSheet, AStoredSheetThatIsNotBetterKeepsTheInputState) {
  auto project = nr::test::project({nr::test::stock("S0", 500, 400)}, {nr::test::part("A", 100, 100, 2)});
  auto f = fixture(project);
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  const auto x = sized({pl("A#1", "A", 0, 0, 100, 100), pl("A#2", "A", 100, 0, 100, 100)}, 500, 400);
  const auto y = sized({pl("A#1", "A", 0, 0, 100, 100), pl("A#2", "A", 200, 150, 100, 100)}, 500, 400);
  auto sx = nr::sheet_search_state_from_sheets(p, {x}, p.item_profits);
  auto sy = nr::sheet_search_state_from_sheets(p, {y}, p.item_profits);
  ASSERT_TRUE(sx && sy);
  ASSERT_NE(sx->evaluation, sy->evaluation);
  // good: the better layout, bad: the other one.
  const bool x_better = nr::rect_evaluation_is_better(sx->evaluation, sy->evaluation);
  const auto& tight = x_better ? x : y;
  const auto& spread = x_better ? y : x;
  auto t = x_better ? sx : sy;
  auto s = x_better ? sy : sx;
  nr::PlacementPool pool(1);
  // The tight pattern improves the spread state: the rebuilt state, parts keeping their ids.
  pool[0] = spread.placements;
  auto up = nr::state_with_cached_sheet(p, pool, spread, 0, *s, tight.placements);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->evaluation, t->evaluation);
  // The spread pattern does not improve the tight state: the input state comes back.
  pool[0] = tight.placements;
  auto kept = nr::state_with_cached_sheet(p, pool, tight, 0, *t, spread.placements);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->sheets, t->sheets);
  EXPECT_EQ(kept->evaluation, t->evaluation);
  // A stored pattern that uses a part the sheet lacks, or leaves one out, gives none.
  const std::vector<Placement> extra{pl("A#1", "A", 0, 0, 100, 100), pl("A#2", "A", 100, 0, 100, 100),
                                     pl("A#3", "A", 200, 0, 100, 100)};
  EXPECT_FALSE(nr::state_with_cached_sheet(p, pool, tight, 0, *t, extra));
  EXPECT_FALSE(nr::state_with_cached_sheet(p, pool, tight, 0, *t, std::span(tight.placements.data(), 1)));
}

// ---- fill strategies and work pools ----

TEST(FillStrategies, RequestsPoolsAndUnits) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 6)});
  struct Row {
    nr::SourceKind kind;
    bool source, repair, extra;
    std::size_t pool;
    std::uint64_t units;
    std::int64_t queue, ms_queue;
    std::int32_t schedule;
  };
  // Standard profile: queue 256, tree pair (256, 32), wide pair (256, 256), 16 value-correction
  // rounds; one baseline sheet, so B = 1 (2 with the extra sheet).
  const Row rows[] = {
      {nr::SourceKind::SequentialKnapsack, true, false, false, 1, 2, 64, 64, 0},
      {nr::SourceKind::WideSequentialKnapsack, true, false, false, 1, 2, 256, 256, 0},
      {nr::SourceKind::TreeSearch, true, false, false, 1, 1, 256, 32, 2},
      {nr::SourceKind::ValueCorrection, true, false, false, 1, 32, 128, 16, 0},
      {nr::SourceKind::WideSequentialKnapsack, false, true, false, 3, 2, 256, 256, 0},
      {nr::SourceKind::WideSequentialKnapsack, false, false, true, 4, 3, 256, 256, 0},
      {nr::SourceKind::LocalRepair, true, false, false, 0, 2, 256, 32, 0},
  };
  for (const auto& r : rows) {
    auto t = prepared(project, 1);
    auto& p = t->p();
    const auto& seed = t->prep.seeds.front();
    ASSERT_EQ(seed.sheets->sheets.size(), 1u);
    {
      std::lock_guard lock(p.budget_mutex);
      p.pools = {100, 100, 100, 100, 100};
      p.work_limit = 500;
    }
    nr::SheetFillRequest rq;
    rq.removed = {0};
    rq.strategy = r.kind;
    rq.source_allowed = r.source;
    rq.repair = r.repair;
    rq.extra_sheet = r.extra;
    auto out = nr::native_sheet_fill(p, seed, rq);
    const auto k = static_cast<int>(r.kind);
    EXPECT_TRUE(out.has_value()) << k << " " << p.last_native_error.value_or("");
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.pools[i], i == r.pool ? 100 - r.units : 100u) << k << " pool " << i;
    ASSERT_EQ(p.outcome_memory.size(), 1u) << k;
    const auto& key = p.outcome_memory.front().first;
    EXPECT_EQ(key.queue_size, r.queue) << k;
    EXPECT_EQ(key.ms_queue_size, r.ms_queue) << k;
    EXPECT_EQ(key.width_schedule, r.schedule) << k;
    EXPECT_EQ(key.block_limit, 4096);
    EXPECT_EQ(key.bin_copies, r.extra ? 2u : 1u);
    // A source construction is exempt from the refill limit; a whole-layout fill that is not one
    // counts against the fill limit.
    const bool source = r.source && !r.repair && r.kind != nr::SourceKind::LocalRepair;
    EXPECT_EQ(p.refill_limit.count.load(), r.source && !r.repair ? 0u : 1u) << k;
    EXPECT_EQ(p.fill_limit.count.load(), !r.repair && !source ? 1u : 0u) << k;
    EXPECT_EQ(p.counter(SheetCounter::native_source_constructions), source ? 1u : 0u) << k;
    if (r.repair) {
      EXPECT_EQ(p.counter(SheetCounter::native_repair_attempts), 1u);
    }
  }
}
