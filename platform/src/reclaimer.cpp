#include "platform/reclaimer.hpp"

#include <system_error>

namespace platform {

BufferReclaimer::~BufferReclaimer() {
  queue_.close();
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(thread_);
  }
  if (worker.joinable()) worker.join();
  // Anything still queued (the thread never started) goes here.
  while (queue_.pop()) {
  }
}

void BufferReclaimer::take(std::unique_ptr<Holder> held) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] {
          while (auto next = queue_.pop()) {
            next->reset();
            std::lock_guard count(mutex_);
            ++released_;
          }
        });
      } catch (const std::system_error&) {
        return;  // `held` is freed here
      }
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
