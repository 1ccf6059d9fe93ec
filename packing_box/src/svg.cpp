// The SVG plan view of packed containers.
#include "packing_box/svg.hpp"

#include <algorithm>
#include <vector>

#include "packing_box/validate.hpp"
#include "platform/json_writer.hpp"

namespace packing_box {
namespace {

// Picked by drawing position modulo 5, so a colour does not identify an item type.
constexpr const char* kPalette[] = {"#50a3a2", "#e8b86d", "#8f92d7", "#d48291", "#80ad73"};

// The shortest decimal text that reads back as `v`, without exponent and without ".0".
std::string scale_text(double v) {
  std::string s = platform::positional_float_text(platform::shortest_float_digits(v));
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// Without an entrance the text is empty, and the caption under the container is then an empty text
// element.
std::string entrance_text(const std::optional<EntranceFace>& e) {
  if (!e) return {};
  const char* label = "+X";
  switch (*e) {
    case EntranceFace::x_max: label = "+X"; break;
    case EntranceFace::x_min: label = "-X"; break;
    case EntranceFace::y_max: label = "+Y"; break;
    case EntranceFace::y_min: label = "-Y"; break;
  }
  return std::string(" \xC2\xB7 entrance ") + label;
}

}  // namespace

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above and match no
// case, so they pass unchanged. Quotes are escaped too, which makes the result usable in
// attributes as well as in text.
std::string svg_escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string support_policy_caption(const SupportPolicy& support) {
  switch (support.mode) {
    case SupportMode::full_base: return "Full-base support (100%)";
    case SupportMode::none: return "No base-support requirement (geometric packing only)";
    case SupportMode::partial_base:
      return "Partial-base support (at least " + std::to_string(support.minimum_area_percent) +
             "% + center inside support polygon)";
  }
  return {};
}

// An invalid result yields the joined error texts and no drawing. The lookups below lean on this
// check: each container and item id is known, and no dimension is zero.
PackingResult<std::string> export_box_result_svg(const BoxProject& project, const BoxResult& result) {
  const Validation check = validate_box_result(project, result, true);
  if (!check.valid) return packing_error(join_errors(check.errors));
  // Each container gets a band 450 units high; an empty result still gets one, so the view box
  // never has zero height.
  const std::size_t bands = std::max<std::size_t>(1, result.containers.size());
  const std::string entrance = svg_escape_xml(entrance_text(project.entrance));
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 820 " + std::to_string(450 * bands) + "\">";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#f6f8fc\"/>";
  out += "<desc>" + svg_escape_xml(support_policy_caption(project.support)) +
         ". Geometric check only; package strength, transferred loads and transport safety are not certified.</desc>";
  std::vector<std::pair<std::uint64_t, const Placement*>> order;
  for (std::size_t i = 0; i < result.containers.size(); ++i) {
    const PackedContainer& pc = result.containers[i];
    const ContainerType* type = nullptr;
    for (const auto& c : project.containers) {
      if (c.id == pc.container_id) {
        type = &c;
        break;
      }
    }
    const std::uint64_t X = type->dimensions.x, Y = type->dimensions.y;
    // The smaller ratio fits both axes into 760 x 380: a 1520 x 1000 container gives min(0.5,
    // 0.38) = 0.38. With the margin of 30 on both sides this fills the width of 820, and the
    // drawing ends at most at 45 + 380 = 425, above the caption at 440.
    const double s = std::min(760.0 / static_cast<double>(X), 380.0 / static_cast<double>(Y));
    out += "<text x=\"30\" y=\"" + std::to_string(30 + 450 * i) +
           "\" font-family=\"sans-serif\" font-size=\"16\">Container " + std::to_string(i + 1) +
           " \xE2\x80\x94 plan view (all layers)</text>";
    // Inside the group, coordinates are the container's own units. Strokes are marked non-scaling
    // so their widths do not shrink with the plan.
    out += "<g transform=\"translate(30," + std::to_string(45 + 450 * i) + ") scale(" + scale_text(s) + ")\">";
    out += "<rect width=\"" + std::to_string(X) + "\" height=\"" + std::to_string(Y) +
           "\" fill=\"white\" stroke=\"#475569\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\"/>";
    if (project.entrance) out += "<title>" + entrance + "</title>";
    // The pointers refer to this container's placements, so the list is refilled for each
    // container.
    order.clear();
    for (const auto& p : pc.placements) {
      const BoxItem* item = nullptr;
      for (const auto& it : project.items) {
        if (it.id == p.item.item_id) {
          item = &it;
          break;
        }
      }
      // The key is the height of the box's top after rotation, not of its origin.
      order.emplace_back(p.origin.z + rotated(item->dimensions, p.orientation).z, &p);
    }
    // SVG paints later elements over earlier ones, so the highest tops must come last to be seen
    // from above. Boxes sharing floor area cannot overlap in z, so their tops order them
    // correctly; equal tops keep the order of the result.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < order.size(); ++k) {
      const Placement& p = *order[k].second;
      const BoxItem* item = nullptr;
      for (const auto& it : project.items) {
        if (it.id == p.item.item_id) {
          item = &it;
          break;
        }
      }
      const Dimensions e = rotated(item->dimensions, p.orientation);
      out += "<rect x=\"" + std::to_string(p.origin.x) + "\" y=\"" + std::to_string(p.origin.y) + "\" width=\"" +
             std::to_string(e.x) + "\" height=\"" + std::to_string(e.y) + "\" fill=\"" + kPalette[k % 5] +
             "\" stroke=\"#334155\" vector-effect=\"non-scaling-stroke\"><title>" + svg_escape_xml(item->label) +
             ", copy " + std::to_string(p.item.copy_index + 1) + ", z=" + std::to_string(p.origin.z) +
             "</title></rect>";
    }
    if (project.entrance) {
      std::uint64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      // SVG's y axis points down, so y_min is the upper side of the plan and y_max the lower one.
      switch (*project.entrance) {
        case EntranceFace::x_max: x1 = X; y1 = 0; x2 = X; y2 = Y; break;
        case EntranceFace::x_min: x1 = 0; y1 = 0; x2 = 0; y2 = Y; break;
        case EntranceFace::y_max: x1 = 0; y1 = Y; x2 = X; y2 = Y; break;
        case EntranceFace::y_min: x1 = 0; y1 = 0; x2 = X; y2 = 0; break;
      }
      // Drawn after the boxes, or those touching the entrance side would cover part of the line.
      out += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" + std::to_string(x2) +
             "\" y2=\"" + std::to_string(y2) +
             "\" stroke=\"#c47710\" stroke-width=\"4\" vector-effect=\"non-scaling-stroke\"/>";
    }
    out += "</g>";
    out += "<text x=\"30\" y=\"" + std::to_string(440 + 450 * i) + "\" font-family=\"sans-serif\" font-size=\"13\">" +
           entrance + "</text>";
  }
  out += "</svg>";
  return out;
}

}  // namespace packing_box
