// File: platform/work_queue.hpp
//
// A multi-producer, multi-consumer queue of work messages, bounded (a fixed room of waiting
// messages; an offer never waits and a full queue refuses it) or unbounded (capacity 0).
// Consumers block in pop() and take messages in the order they were offered; once the queue is
// closed they drain what is left and then get nothing.
//
//   platform::WorkQueue<Job> queue(32);
//   if (queue.offer(std::move(job)) == platform::OfferOutcome::full) { /* refuse */ }
//   while (auto next = queue.pop()) run(*next);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// platform::OfferOutcome
enum class OfferOutcome { accepted, full, closed };

// platform::WorkQueue
template <class T>
class WorkQueue {
 public:
  explicit WorkQueue(std::size_t capacity = 0) : capacity_(capacity) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Never waits. A refused message is handed back through `message` untouched.
  OfferOutcome offer(T& message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return OfferOutcome::closed;
      if (capacity_ != 0 && waiting_.size() >= capacity_) return OfferOutcome::full;
      waiting_.push_back(std::move(message));
    }
    arrived_.notify_one();
    return OfferOutcome::accepted;
  }
  OfferOutcome offer(T&& message) { return offer(message); }

  // Waits for the next message; none once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !waiting_.empty() || closed_; });
    if (waiting_.empty()) return std::nullopt;
    T next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  }

  // Refuses further offers and wakes every consumer.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    arrived_.notify_all();
  }

  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> waiting_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace platform
