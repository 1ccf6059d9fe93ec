// The per-thread block cache behind the polygon tree search's nodes and lists.
#include "treepacker/irregular/node_storage.hpp"

#include <array>
#include <bit>
#include <new>
#include <vector>

namespace treepacker::irregular {

namespace {

constexpr std::size_t kSmallestShift = 6;  // 64-byte blocks
constexpr std::size_t kClasses = 15;       // up to 1 MiB; larger blocks bypass the cache
constexpr std::size_t kHeldLimit = std::size_t{32} << 20;

constexpr std::size_t class_of(std::size_t bytes) {
  return bytes <= (std::size_t{1} << kSmallestShift) ? 0 : std::bit_width(bytes - 1) - kSmallestShift;
}
constexpr std::size_t class_bytes(std::size_t c) { return std::size_t{1} << (c + kSmallestShift); }

// Set when the thread's cache has been destroyed (the thread is ending), so that a node dropped
// by a later destructor of the same thread goes straight back to the general allocator.
thread_local bool cache_gone = false;

struct Cache {
  std::array<std::vector<void*>, kClasses> free;
  std::size_t held = 0;
  ~Cache() {
    for (auto& list : free)
      for (void* p : list) ::operator delete(p);
    cache_gone = true;
  }
};

Cache& cache() {
  thread_local Cache c;
  return c;
}

}  // namespace

void* node_storage_acquire(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (c >= kClasses) return ::operator new(bytes);
  if (!cache_gone) {
    Cache& k = cache();
    auto& list = k.free[c];
    if (!list.empty()) {
      void* p = list.back();
      list.pop_back();
      k.held -= class_bytes(c);
      return p;
    }
  }
  // Every block of a class has the class's full size, whichever thread later holds it.
  return ::operator new(class_bytes(c));
}

void node_storage_release(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t c = class_of(bytes);
  if (c < kClasses && !cache_gone) {
    Cache& k = cache();
    if (k.held + class_bytes(c) <= kHeldLimit) {
      try {
        k.free[c].push_back(block);
        k.held += class_bytes(c);
        return;
      } catch (...) {
        // No room to remember it: give it back below.
      }
    }
  }
  ::operator delete(block);
}

}  // namespace treepacker::irregular
