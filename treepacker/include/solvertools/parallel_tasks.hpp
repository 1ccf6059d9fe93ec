// File: solvertools/parallel_tasks.hpp
//
// The independent tasks of a search, run at once or one after another.
//
//   solvertools::run_parallel_tasks(tasks, true);  // every task has returned here
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/thread_start.hpp"

namespace solvertools {

// With `parallel`, each task but the last on a new thread, the last on the calling thread, all
// waited for; a task whose thread cannot be started runs on the calling thread instead
// (platform::run_parallel_tasks). Without, one after another on the calling thread. A task must
// not let an exception escape: the callers catch inside each task.
inline void run_parallel_tasks(const std::vector<std::function<void()>>& tasks, bool parallel) {
  if (!parallel) {
    for (const auto& task : tasks) task();
    return;
  }
  (void)platform::run_parallel_tasks(tasks.size(), [&tasks](std::size_t i) { tasks[i](); });
}

}  // namespace solvertools
