// The greedy completion of the maximal-spaces scheme keeps its state in columns (placed sides in
// buckets for the contacts; score bounds, a staircase of the candidates' sides and drops of only
// the blocks a placement touched when the bin has no resources). Without columns, or with a
// hard resource nothing consumes (which changes no decision), it takes the plain scans: all
// three must complete every child the same way.
#include <gtest/gtest.h>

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

}  // namespace

TEST(MaximalSpacesCompletion, ColumnsAndPlainScansCompleteAlike) {
  std::mt19937_64 walk(7);
  std::size_t compared = 0, longest = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    const Instance fast_in = completion_order(seed, false), plain_in = completion_order(seed, true);
    const auto fast_libs = build_blocks(fast_in, 150), plain_libs = build_blocks(plain_in, 150);
    ASSERT_EQ(fast_libs[0].size(), plain_libs[0].size());
    for (std::size_t k = 0; k < fast_libs[0].size(); ++k) {
      ASSERT_EQ(fast_libs[0][k].x, plain_libs[0][k].x);
      ASSERT_EQ(fast_libs[0][k].y, plain_libs[0][k].y);
    }
    const auto params = BranchingSchemeMaximalSpaces::Parameters::from_values(BranchingSchemeMaximalSpaces::kDefaultWeights);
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
      EXPECT_EQ(x->candidate_blocks, y->candidate_blocks);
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
  EXPECT_GT(compared, 200u);
  EXPECT_GT(longest, 10u);  // completions ran long enough to drop candidates and spaces
}
