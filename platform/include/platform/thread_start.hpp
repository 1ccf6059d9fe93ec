// File: platform/thread_start.hpp
//
// The one way the program starts a thread. A start the system refuses (a thread or memory limit
// reached) is an error value, a text of ours that names the cause, never an exception that a
// joinable thread left behind would turn into the end of the whole process. The body runs inside
// a catch-all: an exception that escapes it ends that thread only.
//
//   auto worker = platform::start_thread([&] { run(); }, {.name = "box-packing-0"});
//   if (!worker) return std::unexpected(worker.error());  // "could not start a thread: ..."
//   worker->join();
//
// A test makes the k-th start from now fail as the system would (`refuse_thread_start`), of
// every thread or of the threads of one name, and reads how many starts a call asks for
// (`thread_starts`).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// platform::ThreadOptions
struct ThreadOptions {
  std::string name;             // as the system shows it, cut to 15 bytes; empty: the starter's
  std::size_t stack_bytes = 0;  // 0: the system's default
};

// platform::Thread: a started thread, owned until it is joined or detached. One still owned when
// its owner goes is joined then, so an owner that unwinds waits for its thread instead of ending
// the process.
class Thread {
 public:
  Thread() noexcept = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;  // joins the thread it held
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  [[nodiscard]] bool joinable() const noexcept { return owned_; }
  // Waits for the thread's end; nothing when none is owned.
  void join() noexcept;
  // Lets the thread run on its own; nothing when none is owned.
  void detach() noexcept;

 private:
  friend std::expected<Thread, std::string> start_thread(std::move_only_function<void()> body, ThreadOptions options);
  pthread_t handle_{};
  bool owned_ = false;
};

// Starts `body` on a new thread. The error is "could not start a thread: " and the cause
// ("Resource temporarily unavailable" at a thread limit, "Cannot allocate memory", ...).
[[nodiscard]] std::expected<Thread, std::string> start_thread(std::move_only_function<void()> body,
                                                          ThreadOptions options = {});

// The text of a start refused with the system's error number `error`.
[[nodiscard]] std::string thread_start_failure(int error);

// Whether the calling thread of `run_parallel_tasks` runs the last task itself or only waits.
enum class CallerTask : unsigned char { last, none };

// Runs task(0) … task(count − 1) at once and returns once every one has returned: each on a new
// thread at the solver priority (solver_priority.hpp), but the last on the calling thread when
// `caller` is `last`. When a thread cannot be started no further one is tried: the tasks left
// without one run on the calling thread, in order, while the ones started run on. Every task thus
// runs once whatever the system allows, and tasks that do not depend on each other give the same
// results. A task must not throw; one that throws on the calling thread is passed on once every
// thread started has been joined. Gives how many tasks ran on threads of their own.
std::size_t run_parallel_tasks(std::size_t count, const std::function<void(std::size_t)>& task,
                               CallerTask caller = CallerTask::last);

// Test seam: the `k`-th thread start from now (1: the next one), from any thread of the process,
// is refused as the system refuses one past its thread limit; with `name`, only the starts of
// threads whose name begins with it count. 0 takes back a refusal not yet reached.
void refuse_thread_start(std::size_t k, std::string_view name = {});

// The starts left until the armed refusal; 0 once it has refused one (or none is armed).
[[nodiscard]] std::size_t thread_start_refusal_left();

// The thread starts asked for so far in this process, refused ones included.
[[nodiscard]] std::size_t thread_starts() noexcept;

}  // namespace platform
