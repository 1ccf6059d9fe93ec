// The refined solvers the job services run, bound to the services' calling shapes.
#pragma once

#include "nesting_service/jobs/box_service.hpp"

namespace desktop {

// `run_refined_box_packing` behind the box job service's solver slot.
[[nodiscard]] nesting_service::jobs::RefinedBoxSolver refined_box_solver();

}  // namespace desktop
