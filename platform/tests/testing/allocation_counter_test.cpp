// The allocation counter itself: the no-allocation checks of other programs rely on it counting.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/testing/allocation_counter.hpp"

namespace {

using platform::testing::allocations_of;

// Escapes through a volatile pointer, so the compiler cannot elide the allocation.
int* volatile g_sink = nullptr;
void* volatile g_block = nullptr;
std::vector<int>* volatile g_vector = nullptr;

TEST(AllocationCounter, CountsEachAllocation) {
  EXPECT_EQ(allocations_of([] { g_sink = new int(7); }), 1);
  delete g_sink;
  EXPECT_EQ(allocations_of([] {
              // Through the volatile sink, so the optimiser may not drop the vector's own block.
              g_vector = new std::vector<int>();
              g_vector->reserve(100);
              g_sink = g_vector->data();
              delete g_vector;
            }),
            2);
  EXPECT_EQ(allocations_of([] { int x = 3; (void)x; }), 0);
}

struct alignas(64) Wide {
  unsigned char bytes[64];
};

bool aligned_to(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Each form of new is counted once, gives usable memory of its alignment, and is released by
// its own form of delete (a sanitizer checks that the pair matches).
TEST(AllocationCounter, CountsEveryFormOfNew) {
  constexpr std::align_val_t a64{64};
  struct Form {
    const char* name;
    void* (*allocate)();
    void (*release)(void*);
    std::size_t alignment;
  };
  const Form forms[] = {
      {"new", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p); }, alignof(std::max_align_t)},
      {"new sized delete", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p, 24); },
       alignof(std::max_align_t)},
      {"new[]", [] { return ::operator new[](40); }, [](void* p) { ::operator delete[](p); }, alignof(std::max_align_t)},
      {"new[] sized delete", [] { return ::operator new[](40); }, [](void* p) { ::operator delete[](p, 40); },
       alignof(std::max_align_t)},
      {"nothrow new", [] { return ::operator new(8, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }, alignof(std::max_align_t)},
      {"nothrow new[]", [] { return ::operator new[](8, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }, alignof(std::max_align_t)},
      {"aligned new", [] { return ::operator new(100, a64); }, [](void* p) { ::operator delete(p, a64); }, 64},
      {"aligned new sized delete", [] { return ::operator new(100, a64); },
       [](void* p) { ::operator delete(p, 100, a64); }, 64},
      {"aligned new[]", [] { return ::operator new[](130, a64); }, [](void* p) { ::operator delete[](p, a64); }, 64},
      {"aligned new[] sized delete", [] { return ::operator new[](130, a64); },
       [](void* p) { ::operator delete[](p, 130, a64); }, 64},
      {"aligned nothrow new", [] { return ::operator new(1, a64, std::nothrow); },
       [](void* p) { ::operator delete(p, a64, std::nothrow); }, 64},
      {"aligned nothrow new[]", [] { return ::operator new[](1, a64, std::nothrow); },
       [](void* p) { ::operator delete[](p, a64, std::nothrow); }, 64},
      {"zero bytes", [] { return ::operator new(0); }, [](void* p) { ::operator delete(p); }, alignof(std::max_align_t)},
      {"zero bytes aligned", [] { return ::operator new(0, a64); }, [](void* p) { ::operator delete(p, a64); }, 64},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(allocations_of([&] { g_block = form.allocate(); }), 1);
    void* p = g_block;
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned_to(p, form.alignment));
    // Writable (a zero-byte block has no byte to write: touching it would be undefined).
    if (std::string_view(form.name).rfind("zero bytes", 0) != 0) static_cast<unsigned char*>(p)[0] = 0x5a;
    form.release(p);
  }
}

// New-expressions of over-aligned types reach the aligned forms (each block kept, since the
// optimiser may drop a new-expression whose block it sees freed).
TEST(AllocationCounter, OverAlignedTypesAreCountedAndAligned) {
  Wide* one = nullptr;
  Wide* many = nullptr;
  EXPECT_EQ(allocations_of([&] { platform::testing::keep(one = new Wide()); }), 1);
  EXPECT_EQ(allocations_of([&] { platform::testing::keep(many = new Wide[3]); }), 1);
  EXPECT_TRUE(aligned_to(one, 64));
  EXPECT_TRUE(aligned_to(many, 64));
  delete one;
  delete[] many;
  EXPECT_EQ(allocations_of([] {
              std::vector<Wide> v(5);
              platform::testing::keep(v.data());
              EXPECT_TRUE(aligned_to(v.data(), 64));
            }),
            1);
  EXPECT_EQ(allocations_of([] { platform::testing::keep(std::make_unique<Wide[]>(2).get()); }), 1);
}

// A size that cannot be had: the nothrow forms give null, the others throw std::bad_alloc.
TEST(AllocationCounter, ImpossibleSizesFailAsTheFormPromises) {
  if (!platform::testing::kCounterReplacesOperatorNew) GTEST_SKIP() << "the sanitizer runtime's operator new is in use";
  constexpr std::size_t huge = std::numeric_limits<std::size_t>::max() - 16;
  constexpr std::align_val_t a64{64};
  EXPECT_EQ(::operator new(huge, a64, std::nothrow), nullptr);  // rounding up to 64 overflows
  EXPECT_EQ(::operator new[](huge, a64, std::nothrow), nullptr);
  EXPECT_THROW(g_block = ::operator new(huge, a64), std::bad_alloc);
  EXPECT_THROW(g_block = ::operator new[](huge, a64), std::bad_alloc);
  const std::size_t too_big = std::size_t{1} << 62;
  EXPECT_EQ(::operator new(too_big, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](too_big, std::nothrow), nullptr);
  EXPECT_THROW(g_block = ::operator new(too_big), std::bad_alloc);
}

// A new-handler that frees memory gets its retry; one that gives up ends in the form's failure.
int g_handler_calls = 0;
TEST(AllocationCounter, NewHandlerIsCalledUntilItGivesUp) {
  if (!platform::testing::kCounterReplacesOperatorNew) GTEST_SKIP() << "the sanitizer runtime's operator new is in use";
  g_handler_calls = 0;
  std::new_handler previous = std::set_new_handler([] {
    if (++g_handler_calls == 2) std::set_new_handler(nullptr);
  });
  EXPECT_EQ(::operator new(std::size_t{1} << 62, std::nothrow), nullptr);
  EXPECT_EQ(g_handler_calls, 2);
  std::set_new_handler(previous);
}

}  // namespace
