// The shared result records: validation outcomes, header enumerations, optimality certificate,
// oracle evidence, enumeration readers and the shared member writers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nesting_service/wire/result_records.hpp"
#include "platform/json.hpp"
#include "reading_outcome.hpp"

namespace wire = nesting_service::wire;
using platform::JsonResult;

namespace {

using wire_test::outcome;

// One table row drives one read and one comparison. The pointers are not owned, so each text must
// outlive the table: string literals do, and so does a namespace-scope string whose c_str() is
// taken.
struct Row {
  const char* name;
  // The stored closures have different types, one for each reader they wrap; type erasure lets
  // readers of reports, enumerations and certificates share one table.
  std::function<std::string(std::string_view)> read;
  const char* input;
  // One exact string covers both outcomes. A successful read yields "ok" whatever value it
  // produced, so the values themselves are compared separately in ValuesThatWereRead.
  const char* expected;  // "ok" or the refusal's text
};

// Adapts a function that reads JSON text into the table's text-to-outcome form. The function is
// captured by value because the returned closure lives in a namespace-scope constant, long after
// this call has ended.
std::function<std::string(std::string_view)> text_reader(auto fn) {
  return [fn](std::string_view text) { return outcome(fn(text)); };
}
// The tree counterpart of text_reader: it parses first and then reads T from the value tree. The
// two paths can refuse the same input with different texts, so several rows repeat an input for
// both.
template <class T>
std::function<std::string(std::string_view)> value_reader() {
  // Nothing is captured; the record type is fixed by the template argument alone, so callers have
  // to spell it out.
  return [](std::string_view text) {
    auto tree = platform::parse_json_value(text);
    // The prefix keeps malformed JSON apart from a record's refusal. No expected text in the table
    // starts with it, so a typo in a row's input cannot pass as the refusal that the row is meant
    // to show.
    if (!tree) return "unparsable: " + tree.error().message();
    // The tree is moved into the reader because nothing here needs it after the read.
    return outcome(platform::read_json_value<T>(std::move(*tree)));
  };
}

// The report and validation readers take the same two members but treat extra keys differently:
// with "note":1 added, the report read succeeds and the validation read is refused. Both rows must
// stay to hold that difference.
const auto kReport = text_reader(nesting_core::read_validation_report_json);
const auto kReportValue = value_reader<wire::ValidationReport>();
const auto kValidation = text_reader(wire::read_validation_json);
const auto kValidationValue = value_reader<wire::Validation>();
const auto kMode = text_reader(wire::read_geometry_mode_json);
const auto kModeValue = value_reader<wire::GeometryMode>();
const auto kFamily = text_reader(wire::read_problem_family_json);
const auto kFamilyValue = value_reader<wire::ProblemFamily>();
const auto kCertificate = text_reader(nesting_core::read_optimality_certificate_json);
const auto kBound = text_reader(wire::read_primary_lower_bound_json);
const auto kPolicy = text_reader(wire::read_optimality_policy_json);
const auto kStatus = text_reader(wire::read_irregular_search_status_json);
const auto kEvidence = text_reader(wire::read_external_oracle_evidence_json);
// This reader yields an optional inside its result, so the text null is a successful read with no
// proof in it, and its row expects "ok".
const auto kProof = text_reader(wire::read_external_proof_json);
const auto kKind = text_reader(wire::read_external_oracle_kind_json);
const auto kOrientation = text_reader(wire::read_box_orientation_json);
const auto kPreset = text_reader(wire::read_random_factory_preset_json);
const auto kWarningKind = text_reader(wire::read_normalization_warning_kind_json);
// Calls the named tree reader directly instead of going through read_json_value. The parse result
// is dereferenced at once, so the inputs of its rows must be well-formed JSON.
const auto kWarningKindValue = [](std::string_view text) {
  return outcome(wire::read_normalization_warning_kind_value(*platform::parse_json_value(text)));
};

// Serves as reader input and also as the exact text the writer must produce, so key order and the
// lack of spaces matter. The numbers run from 1 to 5 without repeats, so two swapped number fields
// would show up in the comparison.
constexpr const char* kCert =
    R"({"full_objective_certified":true,"policy":"budget_only","primary_lower_bound":{"certifiable":true,)"
    R"("required_part_area":1,"material_cost_micros":2,"used_sheet_count":3,"cost_granularity_micros":4},)"
    R"("primary_objective_certified":false,"search_terminated_early":true,"first_certified_adapter_evaluation":5})";
// The same bound object that is embedded in the full certificate above. It is spliced into inputs
// and into an expected output, so it too has to keep the writer's key order and spacing.
constexpr const char* kBoundText =
    R"({"certifiable":true,"required_part_area":1,"material_cost_micros":2,"used_sheet_count":3,"cost_granularity_micros":4})";

// Joined at run time, so it has to be a string object; at namespace scope it keeps its buffer
// alive while the table holds a pointer into it. The other optional members are left out as well,
// yet the refusal names only the primary flag, because those two have defaults.
const std::string kCertWithoutPrimaryFlag =
    std::string(R"({"policy":"budget_only","search_terminated_early":true,"primary_lower_bound":)") + kBoundText + "}";

// When several members are missing, the refusal names the first required one in declaration order:
// the evidence row with only "oracle" and "imported_candidates" lacks both "kind" and
// "rejected_candidates" and is refused for "kind". The expected texts show no position, though the
// text readers' own messages end with one.
TEST(ResultRecordReaders, QuotedTexts) {
  // Arrays fill members by position, and a short one is refused with the count reached at the
  // first slot that cannot be defaulted. The certificate's first member has a default, so "[]"
  // gets past slot 0 and reports length 1. Certificates and evidence need even their last nullable
  // slot, hence "invalid length 5", while a proof may stop after its status.
  const Row rows[] = {
      // Validation outcomes.
      {"passed check", kReport, R"({"valid":true,"errors":[]})", "ok"},
      {"failed check as array", kReport, R"([false,["a","b"]])", "ok"},
      {"no errors key", kReport, R"({"valid":true})", "missing field `errors`"},
      {"no valid key", kReport, R"({"errors":[]})", "missing field `valid`"},
      {"empty object", kReport, R"({})", "missing field `valid`"},
      {"short array report", kReport, "[true]", "invalid length 1, expected struct ValidationReport with 2 elements"},
      {"short array validation", kValidation, "[true]", "invalid length 1, expected struct Validation with 2 elements"},
      {"unknown key skipped", kReport, R"({"valid":true,"errors":[],"note":1})", "ok"},
      {"unknown key refused", kValidation, R"({"valid":true,"errors":[],"note":1})",
       "unknown field `note`, expected `valid` or `errors`"},
      {"unknown key refused in a tree", kValidationValue, R"({"valid":true,"errors":[],"note":1})",
       "unknown field `note`, expected `valid` or `errors`"},
      {"repeated key", kReport, R"({"valid":true,"valid":false,"errors":[]})", "duplicate field `valid`"},
      {"repeated key validation", kValidation, R"({"valid":true,"valid":false,"errors":[]})",
       "duplicate field `valid`"},
      {"long array in a tree", kReportValue, R"([true,[],1])", "invalid length 3, expected fewer elements in array"},
      {"report as text", kReportValue, R"("valid")", "invalid type: string \"valid\", expected struct ValidationReport"},
      {"errors not texts", kValidation, R"({"valid":false,"errors":[1]})", "invalid type: integer `1`, expected a string"},
      // Header enumerations.
      {"mode text", kMode, R"("irregular")", "ok"},
      {"mode object", kMode, R"({"irregular":null})", "ok"},
      {"mode object in a tree", kModeValue, R"({"irregular":null})", "ok"},
      {"mode object with a value", kMode, R"({"irregular":1})", "invalid type: integer `1`, expected unit"},
      {"mode object with a value in a tree", kModeValue, R"({"irregular":1})", "invalid type: integer `1`, expected unit"},
      {"mode object with two keys in a tree", kModeValue, R"({"irregular":null,"rectangular":null})",
       "invalid value: map, expected map with a single key"},
      {"mode empty object in a tree", kModeValue, R"({})", "invalid value: map, expected map with a single key"},
      {"mode number in a tree", kModeValue, R"(1)", "invalid type: integer `1`, expected string or map"},
      {"mode capital letter", kMode, R"("Irregular")", "unknown variant `Irregular`, expected `rectangular` or `irregular`"},
      {"family outside the four", kFamily, R"("sheet_3d")",
       "unknown variant `sheet_3d`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"},
      {"family object in a tree", kFamilyValue, R"({"box_stacks_3d":null})", "ok"},
      // Optimality certificate.
      {"certificate", kCertificate, kCert, "ok"},
      {"certificate without policy", kCertificate, R"({"primary_objective_certified":true})", "missing field `policy`"},
      {"certificate without bound", kCertificate, R"({"policy":"budget_only","search_terminated_early":true})",
       "missing field `primary_lower_bound`"},
      {"certificate without primary flag", kCertificate,
       kCertWithoutPrimaryFlag.c_str(),
       "missing field `primary_objective_certified`"},
      {"certificate of five elements", kCertificate, R"([false,"budget_only",[true,1,2,3,4],true,true])",
       "invalid length 5, expected struct NestingOptimalityCertificate with 6 elements"},
      {"empty certificate array", kCertificate, "[]",
       "invalid length 1, expected struct NestingOptimalityCertificate with 6 elements"},
      {"certificate of six elements", kCertificate, R"([false,"budget_only",[true,1,2,3,4],true,true,null])", "ok"},
      {"bound without granularity", kBound,
       R"({"certifiable":true,"required_part_area":1,"material_cost_micros":2,"used_sheet_count":3})",
       "missing field `cost_granularity_micros`"},
      {"bound empty", kBound, R"({})", "missing field `certifiable`"},
      {"bound short array", kBound, R"([true,1])", "invalid length 2, expected struct PrimaryObjectiveLowerBound with 5 elements"},
      {"bound negative", kBound,
       R"({"certifiable":true,"required_part_area":-1,"material_cost_micros":2,"used_sheet_count":3,"cost_granularity_micros":4})",
       "invalid value: integer `-1`, expected u64"},
      {"bound fraction", kBound,
       R"({"certifiable":true,"required_part_area":1.5,"material_cost_micros":2,"used_sheet_count":3,"cost_granularity_micros":4})",
       "invalid type: floating point `1.5`, expected u64"},
      {"policy unknown", kPolicy, R"("certified")",
       "unknown variant `certified`, expected `budget_only` or `certified_primary_objective`"},
      {"policy object", kPolicy, R"({"budget_only":null})", "ok"},
      {"search status unknown", kStatus, R"("certified")",
       "unknown variant `certified`, expected `best_known` or `certified_primary_and_waste`"},
      {"search status object", kStatus, R"({"certified_primary_and_waste":null})", "ok"},
      // Oracle evidence.
      {"evidence of four keys", kEvidence, R"({"oracle":"treepacker","kind":"tree_packer","imported_candidates":1,"rejected_candidates":2})",
       "ok"},
      {"evidence empty", kEvidence, R"({})", "missing field `oracle`"},
      {"evidence without kind", kEvidence, R"({"oracle":"o","imported_candidates":1})", "missing field `kind`"},
      {"evidence without imported", kEvidence, R"({"oracle":"o","kind":"tree_packer","rejected_candidates":1})",
       "missing field `imported_candidates`"},
      {"evidence without rejected", kEvidence, R"({"oracle":"o","kind":"tree_packer","imported_candidates":1})",
       "missing field `rejected_candidates`"},
      {"evidence of five elements", kEvidence, R"(["o","tree_packer",1,2,null])",
       "invalid length 5, expected struct ExternalOracleEvidence with 6 elements"},
      {"evidence of six elements", kEvidence, R"(["o","cp_sat_no_overlap2d",1,2,["OPTIMAL"],"boom"])", "ok"},
      {"kind with underscore", kKind, R"("cp_sat_no_overlap_2d")",
       "unknown variant `cp_sat_no_overlap_2d`, expected `tree_packer` or `cp_sat_no_overlap2d`"},
      {"kind object", kKind, R"({"cp_sat_no_overlap2d":null})", "ok"},
      {"proof null", kProof, "null", "ok"},
      {"proof status only", kProof, R"(["OPTIMAL"])", "ok"},
      {"proof empty array", kProof, "[]", "invalid length 0, expected struct ExternalProof with 3 elements"},
      {"proof without status", kProof, R"({"lower_bound_sheets":1})", "missing field `status`"},
      // Enumerations of order and result records.
      {"orientation object", kOrientation, R"({"zxy":null})", "ok"},
      {"orientation unknown", kOrientation, R"("XYZ")",
       "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`"},
      {"preset object", kPreset, R"({"large":null})", "ok"},
      {"preset unknown", kPreset, R"("Large")", "unknown variant `Large`, expected one of `small`, `medium`, `large`"},
      {"warning kind text", kWarningKind, R"("winding_reversed")", "ok"},
      {"warning kind object", kWarningKind, R"({"winding_reversed":null})", "invalid type: map, expected variant identifier"},
      {"warning kind object in a tree", kWarningKindValue, R"({"winding_reversed":null})",
       "invalid type: map, expected variant identifier"},
      {"warning kind number", kWarningKind, "1", "invalid type: integer `1`, expected variant identifier"},
      {"warning kind unknown", kWarningKind, R"("closing_vertex")",
       "unknown variant `closing_vertex`, expected one of `closing_vertex_removed`, "
       "`duplicate_adjacent_vertices_removed`, `collinear_vertices_removed`, `winding_reversed`, `origin_translated`"},
      {"warning kind unknown in a tree", kWarningKindValue, R"("Winding_reversed")",
       "unknown variant `Winding_reversed`, expected one of `closing_vertex_removed`, "
       "`duplicate_adjacent_vertices_removed`, `collinear_vertices_removed`, `winding_reversed`, `origin_translated`"},
  };
  // The comparison is an EXPECT, so a mismatch does not end the loop and one run reports each row
  // that differs.
  for (const Row& row : rows) {
    // All rows fail at the same source line; the trace adds the row's name so that the failing
    // case can be found.
    SCOPED_TRACE(row.name);
    // The left side is a std::string, so the comparison is by content and not by pointer.
    EXPECT_EQ(row.read(row.input), row.expected);
  }
}

// The same refusal is produced from text and from a tree. Only the text form can point at a place
// in the input, so the position has to be absent for the tree.
TEST(ResultRecordReaders, TextRefusalsCarryTheirPosition) {
  auto v = wire::read_validation_json(R"({"valid":true,"errors":[],"note":1})");
  ASSERT_FALSE(v);
  // Searching backwards from index 0 can match only at the start, which makes this a prefix test.
  // The column number stays out of the expectation.
  EXPECT_EQ(v.error().message().rfind("unknown field `note`, expected `valid` or `errors` at line 1 column ", 0), 0u);
  auto tree = platform::parse_json_value(R"({"valid":true,"errors":[],"note":1})");
  // The input is valid JSON, so the parse succeeds and the refusal comes from the record reader,
  // which has only the tree to work with.
  auto from_tree = wire::read_validation_value(std::move(*tree));
  ASSERT_FALSE(from_tree);
  EXPECT_FALSE(from_tree.error().has_position());
}

// The table can tell only success from refusal; here the values are compared, including those read
// from the array form and from the single-key object form.
TEST(ResultRecordReaders, ValuesThatWereRead) {
  auto failed = wire::read_validation_json(R"([false,["a","b"]])");
  // Stops the test on a failed read, because the next line dereferences the result.
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (wire::Validation{false, {"a", "b"}}));
  EXPECT_EQ(*wire::read_geometry_mode_json(R"({"irregular":null})"), wire::GeometryMode::irregular);
  EXPECT_EQ(*wire::read_box_orientation_json(R"({"zxy":null})"), wire::BoxOrientation::zxy);
  // The casts pin the enumerators' numbers, which follow the order in the refusal texts counted
  // from 0: "zxy" is the sixth orientation and gives 5, "medium" the second preset and gives 1,
  // "origin_translated" the fifth warning kind and gives 4. Reordering an enumeration breaks these
  // lines.
  EXPECT_EQ(static_cast<int>(*wire::read_box_orientation_json(R"("zxy")")), 5);
  EXPECT_EQ(static_cast<int>(*wire::read_random_factory_preset_json(R"("medium")")), 1);
  EXPECT_EQ(static_cast<int>(*wire::read_normalization_warning_kind_json(R"("origin_translated")")), 4);
  auto proof = wire::read_external_proof_json(R"(["OPTIMAL"])");
  // Two layers are checked before the double dereference: the read succeeded, and the optional
  // inside holds a proof.
  ASSERT_TRUE(proof && *proof);
  // The array stops after the status, so both bounds must come out empty and not as zero.
  EXPECT_EQ(**proof, (wire::ExternalProof{"OPTIMAL", std::nullopt, std::nullopt}));
  // One dereference reaches the optional, so this states that null gives an empty proof; it does
  // not state that the read failed.
  EXPECT_FALSE(*wire::read_external_proof_json("null"));
}

