// Polygon validation and normalisation at the import limit of one polygon (100000 vertices),
// and whole shape imports at the document limits (SVG: 10000 polygons, 1000000 vertices; DXF:
// as many vertices as fit in the 8 MiB text).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "nesting_geometry/import.hpp"
#include "nesting_geometry/normalization.hpp"

namespace {

using nesting_geometry::IntegerPolygon;
using nesting_geometry::Point;

// A comb: a straight bottom edge and a saw-tooth top of n - 2 teeth points, x stepping by 2.
std::vector<Point> saw_tooth(std::size_t n) {
  std::vector<Point> pts;
  // n is unsigned and must be at least 3 for a real outline: 2 leaves no teeth, and less wraps
  // round.
  const auto teeth = static_cast<std::int64_t>(n - 2);
  pts.push_back({0, 0});
  pts.push_back({2 * teeth, 0});
  // The teeth run right to left, so the outline is counter-clockwise. With n = 6, teeth is 4 and
  // the points are (0,0), (8,0), (8,50), (6,70), (4,50), (2,70); no three neighbours lie on one
  // line.
  for (std::int64_t k = 0; k < teeth; ++k) pts.push_back({2 * (teeth - k), k % 2 == 0 ? 50 : 70});
  return pts;
}

// The comb as an outside document may give it: clockwise, shifted, closed, with repeated
// vertices and midpoints on straight runs.
IntegerPolygon untidy(std::size_t n) {
  std::vector<Point> base = saw_tooth(n);
  std::reverse(base.begin(), base.end());
  std::vector<Point> pts;
  for (std::size_t i = 0; i < base.size(); ++i) {
    // The shift puts x at 1000 and above and y between -1000 and -930, so the input also has
    // negative coordinates.
    const Point p{base[i].x + 1000, base[i].y - 1000};
    pts.push_back(p);
    if (i % 10 == 0) pts.push_back(p);
    const Point q{base[(i + 1) % base.size()].x + 1000, base[(i + 1) % base.size()].y - 1000};
    // A midpoint is added only where both sums are even, as halving an odd sum would round it off
    // the edge. Comb coordinates are all even, so (6,70) and (4,50) shifted still give an exact
    // midpoint.
    if (i % 7 == 3 && (p.x + q.x) % 2 == 0 && (p.y + q.y) % 2 == 0) pts.push_back({(p.x + q.x) / 2, (p.y + q.y) / 2});
  }
  // The copy of the first vertex closes the ring. For n = 1000 the result has 1000 vertices, 100
  // repeats, 143 midpoints and this one, 1244 in all.
  pts.push_back(pts.front());
  return {"untidy", std::move(pts)};
}

void BM_ValidatePolygon(benchmark::State& state) {
  const IntegerPolygon polygon{"comb", saw_tooth(static_cast<std::size_t>(state.range(0)))};
  for (auto _ : state) {
    auto v = nesting_geometry::validate_integer_polygon(polygon);
    if (!v.valid) state.SkipWithError("comb is not valid");
    benchmark::DoNotOptimize(v);
  }
  // Items are vertices, so the reported rate is comparable between the two sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValidatePolygon)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NormalizePolygon(benchmark::State& state) {
  const IntegerPolygon polygon = untidy(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto n = nesting_geometry::normalize_integer_polygon(polygon);
    // The count ties the timing to an input that needs every repair; a change to untidy that drops
    // one stops the run from reporting a time.
    if (!n || n->warnings.size() != 5) state.SkipWithError("normalisation did not make all five changes");
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(std::to_string(polygon.points.size()) + " input vertices");
  // The rate counts the vertices handed in, which are more than the benchmark argument.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(polygon.points.size()));
}
BENCHMARK(BM_NormalizePolygon)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

std::string svg_at_limits() {
  const auto comb = saw_tooth(100);
  std::string tooth;
  for (const auto& p : comb) tooth += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
  tooth.pop_back();
  std::string doc = "<svg viewBox='0 0 1000 1000' width='1000mm' height='1000mm'><g transform='translate(5,5)'>";
  // 10000 copies of a 100-vertex comb give exactly 1000000 vertices; one more polygon would pass
  // both limits.
  for (int i = 0; i < 10000; ++i) doc += "<polygon points='" + tooth + "'/>";
  return doc + "</g></svg>";
}

std::string dxf_near_limits() {
  const auto comb = saw_tooth(100);
  // Each group code and its value take a line of their own; the 70/1 pair marks the polyline as
  // closed.
  std::string entity = "0\nLWPOLYLINE\n8\n0\n70\n1\n";
  for (const auto& p : comb) entity += "10\n" + std::to_string(p.x) + "\n20\n" + std::to_string(p.y) + "\n";
  std::string doc = "9\n$INSUNITS\n70\n4\n";
  while (doc.size() + entity.size() + 6 <= 8388608) doc += entity;
  // This ending is the 6 bytes the loop condition keeps free, so the text never exceeds 8388608
  // bytes.
  return doc + "0\nEOF\n";
}

void BM_ImportDocument(benchmark::State& state, nesting_geometry::GeometryImportFormat format, std::string text) {
  const nesting_geometry::GeometryImportReviewRequest request{format, std::move(text), {10, 1}};
  std::size_t vertices = 0;
  for (auto _ : state) {
    auto review = nesting_geometry::import_polygon_document(request);
    if (!review) {
      state.SkipWithError(review.error().message().c_str());
      // A failed review has no contours to read, so the loop must end before the count below.
      break;
    }
    // Reset on every pass, so the label shows the vertices of one import and not their sum over
    // iterations.
    vertices = 0;
    for (const auto& c : review->contours) vertices += c.outer.size();
    benchmark::DoNotOptimize(review);
  }
  state.SetLabel(std::to_string(request.content.size()) + " bytes, " + std::to_string(vertices) + " vertices");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.content.size()));
}
// The document is built when the benchmark function is called, before its timed loop.
BENCHMARK_CAPTURE(BM_ImportDocument, svg_10000_polygons_1000000_vertices, nesting_geometry::GeometryImportFormat::SvgPolygon,
                  svg_at_limits())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportDocument, dxf_8MiB, nesting_geometry::GeometryImportFormat::DxfLwPolyline, dxf_near_limits())
    ->Unit(benchmark::kMillisecond);

void BM_ImportOneLargePolygon(benchmark::State& state) {
  std::string doc = "<svg><polygon points='";
  // 80000 comb points grow to 99430 with the repeats, midpoints and closing vertex, which stays
  // just under the 100000 allowed for one polygon.
  for (const auto& p : untidy(80000).points) doc += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
  doc += "'/></svg>";
  const nesting_geometry::GeometryImportReviewRequest request{nesting_geometry::GeometryImportFormat::SvgPolygon, doc, {1, 1}};
  for (auto _ : state) {
    auto review = nesting_geometry::import_polygon_document(request);
    if (!review) {
      state.SkipWithError(review.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(review);
  }
  state.SetLabel(std::to_string(doc.size()) + " bytes, one polygon of " + std::to_string(untidy(80000).points.size()) +
                 " vertices");
}
BENCHMARK(BM_ImportOneLargePolygon)->Unit(benchmark::kMillisecond);

}  // namespace
