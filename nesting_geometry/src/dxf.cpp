// File: nesting_geometry/src/dxf.cpp
//
// The DXF polyline reader: group-code/value line pairs of an ASCII DXF text, the drawing unit
// from $INSUNITS and every closed LWPOLYLINE wherever it stands. Three passes over the text
// (count the lines, find the unit, walk the pairs); the lines are never copied.
#include <string>

#include "exact.hpp"
#include "import_detail.hpp"
#include "nesting_geometry/import.hpp"

namespace nesting_geometry {
namespace {

using Error = GeometryImportError;

// Lines split at line feeds (a final line feed ends the last line), trimmed of Unicode white
// space, so a carriage return before the line feed vanishes with the trim.
class PairCursor {
 public:
  explicit PairCursor(std::string_view text) : text_(text) {}

  // Must split exactly as `line` does, or the even-count check in the reader would not hold for
  // the pairs `next` hands out. "0\nEOF" and "0\nEOF\n" both count 2, and empty text counts 0.
  static std::size_t count_lines(std::string_view text) {
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < text.size(); ++lines) {
      const std::size_t nl = text.find('\n', pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return lines;
  }

  // False at the end of the text, and also when a code line has no value line after it; `code` may
  // then already be overwritten.
  bool next(std::string_view& code, std::string_view& value) {
    return line(code) && line(value);
  }

 private:
  bool line(std::string_view& out) {
    if (pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    out = detail::trim_unicode(text_.substr(pos_, end - pos_));
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return true;
  }

  // A view, not a copy: the text has to outlive the cursor and every code or value taken from it.
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::invalid_dxf(std::move(text))); }

// An empty optional means no unit, either because the variable is absent or because its code is 0;
// an error means the variable is there but unusable. The function runs its own cursor, so the
// caller's walk still starts at the first pair.
std::expected<std::optional<std::string>, Error> read_unit(std::string_view text) {
  PairCursor pairs(text);
  std::string_view code, value;
  bool found = false;
  while (pairs.next(code, value)) {
    if (code == "9" && value == "$INSUNITS") {
      found = true;
      break;
    }
  }
  if (!found) return std::optional<std::string>{};
  while (true) {
    // Code 9 names the next header variable, so the search stops there; reading on could take that
    // variable's 70 as the unit. The pairs 9/$INSUNITS, 70/4 give "mm".
    if (!pairs.next(code, value) || code == "9") return fail("$INSUNITS has no value");
    if (code == "70") break;
  }
  const auto units = detail::parse_unsigned_decimal(value, UINT32_MAX);
  if (!units) return fail("invalid $INSUNITS value");
  switch (*units) {
    case 0: return std::optional<std::string>{};
    case 1: return std::optional<std::string>{"in"};
    case 2: return std::optional<std::string>{"ft"};
    case 4: return std::optional<std::string>{"mm"};
    case 5: return std::optional<std::string>{"cm"};
    case 6: return std::optional<std::string>{"m"};
    default: return fail("unsupported $INSUNITS code " + std::to_string(*units));
  }
}

}  // namespace

std::expected<ParsedShapeDocument, GeometryImportError> read_dxf_lwpolylines(std::string_view content,
                                                                             const ImportLimits& limits) {
  if (auto e = detail::reader_preconditions(content, limits)) return std::unexpected(std::move(*e));
  // Checked before any pair is read: with an even number of lines, `next` can only fail between
  // pairs, so a false result below means a clean end of the text.
  if (PairCursor::count_lines(content) % 2 != 0) return fail("group-code input has an odd number of lines");
  ParsedShapeDocument document;
  auto unit = read_unit(content);
  if (!unit) return std::unexpected(std::move(unit.error()));
  document.source_unit = std::move(*unit);

  std::uint64_t total_vertices = 0;
  PairCursor pairs(content);
  std::string_view code, value;
  bool have = pairs.next(code, value);
  while (have) {
    if (code != "0" || value != "LWPOLYLINE") {
      have = pairs.next(code, value);
      continue;
    }
    // Tested before the entity's vertices are parsed. With a limit of 2, the third LWPOLYLINE is
    // refused at its opening pair.
    if (auto e = detail::polygon_slot(document.polygons.size(), limits)) return std::unexpected(std::move(*e));
    // Both views point into `content` and are copied when the id is built. A repeated code 5 or 8
    // replaces the earlier value.
    std::optional<std::string_view> handle, layer;
    std::uint64_t flags = 0;
    std::optional<std::uint64_t> declared;
    bool has_pending_x = false;
    std::int64_t pending_x = 0;
    IntegerPolygon polygon;
    // Assigning `have` here lets the outer loop see the end of the text. On code 0 the pair stays
    // in `code` and `value`, so two adjacent polylines are both found.
    while ((have = pairs.next(code, value)) && code != "0") {
      if (code == "5") {
        handle = value;
      } else if (code == "8") {
        layer = value;
      } else if (code == "10") {
        auto x = parse_integer_coordinate(value);
        // Passed on unchanged, so a bad number is reported as an invalid coordinate and not as
        // invalid DXF.
        if (!x) return std::unexpected(std::move(x.error()));
        pending_x = *x;
        has_pending_x = true;
      } else if (code == "20") {
        if (!has_pending_x) return fail("Y coordinate appeared before X");
        auto y = parse_integer_coordinate(value);
        if (!y) return std::unexpected(std::move(y.error()));
        polygon.points.push_back({pending_x, *y});
        has_pending_x = false;
        // Tested after each push, so a polyline never grows more than one vertex past the limit
        // before it is refused.
        if (polygon.points.size() > limits.max_vertices_per_polygon) {
          return std::unexpected(Error::complexity_limit("polyline exceeds " +
                                                         std::to_string(limits.max_vertices_per_polygon) + " vertices"));
        }
      } else if (code == "42") {
        auto bulge = parse_integer_coordinate(value);
        if (!bulge) return std::unexpected(std::move(bulge.error()));
        // The coordinate grammar accepts a zero fraction, so a straight segment written as "0.0"
        // passes.
        if (*bulge != 0) return fail("bulged polyline segments are not supported");
      } else if (code == "70") {
        const auto f = detail::parse_unsigned_decimal(value, UINT32_MAX);
        if (!f) return fail("invalid LWPOLYLINE flags");
        flags = *f;
      } else if (code == "90") {
        const auto d = detail::parse_unsigned_decimal(value, UINT64_MAX);
        if (!d) return fail("invalid declared vertex count");
        declared = *d;
      }
    }
    if (has_pending_x) return fail("X coordinate is missing its Y coordinate");
    // Bit 0 is the closed flag and other bits are ignored: 129 (128 + 1) passes, 128 does not.
    // Without a code 70 the flags stay 0 and the polyline counts as open.
    if ((flags & 1) == 0) return fail("LWPOLYLINE is open; set the closed flag before import");
    // Compared only once the entity is complete, so code 90 may stand before or after the
    // vertices. It is optional.
    if (declared && *declared != polygon.points.size()) {
      return fail("declared vertex count does not match " + std::to_string(polygon.points.size()) + " parsed vertices");
    }
    if (auto e = detail::add_total_vertices(total_vertices, polygon.points.size(), limits)) {
      return std::unexpected(std::move(*e));
    }
    // Layer "CUT" with handle "1F" gives "dxf:CUT:1F"; a first polyline with neither gives
    // "dxf:unassigned:polyline-1".
    polygon.id = "dxf:" + std::string(layer ? *layer : std::string_view{"unassigned"});
    if (handle) polygon.id += ":" + std::string(*handle);
    else polygon.id += ":polyline-" + std::to_string(document.polygons.size() + 1);
    // The id is copied before the polygon is moved away on the next line. The two lists grow
    // together, so equal indices mean the same polyline.
    document.source_identifiers.push_back(polygon.id);
    document.polygons.push_back(std::move(polygon));
    // The pair that ended the entity is looked at again: it may begin the next one.
  }
  if (document.polygons.empty()) return fail("no LWPOLYLINE entities were found");
  return document;
}

}  // namespace nesting_geometry