TEST(ResultRecordWriters, ValidationOutcomes) {
  EXPECT_EQ(platform::to_json_text(wire::ValidationReport{true, {}}), R"({"valid":true,"errors":[]})");
  // The quotes inside the message must come out escaped, or the written text would end the string
  // early.
  EXPECT_EQ(platform::to_json_text(wire::Validation{false, {"a \"b\""}}), R"({"valid":false,"errors":["a \"b\""]})");
  // A field writer emits the key together with its value, so it needs an object already open on
  // the writer; the test opens and closes that object itself.
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  wire::write_validation_field(w, wire::Validation{true, {}});
  w.end_object();
  EXPECT_EQ(out, R"({"validation":{"valid":true,"errors":[]}})");
}

// The input has its keys shuffled and leaves out two members. Reading fills them with false and an
// empty optional, and writing must give the fixed key order with both present, the second as null.
TEST(ResultRecordWriters, CertificateDefaultsAreWrittenBack) {
  auto c = nesting_core::read_optimality_certificate_json(
      std::string(R"({"search_terminated_early":false,"primary_objective_certified":true,"policy":"certified_primary_objective","primary_lower_bound":)") +
      kBoundText + "}");
  // The refusal's message is printed on failure, and the test ends before the certificate is
  // dereferenced.
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->full_objective_certified);
  EXPECT_FALSE(c->first_certified_adapter_evaluation);
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  // Writes the member name "optimality" as well as the certificate, so the enclosing object comes
  // from the caller.
  nesting_core::write_optimality_json(w, *c);
  w.end_object();
  EXPECT_EQ(out, std::string(R"({"optimality":{"full_objective_certified":false,"policy":"certified_primary_objective",)") +
                     R"("primary_lower_bound":)" + kBoundText +
                     R"(,"primary_objective_certified":true,"search_terminated_early":false,)"
                     R"("first_certified_adapter_evaluation":null}})");
  // A certificate with all its members set must come back byte for byte, which also pins key order
  // and spacing for non-default values.
  auto full = nesting_core::read_optimality_certificate_json(kCert);
  ASSERT_TRUE(full);
  EXPECT_EQ(platform::to_json_text(*full), kCert);
}

