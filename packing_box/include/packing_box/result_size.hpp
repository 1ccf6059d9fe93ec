// File: packing_box/result_size.hpp
//
// The most bytes a refined box job's stored result can take, counted from the order before
// anything is expanded: the job service refuses an order whose result could not be stored.
#pragma once

#include <cstdint>

#include "packing_box/model.hpp"

namespace packing_box {

// The packings a refined box job's result holds at most: the baseline, the refined packing and
// the external solver's.
inline constexpr std::uint64_t kJobResultPackings = 3;

// An upper bound (saturating) of the stored form of the result of a refined box job on `project`
// (write_box_job_result_stored_json): the order's copy, and every packing places or lists each
// box once, in at most one container copy per box.
[[nodiscard]] std::uint64_t stored_job_result_bound(const BoxProject& project);

}  // namespace packing_box
