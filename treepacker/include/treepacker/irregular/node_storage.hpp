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
// What an owner's searches hold is counted in its account (NodeStorageAccount) while it is the
// thread's current one, so that a search can be held to a byte budget.
//
//   std::vector<UncoveredTrapezoid, NodeStorageAllocator<UncoveredTrapezoid>> list;
//   auto node = std::allocate_shared<Node>(NodeStorageAllocator<Node>{});
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace treepacker::irregular {

// The bytes of node storage one owner's searches hold (a solve's, or a program's), against a
// limit. Blocks taken while an account is the thread's current one are added to it and blocks
// given back subtracted, so the figure is what the owner's nodes and lists hold (the per-thread
// caches of freed blocks aside). A search's stop test asks `over_limit`; the first search it
// ends sets `reached`.
class NodeStorageAccount {
 public:
  explicit NodeStorageAccount(std::uint64_t limit) noexcept : limit_(limit) {}

  [[nodiscard]] std::uint64_t limit() const noexcept { return limit_; }
  [[nodiscard]] std::uint64_t held() const noexcept {
    const std::int64_t h = held_.load(std::memory_order_relaxed);
    return h > 0 ? static_cast<std::uint64_t>(h) : 0;
  }
  [[nodiscard]] std::uint64_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }
  // The limit is reached once what is held is at least the limit (a limit of 0 is none).
  [[nodiscard]] bool over_limit() const noexcept { return limit_ != 0 && held() >= limit_; }
  // Searches the limit ended.
  [[nodiscard]] std::uint64_t stops() const noexcept { return stops_.load(std::memory_order_relaxed); }
  void count_stop() noexcept { stops_.fetch_add(1, std::memory_order_relaxed); }

  void add(std::int64_t bytes) noexcept {
    const std::int64_t now = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (now <= 0) return;
    std::uint64_t p = peak_.load(std::memory_order_relaxed);
    while (static_cast<std::uint64_t>(now) > p && !peak_.compare_exchange_weak(p, static_cast<std::uint64_t>(now))) {
    }
  }

 private:
  const std::uint64_t limit_;
  // Signed: a block taken before its owner's account was current may be given back under it.
  std::atomic<std::int64_t> held_{0};
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> stops_{0};
};

// Makes `account` the thread's current one for the scope's life (none leaves the current one),
// then restores the one before.
class NodeStorageAccountScope {
 public:
  explicit NodeStorageAccountScope(NodeStorageAccount* account) noexcept;
  ~NodeStorageAccountScope();
  NodeStorageAccountScope(const NodeStorageAccountScope&) = delete;
  NodeStorageAccountScope& operator=(const NodeStorageAccountScope&) = delete;

 private:
  NodeStorageAccount* previous_;
  bool set_;
};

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
