// Admission counting, run slots and the time-limit check.
#include "nesting_service/storage/admission.hpp"

#include <chrono>

namespace nesting_service::storage {

// Jobs are counted under one mutex: admit_job raises the total and the key's own count, and the
// permit it returns gives both back on release. admission_wait_for_run_slot later takes a run slot
// for that permit, which the same release returns. A handle's runtime limit is checked before any
// count changes.
ServiceResult<void> validate_time_limit_seconds(std::uint64_t seconds) {
  if (seconds > kMaxTimeLimitSeconds) {
    return std::unexpected(ServiceError::invalid_project({"Time limit must be between 0 and 86400 seconds."}));
  }
  return {};
}

ServiceResult<AdmissionPermit> admit_job(const std::shared_ptr<Admission>& admission, const std::string& key) {
  std::lock_guard<std::mutex> lock(admission->mutex);
  if (!admission->open || admission->admitted >= admission->capacity) {
    return std::unexpected(ServiceError::queue_full());
  }
  auto it = admission->per_key.find(key);
  std::uint64_t count = it == admission->per_key.end() ? 0 : it->second;
  // With a limit of 2, a key at 1 is admitted and its next job refused, even if the total has
  // room. Nothing is counted yet, so a refusal needs no undo.
  if (count >= admission->per_key_limit) return std::unexpected(ServiceError::queue_full());
  admission->admitted += 1;
  admission->per_key[key] += 1;
  return AdmissionPermit(key, admission);
}

ServiceResult<AdmissionPermit> admit_job_with_runtime_limit(const AdmissionHandle& handle,
                                                            std::uint64_t requested_seconds) {
  if (requested_seconds > handle.max_runtime_seconds) {
    return std::unexpected(ServiceError::invalid_project(
        {"The online host allows an explicit runtime of at most " + std::to_string(handle.max_runtime_seconds) +
         " seconds."}));
  }
  return admit_job(handle.admission, handle.key);
}

void admission_wait_for_run_slot(AdmissionPermit& permit, const platform::CancelFlag& cancel) {
  if (!permit.admission_) return;
  Admission& a = *permit.admission_;
  std::unique_lock<std::mutex> lock(a.mutex);
  for (;;) {
    if (platform::flag_set(cancel)) return;
    if (a.running < a.run_slots) {
      a.running += 1;
      permit.running_ = true;
      return;
    }
    // Waking after 100 ms even without a notification lets the loop look at the cancel flag again.
    a.slot_freed.wait_for(lock, std::chrono::milliseconds(100));
  }
}

AdmissionPermit& AdmissionPermit::operator=(AdmissionPermit&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back first; once its key and admission are overwritten, its
    // counts could no longer be lowered.
    release_admission();
    key_ = std::move(other.key_);
    admission_ = std::move(other.admission_);
    running_ = other.running_;
  }
  return *this;
}

void AdmissionPermit::release_admission() {
  if (!admission_) return;
  {
    std::lock_guard<std::mutex> lock(admission_->mutex);
    admission_->admitted -= 1;
    if (running_) admission_->running -= 1;
    if (auto it = admission_->per_key.find(key_); it != admission_->per_key.end()) {
      // Dropping a key at zero keeps the map from growing with keys that have no admitted job.
      if (--it->second == 0) admission_->per_key.erase(it);
    }
  }
  admission_->slot_freed.notify_all();
  admission_.reset();
  running_ = false;
}

}  // namespace nesting_service::storage
