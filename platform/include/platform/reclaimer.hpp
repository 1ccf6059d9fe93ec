// File: platform/reclaimer.hpp
//
// Frees large buffers on a thread of its own. Giving back gigabytes of touched memory costs the
// kernel hundreds of milliseconds, which a solve that stopped at its deadline would otherwise spend
// past it. A buffer handed over is owned by the reclaimer from then on and freed in the order it
// arrived; the destructor frees what is left and joins the thread. The thread is started at the
// first hand-over, so a program that never hands anything over never starts it.
//
//   platform::shared_reclaimer().hand_over(std::move(points));
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread_start.hpp"
#include "platform/work_queue.hpp"

namespace platform {

// platform::BufferReclaimer
class BufferReclaimer {
 public:
  BufferReclaimer() = default;
  BufferReclaimer(const BufferReclaimer&) = delete;
  BufferReclaimer& operator=(const BufferReclaimer&) = delete;
  ~BufferReclaimer();

  // Takes `buffer` (left empty) and frees it on the reclaimer's thread. A buffer smaller than
  // `kSmallBytes`, or any buffer when the thread cannot be started or the hand-over itself runs
  // out of memory, is freed here at once. Never throws, so destructors may hand over.
  template <class T>
  void hand_over(std::vector<T>& buffer) noexcept {
    if (buffer.capacity() * sizeof(T) < kSmallBytes) {
      std::vector<T>().swap(buffer);
      return;
    }
    try {
      take(std::make_unique<Held<std::vector<T>>>(std::exchange(buffer, {})));
    } catch (...) {
      // Whatever was taken is freed on the way out; nothing is left behind.
      std::vector<T>().swap(buffer);
    }
  }
  template <class T>
  void hand_over(std::vector<T>&& buffer) noexcept {
    hand_over(buffer);
  }

  // How many buffers were queued for the thread, and how many of them it has freed.
  [[nodiscard]] std::size_t handed_over() const;
  [[nodiscard]] std::size_t released() const;

  static constexpr std::size_t kSmallBytes = std::size_t{1} << 20;

 private:
  struct Holder {
    virtual ~Holder() = default;
  };
  template <class V>
  struct Held final : Holder {
    explicit Held(V v) : value(std::move(v)) {}
    V value;
  };

  void take(std::unique_ptr<Holder> held);

  WorkQueue<std::unique_ptr<Holder>> queue_;
  mutable std::mutex mutex_;
  Thread thread_;
  std::size_t handed_over_ = 0;
  std::size_t released_ = 0;
};

// The process's reclaimer, joined when the program's statics are destroyed.
BufferReclaimer& shared_reclaimer();

}  // namespace platform
