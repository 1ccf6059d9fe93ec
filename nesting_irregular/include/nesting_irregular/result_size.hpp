// File: nesting_irregular/result_size.hpp
//
// The most bytes a polygon job's stored result can take, counted from the order before anything
// is expanded: the job services refuse an order whose result could not be stored.
#pragma once

#include <cstdint>

#include "nesting_irregular/model/order.hpp"
#include "platform/json_writer.hpp"

namespace nesting_irregular {

// The layouts a refined polygon job's result holds at most, each with its analysis: the
// baseline, the refined layout and the external solver's.
inline constexpr std::uint64_t kJobResultLayouts = 3;

// The contacts an analysis counts per placed copy: boxes that do not overlap touch fewer than
// three others each on average (their contact graph is planar). Parts whose boxes overlap may
// have more; a result that then outgrows the store fails its job whole, storing none of it.
inline constexpr std::uint64_t kContactsPerCopy = 3;

// An upper bound (saturating) of one layout of `project` and its analysis, written with their
// records in `form`: every copy placed or listed once (placed: its placement, its place in the
// analysis and its contacts; left out: its id and two checking errors), on at most one sheet per
// copy. Value trees write as the object form.
[[nodiscard]] std::uint64_t layout_text_bound(const IrregularNestingProject& project, platform::RecordForm form);

// An upper bound (saturating) of the stored form of the result of a refined polygon job on
// `project` (write_irregular_solve_job_result_stored_json): its layouts and analyses in the array
// form.
[[nodiscard]] std::uint64_t stored_job_result_bound(const IrregularNestingProject& project);

}  // namespace nesting_irregular
