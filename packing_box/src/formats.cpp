// The record layer's codecs instantiated for every box record (kept in this one unit), and the
// codec of the tagged support rule.
#include "packing_box/formats.hpp"

#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace packing_box {
namespace {

using platform::JsonErrc;
using platform::JsonError;
using platform::JsonStatus;

// The expected-type text shared by the streaming and the tree reader, so that both describe a
// wrong top-level type alike.
constexpr std::string_view kTagged = "internally tagged enum SupportPolicy";
constexpr std::string_view kPercentName = "minimum_area_percent";
// The length is counted without the mode tag, which is why the errors using this text report 0
// elements when only the tag is present.
constexpr std::string_view kPartialArray = "struct variant SupportPolicy::PartialBase with 1 element";

JsonError unknown_mode(std::string_view text) {
  return platform::EnumCodec<SupportMode>::unknown_variant(text);
}
JsonError unknown_percent_member(std::string_view key) {
  const std::string_view names[] = {kPercentName};
  return JsonError{JsonErrc::unknown_field, std::string(key), platform::expected_names_text(names, 1)};
}

// Reads from an already parsed value and reports the type as u8, matching the field that receives
// it.
JsonStatus read_percent_value(const JsonValue& v, std::uint8_t& out) {
  return platform::json_detail::read_integer_value(v, out, "u8");
}

// The variant's members once the tag is known; `members` in the order they were met.
JsonStatus finish_object(SupportMode mode, std::vector<std::pair<std::string, JsonValue>>& members,
                         SupportPolicy& out) {
  // Setting the percentage to 0 first leaves no stale value for modes that have none. It also
  // means out has been changed even when a later member fails.
  out = SupportPolicy{mode, 0};
  // Other modes carry no data, so members collected beside the tag are ignored without being
  // checked.
  if (mode != SupportMode::partial_base) return {};
  bool seen = false;
  // Members are judged in the order met, so the first bad one decides the error. An unknown key
  // before the percentage hides any problem with the percentage itself.
  for (auto& [key, value] : members) {
    if (key != kPercentName) return std::unexpected(unknown_percent_member(key));
    // The list can hold the same key twice, since the streaming reader appends each member it
    // meets; a second percentage is refused rather than overwriting the first.
    if (seen) return std::unexpected(JsonError{JsonErrc::duplicate_field, std::string(kPercentName)});
    if (auto s = read_percent_value(value, out.minimum_area_percent); !s) return s;
    seen = true;
  }
  // The percentage has no default: partial_base without it is an error, even though out already
  // holds 0.
  if (!seen) return std::unexpected(JsonError::missing_field(kPercentName));
  return {};
}

}  // namespace
}  // namespace packing_box

