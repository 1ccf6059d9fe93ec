// File: platform/src/thread_start.cpp
#include "platform/thread_start.hpp"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/named_thread.hpp"
#include "platform/solver_priority.hpp"

namespace platform {

namespace {

std::atomic<std::size_t> g_starts{0};

// The refusal a test armed: the starts left until the refused one, of the threads whose name
// begins with `name` (empty: of all).
struct StartRefusal {
  std::mutex mutex;
  std::size_t left = 0;
  std::string name;
};
StartRefusal& start_refusal() {
  static StartRefusal* const armed = new StartRefusal;  // never destroyed: threads may start at exit
  return *armed;
}
// Whether a refusal is armed, so that a start outside the tests takes no lock.
std::atomic<bool> g_armed{false};

// Whether the seam refuses this start of a thread named `name`.
bool refused_by_seam(std::string_view name) {
  if (!g_armed.load(std::memory_order_acquire)) return false;
  StartRefusal& r = start_refusal();
  std::lock_guard lock(r.mutex);
  if (r.left == 0 || !name.starts_with(r.name)) return false;
  if (--r.left != 0) return false;
  g_armed.store(false, std::memory_order_release);
  return true;
}

struct ThreadStart {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_thread_start(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  if (!start->name.empty()) (void)pthread_setname_np(pthread_self(), start->name.c_str());
  try {
    start->body();
  } catch (...) {
    // The body owns its failures; whatever still escapes ends this thread alone.
  }
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), owned_(std::exchange(other.owned_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

Thread::~Thread() { join(); }

void Thread::join() noexcept {
  if (!owned_) return;
  owned_ = false;
  (void)pthread_join(handle_, nullptr);
}

void Thread::detach() noexcept {
  if (!owned_) return;
  owned_ = false;
  (void)pthread_detach(handle_);
}

std::string thread_start_failure(int error) {
  // Our own words for what the system can answer, so no library text reaches a user.
  const char* cause = nullptr;
  switch (error) {
    case EAGAIN: cause = "Resource temporarily unavailable"; break;
    case ENOMEM: cause = "Cannot allocate memory"; break;
    case EPERM: cause = "Operation not permitted"; break;
    case EINVAL: cause = "Invalid argument"; break;
    default: break;
  }
  std::string text = "could not start a thread: ";
  if (cause != nullptr) return text + cause;
  return text + "system error " + std::to_string(error);
}

std::expected<Thread, std::string> start_thread(std::move_only_function<void()> body, ThreadOptions options) {
  g_starts.fetch_add(1, std::memory_order_relaxed);
  if (refused_by_seam(options.name)) return std::unexpected(thread_start_failure(EAGAIN));
  std::unique_ptr<ThreadStart> start;
  try {
    start = std::make_unique<ThreadStart>(ThreadStart{thread_name_for_system(options.name), std::move(body)});
  } catch (const std::bad_alloc&) {
    return std::unexpected(thread_start_failure(ENOMEM));
  }
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(thread_start_failure(rc));
  if (options.stack_bytes != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(thread_start_failure(rc));
    }
  }
  Thread thread;
  const int rc = pthread_create(&thread.handle_, &attr, &run_thread_start, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(thread_start_failure(rc));
  (void)start.release();  // the thread's own now
  thread.owned_ = true;
  return thread;
}

std::size_t run_parallel_tasks(std::size_t count, const std::function<void(std::size_t)>& task, CallerTask caller) {
  if (count == 0) return 0;
  const std::size_t threaded = caller == CallerTask::last ? count - 1 : count;
  std::vector<Thread> threads;
  std::size_t next = 0;
  try {
    threads.reserve(threaded);
  } catch (const std::bad_alloc&) {
    next = count;  // no room to keep a thread: every task runs here
  }
  for (; next < threaded; ++next) {
    auto started = start_thread([&task, next] {
      enter_solver_priority();
      task(next);
    });
    if (!started) break;
    threads.push_back(std::move(*started));  // within the room reserved: never throws
  }
  const std::size_t on_threads = threads.size();
  for (std::size_t i = on_threads; i < count; ++i) task(i);
  for (Thread& t : threads) t.join();
  return on_threads;
}

void refuse_thread_start(std::size_t k, std::string_view name) {
  StartRefusal& r = start_refusal();
  std::lock_guard lock(r.mutex);
  r.left = k;
  r.name = std::string(name);
  g_armed.store(k != 0, std::memory_order_release);
}

std::size_t thread_start_refusal_left() {
  StartRefusal& r = start_refusal();
  std::lock_guard lock(r.mutex);
  return r.left;
}

std::size_t thread_starts() noexcept { return g_starts.load(std::memory_order_relaxed); }

}  // namespace platform
