// The refined solvers the job services run, bound to the services' calling shapes.
#pragma once

#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"

namespace desktop {

// `run_refined_box_packing` behind the box job service's solver slot.
[[nodiscard]] nesting_service::jobs::RefinedBoxSolver refined_box_solver();

// `solve_refined_irregular` behind the polygon job service's solver slot.
[[nodiscard]] nesting_service::jobs::IrregularSolver refined_irregular_solver();

}  // namespace desktop
