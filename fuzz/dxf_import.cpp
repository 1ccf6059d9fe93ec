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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivane_fuzz::name_import_stages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brivane_fuzz::fuzz_import(data, size, nesting_geometry::read_dxf_lwpolylines,
                          nesting_geometry::GeometryImportFormat::DxfLwPolyline);
  return 0;
}
