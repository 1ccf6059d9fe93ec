// A TreePacker certificate as it arrives from outside, read against one fixed small order: the
// reader must answer every text with a result or an error, never hang or exhaust memory, and a
// result it accepts must pass the result validator.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "platform/json_value.hpp"

namespace {

using namespace nesting_irregular;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

enum Stage : std::size_t { kInput, kParsed, kConverted };

const IrregularNestingProject& fixed_order() {
  static const IrregularNestingProject order = [] {
    IrregularNestingProject p;
    p.id = "cert";
    p.unit = "mm";
    p.kerf = 1;
    p.item_boundary_clearance = 1;
    StockSheetType s;
    s.id = "S";
    s.width = 300;
    s.height = 200;
    s.margins = {5, 5, 5, 5};
    p.stock.push_back(s);
    IrregularPartType a;
    a.id = "a";
    a.geometry = PolygonGeometry{{{0, 0}, {60, 0}, {60, 40}, {0, 40}}, {}};
    a.allowed_orientations = {{0, 0}, {1, 90000}};
    a.quantity = 2;
    IrregularPartType t;
    t.id = "t";
    t.geometry = PolygonGeometry{{{0, 0}, {50, 0}, {0, 30}}, {}};
    t.allowed_orientations = {{0, 0}, {1, 180000}};
    t.quantity = 1;
    p.parts = {a, t};
    return p;
  }();
  return order;
}

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR("")

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kParsed, "parsed");
  s.name(kConverted, "converted");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  auto value = platform::parse_json_value(brivane_fuzz::as_text(data, size));
  if (!value) return 0;
  Stages::get().reach(kParsed);
  auto out = read_treepacker_irregular_certificate(fixed_order(), *value);
  if (!out) {
    require(!out.error().message().empty(), "refusal without a message");
    return 0;
  }
  Stages::get().reach(kConverted);
  require(out->result.validation.valid, "accepted certificate carries a failed validation");
  require(validate_irregular_result(fixed_order(), out->result).valid, "result validator refuses a converted certificate");
  return 0;
}