// The extreme value has to appear as a plain integer with all its digits; a detour through
// floating point would round it.
TEST(ResultRecordWriters, SaturatedBoundIsWrittenWithTheLargestValue) {
  // 2^64 - 1, the largest value of the unsigned 64-bit type.
  constexpr std::uint64_t kMax = 18446744073709551615u;
  const wire::PrimaryObjectiveLowerBound bound{false, kMax, kMax, 3, 0};
  EXPECT_EQ(platform::to_json_text(bound),
            R"({"certifiable":false,"required_part_area":18446744073709551615,)"
            R"("material_cost_micros":18446744073709551615,"used_sheet_count":3,"cost_granularity_micros":0})");
}

TEST(ResultRecordWriters, EvidenceList) {
  // Opens a fresh writer for each call, so the empty list and the one-element list are compared as
  // separate documents.
  auto write_list = [](const std::vector<wire::ExternalOracleEvidence>& list) {
    std::string out;
    platform::JsonWriter w(out);
    w.begin_object();
    nesting_core::write_external_oracle_evidence_json(w, list);
    w.end_object();
    return out;
  };
  // An empty list is written as an empty array; the member is not dropped.
  EXPECT_EQ(write_list({}), R"({"external_oracle_evidence":[]})");
  // Leaves out "error" and both bounds of the proof, which the writer must then emit as explicit
  // nulls.
  auto row = wire::read_external_oracle_evidence_json(
      R"({"oracle":"cp_sat","kind":"cp_sat_no_overlap2d","imported_candidates":1,"rejected_candidates":2,)"
      R"("proof":{"status":"FEASIBLE"}})");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(write_list({*row}),
            R"({"external_oracle_evidence":[{"oracle":"cp_sat","kind":"cp_sat_no_overlap2d","imported_candidates":1,)"
            R"("rejected_candidates":2,"proof":{"status":"FEASIBLE","lower_bound_sheets":null,)"
            R"("best_bound_cost_micros":null},"error":null}]})");
  // Reads the text in which the absent members have become nulls. Equality with the first row
  // shows that null and absent read as the same value.
  auto back = wire::read_external_oracle_evidence_json(platform::to_json_text(*row));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *row);
}

