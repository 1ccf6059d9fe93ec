// File: treesearch/node_arena.hpp
//
// Blocks for the node-based containers of a search (its histories' map nodes): a block freed
// goes back to a free list of its size and is handed out again, so a search in steady state makes
// and drops classes without going to the heap for each one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace treesearch {

// Free lists for a few block sizes, taken by the sizes first asked for. Not thread-safe: one
// search (one thread) owns it. Memory stays with the arena until it goes.
class NodeArena {
 public:
  // What operator new gives, so chunks of blocks of a multiple of it keep every block aligned.
  static constexpr std::size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static constexpr std::size_t kClasses = 4;

  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() {
    for (void* chunk : chunks_) ::operator delete(chunk);
  }

  // `bytes` a multiple of kAlignment, as block_bytes gives.
  void* allocate(std::size_t bytes) {
    for (SizeClass& c : classes_) {
      if (c.bytes == 0) c.bytes = bytes;
      if (c.bytes != bytes) continue;
      if (c.free != nullptr) {
        FreeBlock* block = c.free;
        c.free = block->next;
        return block;
      }
      if (c.cursor == c.end) grow(c);
      void* block = c.cursor;
      c.cursor += bytes;
      ++c.carved;
      return block;
    }
    // Every class taken by other sizes: the heap serves this size, now and when it is freed.
    return ::operator new(bytes);
  }

  void deallocate(void* p, std::size_t bytes) noexcept {
    for (SizeClass& c : classes_) {
      if (c.bytes != bytes) continue;
      c.free = ::new (p) FreeBlock{c.free};
      return;
    }
    ::operator delete(p);
  }

  // Blocks ever cut from the chunks (a freed block handed out again is not counted): once a
  // search's containers reached their largest sizes, this stays put.
  std::size_t carved() const {
    std::size_t total = 0;
    for (const SizeClass& c : classes_) total += c.carved;
    return total;
  }

  template <class T>
  static constexpr std::size_t block_bytes() {
    return (sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct SizeClass {
    std::size_t bytes = 0;
    FreeBlock* free = nullptr;
    std::byte* cursor = nullptr;
    std::byte* end = nullptr;
    std::size_t carved = 0;
    std::size_t chunk_blocks = 32;
  };

  // Out of line: rare, and the hand-out above stays small enough to inline.
  [[gnu::noinline]] void grow(SizeClass& c) {
    // Chunks double up to a cap that keeps them below the heap's large-block threshold: a small
    // search takes little, a large one few chunks.
    const std::size_t size = c.bytes * c.chunk_blocks;
    chunks_.reserve(chunks_.size() + 1);
    auto* chunk = static_cast<std::byte*>(::operator new(size));
    chunks_.push_back(chunk);
    c.cursor = chunk;
    c.end = chunk + size;
    c.chunk_blocks = std::min<std::size_t>(c.chunk_blocks * 2, 1024);
  }

  SizeClass classes_[kClasses];
  std::vector<void*> chunks_;
};

// A standard allocator over a NodeArena for single objects (container nodes); arrays (bucket
// arrays, vectors) and a default-made allocator use the heap. A container copied gets the heap
// allocator: copies never share the arena of the search that made the original.
template <class T>
class NodeArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  NodeArenaAllocator() noexcept = default;
  explicit NodeArenaAllocator(NodeArena& arena) noexcept : arena_(&arena) {}
  template <class U>
  NodeArenaAllocator(const NodeArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    if (from_arena(n)) return static_cast<T*>(arena_->allocate(NodeArena::block_bytes<T>()));
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (from_arena(n)) {
      arena_->deallocate(p, NodeArena::block_bytes<T>());
    } else {
      std::allocator<T>{}.deallocate(p, n);
    }
  }

  NodeArenaAllocator select_on_container_copy_construction() const { return {}; }
  NodeArena* arena() const noexcept { return arena_; }

  template <class U>
  friend bool operator==(const NodeArenaAllocator& a, const NodeArenaAllocator<U>& b) noexcept {
    return a.arena() == b.arena();
  }

 private:
  bool from_arena(std::size_t n) const noexcept {
    return arena_ != nullptr && n == 1 && alignof(T) <= NodeArena::kAlignment;
  }

  NodeArena* arena_ = nullptr;
};

}  // namespace treesearch
