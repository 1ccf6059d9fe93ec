// The polygon and box rows of selected-algorithm jobs: the polygon contact baseline, the box
// extreme-point baseline over its volume-first program, the two TreePacker executables, and the
// drawings of their stored results.
#include "selected_families.hpp"

#include <algorithm>
#include <utility>

#include "nesting_core/nesting_error.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/result_size.hpp"
#include "nesting_irregular/svg.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_service/external/box_runtime.hpp"
#include "nesting_service/external/irregular_runtime.hpp"
#include "nesting_service/jobs/time_limits.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/result_size.hpp"
#include "packing_box/svg.hpp"
#include "platform/json_size.hpp"
#include "platform/saturating.hpp"
#include "platform/stop.hpp"

namespace nesting_service::jobs {

namespace {

std::uint64_t box_volume(const packing_box::Dimensions& d) {
  return platform::sat_mul(platform::sat_mul(d.x, d.y), d.z);
}

// What a stored run holds beside its order, layouts and record: the texts and numbers of its
// header, and a rectangle run's waste figures (eleven numbers under their keys).
constexpr std::uint64_t kRunFixed = 4096;
// What the record of a "tree_packer" run holds beside the layouts it keeps: its figures, the
// digests of its executable and certificates, and the texts of the executable's manifest.
constexpr std::uint64_t kExternalRecordFixed = 4096;

// The layouts a run keeps whole: "tree_packer" runs of polygons and boxes keep theirs in their
// record too.
std::uint64_t kept_layouts(SelectedAlgorithm algorithm) { return algorithm == SelectedAlgorithm::tree_packer ? 2 : 1; }

}  // namespace

std::uint64_t selected_run_bound(SelectedAlgorithm algorithm, const nesting_irregular::IrregularNestingProject& project,
                                 const platform::JsonValue& order) {
  return selected_detail::run_bound(
      algorithm, order,
      platform::sat_mul(kept_layouts(algorithm),
                        nesting_irregular::layout_text_bound(project, platform::RecordForm::objects)));
}

std::uint64_t selected_run_bound(SelectedAlgorithm algorithm, const packing_box::BoxProject& project,
                                 const platform::JsonValue& order) {
  return selected_detail::run_bound(
      algorithm, order,
      platform::sat_mul(kept_layouts(algorithm),
                        packing_box::packing_text_bound(project, platform::RecordForm::objects,
                                                        algorithm == SelectedAlgorithm::tree_packer
                                                            ? packing_box::PackingSource::external
                                                            : packing_box::PackingSource::decoder)));
}

packing_box::PackingProgram box_baseline_program(const packing_box::BoxProject& project) {
  packing_box::PackingProgram program = packing_box::identity_packing_program(project);
  program.rule = 3;
  const std::vector<packing_box::ItemRef> copies = packing_box::expand_box_item_copies(project);
  if (program.sequence.size() >= 2) {
    // The volume of each copy's box type (the first type of that id), looked up once per copy.
    std::vector<std::uint64_t> volume_of(copies.size(), 0);
    for (std::size_t k = 0; k < copies.size(); ++k) {
      const auto item = std::ranges::find(project.items, copies[k].item_id, &packing_box::BoxItem::id);
      if (item != project.items.end()) volume_of[k] = box_volume(item->dimensions);
    }
    auto volume = [&](std::uint64_t entry) { return entry < volume_of.size() ? volume_of[entry] : 0; };
    std::ranges::stable_sort(program.sequence, [&](std::uint64_t a, std::uint64_t b) { return volume(a) > volume(b); });
  }
  if (program.container_order.size() >= 2) {
    auto key = [&](std::uint64_t index) {
      const auto& c = project.containers[index];
      return std::tuple(c.cost_micros, box_volume(c.dimensions), index);
    };
    std::ranges::sort(program.container_order, [&](std::uint64_t a, std::uint64_t b) { return key(a) < key(b); });
  }
  return program;
}

namespace selected_detail {

namespace {
thread_local const SelectedFrame* job_clock_frame = nullptr;
}  // namespace

JobClockScope::JobClockScope(const SelectedFrame& frame) : previous_(std::exchange(job_clock_frame, &frame)) {}
JobClockScope::~JobClockScope() { job_clock_frame = previous_; }
Clock::time_point JobClockScope::now() {
  return job_clock_frame != nullptr ? job_clock_frame->steady_now() : Clock::now();
}

std::uint64_t run_bound(SelectedAlgorithm algorithm, const platform::JsonValue& order, std::uint64_t layouts) {
  std::uint64_t n = kRunFixed + platform::json_record_key_bytes<SelectedRun>();
  platform::sat_add_to(n, platform::json_value_text_bound(order));
  platform::sat_add_to(n, layouts);
  if (algorithm == SelectedAlgorithm::tree_packer) platform::sat_add_to(n, kExternalRecordFixed);
  return n;
}

SelectedRun run_header(const SelectedJobMessage& message) {
  SelectedRun run;
  run.family = message.family;
  run.profile = message.profile;
  run.seed = message.seed;
  run.algorithm = message.algorithm;
  run.project = message.project;
  return run;
}

std::expected<SelectedRun, std::string> run_polygon_algorithm(const SelectedJobService& service,
                                                            const SelectedJobMessage& message,
                                                            const platform::Stop& stop) {
  auto project = nesting_irregular::read_irregular_project_value(message.project);
  if (!project) return std::unexpected(project.error().message());
  // No solver builds lattice patterns (a tree-search instance leaves them to a call that asks),
  // and neither the baseline decode nor the external solver runs the local moves.
  if (auto refusal = nesting_irregular::irregular_working_set_refusal(*project, nesting_irregular::IrregularLatticeBuild::none,
                                                                      nesting_irregular::IrregularLocalMoves::none);
      !refusal.empty())
    return std::unexpected(std::move(refusal));
  SelectedRun run = run_header(message);
  if (message.algorithm == SelectedAlgorithm::baseline) {
    // Bounded by its candidate budgets and by the job's deadline: a deadline that falls first ends
    // the decode with the layout placed by then, or with the limit's text before the first part;
    // a cancel ends it with nothing.
    auto decoded = nesting_irregular::decode_irregular_baseline(*project, nesting_irregular::kSelectedBaselineCandidateBudget,
                                                                nesting_irregular::kSelectedBaselineIntersectionBudget, stop,
                                                                nesting_irregular::AtDeadline::keep_placed);
    if (polygon_decode_cut_before_first_part(decoded))
      return std::unexpected(std::string(nesting_core::kTimeLimitTooShortText));
    if (!decoded) return std::unexpected(decoded.error().message());
    run.time_limit_reached = decoded->cut_short.has_value();
    run.remark = first_layout_cut_remark(run.time_limit_reached, decoded->result.metrics.placed_part_count,
                                         decoded->result.metrics.requested_part_count, CopyNoun::parts);
    run.solution = nesting_irregular::irregular_solve_result_to_json_value(decoded->result);
    run.analysis = nesting_irregular::irregular_packing_analysis_to_json_value(decoded->analysis);
    run.decoder_evaluations = 1;
    return run;
  }
  if (message.algorithm != SelectedAlgorithm::tree_packer) return std::unexpected(std::string(kUnsupportedAlgorithm));
  const auto& runtime = service.config.polygon_runtime;
  if (!runtime) return std::unexpected(std::string(kTreePackerUnavailable));
  // The deadline is the job's, so it is read on the job's clock of limits.
  auto external = external::run_treepacker_irregular(runtime->executable, runtime->work_dir, *project, message.profile,
                                                     message.seed, *stop.cancel, stop.deadline, stop.clock);
  if (!external) return std::unexpected(external.error().message());
  run.solution = nesting_irregular::irregular_solve_result_to_json_value(external->result);
  run.analysis = nesting_irregular::irregular_packing_analysis_to_json_value(external->analysis);
  run.external = nesting_irregular::irregular_tree_packer_run_to_json_value(*external);
  run.decoder_evaluations = 0;
  return run;
}

std::expected<SelectedRun, std::string> run_box_algorithm(const SelectedJobService& service,
                                                        const SelectedJobMessage& message,
                                                        const platform::Stop& stop) {
  auto project = packing_box::read_box_project_value(message.project);
  if (!project) return std::unexpected(project.error().message());
  SelectedRun run = run_header(message);
  if (message.algorithm == SelectedAlgorithm::baseline) {
    // The job's only decode, on the job's clock of limits: a deadline or a cancel that cuts it
    // short keeps the boxes placed by then and lists the rest unplaced; one that comes before the
    // first box fails it with the decoder's text.
    auto decoded = packing_box::decode_packing_program(*project, box_baseline_program(*project), stop,
                                                       packing_box::AtStop::keep_placed);
    if (!decoded) return std::unexpected(decoded.error().message());
    run.time_limit_reached = decoded->cut_short == platform::StopCause::deadline;
    run.remark = first_layout_cut_remark(run.time_limit_reached, decoded->result.metrics.packed_items,
                                         decoded->result.metrics.requested_items, CopyNoun::boxes);
    run.solution = packing_box::box_result_to_json_value(decoded->result);
    run.decoder_evaluations = 1;
    return run;
  }
  if (message.algorithm != SelectedAlgorithm::tree_packer) return std::unexpected(std::string(kUnsupportedAlgorithm));
  const auto& runtime = service.config.box_runtime;
  if (!runtime) return std::unexpected(std::string(kTreePackerUnavailable));
  // The runner makes its own deadline from the limit it is given (and records that limit); the
  // job's deadline, which keeps time for storing, stops it first.
  auto external = external::run_treepacker_box(*runtime, *project, external::box_run_mode(message.profile),
                                               message.time_limit_seconds, *stop.cancel, stop.deadline);
  if (!external) return std::unexpected(external.error());
  run.solution = packing_box::box_result_to_json_value(external->result);
  run.external = packing_box::box_external_run_to_json_value(*external);
  run.decoder_evaluations = 0;
  return run;
}

std::expected<std::string, std::string> polygon_run_svg(const SelectedRun& run) {
  auto project = nesting_irregular::read_irregular_project_value(run.project);
  if (!project) return std::unexpected(project.error().message());
  auto layout = nesting_irregular::read_irregular_solve_result_value(run.solution);
  if (!layout) return std::unexpected(layout.error().message());
  auto svg = nesting_irregular::render_irregular_layout_svg(*project, *layout);
  if (!svg) return std::unexpected(svg.error().message());
  return std::move(*svg);
}

std::expected<std::string, std::string> box_run_svg(const SelectedRun& run) {
  auto project = packing_box::read_box_project_value(run.project);
  if (!project) return std::unexpected(project.error().message());
  auto result = packing_box::read_box_result_value(run.solution);
  if (!result) return std::unexpected(result.error().message());
  auto svg = packing_box::export_box_result_svg(*project, *result);
  if (!svg) return std::unexpected(svg.error().message());
  return std::move(*svg);
}

}  // namespace selected_detail

}  // namespace nesting_service::jobs
