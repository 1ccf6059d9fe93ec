// File: platform/testing/allocation_counter.hpp
//
// Counts every allocation of a test program, so hot paths can be shown to allocate nothing per
// item. It replaces the global operator new and delete in every form (single and array, nothrow,
// aligned, sized): include it in exactly ONE source file of a test program.
//
// Every form is replaced, not only the plain one, so that each allocation is counted and each
// block is released by the same allocator that made it: a sanitizer that keeps its own operator
// new for the forms left out would otherwise see its blocks freed here and report a mismatch.
//
// Under ThreadSanitizer the runtime defines operator new and delete itself (strong symbols that
// cannot be replaced), so there the count comes from the runtime's allocation hook instead: it
// sees every block the program allocates, through new or malloc alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_TESTING_COUNT_BY_HOOK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_TESTING_COUNT_BY_HOOK 1
#endif
#endif

#ifdef PLATFORM_TESTING_COUNT_BY_HOOK
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace platform::testing {

inline std::atomic<long> g_allocations{0};

#ifdef PLATFORM_TESTING_COUNT_BY_HOOK
// False where the sanitizer runtime's own operator new is in use: then the failure paths
// (impossible sizes, the new-handler) are the runtime's, not this file's.
inline constexpr bool kCounterReplacesOperatorNew = false;
namespace detail {
inline void count_block(const volatile void*, std::size_t) { g_allocations.fetch_add(1, std::memory_order_relaxed); }
inline void ignore_release(const volatile void*) {}
inline const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_block, ignore_release);
}  // namespace detail
#else
inline constexpr bool kCounterReplacesOperatorNew = true;
#endif

// Makes a block escape, so the optimiser may not drop its allocation: without a replaced
// operator new (under ThreadSanitizer) a compiler may elide a new/delete pair it can see whole.
inline const void* volatile g_kept = nullptr;
inline void keep(const void* p) { g_kept = p; }

// How many allocations `f()` made.
template <class F>
long allocations_of(F&& f) {
#ifdef PLATFORM_TESTING_COUNT_BY_HOOK
  (void)detail::hooks_installed;
#endif
  const long before = g_allocations.load();
  f();
  return g_allocations.load() - before;
}

namespace detail {

// One counted block of `size` bytes aligned to `alignment` (0: malloc's own alignment), or
// null once the new-handler gives up when `nothrow`; throws std::bad_alloc otherwise.
inline void* counted_allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment != 0) {
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded < size) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    size = rounded;
  }
  for (;;) {
    void* p = alignment != 0 ? std::aligned_alloc(alignment, size) : std::malloc(size);
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    if (!nothrow) {
      handler();
      continue;
    }
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}

inline std::size_t alignment_of(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace detail
}  // namespace platform::testing

#ifndef PLATFORM_TESTING_COUNT_BY_HOOK

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocation: every form ends in one counted malloc or aligned_alloc.
void* operator new(std::size_t size) { return platform::testing::detail::counted_allocate(size, 0, false); }
void* operator new[](std::size_t size) { return platform::testing::detail::counted_allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return platform::testing::detail::counted_allocate(size, 0, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return platform::testing::detail::counted_allocate(size, 0, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return platform::testing::detail::counted_allocate(size, platform::testing::detail::alignment_of(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return platform::testing::detail::counted_allocate(size, platform::testing::detail::alignment_of(alignment), false);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return platform::testing::detail::counted_allocate(size, platform::testing::detail::alignment_of(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return platform::testing::detail::counted_allocate(size, platform::testing::detail::alignment_of(alignment), true);
}

// Release: malloc and aligned_alloc blocks are both given back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // PLATFORM_TESTING_COUNT_BY_HOOK
