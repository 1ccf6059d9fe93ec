// The DXF polyline reader: line pairs, $INSUNITS, LWPOLYLINE entities and their messages.
#include <gtest/gtest.h>

#include "nesting_geometry/import.hpp"

namespace nesting_geometry {
namespace {

// Lines written as "a / b / c" become "a\nb\nc\n".
std::string lines(std::string_view spec) {
  std::string out;
  std::size_t pos = 0;
  // With `<=`, a spec that ends in a separator still yields its empty last line, and an empty spec
  // yields one blank line. After the last piece `pos` is size + 3, which ends the loop.
  while (pos <= spec.size()) {
    std::size_t next = spec.find(" / ", pos);
    if (next == std::string_view::npos) next = spec.size();
    out.append(spec.substr(pos, next - pos));
    out += '\n';
    pos = next + 3;
  }
  return out;
}

// The default limits apply to every test here, so the 100000 vertices and 10000 polygons in the
// last test are the defaults of ImportLimits.
std::expected<ParsedShapeDocument, GeometryImportError> read(const std::string& text) {
  return read_dxf_lwpolylines(text, ImportLimits{});
}

// Codes and values alternate: handle (5), layer (8), declared vertex count (90), flags (70), then
// an X (10) and a Y (20) for each vertex. The tests derive their variants by replacing pieces of
// this text, so a change in its spelling or order affects those patterns.
const std::string kEntity =
    "0 / LWPOLYLINE / 5 / 2F / 8 / 0 / 90 / 3 / 70 / 1 / 10 / 0 / 20 / 0 / 10 / 100 / 20 / 0 / 10 / 100 / 20 / 50";

// `entity` is still in the " / " form, so callers can append pairs or a second entity before the
// whole text is split into lines.
std::string doc_with(const std::string& entity) {
  return lines("0 / SECTION / 2 / ENTITIES / " + entity + " / 0 / ENDSEC / 0 / EOF");
}

std::string replace(std::string s, const std::string& from, const std::string& to) {
  // Only the first occurrence is changed, so a pattern such as "10 / 0 / 20 / 0" alters the first
  // vertex alone. A pattern that is absent fails the expectation, and std::string::replace then
  // throws on npos, so a row cannot quietly test the unchanged entity.
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(ReadDxfLwpolylines, OneClosedEntity) {
  const auto doc = read(doc_with(kEntity));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->polygons.size(), 1u);
  // The identifier is the layer followed by the handle. The closing edge is implied, so the first
  // point is not repeated at the end.
  EXPECT_EQ(doc->polygons[0], (IntegerPolygon{"dxf:0:2F", {{0, 0}, {100, 0}, {100, 50}}}));
  EXPECT_EQ(doc->source_identifiers, std::vector<std::string>{"dxf:0:2F"});
  // Without a $INSUNITS variable the unit stays empty rather than falling back to a default.
  EXPECT_EQ(doc->source_unit, std::nullopt);
  EXPECT_EQ(doc->svg_view_box, std::nullopt);
}

TEST(ReadDxfLwpolylines, Identifiers) {
  const auto no_handle = read(doc_with(replace(kEntity, "5 / 2F / ", "")));
  ASSERT_TRUE(no_handle.has_value());
  // The handle's place is taken by the entity's number, counted from 1.
  EXPECT_EQ(no_handle->polygons[0].id, "dxf:0:polyline-1");
  const auto neither = read(doc_with(replace(replace(kEntity, "5 / 2F / ", ""), "8 / 0 / ", "")));
  ASSERT_TRUE(neither.has_value());
  // A missing layer becomes "unassigned", which keeps it distinct from the layer named 0.
  EXPECT_EQ(neither->polygons[0].id, "dxf:unassigned:polyline-1");
  // Entities directly after one another are all found; later codes replace earlier ones.
  const auto two = read(doc_with(replace(kEntity, "8 / 0", "8 / A / 8 / CUT") + " / " + replace(kEntity, "5 / 2F / ", "")));
  ASSERT_TRUE(two.has_value());
  // The second entity is the first without a handle, yet it is number 2: the number is its
  // position among all polylines. The first had layers A and CUT, and the later one stands.
  EXPECT_EQ(two->source_identifiers, (std::vector<std::string>{"dxf:CUT:2F", "dxf:0:polyline-2"}));
}

TEST(ReadDxfLwpolylines, EntityMessages) {
  struct Row {
    const char* name;
    std::string document;
    std::string error;  // empty: the entity reads with kEntity's points
  };
  // Flags are a bit field: 129 is 128 + 1, so it still counts as closed. Numbers follow different
  // rules by use: a coordinate may be 100.0 but not 100.5, while a declared count of 3.0 is
  // refused. 4294967296 is the first value too large for 32 unsigned bits. Codes are trimmed and
  // then matched as text, so 010 is skipped like an unknown code and the Y after it has no X.
  const std::vector<Row> rows = {
      {"open", doc_with(replace(kEntity, "70 / 1", "70 / 0")),
       "invalid DXF polyline input: LWPOLYLINE is open; set the closed flag before import"},
      {"no flags", doc_with(replace(kEntity, "70 / 1 / ", "")),
       "invalid DXF polyline input: LWPOLYLINE is open; set the closed flag before import"},
      {"other flag bits with closed", doc_with(replace(kEntity, "70 / 1", "70 / 129")), ""},
      {"declared count differs", doc_with(replace(kEntity, "90 / 3", "90 / 4")),
       "invalid DXF polyline input: declared vertex count does not match 3 parsed vertices"},
      {"zero fraction", doc_with(replace(kEntity, "10 / 100 / 20 / 0", "10 / 100.0 / 20 / 0")), ""},
      {"fraction", doc_with(replace(kEntity, "10 / 100 / 20 / 0", "10 / 100.5 / 20 / 0")), "invalid integer coordinate: 100.5"},
      {"bulge zero", doc_with(kEntity + " / 42 / 0 / 42 / 0.0"), ""},
      {"bulge", doc_with(kEntity + " / 42 / 1"), "invalid DXF polyline input: bulged polyline segments are not supported"},
      {"fractional bulge", doc_with(kEntity + " / 42 / 0.5"), "invalid integer coordinate: 0.5"},
      {"second X replaces the first", doc_with(replace(kEntity, "10 / 0 / 20 / 0", "10 / 7 / 10 / 0 / 20 / 0")), ""},
      {"X without Y", doc_with(kEntity + " / 10 / 5"), "invalid DXF polyline input: X coordinate is missing its Y coordinate"},
      {"Y first", doc_with(replace(kEntity, "10 / 0 / 20 / 0", "20 / 0 / 10 / 0")),
       "invalid DXF polyline input: Y coordinate appeared before X"},
      {"bad flags", doc_with(replace(kEntity, "70 / 1", "70 / 4294967296")), "invalid DXF polyline input: invalid LWPOLYLINE flags"},
      {"signed flags", doc_with(replace(kEntity, "70 / 1", "70 / -1")), "invalid DXF polyline input: invalid LWPOLYLINE flags"},
      {"plus flags", doc_with(replace(kEntity, "70 / 1", "70 / +1")), ""},
      {"bad declared count", doc_with(replace(kEntity, "90 / 3", "90 / 3.0")), "invalid DXF polyline input: invalid declared vertex count"},
      {"ignored codes", doc_with(kEntity + " / 100 / AcDbPolyline / 38 / 1.5 / 43 / 0.25 / 210 / 0.0 / 330 / 1F"), ""},
      {"code with spaces", replace(doc_with(kEntity), "\n10\n100\n20\n0\n", "\n  10 \n100\n20\n0\n"), ""},
      {"code 010 is not 10", doc_with(replace(kEntity, "10 / 0 / 20 / 0", "010 / 0 / 20 / 0")),
       "invalid DXF polyline input: Y coordinate appeared before X"},
      {"entity name is exact", doc_with(replace(kEntity, "LWPOLYLINE", "lwpolyline")),
       "invalid DXF polyline input: no LWPOLYLINE entities were found"},
      {"odd lines", lines("0 / SECTION / 2"), "invalid DXF polyline input: group-code input has an odd number of lines"},
      {"odd lines win", lines("9 / $INSUNITS / 70 / 3 / 0"), "invalid DXF polyline input: group-code input has an odd number of lines"},
      {"no entity", lines("0 / SECTION / 0 / EOF"), "invalid DXF polyline input: no LWPOLYLINE entities were found"},
      {"empty", "", "invalid DXF polyline input: no LWPOLYLINE entities were found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto doc = read(r.document);
    if (r.error.empty()) {
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      // Accepted variants must give the same three points as the unchanged entity, so an ignored
      // code or a replaced X may not leave a trace in the outline.
      EXPECT_EQ(doc->polygons[0].points, (std::vector<Point>{{0, 0}, {100, 0}, {100, 50}}));
    } else {
      ASSERT_FALSE(doc.has_value());
      // The full text is compared, so where a document has two faults the row also settles which
      // is reported. "odd lines win" holds an unsupported unit as well, but the line count is
      // judged first.
      EXPECT_EQ(doc.error().message(), r.error);
    }
  }
}

TEST(ReadDxfLwpolylines, Units) {
  struct Row {
    const char* header;
    std::optional<std::string> unit;
    std::string error;
  };
  // Code 0 is valid and means no unit, so it gives an empty value, not an error. Other codes may
  // stand between the variable's name and its 70, but another 9 before it means the value is
  // absent. The name is matched exactly: $insunits is ignored, and so is its unsupported 3.
  // 4294967295 still parses and is called unsupported; one more no longer parses and is called
  // invalid.
  const std::vector<Row> rows = {
      {"9 / $INSUNITS / 70 / 4", "mm", ""},
      {"9 / $INSUNITS / 70 / 0", std::nullopt, ""},
      {"9 / $INSUNITS / 70 / 1", "in", ""},
      {"9 / $INSUNITS / 70 / 2", "ft", ""},
      {"9 / $INSUNITS / 70 / 5", "cm", ""},
      {"9 / $INSUNITS / 70 / +6", "m", ""},
      {"9 / $INSUNITS / 1 / x / 70 / 4", "mm", ""},
      {"9 / $insunits / 70 / 3", std::nullopt, ""},
      {"9 / $INSUNITS / 70 / 3", std::nullopt, "invalid DXF polyline input: unsupported $INSUNITS code 3"},
      {"9 / $INSUNITS / 70 / 4294967295", std::nullopt, "invalid DXF polyline input: unsupported $INSUNITS code 4294967295"},
      {"9 / $INSUNITS / 70 / 4294967296", std::nullopt, "invalid DXF polyline input: invalid $INSUNITS value"},
      {"9 / $INSUNITS / 70 / mm", std::nullopt, "invalid DXF polyline input: invalid $INSUNITS value"},
      {"9 / $INSUNITS / 9 / $EXTMIN", std::nullopt, "invalid DXF polyline input: $INSUNITS has no value"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header);
    // The entity follows the header directly, with no ENTITIES section opened, so the accepted
    // rows also require that the reader finds polylines without one.
    const auto doc = read(lines(std::string("0 / SECTION / 2 / HEADER / ") + r.header + " / 0 / ENDSEC / " + kEntity));
    if (r.error.empty()) {
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      EXPECT_EQ(doc->source_unit, r.unit);
    } else {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().message(), r.error);
    }
  }
  // The unit is settled first: its error wins over an entity error further on.
  const auto both = read(lines("9 / $INSUNITS / 70 / 7 / " + replace(kEntity, "70 / 1", "70 / 0")));
  // Unit code 7 is unsupported and the polyline is open as well; only the unit is reported.
  EXPECT_EQ(both.error().message(), "invalid DXF polyline input: unsupported $INSUNITS code 7");
  // At the end of the pairs without a value.
  EXPECT_EQ(read(lines(kEntity + " / 9 / $INSUNITS")).error().message(), "invalid DXF polyline input: $INSUNITS has no value");
}

TEST(ReadDxfLwpolylines, LineBreaks) {
  // Despite its name this holds plain line feeds; the loop builds the text with carriage returns
  // in `converted`.
  std::string crlf = doc_with(kEntity);
  std::string converted;
  for (char c : crlf) {
    if (c == '\n') converted += "\r\n";
    else converted += c;
  }
  const auto doc = read(converted);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // The handle is the last part of the identifier, so a carriage return left on the value would
  // show here.
  EXPECT_EQ(doc->polygons[0].id, "dxf:0:2F");
  // Without the final line feed the last line still counts.
  std::string unterminated = doc_with(kEntity);
  // Only the line feed goes; "EOF" remains as the last line, so the number of lines stays even.
  unterminated.pop_back();
  EXPECT_TRUE(read(unterminated).has_value());
  // A blank line is a line: one more makes the count odd.
  EXPECT_EQ(read(doc_with(kEntity) + "\n").error().message(),
            "invalid DXF polyline input: group-code input has an odd number of lines");
}

TEST(ReadDxfLwpolylines, VertexLimits) {
  std::string entity = "0 / LWPOLYLINE / 70 / 1";
  std::string body;
  // The points zigzag through y = 0, 1, 2, and the closing edge from (99999, 0) to (0, 0) passes
  // through vertices such as (3, 0). Accepting this outline means the reader itself does not
  // demand a simple polygon.
  for (int i = 0; i < 100000; ++i) body += "10\n" + std::to_string(i) + "\n20\n" + std::to_string(i % 3) + "\n";
  const std::string head = lines(entity);
  const auto ok = read(head + body);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // The limit is inclusive: exactly 100000 vertices are read, and the one appended below is the
  // first too many. No count is declared in this entity, so that check plays no part.
  EXPECT_EQ(ok->polygons[0].points.size(), 100000u);
  const auto over = read(head + body + "10\n1\n20\n1\n");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "geometry complexity limit: polyline exceeds 100000 vertices");

  std::string polys;
  // Each triangle is complete and closed, so nothing but their number can be refused; 10001 is one
  // over the limit. The code 0 that starts an entity also ends the one before it.
  for (int i = 0; i < 10001; ++i) polys += "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n";
  const auto too_many = read(polys);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message(), "geometry complexity limit: more than 10000 polygons");
}

}  // namespace
}  // namespace nesting_geometry
