// The bottom-left scheme, the maximal-spaces scheme and the blocks on the worked examples; the
// tree searches on random small instances against an independent check and a brute force.
#include <gtest/gtest.h>

#include <random>

#include "../support/placement_check.hpp"
#include "../support/trucks.hpp"
#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"
#include "treesearch/iterative_beam_search.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;
using Scheme = BranchingScheme;
using MsScheme = BranchingSchemeMaximalSpaces;

// Builds the smallest useful instance: one bin type and one item type. The id that add_item_type
// returns goes straight into the call that sets the copies.
Instance single(Objective o, Length bx, Length by, Length ix, Length iy, bool oriented,
                std::int32_t copies = 1) {
  InstanceBuilder b;
  b.set_objective(o);
  b.add_bin_type(bx, by);
  b.set_item_type_copies(b.add_item_type(ix, iy, oriented), copies);
  return b.build();
}

// Flattens a solution for the independent check. A solution stores equal bins once with a count,
// so each copy gets a position of its own here: a first bin with 3 copies yields its items at
// positions 0, 1 and 2, and the next bin starts at 3.
std::vector<placement_check::Placed> placed_of(const Solution& s) {
  std::vector<placement_check::Placed> out;
  std::int32_t pos = 0;
  for (const auto& bin : s.bins()) {
    for (std::int64_t c = 0; c < bin.copies; ++c, ++pos) {
      for (const auto& it : bin.items) {
        out.push_back({pos, it.item_type_id, it.bl_corner.x, it.bl_corner.y, it.rotate});
      }
    }
  }
  return out;
}

// The specs keep the order of item_types(), so that an entry's index is the item type id that
// placed_of reports.
std::vector<placement_check::ItemSpec> specs_of(const Instance& in) {
  std::vector<placement_check::ItemSpec> out;
  for (const auto& it : in.item_types()) out.push_back({it.x, it.y, it.oriented, it.copies});
  return out;
}

// Places a 30 by 20 item into an empty 100 by 50 bin and looks at the front it leaves. The bands
// must cover the whole bin height without a gap: heights 0 to 20 are filled up to 30, heights 20
// to 50 are still empty and stay at 0.
TEST(BranchingScheme, FirstInsertionFront) {
  Instance in = single(Objective::Knapsack, 100, 50, 30, 20, false);
  Scheme s(in, {});
  auto root = s.root();
  const auto& ins = s.insertions(root);
  ASSERT_EQ(ins.size(), 2u);  // unturned and turned, new bin at position 0, corner (0, 0)
  for (const auto& i : ins) {
    EXPECT_EQ(i.new_bin, 1);
    EXPECT_EQ(i.bin_pos, 0);
    EXPECT_EQ(i.x, 0);
    EXPECT_EQ(i.y, 0);
  }
  // The unturned placement comes first, and the child read below is the first one, so the numbers
  // expected of its front are those of the unturned item.
  EXPECT_FALSE(ins[0].rotate);
  auto child = s.children(root)[0];
  ASSERT_EQ(child->front.size(), 2u);
  EXPECT_EQ(child->front[0].ys, 0);
  EXPECT_EQ(child->front[0].ye, 20);
  EXPECT_EQ(child->front[0].xe, 30);
  EXPECT_EQ(child->front[1].ys, 20);
  EXPECT_EQ(child->front[1].ye, 50);
  EXPECT_EQ(child->front[1].xe, 0);
  EXPECT_EQ(child->xe_max, 30);
  EXPECT_EQ(child->ye_max, 20);
}

// Two types with the same sides and the same freedom to turn lead to the same layouts under
// different ids. The lower id stands for both: type 1 lists type 0 as its dominator, type 0 lists
// none, and the root offers placements of type 0 alone.
TEST(BranchingScheme, EquivalentItemsDominateByLowerId) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(10, 10);
  b.add_item_type(2, 3, false);
  b.add_item_type(2, 3, false);
  Instance in = b.build();
  Scheme s(in, {});
  EXPECT_EQ(s.equivalent_dominators(1), std::vector<ItemTypeId>{0});
  EXPECT_TRUE(s.equivalent_dominators(0).empty());
  for (const auto& i : s.insertions(s.root())) EXPECT_EQ(i.item_type_id, 0);
}

// The areas are 100, 25 and 100, so type 1 takes position 0. Types 0 and 2 tie at 100 and keep the
// order of their ids, although their shapes differ.
TEST(BranchingScheme, KnapsackBinOrderByArea) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(10, 10);
  b.add_bin_type(5, 5);
  b.add_bin_type(4, 25);
  b.add_item_type(1, 1, false);
  Instance in = b.build();
  Scheme s(in, {});
  EXPECT_EQ(s.bin_type_id(0), 1);
  EXPECT_EQ(s.bin_type_id(1), 0);
  EXPECT_EQ(s.bin_type_id(2), 2);
}

// The defect covers the full width for heights 0 to 4. The item is 6 high and may not turn, so 4 +
// 6 = 10 just fits above it, and one unit less of room would leave the root without any placement.
TEST(BranchingScheme, DefectRaisesAndPushesItems) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  auto bin = b.add_bin_type(10, 10);
  b.add_defect(bin, 0, 0, 10, 4);
  b.add_item_type(10, 6, true);
  Instance in = b.build();
  Scheme s(in, {});
  const auto& ins = s.insertions(s.root());
  ASSERT_EQ(ins.size(), 1u);  // only on top of the defect
  EXPECT_EQ(ins[0].y, 4);
  EXPECT_EQ(ins[0].x, 0);
}

// With direction 2 the scheme chooses the frame itself, by comparing the summed item heights over
// the bin height with the summed widths over the bin width. The choice shows in new_bin: 1 for a
// bin opened in the instance frame, 2 for one opened transposed.
TEST(BranchingScheme, DirectionChosenPerBin) {
  {
    InstanceBuilder b;
    b.add_bin_type(100, 10);
    auto i = b.add_item_type(30, 1, true);
    b.set_item_type_copies(i, 2);  // widths 60, heights 2: 2/10 < 60/100 -> transposed
    Instance in = b.build();
    Scheme::Parameters p;
    p.direction = 2;
    Scheme s(in, p);
    for (const auto& ins : s.insertions(s.root())) EXPECT_EQ(ins.new_bin, 2);
  }
  {
    InstanceBuilder b;
    b.add_bin_type(100, 10);
    auto i = b.add_item_type(5, 5, true);
    b.set_item_type_copies(i, 1);
    b.set_item_type_copies(b.add_item_type(5, 0 + 1, true), 1);
    Instance in = b.build();  // widths 10, heights 6: 6/10 >= 10/100 -> instance frame
    Scheme::Parameters p;
    p.direction = 2;
    Scheme s(in, p);
    for (const auto& ins : s.insertions(s.root())) EXPECT_EQ(ins.new_bin, 1);
  }
}

// With direction 1 the nodes hold corners in the transposed frame, and to_solution has to swap
// them back. The second item is the one compared, because the first lies in the corner (0, 0),
// where a missing swap would not show.
TEST(BranchingScheme, TransposedCornerConvertsBack) {
  Instance in = single(Objective::Knapsack, 20, 20, 3, 2, true, 2);
  Scheme::Parameters p;
  p.direction = 1;
  Scheme s(in, p);
  auto child = s.children(s.root())[0];
  auto next = s.children(child);
  ASSERT_FALSE(next.empty());
  const auto& n = next[0];
  Solution sol = s.to_solution(n);
  ASSERT_EQ(sol.bins()[0].items.size(), 2u);
  const auto& second = sol.bins()[0].items[1];
  EXPECT_EQ(second.bl_corner.x, n->y);
  EXPECT_EQ(second.bl_corner.y, n->x);
}

