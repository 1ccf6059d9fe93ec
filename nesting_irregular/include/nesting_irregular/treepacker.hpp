// File: nesting_irregular/treepacker.hpp
//
// The adapter to the TreePacker irregular format: the supported subset of polygon orders, the
// instance document (objects with members in ascending key order) and the integer grid guard
// callers add to its spacings.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nesting_irregular/prepared.hpp"
#include "platform/json_value.hpp"

namespace nesting_irregular {

enum class TreePackerConversionErrorKind {
  UnsupportedSubset,
  InvalidCertificate,
  InexactCoordinate,
  ValidationFailed,
  ConversionOverflow,
};

struct TreePackerConversionError {
  TreePackerConversionErrorKind kind = TreePackerConversionErrorKind::ConversionOverflow;
  std::string text;                   // subset reason, certificate problem, number text or stage
  std::vector<std::string> messages;  // ValidationFailed

  std::string message() const;
};

std::expected<void, TreePackerConversionError> check_treepacker_subset(const IrregularNestingProject& project);
std::expected<platform::JsonValue, TreePackerConversionError> write_treepacker_irregular_instance(
    const IrregularNestingProject& project);
// 2 when callers widen the instance's spacings by the integer grid guard, else 0.
std::uint64_t treepacker_spacing_applicable(const IrregularNestingProject& project);

}  // namespace nesting_irregular
