// Residual oracles: discovery, the request, the exchange with the child, the answer's import.
#include "nesting_refined/oracle.hpp"

#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace nesting_refined {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ties one oracle to the variable naming its executable and to the one naming an optional script.
struct OracleVariables {
  const char* program;
  const char* script;
  std::string_view name;
  ResidualOracleKind kind;
};

// The whole configuration vocabulary, in discovery order.
constexpr OracleVariables kOracleTable[] = {
    {"BRIVANE_TREEPACKER_ORACLE", "BRIVANE_TREEPACKER_ORACLE_SCRIPT", "treepacker", ResidualOracleKind::tree_packer},
    {"BRIVANE_CPSAT_ORACLE", "BRIVANE_CPSAT_ORACLE_SCRIPT", "cp_sat_no_overlap_2d",
     ResidualOracleKind::cp_sat_no_overlap2d},
};

std::optional<std::string> non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, so blanking a variable switches its oracle off. The text is
  // copied because a later change of the environment may invalidate the pointer.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_existing_file(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a path that is missing or cannot be examined as false and does
  // not throw for it.
  return fs::is_regular_file(fs::path(path), ec);
}

// The part's extent as the candidate lays it, for the position check.
std::pair<std::uint64_t, std::uint64_t> placed_extent(const nesting_core::RectPartInstance& part, bool rotated) {
  // A part 300 wide and 100 high gives {100, 300} when rotated.
  return rotated ? std::pair{part.height, part.width} : std::pair{part.width, part.height};
}