// The writers append to one object in call order, so the expected text lists the members in the
// same sequence as the calls.
TEST(ResultRecordWriters, SharedMemberWriters) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  // Doubled areas are written as decimal strings, and zero is no exception: it gives "0" in
  // quotes.
  wire::write_doubled_area_field(w, "placed_part_area_twice", 0);
  // One more than 64 bits can hold: 1 << 64 is 18446744073709551616. The operand is widened before
  // the shift, because shifting a 64-bit or smaller integer by 64 is undefined.
  wire::write_doubled_area_field(w, "purchased_area_twice", platform::u128{1} << 64);
  wire::write_doubled_area_field(w, "waste_area_twice", 12);
  wire::write_grain_direction_field(w, wire::GrainDirection::along_height);
  // Keys are given out of order at three depths. They must come out sorted at each one, also
  // inside the array: b, a becomes a, b; d, c becomes c, d; z, y becomes y, z.
  auto metadata = platform::parse_json_value(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":-2.5}})");
  ASSERT_TRUE(metadata);
  wire::write_json_value_field(w, "metadata", *metadata);
  w.end_object();
  EXPECT_EQ(out,
            R"({"placed_part_area_twice":"0","purchased_area_twice":"18446744073709551616","waste_area_twice":"12",)"
            R"("grain_direction":"along_height","metadata":{"a":{"c":-2.5,"d":[{"y":2,"z":1}]},"b":1}})");
}

