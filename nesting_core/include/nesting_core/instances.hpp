// File: nesting_core/instances.hpp
//
// Part instances (one copy of a part type per unit of its quantity) and the orientations in which
// an instance may lie on a stock type (material, rotation and grain rules).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/model.hpp"
#include "platform/look.hpp"

namespace nesting_core {

// nesting_core::RectPartInstance: one copy of a part type.
struct RectPartInstance {
  std::string part_instance_id;  // "{part type id}#{n}", n from 1
  std::string part_type_id;
  std::string label;  // the part type's label, or its id when the label is empty
  std::optional<std::string> material_id;
  std::optional<std::string> order_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool rotation_allowed = false;
  GrainDirection grain_direction = GrainDirection::none;

  bool operator==(const RectPartInstance&) const = default;
};

// nesting_core::OrientationMode: which orientations a decoder may try for one item.
enum class OrientationMode : std::uint8_t {
  Upright = 0,  // only the part's own width × height
  Rotated = 1,  // only the turned orientation
  Free = 2,     // upright, and turned where allowed
};

// nesting_core::PartOrientation: the extent a part covers on the sheet in one orientation.
struct PartOrientation {
  std::uint64_t width = 0;
  bool rotated = false;
  std::uint64_t height = 0;

  bool operator==(const PartOrientation&) const = default;
};

// nesting_core::PartOrientations: the (at most two) allowed orientations, upright first; a fixed
// buffer so that the decoders' searches allocate nothing.
class PartOrientations {
 public:
  void push_back(PartOrientation o) { items_[count_++] = o; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const PartOrientation& operator[](std::size_t i) const { return items_[i]; }
  const PartOrientation* begin() const { return items_.data(); }
  const PartOrientation* end() const { return items_.data() + count_; }

 private:
  std::array<PartOrientation, 2> items_{};
  std::size_t count_ = 0;
};

// The instance id "{part_type_id}#{copy}".
std::string part_instance_id(std::string_view part_type_id, std::uint64_t copy);
// An instance id read back: the part type id before its last '#' and the copy after it, as
// part_instance_id writes it (decimal digits, no leading zero, so never 0); none otherwise.
struct PartInstanceIdParts {
  std::string_view part_type_id;
  std::uint64_t copy = 0;
};
std::optional<PartInstanceIdParts> split_part_instance_id(std::string_view id);
// "part instance {id}{tail}", the id given whole or as `part_type_id` and `copy`, in one
// allocation: a layout cut short reports two of these for each part it left out.
std::string part_instance_error(std::string_view id, std::string_view tail);
std::string part_instance_error(std::string_view part_type_id, std::uint64_t copy, std::string_view tail);

// Every part instance of the order: part types in list order, copies 1 … quantity.
std::vector<RectPartInstance> expand_rectangle_part_instances(const NestingProjectWire& project);

// How many instances the expansion and the decode order's preparation make between two looks at
// a stop (every long loop's cadence): a million instances take a second or more to expand and sort.
inline constexpr std::size_t kInstanceLookInterval = platform::kStepsPerLook;

// The same instances, with a call of `look` before every kInstanceLookInterval instances (none
// without `look`); nothing at the first call that says stop.
std::optional<std::vector<RectPartInstance>> expand_rectangle_part_instances_looking(
    const NestingProjectWire& project, const std::function<bool()>& look);

// `compare_rect_parts_by_area_desc`: true when `a` comes before `b` in the order in which parts
// are placed first: area (saturating) descending, longer side descending, shorter side
// descending, then part type id and instance id ascending as bytes (a prefix first). The ids
// make it total, so every sort by it gives the same order.
bool compare_rect_parts_by_area_desc(const RectPartInstance& a, const RectPartInstance& b);

// The orientations in which `instance` may lie on `stock` under `mode`, upright first.
PartOrientations part_orientations_on_stock(const RectPartInstance& instance,
                                            const StockSheetType& stock, OrientationMode mode);

// The grain of a part as it lies: its own grain, exchanged when turned.
constexpr GrainDirection placed_grain(GrainDirection grain, bool rotated) {
  return rotated ? turned(grain) : grain;
}

// Grain rule: either side `none`, or the part's placed grain equals the stock's.
constexpr bool grain_compatible(GrainDirection part_placed, GrainDirection stock) {
  return part_placed == GrainDirection::none || stock == GrainDirection::none ||
         part_placed == stock;
}

// Material rule: a part without material fits any stock; otherwise the stock must name the same.
bool material_compatible(const std::optional<std::string>& part_material,
                         const std::optional<std::string>& stock_material);

}  // namespace nesting_core
