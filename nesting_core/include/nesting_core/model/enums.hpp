// File: nesting_core/model/enums.hpp
//
// The enumerations of the rectangle order and result records, each with its text table
// (declaration order = order of the texts in refusal messages).
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "platform/json_enum.hpp"

namespace nesting_core {

// GrainDirection: grain of a material, relative to the part or sheet lying upright.
enum class GrainDirection { none, along_width, along_height };
constexpr auto json_enum_texts(std::type_identity<GrainDirection>) {
  return std::array{platform::EnumText{GrainDirection::none, "none"},
                    platform::EnumText{GrainDirection::along_width, "along_width"},
                    platform::EnumText{GrainDirection::along_height, "along_height"}};
}

// The grain of a part turned by 90°.
constexpr GrainDirection turned(GrainDirection g) {
  switch (g) {
    case GrainDirection::none: return GrainDirection::none;
    case GrainDirection::along_width: return GrainDirection::along_height;
    case GrainDirection::along_height: return GrainDirection::along_width;
  }
  return g;
}

// ProblemFamily: kind of problem named in the header of order and result documents.
enum class ProblemFamily { sheet_2d, linear_1d, box_3d, box_stacks_3d };
constexpr auto json_enum_texts(std::type_identity<ProblemFamily>) {
  return std::array{platform::EnumText{ProblemFamily::sheet_2d, "sheet_2d"},
                    platform::EnumText{ProblemFamily::linear_1d, "linear_1d"},
                    platform::EnumText{ProblemFamily::box_3d, "box_3d"},
                    platform::EnumText{ProblemFamily::box_stacks_3d, "box_stacks_3d"}};
}

// GeometryMode: part geometry named in the header of order and result documents.
enum class GeometryMode { rectangular, irregular };
constexpr auto json_enum_texts(std::type_identity<GeometryMode>) {
  return std::array{platform::EnumText{GeometryMode::rectangular, "rectangular"},
                    platform::EnumText{GeometryMode::irregular, "irregular"}};
}

// SolveProfile: search profile of a calculation, the one every family's solver takes.
enum class SolveProfile : std::uint8_t { quick = 0, standard = 1, strong = 2 };
constexpr auto json_enum_texts(std::type_identity<SolveProfile>) {
  return std::array{platform::EnumText{SolveProfile::quick, "quick"},
                    platform::EnumText{SolveProfile::standard, "standard"},
                    platform::EnumText{SolveProfile::strong, "strong"}};
}

// OptimalityPolicy: what an optimality certificate is allowed to claim.
enum class OptimalityPolicy { budget_only, certified_primary_objective };
constexpr auto json_enum_texts(std::type_identity<OptimalityPolicy>) {
  return std::array{
      platform::EnumText{OptimalityPolicy::budget_only, "budget_only"},
      platform::EnumText{OptimalityPolicy::certified_primary_objective, "certified_primary_objective"}};
}

// CutAxis: orientation of a guillotine cut line.
enum class CutAxis { vertical, horizontal };
constexpr auto json_enum_texts(std::type_identity<CutAxis>) {
  return std::array{platform::EnumText{CutAxis::vertical, "vertical"},
                    platform::EnumText{CutAxis::horizontal, "horizontal"}};
}

// WasteObjective: what a calculation optimises besides the order's demands.
enum class WasteObjective { minimum_material, reusable_remnant };
constexpr auto json_enum_texts(std::type_identity<WasteObjective>) {
  return std::array{platform::EnumText{WasteObjective::minimum_material, "minimum_material"},
                    platform::EnumText{WasteObjective::reusable_remnant, "reusable_remnant"}};
}

// ResidualOracleKind: kind of request sent to an external residual oracle.
enum class ResidualOracleKind { tree_packer, cp_sat_no_overlap2d };
constexpr auto json_enum_texts(std::type_identity<ResidualOracleKind>) {
  return std::array{platform::EnumText{ResidualOracleKind::tree_packer, "tree_packer"},
                    platform::EnumText{ResidualOracleKind::cp_sat_no_overlap2d, "cp_sat_no_overlap2d"}};
}

}  // namespace nesting_core
