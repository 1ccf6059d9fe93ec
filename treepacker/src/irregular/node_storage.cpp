// The block cache behind the polygon tree search's nodes and lists: a free list per size class
// on each thread, and one shared depot that takes a thread's blocks when it ends (the value
// correction runs each subproblem on short-lived threads) and hands them to threads that run
// dry, so that blocks keep their pages and the general allocator is seldom asked.
#include "treepacker/irregular/node_storage.hpp"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <mutex>
#include <new>
#include <vector>

namespace treepacker::irregular {

namespace {

// Four classes to each doubling above 64 bytes: a list of a few thousand insertions (the largest
// lists, kept exact) then leaves an eighth of its block unused on average instead of a third, and
// the searches hold that much less.
constexpr std::size_t kSmallestShift = 6;  // 64-byte blocks
constexpr std::size_t kStepsShift = 2;     // 4 classes to a doubling
constexpr std::size_t kLargestShift = 20;  // up to 1 MiB; larger blocks bypass the cache
constexpr std::size_t kClasses = 1 + ((kLargestShift - kSmallestShift) << kStepsShift);
// What a thread keeps of freed blocks: enough for a beam's working lists to be served again, little
// beside what the nodes hold (a value correction runs sixteen searches at once).
constexpr std::size_t kThreadLimit = std::size_t{8} << 20;
constexpr std::size_t kDepotLimit = std::size_t{64} << 20;
constexpr std::size_t kRefillBytes = std::size_t{256} << 10;  // taken from the depot at once

// Class 0 holds blocks up to 64 bytes; above, a size in (2^(e-1), 2^e] takes the least of the four
// steps of 2^(e-3) past 2^(e-1) that holds it.
constexpr std::size_t class_of(std::size_t bytes) {
  if (bytes <= (std::size_t{1} << kSmallestShift)) return 0;
  const std::size_t e = static_cast<std::size_t>(std::bit_width(bytes - 1));
  const std::size_t half = std::size_t{1} << (e - 1), step = half >> kStepsShift;
  const std::size_t sub = (bytes - half + step - 1) / step;  // 1 to 4
  return 1 + ((e - 1 - kSmallestShift) << kStepsShift) + (sub - 1);
}
constexpr std::size_t class_bytes(std::size_t c) {
  if (c == 0) return std::size_t{1} << kSmallestShift;
  const std::size_t e = kSmallestShift + 1 + ((c - 1) >> kStepsShift), sub = ((c - 1) & ((1u << kStepsShift) - 1)) + 1;
  const std::size_t half = std::size_t{1} << (e - 1);
  return half + sub * (half >> kStepsShift);
}
static_assert(class_of(64) == 0 && class_bytes(class_of(65)) == 80 && class_bytes(class_of(128)) == 128 &&
              class_bytes(class_of(129)) == 160 && class_bytes(class_of(std::size_t{1} << 20)) == (std::size_t{1} << 20) &&
              class_of(std::size_t{1} << 20) == kClasses - 1 && class_of((std::size_t{1} << 20) + 1) == kClasses);

// Blocks from this size on are mapped from the system and unmapped when the caches do not keep
// them: the general allocator keeps large blocks it was given back in its arenas, where a search
// of many threads left hundreds of megabytes resident beside what its nodes held.
constexpr std::size_t kMappedBytes = std::size_t{128} << 10;
constexpr std::size_t kPage = 4096;
constexpr std::size_t mapped_length(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

void* raw_acquire(std::size_t bytes) {
  if (bytes < kMappedBytes) return ::operator new(bytes);
  void* p = ::mmap(nullptr, mapped_length(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void raw_release(void* block, std::size_t bytes) noexcept {
  if (bytes < kMappedBytes)
    ::operator delete(block);
  else
    ::munmap(block, mapped_length(bytes));
}

using Lists = std::array<std::vector<void*>, kClasses>;

struct Depot {
  std::mutex mutex;
  Lists free;
  std::size_t held = 0;
};

// Never destroyed: threads may end (and hand their blocks over) while the process exits.
Depot& depot() {
  static Depot* d = new Depot;
  return *d;
}

// Set when the thread's cache has been destroyed (the thread is ending), so that a node dropped
// by a later destructor of the same thread goes straight back to the general allocator.
thread_local bool cache_gone = false;

struct Cache {
  Lists free;
  std::size_t held = 0;
  ~Cache() {
    Depot& d = depot();
    {
      std::lock_guard lock(d.mutex);
      for (std::size_t c = 0; c < kClasses; ++c) {
        auto& list = free[c];
        while (!list.empty() && d.held + class_bytes(c) <= kDepotLimit) {
          try {
            d.free[c].push_back(list.back());
          } catch (...) {
            break;
          }
          d.held += class_bytes(c);
          list.pop_back();
        }
      }
    }
    for (std::size_t c = 0; c < kClasses; ++c)
      for (void* p : free[c]) raw_release(p, class_bytes(c));
    cache_gone = true;
  }
};

Cache& cache() {
  thread_local Cache c;
  return c;
}

// Moves up to kRefillBytes of class c from the depot into the thread's list.
void refill(Cache& k, std::size_t c) {
  Depot& d = depot();
  std::lock_guard lock(d.mutex);
  auto& from = d.free[c];
  auto& to = k.free[c];
  for (std::size_t moved = 0; !from.empty() && moved < kRefillBytes; moved += class_bytes(c)) {
    try {
      to.push_back(from.back());
    } catch (...) {
      return;
    }
    from.pop_back();
    d.held -= class_bytes(c);
    k.held += class_bytes(c);
  }
}

thread_local NodeStorageAccount* current_account = nullptr;

void count(std::size_t bytes, bool taken) noexcept {
  if (current_account != nullptr)
    current_account->add(taken ? static_cast<std::int64_t>(bytes) : -static_cast<std::int64_t>(bytes));
}

}  // namespace

NodeStorageAccountScope::NodeStorageAccountScope(NodeStorageAccount* account) noexcept
    : previous_(current_account), set_(account != nullptr) {
  if (set_) current_account = account;
}

NodeStorageAccountScope::~NodeStorageAccountScope() {
  if (set_) current_account = previous_;
}

void* node_storage_acquire(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (c >= kClasses) {
    void* p = raw_acquire(bytes);
    count(bytes, true);
    return p;
  }
  if (!cache_gone) {
    Cache& k = cache();
    auto& list = k.free[c];
    if (list.empty()) refill(k, c);
    if (!list.empty()) {
      void* p = list.back();
      list.pop_back();
      k.held -= class_bytes(c);
      count(class_bytes(c), true);
      return p;
    }
  }
  // Every block of a class has the class's full size, whichever thread later holds it.
  void* p = raw_acquire(class_bytes(c));
  count(class_bytes(c), true);
  return p;
}

void node_storage_release(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t c = class_of(bytes);
  count(c < kClasses ? class_bytes(c) : bytes, false);
  if (c < kClasses && !cache_gone) {
    Cache& k = cache();
    if (k.held + class_bytes(c) <= kThreadLimit) {
      try {
        k.free[c].push_back(block);
        k.held += class_bytes(c);
        return;
      } catch (...) {
        // No room to remember it: give it back below.
      }
    }
  }
  raw_release(block, c < kClasses ? class_bytes(c) : bytes);
}

}  // namespace treepacker::irregular
