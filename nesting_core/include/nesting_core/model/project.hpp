// File: nesting_core/model/project.hpp
//
// The records of a rectangular nesting order: machine settings, stock sheet types with margins,
// part types, and the order document itself (whose header exists only in its JSON form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/model/enums.hpp"

namespace nesting_core {

// The unit of an order whose `unit` key is absent.
inline constexpr std::string_view kDefaultUnit = "mm";
inline std::string default_unit_mm() { return std::string(kDefaultUnit); }

// MachineConfig: machine settings of a rectangle or polygon order.
struct MachineConfig {
  bool require_guillotine = false;
  bool allow_common_line = false;
  std::optional<std::uint64_t> cut_speed_units_per_minute;  // none: speed not set
  std::uint64_t pierce_time_ms = 0;

  bool operator==(const MachineConfig&) const = default;
};

// Margins: trims at the four edges of a stock sheet; y = 0 is the top edge.
struct Margins {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::uint64_t top = 0;
  std::uint64_t bottom = 0;

  bool operator==(const Margins&) const = default;
};

// StockSheetType: one kind of stock sheet an order may cut parts from.
struct StockSheetType {
  std::string id;
  std::optional<std::string> material_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<std::uint32_t> available_quantity;  // none: unlimited supply
  std::uint64_t cost_micros = 0;
  Margins margins;
  GrainDirection grain_direction = GrainDirection::none;
  std::optional<std::string> source_remnant_id;  // the inventory remnant this type stands for

  bool operator==(const StockSheetType&) const = default;
};

// PartType: one kind of rectangular part an order asks for.
struct PartType {
  std::string id;
  std::optional<std::string> material_id;
  std::string label;  // empty: copies are labelled with `id`
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t quantity = 0;
  bool rotation_allowed = false;
  GrainDirection grain_direction = GrainDirection::none;
  std::optional<std::string> order_id;

  bool operator==(const PartType&) const = default;
};

// NestingProjectWire: a rectangular nesting order (without its constant header).
struct NestingProjectWire {
  std::string id;
  std::string unit = std::string(kDefaultUnit);
  std::uint64_t kerf = 0;
  MachineConfig machine;
  std::vector<StockSheetType> stock;
  std::vector<PartType> parts;

  bool operator==(const NestingProjectWire&) const = default;
};

// The header that order and result documents carry in their JSON form only.
struct RectangleWireHeader {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::sheet_2d;
  GeometryMode geometry_mode = GeometryMode::rectangular;

  bool operator==(const RectangleWireHeader&) const = default;
};

}  // namespace nesting_core
