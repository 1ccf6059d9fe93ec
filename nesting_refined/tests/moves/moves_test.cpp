// The moves of layout edges, their order and the selection of a short varied list.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "nesting_refined/moves.hpp"
#include "fixtures.hpp"

namespace nr = nesting_refined;
namespace mv = nesting_refined::move;
namespace act = nesting_refined::action;
using nr::MoveClass;
using nr::ScoredLayoutMove;

namespace {

// Checks the path from layout edges to a short list of moves: the text of a move, the scored moves
// an edge yields, their ranking, and the screening and selection that follow. Expected moves are
// compared as text with their score, so a wrong field, score or position shows up in the failure
// message. The text also matters for behaviour, since its hash decides between equal scores. The
// hash is therefore computed here a second time, independently of the code under test, and the
// expected orders are derived from it.
std::uint64_t fnv(std::string_view s) {
  std::uint64_t h = 14695981039346656037ULL;
  // Going through unsigned char keeps bytes above 127 in the range 128 to 255; as negative values
  // they would be sign-extended and flip the upper bits of the hash.
  for (unsigned char c : s) {
    h ^= c;
    // The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    h *= 1099511628211ULL;
  }
  return h;
}

// The move class is not part of the text, so two moves that differ only in class look equal here.
std::vector<std::string> texts(const std::vector<ScoredLayoutMove>& moves) {
  std::vector<std::string> out;
  for (const auto& m : moves) out.push_back(nr::move_text(m.move) + " = " + std::to_string(m.score));
  return out;
}

// Six parts of 10 × 10; part 5 may not turn.
struct EdgeFixture {
  std::vector<nesting_core::RectPartInstance> parts = nr::test::parts_of(6);
  // Three stock types make the swap of preferences 0 and 2 possible.
  nr::RefinedLayoutState state = nr::test::plain_state(6, 3);
  nesting_core::RectPackingAnalysis a = nr::test::empty_analysis(6);
  EdgeFixture() {
    // Separates edges that may add a ToggleRotation move from those that may not: part 4 gets one,
    // part 5 does not.
    parts[5].rotation_allowed = false;
    nr::test::place(a, 0, 0);
    nr::test::place(a, 1, 0);
    // Part 2 sits alone on sheet 1 and its only candidate is on sheet 0, which makes it the part
    // to eject. Parts 3 to 5 stay unplaced.
    nr::test::place(a, 2, 1);
    // Gap fit edges have to agree with this candidate in part, sheet, gap and rotation; it exists
    // only in the rotated form.
    auto k = nr::test::cand(2, 0, 77, 480, 0, true);
    k.fill_ppm = 400000;
    k.contact_length = 2000;
    k.alone_key = -1;
    a.insertion_candidates[2] = {k};
    // The first neighbour, part 0, becomes the anchor of the moves into this gap.
    a.free_regions = {nr::test::gap(77, 0, 500, 300, {0, 1, 3})};
  }
};

}  // namespace

// The texts are fixed to the character, spaces and None or Some included, because any change to
// them changes the hash and with it the order of moves with equal scores.
TEST(MoveText, EveryVariantIsWrittenExactly) {
  const std::pair<nr::RefinedLayoutMove, std::string> cases[] = {
      {mv::Relocate{2, 9}, "Relocate { from: 2, to: 9 }"},
      {mv::RelocateBlock{1, 3, 6}, "RelocateBlock { start: 1, length: 3, to: 6 }"},
      {mv::ToggleRotation{4}, "ToggleRotation { part: 4 }"},
      {mv::Reverse{2, 5}, "Reverse { start: 2, end: 5 }"},
      {mv::ChangeDecoder{2}, "ChangeDecoder { decoder: GuillotineBssf }"},
      {mv::SwapStockPreference{0, 2}, "SwapStockPreference { left: 0, right: 2 }"},
      {mv::AlignCut{3, 4, nr::Axis::Vertical}, "AlignCut { part: 3, partner: 4, axis: Vertical }"},
      {mv::RelocateContactBlock{3, 4, 9}, "RelocateContactBlock { anchor: 3, partner: 4, before_part: 9 }"},
      {mv::EjectionChain{3, 4, 1, std::nullopt}, "EjectionChain { first: 3, second: 4, target_sheet: 1, anchor: None }"},
      {mv::ClearDirective{3}, "ClearDirective { part: 3 }"},
      {mv::TargetGap{3, 1, 0, 120, 0, false, 5},
       "TargetGap { part: 3, target_sheet: 1, gap_id: 0, x: 120, y: 0, rotated: false, anchor: Some(5) }"},
      {mv::Geometry{act::Rebuild{12, {0, false, 4, true}}},
       "Geometry(Rebuild { suffix: 12, choice: ConstructionChoice { axis: 0, patterns: false, beam_width: 4, "
       "reduce_sheets: true } })"},
      {mv::Geometry{act::Insert{7, 2, 1}}, "Geometry(Insert { part: 7, sheet: 2, axis: 1 })"},
      {mv::Geometry{act::FreeStrip{1, 1}}, "Geometry(FreeStrip { sheet: 1, axis: 1 })"},
  };
  for (const auto& [m, text] : cases) {
    EXPECT_EQ(nr::move_text(m), text);
    // Compared with the hash of the literal, so hashing has to cover the same characters as the
    // written text, whichever way it produces them.
    EXPECT_EQ(nr::move_text_hash(m), fnv(text)) << text;
  }
}

