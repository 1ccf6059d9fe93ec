// The greedy completion of the maximal-spaces scheme keeps its state in columns (placed sides in
// buckets for the contacts; score bounds, a staircase of the candidates' sides and drops of only
// the blocks a placement touched when the bin has no resources). Without columns, or with a
// hard resource nothing consumes (which changes no decision), it takes the plain scans: all
// three must complete every child the same way.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"

using namespace treepacker::rectangle;

namespace {

Instance completion_order(std::uint64_t seed, bool with_resource) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  const Length bx = 150 + static_cast<Length>(rng() % 300), by = 100 + static_cast<Length>(rng() % 200);
  const auto bin = ib.add_bin_type(bx, by);
  if (with_resource) ib.add_bin_type_resource(bin, 1e18, false, 0);
  // Small and large parts together, so that completions run long over many spaces and drop
  // candidates as copies run out.
  for (int j = 0, types = 6 + static_cast<int>(rng() % 14); j < types; ++j) {
    const Length unit = rng() % 3 == 0 ? 40 : 12;
    const auto id = ib.add_item_type(3 + static_cast<Length>(rng() % unit), 3 + static_cast<Length>(rng() % unit),
                                     rng() % 4 == 0);
    ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 5));
  }
  return ib.build();
}

// Small parts of a dozen or more types, up to 27 copies each, on a large sheet: completions run
// long over many spaces (past 64), placing the same types again and again, so that a type's
// blocks run out a few at a time and placements drop several candidates at once.
Instance small_parts_order(std::uint64_t seed, bool with_resource) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  const Length bx = 500 + static_cast<Length>(rng() % 400), by = 300 + static_cast<Length>(rng() % 300);
  const auto bin = ib.add_bin_type(bx, by);
  if (with_resource) ib.add_bin_type_resource(bin, 1e18, false, 0);
  for (int j = 0, types = 12 + static_cast<int>(rng() % 12); j < types; ++j) {
    const auto id = ib.add_item_type(5 + static_cast<Length>(rng() % 31), 5 + static_cast<Length>(rng() % 31),
                                     rng() % 3 == 0);
    ib.set_item_type_copies(id, 3 + static_cast<std::int32_t>(rng() % 25));
  }
  return ib.build();
}

// Few sizes, each in several item types of one profit, so that blocks of equal sides and equal
// bounds are common and the scan's ties decide; sides that do not divide the sheet leave spaces
// beside shorter blocks, whose contacts cover only part of a space's side.
Instance tied_order(std::uint64_t seed, bool with_resource) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  const Length bx = 120 + static_cast<Length>(rng() % 200), by = 90 + static_cast<Length>(rng() % 150);
  const auto bin = ib.add_bin_type(bx, by);
  if (with_resource) ib.add_bin_type_resource(bin, 1e18, false, 0);
  for (int size = 0, sizes = 2 + static_cast<int>(rng() % 3); size < sizes; ++size) {
    const Length w = 7 + static_cast<Length>(rng() % 23), h = 5 + static_cast<Length>(rng() % 19);
    // A round profit (area, or a power of two) keeps the bounds of equal blocks equal; with a
    // contact exponent of 1, halved contact on twice the profit ties exactly.
    const double profit = rng() % 2 == 0 ? static_cast<double>(w * h) : static_cast<double>(64 << (rng() % 3));
    for (int copy = 0, types = 2 + static_cast<int>(rng() % 3); copy < types; ++copy) {
      const bool swap = rng() % 3 == 0;
      const auto id = ib.add_item_type(swap ? h : w, swap ? w : h, rng() % 4 == 0);
      ib.set_item_type_profit(id, profit);
      ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 6));
    }
  }
  return ib.build();
}

// Sheets an exact number of one part wide and high, with that part (and its turn) in a few item
// types of one profit: the placements leave spaces at equal distances from their corners with
// equal areas, so that the space rule's ties (area, then which corner, then list order) decide
// most steps.
Instance grid_order(std::uint64_t seed, bool with_resource) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  const Length w = 6 + static_cast<Length>(rng() % 20), h = 5 + static_cast<Length>(rng() % 16);
  const Length columns = 4 + static_cast<Length>(rng() % 8), rows = 3 + static_cast<Length>(rng() % 7);
  const auto bin = ib.add_bin_type(columns * w, rows * h);
  if (with_resource) ib.add_bin_type_resource(bin, 1e18, false, 0);
  for (int type = 0, types = 1 + static_cast<int>(rng() % 3); type < types; ++type) {
    const bool turned = rng() % 3 == 0;
    const auto id = ib.add_item_type(turned ? h : w, turned ? w : h, rng() % 2 == 0);
    ib.set_item_type_profit(id, static_cast<double>(w * h));
    ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(columns * rows)));
  }
  return ib.build();
}

using OrderMaker = std::function<Instance(std::uint64_t, bool)>;
// A change made to both libraries before the schemes are built on them.
using LibraryEdit = std::function<void(const Instance&, BlockLibrary&)>;

