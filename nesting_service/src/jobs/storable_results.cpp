// The submits' count of the largest result, per family: what the refusal names, and the orders
// left to their solvers' own memory refusals.
#include "nesting_service/jobs/storable_results.hpp"

#include "nesting_irregular/working_set.hpp"
#include "nesting_service/jobs/time_limits.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "packing_box/memory.hpp"

namespace nesting_service::jobs {

// Three overloads, one per kind of order, pass storage a label for the counted quantity, the count
// and the value of bound(). The polygon and box overloads can return success before that, and then
// neither the count nor the bound is worked out.
ServiceResult<void> require_storable_result(const DatabaseHandle& db, const nesting_core::NestingProjectWire& order,
                                            const ResultBound& bound) {
  return storage::require_storable_result(db, "part instances", instance_count(order.parts), bound());
}

ServiceResult<void> require_storable_result(const DatabaseHandle& db,
                                            const nesting_irregular::IrregularNestingProject& order,
                                            const ResultBound& bound) {
  // An order with copy refusals passes here uncounted, so success does not mean that its result
  // was measured.
  if (!nesting_irregular::irregular_copy_refusals(order).empty()) return {};
  return storage::require_storable_result(db, "total part quantity", nesting_irregular::irregular_part_copy_count(order),
                                          bound());
}

ServiceResult<void> require_storable_result(const DatabaseHandle& db, const packing_box::BoxProject& order,
                                            const ResultBound& bound) {
  // The same early success, here when the packing memory estimate is refused.
  if (!packing_box::check_packing_memory_estimate(order)) return {};
  return storage::require_storable_result(db, "total box quantity", packing_box::total_box_copies(order), bound());
}

}  // namespace nesting_service::jobs
