// The allocation counter itself: the no-allocation checks of other programs rely on it counting.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/testing/allocation_counter.hpp"

namespace {

using platform::testing::allocations_of;

TEST(AllocationCounter, CountsEachAllocation) {
  EXPECT_EQ(allocations_of([] { auto p = std::make_unique<int>(7); }), 1);
  EXPECT_EQ(allocations_of([] {
              std::vector<int> v;
              v.reserve(100);
              v.push_back(1);
            }),
            1);
  EXPECT_EQ(allocations_of([] { int x = 3; (void)x; }), 0);
}

}  // namespace