struct UsableArea {
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

bool layout_has_sheet(const ResidualOracleInputs& inputs, std::uint64_t sheet_index) {
  for (const auto& sheet : inputs.analysis.sheets) {
    if (sheet.sheet_index == sheet_index) return true;
  }
  return false;
}

// The usable area of the current layout's sheet `sheet_index`, when the layout has that sheet
// and its stock type is known.
std::optional<UsableArea> usable_area(const ResidualOracleInputs& inputs, std::uint64_t sheet_index) {
  for (const auto& sheet : inputs.analysis.sheets) {
    if (sheet.sheet_index != sheet_index) continue;
    for (const auto& stock : inputs.project.stock) {
      if (stock.id != sheet.stock_type_id) continue;
      const auto& m = stock.margins;
      // Compared by subtraction, once m.left is known to fit, so the unsigned values cannot wrap.
      // With width 1000, left 20 and right 990, 990 exceeds 980 and the sheet has no usable area.
      if (m.left > stock.width || m.right > stock.width - m.left) return std::nullopt;
      if (m.top > stock.height || m.bottom > stock.height - m.top) return std::nullopt;
      return UsableArea{m.left, m.top, stock.width - m.right, stock.height - m.bottom};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// One exchange with one oracle; the error text of its evidence row on failure.
std::expected<ExternalResidualResponse, std::string> exchange(const ResidualOracle& oracle,
                                                              const std::string& request_text,
                                                              const std::function<bool()>& stop) {
  // All paths are checked before a process exists. Absolute paths keep the choice of program
  // independent of the working directory.
  if (!fs::path(oracle.program).is_absolute()) return std::unexpected("oracle executable path must be absolute");
  if (!is_existing_file(oracle.program)) {
    return std::unexpected("oracle executable does not exist: " + oracle.program);
  }
  for (const auto& script : oracle.scripts) {
    if (!fs::path(script).is_absolute() || !is_existing_file(script)) {
      return std::unexpected("oracle script argument must be an existing absolute file: " + script);
    }
  }

  platform::ProcessCommand command;
  command.program = oracle.program;
  command.args = oracle.scripts;
  // The protocol argument follows the scripts, so a program that is an interpreter sees the script
  // path first.
  command.args.emplace_back(kResidualProtocolArgument);
  command.stdin_stream = platform::ChildStream::pipe();
  command.stdout_stream = platform::ChildStream::pipe();
  command.stderr_stream = platform::ChildStream::pipe();
  command.stdout_limit = kResidualAnswerLimit;
  // An answer cut short would not be usable JSON, so passing the limit is set to count as a
  // failure.
  command.stdout_limit_fails = true;
  command.stderr_limit = kResidualErrorLimit;
  auto child = platform::ChildProcess::start(command);
  if (!child) return std::unexpected("could not start " + oracle.program + ": " + child.error().message());

  // Every return below leaves through the child's handle, which kills and reaps a child that is
  // still running: no failure leaves an oracle behind.
  const std::string limit_text =
      "oracle exceeded the " + std::to_string(kResidualOracleLimit.count()) + " ms protocol limit";
  // The write is bounded too: an oracle that never reads its input cannot hold the solve.
  auto written = child->write_input(request_text, {.deadline = Clock::now() + kResidualOracleLimit, .stop = stop});
  // Closed before the wait begins: an oracle that reads to the end of its input would otherwise
  // keep waiting for more and never start its answer.
  child->close_input();
  if (!written) return std::unexpected("could not write oracle request: " + written.error().message());
  if (*written == platform::WaitEnd::DeadlineReached) return std::unexpected(limit_text);
  if (*written == platform::WaitEnd::Stopped) return std::unexpected(std::string(kOracleStoppedText));

  // Takes a fresh deadline. Writing, running and collecting each get the full limit, so these
  // three steps together are bounded by about three limits.
  auto end = platform::supervise(*child, {.deadline = Clock::now() + kResidualOracleLimit,
                                          .stop = stop,
                                          .interval = std::chrono::milliseconds(10)});
  if (!end) {
    if (end.error().kind == platform::ProcessErrc::Poll) {
      return std::unexpected("could not poll oracle process: " + end.error().message());
    }
    return std::unexpected("oracle process failed: " + end.error().message());
  }
  // The wait can end without an error and still without an exit, so the deadline and the stop are
  // handled before the status is read.
  if (end->end == platform::WaitEnd::DeadlineReached) return std::unexpected(limit_text);
  if (end->end == platform::WaitEnd::Stopped) return std::unexpected(std::string(kOracleStoppedText));
  if (auto collected = child->collect(Clock::now() + kResidualOracleLimit); !collected) {
    return std::unexpected("oracle process failed: " + collected.error().message());
  }
  // A failing exit discards whatever came on stdout and reports stderr instead. trim yields just a
  // view, which std::string copies within the same expression.
  if (!end->status.success()) {
    return std::unexpected("oracle exited with " + end->status.text() + ": " +
                           std::string(trim(platform::utf8_lossy(child->stderr_text()))));
  }
  auto response = read_residual_oracle_response(child->stdout_text());
  if (!response) return std::unexpected("oracle returned invalid JSON: " + response.error());
  return std::move(*response);
}

}  // namespace

// Reads the environment on each call. A row without a program is skipped even if its script is
// set. Paths are checked later, in exchange, so a wrong one shows up as an error in the evidence
// and still counts in count_residual_oracles.
std::vector<ResidualOracle> discover_residual_oracles() {
  std::vector<ResidualOracle> out;
  for (const auto& row : kOracleTable) {
    auto program = non_empty_env(row.program);
    if (!program) continue;
    ResidualOracle oracle{std::move(*program), {}, row.name, row.kind};
    if (auto script = non_empty_env(row.script)) oracle.scripts.push_back(std::move(*script));
    out.push_back(std::move(oracle));
  }
  return out;
}

std::size_t count_residual_oracles() { return discover_residual_oracles().size(); }

OracleFixedSheetCursor::OracleFixedSheetCursor(const ResidualOracleInputs& inputs)
    : inputs_(inputs), is_residual_(inputs.instances.size(), 0) {
  // One flag per part spares next_oracle_fixed_sheet a search of the residual list for every part.
  // Indices beyond the instances are ignored.
  for (std::size_t r : inputs.residual) {
    if (r < is_residual_.size()) is_residual_[r] = 1;
  }
}

// Yields, one per call, the sheets that hold no residual part, and nullopt once they are used up.
// Since next_ advances before the sheet is tested, a skipped sheet is not seen again; another pass
// needs a new cursor.
std::optional<OracleFixedSheet> OracleFixedSheetCursor::next_oracle_fixed_sheet() {
  const auto& sheets = inputs_.analysis.sheets;
  while (next_ < sheets.size()) {
    const auto& sheet = sheets[next_++];
    bool fixed = true;
    for (std::size_t part : sheet.instances) {
      if (part < is_residual_.size() && is_residual_[part]) fixed = false;
    }
    if (!fixed) continue;
    OracleFixedSheet out;
    out.sheet_index = sheet.sheet_index;
    out.stock_type_id = sheet.stock_type_id;
    for (const auto& stock : inputs_.project.stock) {
      if (stock.id == sheet.stock_type_id) {
        out.width = stock.width;
        out.height = stock.height;
        break;
      }
    }
    const auto& parts = inputs_.analysis.parts;
    // Parts and instances are matched by index, so the loop stops at the shorter list. An unplaced
    // part has an empty sheet_index, which equals no sheet. A part without a rectangle is listed
    // by id but gets no placement.
    for (std::size_t i = 0; i < parts.size() && i < inputs_.instances.size(); ++i) {
      if (parts[i].sheet_index != sheet.sheet_index) continue;
      const std::string& id = inputs_.instances[i].part_instance_id;
      out.part_ids.push_back(id);
      if (const auto& r = parts[i].placed_rect) out.placements.push_back({id, r->x, r->y, r->width, r->height});
    }
    return out;
  }
  return std::nullopt;
}

// Translates part indices into ids, which import_oracle_candidate maps back. id_of does no range
// check, so every use is preceded by one, and indices out of range are left out.
ResidualOracleRequest build_residual_oracle_request(ResidualOracleKind kind, const ResidualOracleInputs& inputs) {
  ResidualOracleRequest request;
  request.kind = kind;
  request.project = inputs.project;
  const auto id_of = [&](std::uint64_t part) -> const std::string& { return inputs.instances[part].part_instance_id; };
  for (std::uint64_t part : inputs.state.order) {
    if (part < inputs.instances.size()) request.current_order_part_ids.push_back(id_of(part));
  }
  for (std::size_t part = 0; part < inputs.state.rotated.size() && part < inputs.instances.size(); ++part) {
    if (inputs.state.rotated[part]) request.rotated_part_ids.push_back(id_of(part));
  }
  for (std::size_t part : inputs.residual) {
    if (part < inputs.instances.size()) request.residual_part_ids.push_back(id_of(part));
  }
  OracleFixedSheetCursor cursor(inputs);
  while (auto sheet = cursor.next_oracle_fixed_sheet()) request.fixed_sheets.push_back(std::move(*sheet));
  request.candidate_limit = inputs.candidate_limit;
  return request;
}

std::string write_residual_oracle_request(const ResidualOracleRequest& request) {
  return platform::to_json_text(request);
}

std::expected<ExternalResidualResponse, std::string> read_residual_oracle_response(std::string_view text) {
  auto response = platform::read_json<ExternalResidualResponse>(text, {.max_bytes = kResidualAnswerLimit});
  if (!response) return std::unexpected(response.error().message());
  return std::move(*response);
}

// Accepts a candidate whole or refuses it at the first rule it breaks. Rotations are read before
// positions because a position is checked with the part's extent as rotated.
std::expected<ImportedOracleCandidate, OracleCandidateRejection> import_oracle_candidate(
    const ExternalProgramCandidate& candidate, const ResidualOracleInputs& inputs) {
  const std::size_t n = inputs.instances.size();
  std::unordered_map<std::string_view, std::size_t> index;  // looked up only, never iterated
  index.reserve(n);
  // The keys are views of the ids in inputs.instances, which outlive the map. emplace keeps the
  // first of two equal ids.
  for (std::size_t i = 0; i < n; ++i) index.emplace(inputs.instances[i].part_instance_id, i);
  auto find = [&](const std::string& id) -> std::optional<std::size_t> {
    auto it = index.find(id);
    if (it == index.end()) return std::nullopt;
    return it->second;
  };

  ImportedOracleCandidate out;
  // Exactly n ids, all known and none repeated, make the order a permutation of the parts. For
  // parts a, b, c the list b, a, b has the right length and fails at its third entry.
  if (candidate.order_part_ids.size() != n) return std::unexpected(OracleCandidateRejection::OrderLength);
  std::vector<std::uint8_t> taken(n, 0);
  out.order.reserve(n);
  for (const auto& id : candidate.order_part_ids) {
    auto part = find(id);
    if (!part) return std::unexpected(OracleCandidateRejection::UnknownPart);
    if (taken[*part]) return std::unexpected(OracleCandidateRejection::RepeatedPart);
    taken[*part] = 1;
    out.order.push_back(*part);
  }
  out.rotated.assign(n, 0);
  for (const auto& id : candidate.rotated_part_ids) {
    auto part = find(id);
    if (!part) return std::unexpected(OracleCandidateRejection::UnknownPart);
    if (!inputs.instances[*part].rotation_allowed) return std::unexpected(OracleCandidateRejection::RotationForbidden);
    out.rotated[*part] = 1;
  }
  // Hints are checked against the sheets of the current layout before they reach a decoder: a
  // sheet it does not have (2^64 - 1 included) or a position whose part would leave the sheet's
  // usable area refuses the candidate.
  out.directives.assign(n, OracleDirective{});
  for (const auto& [id, sheet] : candidate.preferred_sheet_by_part) {
    auto part = find(id);
    if (!part) return std::unexpected(OracleCandidateRejection::UnknownPart);
    if (!layout_has_sheet(inputs, sheet)) return std::unexpected(OracleCandidateRejection::SheetOutOfRange);
    out.directives[*part] = OracleDirective{OracleDirectiveTag::PreferredSheet, sheet, 0, 0, 0};
  }
  // Runs after the sheet hints, so a part that has both ends up with the position.
  for (const auto& [id, position] : candidate.preferred_position_by_part) {
    auto part = find(id);
    if (!part) return std::unexpected(OracleCandidateRejection::UnknownPart);
    auto area = usable_area(inputs, position.sheet_index);
    if (!area) return std::unexpected(OracleCandidateRejection::SheetOutOfRange);
    auto [w, h] = placed_extent(inputs.instances[*part], out.rotated[*part] != 0);
    std::uint64_t right = 0, bottom = 0;
    // The sums are formed before they are compared, and an overflow refuses the candidate at once.
    // With a usable range of 10 to 990 and a part 300 wide, x = 690 ends at 990 and passes, while
    // 691 is refused.
    if (position.x < area->left || position.y < area->top || __builtin_add_overflow(position.x, w, &right) ||
        __builtin_add_overflow(position.y, h, &bottom) || right > area->right || bottom > area->bottom) {
      return std::unexpected(OracleCandidateRejection::PositionOutOfRange);
    }
    out.directives[*part] =
        OracleDirective{OracleDirectiveTag::PreferredPosition, position.sheet_index, 0, position.x, position.y};
  }
  return out;
}

// Asks the oracles one after the other with the same inputs and leaves one evidence row for each;
// an exchange that fails does not keep the next oracle from being asked. Imported candidates of
// all oracles go into one list, in discovery order.
ResidualOracleRun run_residual_oracle(const ResidualOracleInputs& inputs) {
  ResidualOracleRun run;
  for (const auto& oracle : discover_residual_oracles()) {
    ExternalOracleEvidence row;
    row.oracle = std::string(oracle.name);
    row.kind = oracle.kind;
    // stop may be empty, hence the test before the call. After a stop the loop goes on, so that
    // oracles not asked still get a row saying so.
    if (inputs.stop && inputs.stop()) {
      row.error = std::string(kOracleStoppedText);
      run.evidence.push_back(std::move(row));
      continue;
    }
    const std::string request = write_residual_oracle_request(build_residual_oracle_request(oracle.kind, inputs));
    auto response = exchange(oracle, request, inputs.stop);
    if (!response) {
      row.error = std::move(response.error());
      run.evidence.push_back(std::move(row));
      continue;
    }
    std::uint64_t examined = 0;
    for (const auto& candidate : response->candidates) {
      // The limit counts candidates looked at, not those accepted. With a limit of 3 and five
      // answers of which the second is refused, two are imported, one is rejected and the last two
      // are not examined.
      if (examined >= inputs.candidate_limit) break;
      ++examined;
      if (auto imported = import_oracle_candidate(candidate, inputs)) {
        run.imported.push_back(std::move(*imported));
        ++row.imported_candidates;
      } else {
        ++row.rejected_candidates;
      }
    }
    row.proof = std::move(response->proof);
    run.evidence.push_back(std::move(row));
  }
  return run;
}

}  // namespace nesting_refined