TEST(EdgeMoves, EachKindYieldsItsMovesInOrder) {
  EdgeFixture f;
  const nr::RectEdgeHint none;
  // An empty list means that the edge yields no move: the unrotated gap fit has no matching
  // candidate, and stock type 0 is already first. Ejection to sheet 5 finds no candidate, so it
  // keeps its move but loses the anchor, the TargetGap move and 8000 points. The gap borders parts
  // 0, 1 and 3, yet only 0 and 1 get adjacency moves.
  const std::pair<nr::RectEdgeHint, std::vector<std::string>> cases[] = {
      {nr::gap_fit_edge(2, 0, 77, true, 0, 0),
       {"TargetGap { part: 2, target_sheet: 0, gap_id: 77, x: 480, y: 0, rotated: true, anchor: Some(0) } = 70200",
        "PlaceAdjacent { part: 2, partner: 0, before: false, side: Bottom } = 16000",
        "PlaceAdjacent { part: 2, partner: 1, before: false, side: Bottom } = 16000"}},
      {nr::gap_fit_edge(2, 0, 77, false, 0, 0), {}},
      {nr::sheet_ejection_edge(2, 1, 0),
       {"EjectFromSheet { part: 2, weak_sheet: 1, target_sheet: 0, anchor: Some(0) } = 36000",
        "TargetGap { part: 2, target_sheet: 0, gap_id: 77, x: 480, y: 0, rotated: true, anchor: Some(0) } = 40000"}},
      {nr::sheet_ejection_edge(2, 1, 5), {"EjectFromSheet { part: 2, weak_sheet: 1, target_sheet: 5, anchor: None } = 28000"}},
      {nr::contact_pair_edge(0, 1, 1),
       {"PlaceAdjacent { part: 1, partner: 0, before: false, side: Bottom } = 14000",
        "RelocateContactBlock { anchor: 0, partner: 1, before_part: 2 } = 13000"}},
      {nr::cut_alignment_edge(3, 4, 0),
       {"AlignCut { part: 4, partner: 3, axis: Horizontal } = 16000",
        "AlignCut { part: 3, partner: 4, axis: Horizontal } = 15500"}},
      {nr::stock_choice_edge(0, 2), {"SwapStockPreference { left: 0, right: 2 } = 18000"}},
      {nr::stock_choice_edge(0, 0), {}},
      {nr::weak_sheet_edge(5, nr::WeakSheetReason::GapPressure), {"Relocate { from: 5, to: 3 } = 4000"}},
      {nr::weak_sheet_edge(4, nr::WeakSheetReason::Weak),
       {"Relocate { from: 4, to: 0 } = 4000", "ToggleRotation { part: 4 } = 3500"}},
      {none, {}},
  };
  for (const auto& [edge, want] : cases)
    EXPECT_EQ(texts(nr::score_rect_moves_from_hint(f.state, edge, f.a, f.parts)), want);
  // A GapFit edge whose gap has no bordering parts: no anchor, no adjacency.
  f.a.free_regions[0].neighbours.clear();
  // The TargetGap move keeps its score of 70200, so the anchor adds nothing to it; only the two
  // adjacency moves disappear.
  EXPECT_EQ(texts(nr::score_rect_moves_from_hint(f.state, nr::gap_fit_edge(2, 0, 77, true, 0, 0), f.a, f.parts)),
            std::vector<std::string>{
                "TargetGap { part: 2, target_sheet: 0, gap_id: 77, x: 480, y: 0, rotated: true, anchor: None } = 70200"});
  // An area that overflows counts as the largest term.
  f.parts[3].width = f.parts[3].height = std::uint64_t{1} << 40;
  // The capped area term lifts the relocation by 100000, from the 4000 seen for a 10 × 10 part to
  // 104000.
  EXPECT_EQ(texts(nr::score_rect_moves_from_hint(f.state, nr::weak_sheet_edge(3, nr::WeakSheetReason::Opening), f.a, f.parts)),
            (std::vector<std::string>{"Relocate { from: 3, to: 0 } = 104000", "ToggleRotation { part: 3 } = 103500"}));
  // The same cap applies to stock choices: 118000 here against 18000 for small part 0. The first
  // argument of the edge is the part whose area counts, the second the preference swapped to the
  // front.
  EXPECT_EQ(texts(nr::score_rect_moves_from_hint(f.state, nr::stock_choice_edge(3, 1), f.a, f.parts)),
            std::vector<std::string>{"SwapStockPreference { left: 0, right: 1 } = 118000"});
}

