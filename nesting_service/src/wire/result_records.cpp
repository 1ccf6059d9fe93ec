// The shared result records and enumeration readers, over the record layer's codecs.
#include "nesting_service/wire/result_records.hpp"

#include "platform/json.hpp"

namespace nesting_service::wire {

namespace {

// The tag of an internally tagged record: a plain JSON string, named "variant identifier" when
// anything else stands there.
template <platform::JsonEnumeration E>
struct PlainTextEnumCodec {
  // Used in the type errors of both read and read_value, so text and parsed input report the same
  // expectation.
  static constexpr std::string_view expected = "variant identifier";
  static platform::JsonStatus read(platform::JsonReader& r, E& out) {
    // Looking at the next character first lets a number, object or null be refused with this
    // codec's own wording, before any of it is read as a string.
    if (r.peek() != '"') return std::unexpected(r.invalid_type(expected));
    // Lends read_string storage for the text, and must stay alive until *s has been used for the
    // lookup and for the error below.
    std::string scratch;
    auto s = r.read_string(scratch);
    if (!s) return std::unexpected(s.error());
    auto v = platform::enum_from_text<E>(*s);
    // A proper string that names no variant is a different failure from a wrong JSON type. The
    // position is added here because unknown_variant is given only the text.
    if (!v) return std::unexpected(r.positioned(platform::EnumCodec<E>::unknown_variant(*s)));
    out = *v;
    return {};
  }
  // Follows the same two checks as read, without positions since no reader exists. out is assigned
  // only on success.
  static platform::JsonStatus read_value(platform::JsonValue&& v, E& out) {
    if (!v.is_string()) {
      return std::unexpected(platform::JsonError::invalid_type(platform::describe_json_value(v), expected));
    }
    // The string is borrowed from v and not copied, which holds as long as v is left unmoved until
    // the error text has been built.
    auto e = platform::enum_from_text<E>(v.get_ref<const std::string&>());
    if (!e) return std::unexpected(platform::EnumCodec<E>::unknown_variant(v.get_ref<const std::string&>()));
    out = *e;
    return {};
  }
};

}  // namespace

platform::JsonResult<Validation> read_validation_json(std::string_view text) {
  return platform::read_json<Validation>(text);
}
platform::JsonResult<Validation> read_validation_value(platform::JsonValue value) {
  return platform::read_json_value<Validation>(std::move(value));
}
void write_validation_field(platform::JsonWriter& writer, const Validation& validation) {
  // The key is fixed, so an object that uses this function must not write "validation" a second
  // time.
  platform::write_member(writer, "validation", validation);
}

platform::JsonResult<ProblemFamily> read_problem_family_json(std::string_view text) {
  return platform::read_json<ProblemFamily>(text);
}
platform::JsonResult<GeometryMode> read_geometry_mode_json(std::string_view text) {
  return platform::read_json<GeometryMode>(text);
}
platform::JsonResult<OptimalityPolicy> read_optimality_policy_json(std::string_view text) {
  return platform::read_json<OptimalityPolicy>(text);
}
platform::JsonResult<IrregularSearchStatus> read_irregular_search_status_json(std::string_view text) {
  return platform::read_json<IrregularSearchStatus>(text);
}
platform::JsonResult<ExternalOracleKind> read_external_oracle_kind_json(std::string_view text) {
  return platform::read_json<ExternalOracleKind>(text);
}
platform::JsonResult<BoxOrientation> read_box_orientation_json(std::string_view text) {
  return platform::read_json<BoxOrientation>(text);
}
platform::JsonResult<RandomFactoryPreset> read_random_factory_preset_json(std::string_view text) {
  return platform::read_json<RandomFactoryPreset>(text);
}

// Drives the reader by hand, unlike the enumeration readers above, because the kind must go
// through PlainTextEnumCodec and its "variant identifier" wording instead of the type's default
// codec.
platform::JsonResult<NormalizationWarningKind> read_normalization_warning_kind_json(std::string_view text) {
  platform::JsonReader r(text);
  NormalizationWarningKind out{};
  if (auto s = PlainTextEnumCodec<NormalizationWarningKind>::read(r, out); !s) return std::unexpected(s.error());
  // The codec stops after the string, so this step is what checks the rest of the input; without
  // it, text following a valid kind would go unnoticed.
  if (auto s = r.finish(); !s) return std::unexpected(s.error());
  return out;
}
// Uses the same codec as the text reader, so both accept the same names and differ only in whether
// errors carry a position.
platform::JsonResult<NormalizationWarningKind> read_normalization_warning_kind_value(platform::JsonValue value) {
  NormalizationWarningKind out{};
  if (auto s = PlainTextEnumCodec<NormalizationWarningKind>::read_value(std::move(value), out); !s) {
    return std::unexpected(s.error());
  }
  return out;
}

platform::JsonResult<PrimaryObjectiveLowerBound> read_primary_lower_bound_json(std::string_view text) {
  return platform::read_json<PrimaryObjectiveLowerBound>(text);
}
platform::JsonResult<ExternalOracleEvidence> read_external_oracle_evidence_json(std::string_view text) {
  return platform::read_json<ExternalOracleEvidence>(text);
}
// Success with an empty optional means there is no proof, which callers must keep apart from a
// failed read.
platform::JsonResult<std::optional<ExternalProof>> read_external_proof_json(std::string_view text) {
  return platform::read_json<std::optional<ExternalProof>>(text);
}

// The codec writes only the value, so the key goes first and the caller must have an object open.
// The area is passed at its full 128 bits and is not narrowed on the way.
void write_doubled_area_field(platform::JsonWriter& writer, std::string_view key, platform::u128 area) {
  writer.key(key);
  platform::U128TextCodec::write(writer, area);
}
void write_adapter_diagnostics_json(platform::JsonWriter& writer, const AdapterDiagnostics& diagnostics) {
  // Takes no key, and the function it calls writes a field and not a bare value, so the writer
  // must be inside an object even though the name here does not say so.
  nesting_core::json_write_adapter_diagnostics_field(writer, diagnostics);
}
// The key is in snake case, unlike camel-case argument keys such as "wasteOptimization"; changing
// it would change the output that readers look up.
void write_grain_direction_field(platform::JsonWriter& writer, GrainDirection grain) {
  platform::write_member(writer, "grain_direction", grain);
}
void write_json_value_field(platform::JsonWriter& writer, std::string_view key, const platform::JsonValue& value) {
  platform::write_member(writer, key, value);
}

}  // namespace nesting_service::wire
