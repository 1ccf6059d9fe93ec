// The search's queue, which keeps its nodes in slots ordered by a contiguous list, its history,
// whose map nodes come from an arena and whose class lists are kept for reuse, and its solution
// pool against plain standard containers running the plain insertion and
// removal on random operation sequences: the same contents in the same order, the same answers
// and the same number of holders of every node after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "treesearch/common.hpp"

namespace node_containers_test {

struct Node {
  std::int64_t id = 0;
  int rank = 0;   // queue order, with many ties
  int cls = 0;    // dominance class
  int x = 0, y = 0;  // dominance: both smaller or equal
  int value = 0;  // solution quality, with ties
};
using NodePtr = std::shared_ptr<const Node>;

struct Hasher {
  // Few buckets for many classes, so that classes share buckets.
  std::size_t operator()(const NodePtr& n) const { return static_cast<std::size_t>(n->cls % 3); }
  bool operator()(const NodePtr& a, const NodePtr& b) const { return a->cls == b->cls; }
};

struct OneWay {
  using NodePtr = node_containers_test::NodePtr;
  using NodeHasher = Hasher;
  bool operator()(const NodePtr& a, const NodePtr& b) const { return a->rank < b->rank; }
  bool dominates(const NodePtr& a, const NodePtr& b) const { return a->x <= b->x && a->y <= b->y; }
  bool better(const NodePtr& a, const NodePtr& b) const { return a->value > b->value; }
};

// Takes the insertion's both-ways path.
struct BothWays : OneWay {
  std::pair<bool, bool> dominates_both_ways(const NodePtr& a, const NodePtr& b) const {
    return {dominates(a, b), dominates(b, a)};
  }
};

// The plain containers and the plain insertion and removal, on the heap.
using PlainQueue = std::set<NodePtr, treesearch::NodeQueueOrder<OneWay>>;
using PlainHistory = std::unordered_map<NodePtr, std::vector<NodePtr>, Hasher, Hasher>;

bool plain_add(const OneWay& scheme, PlainHistory& history, PlainQueue& queue, const NodePtr& node) {
  auto& list = history[node];
  for (const auto& other : list) {
    if (scheme.dominates(other, node)) return false;
  }
  for (std::size_t i = 0; i < list.size();) {
    if (scheme.dominates(node, list[i])) {
      queue.erase(list[i]);
      list[i] = list.back();
      list.pop_back();
    } else {
      ++i;
    }
  }
  list.push_back(node);
  queue.insert(node);
  return true;
}

void plain_remove_last(PlainHistory& history, PlainQueue& queue) {
  auto last = std::prev(queue.end());
  auto it = history.find(*last);
  if (it != history.end()) {
    auto& list = it->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == *last) {
        list[i] = list.back();
        list.pop_back();
        break;
      }
    }
    if (list.empty()) history.erase(it);
  }
  queue.erase(last);
}

std::vector<std::int64_t> ids_of(const auto& nodes) {
  std::vector<std::int64_t> ids;
  for (const auto& n : nodes) ids.push_back(n->id);
  return ids;
}

// Two copies of the same nodes, one per side, so that each side's holders can be counted.
struct Twins {
  std::vector<NodePtr> fast, plain;
  Twins(std::mt19937_64& rng, int count, int ranks, int classes, int spread) {
    for (int i = 0; i < count; ++i) {
      Node n;
      n.id = i;
      n.rank = static_cast<int>(rng() % static_cast<unsigned>(ranks));
      n.cls = static_cast<int>(rng() % static_cast<unsigned>(classes));
      n.x = static_cast<int>(rng() % static_cast<unsigned>(spread));
      n.y = static_cast<int>(rng() % static_cast<unsigned>(spread));
      n.value = static_cast<int>(rng() % 4);
      fast.push_back(std::make_shared<const Node>(n));
      plain.push_back(std::make_shared<const Node>(n));
    }
  }
  // Every node held as often on both sides: the searches' schemes reuse a node nobody else holds.
  void expect_same_holders() const {
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].use_count(), plain[i].use_count()) << "node " << i;
    }
  }
};

template <class Scheme>
void expect_same_history(const treesearch::NodeHistory<Scheme>& fast, const PlainHistory& plain,
                         const Twins& twins) {
  ASSERT_EQ(fast.size(), plain.size());
  for (const auto& [key, list] : plain) {
    const auto f = fast.find(twins.fast[static_cast<std::size_t>(key->id)]);
    ASSERT_NE(f, fast.end()) << "class of node " << key->id;
    EXPECT_EQ(f->first->id, key->id);
    ASSERT_EQ(ids_of(f->second), ids_of(list)) << "class of node " << key->id;
  }
}

struct SequenceCase {
  const char* name;
  int nodes, ranks, classes, spread;
  std::size_t queue_size;
  bool arena;
};

constexpr SequenceCase kSequenceCases[] = {
    {"many rank ties, few classes", 60, 8, 4, 6, 4, true},
    {"few ties, many classes", 200, 150, 40, 10, 12, true},
    {"one class, wide dominance", 80, 20, 1, 30, 3, true},
    {"tiny queue", 40, 5, 6, 4, 2, true},
    {"heap allocator", 60, 8, 4, 6, 4, false},
};

