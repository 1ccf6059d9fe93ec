// File: nesting_service/storage/admission.hpp
// Admission control: how many calculations are accepted and run at once, in total and per
// client key, and the time-limit check that every submission applies first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "nesting_service/storage/service_error.hpp"
#include "platform/stop.hpp"

namespace nesting_service::storage {

// The largest time limit of any calculation, in seconds.
inline constexpr std::uint64_t kMaxTimeLimitSeconds = 86400;

// nesting_service::storage::Admission
// The shared admission state; every field is guarded by `mutex`.
struct Admission {
  std::mutex mutex;
  std::condition_variable slot_freed;
  bool open = true;
  std::uint64_t admitted = 0;
  std::uint64_t capacity = 0;
  std::uint64_t running = 0;
  std::uint64_t run_slots = 0;
  std::map<std::string, std::uint64_t> per_key;  // present only while above zero
  std::uint64_t per_key_limit = 0;
};

// nesting_service::storage::AdmissionHandle: kept by a job service.
struct AdmissionHandle {
  std::string key;
  std::shared_ptr<Admission> admission;
  std::uint64_t max_runtime_seconds = 0;
};

// nesting_service::storage::AdmissionPermit
// One admitted job. Move-only; released exactly once, when destroyed.
class AdmissionPermit {
 public:
  AdmissionPermit(std::string key, std::shared_ptr<Admission> admission)
      : key_(std::move(key)), admission_(std::move(admission)) {}
  AdmissionPermit(AdmissionPermit&& other) noexcept = default;
  AdmissionPermit& operator=(AdmissionPermit&& other) noexcept;
  AdmissionPermit(const AdmissionPermit&) = delete;
  AdmissionPermit& operator=(const AdmissionPermit&) = delete;
  ~AdmissionPermit() { release_admission(); }

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] const std::string& key() const { return key_; }

 private:
  friend void admission_wait_for_run_slot(AdmissionPermit& permit, const platform::CancelFlag& cancel);
  void release_admission();

  std::string key_;
  std::shared_ptr<Admission> admission_;  // null once released or moved from
  bool running_ = false;
};

// Accepts 0 to 86400 seconds; otherwise InvalidProject "Time limit must be between 0 and 86400 seconds.".
[[nodiscard]] ServiceResult<void> validate_time_limit_seconds(std::uint64_t seconds);

// The admission proper: QueueFull when closed, at capacity or at the key's limit.
[[nodiscard]] ServiceResult<AdmissionPermit> admit_job(const std::shared_ptr<Admission>& admission,
                                                       const std::string& key);

// Refuses a time limit above the handle's maximum, then admits under the handle's key.
[[nodiscard]] ServiceResult<AdmissionPermit> admit_job_with_runtime_limit(const AdmissionHandle& handle,
                                                                          std::uint64_t requested_seconds);

// Waits for a run slot, re-checking the cancel flag at least every 100 ms; afterwards
// permit.running() tells whether a slot was taken.
void admission_wait_for_run_slot(AdmissionPermit& permit, const platform::CancelFlag& cancel);

}  // namespace nesting_service::storage
