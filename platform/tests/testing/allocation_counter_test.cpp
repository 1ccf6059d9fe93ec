// The allocation counter itself: the no-allocation checks of other programs rely on it counting.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/allocation_counter.hpp"

namespace {

using platform::testing::allocations_of;

// Escapes through a volatile pointer, so the compiler cannot elide the allocation.
int* volatile g_sink = nullptr;

TEST(AllocationCounter, CountsEachAllocation) {
  EXPECT_EQ(allocations_of([] { g_sink = new int(7); }), 1);
  delete g_sink;
  EXPECT_EQ(allocations_of([] {
              auto* v = new std::vector<int>();
              v->reserve(100);
              g_sink = v->data();
              delete v;
            }),
            2);
  EXPECT_EQ(allocations_of([] { int x = 3; (void)x; }), 0);
}

}  // namespace
