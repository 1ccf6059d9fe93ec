// File: nesting_service/wire/remnant.hpp
//
// `Remnant`, one offcut type of the material inventory, as the command layer reads it from
// "save_remnant" and writes it in the inventory replies, with its field table.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "nesting_service/wire/enums.hpp"
#include "platform/json_record.hpp"
#include "platform/json_value.hpp"

namespace nesting_service::wire {

// Remnant: an inventory offcut; `quantity` is the number of pieces on hand (in a list of
// available remnants, the pieces not reserved).
struct Remnant {
  std::string id;
  std::string material_id;  // always a text, never null
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t quantity = 0;
  GrainDirection grain_direction = GrainDirection::none;
  platform::JsonValue metadata;  // free data kept with it; null when not given

  bool operator==(const Remnant&) const = default;
};
constexpr auto json_record(std::type_identity<Remnant>) {
  using platform::field;
  using platform::kDefault;
  using R = Remnant;
  return platform::record<R>("Remnant", field("id", &R::id), field("material_id", &R::material_id),
                             field("width", &R::width), field("height", &R::height), field("quantity", &R::quantity),
                             field("grain_direction", &R::grain_direction, kDefault),
                             field("metadata", &R::metadata, kDefault));
}

}  // namespace nesting_service::wire
