// File: packing_box/random_factory.hpp
//
// The box Random Factory: a complete, valid box order from a seed and a few options, equal
// options giving an equal order byte for byte. "legacy" makes one box type per box (at most 128);
// "mixed", "repeated" and "small_parcels" spread the box count over a limited number of types.
//
//   RandomOptions o{.seed = 0, .item_count = 2, .container = {1200, 800, 1000}};
//   auto order = build_random_box_project(o);   // box-1 588 x 163 x 396 mm, ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"

namespace packing_box {

// packing_box::RandomScenario: the size model of a generated order.
enum class RandomScenario : std::uint8_t { legacy = 0, mixed = 1, repeated = 2, small_parcels = 3 };
constexpr auto json_enum_texts(std::type_identity<RandomScenario>) {
  return std::array{platform::EnumText{RandomScenario::legacy, "legacy"},
                    platform::EnumText{RandomScenario::mixed, "mixed"},
                    platform::EnumText{RandomScenario::repeated, "repeated"},
                    platform::EnumText{RandomScenario::small_parcels, "small_parcels"}};
}

// packing_box::RandomOptions: the generator's options; unknown keys are refused.
struct RandomOptions {
  std::uint32_t seed = 0;
  std::uint64_t item_count = 0;
  Dimensions container;
  RandomScenario scenario = RandomScenario::legacy;
  std::optional<std::uint64_t> type_count;
  std::optional<EntranceFace> entrance;
  bool operator==(const RandomOptions&) const = default;
};
constexpr auto json_record(std::type_identity<RandomOptions>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<RandomOptions>(
             "RandomOptions", field("seed", &RandomOptions::seed), field("item_count", &RandomOptions::item_count),
             field("container", &RandomOptions::container), field("scenario", &RandomOptions::scenario, kDefault),
             field("type_count", &RandomOptions::type_count, kDefault),
             field("entrance", &RandomOptions::entrance, kDefault))
      .deny_unknown_fields();
}

[[nodiscard]] PackingResult<BoxProject> build_random_box_project(const RandomOptions& options);

[[nodiscard]] platform::JsonResult<RandomOptions> read_random_options_value(platform::JsonValue value);
[[nodiscard]] platform::JsonResult<RandomScenario> read_random_scenario_value(platform::JsonValue value);

}  // namespace packing_box
