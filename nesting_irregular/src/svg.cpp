// The SVG drawing of a polygon layout.
#include "nesting_irregular/svg.hpp"

#include "nesting_irregular/metrics.hpp"
#include "platform/xml_text.hpp"

namespace nesting_irregular {
namespace {

// Draws the sheets of a solve result as one SVG image, stacked from top to bottom. The result is
// validated and the project prepared before anything is drawn; one pass over the sheets then sums
// the canvas size and a second writes the markup. Both passes rely on the same border of 20 and
// gap of 40, so a change to one must be made in the other or sheets would fall outside the
// viewBox. Each failure returns an error whose kind decides which of its other fields the message
// text reads.
constexpr const char* kPalette[8] = {"#fb8500", "#219ebc", "#8ecae6", "#ffb703",
                                     "#90be6d", "#f28482", "#9b5de5", "#43aa8b"};

std::unexpected<IrregularSvgError> canvas_overflow() { return std::unexpected(IrregularSvgError{}); }

}  // namespace

std::string IrregularSvgError::message() const {
  switch (kind) {
    case IrregularSvgErrorKind::InvalidResult: {
      std::string out = "cannot render invalid result: ";
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) out += "; ";
        out += messages[i];
      }
      return out;
    }
    // The geometry error is optional, so a missing one gives an empty text instead of a read of
    // nothing.
    case IrregularSvgErrorKind::Geometry: return geometry ? geometry->message() : std::string{};
    case IrregularSvgErrorKind::MissingPart: return "cannot render unknown part " + part_type_id;
    case IrregularSvgErrorKind::MissingOrientation:
      return "cannot render orientation " + std::to_string(orientation_id) + " for part " + part_type_id;
    case IrregularSvgErrorKind::CanvasOverflow: break;
  }
  return "SVG canvas dimensions overflow";
}

std::expected<std::string, IrregularSvgError> render_irregular_layout_svg(const IrregularNestingProject& project,
                                                                          const IrregularSolveResult& result) {
  auto report = validate_irregular_result(project, result);
  if (!report.valid) {
    IrregularSvgError e;
    e.kind = IrregularSvgErrorKind::InvalidResult;
    e.messages = std::move(report.errors);
    return std::unexpected(std::move(e));
  }
  auto prepared = prepare_irregular_project(project);
  if (!prepared) {
    IrregularSvgError e;
    e.kind = IrregularSvgErrorKind::Geometry;
    e.geometry = prepared.error();
    return std::unexpected(std::move(e));
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // The gap of 40 goes between sheets only, so the first adds none. Sheets 100 and 50 high sum to
  // 190, and the border below makes that 230.
  for (std::size_t i = 0; i < result.sheets.size(); ++i) {
    const auto& sheet = result.sheets[i];
    width = std::max(width, sheet.width);
    if (__builtin_add_overflow(height, sheet.height, &height)) return canvas_overflow();
    if (i > 0 && __builtin_add_overflow(height, std::uint64_t{40}, &height)) return canvas_overflow();
  }
  if (__builtin_add_overflow(width, std::uint64_t{40}, &width) ||
      __builtin_add_overflow(height, std::uint64_t{40}, &height)) {
    return canvas_overflow();
  }
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\">\n";
  out += "  <rect width=\"100%\" height=\"100%\" fill=\"#f4f1e8\" />\n";
  // Top edge of the current sheet, starting below the border. For sheets 100 and 50 high it is 20,
  // then 20 + 100 + 40 = 160; the second ends at 210, which leaves 20 of the 230 high canvas.
  std::uint64_t y = 20;
  for (const auto& sheet : result.sheets) {
    out += "  <g data-sheet-index=\"" + std::to_string(sheet.sheet_index) + "\" transform=\"translate(20 " +
           std::to_string(y) + ")\">\n";
    out += "    <rect x=\"0\" y=\"0\" width=\"" + std::to_string(sheet.width) + "\" height=\"" +
           std::to_string(sheet.height) + "\" fill=\"#ffffff\" stroke=\"#2b2d42\" stroke-width=\"2\" />\n";
    for (const auto& pl : sheet.placements) {
      // The index is kept, not just the part, because it also selects the prepared part and the
      // fill colour.
      std::size_t type = 0;
      while (type < project.parts.size() && project.parts[type].id != pl.part_type_id) ++type;
      if (type == project.parts.size()) {
        IrregularSvgError e;
        e.kind = IrregularSvgErrorKind::MissingPart;
        e.part_type_id = pl.part_type_id;
        return std::unexpected(std::move(e));
      }
      const PreparedOrientation* o = prepared->parts[type].find_orientation(pl.orientation_id);
      if (!o) {
        IrregularSvgError e;
        e.kind = IrregularSvgErrorKind::MissingOrientation;
        e.part_type_id = pl.part_type_id;
        e.orientation_id = pl.orientation_id;
        return std::unexpected(std::move(e));
      }
      // With zero quarter turns the call only shifts the orientation's polygon by the placement's
      // translation. The points stay relative to the sheet, since the enclosing group already
      // moves them to its place on the canvas.
      auto moved = nesting_geometry::rotate_polygon_quarter_turns(o->polygon, nesting_geometry::QuarterTurn{0},
                                                                  pl.translation.x, pl.translation.y);
      if (!moved) return canvas_overflow();
      std::string points;
      for (std::size_t k = 0; k < moved->points.size(); ++k) {
        if (k) points += ' ';
        points += std::to_string(moved->points[k].x) + "," + std::to_string(moved->points[k].y);
      }
      // Copies of one part type share a colour, and the palette repeats after eight types: type 8
      // is filled like type 0.
      out += "    <polygon data-part-instance=\"" + platform::escape_xml_text(pl.part_instance_id) + "\" points=\"" + points +
             "\" fill=\"" + kPalette[type % 8] + "\" fill-opacity=\"0.78\" stroke=\"#1f2937\" stroke-width=\"1\" />\n";
    }
    out += "  </g>\n";
    if (__builtin_add_overflow(y, sheet.height, &y) || __builtin_add_overflow(y, std::uint64_t{40}, &y)) {
      return canvas_overflow();
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace nesting_irregular
