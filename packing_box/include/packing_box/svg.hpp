// File: packing_box/svg.hpp
//
// The SVG plan view of a box packing: every packed container seen from above, all layers in one
// picture, one 820 × 450 band per container, the loading face marked and the support rule stated
// in the description. Only a result that passes the result check is drawn.
//
//   auto svg = export_box_result_svg(order, result);   // the document, or the check's texts
#pragma once

#include <string>
#include <string_view>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"

namespace packing_box {

[[nodiscard]] PackingResult<std::string> export_box_result_svg(const BoxProject& project, const BoxResult& result);

// "&" first, then "<", ">", the double quote and the apostrophe as entities; nothing else changes.
[[nodiscard]] std::string svg_escape_xml(std::string_view text);

// "Full-base support (100%)", "No base-support requirement (geometric packing only)" or
// "Partial-base support (at least N% + center inside support polygon)".
[[nodiscard]] std::string support_policy_caption(const SupportPolicy& support);

}  // namespace packing_box