TEST(EdgeMoves, EdgeScoreAddsAnEighthTowardZero) {
  EdgeFixture f;
  // -9 / 8 is cut to -1 and gives 3999, where an arithmetic shift would round down to -2 and give
  // 3998. 7 / 8 adds 0, and 800 / 8 adds 100.
  const std::vector<nr::ScoredLayoutEdge> edges = {{nr::weak_sheet_edge(5, nr::WeakSheetReason::Weak), -9},
                                                   {nr::weak_sheet_edge(4, nr::WeakSheetReason::Weak), 7},
                                                   {nr::stock_choice_edge(0, 2), 800}};
  // The moves come back in the order of their edges, not by score: 3999 stands before 4000 and
  // 18100 is last.
  EXPECT_EQ(texts(nr::rect_hint_moves(f.state, edges, f.a, f.parts)),
            (std::vector<std::string>{"Relocate { from: 5, to: 0 } = 3999", "Relocate { from: 4, to: 0 } = 4000",
                                      "ToggleRotation { part: 4 } = 3500",
                                      "SwapStockPreference { left: 0, right: 2 } = 18100"}));
}

TEST(MoveSelection, LeadersInClassOrderThenQuotas) {
  auto a = nr::test::empty_analysis(6);
  // Parts 2 and 3 need both a place on sheet 1 and a candidate on sheet 0, otherwise their
  // ejection and gap moves below would be screened out.
  nr::test::place(a, 2, 1);
  nr::test::place(a, 3, 1);
  a.insertion_candidates[2] = {nr::test::cand(2, 0, 77)};
  a.insertion_candidates[3] = {nr::test::cand(3, 0, 78)};
  const auto state = nr::test::plain_state(6, 3);
  // Moves that differ only in their anchor are not repeats, so the TargetGap and EjectFromSheet
  // entries for part 2 with and without an anchor all count. The scores are all different and can
  // stand for the moves in the expectations.
  const std::vector<ScoredLayoutMove> candidates = {
      {mv::TargetGap{2, 0, 77, 0, 0, false, {}}, 50000, MoveClass::Gap},
      {mv::TargetGap{3, 0, 78, 0, 0, false, {}}, 49000, MoveClass::Gap},
      {mv::TargetGap{2, 0, 77, 0, 0, false, 1}, 48000, MoveClass::Gap},
      {mv::TargetGap{2, 0, 99, 0, 0, false, {}}, 90000, MoveClass::Gap},  // no such candidate
      {mv::EjectFromSheet{2, 1, 0, {}}, 30000, MoveClass::Ejection},
      {mv::EjectFromSheet{3, 1, 0, {}}, 29000, MoveClass::Ejection},
      {mv::EjectFromSheet{2, 1, 0, 0}, 28000, MoveClass::Ejection},
      {mv::AlignCut{4, 3, nr::Axis::Horizontal}, 16000, MoveClass::Adjacency},
      {mv::AlignCut{3, 4, nr::Axis::Horizontal}, 15500, MoveClass::Adjacency},
      {mv::AlignCut{1, 0, nr::Axis::Vertical}, 15000, MoveClass::Adjacency},
      {mv::RelocateContactBlock{0, 1, 2}, 13000, MoveClass::ContactBlock},
      {mv::RelocateContactBlock{0, 1, 3}, 12900, MoveClass::ContactBlock},
      {mv::RelocateContactBlock{0, 1, 4}, 12800, MoveClass::ContactBlock},
      {mv::SwapStockPreference{0, 1}, 18000, MoveClass::StockPreference},
      {mv::SwapStockPreference{0, 2}, 17000, MoveClass::StockPreference},
      {mv::ToggleRotation{4}, 3500, MoveClass::Rotation},
      {mv::ToggleRotation{5}, 3400, MoveClass::Rotation},
      {mv::Relocate{5, 3}, 4000, MoveClass::Relocation},
      {mv::Relocate{4, 0}, 3900, MoveClass::Relocation},
      {mv::Relocate{5, 3}, 99999, MoveClass::Relocation},  // a repeat: the first one wins
  };
  auto names = [](const nr::MoveSelection& s) {
    std::vector<std::int64_t> scores;
    for (const auto& m : s.moves) scores.push_back(m.score);
    return scores;
  };
  const auto eight = nr::rect_generate_moves(state, a, candidates, 8);
  // First the best move of each of the seven classes, in a fixed class order and not by score,
  // then the best of the rest, 49000.
  EXPECT_EQ(names(eight), (std::vector<std::int64_t>{30000, 50000, 16000, 13000, 18000, 3500, 4000, 49000}));
  EXPECT_EQ(eight.examined, 20u);
  // The two rejected moves have the highest scores of the list, 90000 and 99999, so screening has
  // to come before the ranking.
  EXPECT_EQ(eight.rejected, 2u);
  // A limit below the number of classes cuts off the later classes; StockPreference with 18000 is
  // left out although Adjacency with 16000 is in.
  EXPECT_EQ(names(nr::rect_generate_moves(state, a, candidates, 3)), (std::vector<std::int64_t>{30000, 50000, 16000}));
  // After the leaders the rest follows by score as long as its class has room. The second stock
  // swap with 17000 is passed over for the adjacency move with 15500, because its class is already
  // full with one.
  EXPECT_EQ(names(nr::rect_generate_moves(state, a, candidates, 12)),
            (std::vector<std::int64_t>{30000, 50000, 16000, 13000, 18000, 3500, 4000, 49000, 48000, 29000, 28000, 15500}));
  // A limit of 0 selects nothing, but the counts still cover the whole list.
  const auto none = nr::rect_generate_moves(state, a, candidates, 0);
  EXPECT_TRUE(none.moves.empty());
  EXPECT_EQ(none.examined, 20u);
  EXPECT_EQ(none.rejected, 2u);
}

