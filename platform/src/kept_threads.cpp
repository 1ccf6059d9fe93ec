// File: platform/src/kept_threads.cpp
#include "platform/kept_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/solver_priority.hpp"
#include "platform/thread_start.hpp"

namespace platform {
namespace {

// One kept thread: it waits for a job, runs it, and waits again. It is never ended, so the
// process's end finds it idle in its wait.
struct KeptThread {
  std::mutex mutex;
  std::condition_variable ready;
  std::function<void()> job;

  void give(std::function<void()> next) {
    {
      std::lock_guard lock(mutex);
      job = std::move(next);
    }
    ready.notify_one();
  }
  void loop() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return static_cast<bool>(job); });
        next = std::move(job);
        job = nullptr;
      }
      next();
    }
  }
};

class KeptThreads {
 public:
  // Never destroyed: its threads outlive every static object's end.
  static KeptThreads& shared() {
    static KeptThreads* const kept = new KeptThreads;
    return *kept;
  }

  KeptThread* take_idle() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    KeptThread* t = idle_.back();
    idle_.pop_back();
    return t;
  }
  void make_idle(KeptThread* t) {
    std::lock_guard lock(mutex_);
    idle_.push_back(t);
  }
  // A new kept thread, busy until it is given its first job and has run it, or none when no
  // thread can be started (or there is no memory for one). Only solver work runs on kept threads,
  // so each is lowered to the solver priority once, for good; it has a name of its own, not the one
  // of the thread that happened to start it. Nobody joins it.
  KeptThread* start() noexcept {
    try {
      auto t = std::make_unique<KeptThread>();
      KeptThread* raw = t.get();
      std::lock_guard lock(mutex_);
      // Room first, so that nothing after the thread's start can fail: a thread started for an
      // object that is then dropped would run on freed memory. `idle_` holds no more than `all_`,
      // so `make_idle` never needs more room either.
      all_.reserve(all_.size() + 1);
      idle_.reserve(all_.size() + 1);
      auto started = start_thread(
          [raw] {
            enter_solver_priority();
            raw->loop();
          },
          {.name = "kept-solver"});
      if (!started) return nullptr;
      started->detach();
      all_.push_back(std::move(t));
      return raw;
    } catch (...) {
      return nullptr;  // no memory for the thread's record
    }
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return all_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<KeptThread*> idle_;
  std::vector<std::unique_ptr<KeptThread>> all_;
};

// Tasks handed to kept threads, and the wait for all of them to return.
class StartedTasks {
 public:
  // Starts body(i) for i in [0, count) on kept threads, in order, until one cannot be started,
  // and gives how many were started; those run.
  std::size_t start(std::size_t count, const std::function<void(std::size_t)>& body) {
    KeptThreads& kept = KeptThreads::shared();
    for (std::size_t i = 0; i < count; ++i) {
      KeptThread* t = kept.take_idle();
      if (t == nullptr) t = kept.start();
      if (t == nullptr) return i;
      {
        std::lock_guard lock(mutex_);
        ++running_;
      }
      t->give([this, &kept, &body, t, i] {
        body(i);
        // Idle again before the caller hears of it, so that its next call finds it.
        kept.make_idle(t);
        // The caller may go on as soon as this lock is let go, so nothing of it is touched after.
        std::lock_guard lock(mutex_);
        if (--running_ == 0) done_.notify_all();
      });
    }
    return count;
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t running_ = 0;
};

}  // namespace

void run_kept_batch(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  StartedTasks tasks;
  // The tasks that found no thread run here, in order, beside the ones that did.
  for (std::size_t i = tasks.start(count - 1, body); i < count; ++i) body(i);
  tasks.wait();
}

std::size_t run_with_kept_helpers(std::size_t helpers, const std::function<void(std::size_t)>& helper,
                                  const std::function<void()>& main, const std::function<void()>& release) {
  StartedTasks tasks;
  // A helper that cannot be started is left out: `main` does the work with fewer.
  const std::size_t started = tasks.start(helpers, helper);
  std::exception_ptr failure;
  try {
    main();
  } catch (...) {
    failure = std::current_exception();
  }
  release();
  tasks.wait();
  if (failure) std::rethrow_exception(failure);
  return started;
}

bool CallerErrands::post(std::function<void()> errand) {
  std::lock_guard lock(mutex_);
  if (!waiting_ || done_) return false;
  queue_.push_back(std::move(errand));
  ready_.notify_one();
  return true;
}

void run_at_solver_priority(const std::function<void()>& body, CallerErrands& errands) {
  {
    std::lock_guard lock(errands.mutex_);
    errands.waiting_ = true;
    errands.done_ = false;
  }
  std::exception_ptr thrown;
  const std::function<void(std::size_t)> guarded = [&](std::size_t) {
    try {
      body();
    } catch (...) {
      thrown = std::current_exception();
    }
    // The caller runs what is still queued, then goes on; nothing of `errands` is touched after.
    std::lock_guard lock(errands.mutex_);
    errands.done_ = true;
    errands.ready_.notify_one();
  };
  // An errand must not throw; one that does is dropped, so that the wait still ends only after
  // the solve's thread has let go of this call.
  auto run_errand = [](std::function<void()>& errand) noexcept {
    try {
      errand();
    } catch (...) {
    }
    errand = nullptr;
  };
  StartedTasks tasks;
  if (tasks.start(1, guarded) == 0) {
    // No thread to hand it to: the caller solves at its own priority, and what the solve would
    // have handed back it does itself (anything queued before is run first).
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(errands.mutex_);
      errands.waiting_ = false;
      left.swap(errands.queue_);
    }
    for (auto& errand : left) run_errand(errand);
    body();
    return;
  }
  {
    std::unique_lock lock(errands.mutex_);
    for (;;) {
      errands.ready_.wait(lock, [&] { return errands.done_ || !errands.queue_.empty(); });
      if (errands.queue_.empty()) break;
      std::function<void()> next = std::move(errands.queue_.front());
      errands.queue_.pop_front();
      lock.unlock();
      run_errand(next);
      lock.lock();
    }
    errands.waiting_ = false;
  }
  tasks.wait();
  if (thrown) std::rethrow_exception(thrown);
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

std::size_t kept_thread_count() { return KeptThreads::shared().count(); }

}  // namespace platform
