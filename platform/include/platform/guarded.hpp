// File: platform/guarded.hpp
//
// A value behind a mutex that remembers an abandoned holder: when an exception unwinds while a
// guard is held, the lock becomes poisoned. Callers decide what a poisoned lock means for them
// (use the value anyway, or report the failure).
//
//   platform::Guarded<Snapshot> snapshot{initial};
//   {
//     auto held = snapshot.lock();
//     held->status = Status::running;     // held.was_poisoned() tells about an earlier holder
//   }
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace platform {

template <class T>
class Guarded;

// platform::GuardedLock: exclusive access to a Guarded value for the guard's lifetime.
template <class T>
class GuardedLock {
 public:
  GuardedLock(GuardedLock&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}
  GuardedLock& operator=(GuardedLock&&) = delete;
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;
  ~GuardedLock() {
    if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_) {
      owner_->poisoned_.store(true, std::memory_order_relaxed);
    }
  }

  T& operator*() { return owner_->value_; }
  T* operator->() { return &owner_->value_; }
  const T& operator*() const { return owner_->value_; }
  const T* operator->() const { return &owner_->value_; }

  // True when an earlier holder left by an exception.
  [[nodiscard]] bool was_poisoned() const { return owner_->poisoned_.load(std::memory_order_relaxed); }

 private:
  friend class Guarded<T>;
  explicit GuardedLock(Guarded<T>& owner)
      : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}

  Guarded<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_;
};

// platform::Guarded: the value and its mutex; not copyable or movable (holders keep pointers).
template <class T>
class Guarded {
 public:
  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] GuardedLock<T> lock() { return GuardedLock<T>(*this); }
  [[nodiscard]] bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
  // A copy of the value taken under the lock.
  [[nodiscard]] T copy() { return *lock(); }

 private:
  friend class GuardedLock<T>;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace platform