TEST(MoveSelection, EqualScoresOrderByTheHashOfTheText) {
  const ScoredLayoutMove a{mv::Swap{1, 2}, 100, MoveClass::Relocation};
  const ScoredLayoutMove b{mv::Swap{2, 1}, 100, MoveClass::Relocation};
  const ScoredLayoutMove c{mv::Swap{9, 9}, -1, MoveClass::Relocation};
  // The expected order is taken from the hashes instead of being written down, since neither text
  // obviously comes first.
  const bool a_first = fnv("Swap { left: 1, right: 2 }") < fnv("Swap { left: 2, right: 1 }");
  // Both input orders are tried, because a stable sort that ignored the hash would pass with one
  // of them.
  for (auto list : {std::vector{a, b, c}, std::vector{c, b, a}}) {
    nr::stable_sort_rect_moves_by_score(list);
    EXPECT_EQ(list[0], a_first ? a : b);
    EXPECT_EQ(list[1], a_first ? b : a);
    EXPECT_EQ(list[2], c);
    EXPECT_EQ(nr::compare_rect_moves_by_score_then_debug_hash(list[0], list[1]), true);
    // The comparison must hold in one direction only, as a strict ordering for sorting requires.
    EXPECT_EQ(nr::compare_rect_moves_by_score_then_debug_hash(list[1], list[0]), false);
  }
}

TEST(MoveSelection, ScreeningDropsNoOpsAndMovesWithoutTheirCandidate) {
  auto a = nr::test::empty_analysis(4);
  auto state = nr::test::plain_state(4);
  // Part 1 already follows part 0 in the order and now also carries the matching directive, so
  // repeating that placement would change nothing.
  state.directives[1] = nr::PlacementDirective::adjacent(0, nr::Side::Right);
  nr::test::place(a, 2, 1);
  a.insertion_candidates[2] = {nr::test::cand(2, 0, 5)};
  // With four parts, index 4 is the first one out of range. A part may not be its own partner, a
  // contact block may not go before one of its own parts, and a chain needs two different parts.
  // ClearDirective passes even for part 3, which has no directive.
  const std::pair<nr::RefinedLayoutMove, bool> cases[] = {
      {mv::PlaceAdjacent{1, 0, false, nr::Side::Right}, false},  // already there, same directive
      {mv::PlaceAdjacent{1, 0, false, nr::Side::Bottom}, true},  // another side
      {mv::PlaceAdjacent{1, 0, true, nr::Side::Right}, true},    // before instead of after
      {mv::PlaceAdjacent{1, 1, false, nr::Side::Right}, false},
      {mv::PlaceAdjacent{1, 4, false, nr::Side::Right}, false},
      {mv::AlignCut{1, 0, nr::Axis::Horizontal}, false},
      {mv::AlignCut{1, 0, nr::Axis::Vertical}, true},
      {mv::EjectFromSheet{2, 1, 0, {}}, true},
      {mv::EjectFromSheet{2, 0, 0, {}}, false},  // not on that sheet
      {mv::EjectFromSheet{2, 1, 3, {}}, false},  // no candidate there
      {mv::RelocateContactBlock{0, 1, 1}, false},
      {mv::EjectionChain{2, 2, 0, {}}, false},
      {mv::EjectionChain{2, 3, 0, {}}, true},
      {mv::ClearDirective{3}, true},
  };
  for (const auto& [m, valid] : cases) {
    // Each move is screened alone, so a rejection cannot come from a repeat in the list.
    const auto sel = nr::rect_generate_moves(state, a, {{m, 1, MoveClass::Relocation}}, 8);
    EXPECT_EQ(sel.rejected, valid ? 0u : 1u) << nr::move_text(m);
  }
}

