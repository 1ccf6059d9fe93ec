// The item-copies hash of the branching schemes is pinned: node dominance tables key on it.
#include <gtest/gtest.h>

#include "treepacker/rectangle/branching_scheme.hpp"

TEST(StableHashes, ItemCopiesHashIsPinned) {
  EXPECT_EQ(treepacker::rectangle::hash_item_copies({}), 0u);
  EXPECT_EQ(treepacker::rectangle::hash_item_copies({0, 1, -1, 70000}), 0x6a6d19faf70015b4ULL);
}
