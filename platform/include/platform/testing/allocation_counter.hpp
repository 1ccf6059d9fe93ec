// File: platform/testing/allocation_counter.hpp
//
// Counts every allocation of a test program, so hot paths can be shown to allocate nothing per
// item. It replaces the global operator new and delete: include it in exactly ONE source file of a
// test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace platform::testing {

inline std::atomic<long> g_allocations{0};

// How many allocations `f()` made.
template <class F>
long allocations_of(F&& f) {
  const long before = g_allocations.load();
  f();
  return g_allocations.load() - before;
}

}  // namespace platform::testing

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  platform::testing::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
