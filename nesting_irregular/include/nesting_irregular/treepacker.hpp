// File: nesting_irregular/treepacker.hpp
//
// The adapter to the TreePacker irregular format: the supported subset of polygon orders, the
// instance document (objects with members in ascending key order) and the integer grid guard
// callers add to its spacings.
#pragma once

#include <expected>
#include <optional>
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
// `prepared`: the order's prepared geometry when the caller has it (else it is prepared here).
std::expected<platform::JsonValue, TreePackerConversionError> write_treepacker_irregular_instance(
    const IrregularNestingProject& project, const PreparedIrregularProject* prepared = nullptr);
// 2 when callers widen the instance's spacings by the integer grid guard, else 0.
std::uint64_t treepacker_spacing_applicable(const IrregularNestingProject& project);
// Widens the spacings of `instance` (written for `project`) by the guard when it applies, as the
// external runner does; returns the guard.
std::uint64_t apply_treepacker_spacing_guard(const IrregularNestingProject& project, platform::JsonValue& instance);

// The member the external runner adds to its instance ("source_order"): what the order holds and
// the instance does not, so that a stand-alone solver decodes the order as the contact decoder
// does: {"integer_grid_guard_units": the guard added to the spacings (0 or 2),
// "minimum_reusable_height", "minimum_reusable_width"}. A reader of the format that does not know
// the member passes over it; the native search is never handed it.
inline constexpr const char* kTreePackerSourceOrderMember = "source_order";
// The instance of the external runner: the spacings widened by the guard where it applies, and
// the source order member. Returns the guard.
std::uint64_t complete_treepacker_runner_instance(const IrregularNestingProject& project, platform::JsonValue& instance);

}  // namespace nesting_irregular

namespace nesting_irregular {

// One integer a certificate coordinate may snap to, with its distance in micro-units.
struct CoordinateCandidate {
  std::int64_t value = 0;
  std::uint64_t delta = 0;
  bool operator==(const CoordinateCandidate&) const = default;
};

struct SnapCandidate {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t delta = 0;
  bool operator==(const SnapCandidate&) const = default;
};

struct TreePackerIrregularConversion {
  IrregularSolveResult result;
  std::uint64_t snapped_coordinate_count = 0;
  std::uint64_t maximum_snap_delta_microunits = 0;
};

std::expected<std::vector<CoordinateCandidate>, TreePackerConversionError> read_certificate_coordinate(
    const platform::JsonValue& item, const char* key);

// Converts a certificate of the instance written for `project` back into a validated result.
// `prepared`: the order's own preparation when the caller has it (else it is prepared here).
std::expected<TreePackerIrregularConversion, TreePackerConversionError> read_treepacker_irregular_certificate(
    const IrregularNestingProject& project, const platform::JsonValue& certificate,
    const PreparedIrregularProject* prepared = nullptr);

}  // namespace nesting_irregular
