// The beam search's child loop against a plain one that screens every child by leaf, bound and
// cutoff before the full queue's order, on random bottom-left instances: the same nodes must be
// expanded in the same order, with the same counts and the same best node.
#include <gtest/gtest.h>

#include <random>

#include "../support/noting_bottom_left.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;

using RecordingScheme = test::NotingBottomLeft;

// What one search reports, compared field by field with the tested search. queue is the size last
// set for an iteration, and complete becomes true only when an iteration ends without meeting a
// full queue.
struct LoopResult {
  std::int64_t generated = 0, added = 0, processed = 0, expansions = 0, queue = 0;
  bool complete = false;
  std::int64_t best_id = -1;
  double best_profit = 0;
};

// The loop as it screened before: leaf, bound and cutoff first, then the full queue's order.
LoopResult plain_loop(RecordingScheme& scheme, const treesearch::IterativeBeamSearch2Parameters<RecordingScheme>& p) {
  using NodePtr = RecordingScheme::NodePtr;
  treesearch::NodeSolutionPool<RecordingScheme> pool(scheme, p.maximum_size_of_the_solution_pool, scheme.root());
  LoopResult r;
  const treesearch::NodeQueueOrder<RecordingScheme> order{&scheme};
  // The two queues swap roles at each level: nodes are taken from queues[cur] while their children
  // enter queues[1 - cur].
  treesearch::NodeQueue<RecordingScheme> queues[2] = {treesearch::NodeQueue<RecordingScheme>(order),
                                                      treesearch::NodeQueue<RecordingScheme>(order)};
  treesearch::NodeHistory<RecordingScheme> histories[2];
  treesearch::NodeHistory<RecordingScheme> global_history;
  std::int64_t queue_size = p.minimum_size_of_the_queue;
  r.queue = queue_size;
  bool stop = false;
  for (;;) {
    NodePtr root = scheme.root();
    ++r.generated;
    int cur = 0;
    queues[cur].insert(root);
    bool complete = true;
    ++r.added;
    while (!queues[0].empty() || !queues[1].empty()) {
      auto& q = queues[cur];
      auto& next = queues[1 - cur];
      // Without a global history, the history used is the one paired with the queue the children
      // enter, so the two can be emptied together.
      auto& history = p.global_history ? global_history : histories[1 - cur];
      while (!q.empty()) {
        NodePtr current = *q.begin();
        q.erase(q.begin());
        ++r.processed;
        // The pool's worst may have improved since this node was queued, so the bound is tested
        // again. A node dropped here counts as processed but not as expanded.
        if (scheme.bound(current, pool.worst())) continue;
        const auto& children = treesearch::children_to_screen(scheme, current);
        ++r.expansions;
        for (const NodePtr& child : children) {
          ++r.generated;
          // The pool comes before the leaf test, so a leaf can still become a solution, and the
          // bound below already sees the pool's new worst.
          if (scheme.better(child, pool.worst())) {
            treesearch::keep_screened_child(scheme, child);
            pool.add(child);
          }
          if (scheme.leaf(child) || scheme.bound(child, pool.worst())) continue;
          // Reaching a full queue marks the iteration incomplete even if the child gets in, since
          // an entry may then have to leave. With a size of 16 and 16 nodes waiting, a child that
          // does not order before the last is skipped.
          if (static_cast<std::int64_t>(next.size()) >= queue_size) {
            complete = false;
            if (!scheme(child, *next.rbegin())) continue;
          }
          treesearch::keep_screened_child(scheme, child);
          if (treesearch::add_to_history_and_queue(scheme, history, next, child)) ++r.added;
          if (static_cast<std::int64_t>(next.size()) > queue_size) treesearch::remove_last(history, next);
        }
        // The limit is tested after all children of the node are screened, and strictly: a limit
        // of 200 stops the search after expansion 201, and -1 sets no limit.
        if (p.maximum_number_of_nodes_expanded != -1 && r.expansions > p.maximum_number_of_nodes_expanded) {
          stop = true;
          break;
        }
      }
      if (stop) break;
      q.clear();
      if (!p.global_history) histories[cur].clear();
      cur = 1 - cur;
    }
    // A stopped search leaves before complete can be recorded, so it reports false.
    if (stop) break;
    // Each iteration restarts from a root, so nothing queued or remembered at the smaller size may
    // carry over. The pool is kept.
    for (auto& q : queues) q.clear();
    for (auto& h : histories) h.clear();
    global_history.clear();
    if (complete) r.complete = true;
    // The next size is recorded before the exit on a complete iteration. If a complete iteration
    // at 4 gives a next size of 8 within the maximum, queue reports 8 although nothing ran at 8.
    const std::int64_t next_size = treesearch::next_queue_size(queue_size, p.growth_factor);
    if (next_size > p.maximum_size_of_the_queue) break;
    queue_size = next_size;
    r.queue = queue_size;
    if (complete) break;
  }
  r.best_id = pool.best()->id;
  r.best_profit = pool.best()->profit;
  return r;
}