TEST(MoveSelection, RankingOverManyEqualScoresIsTheHashOrderWhateverTheInput) {
  std::vector<ScoredLayoutMove> moves;
  for (std::uint64_t i = 0; i < 12; ++i) moves.push_back({mv::Relocate{i, 11 - i}, 100, MoveClass::Relocation});
  for (std::uint8_t ax = 0; ax < 2; ++ax) {
    moves.push_back({nr::move::Geometry{act::Compact{3, ax}}, 100, MoveClass::Relocation});
    moves.push_back({mv::AlignCut{3, 4, ax == 0 ? nr::Axis::Horizontal : nr::Axis::Vertical}, 100, MoveClass::Adjacency});
  }
  for (std::uint64_t i = 0; i < 6; ++i) moves.push_back({mv::ToggleRotation{i}, 100, MoveClass::Rotation});
  moves.push_back({mv::Swap{0, 1}, 0, MoveClass::Relocation});
  moves.push_back({mv::Swap{0, 2}, -1, MoveClass::Relocation});
  // The extreme scores catch a comparison by subtraction, which would overflow between them.
  moves.push_back({mv::Swap{0, 3}, std::numeric_limits<std::int64_t>::min(), MoveClass::Relocation});
  moves.push_back({mv::Swap{0, 4}, std::numeric_limits<std::int64_t>::max(), MoveClass::Relocation});
  // The expected order from the scores and an independent hash of the texts.
  auto expected = moves;
  // This gives one definite order only if the hashes of equally scored moves differ; std::sort
  // does not keep the order of ties.
  std::sort(expected.begin(), expected.end(), [](const ScoredLayoutMove& a, const ScoredLayoutMove& b) {
    if (a.score != b.score) return a.score > b.score;
    return fnv(nr::move_text(a.move)) < fnv(nr::move_text(b.move));
  });
  ASSERT_EQ(expected.front().score, std::numeric_limits<std::int64_t>::max());
  // 12 relocations, 4 moves from the axis loop and 6 rotations make 22 moves with score 100, at
  // positions 1 to 22 behind the maximum.
  ASSERT_EQ(expected[22].score, 100);
  ASSERT_EQ(expected[23].score, 0);
  EXPECT_EQ(texts(expected).back(), "Swap { left: 0, right: 3 } = -9223372036854775808");
  const std::size_t n = moves.size();
  // No stride shares a factor with the 26 moves, so stepping by it visits every move exactly once.
  // A new stride must keep that property, or moves would be repeated and others lost.
  for (std::size_t stride : {1, 7, 11, 25}) {  // 25: reversed
    std::vector<ScoredLayoutMove> input;
    for (std::size_t i = 0; i < n; ++i) input.push_back(moves[(i * stride + 5) % n]);
    nr::stable_sort_rect_moves_by_score(input);
    EXPECT_EQ(texts(input), texts(expected)) << stride;
    EXPECT_TRUE(std::is_sorted(input.begin(), input.end(), nr::compare_rect_moves_by_score_then_debug_hash));
  }
  // Equal score and equal text (the same move from two rules): the order of examination stays.
  std::vector<ScoredLayoutMove> twins;
  // Neighbours differ only in class, which neither score nor text shows, so the alternating
  // classes reveal any reordering.
  for (int i = 0; i < 20; ++i)
    twins.push_back({mv::Swap{1, 2}, 5, i % 2 == 0 ? MoveClass::Relocation : MoveClass::Rotation});
  auto sorted = twins;
  nr::stable_sort_rect_moves_by_score(sorted);
  // The moves themselves are compared, because their texts would be equal in any order.
  EXPECT_EQ(sorted, twins);
}
