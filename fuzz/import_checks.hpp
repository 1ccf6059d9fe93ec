// Checks shared by the two shape-import fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "fuzz_support.hpp"
#include "nesting_geometry/import.hpp"

namespace brivane_fuzz {

// The remainder maps every byte to one of the eight entries: byte 11 gives 11 % 8 = 3, which is
// {254, 10}. That entry and {127, 5} are the same ratio, once unreduced and once reduced.
inline nesting_geometry::CoordinateScale scale_from_byte(std::uint8_t b) {
  constexpr nesting_geometry::CoordinateScale kScales[] = {{1, 1}, {10, 1}, {1, 2}, {254, 10}, {127, 5}, {3, 7},
                                                           {1000000, 1}, {0, 1}};
  return kScales[b % (sizeof kScales / sizeof kScales[0])];
}

using Read = std::expected<nesting_geometry::ParsedShapeDocument, nesting_geometry::GeometryImportError>;

// Both results are compared whole, so two refusals must also carry equal errors. After that only
// `first` needs checking.
inline void check_document(const Read& first, const Read& second) {
  require(first == second, "reading twice gives different answers");
  if (!first) {
    require(!first.error().message().empty(), "an error without a text");
    return;
  }
  require(!first->polygons.empty(), "a document without polygons was accepted");
  require(first->polygons.size() == first->source_identifiers.size(), "identifiers and polygons differ in number");
  std::uint64_t total = 0;
  // Indexing source_identifiers with the polygon index is in range only because the size check
  // above has already stopped the run on a mismatch.
  for (std::size_t i = 0; i < first->polygons.size(); ++i) {
    require(first->polygons[i].id == first->source_identifiers[i], "identifier out of order");
    require(first->polygons[i].points.size() <= nesting_geometry::ImportLimits{}.max_vertices_per_polygon,
            "polygon beyond the vertex limit");
    total += first->polygons[i].points.size();
  }
  require(total <= nesting_geometry::ImportLimits{}.max_total_vertices, "document beyond the vertex limit");
  require(first->polygons.size() <= nesting_geometry::ImportLimits{}.max_polygons, "document beyond the polygon limit");
  // The validator's sweep must find a self-intersection exactly when some pair of non-adjacent
  // edges meets (the all-pairs rule), whatever the coordinates.
  for (const auto& p : first->polygons) {
    // The pair loop grows with the square of the vertex count: 300 vertices already mean 44,550
    // non-adjacent pairs. Larger polygons skip only this comparison; their limits were checked
    // above.
    if (p.points.size() > 300) continue;
    const auto& v = p.points;
    const std::size_t n = v.size();
    bool pairs_meet = false;
    for (std::size_t i = 0; i < n && n >= 3 && !pairs_meet; ++i) {
      for (std::size_t j = i + 1; j < n && !pairs_meet; ++j) {
        // Neighbouring edges share an endpoint and would always meet. Edges 0 and n - 1 are
        // neighbours too, through v[0]. A triangle therefore has no pair to test, and a
        // quadrilateral has two: 0 with 2, and 1 with 3.
        if (j == i + 1 || (i == 0 && j == n - 1)) continue;
        // The remainder closes the outline: edge n - 1 runs from the last vertex back to v[0].
        pairs_meet = nesting_geometry::segments_intersect(v[i], v[(i + 1) % n], v[j], v[(j + 1) % n]);
      }
    }
    const auto errors = nesting_geometry::validate_integer_polygon(p).errors;
    // Only the last error is looked at, so this relies on the validator adding the
    // self-intersection text after its other errors. A new error appended behind it would make the
    // two rules seem to disagree.
    const bool swept = !errors.empty() && errors.back() == nesting_geometry::kPolygonSelfIntersects;
    require(swept == pairs_meet, "the edge sweep and the all-pairs rule disagree", p.id);
  }
  if (first->svg_view_box) {
    require(first->svg_view_box->width > 0 && first->svg_view_box->height > 0, "view box without area");
  }
}

// True when the import succeeded (and its contours are canonical).
inline bool check_review(const nesting_geometry::ParsedShapeDocument& doc,
                         const std::expected<nesting_geometry::GeometryImportReview, nesting_geometry::GeometryImportError>& review) {
  using namespace nesting_geometry;
  // A refusal is an accepted outcome as long as it has a text; the false result only keeps the
  // input out of the imported stage.
  if (!review) {
    require(!review.error().message().empty(), "an import error without a text");
    return false;
  }
  require(review->contours.size() == doc.polygons.size(), "a contour per polygon");
  require(review->record.polygon_warnings.size() == doc.polygons.size(), "a warning entry per polygon");
  require(review->record.source_identifiers == doc.source_identifiers, "identifiers changed");
  for (const auto& c : review->contours) {
    const IntegerPolygon p{c.source_id, c.outer};
    require(validate_integer_polygon(p).valid, "an imported contour is not valid");
    require(check_polygon_geometry(p).has_value(), "an imported contour fails the precheck");
    require(signed_area_twice(p.points) > 0, "an imported contour is not counter-clockwise");
    const auto box = bounds_of(p.points);
    require(box.min_x == 0 && box.min_y == 0, "an imported contour is not at the origin");
    for (const auto& v : p.points) {
      // Lowest means smallest x, with y deciding ties. If the first vertex is (0, 2), then (0, 5)
      // and (1, 0) pass but (0, 1) fails.
      require(v.x > p.points[0].x || (v.x == p.points[0].x && v.y >= p.points[0].y), "first vertex is not the lowest");
    }
    // Normalising must leave a canonical contour as it is: same identifier, same points in the
    // same order, and no warning.
    auto again = normalize_integer_polygon(p);
    require(again.has_value() && again->polygon == p && again->warnings.empty(), "normalising again changes a contour");
  }
  return true;
}

// One input of a shape-import target: the first byte picks the scale, the rest is the document,
// read twice by `read` and then imported as `format`.
enum ImportStage : std::size_t { kImportInput, kImportRead, kImported };

// Call it once, from the target's initializer: a stage without a name is left out of the printout,
// and each call may register another printout at exit.
inline void name_import_stages() {
  auto& s = Stages::get();
  s.name(kImportInput, "input");
  s.name(kImportRead, "read");
  s.name(kImported, "imported");
  Stages::print_at_exit();
}

template <class Reader>
void fuzz_import(const std::uint8_t* data, std::size_t size, Reader read,
                 nesting_geometry::GeometryImportFormat format) {
  Stages::get().reach(kImportInput);
  // An empty input has no scale byte, so data[0] must not be read. It is still counted as an
  // input, since the counter is raised first.
  if (size == 0) return;
  const auto scale = scale_from_byte(data[0]);
  const std::string text(as_text(data + 1, size - 1));
  const auto doc = read(text, nesting_geometry::ImportLimits{});
  check_document(doc, read(text, nesting_geometry::ImportLimits{}));
  if (!doc) return;
  Stages::get().reach(kImportRead);
  // The import gets the text rather than `doc` and so reads it for itself; check_review then holds
  // its contours and identifiers against the separate reading in `doc`.
  const auto review = nesting_geometry::import_polygon_document({format, text, scale});
  if (check_review(*doc, review)) Stages::get().reach(kImported);
}

}  // namespace brivane_fuzz