Instance loop_instance(std::mt19937_64& rng, Objective objective) {
  return test::random_instance(rng, objective, {20, 50, 15, 40, 6});
}

TEST(IterativeBeamSearch2, ChildLoopMatchesThePlainScreenOrder) {
  // queue is the maximum size; the minimum stays at the parameters' default.
  struct Case {
    Objective objective;
    std::int16_t guide;
    std::int32_t group_mode;
    std::int64_t queue;
    double growth;
    bool global_history;
    std::int64_t expansions;
  };
  const Case cases[] = {
      {Objective::Knapsack, 0, 0, 16, 2, true, -1},
      {Objective::Knapsack, 1, 1, 32, 1.5, false, -1},
      {Objective::Knapsack, 4, 1, 8, 2, false, 200},
      {Objective::BinPackingWithLeftovers, 0, 1, 16, 2, false, -1},
      {Objective::BinPackingWithLeftovers, 2, 0, 64, 2, true, 400},
      {Objective::BinPacking, 3, 0, 16, 1.5, false, -1},
      {Objective::BinPacking, 6, 1, 4, 2, true, -1},
      {Objective::Knapsack, 5, 0, 1, 2, false, -1},
  };
  // One generator with a fixed seed serves all cases in turn, so adding or reordering cases
  // changes the later instances.
  std::mt19937_64 rng(5772);
  std::int64_t incomplete = 0;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const Case& k = cases[c];
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(testing::Message() << "case " << c << " round " << round);
      const Instance in = loop_instance(rng, k.objective);
      BranchingScheme::Parameters sp;
      sp.guide_id = k.guide;
      sp.group_mode = k.group_mode;
      // Six rounds take each of the directions 0, 1 and 2 twice.
      sp.direction = round % 3;
      treesearch::IterativeBeamSearch2Parameters<RecordingScheme> p;
      p.verbosity_level = 0;
      p.maximum_size_of_the_queue = k.queue;
      p.growth_factor = k.growth;
      p.global_history = k.global_history;
      p.maximum_number_of_nodes_expanded = k.expansions;

      // Each loop gets its own scheme over the same instance, so no state passes between them and
      // their node ids can be compared.
      BranchingScheme fast_scheme(in, sp);
      std::vector<std::int64_t> fast_expanded;
      RecordingScheme fast{&fast_scheme, &fast_expanded};
      const auto out = treesearch::iterative_beam_search_2(fast, p);

      BranchingScheme plain_scheme(in, sp);
      std::vector<std::int64_t> plain_expanded;
      RecordingScheme plain{&plain_scheme, &plain_expanded};
      const LoopResult want = plain_loop(plain, p);

      // Once the expansion orders differ, the remaining comparisons say little, so the test ends
      // here.
      ASSERT_EQ(fast_expanded, plain_expanded);
      EXPECT_EQ(out.number_of_nodes_generated, want.generated);
      EXPECT_EQ(out.number_of_nodes_added, want.added);
      EXPECT_EQ(out.number_of_nodes_processed, want.processed);
      EXPECT_EQ(out.number_of_nodes_expanded, want.expansions);
      EXPECT_EQ(out.maximum_size_of_the_queue, want.queue);
      EXPECT_EQ(out.complete, want.complete);
      EXPECT_EQ(out.solution_pool.best()->id, want.best_id);
      EXPECT_EQ(out.solution_pool.best()->profit, want.best_profit);
      // Searches stopped by the expansion limit count here too.
      if (!want.complete) ++incomplete;
    }
  }
  // The full-queue screen was reached: most searches stopped short of a complete iteration.
  EXPECT_GT(incomplete, 10);
}

}  // namespace
