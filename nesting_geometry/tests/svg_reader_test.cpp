// The SVG polygon reader: markup, structure, transforms, view box and unit, and its messages.
#include <gtest/gtest.h>

#include "nesting_geometry/import.hpp"

namespace nesting_geometry {
namespace {

// The default limits apply throughout, including the 100000-vertex cap that PolygonPoints runs
// into.
std::expected<ParsedShapeDocument, GeometryImportError> read(const std::string& text) {
  return read_svg_polygons(text, ImportLimits{});
}

// The bare root has no view box, unit or transform, so the coordinates a test expects depend only
// on the body.
std::string in_svg(const std::string& body) { return "<svg>" + body + "</svg>"; }

// A polygon without an id is named after its position, and the same name appears in
// source_identifiers. The unit is taken from width and height, which agree here.
TEST(ReadSvgPolygons, RootViewBoxUnitAndFirstPolygon) {
  const auto doc = read("<svg viewBox='0 0 100 50' width='100mm' height='50mm'><polygon points='0,0 10,0 10,10'/></svg>");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->polygons.size(), 1u);
  EXPECT_EQ(doc->polygons[0], (IntegerPolygon{"svg-polygon-1", {{0, 0}, {10, 0}, {10, 10}}}));
  EXPECT_EQ(doc->source_identifiers, std::vector<std::string>{"svg-polygon-1"});
  EXPECT_EQ(doc->svg_view_box, (SvgViewBox{0, 0, 100, 50}));
  EXPECT_EQ(doc->source_unit, std::optional<std::string>("mm"));
}

// Each row: a document, and either the expected text of its error or the expected points of
// its first polygon.
struct Row {
  const char* name;
  std::string document;
  // An empty text means the document must be read successfully; only then is `points` looked at.
  std::string error;
  std::vector<Point> points;
};

void run_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto doc = read(r.document);
    if (!r.error.empty()) {
      // A failed assertion returns from this helper only: the remaining rows are skipped, but the
      // calling test goes on with its next statement.
      ASSERT_FALSE(doc.has_value()) << "read " << doc->polygons.size() << " polygons";
      EXPECT_EQ(doc.error().message(), r.error);
    } else {
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      ASSERT_FALSE(doc->polygons.empty());
      EXPECT_EQ(doc->polygons[0].points, r.points);
    }
  }
}

TEST(ReadSvgPolygons, RootAttributes) {
  const std::string p = "<polygon points='0,0 10,0 10,10'/>";
  // Width and height serve to find a unit, and a missing unit on one side counts as a difference.
  // The number before the unit is checked loosely: 1-2cm and +3cm pass, while 1.2.3mm and -5mm do
  // not. In "unit with a space" the blank stays part of the unit, hence the two spaces in the
  // message. The misspelt viewbox is ignored, although its two values would be an error under the
  // exact name.
  run_rows({
      {"height without unit", "<svg viewBox='0 0 100 50' width='100mm' height='50'>" + p + "</svg>",
       "invalid SVG polygon input: SVG width and height use different units", {}},
      {"unit case matters", "<svg viewBox='0 0 100 50' width='100MM' height='50mm'>" + p + "</svg>",
       "invalid SVG polygon input: unsupported SVG unit MM", {}},
      {"three view-box values", "<svg viewBox='0 0 100'>" + p + "</svg>",
       "invalid SVG polygon input: viewBox must contain four integer values", {}},
      {"zero width", "<svg viewBox='0 0 0 10'>" + p + "</svg>",
       "invalid SVG polygon input: viewBox width and height must be positive", {}},
      {"fractional view box", "<svg viewBox='0 0 10.5 10'>" + p + "</svg>", "invalid integer coordinate: 10.5", {}},
      {"view box beyond what JSON keeps", "<svg viewBox='-9007199254740992 0 10 10'>" + p + "</svg>",
       "invalid SVG polygon input: viewBox values must lie within -9007199254740991..9007199254740991", {}},
      {"view box height beyond", "<svg viewBox='0,0,10,9007199254740992'>" + p + "</svg>",
       "invalid SVG polygon input: viewBox values must lie within -9007199254740991..9007199254740991", {}},
      {"measurement without a number", "<svg width='mm'>" + p + "</svg>", "invalid SVG polygon input: invalid SVG measurement mm", {}},
      {"negative measurement", "<svg width=' -5mm '>" + p + "</svg>", "invalid SVG polygon input: invalid SVG measurement -5mm", {}},
      {"two dots", "<svg width='1.2.3mm'>" + p + "</svg>", "invalid SVG polygon input: invalid SVG measurement 1.2.3mm", {}},
      {"number part not read", "<svg width='1-2cm' height='+3cm'>" + p + "</svg>", "", {{0, 0}, {10, 0}, {10, 10}}},
      {"unit with a space", "<svg width='10 mm'>" + p + "</svg>", "invalid SVG polygon input: unsupported SVG unit  mm", {}},
      {"view box name is exact", "<svg viewbox='0 0'>" + p + "</svg>", "", {{0, 0}, {10, 0}, {10, 10}}},
  });
  // The bound 2^53 - 1 is itself allowed, in both signs; the rows above go one past it.
  const auto at_bound = read("<svg viewBox='-9007199254740991 0 9007199254740991 10'>" + p + "</svg>");
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ(at_bound->svg_view_box, (SvgViewBox{-9007199254740991, 0, 9007199254740991, 10}));
}