TEST(ResultRecordWriters, RectangleResultSubRecords) {
  // Only the score is set below, so the zeros and the null sheet index in the expected text are
  // the record's defaults.
  wire::ReusableWasteMetrics waste;
  waste.reusable_area_score = 5;
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  // The caller passes the member name here, while the diagnostics writer supplies its own.
  nesting_core::write_reusable_waste_json(w, "refined_reusable_waste", waste);
  wire::AdapterDiagnostics diagnostics;
  diagnostics.native_geometry_enabled = true;
  // This member is written last, so the largest value here checks the very end of the output,
  // which the prefix comparison does not reach.
  diagnostics.primary_objective_certificates = 18446744073709551615u;
  wire::write_adapter_diagnostics_json(w, diagnostics);
  w.end_object();
  // Only the beginning is compared, up to "native_geometry_enabled"; the key count and the tail
  // check below cover the rest without spelling out all the members.
  EXPECT_EQ(out.rfind(R"({"refined_reusable_waste":{"reusable_area_score":5,"largest_reusable_rect_area":0,)"
                      R"("largest_reusable_rect_width":0,"largest_reusable_rect_height":0,)"
                      R"("largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":0,)"
                      R"("largest_reusable_rect_y":0,"sheets_with_reusable_area":0,"fragmented_waste_area":0,)"
                      R"("minimum_reusable_width":0,"minimum_reusable_height":0},"adapter_diagnostics":{)"
                      R"("native_source_constructions":0,"native_source_ssk_calls":0,)"
                      R"("native_source_ssk_requested_width":0,"native_source_ssk_completed_width":0,)"
                      R"("native_duplicate_subproblems_skipped":0,"native_geometry_enabled":true,)",
                      0),
            0u);
  // Cuts from the member key to the end, so the colons of the waste record before it are not
  // counted.
  const auto diag = out.substr(out.find("\"adapter_diagnostics\""));
  // Each key brings one colon and no value here contains one, so colons count keys. Adding or
  // removing a diagnostics member changes this number.
  EXPECT_EQ(std::count(diag.begin(), diag.end(), ':'), 86);  // the member key and its 85 keys
  // 55 is the length of the expected tail: 32 characters for the quoted key, 1 for the colon, 20
  // digits and 2 closing braces.
  EXPECT_EQ(diag.substr(diag.size() - 55), R"("primary_objective_certificates":18446744073709551615}})");
}

}  // namespace
