// File: refined_engine/engine.hpp
//
// The generic search engine: one template over a problem type that supplies the hook operations
// of `RefinedProblem` (driver/problem.hpp). Entry point:
//
//   auto outcome = refined_engine::engine_run_seeds(problem, starting_states, config);
//   if (outcome) use(outcome->best.state);
#pragma once

#include "refined_engine/driver/batch.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/elite.hpp"
#include "refined_engine/driver/outcomes.hpp"
#include "refined_engine/driver/phases.hpp"
#include "refined_engine/driver/problem.hpp"
#include "refined_engine/driver/run.hpp"
#include "refined_engine/driver/seeds.hpp"
#include "refined_engine/driver/selection.hpp"
