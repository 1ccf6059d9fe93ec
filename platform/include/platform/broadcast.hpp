// File: platform/broadcast.hpp
//
// A broadcast channel of fixed capacity: every receiver sees every value sent after it
// subscribed, in send order. A receiver that falls more than `capacity` values behind loses the
// oldest ones and is told how many it lost. The channel closes when its sender closes or is
// destroyed; receivers then drain what is left and see `closed`. A send without receivers is
// dropped at once.
//
//   platform::BroadcastSender<Event> events(256);
//   auto rx = events.subscribe();
//   events.send(event);
//   for (;;) {
//     auto got = rx.recv();
//     if (got.status == platform::RecvStatus::closed) break;
//     if (got.status == platform::RecvStatus::lagged) { /* got.skipped values lost */ continue; }
//     use(*got.value);
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// platform::RecvStatus: what one receive found.
enum class RecvStatus {
  value,   // `value` holds the next value
  lagged,  // `skipped` values were lost; the next receive continues with the oldest kept one
  closed,  // the sender is gone and every kept value was received
  empty,   // nothing yet (try_recv and recv_for only)
};

template <class T>
struct Received {
  RecvStatus status = RecvStatus::empty;
  std::optional<T> value;
  std::uint64_t skipped = 0;
};

namespace broadcast_detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> ring;      // the last `capacity` values sent
  std::uint64_t first = 0;  // send index of ring.front()
  std::uint64_t next = 0;   // send index of the next value
  std::size_t capacity;
  std::size_t receivers = 0;
  bool closed = false;
};

}  // namespace broadcast_detail

// platform::BroadcastReceiver: one subscriber's cursor into the channel. Move-only.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), cursor_(other.cursor_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
      cursor_ = other.cursor_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { detach(); }

  // A receiver of a channel that is already closed: its first receive reports `closed`.
  static BroadcastReceiver closed_channel() {
    auto state = std::make_shared<broadcast_detail::State<T>>(1);
    state->closed = true;
    state->receivers = 1;
    return BroadcastReceiver(std::move(state), 0);
  }

  // Waits for the next value, a loss report or the end of the channel.
  Received<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return cursor_ < state_->next || state_->closed; });
    return take(lock);
  }

  // As recv(), but gives `empty` after `timeout`.
  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, timeout, [&] { return cursor_ < state_->next || state_->closed; })) {
      return {};
    }
    return take(lock);
  }

  // Never waits.
  Received<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

 private:
  template <class>
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state, std::uint64_t cursor)
      : state_(std::move(state)), cursor_(cursor) {}

  Received<T> take(std::unique_lock<std::mutex>&) {
    auto& s = *state_;
    if (cursor_ < s.first) {
      Received<T> lost{RecvStatus::lagged, std::nullopt, s.first - cursor_};
      cursor_ = s.first;
      return lost;
    }
    if (cursor_ < s.next) {
      Received<T> got{RecvStatus::value, s.ring[static_cast<std::size_t>(cursor_ - s.first)], 0};
      ++cursor_;
      return got;
    }
    return {s.closed ? RecvStatus::closed : RecvStatus::empty, std::nullopt, 0};
  }

  void detach() {
    if (!state_) return;
    // Declared before the lock, so the last reference (and the mutex with it) goes only after
    // the unlock.
    const std::shared_ptr<broadcast_detail::State<T>> state = std::move(state_);
    std::lock_guard lock(state->mutex);
    if (--state->receivers == 0) {
      // Nobody can read the kept values any more; a later subscriber starts at `next`.
      state->ring.clear();
      state->first = state->next;
    }
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
  std::uint64_t cursor_;
};

// platform::BroadcastSender: the one sending end; destroying it closes the channel. Move-only.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : state_(std::make_shared<broadcast_detail::State<T>>(capacity)) {}
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&&) = delete;
  BroadcastSender(const BroadcastSender&) = delete;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() { close(); }

  // Sends a copy to every current receiver; false (the value dropped) when there is none or the
  // channel is closed.
  bool send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      auto& s = *state_;
      if (s.closed || s.receivers == 0) return false;
      s.ring.push_back(std::move(value));
      ++s.next;
      if (s.ring.size() > s.capacity) {
        s.ring.pop_front();
        ++s.first;
      }
    }
    state_->arrived.notify_all();
    return true;
  }

  // A receiver of every value sent from now on; of a closed channel it reports `closed` at once.
  [[nodiscard]] BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next);
  }

  // Ends the channel: receivers get what is kept, then `closed`. Idempotent.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->arrived.notify_all();
  }

  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }
  [[nodiscard]] std::size_t capacity() const { return state_->capacity; }

 private:
  std::shared_ptr<broadcast_detail::State<T>> state_;
};

}  // namespace platform
