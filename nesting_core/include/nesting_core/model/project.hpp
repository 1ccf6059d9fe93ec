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
#include "nesting_core/model/header.hpp"
#include "platform/json_record.hpp"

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
constexpr auto json_record(std::type_identity<MachineConfig>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<MachineConfig>("MachineConfig",
      field("require_guillotine", &MachineConfig::require_guillotine, kDefault),
      field("allow_common_line", &MachineConfig::allow_common_line, kDefault),
      field("cut_speed_units_per_minute", &MachineConfig::cut_speed_units_per_minute, kDefault),
      field("pierce_time_ms", &MachineConfig::pierce_time_ms, kDefault));
}


// Margins: trims at the four edges of a stock sheet; y = 0 is the top edge.
struct Margins {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::uint64_t top = 0;
  std::uint64_t bottom = 0;

  bool operator==(const Margins&) const = default;
};
constexpr auto json_record(std::type_identity<Margins>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<Margins>("Margins",
      field("left", &Margins::left, kDefault),
      field("right", &Margins::right, kDefault),
      field("top", &Margins::top, kDefault),
      field("bottom", &Margins::bottom, kDefault));
}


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
constexpr auto json_record(std::type_identity<StockSheetType>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<StockSheetType>("StockSheetType",
      field("id", &StockSheetType::id),
      field("material_id", &StockSheetType::material_id, kDefault),
      field("width", &StockSheetType::width),
      field("height", &StockSheetType::height),
      field("available_quantity", &StockSheetType::available_quantity, kDefault),
      field("cost_micros", &StockSheetType::cost_micros, kDefault),
      field("margins", &StockSheetType::margins, kDefault),
      field("grain_direction", &StockSheetType::grain_direction, kDefault),
      field("source_remnant_id", &StockSheetType::source_remnant_id, kDefault));
}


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
constexpr auto json_record(std::type_identity<PartType>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<PartType>("PartType",
      field("id", &PartType::id),
      field("material_id", &PartType::material_id, kDefault),
      field("label", &PartType::label, kDefault),
      field("width", &PartType::width),
      field("height", &PartType::height),
      field("quantity", &PartType::quantity),
      field("rotation_allowed", &PartType::rotation_allowed, kDefault),
      field("grain_direction", &PartType::grain_direction, kDefault),
      field("order_id", &PartType::order_id, kDefault));
}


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

constexpr auto json_record(std::type_identity<NestingProjectWire>) {
  using platform::field;
  using platform::kDefault;
  using H = RectangleWireHeader;
  return platform::record<NestingProjectWire, H>("NestingProjectWire",
             field("schema_version", &H::schema_version, kDefault),
             field("problem_family", &H::problem_family, kDefault),
             field("geometry_mode", &H::geometry_mode, kDefault),
             field("id", &NestingProjectWire::id),
             field("unit", &NestingProjectWire::unit, kDefault),
             field("kerf", &NestingProjectWire::kerf, kDefault),
             field("machine", &NestingProjectWire::machine, kDefault),
             field("stock", &NestingProjectWire::stock),
             field("parts", &NestingProjectWire::parts))
      .with_check(+[](const NestingProjectWire&, const H& h) { return check_rectangle_wire_header(h, "project"); });
}


}  // namespace nesting_core
