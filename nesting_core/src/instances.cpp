// Part instance expansion and allowed orientations.
#include "nesting_core/instances.hpp"

#include <algorithm>
#include <charconv>

#include "platform/saturating.hpp"

namespace nesting_core {

// Joins type id and copy number as `type#copy`. A 64-bit number has at most 20 decimal digits, so
// the buffer suffices and the conversion cannot fail.
std::string part_instance_id(std::string_view part_type_id, std::uint64_t copy) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, copy);
  (void)ec;
  std::string id;
  id.reserve(part_type_id.size() + 1 + static_cast<std::size_t>(end - digits));
  id.append(part_type_id);
  id.push_back('#');
  id.append(digits, end);
  return id;
}

// Reverses part_instance_id. Splitting at the last '#' keeps type ids that contain one intact:
// `a#b#12` gives `a#b` and 12.
std::optional<PartInstanceIdParts> split_part_instance_id(std::string_view id) {
  const auto hash = id.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(hash + 1);
  // Copies count from 1 and are written without leading zeros, so `p#0` and `p#07` are rejected
  // and each copy has a single valid spelling.
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::uint64_t copy = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), copy);
  // Both tests are needed: the error code catches overflow and a non-digit start, the end pointer
  // catches trailing text as in `p#12x`.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return PartInstanceIdParts{id.substr(0, hash), copy};
}

namespace {

// With a copy number, id is the type id and `#copy` is appended; without one, id is used as given.
// Nothing is put before tail, so it must bring its own leading space or punctuation.
std::string instance_error(std::string_view id, std::optional<std::uint64_t> copy, std::string_view tail) {
  static constexpr std::string_view kHead = "part instance ";
  char digits[24];
  const char* end = digits;
  if (copy) end = std::to_chars(digits, digits + sizeof digits, *copy).ptr;
  const auto digit_count = static_cast<std::size_t>(end - digits);
  std::string text;
  text.reserve(kHead.size() + id.size() + (copy ? 1 + digit_count : 0) + tail.size());
  text.append(kHead).append(id);
  if (copy) text.append(1, '#').append(digits, digit_count);
  text.append(tail);
  return text;
}

}  // namespace

std::string part_instance_error(std::string_view id, std::string_view tail) {
  return instance_error(id, std::nullopt, tail);
}

std::string part_instance_error(std::string_view part_type_id, std::uint64_t copy, std::string_view tail) {
  return instance_error(part_type_id, copy, tail);
}

// Sort order with the largest area first, then the longer side, then the shorter side. The ids
// settle the remaining ties, so the result does not depend on input order while instance ids
// differ.
bool compare_rect_parts_by_area_desc(const RectPartInstance& a, const RectPartInstance& b) {
  const std::uint64_t aa = platform::sat_mul(a.width, a.height), ba = platform::sat_mul(b.width, b.height);
  if (aa != ba) return aa > ba;
  const std::uint64_t al = std::max(a.width, a.height), bl = std::max(b.width, b.height);
  if (al != bl) return al > bl;
  const std::uint64_t as = std::min(a.width, a.height), bs = std::min(b.width, b.height);
  if (as != bs) return as > bs;
  // std::string compares its chars as unsigned bytes, a prefix first.
  if (a.part_type_id != b.part_type_id) return a.part_type_id < b.part_type_id;
  // Ids compare as text, so among equal parts of one type `p#10` comes before `p#2`.
  return a.part_instance_id < b.part_instance_id;
}

std::vector<RectPartInstance> expand_rectangle_part_instances(const NestingProjectWire& project) {
  // Dereferencing is valid because an empty result arises only when a look function asks to stop,
  // and none is passed.
  return *expand_rectangle_part_instances_looking(project, {});
}

// Creates one instance per copy, in project order. When look returns true the partial list is
// discarded and the result is empty, which differs from an empty list for a project without parts.
std::optional<std::vector<RectPartInstance>> expand_rectangle_part_instances_looking(
    const NestingProjectWire& project, const std::function<bool()>& look) {
  std::vector<RectPartInstance> instances;
  std::size_t total = 0;
  for (const auto& part : project.parts) total += part.quantity;
  instances.reserve(total);
  for (const auto& part : project.parts) {
    for (std::uint64_t n = 1; n <= part.quantity; ++n) {
      // The empty check comes first because calling an empty std::function throws; look_due then
      // decides from the number of instances made whether to call it.
      if (look && platform::look_due(instances.size()) && look()) return std::nullopt;
      instances.push_back(RectPartInstance{
          .part_instance_id = part_instance_id(part.id, n),
          .part_type_id = part.id,
          .label = part.label.empty() ? part.id : part.label,
          .material_id = part.material_id,
          .order_id = part.order_id,
          .width = part.width,
          .height = part.height,
          .rotation_allowed = part.rotation_allowed,
          .grain_direction = part.grain_direction,
      });
    }
  }
  return instances;
}

bool material_compatible(const std::optional<std::string>& part_material,
                         const std::optional<std::string>& stock_material) {
  // The rule is one-sided: a part without a material fits any stock, but a part with one is
  // refused by stock that names none.
  if (!part_material) return true;
  return stock_material && *stock_material == *part_material;
}

// An empty result means the part cannot go on this stock in this mode. Upright comes before turned
// when both are allowed.
PartOrientations part_orientations_on_stock(const RectPartInstance& instance,
                                            const StockSheetType& stock, OrientationMode mode) {
  PartOrientations out;
  if (!material_compatible(instance.material_id, stock.material_id)) return out;
  const PartOrientation upright{instance.width, false, instance.height};
  const PartOrientation turned_o{instance.height, true, instance.width};
  PartOrientations candidates;
  switch (mode) {
    case OrientationMode::Upright: candidates.push_back(upright); break;
    case OrientationMode::Rotated:
      // A part that may not rotate gets no orientation here, with no fallback to upright.
      if (instance.rotation_allowed) candidates.push_back(turned_o);
      break;
    case OrientationMode::Free:
      candidates.push_back(upright);
      // Turning a square gives the same footprint, so Free mode offers it once, upright. Its
      // turned grain is therefore not tried.
      if (instance.rotation_allowed && instance.width != instance.height) {
        candidates.push_back(turned_o);
      }
      break;
  }
  for (const auto& o : candidates) {
    // Grain is checked after turning, so a part can lose one orientation and keep the other.
    if (grain_compatible(placed_grain(instance.grain_direction, o.rotated), stock.grain_direction)) {
      out.push_back(o);
    }
  }
  return out;
}

}  // namespace nesting_core
