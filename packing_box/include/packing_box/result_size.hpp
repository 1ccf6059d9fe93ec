// File: packing_box/result_size.hpp
//
// The most bytes a box job's stored result can take, counted from the order before anything is
// expanded: the job services refuse an order whose result could not be stored.
#pragma once

#include <cstdint>

#include "packing_box/model.hpp"
#include "platform/json_writer.hpp"

namespace packing_box {

// The packings a refined box job's result holds at most: the baseline, the refined packing and
// the external solver's (the last of them).
inline constexpr std::uint64_t kJobResultPackings = 3;

// Who made a packing: this system's decoders, whose packings hold to the order's support rule, or
// the external solver, whose packings are not held to it, so that their check may name every box
// as unsupported.
enum class PackingSource : std::uint8_t { decoder, external };

// An upper bound (saturating) of one packing of `project` written with its records in `form`:
// each box placed or listed once, in at most one container copy per box, and for an external
// packing a support error for each box. Value trees write as the object form.
[[nodiscard]] std::uint64_t packing_text_bound(const BoxProject& project, platform::RecordForm form,
                                               PackingSource source);

// An upper bound (saturating) of the stored form of the result of a refined box job on `project`
// (write_box_job_result_stored_json): the order's copy, and its packings in the array form.
[[nodiscard]] std::uint64_t stored_job_result_bound(const BoxProject& project);

}  // namespace packing_box
