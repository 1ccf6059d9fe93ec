// The solve's error records, as both solve paths make them.
#pragma once

#include <utility>

#include "nesting_refined_irregular/records.hpp"
#include "refined_engine/driver/problem.hpp"

namespace nesting_refined_irregular {

inline IrregularRefinedError solve_error(IrregularSolveError e) {
  return IrregularRefinedError{IrregularRefinedErrorKind::Solve, std::move(e), {}};
}

// Whether a step ended on the solve's stop (a cancel, or the deadline before the step found
// anything) rather than on a fault: the solve then ends with what it holds.
inline bool is_stop_error(const IrregularRefinedError& e) {
  return e.kind == IrregularRefinedErrorKind::Solve &&
         (e.solve.kind == IrregularSolveErrorKind::Cancelled || e.solve.kind == IrregularSolveErrorKind::TimeLimit);
}

// The engine's error kinds under the polygon solve's names.
inline IrregularRefinedError engine_error(refined_engine::EngineErrorKind k) {
  IrregularEngineErrorCode code = IrregularEngineErrorCode::UnsupportedLocalSearchEvaluationLimit;
  if (k == refined_engine::EngineErrorKind::EmptySeeds) code = IrregularEngineErrorCode::EmptySeeds;
  if (k == refined_engine::EngineErrorKind::LocalSearchEvaluationLimitExceeded)
    code = IrregularEngineErrorCode::LocalSearchEvaluationLimitExceeded;
  return IrregularRefinedError{IrregularRefinedErrorKind::Engine, {}, code};
}

}  // namespace nesting_refined_irregular
