// The project validator: identifiers, sizes, quantities, materials, remnants, margins, machine
// speed, instance count and whether each part type fits some stock type.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_core/validate.hpp"
#include "platform/saturating.hpp"
#include "platform/utf8.hpp"

namespace nesting_core {
namespace {

// One code point decoded from `text` at `i`; invalid bytes decode as themselves, never as space.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // The first byte is read unchecked, so `i` must be below text.size().
  const auto b0 = static_cast<unsigned char>(text[i]);
  // Gives the low six bits of the byte k places on, or -1 when the text ends before it or it is no
  // continuation byte.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  // The lead byte's high bits give the length; a stray continuation byte such as 0x80 gives 0. The
  // bytes E3 80 80 give length 3 and start from 0x3, and two shifts by six bits make 0x3000, which
  // is_white_space accepts.
  int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    const int c = cont(static_cast<std::size_t>(k));
    if (c < 0) {
      len = 0;
      break;
    }
    cp = (cp << 6) | static_cast<char32_t>(c);
  }
  if (len == 0) {
    // Steps over one byte, not the whole broken sequence, so the next call looks at the following
    // byte afresh and the loop in is_blank_text still moves forward.
    i += 1;
    return 0xFFFD;  // not white space
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// repeated[i] is set when the i-th id equals an earlier one; blank ids never count. One sort of
// views instead of a set node per id, since every decode and layout check runs this.
template <class Record>
std::vector<bool> repeated_ids(const std::vector<Record>& records) {
  // The views point into `records`, which must stay unchanged while this list is in use.
  std::vector<std::pair<std::string_view, std::size_t>> ids;
  ids.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!is_blank_text(records[i].id)) ids.emplace_back(records[i].id, i);
  }
  // Pairs sort by id, then by index, so equal ids become neighbours with the earliest first. The
  // ids a, b, a sort to (a,0), (a,2), (b,1), and index 2 is marked.
  std::sort(ids.begin(), ids.end());
  std::vector<bool> repeated(records.size(), false);
  for (std::size_t k = 1; k < ids.size(); ++k) {
    if (ids[k].first == ids[k - 1].first) repeated[ids[k].second] = true;
  }
  return repeated;
}

// Tests one piece of the part against one empty sheet at a time, so true does not mean that the
// whole quantity fits the stock. With no stock the answer is false.
bool fits_some_stock(const PartType& part, const std::vector<StockSheetType>& stock) {
  for (const auto& s : stock) {
    if (s.available_quantity && *s.available_quantity == 0) continue;
    const auto usable = usable_size(s);
    if (!usable) continue;
    if (!material_compatible(part.material_id, s.material_id)) continue;
    if (part.width <= usable->width && part.height <= usable->height &&
        grain_compatible(part.grain_direction, s.grain_direction)) {
      return true;
    }
    // Turning swaps the sides and the grain together. A 30 x 50 part fails upright on a usable 60
    // x 40, as 50 > 40, but fits turned, as 50 <= 60 and 30 <= 40, if the turned grain agrees.
    if (part.rotation_allowed && part.height <= usable->width && part.width <= usable->height &&
        grain_compatible(turned(part.grain_direction), s.grain_direction)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Empty text counts as blank, since the loop never runs.
bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

// The sum stops at the largest 64-bit value instead of wrapping round to a small one that would
// pass the instance limit.
std::uint64_t total_part_instances(const NestingProjectWire& project) {
  std::uint64_t total = 0;
  for (const auto& part : project.parts) platform::sat_add_to(total, std::uint64_t{part.quantity});
  return total;
}

// A failed check adds its message and the run goes on, so messages come in the order project,
// stock, parts, total. One cause can give several: with no stock, every part is also reported as
// unable to fit.
ValidationReport validate_rectangle_project(const NestingProjectWire& project) {
  std::vector<std::string> errors;
  if (is_blank_text(project.id)) errors.emplace_back("project id must not be empty");
  if (project.stock.empty()) errors.emplace_back("project must define at least one stock sheet type");
  if (project.parts.empty()) errors.emplace_back("project must define at least one part type");
  if (project.machine.cut_speed_units_per_minute && *project.machine.cut_speed_units_per_minute == 0) {
    errors.emplace_back("machine cut speed must be positive when configured");
  }

  const std::vector<bool> repeated_stock = repeated_ids(project.stock);
  for (std::size_t i = 0; i < project.stock.size(); ++i) {
    const StockSheetType& s = project.stock[i];
    const std::string& id = s.id;
    // A blank id gets this message and no duplicate message, since repeated_ids leaves blank ids
    // unmarked.
    if (is_blank_text(id)) {
      errors.emplace_back("stock sheet id must not be empty");
    } else if (repeated_stock[i]) {
      errors.push_back("duplicate stock sheet id: " + id);
    }
    if (s.width == 0 || s.height == 0) errors.push_back("stock " + id + " must have positive dimensions");
    if (s.available_quantity && *s.available_quantity == 0) {
      errors.push_back("stock " + id + " has zero available quantity");
    }
    if (s.material_id && s.material_id->empty()) {
      errors.push_back("stock " + id + " has an empty material id");
    }
    if (s.source_remnant_id) {
      if (s.source_remnant_id->empty()) errors.push_back("stock " + id + " has an empty remnant source id");
      if (!s.material_id) errors.push_back("remnant-backed stock " + id + " must define a material id");
    }
    std::uint64_t horizontal = 0;
    std::uint64_t vertical = 0;
    // The overflow tests come first, so the comparisons see exact sums. Margins that use up the
    // sheet are refused: 5 and 5 on a width of 10 leave nothing. A zero width or height fails here
    // too, besides its own message above.
    const bool positive_region =
        !__builtin_add_overflow(s.margins.left, s.margins.right, &horizontal) &&
        !__builtin_add_overflow(s.margins.top, s.margins.bottom, &vertical) &&
        horizontal < s.width && vertical < s.height;
    if (!positive_region) errors.push_back("stock " + id + " margins leave no positive usable region");
  }

  const std::vector<bool> repeated_parts = repeated_ids(project.parts);
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const PartType& p = project.parts[i];
    const std::string& id = p.id;
    if (is_blank_text(id)) {
      errors.emplace_back("part type id must not be empty");
    } else if (repeated_parts[i]) {
      errors.push_back("duplicate part type id: " + id);
    }
    if (p.width == 0 || p.height == 0) errors.push_back("part " + id + " must have positive dimensions");
    if (p.quantity == 0) errors.push_back("part " + id + " must have a positive quantity");
    // Labels are drawn into exported documents: a character XML cannot hold is refused here,
    // where the label enters.
    if (const auto bad = platform::first_non_xml_char(p.label)) {
      errors.push_back("part " + id + " label contains a character that is not allowed (" +
                       platform::code_point_name(*bad) + ")");
    }
    if (p.material_id && p.material_id->empty()) {
      errors.push_back("part " + id + " has an empty material id");
    }
    if (!fits_some_stock(p, project.stock)) {
      errors.push_back("part " + id + " cannot fit any available stock sheet");
    }
  }

  const std::uint64_t instances = total_part_instances(project);
  // A project with exactly the limit passes.
  if (instances > kMaxRectanglePartInstances) {
    errors.push_back("project has " + std::to_string(instances) + " part instances, more than the limit of " +
                     std::to_string(kMaxRectanglePartInstances));
  }
  return make_validation_report(std::move(errors));
}

}  // namespace nesting_core