// Covers the three relations the searches rely on: the queue order, the strict comparison of
// solutions, and the hash with its equality. The square item can be placed unturned and turned,
// which gives two children of equal value and equal item copies, so ties can be tested without
// building them by hand.
TEST(BranchingScheme, OrderComparisonsAndHash) {
  Instance in = single(Objective::Knapsack, 10, 10, 2, 2, false, 4);
  Scheme::Parameters p;
  p.guide_id = 6;
  Scheme s(in, p);
  auto root = s.root();
  auto kids = s.children(root);
  ASSERT_GE(kids.size(), 2u);
  // Equal waste keeps creation order.
  EXPECT_EQ(kids[0]->waste, kids[1]->waste);
  EXPECT_TRUE(s(kids[0], kids[1]));
  EXPECT_FALSE(s(kids[1], kids[0]));
  EXPECT_FALSE(s.better(kids[0], kids[1]));  // equal profits
  auto grand = s.children(kids[0]);
  ASSERT_FALSE(grand.empty());
  // The grandchild holds two items against one, so its profit is strictly higher; better must be
  // false on a tie and true here.
  EXPECT_TRUE(s.better(grand[0], kids[0]));
  Scheme::NodeHasher h;
  EXPECT_NE(h(root), h(kids[0]));
  // Both children have placed one copy of the same type, and that alone makes them equal to the
  // hasher, however the item was turned.
  EXPECT_TRUE(h(kids[0], kids[1]));
  // The copy gets one more counter, of value zero. It places nothing new, yet equality has to
  // compare the length of the lists too and tell the two apart.
  auto copy = std::make_shared<Scheme::Node>(*kids[0]);
  copy->item_copies.push_back(0);
  EXPECT_FALSE(h(kids[0], copy));
}

TEST(BranchingScheme, GroupModeScoreFirst) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(10, 10);
  b.add_item_type(1, 1, false);
  auto g = b.add_item_type(5, 5, false);
  b.set_item_type_group(g, 3);
  Instance in = b.build();
  Scheme::Parameters p;
  p.group_mode = 1;
  Scheme s(in, p);
  auto kids = s.children(s.root());
  Scheme::NodePtr low, high;
  // The conditional picks which of the two pointers is assigned, so each ends up with the last
  // child of its kind. The assertion after the loop makes sure that both kinds occurred before
  // they are compared.
  for (const auto& k : kids) (k->group_score == 1 ? low : high) = k;
  ASSERT_TRUE(low && high);
  // In group mode 1 the group score is compared before the guide, so the child holding the item of
  // the higher group must come first whatever its guide says.
  EXPECT_TRUE(s(high, low));
}

TEST(BranchingScheme, OneBandFrontGuideIsDefined) {
  // An item spanning the whole bin height leaves a front of one band.
  Instance in = single(Objective::Knapsack, 10, 5, 3, 5, true, 2);
  // These are the guides that read the front's top band. With a single band the top band is also
  // the bottom one, so the area under it is zero and a ratio over it has to be handled apart.
  for (std::int16_t guide : {2, 3}) {
    Scheme::Parameters p;
    p.guide_id = guide;
    Scheme s(in, p);
    auto child = s.children(s.root())[0];
    ASSERT_EQ(child->front.size(), 1u);
    double v = s.guide_value(*child);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(v, 0.0);  // the highest band starts at 0: nothing lies under it
  }
}

TEST(BranchingScheme, UnsupportedObjectiveText) {
  Instance in = single(Objective::OpenDimensionXY, 10, 10, 1, 1, false);
  Scheme s(in, {});
  auto root = s.root();
  // The root is compared with itself, since the objective has to be refused whatever the nodes
  // hold. ADD_FAILURE is reached only when nothing was thrown, and the text is searched for its
  // parts so that what precedes them may vary.
  try {
    (void)s.better(root, root);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    std::string t = e.what();
    EXPECT_NE(t.find("better"), std::string::npos);
    EXPECT_NE(t.find(": does not support objective 'OpenDimensionXY'."), std::string::npos) << t;
  }
}

TEST(IterativeBeamSearch2, ExpandedLimitAndCompleteness) {
  Instance in = single(Objective::Knapsack, 10, 10, 3, 3, false, 4);
  {
    Scheme s(in, {});
    treesearch::IterativeBeamSearch2Parameters<Scheme> p;
    p.verbosity_level = 0;
    p.maximum_size_of_the_queue = 64;
    // Even a limit of 0 lets the root be expanded: the expected count is 1, not 0, and the search
    // must report itself as incomplete because children were left unexplored.
    p.maximum_number_of_nodes_expanded = 0;
    auto out = treesearch::iterative_beam_search_2(s, p);
    EXPECT_EQ(out.number_of_nodes_expanded, 1);
    EXPECT_FALSE(out.complete);
  }
  {
    // Nothing fits: the root has no children, the first iteration completes.
    Instance none = single(Objective::Knapsack, 2, 2, 3, 3, true, 1);
    Scheme s(none, {});
    treesearch::IterativeBeamSearch2Parameters<Scheme> p;
    p.verbosity_level = 0;
    p.maximum_size_of_the_queue = 64;
    auto out = treesearch::iterative_beam_search_2(s, p);
    EXPECT_TRUE(out.complete);
    EXPECT_EQ(out.number_of_nodes_expanded, 1);
    // The queue was allowed to grow to 64, but the search is done after one expansion, so the
    // reported size stays at 2, the step after 1 in the series 1, 2, 4 that the dump test below
    // walks through.
    EXPECT_EQ(out.maximum_size_of_the_queue, 2);
  }
}

// The items cover 30 * 12 + 40 * 10 + 30 * 21 = 1390 units against a bin of 900, and a queue of 4
// is far too small to exhaust the choices. The search therefore runs its passes with queue sizes
// 1, 2 and 4, and each must leave a dump named after its size.
TEST(IterativeBeamSearch2, DumpFilesPerIteration) {
  InstanceBuilder ib;
  ib.set_objective(Objective::Knapsack);
  ib.add_bin_type(30, 30);
  ib.set_item_type_copies(ib.add_item_type(4, 3, false), 30);
  ib.set_item_type_copies(ib.add_item_type(5, 2, false), 40);
  ib.set_item_type_copies(ib.add_item_type(7, 3, false), 30);
  Instance in = ib.build();
  Scheme s(in, {});
  treesearch::IterativeBeamSearch2Parameters<Scheme> p;
  p.verbosity_level = 0;
  p.maximum_size_of_the_queue = 4;
  std::string base = ::testing::TempDir() + "tp_dump";
  p.search_tree_dump_path = base;
  auto out = treesearch::iterative_beam_search_2(s, p);
  // Has to hold before the files are looked for: a search that completed early would skip the
  // later passes and their dumps.
  ASSERT_FALSE(out.complete);
  for (int q : {1, 2, 4}) {
    std::ifstream f(base + "_q_" + std::to_string(q) + ".json");
    EXPECT_TRUE(f.good()) << q;
    nlohmann::json j = nlohmann::json::parse(f);
    EXPECT_TRUE(j.contains("Nodes"));
    EXPECT_TRUE(j.contains("Init"));
  }
  p.search_tree_dump_path = "/nonexistent-dir/t";
  try {
    treesearch::iterative_beam_search_2(s, p);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // The message names the file that could not be opened: the path with its pass suffix.
    EXPECT_STREQ(e.what(), "Unable to open file \"/nonexistent-dir/t_q_1.json\".");
  }
}

// Two items of side 10 fit along a side of 25 and three do not, so four copies give the grids 1 by
// 1, 1 by 2, 2 by 1 and 2 by 2. The item is square, so turning it adds no second single block.
TEST(Blocks, GridsAndLimits) {
  Instance sq = single(Objective::Knapsack, 25, 25, 10, 10, false, 4);
  // With a limit of one block the library holds exactly the best single-item block.
  BlockLibrary one = build_bin_type_blocks(sq, 0, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].number_of_items, 1);
  BlockLibrary lib = build_bin_type_blocks(sq, 0, 100);
  int singles = 0;
  std::set<std::pair<Length, Length>> grids;
  for (const Block& b : lib) {
    if (b.homogeneous) grids.insert({b.x, b.y});
    singles += b.number_of_items == 1;
    // A block that needs more copies than the instance has could never be placed, so no count may
    // pass the 4 copies of the item.
    for (const auto& [t, c] : b.item_counts) EXPECT_LE(c, 4);
  }
  EXPECT_EQ(grids, (std::set<std::pair<Length, Length>>{{10, 10}, {10, 20}, {20, 10}, {20, 20}}));
  EXPECT_EQ(singles, 1);
  Instance oriented = single(Objective::Knapsack, 25, 25, 5, 10, true, 1);
  BlockLibrary ol = build_bin_type_blocks(oriented, 0, 100);
  // One copy that may not turn leaves exactly one block, the item itself as it stands.
  ASSERT_EQ(ol.size(), 1u);
  EXPECT_FALSE(ol[0].rotate);
}

