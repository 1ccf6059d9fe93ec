// File: nesting_service/jobs/storable_results.hpp
//
// The submits' refusal of an order whose result could not be stored, one per family for every job
// service of it, refined or selected: `bound` counts the most bytes the service's stored result of
// the order can take (from the order), held to what one stored value may hold, and the refusal
// names the family's count of copies:
//
//   if (auto storable = jobs::require_storable_result(db, order, [&] { return bound(order); }); !storable)
//     return refused;
//
// An order that its family's solvers refuse for their memory (the polygon copies' working set,
// the box packing allowance) passes, its bound not counted: its job fails with that text instead.
#pragma once

#include <cstdint>
#include <functional>

#include "nesting_core/model/project.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "packing_box/model.hpp"

namespace nesting_service::jobs {

using storage::DatabaseHandle;
using storage::ServiceResult;

using ResultBound = std::function<std::uint64_t()>;

// "part instances {n}" for rectangles, "total part quantity {n}" for polygons, "total box
// quantity {n}" for boxes, in storage::require_storable_result's text.
[[nodiscard]] ServiceResult<void> require_storable_result(const DatabaseHandle& db,
                                                          const nesting_core::NestingProjectWire& order,
                                                          const ResultBound& bound);
[[nodiscard]] ServiceResult<void> require_storable_result(const DatabaseHandle& db,
                                                          const nesting_irregular::IrregularNestingProject& order,
                                                          const ResultBound& bound);
[[nodiscard]] ServiceResult<void> require_storable_result(const DatabaseHandle& db, const packing_box::BoxProject& order,
                                                          const ResultBound& bound);

}  // namespace nesting_service::jobs
