// The SVG drawing against a golden document, and its refusals.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nesting_irregular/svg.hpp"
#include "support.hpp"

namespace {

using namespace core_test;

IrregularSolveResult layout(const IrregularNestingProject& p, std::vector<IrregularSheetLayout> sheets) {
  IrregularSolveResult r;
  r.project_id = p.id;
  r.decoder = kIrregularDecoderName;
  r.sheets = std::move(sheets);
  r.metrics = *compute_irregular_metrics(p, r.sheets);
  return r;
}

TEST(LayoutSvg, TwoSheetsMatchTheGolden) {
  auto p = project_with({stock("S", 1000, 500), stock("T", 400, 300)},
                        {part("A", rect(100, 50), 2), part("B", {{0, 0}, {40, 0}, {0, 30}}, 1, {0, 90000})});
  p.parts[0].id = "A&\"1";
  IrregularSheetLayout s0;
  s0.stock_type_id = "S";
  s0.width = 1000;
  s0.height = 500;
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
  EXPECT_EQ(one->substr(0, one->find('\n')), "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1040 540\">");
  EXPECT_NE(one->find("transform=\"translate(20 20)\""), std::string::npos);
  // Without sheets every instance is missing, so the drawing refuses the layout.
  auto invalid = render_irregular_layout_svg(p, layout(p, {}));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "cannot render invalid result: part instance P1#1 is missing");
}

}  // namespace