TEST(ReadSvgPolygons, UnitOfTheFirstViewBoxRootWins) {
  const std::string p = "<polygon points='0,0 10,0 10,10'/>";
  // The outermost root sets "in" but has no view box, so the second root replaces it with "pt" and
  // its own box. From then on both are fixed, and the third root's "cm" and box are ignored.
  auto doc = read("<svg width='1in'><svg width='2pt' viewBox='1 2 3 4'><svg width='5cm' viewBox='0 0 9 9'>" + p +
                  "</svg></svg></svg>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->source_unit, std::optional<std::string>("pt"));
  EXPECT_EQ(doc->svg_view_box, (SvgViewBox{1, 2, 3, 4}));
  doc = read("<svg width='1in'><svg>" + p + "</svg></svg>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->source_unit, std::nullopt);  // the later root without a unit replaces it
  EXPECT_EQ(doc->svg_view_box, std::nullopt);
}

// Within one attribute the rightmost function acts first: under translate(10) scale(2) the point
// (1,1) becomes (2,2) and then (12,2). A missing second argument means 0 for translate and the
// same factor for scale.
TEST(ReadSvgPolygons, Transforms) {
  // Nested groups combine with the outer one applied last: (1,1) is scaled to (3,2) and then moved
  // by (5,6) to (8,8). Rotating (10,0) by 90 about (10,10) turns the offset (0,-10) into (10,0),
  // giving (20,10). In the last row the offset needs 0 - (-2^63) = 2^63, one more than a 64-bit
  // integer can hold.
  run_rows({
      {"translate then scale", in_svg("<g transform='translate(10) scale(2)'><polygon points='1,1 2,1 2,2'/></g>"), "",
       {{12, 2}, {14, 2}, {14, 4}}},
      {"rotate 90", in_svg("<polygon transform='rotate(90)' points='1,0 0,0 0,5'/>"), "", {{0, 1}, {0, 0}, {-5, 0}}},
      {"rotate about a centre", in_svg("<polygon transform='rotate(90 10 10)' points='10,0 0,0 0,5'/>"), "",
       {{20, 10}, {20, 0}, {15, 0}}},
      {"rotate -90 is 270", in_svg("<polygon transform='rotate(-90)' points='1,0 0,0 0,5'/>"), "",
       {{0, -1}, {0, 0}, {5, 0}}},
      {"rotate 450 is 90", in_svg("<polygon transform='rotate(450)' points='1,0 0,0 0,5'/>"), "", {{0, 1}, {0, 0}, {-5, 0}}},
      {"nested groups multiply", in_svg("<g transform='translate(5,6)'><g transform='scale(3 2)'><polygon points='1,1 2,1 2,2'/></g></g>"),
       "", {{8, 8}, {11, 8}, {11, 10}}},
      {"matrix with positive determinant", in_svg("<polygon transform='matrix(2 0 0 3 1 1)' points='1,1 2,1 2,2'/>"), "",
       {{3, 4}, {5, 4}, {5, 7}}},
      {"sibling transform does not leak", in_svg("<g transform='translate(100)'/><polygon points='1,1 2,1 2,2'/>"), "",
       {{1, 1}, {2, 1}, {2, 2}}},
      {"closed group's transform ends", in_svg("<g transform='translate(100)'></g><polygon points='1,1 2,1 2,2'/>"), "",
       {{1, 1}, {2, 1}, {2, 2}}},
      {"rotation centre overflows", in_svg("<polygon transform='rotate(90, -9223372036854775808, 0)' points='1,1 2,1 2,2'/>"),
       "invalid SVG polygon input: rotation center overflows", {}},
  });
  // Angles that are not quarter turns, skews, mirrorings, zero scales, wrong letter case, wrong
  // argument counts and broken syntax all end in the same error. scale(-2) is refused although its
  // determinant is +4, so the sign of the factor itself counts.
  const char* unsupported[] = {"rotate(45)", "skewX(10)", "scale(0)", "matrix(1 0 0 -1 0 0)", "Translate(1)",
                               "translate(1 2 3)", "translate", "(1)", "translate(1", "scale(-2)", "matrix(0 0 0 0 0 0)"};
  for (const char* t : unsupported) {
    SCOPED_TRACE(t);
    const auto doc = read(in_svg(std::string("<g transform='") + t + "'><polygon points='1,1 2,1 2,2'/></g>"));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), GeometryImportError::unsupported_svg_transform());
    EXPECT_EQ(doc.error().message(), "SVG transforms are not supported by this import slice and must be flattened first");
  }
  // A transform is refused on a rect even though rects are not read. Two scales of 2^63 - 1
  // multiply to about 2^126, which still fits a signed 128-bit integer; the third does not. With
  // the scale 2^62, the coordinate 1 maps within 64 bits but 2 becomes 2^63, and the message names
  // the coordinate as written, not the product.
  run_rows({
      {"transform on a rect", in_svg("<rect transform='translate(1)'/><polygon points='1,1 2,1 2,2'/>"),
       "SVG transforms are not supported by this import slice and must be flattened first", {}},
      {"transform argument not an integer", in_svg("<g transform='translate(1.5)'><polygon points='1,1 2,1 2,2'/></g>"),
       "invalid integer coordinate: 1.5", {}},
      {"transform product overflows",
       in_svg("<g transform='scale(9223372036854775807)'><g transform='scale(9223372036854775807)'>"
              "<g transform='scale(9223372036854775807)'><polygon points='1,1 2,1 2,2'/></g></g></g>"),
       "invalid SVG polygon input: integer transform overflow", {}},
      {"mapped point beyond 64 bits",
       in_svg("<g transform='scale(4611686018427387904)'><polygon points='1,1 2,1 2,3'/></g>"),
       "invalid integer coordinate: 2", {}},
      {"mapped y beyond 64 bits",
       in_svg("<g transform='scale(1 4611686018427387904)'><polygon points='1,1 2,1 2,3'/></g>"),
       "invalid integer coordinate: 3", {}},
  });
}