// The reduced lengths of one order at two scales: on a sheet long enough that a table by length
// would take gigabytes, they hold only the reachable sums, and scaling every length along the
// sheet scales them (the items keep their orientation, so no height adds to a width).
TEST(MaximalSpaces, ReducedLengthsFollowTheItemsNotTheSizeOfTheSheet) {
  // Scales the widths and leaves the heights as they are, so the two instances differ along x
  // alone and their y tables can be compared directly.
  auto order = [](Length scale, Length bin_x) {
    InstanceBuilder b;
    b.set_objective(Objective::Knapsack);
    b.add_bin_type(bin_x, 1000);
    b.set_item_type_copies(b.add_item_type(230 * scale, 70, true), 3);
    b.set_item_type_copies(b.add_item_type(410 * scale, 90, true), 2);
    b.set_item_type_copies(b.add_item_type(170 * scale, 110, true), 4);
    return b.build();
  };
  const Instance small = order(1, 2147);
  const Length scale = 1'000'000;
  // The sheet is 2147 * 1,000,000 + 483,648 long, so it holds the same whole multiples of the
  // scale as the small sheet of 2147. It is also one past the largest signed 32-bit value, hence
  // the explicit Length.
  const Instance wide = order(scale, Length{2'147'483'648});
  const auto dense = MsScheme::reduced_length_tables(small);
  const auto sparse = MsScheme::reduced_length_tables(wide);
  ASSERT_FALSE(dense.x.dense.empty());
  EXPECT_TRUE(sparse.x.dense.empty()) << "a table by length over the whole sheet";
  EXPECT_FALSE(sparse.x.every_length);
  // Each width is a multiple of the scale, so the reachable sums can only be multiples from 0 to
  // 2147 times the scale, which makes 2148 at the most.
  EXPECT_LE(sparse.x.sums.size(), 2148u);
  // Asks at both ends of each stretch of a million lengths, as no sum lies strictly between two
  // multiples. For example at(229) is 170 in the small table, so both 229,000,000 and 229,999,999
  // must give 170,000,000 in the wide one.
  for (Length l = 0; l <= 2147; ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(sparse.x.at(l * scale), dense.x.at(l) * scale);
    EXPECT_EQ(sparse.x.at(l * scale + scale - 1), dense.x.at(l) * scale);
  }
  EXPECT_EQ(sparse.x.at(Length{2'147'483'648}), dense.x.at(2147) * scale);
  // The short axis is the same at both scales.
  for (Length l = 0; l <= 1000; ++l) EXPECT_EQ(sparse.y.at(l), dense.y.at(l)) << l;
  // A scheme over the wide sheet shrinks it to what its items can fill.
  auto libs = build_blocks(wide, 100);
  MsScheme s(wide, libs, sparse, MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
  // All parts in a row would take 690 + 820 + 680 = 2190, more than 2147. Leaving out the
  // shortest, 170, gives 2020, and no sum lies between the two, so the sheet shrinks to 2020 times
  // the scale.
  EXPECT_EQ(s.effective_x(), dense.x.at(2147) * scale);
  EXPECT_LT(s.effective_x(), Length{2'147'483'648});
}

// The table by length against a plain reachable-sums walk, copy by copy and turn by turn, on
// random sheets and items (fixed and turnable, lengths on both sides of a word's 64 bits); the
// later rounds take short parts in many copies, which reach every length of most words early.
TEST(MaximalSpaces, ReducedLengthsAreTheSumsTheItemsCanReach) {
  std::mt19937_64 rng(20261216);
  std::size_t full_words = 0;
  for (int round = 0; round < 90; ++round) {
    SCOPED_TRACE(round);
    const bool short_parts = round >= 60;
    const Length bx = 50 + static_cast<Length>(rng() % 900);
    const Length by = 50 + static_cast<Length>(rng() % 300);
    InstanceBuilder b;
    b.set_objective(Objective::Knapsack);
    b.add_bin_type(bx, by);
    struct Kind {
      Length x, y;
      bool oriented;
      std::int32_t copies;
    };
    std::vector<Kind> kinds;
    const int types = 1 + static_cast<int>(rng() % 5);
    for (int t = 0; t < types; ++t) {
      // Groups as short_parts ? 12 : (rng() % 2 ? 40 : 200), so short rounds make no draw here,
      // while the other rounds mix small and large parts.
      const Length top = short_parts ? 12 : rng() % 2 ? 40 : 200;
      // Braces evaluate their entries from left to right, so the draws come in a defined order: x,
      // y, orientation, copies.
      Kind k{1 + static_cast<Length>(rng() % top), 1 + static_cast<Length>(rng() % top), rng() % 3 == 0,
             short_parts ? 10 + static_cast<std::int32_t>(rng() % 31) : 1 + static_cast<std::int32_t>(rng() % 6)};
      kinds.push_back(k);
      b.set_item_type_copies(b.add_item_type(k.x, k.y, k.oriented), k.copies);
    }
    const Instance in = b.build();
    const auto tables = MsScheme::reduced_length_tables(in);
    // Builds one axis the slow way: reach[l] tells whether some choice of copies and turns adds up
    // to l, and the result holds for each l the largest reachable sum not above it. With sums 0, 3
    // and 6 the entry for 5 is 3.
    auto plain = [&](Length n, bool along_x) {
      std::vector<bool> reach(static_cast<std::size_t>(n + 1), false);
      reach[0] = true;
      for (const Kind& k : kinds) {
        const Length a = along_x ? k.x : k.y;
        // The length the part takes along this axis when turned. A part that may not turn repeats
        // its only length, which sets the same entry twice and changes nothing.
        const Length c = k.oriented ? a : (along_x ? k.y : k.x);
        for (std::int32_t copy = 0; copy < k.copies; ++copy) {
          // Each copy extends the sums as they were before it. Writing into the same list that is
          // read would let one copy count several times: a single part of length 3 would reach 3,
          // then 6, then 9.
          const std::vector<bool> before = reach;
          for (Length l = 0; l <= n; ++l) {
            if (!before[static_cast<std::size_t>(l)]) continue;
            if (l + a <= n) reach[static_cast<std::size_t>(l + a)] = true;
            if (l + c <= n) reach[static_cast<std::size_t>(l + c)] = true;
          }
        }
      }
      std::vector<Length> at(static_cast<std::size_t>(n + 1), 0);
      for (Length l = 1; l <= n; ++l)
        at[static_cast<std::size_t>(l)] = reach[static_cast<std::size_t>(l)] ? l : at[static_cast<std::size_t>(l - 1)];
      return at;
    };
    const auto want_x = plain(bx, true);
    const auto want_y = plain(by, false);
    // The sizes also show that both axes were stored as tables by length at all, since a sparse
    // axis leaves dense empty.
    ASSERT_EQ(tables.x.dense.size(), want_x.size());
    ASSERT_EQ(tables.y.dense.size(), want_y.size());
    for (Length l = 0; l <= bx; ++l) ASSERT_EQ(tables.x.at(l), want_x[static_cast<std::size_t>(l)]) << "x " << l;
    for (Length l = 0; l <= by; ++l) ASSERT_EQ(tables.y.at(l), want_y[static_cast<std::size_t>(l)]) << "y " << l;
    // Words of 64 lengths all reached, whose bits can grow no more.
    for (const auto* want : {&want_x, &want_y})
      for (std::size_t w = 1; 64 * w + 63 < want->size(); ++w) {
        // Stays true only if each of the 64 lengths is its own largest reachable sum, that is, if
        // each is reachable. Counting starts at the second word, lengths 64 to 127.
        bool full = true;
        for (std::size_t l = 64 * w; l < 64 * w + 64; ++l) full = full && (*want)[l] == static_cast<Length>(l);
        full_words += full ? 1 : 0;
      }
  }
  // Makes sure the random rounds really produced many full words; without this the comparison
  // could pass while that case hardly ever came up.
  EXPECT_GT(full_words, 200u);
}

// Sums too many to keep: every length counts as reachable (no shrinking), still without a table
// by length.
TEST(MaximalSpaces, TooManyReachableSumsCountEveryLength) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(Length{1} << 40, 1000);
  // Each width has a power of two of its own, from 2^10 to 2^29, plus a small remainder. The
  // remainders add up to 570 at most, below 2^10, so they never carry and all 2^20 choices of
  // unturned parts give different sums, each well within the sheet.
  for (Length i = 0; i < 20; ++i) b.set_item_type_copies(b.add_item_type((Length{1} << (i + 10)) + 3 * i, 5, false), 1);
  const Instance in = b.build();
  const auto tables = MsScheme::reduced_length_tables(in);
  EXPECT_TRUE(tables.x.dense.empty());
  EXPECT_TRUE(tables.x.every_length);
  EXPECT_TRUE(tables.x.sums.empty());
  EXPECT_EQ(tables.x.at(123456789), 123456789);
}

TEST(MaximalSpaces, RootAndFirstBlock) {
  Instance in = single(Objective::Knapsack, 20, 10, 5, 5, true, 2);
  auto libs = build_blocks(in, 100);
  auto tables = MsScheme::reduced_length_tables(in);
  MsScheme s(in, libs, tables, MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
  EXPECT_EQ(s.effective_x(), 10);  // only 5 + 5 reachable along x
  // Two parts of 5 stacked fill the height of 10 exactly, so y does not shrink, while x falls from
  // 20 to 10.
  EXPECT_EQ(s.effective_y(), 10);
  auto root = s.root();
  ASSERT_EQ(root->spaces.size(), 1u);
  std::vector<MsScheme::MaximalSpace> spaces = {{0, 0, 20, 10}};
  // Placing a 5 by 5 block in the corner splits the sheet into two spaces that overlap each other:
  // the one to the right, 15 by 10 from x = 5, and the one above, 20 by 5 from y = 5. The right
  // one must be listed first, as later choices depend on the order.
  MsScheme::update_spaces(spaces, {0, 0, 5, 5});
  ASSERT_EQ(spaces.size(), 2u);
  EXPECT_EQ(spaces[0].x, 5);
  EXPECT_EQ(spaces[0].h, 10);
  EXPECT_EQ(spaces[1].y, 5);
  EXPECT_EQ(spaces[1].w, 20);
  Instance bp = single(Objective::BinPacking, 20, 10, 5, 5, true, 2);
  auto libs2 = build_blocks(bp, 10);
  MsScheme s2(bp, libs2, MsScheme::reduced_length_tables(bp),
              MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
  auto r2 = s2.root();
  // Building the scheme and its root works for this objective; only the comparison of solutions
  // refuses it.
  EXPECT_THROW((void)s2.better(r2, r2), std::logic_error);
}

TEST(IterativeBeamSearch, NodeLimitStopsAtOnce) {
  Instance in = single(Objective::Knapsack, 20, 20, 3, 3, false, 8);
  auto libs = build_blocks(in, 50);
  MsScheme s(in, libs, MsScheme::reduced_length_tables(in),
             MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
  treesearch::IterativeBeamSearchParameters<MsScheme> p;
  p.verbosity_level = 0;
  p.maximum_size_of_the_queue = 1024;
  p.maximum_number_of_nodes = 5;
  auto out = treesearch::iterative_beam_search(s, p);
  // The count may pass the limit by one: the search stops at the first node beyond 5, so 6 is
  // expected, and it must not call itself complete.
  EXPECT_EQ(out.number_of_nodes, 6);
  EXPECT_FALSE(out.complete);
}

// Random instances of up to six item copies.
struct RandomInstance {
  Instance instance;
  // The defects again as plain rectangles, so that the independent check does not have to read
  // them from the instance under test.
  std::vector<placement_check::Rect> defects;
};

// The sizes are kept tiny so that a brute force can finish. Items have sides from 1 to 6 and bins
// from 4 to 9, so some items fit only one way round or not at all, which is wanted. The profit is
// drawn apart from the area, so the best layout need not be the fullest.
RandomInstance random_instance(std::mt19937_64& rng, Objective objective, bool with_defect) {
  std::uniform_int_distribution<int> side(1, 6);
  std::uniform_int_distribution<int> bin_side(4, 9);
  InstanceBuilder b;
  b.set_objective(objective);
  Length bw = bin_side(rng);
  Length bh = bin_side(rng);
  auto bin = b.add_bin_type(bw, bh);
  RandomInstance r;
  if (with_defect) {
    Length dw = std::uniform_int_distribution<Length>(1, bw / 2)(rng);
    Length dh = std::uniform_int_distribution<Length>(1, bh / 2)(rng);
    // The offset is drawn after the size and leaves room for it, so the defect ends inside the
    // bin: with bw = 9 and dw = 4 it starts at 5 at the latest.
    Length dx = std::uniform_int_distribution<Length>(0, bw - dw)(rng);
    Length dy = std::uniform_int_distribution<Length>(0, bh - dh)(rng);
    b.add_defect(bin, dx, dy, dw, dh);
    r.defects.push_back({dx, dy, dw, dh});
  }
  int total = 0;
  int types = std::uniform_int_distribution<int>(1, 3)(rng);
  for (int t = 0; t < types && total < 6; ++t) {
    // The loop condition keeps total below 6, so the upper bound is at least 1 and the range of
    // the draw is never empty.
    int copies = std::uniform_int_distribution<int>(1, std::min(3, 6 - total))(rng);
    total += copies;
    auto id = b.add_item_type(side(rng), side(rng), std::uniform_int_distribution<int>(0, 2)(rng) == 0);
    b.set_item_type_copies(id, copies);
    b.set_item_type_profit(id, std::uniform_int_distribution<int>(1, 30)(rng));
  }
  r.instance = b.build();
  return r;
}

TEST(TreeSearch, RandomKnapsackMatchesBruteForce) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    RandomInstance r = random_instance(rng, Objective::Knapsack, false);
    const Instance& in = r.instance;
    std::vector<double> profits;
    for (const auto& it : in.item_types()) profits.push_back(it.profit);
    const BinType& bt = in.bin_type(0);
    double optimum = placement_check::BruteForce(bt.x, bt.y, specs_of(in), profits).optimum();
    // Filling the bin along either axis must lead to the same optimum.
    for (std::int32_t direction : {0, 1}) {
      Scheme::Parameters sp;
      sp.direction = direction;
      sp.guide_id = 4;
      sp.group_mode = 1;
      Scheme s(in, sp);
      treesearch::IterativeBeamSearch2Parameters<Scheme> p;
      p.verbosity_level = 0;
      p.maximum_size_of_the_queue = 1 << 20;
      // Lets the queue jump from its first size to the full 2^20 in one step instead of doubling
      // its way up. That is ample for six item copies, and the search has to be complete, since
      // only then does its best solution have to equal the optimum.
      p.growth_factor = 1 << 20;
      p.global_history = false;
      auto out = treesearch::iterative_beam_search_2(s, p);
      ASSERT_TRUE(out.complete);
      Solution sol = s.to_solution(out.solution_pool.best());
      EXPECT_EQ(placement_check::check(bt.x, bt.y, specs_of(in), placed_of(sol)), "");
      EXPECT_DOUBLE_EQ(sol.profit(), optimum) << "direction " << direction;
    }
    auto libs = build_blocks(in, 200);
    MsScheme ms(in, libs, MsScheme::reduced_length_tables(in),
                MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
    treesearch::IterativeBeamSearchParameters<MsScheme> mp;
    mp.verbosity_level = 0;
    mp.maximum_size_of_the_queue = 64;
    auto mout = treesearch::iterative_beam_search(ms, mp);
    Solution msol = ms.to_solution(mout.solution_pool.best());
    EXPECT_EQ(placement_check::check(bt.x, bt.y, specs_of(in), placed_of(msol)), "");
    // The maximal-spaces search places blocks greedily with a queue of 64 and makes no claim to
    // completeness here, so it is held to staying at or below the optimum; the small margin is for
    // rounding in the profit sums.
    EXPECT_LE(msol.profit(), optimum + 1e-9);
    // The returned solution is the completion whose value was reported.
    EXPECT_DOUBLE_EQ(msol.profit(), mout.solution_pool.best()->completion_profit);
  }
}

TEST(TreeSearch, RandomDefectsAndBinsAreRespected) {
  std::mt19937_64 rng(777);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Objective o = round % 2 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers;
    RandomInstance r = random_instance(rng, o, true);
    const Instance& in = r.instance;
    const BinType& bt = in.bin_type(0);
    for (std::int32_t direction : {0, 1, 2}) {
      Scheme::Parameters sp;
      sp.direction = direction;
      // The guides repeat every 7 rounds and the objectives every 2, so after 14 rounds each guide
      // has met both objectives.
      sp.guide_id = static_cast<std::int16_t>(round % 7);
      Scheme s(in, sp);
      treesearch::IterativeBeamSearch2Parameters<Scheme> p;
      p.verbosity_level = 0;
      // A queue this small may miss the best layout, so only the validity of the result is
      // checked: inside the bin, no overlap, clear of the defects.
      p.maximum_size_of_the_queue = 32;
      auto out = treesearch::iterative_beam_search_2(s, p);
      Solution sol = s.to_solution(out.solution_pool.best());
      EXPECT_EQ(placement_check::check(bt.x, bt.y, specs_of(in), placed_of(sol), {r.defects}), "");
    }
    // The maximal-spaces scheme is run for the knapsack objective only, as its comparison of
    // solutions throws for an objective it does not support.
    if (o == Objective::Knapsack) {
      auto libs = build_blocks(in, 100);
      MsScheme ms(in, libs, MsScheme::reduced_length_tables(in),
                  MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
      treesearch::IterativeBeamSearchParameters<MsScheme> mp;
      mp.verbosity_level = 0;
      mp.maximum_size_of_the_queue = 16;
      auto mout = treesearch::iterative_beam_search(ms, mp);
      Solution msol = ms.to_solution(mout.solution_pool.best());
      EXPECT_EQ(placement_check::check(bt.x, bt.y, specs_of(in), placed_of(msol), {r.defects}), "");
    }
  }
}

}  // namespace

namespace {

TEST(IterativeBeamSearch, EmptyCandidateListIsExhaustedOnItsSecondPass) {
  Instance in = single(Objective::Knapsack, 20, 20, 30, 30, true, 1);  // nothing fits
  auto libs = build_blocks(in, 10);
  for (std::int64_t max_queue : {1, 2}) {
    SCOPED_TRACE(max_queue);
    MsScheme s(in, libs, MsScheme::reduced_length_tables(in),
               MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
    treesearch::IterativeBeamSearchParameters<MsScheme> p;
    p.verbosity_level = 0;
    p.maximum_size_of_the_queue = max_queue;
    auto out = treesearch::iterative_beam_search(s, p);
    // With a queue of 1 there is a single pass, which cannot yet tell that the candidates are
    // exhausted; a queue of 2 allows the second pass that can. The bottom-left search on a similar
    // instance above is complete after its first iteration.
    EXPECT_EQ(out.complete, max_queue == 2);
  }
}

TEST(SearchFormatter, SilentRunOpensNoMessageFile) {
  Instance in = single(Objective::Knapsack, 10, 10, 3, 3, false, 2);
  std::string path = ::testing::TempDir() + "tp_messages.txt";
  // A file left by an earlier run would make the silent case look as if it had written one.
  std::remove(path.c_str());
  // The silent run has to come first: once verbosity 1 has written the file, its existence proves
  // nothing about a run with verbosity 0.
  for (int verbosity : {0, 1}) {
    Scheme s(in, {});
    treesearch::IterativeBeamSearch2Parameters<Scheme> p;
    p.verbosity_level = verbosity;
    p.messages_to_stdout = false;
    p.messages_path = path;
    p.maximum_size_of_the_queue = 4;
    auto out = treesearch::iterative_beam_search_2(s, p);
    // The JSON result is filled in whether or not messages are written.
    EXPECT_TRUE(out.json.contains("Parameters"));
    EXPECT_TRUE(out.json.contains("Output"));
    std::ifstream f(path);
    EXPECT_EQ(f.good(), verbosity == 1);
    if (verbosity == 1) {
      std::string text((std::istreambuf_iterator<char>(f)), {});
      EXPECT_NE(text.find("Iterative beam search 2"), std::string::npos);
      EXPECT_NE(text.find("Final statistics"), std::string::npos);
    }
  }
  std::remove(path.c_str());
}

}  // namespace

namespace {

TEST(BranchingScheme, TruckAxleLoadsAgreeWithTheSolution) {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  auto bin = b.add_bin_type(100, 20);
  b.set_bin_type_semi_trailer_truck_parameters(bin, test_trucks::small_truck());
  auto item = b.add_item_type(30, 20, true);
  b.set_item_type_weight(item, 2500);
  Instance in = b.build();
  Scheme s(in, {});
  auto child = s.children(s.root()).at(0);
  Solution sol = s.to_solution(child);
  // Both overloads must be above zero first; otherwise the comparisons with the solution could
  // pass as 0 against 0.
  EXPECT_GT(child->middle_axle_overweight, 0);
  EXPECT_GT(child->rear_axle_overweight, 0);
  EXPECT_DOUBLE_EQ(child->middle_axle_overweight, sol.middle_axle_overweight());
  EXPECT_DOUBLE_EQ(child->rear_axle_overweight, sol.rear_axle_overweight());
  // Hand computation: xG = 15, harness R = ((800 + 50 - 15) * 2500 + 400 * 6000) / 800.
  const double r = ((800.0 + 50 - 15) * 2500 + 400.0 * 6000) / 800;
  EXPECT_DOUBLE_EQ(child->group_states[0].rear_axle_weight, 6000 + 2500 - r);
  EXPECT_DOUBLE_EQ(child->group_states[0].middle_axle_weight, (100.0 * 7000 + 300 * r) / 380);
}

}  // namespace

// The space update against a plain statement of its rule: every space the placed rectangle
// overlaps is replaced (by the last one) and its pieces left, right, below and above the
// rectangle are appended in that order unless a space then listed already holds them. Random
// placements on grids of a few sizes, so that pieces often touch, nest and repeat.
TEST(MaximalSpaces, SpaceUpdateFollowsItsRuleOnRandomPlacements) {
  auto reference = [](std::vector<MsScheme::MaximalSpace>& spaces, const MsScheme::MaximalSpace& r) {
    // Looks at the list as it stands at that moment, including pieces appended just before, so of
    // two equal pieces only the first is kept.
    auto contained = [&](const MsScheme::MaximalSpace& n) {
      for (const auto& s : spaces)
        if (n.x >= s.x && n.y >= s.y && n.x + n.w <= s.x + s.w && n.y + n.h <= s.y + s.h) return true;
      return false;
    };
    for (std::size_t i = 0; i < spaces.size();) {
      const auto s = spaces[i];
      // The comparisons are strict, so a space that merely touches the placed rectangle stays as
      // it is.
      if (!(r.x < s.x + s.w && s.x < r.x + r.w && r.y < s.y + s.h && s.y < r.y + r.h)) {
        ++i;
        continue;
      }
      // The index stays where it is, because the space moved here from the end has not been tested
      // yet. The pieces appended later are reached by the same loop and skipped, as they no longer
      // overlap the rectangle.
      spaces[i] = spaces.back();
      spaces.pop_back();
      std::vector<MsScheme::MaximalSpace> parts;
      // For a space of 100 by 60 at the origin and a placed 30 by 20 in its corner, nothing lies
      // left or below; the right piece is 70 by 60 from x = 30 and the upper one 100 by 40 from y
      // = 20.
      if (s.x < r.x) parts.push_back({s.x, s.y, r.x - s.x, s.h});
      if (r.x + r.w < s.x + s.w) parts.push_back({r.x + r.w, s.y, s.x + s.w - r.x - r.w, s.h});
      if (s.y < r.y) parts.push_back({s.x, s.y, s.w, r.y - s.y});
      if (r.y + r.h < s.y + s.h) parts.push_back({s.x, r.y + r.h, s.w, s.y + s.h - r.y - r.h});
      for (const auto& p : parts)
        if (p.w != 0 && p.h != 0 && !contained(p)) spaces.push_back(p);
    }
  };
  // Compares entry by entry, so the order of the spaces has to match as well as their contents.
  auto same = [](const std::vector<MsScheme::MaximalSpace>& a, const std::vector<MsScheme::MaximalSpace>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h) return false;
    return true;
  };
  std::mt19937_64 rng(20261215);
  std::size_t checked = 0, most = 0;
  // Bins beyond 2^30 take another road through the update; the rule is the same.
  const Length huge = Length{1} << 34;
  for (Length grid : {Length{1}, Length{5}, Length{10}, huge}) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("grid " + std::to_string(grid) + ", round " + std::to_string(round));
      // On the huge grid the bin is scaled by the same factor as the grid, so its shapes are those
      // of grid 1 and only the magnitude of the numbers differs.
      const Length unit = grid == huge ? huge : 1;
      std::vector<MsScheme::MaximalSpace> fast = {{0, 0, 100 * unit, 60 * unit}}, plain = fast;
      for (int step = 0; step < 30 && !plain.empty(); ++step) {
        const auto& s = plain[rng() % plain.size()];
        // Rounds a random width down to the grid but not below one cell: on a grid of 10 a draw of
        // 37 gives 30 and a draw of 4 gives 10. The modulus is never zero, because pieces without
        // width or height are not kept.
        const Length w = std::max<Length>(grid, (static_cast<Length>(rng() % static_cast<std::uint64_t>(s.w)) / grid) * grid);
        const Length h = std::max<Length>(grid, (static_cast<Length>(rng() % static_cast<std::uint64_t>(s.h)) / grid) * grid);
        // Copies the corner out of the chosen space before the lists change, since s refers into
        // plain. The rectangle fills the corner of that space, so its left and lower pieces come
        // from other spaces that overlap it.
        const MsScheme::MaximalSpace placed{s.x, s.y, std::min(w, s.w), std::min(h, s.h)};
        MsScheme::update_spaces(fast, placed);
        reference(plain, placed);
        ASSERT_TRUE(same(fast, plain)) << "step " << step;
        ++checked;
        most = std::max(most, plain.size());
      }
    }
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(most, 4u);  // the lists grew past a few spaces
}

namespace {

// A child's front, area measures and waste as the scheme's rules give them, rebuilt band by band from the
// parent's front (instance frame, bins of one type, no staircase): the reference for the
// scheme's own, faster construction.
struct FrontAndWaste {
  // The bands from bottom to top; together they cover the bin height without gap or overlap.
  std::vector<Scheme::FrontSegment> front;
  Area waste = 0;
  Area current_area = 0, load_area = 0;
  Length xe_max = 0, ye_max = 0;
};

// Works in three steps: cut the parent's front around the new item, raise the dominance ends next
// to strips too low for any item, then derive the areas and the waste bound from the finished
// front. The counts and areas passed in are those after the insertion, while p is still the
// parent.
FrontAndWaste rebuilt_child(const Instance& in, const Scheme::Node& p, const Scheme::Insertion& ins,
                            const std::vector<std::int32_t>& copies_after, std::int32_t items_after,
                            Area item_area_after, Length smallest_height) {
  const BinType& b = in.bin_type(0);
  const ItemType& t = in.item_type(ins.item_type_id);
  const Length w = ins.rotate ? t.y : t.x, h = ins.rotate ? t.x : t.y;
  const Length ys = ins.y, ye = ins.y + h;
  const Scheme::FrontSegment band{ins.item_type_id, ins.x, ins.x + w, ins.x + w, ys, ye};
  FrontAndWaste out;
  auto& f = out.front;
  std::size_t k = 0;
  std::int64_t bins = p.number_of_bins;
  if (ins.new_bin != 0) {
    // The number of bins in use is the new bin's position plus one, so the bins before it count as
    // full in the areas below.
    bins = (ins.bin_pos >= 0 ? ins.bin_pos : p.number_of_bins) + 1;
    // A fresh bin has at most three bands: empty below, the item, empty above. Bands of no height
    // are left out, so an item as high as the bin leaves just one; k remembers where the item's
    // band went.
    if (ys > 0) f.push_back({-1, 0, 0, 0, 0, ys});
    k = f.size();
    f.push_back(band);
    if (ye < b.y) f.push_back({-1, 0, 0, 0, ye, b.y});
  } else {
    // Cuts the item's span out of the old bands. With bands 0 to 20 and 20 to 50 and an item from
    // 10 to 30, the first becomes 0 to 10 followed by the item, and the second is cut to 30 to 50.
    // Bands wholly inside the span disappear.
    for (const auto& s : p.front) {
      if (s.ye <= ys || s.ys >= ye) {
        // The bands cover the height without overlap, so exactly one contains the item's lower
        // edge, and the item's band is pushed once, right there, which keeps the order from bottom
        // to top.
        f.push_back(s);
      } else if (s.ys <= ys) {
        if (s.ys < ys) {
          auto below = s;
          below.ye = ys;
          f.push_back(below);
        }
        k = f.size();
        f.push_back(band);
        if (s.ye > ye) {
          auto above = s;
          above.ys = ye;
          f.push_back(above);
        }
      } else if (s.ye > ye) {
        auto above = s;
        above.ys = ye;
        f.push_back(above);
      }
    }
  }
  if (b.y - f[k].ye < smallest_height)
    for (std::size_t i = k + 1; i < f.size(); ++i) f[i].xe_dominance = std::max(f[i].xe_dominance, f[k].xe_dominance);
  // The same below the item: if the strip under it is lower than the smallest item, nothing can be
  // placed there beside the item, so the lower bands count as filled at least as far as the item
  // is. For example, 5 units are left under it and the smallest item needs 10.
  if (f[k].ys < smallest_height)
    for (std::size_t i = 0; i < k; ++i) f[i].xe_dominance = std::max(f[i].xe_dominance, f[k].xe_dominance);
  const Area bin_area = b.x * b.y;
  const Area a = (bins - 1) * bin_area;
  Area current = a;
  Length xe_max = 0;
  for (const auto& s : f) {
    current += (s.ye - s.ys) * s.xe;
    xe_max = std::max(xe_max, s.xe);
  }
  // Once all items are placed the room beside shorter bands can no longer be used, so the whole
  // height up to the furthest band counts as taken.
  if (items_after == in.number_of_items()) current = a + xe_max * b.y;
  // In a new bin the furthest start is that of the item itself; in the same bin it never moves
  // back.
  const Length xs_max = ins.new_bin != 0 ? ins.x : std::max(p.xs_max, ins.x);
  out.load_area = a + xs_max * b.y;
  out.ye_max = ins.new_bin != 0 ? 0 : p.ye_max;
  for (const auto& s : f) {
    // Beyond the furthest start only the part of each band that reaches past it is added, as
    // everything before it is already counted at full height.
    if (s.xe > xs_max) out.load_area += (s.xe - xs_max) * (s.ye - s.ys);
    if (s.xe > 0) out.ye_max = std::max(out.ye_max, s.ye);
  }
  out.current_area = current;
  out.xe_max = xe_max;
  // Takes the larger of two bounds. If one of two 30 by 20 items lies alone in a 100 by 50 bin,
  // the front wastes 600 - 600 = 0, but the layout reaches 30 * 50 = 1500 while both items cover
  // 1200, so 300 is already lost.
  out.waste = std::max(current - item_area_after, a + xe_max * b.y - in.item_area());
  // The bound is sharpened only if another bin is available and the items still to place cover
  // less than one bin; a type that finds no room in this one then forces a further bin.
  if (bins < in.number_of_bins() && in.item_area() - item_area_after < bin_area) {
    for (ItemTypeId j = 0; j < in.number_of_item_types(); ++j) {
      const ItemType& it = in.item_type(j);
      if (copies_after[static_cast<std::size_t>(j)] >= it.copies) continue;
      bool room = false;
      // Tries the item against the end of each band by itself, without regard to the bands above
      // that it would also cross. That is generous, so a type counts as without room only when it
      // fits beside no band either way round.
      for (const auto& s : f)
        room = room || (s.ys + it.y <= b.y && s.xe + it.x <= b.x) ||
               (!it.oriented && s.ys + it.x <= b.y && s.xe + it.y <= b.x);
      if (!room) {
        // In the next bin the type takes at least its smaller allowed width over the full height.
        // The loop ends at the first such type in id order, even if a later one would give a
        // higher bound, and the scheme has to agree with that choice.
        const Length m = it.oriented ? it.x : std::min(it.x, it.y);
        out.waste = std::max(out.waste, a + bin_area + m * b.y - in.item_area());
        break;
      }
    }
  }
  return out;
}

TEST(BranchingScheme, ChildFrontsAndWasteFollowTheBandRules) {
  std::mt19937_64 rng(4242);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    InstanceBuilder ib;
    ib.set_objective(round % 3 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
    const Length bx = 40 + static_cast<Length>(rng() % 80), by = 30 + static_cast<Length>(rng() % 60);
    ib.set_bin_type_copies(ib.add_bin_type(bx, by), 1 + static_cast<std::int32_t>(rng() % 4));
    const int types = 2 + static_cast<int>(rng() % 7);
    for (int j = 0; j < types; ++j) {
      const Length x = 3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(bx / 2));
      const Length y = 3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by / 2));
      ib.set_item_type_copies(ib.add_item_type(x, y, rng() % 3 == 0), 1 + static_cast<std::int32_t>(rng() % 4));
    }
    const Instance in = ib.build();
    Length smallest = std::numeric_limits<Length>::max();
    // The least height any item can take up, with turning where it is allowed: an oriented 12 by 7
    // item counts 7, and a turnable 5 by 9 item counts 5.
    for (const auto& it : in.item_types()) smallest = std::min(smallest, it.oriented ? it.y : std::min(it.x, it.y));
    Scheme::Parameters sp;
    // The rebuild works in the instance frame, so the scheme must not transpose its bins.
    sp.direction = 0;
    Scheme s(in, sp);
    // Random walks down the tree, checking every child of every node on the way.
    for (int walk = 0; walk < 4; ++walk) {
      auto node = s.root();
      while (!s.leaf(node)) {
        const auto kids = s.children(node);
        // One child per placement of the node, in their order, whatever the last node placed.
        const auto& placements = s.insertions(node);
        ASSERT_EQ(kids.size(), placements.size());
        for (std::size_t c = 0; c < kids.size(); ++c) {
          EXPECT_EQ(kids[c]->item_type_id, placements[c].item_type_id);
          EXPECT_EQ(kids[c]->rotate, placements[c].rotate);
          EXPECT_EQ(kids[c]->x, placements[c].x);
          EXPECT_EQ(kids[c]->y, placements[c].y);
        }
        if (kids.empty()) break;
        for (const auto& c : kids) {
          // A node does not say here how its bin was opened, so that is read from the bin count
          // having changed against the parent; the position is the count minus one.
          Scheme::Insertion ins{c->item_type_id, c->rotate, static_cast<std::int8_t>(c->number_of_bins != node->number_of_bins ? 1 : 0),
                                c->x, c->y, c->number_of_bins - 1};
          const auto want = rebuilt_child(in, *node, ins, c->item_copies, c->number_of_items, c->item_area, smallest);
          ASSERT_EQ(c->front.size(), want.front.size());
          for (std::size_t i = 0; i < want.front.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c->front[i].item_type_id, want.front[i].item_type_id);
            EXPECT_EQ(c->front[i].xs, want.front[i].xs);
            EXPECT_EQ(c->front[i].xe, want.front[i].xe);
            EXPECT_EQ(c->front[i].xe_dominance, want.front[i].xe_dominance);
            EXPECT_EQ(c->front[i].ys, want.front[i].ys);
            EXPECT_EQ(c->front[i].ye, want.front[i].ye);
          }
          EXPECT_EQ(c->waste, want.waste);
          EXPECT_EQ(c->current_area, want.current_area);
          EXPECT_EQ(c->load_area, want.load_area);
          EXPECT_EQ(c->xe_max, want.xe_max);
          EXPECT_EQ(c->ye_max, want.ye_max);
        }
        node = kids[rng() % kids.size()];
      }
    }
  }
}

}  // namespace

namespace {

// Children handed out and dropped come back as storage for later children: a walk that drops
// every child it does not follow must see the same children as one that keeps them all.
TEST(MaximalSpaces, DroppedChildrenLeaveNothingInLaterOnes) {
  // Two schemes built from the same inputs walk the same tree. One loses each child it does not
  // follow as the loop goes on, while the other's are held in kept, so any difference between them
  // must come from reused storage.
  std::mt19937_64 rng(99);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    InstanceBuilder ib;
    ib.set_objective(Objective::Knapsack);
    const Length bx = 60 + static_cast<Length>(rng() % 60), by = 40 + static_cast<Length>(rng() % 40);
    ib.add_bin_type(bx, by);
    for (int j = 0, types = 3 + static_cast<int>(rng() % 6); j < types; ++j) {
      const auto id = ib.add_item_type(4 + static_cast<Length>(rng() % 20), 4 + static_cast<Length>(rng() % 20), rng() % 4 == 0);
      ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 5));
    }
    const Instance in = ib.build();
    const auto libs = build_blocks(in, 60);
    const auto tables = MsScheme::reduced_length_tables(in);
    const auto params = MsScheme::Parameters::from_values(MsScheme::kDefaultWeights);
    MsScheme dropping(in, libs, tables, params), keeping(in, libs, tables, params);
    std::vector<MsScheme::NodePtr> kept;
    auto a = dropping.root();
    auto b = keeping.root();
    std::vector<std::size_t> path;  // which child the walk follows at each depth
    for (int depth = 0; depth < 6 && a && b; ++depth) {
      MsScheme::NodePtr next_a, next_b;
      const std::size_t follow = rng() % 3;
      for (std::size_t i = 0;; ++i) {
        auto ca = dropping.next_child(a);
        auto cb = keeping.next_child(b);
        ASSERT_EQ(ca == nullptr, cb == nullptr);
        if (!ca) break;
        SCOPED_TRACE(i);
        EXPECT_EQ(ca->insertions.size(), cb->insertions.size());
        EXPECT_EQ(ca->item_copies, cb->item_copies);
        EXPECT_EQ(ca->candidate_blocks, cb->candidate_blocks);
        EXPECT_EQ(ca->spaces.size(), cb->spaces.size());
        EXPECT_EQ(ca->completion_profit, cb->completion_profit);
        EXPECT_EQ(ca->completion.size(), cb->completion.size());
        // A reused node may have been expanded in its earlier life, so its list of children and
        // its position in it must have been reset.
        EXPECT_EQ(ca->children.size(), 0u);
        EXPECT_EQ(ca->next_child_pos, 0);
        kept.push_back(cb);
        // Takes the first child as a fallback and replaces it by the chosen one if there are that
        // many: with follow = 2 and only two children, the walk goes on with the first.
        if (i == follow || !next_a) {
          next_a = ca;
          next_b = cb;
        }
      }
      if (!next_a) break;
      const auto sa = dropping.to_solution(next_a), sb = keeping.to_solution(next_b);
      EXPECT_EQ(sa.profit(), sb.profit());
      a = next_a;
      b = next_b;
    }
  }
}

}  // namespace