namespace platform {

using packing_box::SupportMode;
using packing_box::SupportPolicy;

// Accepts two shapes, an object with a mode key or an array led by the mode. With partial_base and
// 70, either shape gives a policy of partial_base and 70. Errors found after a token has been
// consumed are wrapped with the reader's position.
JsonStatus JsonCodec<SupportPolicy>::read(JsonReader& r, SupportPolicy& out) {
  const int c = r.peek();
  if (c == '{') {
    if (auto s = r.enter(); !s) return s;
    std::optional<SupportMode> mode;
    // The mode may come after the members that depend on it, so those are parsed into value trees
    // and held until the object ends. Repeated keys survive here for finish_object to detect.
    std::vector<std::pair<std::string, JsonValue>> members;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (key == "mode") {
        // Checked before the second value is read, so a repeated mode fails even if both values
        // agree.
        if (mode) return std::unexpected(r.positioned(JsonError{JsonErrc::duplicate_field, "mode"}));
        if (auto s = r.object_colon(); !s) return s;
        // Peeking picks a precise type error without consuming the value; an object and an array
        // are named explicitly, and the reader describes everything else that is not a string.
        const int v = r.peek();
        if (v == '{') return std::unexpected(r.positioned(JsonError::invalid_type("map", "a string")));
        if (v == '[') return std::unexpected(r.positioned(JsonError::invalid_type("sequence", "a string")));
        if (v != '"') return std::unexpected(r.invalid_type("a string"));
        std::string scratch;
        auto text = r.read_string(scratch);
        if (!text) return std::unexpected(text.error());
        auto m = enum_from_text<SupportMode>(*text);
        if (!m) return std::unexpected(r.positioned(packing_box::unknown_mode(*text)));
        mode = *m;
        continue;
      }
      // The key is only a view, so it is copied before the reader advances through the colon and
      // the value.
      std::string k(key);
      if (auto s = r.object_colon(); !s) return s;
      // The whole value is parsed even when the mode will ignore it, so malformed JSON in an
      // unused member still fails the read.
      auto value = read_json_value_tree(r);
      if (!value) return std::unexpected(value.error());
      members.emplace_back(std::move(k), std::move(*value));
    }
    // Leaving pairs with the enter above and happens before the checks on missing or unknown
    // members, so those errors carry a position after the object.
    r.leave();
    if (!mode) return std::unexpected(r.positioned(JsonError::missing_field("mode")));
    // finish_object knows nothing of the reader, so its errors get their position here.
    if (auto s = packing_box::finish_object(*mode, members, out); !s) return std::unexpected(r.positioned(s.error()));
    return {};
  }
  if (c == '[') {
    if (auto s = r.enter(); !s) return s;
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    // An empty array is reported as a missing mode rather than as a wrong length, the same as an
    // object without that key.
    if (!*more) return std::unexpected(r.positioned(JsonError::missing_field("mode")));
    SupportMode mode{};
    if (auto s = JsonCodec<SupportMode>::read(r, mode); !s) return s;
    out = SupportPolicy{mode, 0};
    if (mode == SupportMode::partial_base) {
      // The second element is requested only for partial_base; for other modes the next request is
      // the one that must find the end.
      more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(r.positioned(JsonError::invalid_length(0, packing_box::kPartialArray)));
      if (auto s = JsonCodec<std::uint8_t>::read(r, out.minimum_area_percent); !s) return s;
    }
    more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    // Unlike the object form, the array form refuses surplus data: a mode without a percentage
    // followed by a number is an error here, while an extra object member would be ignored.
    if (*more) {
      const std::uint64_t given = mode == SupportMode::partial_base ? 2 : 1;
      return std::unexpected(r.positioned(JsonError::invalid_length(given, "fewer elements in array")));
    }
    r.leave();
    return {};
  }
  // End of input is kept apart from a wrong type, so truncated text is reported as such.
  if (c == -1) return std::unexpected(r.peek_error(JsonErrc::eof_while_parsing_value));
  return std::unexpected(r.invalid_type(packing_box::kTagged));
}

// Tree counterpart of the streaming read, with the same two shapes. There is no text to point
// into, so errors carry no position. The value is taken over, and its members are moved out
// instead of copied.
JsonStatus JsonCodec<SupportPolicy>::read_value(JsonValue&& v, SupportPolicy& out) {
  if (v.is_object()) {
    auto& obj = v.get_ref<JsonValue::object_t&>();
    std::optional<SupportMode> mode;
    // Filled in key order rather than source order, so with several bad members the one reported
    // can differ from the streaming reader's choice.
    std::vector<std::pair<std::string, JsonValue>> members;
    for (auto& [key, value] : obj) {  // ascending key order
      if (key == "mode") {
        if (!value.is_string()) return std::unexpected(JsonError::invalid_type(describe_json_value(value), "a string"));
        auto m = enum_from_text<SupportMode>(value.get_ref<const std::string&>());
        if (!m) return std::unexpected(packing_box::unknown_mode(value.get_ref<const std::string&>()));
        mode = *m;
        continue;
      }
      // Moving the value leaves an emptied entry in the source object, which is fine as each entry
      // is visited once.
      members.emplace_back(key, std::move(value));
    }
    if (!mode) return std::unexpected(JsonError::missing_field("mode"));
    return packing_box::finish_object(*mode, members, out);
  }
  if (v.is_array()) {
    auto& arr = v.get_ref<JsonValue::array_t&>();
    if (arr.empty()) return std::unexpected(JsonError::missing_field("mode"));
    if (!arr[0].is_string()) return std::unexpected(JsonError::invalid_type(describe_json_value(arr[0]), "a string"));
    auto m = enum_from_text<SupportMode>(arr[0].get_ref<const std::string&>());
    if (!m) return std::unexpected(packing_box::unknown_mode(arr[0].get_ref<const std::string&>()));
    out = SupportPolicy{*m, 0};
    // Counts the elements the mode accounts for, tag included: 2 for partial_base and 1 otherwise.
    // Anything beyond that is an error.
    std::size_t used = 1;
    if (*m == SupportMode::partial_base) {
      if (arr.size() < 2) return std::unexpected(JsonError::invalid_length(0, packing_box::kPartialArray));
      if (auto s = packing_box::read_percent_value(arr[1], out.minimum_area_percent); !s) return s;
      used = 2;
    }
    if (arr.size() > used) return std::unexpected(JsonError::invalid_length(arr.size(), "fewer elements in array"));
    return {};
  }
  return std::unexpected(JsonError::invalid_type(describe_json_value(v), packing_box::kTagged));
}