TEST(ReadSvgPolygons, HiddenContainersAreNotRead) {
  for (const char* container : {"defs", "mask", "symbol", "clipPath"}) {
    SCOPED_TRACE(container);
    const std::string c = container;
    // The unreadable points would fail the import if they were looked at, and the inner group
    // shows that hiding extends to deeper levels. The second polygon shows that reading resumes
    // after the closing tag.
    const auto doc = read(in_svg("<" + c + "><g><polygon points='bad'/></g></" + c + "><polygon id='seen' points='0,0 3,0 3,3'/>"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->polygons.size(), 1u);
    EXPECT_EQ(doc->polygons[0].id, "seen");
  }
  // Hidden polygons do not count as found, so a document with nothing else is an error and not an
  // empty result.
  const auto only_hidden = read(in_svg("<defs><polygon points='0,0 3,0 3,3'/></defs>"));
  EXPECT_EQ(only_hidden.error().message(), "invalid SVG polygon input: no polygon elements were found");
}

// Any run of white space and commas is one separator, so "0,,0" is two numbers, and 10.0 is
// accepted as the integer 10. The reader keeps a repeated closing point; removing it is left to
// normalize_integer_polygon. In the last row the 2 before the x would already overflow when scaled
// by 2^62, yet x is reported: all tokens are parsed before a point is mapped.
TEST(ReadSvgPolygons, PolygonPoints) {
  run_rows({
      {"two pairs", in_svg("<polygon points='0 0 10 0'/>"),
       "invalid SVG polygon input: polygon points must contain at least three X/Y pairs", {}},
      {"odd count", in_svg("<polygon points='0 0 10 0 10 10 5'/>"),
       "invalid SVG polygon input: polygon points must contain at least three X/Y pairs", {}},
      {"fraction", in_svg("<polygon points='0,0 10,0 10,10.5'/>"), "invalid integer coordinate: 10.5", {}},
      {"zero fraction", in_svg("<polygon points='0,0 10,0 10,10.0'/>"), "", {{0, 0}, {10, 0}, {10, 10}}},
      {"unicode spaces and commas", in_svg("<polygon points='0,,0\u00a010\u2003,0\n10 , 10'/>"), "", {{0, 0}, {10, 0}, {10, 10}}},
      {"missing points", in_svg("<polygon id='x'/>"), "invalid SVG polygon input: polygon points are missing", {}},
      {"closing point kept", in_svg("<polygon points='0,0 10,0 10,10 0,0'/>"), "", {{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
      {"bad token wins over a later overflow",
       in_svg("<g transform='scale(4611686018427387904)'><polygon points='1,1 2,1 2,x'/></g>"), "invalid integer coordinate: x", {}},
  });
  std::string many;
  // This makes 100001 pairs, one above the default vertex limit.
  for (int i = 0; i < 100001; ++i) many += "1 2 ";
  const auto doc = read(in_svg("<polygon points='" + many + "'/>"));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "geometry complexity limit: polygon exceeds 100000 vertices");
}

// The number in a generated name is the position among all polygons read, not a count of the
// nameless ones, so the fourth is svg-polygon-4. An id that is present but empty is kept as it is.
TEST(ReadSvgPolygons, Identifiers) {
  const auto doc = read(in_svg("<polygon points='0,0 1,0 1,1'/><polygon id='' points='0,0 1,0 1,1'/>"
                                "<polygon id=\"q'uote\" points='0,0 1,0 1,1'/><polygon points='0,0 1,0 1,1'/>"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->source_identifiers, (std::vector<std::string>{"svg-polygon-1", "", "q'uote", "svg-polygon-4"}));
}

TEST(ReadSvgPolygons, AttributeSyntax) {
  // The leading space and the closing "/>" let a row supply just an open tag with the attribute
  // under test.
  const std::string pts = " points='0,0 1,0 1,1'/>";
  // A quoted ">" does not end a tag, so in "unterminated" the open quote swallows the rest of the
  // document and the element itself is reported. In "unterminated value" the single quotes pair up
  // and the tag does end; the attribute reader then takes a'b as a name with the value c, and
  // finds id opening with a double quote that has no partner. With an empty name the message shows
  // two spaces.
  run_rows({
      {"entity", in_svg("<polygon id='a&amp;b'" + pts), "invalid SVG polygon input: attribute id contains unsupported XML entities", {}},
      {"unquoted", in_svg("<polygon id=a" + pts), "invalid SVG polygon input: attribute id must use quotes", {}},
      {"repeated", in_svg("<polygon id='a' id='b'" + pts), "invalid SVG polygon input: attribute id is repeated", {}},
      {"missing equals", in_svg("<polygon id" + pts), "invalid SVG polygon input: attribute id is missing '='", {}},
      {"empty name", in_svg("<polygon ='x'" + pts), "invalid SVG polygon input: attribute  is missing '='", {}},
      {"no value", in_svg("<polygon points='0,0 1,0 1,1' id=   >"), "invalid SVG polygon input: attribute id has no value", {}},
      {"unterminated", in_svg("<polygon points='0,0 1,0 1,1' id='a>"), "invalid SVG polygon input: unterminated SVG element", {}},
      {"unterminated markup quote", in_svg("<polygon points='0,0 1,0 1,1' id=\"a'>"), "invalid SVG polygon input: unterminated SVG element", {}},
      // The markup's quoted runs pair up differently once a quote sits in an attribute name.
      {"unterminated value", in_svg("<polygon points='0,0 1,0 1,1' a'b='c' id=\"d' >"),
       "invalid SVG polygon input: attribute id is unterminated", {}},
      {"spaces around equals", in_svg("<polygon id = 'a' points =\t\"0,0 1,0 1,1\" />"), "", {{0, 0}, {1, 0}, {1, 1}}},
      {"gt inside quotes", in_svg("<polygon data-x='a>b' points='0,0 1,0 1,1'/>"), "", {{0, 0}, {1, 0}, {1, 1}}},
      {"names are exact", in_svg("<svg:polygon points='0,0 1,0 1,1'/><Polygon points='0,0 1,0 1,1'/>"),
       "invalid SVG polygon input: no polygon elements were found", {}},
  });
  // Many attributes on one tag are checked through the set as well.
  std::string tag = "<polygon";
  for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i) + "='v'";
  // The repeat comes after all forty names and matches one from the middle, so a comparison with
  // the previous, first or last name alone would miss it.
  const auto doc = read(in_svg(tag + " a17='again'" + pts));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "invalid SVG polygon input: attribute a17 is repeated");
}

// Only "<" opens markup; a stray ">" or "&" in text is skipped. A comment runs to its own
// terminator, so the quotes and "<" inside it have no effect, and the polygon it holds would
// otherwise be returned first.
TEST(ReadSvgPolygons, MarkupAndStructure) {
  const std::string p = "<polygon points='0,0 1,0 1,1'/>";
  // With no element open the expected name is empty, which is why the message for the extra
  // closing tag ends after "match ". An empty closing tag passes that comparison, and the error
  // appears only afterwards: at the next start tag, at the next closing tag or at the end of the
  // document, with a different text for each. A polygon outside any root is read like any other.
  run_rows({
      {"comment hides a polygon", "<svg><!-- <polygon points='9,9 8,8 7,7'/> ' \" < -->" + p + "</svg>", "", {{0, 0}, {1, 0}, {1, 1}}},
      {"declarations skipped",
       "<?xml version='1.0' encoding='UTF-8'?><!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'x'><svg><![CDATA[ text ]]>" + p + "</svg>",
       "", {{0, 0}, {1, 0}, {1, 1}}},
      {"unterminated comment", "<svg><!-- " + p + "</svg>", "invalid SVG polygon input: unterminated comment", {}},
      {"unclosed root", "<svg>" + p, "invalid SVG polygon input: one or more SVG elements are not closed", {}},
      {"mismatched closing", "<svg><g>" + p + "</svg>", "invalid SVG polygon input: closing tag svg does not match g", {}},
      {"closing g meets svg", "<svg>" + p + "</g>", "invalid SVG polygon input: closing tag g does not match svg", {}},
      {"extra closing tag", "<svg>" + p + "</svg></svg>", "invalid SVG polygon input: closing tag svg does not match ", {}},
      {"empty closing tag then start", "</>" + p, "invalid SVG polygon input: missing SVG root context", {}},
      {"empty closing tag then closing", "</></x>", "invalid SVG polygon input: unexpected closing tag", {}},
      {"empty closing tag at the end", p + "</>", "invalid SVG polygon input: one or more SVG elements are not closed", {}},
      {"no polygons", "<svg><rect width='1'/><path d='M0 0'/></svg>", "invalid SVG polygon input: no polygon elements were found", {}},
      {"text outside markup ignored", "junk > & stuff <svg>text & more" + p + "</svg> trailing", "", {{0, 0}, {1, 0}, {1, 1}}},
      {"white space inside markup", "< svg >< polygon points='0,0 1,0 1,1' / ></ svg >", "", {{0, 0}, {1, 0}, {1, 1}}},
      {"empty markup", "<><svg>" + p + "</svg>", "", {{0, 0}, {1, 0}, {1, 1}}},
      {"top-level polygon", p, "", {{0, 0}, {1, 0}, {1, 1}}},
  });
}

// The order matters: t times s scales first and gives 2x + 10, while s times t moves first and
// gives 2(x + 10) = 2x + 20.
TEST(MultiplyTransforms, RightIsAppliedFirst) {
  const AffineTransform t{1, 0, 0, 1, 10, 0}, s{2, 0, 0, 2, 0, 0};
  EXPECT_EQ(multiply_transforms(t, s), (AffineTransform{2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(multiply_transforms(s, t), (AffineTransform{2, 0, 0, 2, 20, 0}));
  // The factor 2^100 is itself a valid 128-bit entry, but the product 2^200 is not, so the
  // multiplication must return an error instead of wrapping.
  const i128 big = i128{1} << 100;
  EXPECT_EQ(multiply_transforms({big, 0, 0, 1, 0, 0}, {big, 0, 0, 1, 0, 0}).error().message(),
            "invalid SVG polygon input: integer transform overflow");
}

}  // namespace
}  // namespace nesting_geometry
