// File: nesting_core/result_size.hpp
//
// The most bytes a refined rectangle job's stored result can take, counted from the order before
// anything is expanded: the job service refuses an order whose result could not be stored.
//
//   if (nesting_core::stored_job_result_bound(order) > db.text_limit()) refuse(...);
#pragma once

#include <cstdint>

#include "nesting_core/model/project.hpp"

namespace nesting_core {

// The layouts a refined job's result holds at most: three decoder baselines, the chosen one
// again, and the refined layout.
inline constexpr std::uint64_t kJobResultLayouts = 5;

// An upper bound (saturating) of the stored form of the result of a refined job on `project`
// (write_solve_job_result_stored_json): every layout places or lists each part instance once,
// placed on a sheet with fewer cuts than parts, left out with its two checking errors, its
// numbers no wider than the order's widest dimension.
[[nodiscard]] std::uint64_t stored_job_result_bound(const NestingProjectWire& project);

}  // namespace nesting_core