template <class Scheme>
void run_sequences(const SequenceCase& c, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const Scheme scheme{};
  const OneWay plain_scheme{};
  std::int64_t refused = 0, dropped = 0, rejected = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Twins twins(rng, c.nodes, c.ranks, c.classes, c.spread);
    treesearch::NodeArena arena;
    const treesearch::NodeQueueOrder<Scheme> order{&scheme};
    treesearch::NodeQueue<Scheme> queue(order);
    treesearch::NodeHistory<Scheme> history(Hasher{}, c.arena ? &arena : nullptr);
    PlainQueue plain_queue(treesearch::NodeQueueOrder<OneWay>{&plain_scheme});
    PlainHistory plain_history;
    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE(step);
      const auto pick = static_cast<std::size_t>(rng() % twins.fast.size());
      const NodePtr& node = twins.fast[pick];
      const NodePtr& plain_node = twins.plain[pick];
      const unsigned op = static_cast<unsigned>(rng() % 100);
      if (op < 55) {
        // The searches' insertion, dropping the last node of a queue grown past its size.
        const bool added = treesearch::add_to_history_and_queue(scheme, history, queue, node);
        ASSERT_EQ(added, plain_add(plain_scheme, plain_history, plain_queue, plain_node));
        refused += added ? 0 : 1;
        if (plain_queue.size() > c.queue_size) {
          treesearch::remove_last(history, queue);
          plain_remove_last(plain_history, plain_queue);
          ++dropped;
        }
      } else if (op < 65) {
        // Straight into the queue: an equivalent node (a rank tie) keeps its place.
        const bool inserted = queue.insert(node).second;
        ASSERT_EQ(inserted, plain_queue.insert(plain_node).second);
        rejected += inserted ? 0 : 1;
      } else if (op < 75) {
        ASSERT_EQ(queue.erase(node), plain_queue.erase(plain_node));
      } else if (op < 85) {
        if (plain_queue.empty()) continue;
        // As the searches take their next node.
        const NodePtr taken = queue.take_front();
        const NodePtr plain_taken = *plain_queue.begin();
        plain_queue.erase(plain_queue.begin());
        ASSERT_EQ(taken->id, plain_taken->id);
      } else if (op < 93) {
        if (plain_queue.empty()) continue;
        treesearch::remove_last(history, queue);
        plain_remove_last(plain_history, plain_queue);
      } else if (op < 96) {
        history.clear();
        plain_history.clear();
      } else if (op < 98) {
        queue.clear();
        plain_queue.clear();
      } else {
        queue.clear();
        history.clear();
        plain_queue.clear();
        plain_history.clear();
      }
      ASSERT_EQ(ids_of(queue), ids_of(plain_queue));
      expect_same_history(history, plain_history, twins);
      twins.expect_same_holders();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // The sequences reached the insertion's refusals, the full queue and the rank ties.
  EXPECT_GT(refused, 50);
  EXPECT_GT(dropped, 30);
  EXPECT_GT(rejected, 20);
}

TEST(NodeContainers, QueueAndHistoryMatchThePlainContainers) {
  std::uint64_t seed = 811;
  for (const SequenceCase& c : kSequenceCases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("one-way dominance");
      run_sequences<OneWay>(c, seed++);
    }
    {
      SCOPED_TRACE("both-ways dominance");
      run_sequences<BothWays>(c, seed++);
    }
  }
}

// The pool as it was: insert, then drop the last node of a pool grown past its size.
int plain_pool_add(const OneWay& scheme, std::set<NodePtr, treesearch::NodeSolutionPool<OneWay>::Order>& nodes,
                   std::int64_t maximum_size, const NodePtr& node) {
  if (static_cast<std::int64_t>(nodes.size()) >= maximum_size && !scheme.better(node, *nodes.rbegin())) {
    return 0;
  }
  const bool new_best = scheme.better(node, *nodes.begin());
  const bool inserted = nodes.insert(node).second;
  if (static_cast<std::int64_t>(nodes.size()) > maximum_size) nodes.erase(std::prev(nodes.end()));
  if (new_best) return 2;
  return inserted ? 1 : 0;
}

