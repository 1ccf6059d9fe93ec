// File: nesting_core/model/job_contents.hpp
//
// Contents of a rectangle job result that follow from its refined layout.
#pragma once

#include <vector>

#include "nesting_core/model/job_result.hpp"

namespace nesting_core {

// One entry per distinct `source_remnant_id` among the layout's sheets, with the number of such
// sheets, in ascending byte order of the identifier; empty when no sheet is a remnant.
[[nodiscard]] std::vector<ConsumedRemnant> consumed_remnants_of(const SolveResultWire& layout);

}  // namespace nesting_core
