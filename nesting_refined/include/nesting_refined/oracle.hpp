// File: nesting_refined/oracle.hpp
//
// Residual oracles: outside programs that the refined rectangle solver consults while it repairs
// a layout. Each configured oracle is started as a child process with "--brivane-json-v1" as its
// last argument, reads one compact JSON request tagged "brivane.nesting.residual.v1" on its
// standard input, and must end within 5000 ms leaving one JSON answer on its standard output.
// The answers' candidates become new search points; one evidence row per oracle tells what
// happened. Nothing an oracle does stops the solver: every failure is the text of its row.
//
// Answers are untrusted input: beyond the protocol's own checks, every sheet index and every
// position is checked against the current layout's sheets (the part's extent included) before it
// becomes a placement hint, and the search decodes and validates every imported point before it
// uses it.
//
//   auto run = nesting_refined::run_residual_oracle({.project = project, .instances = instances,
//       .state = {order, rotated}, .analysis = analysis, .residual = residual,
//       .candidate_limit = 8, .stop = [&] { return problem_should_stop(); }});
//   for (const auto& row : run.evidence) if (row.error) note(*row.error);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "nesting_core/model/job_result.hpp"
#include "platform/json.hpp"

namespace nesting_refined {

using nesting_core::ExternalOracleEvidence;
using nesting_core::ExternalProof;
using nesting_core::ResidualOracleKind;

inline constexpr std::string_view kResidualProtocol = "brivane.nesting.residual.v1";
inline constexpr std::string_view kResidualProtocolArgument = "--brivane-json-v1";
inline constexpr std::chrono::milliseconds kResidualOracleLimit{5000};
// The oracle's answer is read up to this size; a longer one fails the exchange.
inline constexpr std::size_t kResidualAnswerLimit = 16u * 1024u * 1024u;
// Standard error is kept up to this size for the failure text.
inline constexpr std::size_t kResidualErrorLimit = 64u * 1024u;

// ---- Request records -------------------------------------------------------------------------

// nesting_refined::OracleFixedPlacement: one placement of a fixed sheet.
struct OracleFixedPlacement {
  std::string part_id;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
constexpr auto json_record(std::type_identity<OracleFixedPlacement>) {
  using platform::field;
  using R = OracleFixedPlacement;
  return platform::record<R>("OracleFixedPlacement", field("part_id", &R::part_id), field("x", &R::x),
                             field("y", &R::y), field("width", &R::width), field("height", &R::height));
}

// nesting_refined::OracleFixedSheet: a sheet of the current layout that holds no residual part.
struct OracleFixedSheet {
  std::uint64_t sheet_index = 0;
  std::string stock_type_id;
  std::uint64_t width = 0;   // the stock type's full size; 0 and 0 for an unknown type
  std::uint64_t height = 0;
  std::vector<std::string> part_ids;
  std::vector<OracleFixedPlacement> placements;
};
constexpr auto json_record(std::type_identity<OracleFixedSheet>) {
  using platform::field;
  using R = OracleFixedSheet;
  return platform::record<R>("OracleFixedSheet", field("sheet_index", &R::sheet_index),
                             field("stock_type_id", &R::stock_type_id), field("width", &R::width),
                             field("height", &R::height), field("part_ids", &R::part_ids),
                             field("placements", &R::placements));
}

// nesting_refined::ResidualOracleRequest: the one request an oracle reads.
struct ResidualOracleRequest {
  std::string protocol = std::string(kResidualProtocol);
  ResidualOracleKind kind = ResidualOracleKind::tree_packer;
  nesting_core::NestingProjectWire project;
  std::vector<std::string> current_order_part_ids;
  std::vector<std::string> rotated_part_ids;
  std::vector<std::string> residual_part_ids;
  std::vector<OracleFixedSheet> fixed_sheets;
  std::uint64_t candidate_limit = 0;
};
constexpr auto json_record(std::type_identity<ResidualOracleRequest>) {
  using platform::field;
  using R = ResidualOracleRequest;
  return platform::record<R>("ResidualOracleRequest", field("protocol", &R::protocol), field("kind", &R::kind),
                             field("project", &R::project),
                             field("current_order_part_ids", &R::current_order_part_ids),
                             field("rotated_part_ids", &R::rotated_part_ids),
                             field("residual_part_ids", &R::residual_part_ids),
                             field("fixed_sheets", &R::fixed_sheets),
                             field("candidate_limit", &R::candidate_limit));
}

// ---- Answer records --------------------------------------------------------------------------

// nesting_refined::ExternalPreferredPosition
struct ExternalPreferredPosition {
  std::uint64_t sheet_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
};
constexpr auto json_record(std::type_identity<ExternalPreferredPosition>) {
  using platform::field;
  using R = ExternalPreferredPosition;
  return platform::record<R>("ExternalPreferredPosition", field("sheet_index", &R::sheet_index),
                             field("x", &R::x), field("y", &R::y));
}

// nesting_refined::ExternalProgramCandidate: one complete proposal of an oracle.
struct ExternalProgramCandidate {
  std::vector<std::string> order_part_ids;
  std::vector<std::string> rotated_part_ids;
  std::map<std::string, std::uint64_t> preferred_sheet_by_part;
  std::map<std::string, ExternalPreferredPosition> preferred_position_by_part;
};
constexpr auto json_record(std::type_identity<ExternalProgramCandidate>) {
  using platform::field;
  using platform::kDefault;
  using R = ExternalProgramCandidate;
  return platform::record<R>("ExternalProgramCandidate", field("order_part_ids", &R::order_part_ids),
                             field("rotated_part_ids", &R::rotated_part_ids, kDefault),
                             field("preferred_sheet_by_part", &R::preferred_sheet_by_part, kDefault),
                             field("preferred_position_by_part", &R::preferred_position_by_part, kDefault));
}

// nesting_refined::ExternalResidualResponse: the one answer an oracle writes.
struct ExternalResidualResponse {
  std::vector<ExternalProgramCandidate> candidates;
  std::optional<ExternalProof> proof;
};
constexpr auto json_record(std::type_identity<ExternalResidualResponse>) {
  using platform::field;
  using platform::kDefault;
  using R = ExternalResidualResponse;
  return platform::record<R>("ExternalResidualResponse", field("candidates", &R::candidates, kDefault),
                             field("proof", &R::proof, kDefault));
}

// ---- Configuration ---------------------------------------------------------------------------

// nesting_refined::ResidualOracle: one configured oracle.
struct ResidualOracle {
  std::string program;               // the program variable's value, unchanged
  std::vector<std::string> scripts;  // the script variable's value when set; at most one
  std::string_view name;             // "treepacker" or "cp_sat_no_overlap_2d"
  ResidualOracleKind kind = ResidualOracleKind::tree_packer;
};

// The oracles the environment configures now (BRIVANE_TREEPACKER_ORACLE, then
// BRIVANE_CPSAT_ORACLE; each with its _SCRIPT variable); empty values count as unset.
[[nodiscard]] std::vector<ResidualOracle> discover_residual_oracles();
[[nodiscard]] std::size_t count_residual_oracles();

// ---- One consultation ------------------------------------------------------------------------

// nesting_refined::OracleStateView: the current search point, as the oracles see it.
struct OracleStateView {
  std::span<const std::uint64_t> order;   // part indexes
  std::span<const std::uint8_t> rotated;  // by part index: 1 placed turned
};

// nesting_refined::OracleDirectiveTag and OracleDirective: the placement hint an answer gives
// one part (the search's own directives are built from these).
enum class OracleDirectiveTag : std::uint8_t { None = 0, PreferredSheet = 1, PreferredPosition = 2 };
struct OracleDirective {
  OracleDirectiveTag tag = OracleDirectiveTag::None;
  std::uint64_t sheet = 0;
  std::uint64_t gap_id = 0;  // always 0 for oracle hints
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool operator==(const OracleDirective&) const = default;
};

// nesting_refined::ImportedOracleCandidate: a new search point from one accepted candidate. It
// keeps the current point's stock order and decoder and carries no physical layout.
struct ImportedOracleCandidate {
  std::vector<std::uint64_t> order;
  std::vector<std::uint8_t> rotated;
  std::vector<OracleDirective> directives;  // by part index
};

// nesting_refined::OracleCandidateRejection: why one candidate was not used.
enum class OracleCandidateRejection : std::uint8_t {
  OrderLength,        // the order does not list every part once
  UnknownPart,        // an id that names no part instance
  RepeatedPart,       // a part listed twice in the order
  RotationForbidden,  // a turned part whose type may not turn
  SheetOutOfRange,    // a hinted sheet that the current layout does not have
  PositionOutOfRange, // a hinted position whose part would not lie inside the sheet's usable area
};

// The inputs of one consultation, all borrowed.
struct ResidualOracleInputs {
  const nesting_core::NestingProjectWire& project;
  std::span<const nesting_core::RectPartInstance> instances;  // a position is a part index
  OracleStateView state;
  const nesting_core::RectPackingAnalysis& analysis;
  std::span<const std::size_t> residual;  // part indexes, in the caller's order
  std::uint64_t candidate_limit = 0;
  // The solver's stop test (its cancel flag and deadline), polled while an oracle runs.
  std::function<bool()> stop;
};

// nesting_refined::ResidualOracleRun: all oracles' imported points (oracle order, then candidate
// order) and one evidence row per configured oracle.
struct ResidualOracleRun {
  std::vector<ImportedOracleCandidate> imported;
  std::vector<ExternalOracleEvidence> evidence;
};

// Consults every configured oracle once, one after the other. Never fails as a whole.
[[nodiscard]] ResidualOracleRun run_residual_oracle(const ResidualOracleInputs& inputs);

// The text of a stop of the solver while an oracle runs (the child is killed).
inline constexpr std::string_view kOracleStoppedText = "oracle consultation stopped by the solver";

// ---- Pieces of an exchange (exposed for tests and for the repair's own checks) ----------------

// Walks the analysis sheets, yielding those without any residual part.
class OracleFixedSheetCursor {
 public:
  OracleFixedSheetCursor(const ResidualOracleInputs& inputs);
  // The next fixed sheet, or none after the last.
  [[nodiscard]] std::optional<OracleFixedSheet> next_oracle_fixed_sheet();

 private:
  const ResidualOracleInputs& inputs_;
  std::vector<std::uint8_t> is_residual_;
  std::size_t next_ = 0;
};

[[nodiscard]] ResidualOracleRequest build_residual_oracle_request(ResidualOracleKind kind,
                                                                  const ResidualOracleInputs& inputs);
// Compact JSON, keys in declaration order, no line break after it.
[[nodiscard]] std::string write_residual_oracle_request(const ResidualOracleRequest& request);
// One JSON value, optionally surrounded by white space; the reader's error text otherwise.
[[nodiscard]] std::expected<ExternalResidualResponse, std::string> read_residual_oracle_response(
    std::string_view text);

// Turns one candidate into a new point, or says why it is refused.
[[nodiscard]] std::expected<ImportedOracleCandidate, OracleCandidateRejection> import_oracle_candidate(
    const ExternalProgramCandidate& candidate, const ResidualOracleInputs& inputs);

}  // namespace nesting_refined