// Writes the object form only, mode first. The array form is accepted on input but not produced
// here.
void JsonCodec<SupportPolicy>::write(JsonWriter& w, const SupportPolicy& v) {
  w.begin_object();
  w.key("mode");
  w.string(enum_text(v.mode));
  // The percentage is left out for other modes, so a value left in the field does not show up in
  // the output. The reader restores it as 0.
  if (v.mode == SupportMode::partial_base) {
    w.key(packing_box::kPercentName);
    w.u64(v.minimum_area_percent);
  }
  w.end_object();
}

// Must keep the same keys and the same condition as write, or the tree and the text form of one
// policy would disagree.
JsonValue JsonCodec<SupportPolicy>::to_value(const SupportPolicy& v) {
  JsonValue out = JsonValue::object();
  out["mode"] = std::string(enum_text(v.mode));
  if (v.mode == SupportMode::partial_base) {
    // Widened to a 64-bit unsigned number so the tree stores a plain integer, in line with the u64
    // call in write.
    out[std::string(packing_box::kPercentName)] = static_cast<std::uint64_t>(v.minimum_area_percent);
  }
  return out;
}

}  // namespace platform

namespace packing_box {

// Callers choose the read limits here, whereas the other text readers below pass none and rely on
// the platform's default.
JsonResult<BoxProject> read_box_project_json(std::string_view text, platform::JsonReadLimits limits) {
  return platform::read_json<BoxProject>(text, limits);
}
// This and the other value readers consume their argument; a caller that still needs the tree must
// pass a copy.
JsonResult<BoxProject> read_box_project_value(JsonValue value) {
  return platform::read_json_value<BoxProject>(std::move(value));
}
std::string write_box_project_json(const BoxProject& project) { return platform::to_json_text(project); }
// Writes into a writer the caller already holds, so a project can be embedded in a larger document
// without building a separate string.
void write_box_project_json(platform::JsonWriter& writer, const BoxProject& project) {
  platform::write_json(writer, project);
}
JsonValue box_project_to_json_value(const BoxProject& project) { return platform::to_json_value(project); }

JsonResult<SupportPolicy> read_support_policy_json(std::string_view text) {
  return platform::read_json<SupportPolicy>(text);
}
JsonResult<SupportPolicy> read_support_policy_value(JsonValue value) {
  return platform::read_json_value<SupportPolicy>(std::move(value));
}
JsonResult<Dimensions> read_dimensions_value(JsonValue value) {
  return platform::read_json_value<Dimensions>(std::move(value));
}
JsonResult<BoxItem> read_box_item_value(JsonValue value) { return platform::read_json_value<BoxItem>(std::move(value)); }
JsonResult<std::vector<BoxItem>> read_box_item_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<BoxItem>>(std::move(value));
}
JsonResult<ContainerType> read_container_type_value(JsonValue value) {
  return platform::read_json_value<ContainerType>(std::move(value));
}
JsonResult<std::vector<ContainerType>> read_container_type_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<ContainerType>>(std::move(value));
}
JsonResult<std::vector<BoxOrientation>> read_box_orientation_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<BoxOrientation>>(std::move(value));
}
JsonResult<BoxOrientation> json_value_to_box_orientation(JsonValue value) {
  return platform::read_json_value<BoxOrientation>(std::move(value));
}
JsonResult<BoxOrientation> json_read_box_orientation(std::string_view text) {
  return platform::read_json<BoxOrientation>(text);
}
// The optional inside the result separates two outcomes: a successful read with no entrance, and a
// failed read.
JsonResult<std::optional<EntranceFace>> json_value_to_box_entrance(JsonValue value) {
  return platform::read_json_value<std::optional<EntranceFace>>(std::move(value));
}
JsonResult<std::optional<EntranceFace>> json_read_box_entrance(std::string_view text) {
  return platform::read_json<std::optional<EntranceFace>>(text);
}

