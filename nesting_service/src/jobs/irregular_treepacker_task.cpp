// The polygon side task over the external runner.
#include "nesting_service/jobs/irregular_treepacker_task.hpp"

#include "nesting_service/external/irregular_runtime.hpp"

namespace nesting_service::jobs {

// Binding happens in two steps: the manifest once for the factory, then runtime, slot, seed and
// profile for each task made from it.
IrregularTreePackerTaskFactory irregular_treepacker_task_factory(std::optional<storage::RuntimeManifest> manifest) {
  return [manifest = std::move(manifest)](const storage::TreePackerRuntime& runtime, std::shared_ptr<TreePackerSlot> slot,
                                          std::uint64_t seed, nesting_irregular::SolveProfile profile) {
    // Copies of one task share this callback, and so its slot. The manifest is copied, not moved,
    // so the factory can be called again.
    auto callback = std::make_shared<const external::IrregularTreePackerCallback>(
        external::IrregularTreePackerCallback{runtime, seed, profile, std::move(slot), manifest});
    return IrregularTreePackerTask(
        [callback](const IrregularNestingProject& order, std::chrono::nanoseconds budget,
                   const std::shared_ptr<const platform::CancelFlag>& stop)
            -> std::expected<IrregularSolveResult, std::string> {
          // Stands in for a null stop flag, giving a run that cannot be cancelled; it lives until
          // the call returns.
          const platform::CancelFlag never{false};
          return external::run_treepacker_irregular_job(*callback, order, budget, stop ? *stop : never);
        });
  };
}

}  // namespace nesting_service::jobs
