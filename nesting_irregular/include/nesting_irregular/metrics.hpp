// File: nesting_irregular/metrics.hpp
//
// The figures of a polygon layout (exact, failing on overflow) and the independent check of a
// polygon result against its order.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "nesting_irregular/model/order.hpp"
#include "nesting_irregular/model/result.hpp"
#include "nesting_irregular/prepared.hpp"

namespace nesting_irregular {

enum class IrregularMetricErrorKind { Geometry, UnknownStockType, UnknownPartType, Overflow, PlacedAreaExceedsPurchased };

struct IrregularMetricError {
  IrregularMetricErrorKind kind = IrregularMetricErrorKind::Overflow;
  std::optional<IrregularGeometryError> geometry;
  std::string text;  // the unknown id or the overflow stage

  std::string message() const;
};

// `prepared`, when given, is the order's own preparation (`prepare_irregular_project(project)`),
// which a caller that already holds it passes so the figures and the check below do not prepare
// the order again (nor, as only a valid order prepares, check the order again); none: they
// prepare it themselves.
std::expected<IrregularSolveMetrics, IrregularMetricError> compute_irregular_metrics(
    const IrregularNestingProject& project, std::span<const IrregularSheetLayout> sheets,
    const PreparedIrregularProject* prepared = nullptr);

// Every sheet, placement, spacing, completeness and figure of `result`, after the order's own
// messages; never stops at the first problem.
ValidationReport validate_irregular_result(const IrregularNestingProject& project,
                                           const IrregularSolveResult& result,
                                           const PreparedIrregularProject* prepared = nullptr);

// The same check, and whether its only errors are part instances the layout leaves out (missing
// or listed as unplaced): a sound partial layout, which a shortage of stock can leave.
struct IrregularResultCheck {
  ValidationReport report;
  bool short_of_parts_only = false;
};
IrregularResultCheck check_irregular_result(const IrregularNestingProject& project,
                                            const IrregularSolveResult& result,
                                            const PreparedIrregularProject* prepared = nullptr);

}  // namespace nesting_irregular
