// The outcome of an independent check of an order or a layout.
#pragma once

#include <string>
#include <vector>

namespace nesting_core {

// nesting_core::ValidationReport
// What the project and layout validators return; `valid` is true exactly when `errors` is empty.
struct ValidationReport {
  bool valid = true;
  std::vector<std::string> errors;  // one English text per problem, in the order found

  friend bool operator==(const ValidationReport&, const ValidationReport&) = default;
};

// Builds the report from collected messages, keeping `valid` and `errors` in step.
inline ValidationReport make_validation_report(std::vector<std::string> errors) {
  ValidationReport report;
  report.valid = errors.empty();
  report.errors = std::move(errors);
  return report;
}

}  // namespace nesting_core
