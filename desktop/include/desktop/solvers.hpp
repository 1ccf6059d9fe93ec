// The refined solvers the job services run, bound to the services' calling shapes: the one place
// where the application chooses the solver of each family.
#pragma once

#include "nesting_service/jobs/box_solver.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"
#include "nesting_service/jobs/rectangle_solver.hpp"

namespace desktop {

// `solve_refined_rectangles` behind the rectangle job service's solver slot; the native geometry
// runtime travels as its job context.
[[nodiscard]] nesting_service::jobs::RectangleSolver refined_rectangle_solver();

// `run_refined_box_packing` behind the box job service's solver slot.
[[nodiscard]] nesting_service::jobs::RefinedBoxSolver refined_box_solver();

// `solve_refined_irregular` behind the polygon job service's solver slot.
[[nodiscard]] nesting_service::jobs::IrregularSolver refined_irregular_solver();

}  // namespace desktop
