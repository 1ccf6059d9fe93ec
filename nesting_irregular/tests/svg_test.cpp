// The SVG drawing against a golden document, and its refusals.
#include <gtest/gtest.h>

#include <chrono>

#include "core_fixture.hpp"
#include "nesting_irregular/svg.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace {

using namespace core_test;

// Builds the result the renderer takes from hand-placed sheets, so no solver runs in these tests.
// The metrics are dereferenced unchecked, so pass only sheets they can be computed for.
IrregularSolveResult layout(const IrregularNestingProject& p, std::vector<IrregularSheetLayout> sheets) {
  IrregularSolveResult r;
  r.project_id = p.id;
  r.decoder = kIrregularDecoderName;
  r.sheets = std::move(sheets);
  // Reads r.sheets because the parameter was moved from on the line before.
  r.metrics = *compute_irregular_metrics(p, r.sheets);
  return r;
}

TEST(LayoutSvg, TwoSheetsMatchTheGolden) {
  auto p = project_with({stock("S", 1000, 500), stock("T", 400, 300)},
                        {part("A", rect(100, 50), 2), part("B", {{0, 0}, {40, 0}, {0, 30}}, 1, {0, 90000})});
  // The ampersand and quote must be escaped inside an XML attribute. Placements refer to the part
  // by this exact id, so it is repeated in each of them.
  p.parts[0].id = "A&\"1";
  IrregularSheetLayout s0;
  s0.stock_type_id = "S";
  s0.width = 1000;
  s0.height = 500;
  // Between them the two sheets place both copies of the first part and the one B; a layout that
  // leaves an instance out is refused, not drawn.
  s0.placements = {PolygonPlacement{"A&\"1#1", "A&\"1", 0, 0, {0, 0}, std::nullopt},
                   PolygonPlacement{"B#1", "B", 0, 1, {130, 0}, std::nullopt}};
  IrregularSheetLayout s1;
  s1.sheet_index = 1;
  s1.stock_type_id = "T";
  s1.width = 400;
  s1.height = 300;
  s1.placements = {PolygonPlacement{"A&\"1#2", "A&\"1", 1, 0, {10, 20}, std::nullopt}};
  auto svg = render_irregular_layout_svg(p, layout(p, {s0, s1}));
  ASSERT_TRUE(svg) << svg.error().message();
  // An exact text comparison, so whitespace counts. A data file that cannot be opened reads as
  // empty text and shows up here as a mismatch.
  EXPECT_EQ(*svg, irregular_test::read_data_file("layout.svg"));
}

TEST(LayoutSvg, OneSheetCanvasAndRefusals) {
  auto p = simple_project();
  IrregularSheetLayout s0;
  s0.stock_type_id = "S1";
  s0.width = 1000;
  s0.height = 500;
  s0.placements = {PolygonPlacement{"P1#1", "P1", 0, 0, {0, 0}, std::nullopt}};
  auto one = render_irregular_layout_svg(p, layout(p, {s0}));
  ASSERT_TRUE(one) << one.error().message();
  // The canvas is the sheet plus 20 on each side: 1000 + 40 by 500 + 40.
  EXPECT_EQ(one->substr(0, one->find('\n')), "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1040 540\">");
  EXPECT_NE(one->find("transform=\"translate(20 20)\""), std::string::npos);
  // Without sheets every instance is missing, so the drawing refuses the layout.
  auto invalid = render_irregular_layout_svg(p, layout(p, {}));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "cannot render invalid result: part instance P1#1 is missing");
}

// Whether xmllint reads `document` as well-formed XML; its complaint otherwise.
testing::AssertionResult well_formed_xml(const std::string& document) {
  using Clock = std::chrono::steady_clock;
  // The "-" makes xmllint read standard input, and --noout keeps it from echoing the document.
  platform::ProcessCommand check{.program = "/usr/bin/xmllint", .args = {"--noout", "-"}};
  check.stdin_stream = platform::ChildStream::pipe();
  check.stderr_stream = platform::ChildStream::pipe();
  auto xmllint = platform::ChildProcess::start(check);
  if (!xmllint) return testing::AssertionFailure() << "xmllint did not start: " << xmllint.error().message();
  // The deadline keeps a stuck child from hanging the test run.
  if (!xmllint->write_input(document, {.deadline = Clock::now() + std::chrono::seconds(10)})) {
    return testing::AssertionFailure() << "xmllint took no input";
  }
  // xmllint reads until end of input, so without this close it would keep waiting and the
  // supervision below would run into its deadline.
  xmllint->close_input();
  auto ended = platform::supervise(*xmllint, {.deadline = Clock::now() + std::chrono::seconds(10)});
  if (!ended) return testing::AssertionFailure() << "xmllint did not end";
  (void)xmllint->collect(Clock::now() + std::chrono::seconds(5));
  // A document that does not parse gives a non-zero exit; the error text gathered just above
  // becomes the assertion's message.
  if (!ended->status.success()) return testing::AssertionFailure() << xmllint->stderr_text();
  return testing::AssertionSuccess();
}

// A polygon order keeps any text as a part id; the drawing writes what XML cannot hold as U+FFFD.
TEST(LayoutSvg, PartIdsXmlCannotHoldStayWellFormed) {
  struct Row {
    const char* name;
    std::string bad;
    std::string written;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // NUL needs the count constructor, since a literal would end at its first byte. U+FFFE and
  // U+FFFF are valid UTF-8 but not XML characters, while \xC0 and \xFF can never occur in UTF-8
  // and are replaced one by one, hence two marks.
  const Row rows[] = {
      {"NUL", std::string(1, '\0'), fffd},
      {"U+0001", "\x01", fffd},
      {"ESC", "\x1B", fffd},
      {"U+FFFE", "\xEF\xBF\xBE", fffd},
      {"U+FFFF", "\xEF\xBF\xBF", fffd},
      {"invalid UTF-8", "\xC0\xFF", fffd + fffd},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The letters around the bad bytes show that only those are replaced, and the ampersand that
    // escaping still happens in the same id.
    const std::string id = "a" + row.bad + "&b";
    auto p = project_with({stock("S1", 1000, 500)}, {part(id, rect(100, 50))});
    IrregularSheetLayout s0;
    s0.stock_type_id = "S1";
    s0.width = 1000;
    s0.height = 500;
    s0.placements = {PolygonPlacement{id + "#1", id, 0, 0, {0, 0}, std::nullopt}};
    auto svg = render_irregular_layout_svg(p, layout(p, {s0}));
    ASSERT_TRUE(svg) << svg.error().message();
    EXPECT_TRUE(well_formed_xml(*svg));
    // Well-formedness alone would also hold if the bad bytes were dropped, so the exact
    // replacement is checked too.
    EXPECT_NE(svg->find("data-part-instance=\"a" + row.written + "&amp;b#1\""), std::string::npos) << *svg;
  }
}

}  // namespace
