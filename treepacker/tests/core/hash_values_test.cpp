// The item-copies hash of the branching schemes is pinned: node dominance tables key on it.
#include <gtest/gtest.h>

#include "treepacker/rectangle/branching_scheme.hpp"

TEST(StableHashes, ItemCopiesHashIsPinned) {
  EXPECT_EQ(treepacker::rectangle::hash_item_copies({}), 0u);
  EXPECT_EQ(treepacker::rectangle::hash_item_copies({0, 1, -1, 70000}), 0x6a6d19faf70015b4ULL);
}

// The bottom-left histories' key: additive over the types, so a child's key is its parent's plus
// the placed type's multiplier, and zero copies add nothing.
TEST(StableHashes, ItemCopiesKeyIsAdditive) {
  using treepacker::rectangle::item_copies_key;
  using treepacker::rectangle::item_copies_multiplier;
  EXPECT_EQ(item_copies_key({}), 0u);
  EXPECT_EQ(item_copies_key({0, 0, 0}), 0u);
  EXPECT_EQ(item_copies_key({0, 2, 0, 1}), 2 * item_copies_multiplier(1) + item_copies_multiplier(3));
  EXPECT_EQ(item_copies_key({3, 1}) + item_copies_multiplier(1), item_copies_key({3, 2}));
  EXPECT_NE(item_copies_key({1, 0}), item_copies_key({0, 1}));
  for (std::size_t j = 0; j < 64; ++j) EXPECT_EQ(item_copies_multiplier(j) % 2, 1u);
}