TEST(NodeContainers, SolutionPoolMatchesThePlainPool) {
  std::mt19937_64 rng(2207);
  const OneWay scheme{};
  int kept_full = 0, refused_equal = 0;
  for (const std::int64_t maximum_size : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(maximum_size);
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      // Few values, and each node offered again and again: equal nodes already there.
      Twins twins(rng, 40, 1, 1, 1);
      treesearch::NodeSolutionPool<OneWay> pool(scheme, maximum_size, twins.fast[0]);
      std::set<NodePtr, treesearch::NodeSolutionPool<OneWay>::Order> plain(
          treesearch::NodeSolutionPool<OneWay>::Order{&scheme});
      plain.insert(twins.plain[0]);
      for (int step = 0; step < 120; ++step) {
        const auto pick = static_cast<std::size_t>(rng() % twins.fast.size());
        const bool full = static_cast<std::int64_t>(plain.size()) == maximum_size &&
                          scheme.better(twins.plain[pick], *plain.rbegin());
        const bool equal_there = plain.count(twins.plain[pick]) != 0;
        const int added = pool.add(twins.fast[pick]);
        ASSERT_EQ(added, plain_pool_add(scheme, plain, maximum_size, twins.plain[pick])) << "step " << step;
        if (full && added == 1) ++kept_full;
        if (full && equal_there) ++refused_equal;
        ASSERT_EQ(ids_of(pool.nodes()), ids_of(plain)) << "step " << step;
        ASSERT_EQ(pool.best()->id, (*plain.begin())->id);
        ASSERT_EQ(pool.worst()->id, (*plain.rbegin())->id);
        twins.expect_same_holders();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(kept_full, 20);
  EXPECT_GT(refused_equal, 20);
}

// A search that fills and empties its queues and histories again and again cuts no history block
// after the first time and hands a new class a list that already has room.
TEST(NodeContainers, SteadyStateCutsNoNewBlocks) {
  std::mt19937_64 rng(97);
  const OneWay scheme{};
  Twins twins(rng, 600, 1000, 60, 1000);
  treesearch::NodeArena arena;
  const treesearch::NodeQueueOrder<OneWay> order{&scheme};
  treesearch::NodeQueue<OneWay> queues[2] = {treesearch::NodeQueue<OneWay>(order),
                                             treesearch::NodeQueue<OneWay>(order)};
  treesearch::NodeHistory<OneWay> history(Hasher{}, &arena);
  std::vector<std::size_t> carved;
  for (int depth = 0; depth < 8; ++depth) {
    auto& next = queues[depth % 2];
    auto& q = queues[1 - depth % 2];
    // The same nodes each time, as the same work would queue.
    for (const NodePtr& node : twins.fast) {
      treesearch::add_to_history_and_queue(scheme, history, next, node);
      if (next.size() > 100) treesearch::remove_last(history, next);
    }
    while (!q.empty()) q.erase(q.begin());
    ASSERT_EQ(next.size(), 100u);
    history.clear();
    // A new class gets a list back from the clear, with the room it had.
    EXPECT_GT(history[twins.fast[0]].capacity(), 0u);
    carved.push_back(arena.carved());
  }
  // Most of the 60 classes met at the first depth took a block.
  EXPECT_GT(carved.front(), 40u);
  // From the second depth on every block is a reused one.
  for (std::size_t d = 2; d < carved.size(); ++d) EXPECT_EQ(carved[d], carved[1]) << "depth " << d;
}

struct ArenaSize {
  std::size_t bytes;
  bool from_chunks;
};

TEST(NodeContainers, ArenaBlocksKeepTheirSizesApart) {
  // Four sizes take the four classes; a fifth goes to the heap.
  constexpr ArenaSize kSizes[] = {{16, true}, {48, true}, {64, true}, {112, true}, {32, false}};
  treesearch::NodeArena arena;
  struct Block {
    unsigned char* p;
    std::size_t bytes;
    unsigned char mark;
  };
  std::vector<Block> blocks;
  std::mt19937_64 rng(5);
  const auto fill = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const ArenaSize& s = kSizes[rng() % std::size(kSizes)];
      auto* p = static_cast<unsigned char*>(arena.allocate(s.bytes));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % treesearch::NodeArena::kAlignment, 0u);
      const auto mark = static_cast<unsigned char>(rng());
      std::memset(p, mark, s.bytes);
      blocks.push_back({p, s.bytes, mark});
    }
  };
  const auto expect_intact = [&] {
    for (const Block& b : blocks) {
      for (std::size_t k = 0; k < b.bytes; ++k) ASSERT_EQ(b.p[k], b.mark);
    }
  };
  // Sizes claim their classes in this order.
  for (const ArenaSize& s : kSizes) {
    void* p = arena.allocate(s.bytes);
    std::memset(p, 0, s.bytes);
    blocks.push_back({static_cast<unsigned char*>(p), s.bytes, 0});
  }
  fill(3000);
  expect_intact();
  const std::size_t carved = arena.carved();
  std::size_t from_chunks = 0;
  for (const Block& b : blocks) {
    for (const ArenaSize& s : kSizes) from_chunks += s.bytes == b.bytes && s.from_chunks ? 1 : 0;
  }
  EXPECT_EQ(carved, from_chunks);
  // Half freed, as many taken again: all from the free lists.
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i) arena.deallocate(blocks[i].p, blocks[i].bytes);
  std::vector<Block> kept(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2));
  std::vector<Block> freed(blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2), blocks.end());
  blocks = kept;
  for (const Block& b : freed) {
    auto* p = static_cast<unsigned char*>(arena.allocate(b.bytes));
    const auto mark = static_cast<unsigned char>(rng());
    std::memset(p, mark, b.bytes);
    blocks.push_back({p, b.bytes, mark});
  }
  expect_intact();
  EXPECT_EQ(arena.carved(), carved);
  for (const Block& b : blocks) arena.deallocate(b.p, b.bytes);
}

}  // namespace node_containers_test
