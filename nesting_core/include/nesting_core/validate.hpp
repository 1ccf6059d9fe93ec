// File: nesting_core/validate.hpp
//
// The independent checks of the rectangle core: the project validator (the rules an order must
// satisfy before anything is done with it) and the layout validator (a result against its order).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_core/validation_report.hpp"

namespace nesting_core {

// The largest number of part instances an order may expand to. Far above any real order; it
// keeps an order with quantities in the billions from exhausting memory when it is expanded.
inline constexpr std::uint64_t kMaxRectanglePartInstances = 1'000'000;

// A report over collected messages, `valid` exactly when there are none.
inline ValidationReport make_validation_report(std::vector<std::string> errors) {
  ValidationReport report;
  report.valid = errors.empty();
  report.errors = std::move(errors);
  return report;
}

// Sum of the part types' quantities (the number of part instances of the order).
std::uint64_t total_part_instances(const NestingProjectWire& project);

// True when nothing is left of `text` after trimming Unicode White_Space at both ends.
bool is_blank_text(std::string_view text);

// Every rule the order breaks, one English text each, in a fixed order.
ValidationReport validate_rectangle_project(const NestingProjectWire& project);

// Every rule the result breaks against the order, one text each; the project's messages first.
ValidationReport validate_rectangle_layout(const NestingProjectWire& project,
                                           const SolveResultWire& result);
// The same report for a result whose cut plans and metrics were just computed from its own sheets
// by `compute_cut_plans` and `compute_solve_metrics`, as an assembled layout's are: its plans are
// taken as they are instead of planned a second time to be compared.
ValidationReport validate_rectangle_layout_of_own_plans(const NestingProjectWire& project,
                                                        const SolveResultWire& result);
// The same, asking `stop` before each sheet and once per few thousand placements examined, pairs
// swept and instances reported (kInstanceLookInterval): none once it says stop (checking a
// million-part sheet takes a second, and a cancel must not wait for it).
std::optional<ValidationReport> validate_rectangle_layout_of_own_plans_until(const NestingProjectWire& project,
                                                                             const SolveResultWire& result,
                                                                             const std::function<bool()>& stop);
// `validate_rectangle_layout`, asking `stop` as the form above does and inside the cut plans and
// metrics it recomputes: none once it says stop.
std::optional<ValidationReport> validate_rectangle_layout_until(const NestingProjectWire& project,
                                                                const SolveResultWire& result,
                                                                const std::function<bool()>& stop);

}  // namespace nesting_core
