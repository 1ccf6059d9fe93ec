// The threads that serve the shell's connections.
#include "desktop/connection_threads.hpp"

#include <chrono>
#include <utility>

#include "platform/thread_start.hpp"

namespace desktop {

namespace {
// How long a thread beyond the kept ones waits idle before it ends.
constexpr auto kIdleEnd = std::chrono::seconds(30);
}  // namespace

ConnectionThreads::ConnectionThreads(std::size_t keep, std::size_t limit, std::function<void()> woken, std::string name)
    : keep_(keep), limit_(limit < 1 ? 1 : limit), woken_(std::move(woken)), name_(std::move(name)) {}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

std::expected<void, std::string> ConnectionThreads::enqueue(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // The queue is taken in order by the waiting and starting threads; a connection beyond them
  // gets a thread of its own. A thread woken for an earlier connection still counts as waiting
  // until it takes one, so it is counted against the queue, not as free for this connection.
  if (queue_.size() > idle_ + starting_ && threads_ < limit_) {
    auto started = platform::start_thread([this] { this->work(); }, {.name = name_});
    if (!started) {
      // The caller learns that its work was not taken, and may own what the work refers to: it
      // must not stay queued for a later thread to run after the caller has unwound.
      queue_.pop_back();
      return std::unexpected(std::move(started.error()));
    }
    ++threads_;
    ++starting_;
    started->detach();
  }
  ready_.notify_one();
  return {};
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t ConnectionThreads::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ConnectionThreads::work() {
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    ++idle_;
    const bool woke = ready_.wait_for(lock, kIdleEnd, [&] { return !queue_.empty() || stopping_; });
    if (woken_) {
      lock.unlock();
      woken_();
      lock.lock();
    }
    --idle_;
    if (queue_.empty() && (stopping_ || (!woke && threads_ > keep_))) break;
    if (queue_.empty()) continue;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    next();
    next = nullptr;
    lock.lock();
  }
  if (--threads_ == 0) gone_.notify_all();
}

}  // namespace desktop