// Walks a few levels down the trees of some orders, completing every child three ways.
void complete_alike(const BranchingSchemeMaximalSpaces::Parameters& params, std::uint64_t walk_seed,
                    std::uint64_t orders, std::size_t& compared, std::size_t& longest,
                    const OrderMaker& make = completion_order, const LibraryEdit& edit = {}) {
  std::mt19937_64 walk(walk_seed);
  for (std::uint64_t seed = 1; seed <= orders; ++seed) {
    SCOPED_TRACE(seed);
    const Instance fast_in = make(seed, false), plain_in = make(seed, true);
    auto fast_libs = build_blocks(fast_in, 150), plain_libs = build_blocks(plain_in, 150);
    if (edit) {
      edit(fast_in, fast_libs[0]);
      edit(plain_in, plain_libs[0]);
    }
    ASSERT_EQ(fast_libs[0].size(), plain_libs[0].size());
    for (std::size_t k = 0; k < fast_libs[0].size(); ++k) {
      ASSERT_EQ(fast_libs[0][k].x, plain_libs[0][k].x);
      ASSERT_EQ(fast_libs[0][k].y, plain_libs[0][k].y);
    }
    BranchingSchemeMaximalSpaces fast(fast_in, fast_libs, BranchingSchemeMaximalSpaces::reduced_length_tables(fast_in),
                                      params);
    BranchingSchemeMaximalSpaces plain(plain_in, plain_libs,
                                       BranchingSchemeMaximalSpaces::reduced_length_tables(plain_in), params);
    BranchingSchemeMaximalSpaces scan(fast_in, fast_libs, BranchingSchemeMaximalSpaces::reduced_length_tables(fast_in),
                                      params);
    scan.set_plain_completions(true);
    auto a = fast.root();
    auto b = plain.root();
    auto c = scan.root();
    auto same = [](const BranchingSchemeMaximalSpaces::NodePtr& x, const BranchingSchemeMaximalSpaces::NodePtr& y) {
      ASSERT_EQ(x->completion.size(), y->completion.size());
      for (std::size_t k = 0; k < x->completion.size(); ++k) {
        EXPECT_EQ(x->completion[k].block_id, y->completion[k].block_id) << "step " << k;
        EXPECT_EQ(x->completion[k].x, y->completion[k].x) << "step " << k;
        EXPECT_EQ(x->completion[k].y, y->completion[k].y) << "step " << k;
      }
      EXPECT_EQ(x->completion_profit, y->completion_profit);
      // Ids break the search's ties: a child that takes its parent's completion still counts its steps.
      EXPECT_EQ(x->id, y->id);
      EXPECT_EQ(x->candidate_blocks, y->candidate_blocks);
      // The child's own state, which its children start from: its placements and its spaces in
      // list order (the space rule's ties read that order).
      ASSERT_EQ(x->insertions.size(), y->insertions.size());
      for (std::size_t k = 0; k < x->insertions.size(); ++k) {
        EXPECT_EQ(x->insertions[k].block_id, y->insertions[k].block_id) << "placement " << k;
        EXPECT_EQ(x->insertions[k].x, y->insertions[k].x) << "placement " << k;
        EXPECT_EQ(x->insertions[k].y, y->insertions[k].y) << "placement " << k;
      }
      ASSERT_EQ(x->spaces.size(), y->spaces.size());
      for (std::size_t k = 0; k < x->spaces.size(); ++k) {
        const auto &s = x->spaces[k], &t = y->spaces[k];
        EXPECT_TRUE(s.x == t.x && s.y == t.y && s.w == t.w && s.h == t.h) << "space " << k;
      }
      EXPECT_EQ(x->item_copies, y->item_copies);
      EXPECT_EQ(x->profit, y->profit);
      EXPECT_EQ(x->number_of_items, y->number_of_items);
    };
    for (int depth = 0; depth < 5 && a && b && c; ++depth) {
      BranchingSchemeMaximalSpaces::NodePtr next_a, next_b, next_c;
      const std::size_t follow = walk() % 4;
      for (std::size_t i = 0;; ++i) {
        auto ca = fast.next_child(a);
        auto cb = plain.next_child(b);
        auto cc = scan.next_child(c);
        ASSERT_EQ(ca == nullptr, cb == nullptr);
        ASSERT_EQ(ca == nullptr, cc == nullptr);
        if (!ca) break;
        SCOPED_TRACE(i);
        same(ca, cb);
        same(ca, cc);
        ++compared;
        longest = std::max(longest, ca->completion.size());
        if (i == follow || !next_a) {
          next_a = ca;
          next_b = cb;
          next_c = cc;
        }
      }
      a = next_a;
      b = next_b;
      c = next_c;
    }
  }
}

}  // namespace

