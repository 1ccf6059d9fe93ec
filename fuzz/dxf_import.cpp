// The DXF polyline import: any text, read and scaled as the import review does. The first byte
// picks the scale from a few exact ratios. Reading twice gives the same answer; the validator's
// edge sweep agrees with the all-pairs rule on every polygon read; a document that
// reads has one identifier per polygon; an import that succeeds returns canonical contours
// (valid, counter-clockwise, bounding box at the origin, lowest vertex first).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "import_checks.hpp"
#include "nesting_geometry/import.hpp"

namespace {
enum Stage : std::size_t { kInput, kRead, kImported };
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto& s = brivane_fuzz::Stages::get();
  s.name(kInput, "input");
  s.name(kRead, "read");
  s.name(kImported, "imported");
  brivane_fuzz::Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brivane_fuzz::Stages::get().reach(kInput);
  if (size == 0) return 0;
  const auto scale = brivane_fuzz::scale_from_byte(data[0]);
  const std::string text(brivane_fuzz::as_text(data + 1, size - 1));
  const auto doc = nesting_geometry::read_dxf_lwpolylines(text, nesting_geometry::ImportLimits{});
  brivane_fuzz::check_document(doc, nesting_geometry::read_dxf_lwpolylines(text, nesting_geometry::ImportLimits{}));
  if (!doc) return 0;
  brivane_fuzz::Stages::get().reach(kRead);
  const auto review = nesting_geometry::import_polygon_document(
      {nesting_geometry::GeometryImportFormat::DxfLwPolyline, text, scale});
  if (brivane_fuzz::check_review(*doc, review)) brivane_fuzz::Stages::get().reach(kImported);
  return 0;
}
