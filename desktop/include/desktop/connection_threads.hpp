// File: desktop/connection_threads.hpp
//
// The threads that serve the shell's connections: made as they are needed, up to a limit at
// once (beyond it a connection waits for one to come free), a few kept ready when idle. An
// event stream holds its connection's thread while it runs, so every queued connection must
// find a thread of its own while fewer than the limit are busy: a thread woken for one
// connection is not free for the next.
//
//   desktop::ConnectionThreads threads(16, 144);
//   if (auto queued = threads.enqueue([sock] { serve(sock); }); !queued) refuse(sock, queued.error());
//   threads.shutdown();                      // waits for every thread to end
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace desktop {

// desktop::ConnectionThreads
class ConnectionThreads {
 public:
  // `keep` threads stay ready when idle, at most `limit` (at least 1) run at once, each named
  // `name` (empty: its starter's). `woken`, for tests only, runs on a worker after its wait ends
  // and before it takes any work, outside the lock, so that a test can hold a woken worker where a
  // busy machine would leave it.
  ConnectionThreads(std::size_t keep, std::size_t limit, std::function<void()> woken = {}, std::string name = {});
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Queues `work` for a thread. When it needs a new thread and none can be started, the work is
  // not taken, and the error is the cause ("could not start a thread: ...").
  [[nodiscard]] std::expected<void, std::string> enqueue(std::function<void()> work);
  // Lets the queued work run, then ends every thread and waits for them; idempotent.
  void shutdown();
  // Threads made and not yet ended.
  [[nodiscard]] std::size_t threads() const;

 private:
  void work();

  const std::size_t keep_;
  const std::size_t limit_;
  const std::function<void()> woken_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  // Threads that will take queued work without being made: waiting ones, and ones made but not
  // yet at their first wait. The queue holds work for each of them first.
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
  bool stopping_ = false;
};

}  // namespace desktop
