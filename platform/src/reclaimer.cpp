#include "platform/reclaimer.hpp"

#include <utility>

namespace platform {

BufferReclaimer::~BufferReclaimer() {
  queue_.close();
  Thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(thread_);
  }
  worker.join();  // none when the thread never started
  // Anything still queued (the thread never started) goes here.
  while (queue_.pop()) {
  }
}

void BufferReclaimer::take(std::unique_ptr<Holder> held) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      auto started = start_thread([this] {
        while (auto next = queue_.pop()) {
          next->reset();
          std::lock_guard count(mutex_);
          ++released_;
        }
      });
      if (!started) return;  // `held` is freed here; the next hand-over tries again
      thread_ = std::move(*started);
    }
  }
  // A closed queue (shutting down) hands the buffer back, freed here.
  if (queue_.offer(held) != OfferOutcome::accepted) return;
  std::lock_guard lock(mutex_);
  ++handed_over_;
}

std::size_t BufferReclaimer::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

std::size_t BufferReclaimer::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

BufferReclaimer& shared_reclaimer() {
  static BufferReclaimer reclaimer;
  return reclaimer;
}

}  // namespace platform
