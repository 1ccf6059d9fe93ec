// File: nesting_service/jobs/irregular_treepacker_task.hpp
//
// The polygon job's TreePacker side task bound to the external polygon runner: each call runs the
// verified executable over the order within the budget the refined solver grants, stops with the
// solver's stop flag, and leaves the run (or its error text) in the job's slot.
//
//   auto starter = jobs::irregular_service_starter(solver, jobs::irregular_treepacker_task_factory());
#pragma once

#include <optional>

#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"

namespace nesting_service::jobs {

// Runs against the process's trusted manifest, or `manifest` when given (tests).
[[nodiscard]] IrregularTreePackerTaskFactory irregular_treepacker_task_factory(
    std::optional<storage::RuntimeManifest> manifest = std::nullopt);

}  // namespace nesting_service::jobs
