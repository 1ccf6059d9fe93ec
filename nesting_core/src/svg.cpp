// SVG drawing of a rectangle result.
#include "nesting_core/svg.hpp"

#include <algorithm>

#include "nesting_core/stock.hpp"
#include "platform/fnv1a.hpp"
#include "platform/saturating.hpp"
#include "platform/xml_text.hpp"

namespace nesting_core {
namespace {

using platform::sat_add;

// Turns a solved layout into one SVG string, with the sheets stacked from top to bottom and each
// showing its heading, outline, usable area, parts and cut lines. A first pass over the sheets
// fixes the font size, padding and viewBox; a second appends the markup while a running top
// coordinate moves down. Coordinates are added with saturation, and text taken from the project or
// result is XML-escaped before it is inserted.
std::string n(std::uint64_t v) { return std::to_string(v); }

std::uint64_t part_hue(std::string_view part_type_id) {
  // An empty id gets a fixed hue. Otherwise the hash is reduced to 0 to 359, so parts of one type
  // share a colour on all sheets, though two types can land on the same hue.
  if (part_type_id.empty()) return 77;
  return platform::fnv1a(part_type_id) % 360;
}

}  // namespace

std::string escape_xml_rect(std::string_view text) { return platform::escape_xml_text(text); }

std::string render_rectangle_layout_svg(const NestingProjectWire& project, const SolveResultWire& result) {
  std::uint64_t largest_side = 0;
  std::uint64_t largest_width = 0;
  std::uint64_t view_height = 0;
  for (const auto& s : result.sheets) {
    largest_side = std::max({largest_side, s.width, s.height});
    largest_width = std::max(largest_width, s.width);
  }
  // The font size is 1/45 of the longest sheet side, held between 8 and 48: a side of 900 gives
  // 20, while 3000 would give 66 and is cut to 48.
  const std::uint64_t F = result.sheets.empty() ? 8 : std::clamp<std::uint64_t>(largest_side / 45, 8, 48);
  const std::uint64_t P = 2 * F;
  // One padding of 2 * F on either side of the widest sheet makes 4 * F; with F = 20 a sheet 900
  // wide needs a view 980 wide.
  const std::uint64_t VW = sat_add(result.sheets.empty() ? 1 : largest_width, 4 * F);
  view_height = P;
  // This sum must agree with how D advances in the drawing loop, or the last sheet is clipped.
  // With P = 40, one sheet 500 high gives 40 + 580 = 620, which is also where D ends.
  for (const auto& s : result.sheets) view_height = sat_add(view_height, sat_add(s.height, 2 * P));
  const std::string unit = escape_xml_rect(project.unit);

  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" viewBox=\"0 0 " + n(VW) + " " + n(view_height) +
         "\" role=\"img\" aria-labelledby=\"title description\">\n";
  svg += "  <title id=\"title\">Brivane Nesting Solver layout</title>\n";
  // <desc> is the SVG element for a description; aria-labelledby finds it by its id.
  svg += "  <desc id=\"description\">Validated layout for project " + escape_xml_rect(project.id) + "</desc>\n";
  svg += "  <rect width=\"100%\" height=\"100%\" fill=\"#081018\"/>\n";
  svg += "  <style>text { font-family: Inter, Segoe UI, sans-serif; } .sheet-label { fill: #e7f8f6; font-weight: 700; } "
         ".cut-line { stroke: #fff3c2; stroke-width: 1.5; stroke-dasharray: 7 5; }</style>\n";

  // D is the top of the current sheet's band and Y, one padding lower, the top of its outline; the
  // heading's baseline at D + F falls in the gap between them.
  std::uint64_t D = P;
  for (const auto& s : result.sheets) {
    const std::uint64_t Y = sat_add(D, P);
    svg += "  <g id=\"sheet-" + n(s.sheet_index) + "\">\n";
    svg += "    <text class=\"sheet-label\" x=\"" + n(P) + "\" y=\"" + n(sat_add(D, F)) + "\" font-size=\"" + n(F) +
           "\">Sheet " + n(sat_add<std::uint64_t>(s.sheet_index, 1)) + " \u00B7 " + escape_xml_rect(s.stock_type_id) +
           " \u00B7 " + n(s.width) + " \u00D7 " + n(s.height) + " " + unit + "</text>\n";
    svg += "    <rect x=\"" + n(P) + "\" y=\"" + n(Y) + "\" width=\"" + n(s.width) + "\" height=\"" + n(s.height) +
           "\" rx=\"2\" fill=\"#dbe5e7\" stroke=\"#0abab5\" stroke-width=\"2\"/>\n";
    // Without a known stock type or a usable size only the dashed inner rectangle is left out; the
    // rest of the sheet is still drawn.
    if (const StockSheetType* stock = find_stock_type(project, s.stock_type_id)) {
      if (const auto usable = usable_size(*stock)) {
        svg += "    <rect x=\"" + n(sat_add(P, stock->margins.left)) + "\" y=\"" + n(sat_add(Y, stock->margins.top)) +
               "\" width=\"" + n(usable->width) + "\" height=\"" + n(usable->height) +
               "\" fill=\"none\" stroke=\"#52636b\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
      }
    }
    for (const auto& p : s.placements) {
      svg += "    <g id=\"" + escape_xml_rect(p.part_instance_id) + "\">\n";
      // Placement coordinates count from the sheet's own corner, margins included, so they are
      // offset by P and Y alone.
      svg += "      <rect x=\"" + n(sat_add(P, p.x)) + "\" y=\"" + n(sat_add(Y, p.y)) + "\" width=\"" + n(p.width) +
             "\" height=\"" + n(p.height) + "\" rx=\"2\" fill=\"hsl(" + n(part_hue(p.part_type_id)) +
             " 68% 62%)\" stroke=\"#10242b\" stroke-width=\"1\"><title>" + escape_xml_rect(p.label) + " \u00B7 " +
             n(p.width) + " \u00D7 " + n(p.height) + " " + unit + (p.rotated ? " \u00B7 rotated" : "") +
             "</title></rect>\n";
      svg += "    </g>\n";
    }
    // Plans are matched by sheet_index, not by their place in the vector; a sheet without a plan
    // simply gets no cut lines.
    const auto plan = std::find_if(result.cut_plans.begin(), result.cut_plans.end(),
                                   [&](const SheetCutPlan& c) { return c.sheet_index == s.sheet_index; });
    if (plan != result.cut_plans.end()) {
      for (const auto& c : plan->cuts) {
        std::uint64_t x1, y1, x2, y2;
        // A vertical cut keeps x fixed and spans y, a horizontal one the reverse. A vertical cut
        // at 100 with span 0 to 500 runs from (P + 100, Y) to (P + 100, Y + 500).
        if (c.axis == CutAxis::vertical) {
          x1 = x2 = sat_add(P, c.position);
          y1 = sat_add(Y, c.span_start);
          y2 = sat_add(Y, c.span_end);
        } else {
          x1 = sat_add(P, c.span_start);
          x2 = sat_add(P, c.span_end);
          y1 = y2 = sat_add(Y, c.position);
        }
        svg += "    <line class=\"cut-line\" x1=\"" + n(x1) + "\" y1=\"" + n(y1) + "\" x2=\"" + n(x2) + "\" y2=\"" +
               n(y2) + "\"/>\n";
      }
    }
    svg += "  </g>\n";
    D = sat_add(sat_add(Y, s.height), P);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace nesting_core
