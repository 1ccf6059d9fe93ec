#include "desktop/solvers.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "packing_refined/solver.hpp"

namespace desktop {

namespace {

// The job frame's cancel cell is a bool and the box solver watches a byte; this copies a cancel
// into the byte within a few milliseconds and ends with the solve.
class CancelRelay {
 public:
  explicit CancelRelay(std::shared_ptr<const std::atomic<bool>> source)
      : target_(std::make_shared<std::atomic<std::uint8_t>>(0)) {
    if (!source) return;
    worker_ = std::jthread([this, source = std::move(source)](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      while (!stop.stop_requested()) {
        if (source->load(std::memory_order_relaxed)) {
          target_->store(1, std::memory_order_relaxed);
          return;
        }
        wake.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
      }
    });
  }
  CancelRelay(const CancelRelay&) = delete;
  CancelRelay& operator=(const CancelRelay&) = delete;
  ~CancelRelay() = default;  // the jthread asks its loop to stop and joins it

  [[nodiscard]] packing_refined::CancelFlag flag() const { return target_; }

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> target_;
  std::jthread worker_;
};

}  // namespace

nesting_service::jobs::RefinedBoxSolver refined_box_solver() {
  return [](packing_box::BoxProject project, nesting_service::wire::SolveProfile profile, std::uint64_t seed,
            std::shared_ptr<const std::atomic<bool>> cancel, nesting_service::jobs::BoxProgressCallback progress,
            std::optional<std::chrono::seconds> time_limit,
            bool) -> std::expected<packing_box::PackingOutput, std::string> {
    CancelRelay relay(std::move(cancel));
    std::optional<std::chrono::nanoseconds> limit;
    if (time_limit) limit = *time_limit;
    return packing_refined::run_refined_box_packing(std::move(project), profile, seed, relay.flag(),
                                                    std::move(progress), limit);
  };
}

}  // namespace desktop
