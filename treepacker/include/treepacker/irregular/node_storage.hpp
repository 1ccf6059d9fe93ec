// File: treepacker/irregular/node_storage.hpp
//
// Storage of the polygon tree search's nodes and of their lists. A beam search makes and drops
// thousands of nodes per second, each with several lists of a few kilobytes; a per-thread cache
// of freed blocks by size class serves them again without the general allocator, whose search
// for a fitting block and whose returning of memory to the system dominated the search's time.
//
// Blocks freed on another thread join that thread's cache. A thread's cache holds a bounded
// amount; when the thread ends its blocks go to a shared depot (also bounded), from which
// threads whose lists run dry draw before asking the general allocator.
//
//   std::vector<UncoveredTrapezoid, NodeStorageAllocator<UncoveredTrapezoid>> list;
//   auto node = std::allocate_shared<Node>(NodeStorageAllocator<Node>{});
#pragma once

#include <cstddef>

namespace treepacker::irregular {

// Raw blocks of at least `bytes` bytes; `release` takes the same byte count `acquire` was given.
void* node_storage_acquire(std::size_t bytes);
void node_storage_release(void* block, std::size_t bytes) noexcept;

template <class T>
struct NodeStorageAllocator {
  using value_type = T;
  NodeStorageAllocator() noexcept = default;
  template <class U>
  NodeStorageAllocator(const NodeStorageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(node_storage_acquire(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { node_storage_release(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const NodeStorageAllocator&, const NodeStorageAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace treepacker::irregular
