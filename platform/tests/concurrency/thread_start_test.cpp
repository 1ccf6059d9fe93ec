// Thread starts: a refused start is a text naming its cause and leaves the other starts alone;
// a started thread is joined by its owner, even one that unwinds. Every batch runs each of its
// tasks once whichever start is refused, the tasks left without a thread on the caller; a solve
// handed to a kept thread runs on its caller, and a helper is left out, when none can be started.
#include "platform/thread_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/kept_threads.hpp"
#include "platform/named_thread.hpp"
#include "platform/reclaimer.hpp"

namespace {

constexpr const char* kRefused = "could not start a thread: Resource temporarily unavailable";

// Takes back a refusal a test armed and did not reach, so that it cannot hit a later test.
struct RefusalGuard {
  ~RefusalGuard() { platform::refuse_thread_start(0); }
};

TEST(ThreadStart, TheKthStartFromNowIsRefusedWithItsCauseAndTheOthersRun) {
  constexpr std::size_t kStarts = 4;
  RefusalGuard guard;
  for (std::size_t k = 1; k <= kStarts; ++k) {
    SCOPED_TRACE(k);
    platform::refuse_thread_start(k);
    const std::size_t before = platform::thread_starts();
    std::atomic<int> ran{0};
    std::vector<platform::Thread> threads;
    for (std::size_t i = 1; i <= kStarts; ++i) {
      auto started = platform::start_thread([&] { ++ran; });
      if (i == k) {
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), kRefused);
      } else {
        ASSERT_TRUE(started.has_value()) << started.error();
        threads.push_back(std::move(*started));
      }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran.load(), static_cast<int>(kStarts - 1));
    EXPECT_EQ(platform::thread_starts() - before, kStarts);
  }
  // With a name, only the starts of threads of that name count.
  platform::refuse_thread_start(2, "shell-");
  EXPECT_EQ(platform::thread_start_refusal_left(), 2U);
  struct Row {
    const char* name;
    bool started;
  };
  const Row rows[] = {{"", true}, {"shell-gate", true}, {"other", true}, {"shell-requests", false}, {"shell-gate", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto started = platform::start_thread([] {}, {.name = row.name});
    EXPECT_EQ(started.has_value(), row.started);
  }
  EXPECT_EQ(platform::thread_start_refusal_left(), 0U);
  // Taken back before it is reached, a refusal refuses nothing.
  platform::refuse_thread_start(2);
  platform::refuse_thread_start(0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(platform::start_thread([] {}).has_value());
}

TEST(ThreadStart, EachCauseHasATextOfOurOwn) {
  struct Row {
    const char* name;
    int error;
    const char* text;
  };
  const Row rows[] = {
      {"thread limit", EAGAIN, kRefused},
      {"memory", ENOMEM, "could not start a thread: Cannot allocate memory"},
      {"permission", EPERM, "could not start a thread: Operation not permitted"},
      {"stack size", EINVAL, "could not start a thread: Invalid argument"},
      {"other", 12345, "could not start a thread: system error 12345"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::thread_start_failure(row.error), row.text);
  }
}

TEST(ThreadStart, AnOwnerJoinsItsThreadWhenItGoesAndAnEscapingExceptionEndsOnlyThatThread) {
  std::atomic<bool> finished{false};
  std::string name;
  {
    auto started = platform::start_thread(
        [&] {
          name = platform::current_thread_name();
          finished = true;
          throw std::runtime_error("escapes the body");
        },
        {.name = "a-name-longer-than-fifteen", .stack_bytes = 1u << 20});
    ASSERT_TRUE(started.has_value());
    platform::Thread moved = std::move(*started);
    EXPECT_FALSE(started->joinable());
    EXPECT_TRUE(moved.joinable());
  }  // joined here
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(name, "a-name-longer-t");
  // Assigning over an owned thread joins it first.
  std::atomic<int> ran{0};
  auto first = platform::start_thread([&] { ++ran; });
  ASSERT_TRUE(first.has_value());
  platform::Thread owner = std::move(*first);
  owner = platform::Thread();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(owner.joinable());
}

TEST(ThreadStart, ParallelTasksAllRunOnceAndThoseLeftWithoutAThreadRunOnTheCaller) {
  constexpr std::size_t kTasks = 5;
  struct Row {
    const char* name;
    platform::CallerTask caller;
    std::size_t threads;  // started when nothing is refused
  };
  const Row rows[] = {{"the caller runs the last", platform::CallerTask::last, kTasks - 1},
                      {"the caller only waits", platform::CallerTask::none, kTasks}};
  RefusalGuard guard;
  for (const Row& row : rows) {
    for (std::size_t k = 0; k <= row.threads; ++k) {  // 0: nothing refused
      SCOPED_TRACE(std::string(row.name) + ", refused start " + std::to_string(k));
      platform::refuse_thread_start(k);
      const std::size_t before = platform::thread_starts();
      std::vector<int> runs(kTasks, 0);
      std::vector<std::thread::id> ran_on(kTasks);
      const std::size_t on_threads = platform::run_parallel_tasks(
          kTasks,
          [&](std::size_t i) {
            ++runs[i];
            ran_on[i] = std::this_thread::get_id();
          },
          row.caller);
      // The threads before the refused start run their tasks; no later start is tried.
      const std::size_t threaded = k == 0 ? row.threads : k - 1;
      EXPECT_EQ(on_threads, threaded);
      EXPECT_EQ(platform::thread_starts() - before, k == 0 ? row.threads : k);
      for (std::size_t i = 0; i < kTasks; ++i) {
        EXPECT_EQ(runs[i], 1) << i;
        EXPECT_EQ(ran_on[i] == std::this_thread::get_id(), i >= threaded) << i;
      }
    }
  }
  EXPECT_EQ(platform::run_parallel_tasks(1, [](std::size_t) {}), 0U);
  EXPECT_EQ(platform::run_parallel_tasks(0, [](std::size_t) { ADD_FAILURE() << "no task to run"; }), 0U);
}

// A gate that tasks on other threads wait at until a task on the calling thread opens it: every
// task that got a thread is still running while the caller starts the next, so a kept thread
// never comes free within a batch and the starts a batch makes are known.
class CallerGate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == caller_) {
      open_ = true;
      opened_.notify_all();
      return;
    }
    // A bound only so that a fault fails the test instead of hanging it.
    EXPECT_TRUE(opened_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; }));
  }

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(ThreadStart, AKeptBatchRunsTheTasksLeftWithoutAThreadOnTheCaller) {
  constexpr std::size_t kNew = 3;  // kept threads the batch starts
  RefusalGuard guard;
  for (std::size_t k = 1; k <= kNew; ++k) {
    SCOPED_TRACE(k);
    // Every kept thread is idle between batches, and the batch takes each of them first.
    const std::size_t idle = platform::kept_thread_count();
    const std::size_t count = idle + kNew + 1;
    CallerGate gate;
    std::vector<int> runs(count, 0);
    std::vector<std::thread::id> ran_on(count);
    const std::size_t before = platform::thread_starts();
    platform::refuse_thread_start(k);
    platform::run_kept_batch(count, [&](std::size_t i) {
      ++runs[i];
      ran_on[i] = std::this_thread::get_id();
      gate.pass();
    });
    EXPECT_EQ(platform::thread_starts() - before, k);
    const std::size_t threaded = idle + k - 1;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(runs[i], 1) << i;
      EXPECT_EQ(ran_on[i] == std::this_thread::get_id(), i >= threaded) << i;
    }
    EXPECT_EQ(platform::kept_thread_count(), threaded);
  }
}

