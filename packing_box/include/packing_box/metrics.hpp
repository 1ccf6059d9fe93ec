// File: packing_box/metrics.hpp
//
// The figures of a packing and the one assembly every producer of a `BoxResult` goes through:
// header, metrics and the independent result check.
//
//   BoxResult r = assemble_box_result(order, std::move(containers), std::move(unplaced), "extreme_points");
//   if (!r.validation.valid) ...
#pragma once

#include <string_view>
#include <vector>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"

namespace packing_box {

[[nodiscard]] PackingMetrics compute_packing_metrics(const BoxProject& project,
                                                     const std::vector<PackedContainer>& containers);

[[nodiscard]] BoxResult assemble_box_result(const BoxProject& project, std::vector<PackedContainer> containers,
                                            std::vector<ItemRef> unplaced, std::string_view algorithm);
// The assembly of a decode or a search, whose check reads `stop` (validate.hpp): "Packing
// interrupted" once the stop holds, and no result.
[[nodiscard]] PackingResult<BoxResult> assemble_box_result(const BoxProject& project,
                                                           std::vector<PackedContainer> containers,
                                                           std::vector<ItemRef> unplaced, std::string_view algorithm,
                                                           const PackingStop& stop);

}  // namespace packing_box
