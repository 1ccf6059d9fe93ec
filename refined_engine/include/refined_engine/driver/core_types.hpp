// File: refined_engine/driver/core_types.hpp
// The engine core's records and services that the driver builds on, in one include, and the
// driver's one internal failure type.
#pragma once

#include <stdexcept>
#include <string>

#include "refined_engine/core/band_admission.hpp"
#include "refined_engine/core/basin.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/elite.hpp"
#include "refined_engine/core/learning.hpp"
#include "refined_engine/core/observer.hpp"
#include "refined_engine/core/operator_budget.hpp"
#include "refined_engine/core/stats.hpp"
#include "refined_engine/core/stop.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

// refined_engine::EngineFatalError
// A broken invariant of the engine (or a failure inside a worker thread); carries its fixed text.
// Worker threads catch everything and turn it into this error on the calling thread.
class EngineFatalError : public std::runtime_error {
 public:
  explicit EngineFatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace refined_engine
