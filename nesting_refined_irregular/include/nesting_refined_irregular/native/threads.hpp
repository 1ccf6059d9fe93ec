// File: nesting_refined_irregular/native/threads.hpp
//
// The threads of the native construction: the tree-search worker of one scheme key with the
// channel it reports through, and the background sequential search. Each opens a session of its
// own from the instance text, reads only the shared stop flags, and releases every native object
// before it ends.
//
//   NativeReportChannel::Sender sender(channel);
//   auto t = platform::start_thread([job = NativeWorkerJob{sender, 0, text, ...}]() mutable {
//     native_polygon_search_worker(std::move(job));
//   });
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nesting_refined_irregular/native/bridge.hpp"
#include "nesting_refined_irregular/native/state.hpp"
#include "platform/thread_start.hpp"

namespace nesting_refined_irregular {

using NativeInstant = std::chrono::steady_clock::time_point;

// nesting_refined_irregular::NativeWorkerReport: the one message of a pool worker.
struct NativeWorkerReport {
  std::uint32_t worker_index = 0;  // spawn position, the processing order
  NativeResult<std::vector<NativeNode>> outcome{std::vector<NativeNode>{}};
  NativeSearchStats stats{};
};

// nesting_refined_irregular::NativeReportChannel: an unbounded multi-producer channel of worker
// reports; the receiver can wait with a timeout and tell "empty" from "every sender gone".
class NativeReportChannel {
 public:
  enum class Receive : std::uint8_t { message, empty, disconnected };

  // A sender handle: one per worker; the channel disconnects when the last one is dropped.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<NativeReportChannel> channel);
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        Sender old(std::move(*this));  // drops the old end
        channel_ = std::move(other.channel_);
      }
      return *this;
    }
    ~Sender();
    // False when the receiver is gone (the message is dropped).
    bool send(NativeWorkerReport report) const;

   private:
    std::shared_ptr<NativeReportChannel> channel_;
  };

  Receive receive(NativeWorkerReport& out, std::optional<std::chrono::milliseconds> wait);
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<NativeWorkerReport> waiting_;
  std::uint64_t senders_ = 0;
  bool receiver_gone_ = false;
};

// nesting_refined_irregular::NativeWorkerJob: what one pool worker starts with.
struct NativeWorkerJob {
  NativeReportChannel::Sender sender;
  std::uint32_t worker_index = 0;
  std::string instance_text;
  std::optional<NativeInstant> deadline;
  std::shared_ptr<const platform::CancelFlag> worker_stop;    // always present
  std::shared_ptr<const platform::CancelFlag> external_stop;  // optional
  std::int64_t queue_size = 0;
  std::int32_t scheme_key = 0;
  std::int32_t bin_limit = 0;
  NativeMemoryAccountHandle memory_account;  // the solve's byte budget (none: not counted)
};

// One candidate search from the root of the job's scheme; sends exactly one report, or none
// when stopped before it starts. Never throws.
void native_polygon_search_worker(NativeWorkerJob job);

// nesting_refined_irregular::BackgroundConstructionJob: the background search's work order.
struct BackgroundConstructionJob {
  std::string instance_text;
  std::optional<NativeInstant> deadline;
  std::shared_ptr<const platform::CancelFlag> worker_stop;    // always present
  std::shared_ptr<const platform::CancelFlag> external_stop;  // optional
  std::int64_t queue_size = 0;
  std::int64_t iteration_limit = 0;
  NativeMemoryAccountHandle memory_account;  // the solve's byte budget (none: not counted)
};

// The body of the background thread: its own session (ratio 0.05), one sequential search of at
// most 64 solutions without prices, everything copied into owned memory and every native object
// released; the output or an error text. Each solution's statistics carry its own bin count in
// the last field.
NativeResult<NativeSequentialResult> native_polygon_candidate_thread(BackgroundConstructionJob job);

// nesting_refined_irregular::NativeThread: a started thread and the flag it raises when done.
struct NativeThread {
  platform::Thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> abnormal;  // the body ended by an exception
};

// The background slot: its thread and, once finished, its result.
struct NativeBackgroundConstruction {
  NativeThread thread;
  std::shared_ptr<std::optional<NativeResult<NativeSequentialResult>>> result;
};

// nesting_refined_irregular::NativeWorkerPool: the running pool of the construction.
struct NativeWorkerPool {
  bool running = false;
  std::shared_ptr<NativeReportChannel> channel;
  std::vector<NativeThread> handles;                // in spawn order, finished ones removed
  std::vector<NativeWorkerReport> received;         // held until processed in worker order
  std::uint32_t spawned = 0;
};

// The pool's scheme keys, in spawn order: 8 for a sheet limit of 1, else 2.
std::vector<std::int32_t> native_pool_scheme_keys(std::uint32_t sheet_limit);

}  // namespace nesting_refined_irregular
