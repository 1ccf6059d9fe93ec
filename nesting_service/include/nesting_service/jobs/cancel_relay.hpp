// File: nesting_service/jobs/cancel_relay.hpp
//
// The job frame's cancel cell is a boolean; the decoders and the box solver watch a byte. A relay
// copies a cancel into its byte within a few milliseconds for as long as it lives, and its
// watcher ends (joined) with it.
//
//   const jobs::CancelRelay relay(entry.cancel_flag());
//   decode(order, relay.flag().get());            // or hand the shared byte on: relay.flag()
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace nesting_service::jobs {

class CancelRelay {
 public:
  // A source that is none never sets the byte. The source must outlive the relay when it is
  // borrowed (the reference form).
  explicit CancelRelay(std::shared_ptr<const std::atomic<bool>> source) { start(std::move(source)); }
  explicit CancelRelay(const std::atomic<bool>& source)
      : CancelRelay(std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), &source)) {}
  CancelRelay(const CancelRelay&) = delete;
  CancelRelay& operator=(const CancelRelay&) = delete;
  ~CancelRelay() = default;  // the jthread asks its loop to stop and joins it

  [[nodiscard]] std::shared_ptr<const std::atomic<std::uint8_t>> flag() const { return target_; }

 private:
  void start(std::shared_ptr<const std::atomic<bool>> source) {
    if (!source) return;
    if (source->load(std::memory_order_relaxed)) {
      target_->store(1, std::memory_order_relaxed);
      return;
    }
    watcher_ = std::jthread([target = target_, source = std::move(source)](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      while (!stop.stop_requested()) {
        if (source->load(std::memory_order_relaxed)) {
          target->store(1, std::memory_order_relaxed);
          return;
        }
        // Woken at once by the stop request, so the relay's end never waits out a period.
        wake.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
      }
    });
  }

  std::shared_ptr<std::atomic<std::uint8_t>> target_ = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::jthread watcher_;  // last: stopped and joined before the byte's owner goes
};

}  // namespace nesting_service::jobs
