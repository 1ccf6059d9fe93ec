// The construction's threads: the report channel, the tree-search worker and the background
// sequential search. Each body owns its session and nodes through RAII holders, so every native
// object is released on every path, exceptions included.
#include "nesting_refined_irregular/native/threads.hpp"

#include <cstring>

namespace nesting_refined_irregular {

// Registers itself in senders_, which tells the receiver whether more reports can come. A sender
// without a channel is allowed and counts nowhere.
NativeReportChannel::Sender::Sender(std::shared_ptr<NativeReportChannel> channel) : channel_(std::move(channel)) {
  if (channel_) {
    std::lock_guard lock(channel_->mutex_);
    ++channel_->senders_;
  }
}

// Delegates so that a copy is counted too; each destructor takes one off, and an uncounted copy
// would end the channel early.
NativeReportChannel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

NativeReportChannel::Sender::~Sender() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    --channel_->senders_;
  }
  // The last sender to go must wake a waiting receiver, which would otherwise sit out its full
  // wait for a report that cannot come.
  channel_->arrived_.notify_all();
}

// False means the report was dropped, because there is no channel or the receiver has closed.
bool NativeReportChannel::Sender::send(NativeWorkerReport report) const {
  if (!channel_) return false;
  {
    std::lock_guard lock(channel_->mutex_);
    if (channel_->receiver_gone_) return false;
    channel_->waiting_.push_back(std::move(report));
  }
  channel_->arrived_.notify_one();
  return true;
}

// Without a wait this only polls. Queued reports are handed out before disconnected is returned,
// so with two reports queued and no senders left, the third call is the first to say so.
NativeReportChannel::Receive NativeReportChannel::receive(NativeWorkerReport& out,
                                                          std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(mutex_);
  if (wait) arrived_.wait_for(lock, *wait, [&] { return !waiting_.empty() || senders_ == 0; });
  if (!waiting_.empty()) {
    out = std::move(waiting_.front());
    waiting_.pop_front();
    return Receive::message;
  }
  return senders_ == 0 ? Receive::disconnected : Receive::empty;
}

void NativeReportChannel::close_receiver() {
  // Declared outside the locked block, so the dropped reports are destroyed after the mutex is
  // released and senders need not wait for it.
  std::deque<NativeWorkerReport> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(waiting_);
  }
}

void native_polygon_search_worker(NativeWorkerJob job) {
  // The callbacks hold a pointer to this local, so it has to outlive the session and the search.
  NativeWorkerStopContext stop{job.worker_stop.get(), platform::Stop{job.external_stop, job.deadline}};
  if (native_worker_stop_callback(&stop) != 0) return;  // stopped before it starts: no message
  NativeWorkerReport report;
  report.worker_index = job.worker_index;
  // A failure before the search still sends the report, so its statistics must not hold stray
  // bytes.
  std::memset(&report.stats, 0, sizeof report.stats);
  try {
    auto session = native_polygon_instance_with_stop(job.instance_text, 0.05, native_worker_stop(stop));
    if (!session) {
      report.outcome = std::unexpected(session.error());
    } else {
      use_native_memory_account(**session, job.memory_account);
      auto root = native_session_root_node(**session, job.scheme_key);
      if (!root) {
        report.outcome = std::unexpected(root.error());
      } else {
        const auto request = native_request(job.queue_size, 0, 1, 0.05);
        report.outcome = native_candidate_search(*root, job.bin_limit, request, native_worker_stop(stop), report.stats,
                                                 64, root->scheme_key);
      }
      // The root and the session are released here; the children keep the C side's context.
    }
  } catch (const std::exception& e) {
    // An exception leaving a thread's body would end the process, so it becomes the report's
    // error.
    report.outcome = std::unexpected(NativeBridgeError{e.what()});
  } catch (...) {
    report.outcome = std::unexpected(NativeBridgeError{"native polygon search worker failed"});
  }
  // Past the first stop test, success and failure alike reach this one send.
  job.sender.send(std::move(report));
}

// Returns its result directly instead of using the channel, and catches no exceptions itself: they
// pass to the caller.
NativeResult<NativeSequentialResult> native_polygon_candidate_thread(BackgroundConstructionJob job) {
  NativeWorkerStopContext stop{job.worker_stop.get(), platform::Stop{job.external_stop, job.deadline}};
  auto session = native_polygon_instance_with_stop(job.instance_text, 0.05, native_worker_stop(stop));
  if (!session) return std::unexpected(session.error());
  use_native_memory_account(**session, job.memory_account);
  const auto request = native_request(job.queue_size, 0, job.iteration_limit, 0.05);
  auto result = run_sequential_candidate_search(**session, request, native_worker_stop(stop), 64, {});
  if (!result) return result;
  // Each solution carries its own bin count in the statistics' last field.
  for (auto& c : result->candidates) c.stats.best_bins = c.bin_count;
  return result;
}

// For one sheet the eight keys pair each low bit, 0 or 1, with each value 0 to 3 of bits 2 and 3;
// 13, for example, is low bit 1 with value 3. Otherwise two keys suffice.
std::vector<std::int32_t> native_pool_scheme_keys(std::uint32_t sheet_limit) {
  if (sheet_limit == 1) return {0, 4, 1, 5, 8, 12, 9, 13};
  return {0, 8};
}

}  // namespace nesting_refined_irregular
