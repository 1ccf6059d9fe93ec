// File: nesting_core/lower_bound.hpp
//
// Lower bounds of the primary objective of a rectangle order (part area, material cost, sheets),
// read from the order alone.
#pragma once

#include <optional>

#include "nesting_core/model.hpp"

namespace nesting_core {

// The bounds, or none when no stock type has a usable region of positive area. Intermediate
// values are 128-bit and saturate; `certifiable` is false when a bound had to be capped.
std::optional<PrimaryObjectiveLowerBound> compute_primary_lower_bound(const NestingProjectWire& project);

}  // namespace nesting_core