JsonResult<BoxResult> read_box_result_json(std::string_view text) { return platform::read_json<BoxResult>(text); }
JsonResult<BoxResult> read_box_result_value(JsonValue value) {
  return platform::read_json_value<BoxResult>(std::move(value));
}
// Emits the key together with the value, so the writer has to be inside an open object.
void json_write_box_result(platform::JsonWriter& writer, std::string_view key, const BoxResult& result) {
  platform::write_member(writer, key, result);
}
std::string write_box_result_json(const BoxResult& result) { return platform::to_json_text(result); }
JsonValue box_result_to_json_value(const BoxResult& result) { return platform::to_json_value(result); }

JsonResult<PackingMetrics> read_packing_metrics_json(std::string_view text) {
  return platform::read_json<PackingMetrics>(text);
}
JsonResult<PackingMetrics> read_packing_metrics_value(JsonValue value) {
  return platform::read_json_value<PackingMetrics>(std::move(value));
}
void json_write_packing_metrics(platform::JsonWriter& writer, const PackingMetrics& metrics) {
  platform::write_json(writer, metrics);
}
// Inserts under the fixed key metrics into a tree owned by the caller, who must not expect the
// metrics at the top level.
void write_packing_metrics_value(JsonValue& object, const PackingMetrics& metrics) {
  platform::json_value_map_insert(object, "metrics", metrics);
}

JsonResult<BoxJobResult> read_box_job_result_json(std::string_view text) {
  return platform::read_json<BoxJobResult>(text);
}
std::string write_box_job_result_json(const BoxJobResult& result) { return platform::to_json_text(result); }
// Uses the array text writer, not the to_json_text call of the function above, so pick between the
// two by the form the destination expects.
std::string write_box_job_result_stored_json(const BoxJobResult& result) {
  return platform::to_json_array_text_reusing(result);
}
JsonResult<PackingOutput> read_packing_output_json(std::string_view text) {
  return platform::read_json<PackingOutput>(text);
}
JsonResult<PackingProgress> read_packing_progress_json(std::string_view text) {
  return platform::read_json<PackingProgress>(text);
}
JsonResult<PackingSearchDiagnostics> read_packing_search_diagnostics_json(std::string_view text) {
  return platform::read_json<PackingSearchDiagnostics>(text);
}
// Despite its general name it writes a member with the fixed key search, not a bare value, so it
// too needs an open object.
void write_packing_search_diagnostics_json(platform::JsonWriter& writer, const PackingSearchDiagnostics& search) {
  platform::write_member(writer, "search", search);
}

// An absent run is a successful empty optional, while malformed input is an error; callers need to
// test both levels.
JsonResult<std::optional<BoxExternalRun>> read_box_external_run_json(std::string_view text) {
  return platform::read_json<std::optional<BoxExternalRun>>(text);
}
std::string write_box_external_run_json(const BoxExternalRun& run) { return platform::to_json_text(run); }
JsonValue box_external_run_to_json_value(const BoxExternalRun& run) { return platform::to_json_value(run); }

}  // namespace packing_box