TEST(MaximalSpacesCompletion, ColumnsAndPlainScansCompleteAlike) {
  std::size_t compared = 0, longest = 0;
  complete_alike(BranchingSchemeMaximalSpaces::Parameters::from_values(BranchingSchemeMaximalSpaces::kDefaultWeights), 7, 24,
                 compared, longest);
  EXPECT_GT(compared, 200u);
  EXPECT_GT(longest, 10u);  // completions ran long enough to drop candidates and spaces
}

// A library may hold blocks with more copies of a type than the order has (a built one does
// not): the root's candidates then fail the copy test at its children's first placements, and
// the completions must drop them as the plain scans do.
TEST(MaximalSpacesCompletion, ColumnsAndPlainScansCompleteAlikeWithBlocksOverCopies) {
  const LibraryEdit over = [](const Instance& in, BlockLibrary& library) {
    // Copies of a few blocks, early in the list, each holding one copy too many of its first type.
    for (std::size_t k = 0, added = 0; k < library.size() && added < 3; k += 7, ++added) {
      Block b = library[k];
      auto& [t, n] = b.item_counts.front();
      const std::int32_t more = in.item_type(t).copies + 1 - n;
      n += more;
      b.number_of_items += more;
      library.insert(library.begin() + static_cast<std::ptrdiff_t>(k), std::move(b));
    }
  };
  std::size_t compared = 0, longest = 0;
  complete_alike(BranchingSchemeMaximalSpaces::Parameters::from_values(BranchingSchemeMaximalSpaces::kDefaultWeights), 7, 12,
                 compared, longest, completion_order, over);
  EXPECT_GT(compared, 100u);
  EXPECT_GT(longest, 10u);
}

// The columns' scan skips candidates by bounds on the contact and usable-area factors; other
// exponents (whole, fractional, below 1, zero) and wider tolerances must not change a choice.
TEST(MaximalSpacesCompletion, ColumnsAndPlainScansCompleteAlikeUnderOtherWeights) {
  std::mt19937_64 rng(11);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(rng() % 1000001) / 1e6; };
  std::size_t compared = 0, longest = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::array<double, 9> v{};
    for (int set = 0; set < 2; ++set) {
      const int whole = round % 3 == 2 ? 0 : 1;  // some rounds keep exponents below 1
      v[4 * set + 0] = round == 0 ? 4.0 : uniform(0, whole ? 5.5 : 1);
      v[4 * set + 1] = round == 0 ? 2.0 : uniform(0, whole ? 4.5 : 1);
      v[4 * set + 2] = uniform(0, 1);
      v[4 * set + 3] = round == 1 ? 0.0 : uniform(0, 0.25);
    }
    if (round == 3) v[0] = 0;  // no contact factor while below the threshold
    v[8] = uniform(0.2, 0.9);
    complete_alike(BranchingSchemeMaximalSpaces::Parameters::from_values(v), 100 + static_cast<std::uint64_t>(round), 8,
                   compared, longest);
  }
  EXPECT_GT(compared, 300u);
}

// Long completions of small parts in many copies: the drops of a type's blocks resumed where the
// last placement left them, the pruning's spaces found from the listed drops (and the whole list
// read once there are more than 64 spaces or many drops) must keep every completion as the plain
// scans make it.
TEST(MaximalSpacesCompletion, ColumnsAndPlainScansCompleteSmallPartsAlike) {
  std::size_t compared = 0, longest = 0;
  complete_alike(BranchingSchemeMaximalSpaces::Parameters::from_values(BranchingSchemeMaximalSpaces::kDefaultWeights), 29, 4,
                 compared, longest, small_parts_order);
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(longest, 100u);  // long enough to hold more than 64 spaces at a time
}

// Equal sides and equal profits: the fast scan skips candidates by bounds and takes them out of
// list order, so a tie it resolved differently from the plain scan would show here; on exact
// grids, so would a tie between spaces the columns' space choice resolved differently.
TEST(MaximalSpacesCompletion, ColumnsAndPlainScansCompleteAlikeOnTiedBlocks) {
  const std::array<std::array<double, 9>, 4> weights = {
      BranchingSchemeMaximalSpaces::kDefaultWeights,
      std::array<double, 9>{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.5},
      std::array<double, 9>{4.0, 2.0, 0.0, 0.0, 3.0, 1.0, 0.5, 0.05, 0.5},
      std::array<double, 9>{1.0, 0.5, 1.0, 0.1, 2.5, 0.0, 0.25, 0.2, 0.8}};
  const struct {
    const char* name;
    OrderMaker make;
  } orders[] = {{"tied blocks", tied_order}, {"exact grids", grid_order}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    std::size_t compared = 0, longest = 0;
    for (std::size_t w = 0; w < weights.size(); ++w) {
      SCOPED_TRACE(w);
      complete_alike(BranchingSchemeMaximalSpaces::Parameters::from_values(weights[w]), 200 + w, 16, compared,
                     longest, order.make);
    }
    EXPECT_GT(compared, 300u);
    EXPECT_GT(longest, 10u);
  }
}

