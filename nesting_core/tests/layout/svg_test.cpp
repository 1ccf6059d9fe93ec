/*
 * Checks the SVG drawing of a rectangle layout by building a small order and result, rendering
 * them and looking for exact fragments of the text. Three of the drawings are also compared byte
 * for byte with golden files, which xmllint then parses. The escaping of texts is tested first by
 * itself and then through a whole drawing. Results are built by hand, except in the last test,
 * which decodes an order and adds a sheet of a stock type the order does not have.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nesting_core/decode.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/svg.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

std::string golden_path(const std::string& name) { return std::string(BRIVANE_TEST_DATA_DIR) + "/layout/" + name; }

// A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
// mismatch in the caller. Binary mode keeps line endings as they are on disk.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares with the golden file (rewritten when BRIVANE_UPDATE_GOLDEN is set) and has xmllint
// parse the golden file.
void expect_golden(const std::string& svg, const std::string& name) {
  const std::string path = golden_path(name);
  // The temporary stream is closed at the end of this statement, so the read below already sees
  // the new content.
  if (std::getenv("BRIVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << svg;
  EXPECT_EQ(svg, read_file(path)) << name;
  // xmllint comes with the project's dependencies; without it the check must not pass silently.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is not installed; cannot check " << name;
    return;
  }
  const std::string command = "xmllint --noout '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << name;
}

// The ampersands that the escapes themselves bring in must not be escaped again, while one in the
// input is always data: "&amp;" becomes "&amp;amp;".
TEST(Svg, EscapeOrder) {
  EXPECT_EQ(escape_xml_rect("a&<b>\"'"), "a&amp;&lt;b&gt;&quot;&apos;");
  EXPECT_EQ(escape_xml_rect("&amp;"), "&amp;amp;");
}

TEST(Svg, TextsXmlCannotHoldNeverReachTheDocument) {
  struct Row {
    const char* name;
    std::string text;
    std::string written;
  };
  // Texts with a NUL inside need an explicit length, or the string would end there. The split
  // literal keeps the following b from being read as another hex digit. Two invalid bytes in a row
  // give two replacement characters, not one.
  const Row rows[] = {
      {"NUL", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"control character", "a\x01\x1F", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tab, line feed and carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"invalid bytes", "x\xFF\xC0y", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"other text stays", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escape_xml_rect(row.text), row.written);
  }

  // A whole drawing of an order whose texts hold them is well-formed.
  auto s = test::stock(std::string("S\0", 2), 1000, 500);
  auto p = test::project({s}, {test::part("abc", 200, 100)});
  p.id = std::string("order\0\x02", 7);
  SolveResultWire r;
  auto one = placed(std::string("abc#1\x0B", 6), 0, 0, 200, 100);
  one.label = std::string("lab\0el", 6);
  r.sheets.push_back(test::sheet_of(s, 0, {one}));
  const std::string svg = render_rectangle_layout_svg(p, r);
  // The cast makes UTF-8 bytes from 0x80 up compare as large values; as a signed char they would
  // be negative and fail the check.
  for (char c : svg) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 || c == '\n' || c == '\t' || c == '\r') << "byte " << static_cast<int>(u);
  }
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is not installed";
    return;
  }
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("svg-control-" + std::to_string(::getpid()) + ".svg");
  std::ofstream(path, std::ios::binary) << svg;
  EXPECT_EQ(std::system(("xmllint --noout '" + path.string() + "'").c_str()), 0);
  std::filesystem::remove(path);
}

TEST(Svg, EmptyResult) {
  auto p = test::project({test::stock("S", 10, 10)}, {test::part("A", 1, 1)});
  SolveResultWire r;
  const std::string svg = render_rectangle_layout_svg(p, r);
  EXPECT_NE(svg.find("viewBox=\"0 0 33 16\""), std::string::npos);
  EXPECT_NE(svg.find("<desc id=\"description\">Validated layout for project order-1</desc>"), std::string::npos);
  expect_golden(svg, "empty.svg");
}

TEST(Svg, OneSheetWorkedExample) {
  auto s = test::stock("S", 1000, 500);
  auto p = test::project({s}, {test::part("abc", 200, 100)});
  SolveResultWire r;
  r.sheets.push_back(test::sheet_of(s, 0, {placed("abc#1", 0, 0, 200, 100)}));
  r.cut_plans = compute_cut_plans(p, r.sheets);
  const std::string svg = render_rectangle_layout_svg(p, r);
  // The sheet's origin is drawn at x 44, y 88, which leaves 44 units to the right and below: 44 +
  // 1000 + 44 = 1088 and 88 + 500 + 44 = 632.
  EXPECT_NE(svg.find("viewBox=\"0 0 1088 632\""), std::string::npos);
  EXPECT_NE(svg.find("<text class=\"sheet-label\" x=\"44\" y=\"66\" font-size=\"22\">Sheet 1 \u00B7 S \u00B7 1000 \u00D7 500 mm</text>"),
            std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"44\" y=\"88\" width=\"200\" height=\"100\" rx=\"2\" fill=\"hsl(291 68% 62%)\""),
            std::string::npos);
  expect_golden(svg, "one_sheet.svg");
}

// At the 22 per 1000 units of the worked example, a width of 300 would give 6.6 and one of 2500
// would give 55; the expected sizes are the bounds 8 and 48.
TEST(Svg, FontSizeClamps) {
  auto p = test::project({test::stock("S", 300, 10), test::stock("T", 2500, 10)}, {test::part("A", 1, 1)});
  SolveResultWire r;
  r.sheets.push_back(test::sheet_of(p.stock[0], 0, {}));
  EXPECT_NE(render_rectangle_layout_svg(p, r).find("font-size=\"8\""), std::string::npos);
  r.sheets[0] = test::sheet_of(p.stock[1], 0, {});
  EXPECT_NE(render_rectangle_layout_svg(p, r).find("font-size=\"48\""), std::string::npos);
}

TEST(Svg, DecodedLayoutWithTrimsCutsEscapesAndUnknownStock) {
  auto s = test::stock("board", 600, 400);
  s.margins = {10, 10, 5, 5};
  auto p = test::project({s}, {test::part("P", 200, 150, 3, true), test::part("Q", 300, 80, 2)}, 4);
  p.id = "Kitchen & <Bath>";
  p.parts[0].label = "door <left> & co";
  auto decoded = decode_rectangle_layout(p, 2);
  ASSERT_TRUE(decoded) << decoded.error().message();
  SolveResultWire r = *decoded;
  // This stock type is never added to the order, so the renderer has a sheet whose type it cannot
  // look up there.
  auto stranger = test::stock("gone", 300, 200);
  auto extra = placed("say \"hi\"#1", 0, 0, 50, 100, true);
  extra.label = "it's";
  r.sheets.push_back(test::sheet_of(stranger, 9, {extra}));
  const std::string svg = render_rectangle_layout_svg(p, r);
  EXPECT_NE(svg.find("Validated layout for project Kitchen &amp; &lt;Bath&gt;"), std::string::npos);
  EXPECT_NE(svg.find("<g id=\"say &quot;hi&quot;#1\">"), std::string::npos);
  EXPECT_NE(svg.find("door &lt;left&gt; &amp; co \u00B7 "), std::string::npos);
  EXPECT_NE(svg.find("it&apos;s \u00B7 50 \u00D7 100 mm \u00B7 rotated</title>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"cut-line\""), std::string::npos);
  // The stranger's group has no usable-region rectangle.
  const auto group = svg.find("<g id=\"sheet-9\">");
  ASSERT_NE(group, std::string::npos);
  // The search runs to the end of the text, so it speaks for this sheet alone because the sheet
  // was pushed last.
  EXPECT_EQ(svg.find("stroke-dasharray=\"6 4\"", group), std::string::npos);
  expect_golden(svg, "decoded_guillotine.svg");
}

}  // namespace
}  // namespace nesting_core