namespace {

// Children handed out for screening carry their values at once (but for those the screen does
// not read, which may wait) and their lists and all their values once kept.
// Against the band-by-band rebuild and a twin scheme that hands out whole children, over random
// walks that keep a random few of the other children alive (as a queue does) and complete them
// in a random order, after later children reused the scheme's scratch space.
TEST(BranchingScheme, ScreenedChildrenMatchWholeOnesOnceKept) {
  std::mt19937_64 rng(777);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    InstanceBuilder ib;
    ib.set_objective(round % 2 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
    const Length bx = 40 + static_cast<Length>(rng() % 80), by = 30 + static_cast<Length>(rng() % 60);
    const BinTypeId bin = ib.add_bin_type(bx, by);
    ib.set_bin_type_copies(bin, 1 + static_cast<std::int32_t>(rng() % 4));
    // Some bins carry a soft resource, whose use and penalty the values carry.
    const bool resource = round % 3 == 1;
    // The id is used only when there is a resource, so -1 is never passed on.
    const ResourceId r = resource ? ib.add_bin_type_resource(bin, 10, true, 0.5) : -1;
    // Some bins are trucks whose axles are always overloaded.
    if (round % 4 == 2) {
      ib.set_bin_type_semi_trailer_truck_parameters(bin, test_trucks::small_truck());
    }
    const int types = 2 + static_cast<int>(rng() % 7);
    const int groups = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < types; ++j) {
      const Length x = 3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(bx / 2));
      const Length y = 3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by / 2));
      const ItemTypeId id = ib.add_item_type(x, y, rng() % 3 == 0);
      ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 4));
      ib.set_item_type_group(id, static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(groups)));
      ib.set_item_type_weight(id, static_cast<double>(1 + rng() % 9));
      if (resource) ib.add_resource_consumption(bin, r, id, 0, static_cast<double>(1 + rng() % 4));
    }
    const Instance in = ib.build();
    Length smallest = std::numeric_limits<Length>::max();
    for (const auto& it : in.item_types()) smallest = std::min(smallest, it.oriented ? it.y : std::min(it.x, it.y));
    Scheme::Parameters sp;
    sp.direction = 0;
    sp.guide_id = static_cast<std::int16_t>(rng() % 8);
    sp.group_mode = static_cast<std::int32_t>(rng() % 3);
    // Both schemes get the same instance and parameters, so their children must agree one by one,
    // in values and ids alike.
    Scheme whole(in, sp);
    Scheme screened(in, sp);
    std::vector<Scheme::NodePtr> alive;
    for (int walk = 0; walk < 4; ++walk) {
      auto node_w = whole.root();
      auto node_s = screened.root();
      while (!whole.leaf(node_w)) {
        const auto kids_w = whole.children(node_w);
        // This refers to a list the scheme owns and refills, unlike the copy taken from the whole
        // scheme. Children needed beyond the next expansion must be kept first.
        const auto& kids_s = screened.screened_children(node_s);
        ASSERT_EQ(kids_s.size(), kids_w.size());
        if (kids_w.empty()) break;
        // Screened children have no counts of their own yet, so the counts after each insertion
        // are made from the parent's: one is added before the rebuild and taken away again after
        // it.
        std::vector<std::int32_t> copies = node_w->item_copies;
        std::vector<FrontAndWaste> wanted(kids_s.size());
        // The values a screened child may leave until it is kept: compared then.
        const auto expect_late_values = [&](const Scheme::Node& s, const Scheme::Node& w, const FrontAndWaste& want) {
          EXPECT_EQ(s.leftover_value, w.leftover_value);
          EXPECT_EQ(s.waste, want.waste);
          EXPECT_EQ(s.current_area, want.current_area);
          EXPECT_EQ(s.xe_max, want.xe_max);
          EXPECT_EQ(s.ye_max, want.ye_max);
        };
        for (std::size_t c = 0; c < kids_s.size(); ++c) {
          SCOPED_TRACE(c);
          const auto& s = *kids_s[c];
          const auto& w = *kids_w[c];
          ASSERT_TRUE(s.front.empty() && s.item_copies.empty() && s.group_states.empty());
          // Not kept yet, in a reused slot or not: no parent held, so none is kept alive.
          EXPECT_TRUE(s.lists_pending);
          EXPECT_EQ(s.parent, nullptr);
          EXPECT_EQ(s.id, w.id);
          EXPECT_EQ(s.number_of_bins, w.number_of_bins);
          EXPECT_EQ(s.number_of_items, w.number_of_items);
          EXPECT_EQ(s.profit, w.profit);
          EXPECT_EQ(s.guide, w.guide);
          EXPECT_EQ(s.group_score, w.group_score);
          EXPECT_EQ(s.weighted_item_area, w.weighted_item_area);
          EXPECT_EQ(s.weighted_profit, w.weighted_profit);
          EXPECT_EQ(s.middle_axle_overweight, w.middle_axle_overweight);
          EXPECT_EQ(s.rear_axle_overweight, w.rear_axle_overweight);
          EXPECT_EQ(s.bin_item_copies, w.bin_item_copies);
          EXPECT_EQ(s.resource_usage, w.resource_usage);
          if (resource) {
            EXPECT_FALSE(s.resource_usage.empty());
          }
          ++copies[static_cast<std::size_t>(s.item_type_id)];
          Scheme::Insertion ins{s.item_type_id, s.rotate, s.new_bin, s.x, s.y, s.number_of_bins - 1};
          wanted[c] = rebuilt_child(in, *node_w, ins, copies, s.number_of_items, s.item_area, smallest);
          const FrontAndWaste& want = wanted[c];
          --copies[static_cast<std::size_t>(s.item_type_id)];
          EXPECT_EQ(s.load_area, want.load_area);
          // If the areas were computed at once they must be right already; if not, the same
          // comparison is made after the child is kept.
          if (!s.areas_pending) expect_late_values(s, w, want);
          // The guide of the rebuilt front, for the guides that read its top band.
          if (sp.guide_id == 2 || sp.guide_id == 3) {
            // Puts the rebuilt front into a copy of the whole child and evaluates it, so the guide
            // is checked against the band rules and not merely against the other scheme.
            Scheme::Node probe = w;
            probe.front = want.front;
            EXPECT_EQ(s.guide, whole.guide_value(probe));
          }
        }
        // The child to follow is always among those kept; of the others about one in eight is kept
        // too. Shuffling shows that completing one child does not depend on which were completed
        // before it.
        const std::size_t next = rng() % kids_s.size();
        std::vector<std::size_t> order;
        for (std::size_t c = 0; c < kids_s.size(); ++c)
          if (c == next || rng() % 8 == 0) order.push_back(c);
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t c : order) {
          SCOPED_TRACE(c);
          screened.keep_screened_child(kids_s[c]);
          const auto& s = *kids_s[c];
          const auto& w = *kids_w[c];
          EXPECT_FALSE(s.lists_pending);
          EXPECT_FALSE(s.areas_pending);
          expect_late_values(s, w, wanted[c]);
          // The parent is attached only now, so children that were screened and not kept do not
          // hold their parent alive.
          EXPECT_EQ(s.parent.get(), node_s.get());
          ASSERT_EQ(s.front.size(), w.front.size());
          for (std::size_t i = 0; i < w.front.size(); ++i) {
            EXPECT_EQ(s.front[i].xs, w.front[i].xs);
            EXPECT_EQ(s.front[i].xe, w.front[i].xe);
            EXPECT_EQ(s.front[i].xe_dominance, w.front[i].xe_dominance);
            EXPECT_EQ(s.front[i].ys, w.front[i].ys);
            EXPECT_EQ(s.front[i].ye, w.front[i].ye);
            EXPECT_EQ(s.front[i].item_type_id, w.front[i].item_type_id);
          }
          EXPECT_EQ(s.item_copies, w.item_copies);
          EXPECT_EQ(Scheme::NodeHasher{}(kids_s[c]), item_copies_key(w.item_copies));
          ASSERT_EQ(s.group_states.size(), w.group_states.size());
          for (std::size_t g = 0; g < w.group_states.size(); ++g) {
            EXPECT_EQ(s.group_states[g].number_of_items, w.group_states[g].number_of_items);
            EXPECT_EQ(s.group_states[g].weight, w.group_states[g].weight);
            EXPECT_EQ(s.group_states[g].weighted_x, w.group_states[g].weighted_x);
            EXPECT_EQ(s.group_states[g].middle_axle_weight, w.group_states[g].middle_axle_weight);
            EXPECT_EQ(s.group_states[g].rear_axle_weight, w.group_states[g].rear_axle_weight);
          }
          // Each must dominate the other, which holds only if the two are equal in all that
          // dominance looks at.
          EXPECT_TRUE(screened.dominates(kids_s[c], kids_w[c]) && whole.dominates(kids_w[c], kids_s[c]));
          // Holds some kept children across later expansions and walks, so their storage stays in
          // use while the scheme goes on. The list is cut by its 8 oldest entries once it passes
          // 16, which also returns some nodes along the way.
          if (c != next && rng() % 2 == 0) alive.push_back(kids_s[c]);
        }
        if (alive.size() > 16) alive.erase(alive.begin(), alive.begin() + 8);
        node_w = kids_w[next];
        node_s = kids_s[next];
      }
    }
  }
}

}  // namespace
