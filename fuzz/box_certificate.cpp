// The external box solver's certificate: an order and a certificate text joined by a line "---",
// or a certificate alone, read against a fixed order of two box types and two container types
// (so that most inputs reach the certificate reader). A valid order's certificate is either
// refused with a text or read into a packing that passes the geometric check and survives its
// own text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "packing_box/external.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/validate.hpp"

namespace {

using namespace packing_box;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

enum Stage : std::size_t { kInput, kOrder, kAccepted };

constexpr std::string_view kSeparator = "\n---\n";

constexpr std::string_view kFixedOrder =
    R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"fixed","entrance":"x_max",)"
    R"("support":{"mode":"partial_base","minimum_area_percent":60},)"
    R"("items":[{"id":"a","label":"A","dimensions":[400,300,200],"quantity":6,"weight_grams":1000,"orientations":["xyz","zyx"]},)"
    R"({"id":"b","label":"B","dimensions":[100,100,100],"quantity":4,"weight_grams":10,"orientations":["xyz","yxz","zyx","yzx","xzy","zxy"]}],)"
    R"("containers":[{"id":"c","dimensions":[1200,800,1000],"quantity":3,"cost_micros":5,"max_weight_grams":4000},)"
    R"({"id":"d","dimensions":[400,300,400],"quantity":2,"cost_micros":1,"max_weight_grams":100000}]})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kOrder, "valid order");
  s.name(kAccepted, "accepted");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  const std::string_view input = brivane_fuzz::as_text(data, size);
  const std::size_t cut = input.find(kSeparator);
  const std::string_view order_text = cut == std::string_view::npos ? kFixedOrder : input.substr(0, cut);
  const std::string_view certificate = cut == std::string_view::npos ? input : input.substr(cut + kSeparator.size());
  auto order = read_box_project_json(order_text, {platform::kMaxOutsideDocumentBytes});
  if (!order || !validate_box_project(*order).valid) return 0;
  Stages::get().reach(kOrder);
  auto result = read_treepacker_box_certificate(*order, certificate);
  if (!result) {
    require(!result.error().message().empty(), "refusal without a text");
    return 0;
  }
  Stages::get().reach(kAccepted);
  require(result->algorithm == "treepacker_box", "certificate result under another name");
  require(validate_box_result(*order, *result, false).valid, "accepted certificate fails the geometric check");
  require(result->complete == result->unplaced.empty(), "completion flag disagrees with the unplaced copies");
  auto back = read_box_result_json(write_box_result_json(*result));
  require(back.has_value() && *back == *result, "certificate result does not survive its text");
  return 0;
}
