// The tree search's block cache: blocks of every size class (and beyond the largest) hold the
// bytes asked for, come back in use after a release, move between threads (freed on one, used
// on another, handed over when a thread ends) and never hand out one block twice.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "treepacker/irregular/node_storage.hpp"

namespace treepacker::irregular {
namespace {

struct Block {
  void* p;
  std::size_t bytes;
};

// Fills each block with its own byte pattern, then checks that no other block overwrote it.
void fill(const std::vector<Block>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].p, static_cast<int>(i & 0xFF), blocks[i].bytes);
}
void expect_intact(const std::vector<Block>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto* b = static_cast<const unsigned char*>(blocks[i].p);
    EXPECT_EQ(b[0], i & 0xFF);
    EXPECT_EQ(b[blocks[i].bytes - 1], i & 0xFF);
  }
}

std::vector<Block> acquire_mix(std::size_t round) {
  std::vector<Block> blocks;
  for (std::size_t bytes : {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{152 * 37}, std::size_t{4096},
                            std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    const std::size_t n = bytes > (std::size_t{1} << 19) ? 2 : 40 + round;
    for (std::size_t k = 0; k < n; ++k) blocks.push_back({node_storage_acquire(bytes), bytes});
  }
  return blocks;
}

TEST(NodeStorage, BlocksAreDistinctAndHoldTheirBytesAcrossThreads) {
  for (std::size_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<Block> blocks = acquire_mix(round);
    std::set<void*> distinct;
    for (const Block& b : blocks) distinct.insert(b.p);
    EXPECT_EQ(distinct.size(), blocks.size());
    fill(blocks);
    expect_intact(blocks);
    // Freed on another thread, which then ends and hands its blocks on.
    std::thread([&] {
      for (const Block& b : blocks) node_storage_release(b.p, b.bytes);
    }).join();
    // A new thread and this one draw again; their blocks stay distinct and intact.
    std::vector<Block> here = acquire_mix(round), there;
    std::thread([&] {
      there = acquire_mix(round);
      fill(there);
    }).join();
    fill(here);
    std::set<void*> all;
    for (const Block& b : here) all.insert(b.p);
    for (const Block& b : there) all.insert(b.p);
    EXPECT_EQ(all.size(), here.size() + there.size());
    expect_intact(here);
    expect_intact(there);
    for (const Block& b : here) node_storage_release(b.p, b.bytes);
    for (const Block& b : there) node_storage_release(b.p, b.bytes);
  }
  node_storage_release(nullptr, 64);
}

}  // namespace
}  // namespace treepacker::irregular