// Runs `body` on the calling thread while every kept thread is held busy, so that whatever wants
// a kept thread inside it must start one.
template <class Body>
void with_every_kept_thread_busy(Body body) {
  const std::size_t idle = platform::kept_thread_count();
  CallerGate gate;
  platform::run_kept_batch(idle + 1, [&](std::size_t i) {
    if (i == idle) body();
    gate.pass();
  });
}

TEST(ThreadStart, ASolveRunsOnItsCallerAndHelpersAreLeftOutWhenNoThreadStarts) {
  RefusalGuard guard;
  with_every_kept_thread_busy([] {
    platform::CallerErrands errands;
    std::thread::id solved_on;
    platform::refuse_thread_start(1);
    const int value = platform::solve_at_solver_priority(
        [&] {
          solved_on = std::this_thread::get_id();
          // Nobody waits to take it: the solve does its errand itself.
          EXPECT_FALSE(errands.post([] {}));
          return 7;
        },
        errands);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(solved_on, std::this_thread::get_id());
  });
  constexpr std::size_t kHelpers = 3;
  for (std::size_t k = 1; k <= kHelpers; ++k) {
    SCOPED_TRACE(k);
    with_every_kept_thread_busy([k] {
      std::atomic<std::size_t> helped{0};
      bool main_ran = false;
      platform::refuse_thread_start(k);
      const std::size_t ran = platform::run_with_kept_helpers(
          kHelpers, [&](std::size_t) { ++helped; }, [&] { main_ran = true; }, [] {});
      EXPECT_EQ(ran, k - 1);
      EXPECT_EQ(helped.load(), k - 1);
      EXPECT_TRUE(main_ran);
    });
  }
}

TEST(ThreadStart, ANamedThreadAndTheReclaimerReportOrOutliveARefusedStart) {
  RefusalGuard guard;
  platform::refuse_thread_start(1);
  auto named = platform::start_named_thread("nesting-solver-0", 0, [] { ADD_FAILURE() << "never started"; });
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), kRefused);

  // The buffer whose hand-over finds no thread is freed at once; the next hand-over starts it.
  std::vector<char> big(platform::BufferReclaimer::kSmallBytes);
  platform::BufferReclaimer reclaimer;
  platform::refuse_thread_start(1);
  reclaimer.hand_over(big);
  EXPECT_EQ(big.capacity(), 0U);
  EXPECT_EQ(reclaimer.handed_over(), 0U);
  reclaimer.hand_over(std::vector<char>(platform::BufferReclaimer::kSmallBytes));
  EXPECT_EQ(reclaimer.handed_over(), 1U);
}

}  // namespace
