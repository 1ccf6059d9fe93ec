// File: nesting_core/svg.hpp
//
// The SVG drawing of a rectangle result: every sheet below the previous one with its label,
// outline, usable region, parts (coloured by part type, with tooltips) and dashed guillotine
// cuts. Deterministic: the same order and result always give the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "nesting_core/model.hpp"

namespace nesting_core {

// The standalone SVG document of `result`.
std::string render_rectangle_layout_svg(const NestingProjectWire& project, const SolveResultWire& result);

// `text` as `platform::escape_xml_text` writes it: &, <, >, " and ' as entities (the ampersand
// first), and what XML cannot hold as U+FFFD.
std::string escape_xml_rect(std::string_view text);

}  // namespace nesting_core
