// The box workspace's commands: box projects, the Random Factory, box jobs, their results and
// the SVG plan view of a result.
#include "handlers.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/wire/box_records.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/svg.hpp"
#include "platform/json_writer.hpp"

namespace desktop::commands {

namespace storage = nesting_service::storage;
namespace wire = nesting_service::wire;
namespace jobs = nesting_service::jobs;

namespace {

constexpr std::string_view kBoxServiceMissing = "the box job service is not running";
constexpr std::string_view kResultNotReady = "Packing result is not ready";
constexpr std::string_view kNoExternalPacking = "No validated external packing is available";
constexpr std::string_view kUnknownAlgorithm = "Unknown packing algorithm";

std::expected<jobs::BoxJobService*, std::string> box_of(const CommandState& state) {
  if (!state.box) return std::unexpected(std::string(kBoxServiceMissing));
  return state.box.get();
}

platform::JsonResult<packing_box::BoxProject> read_box_project(std::string_view text) {
  return packing_box::read_box_project_json(text, {platform::kMaxOutsideDocumentBytes});
}

// One fetch of the job result for "get_box_result" and "export_box_svg".
std::expected<packing_box::BoxJobResult, std::string> get_box_result_body(jobs::BoxJobService& service,
                                                                          const std::string& id) {
  auto result = jobs::box_service_get_result(service, id);
  if (!result) return std::unexpected(service_error_message(result.error()));
  if (!*result) return std::unexpected(std::string(kResultNotReady));
  return std::move(**result);
}

}  // namespace

Reply list_box_projects(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(service, box_of(**state));
  auto projects = jobs::box_service_list_projects(**service);
  if (!projects) return std::unexpected(service_error_message(projects.error()));
  return wire::write_box_project_list_reply(*projects);
}

Reply get_box_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  auto loaded = storage::load_box_project((*state)->database, *id);
  if (!loaded) return std::unexpected(service_error_message(storage::ServiceError::from_storage(loaded.error())));
  if (!*loaded) return std::unexpected(service_error_message(storage::ServiceError::project_not_found(*id)));
  return wire::write_box_project_reply(**loaded);
}

Reply save_box_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project, args.read_with<packing_box::BoxProject>("project", read_box_project));
  BRIVANE_ARGUMENT(service, box_of(**state));
  if (auto saved = jobs::box_service_save_project(**service, *project); !saved) {
    return std::unexpected(service_error_message(saved.error()));
  }
  return wire::write_box_project_reply(*project);
}

Reply generate_box_random_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(options, args.record<packing_box::RandomOptions>("options"));
  auto project = packing_box::build_random_box_project(*options);
  if (!project) return std::unexpected(project.error().message());
  return wire::write_box_project_reply(*project);
}

Reply submit_box_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(profile, args.record<wire::SolveProfile>("profile"));
  BRIVANE_ARGUMENT(seed, args.seed("seed"));
  BRIVANE_ARGUMENT(compare, args.optional_bool("compareTreePacker"));
  BRIVANE_ARGUMENT(time_limit, args.optional_u64("timeLimitSeconds"));
  BRIVANE_ARGUMENT(service, box_of(**state));
  jobs::BoxSubmitRequest request{std::move(*project_id), *profile, *seed, compare->value_or(false),
                                 time_limit->value_or(0)};
  return wire::respond_job(outcome(jobs::box_service_submit(**service, request)));
}

Reply get_box_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, box_of(**state));
  return wire::respond_job(outcome(jobs::box_service_get_job(**service, *id)));
}

Reply cancel_box_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, box_of(**state));
  return wire::respond_job(outcome(jobs::box_service_cancel(**service, *id)));
}

Reply get_box_result(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, box_of(**state));
  auto result = get_box_result_body(**service, *id);
  if (!result) return std::unexpected(std::move(result.error()));
  return wire::write_box_result_reply(*result);
}

Reply export_box_svg(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(algorithm, args.text("algorithm"));
  BRIVANE_ARGUMENT(service, box_of(**state));
  auto result = get_box_result_body(**service, *id);
  if (!result) return std::unexpected(std::move(result.error()));
  const packing_box::BoxResult* layout = nullptr;
  if (*algorithm == "baseline") {
    layout = &result->output.baseline;
  } else if (*algorithm == "refined") {
    layout = &result->output.refined;
  } else if (*algorithm == "tree_packer") {
    if (!result->tree_packer) return std::unexpected(std::string(kNoExternalPacking));
    layout = &result->tree_packer->result;
  } else {
    return std::unexpected(std::string(kUnknownAlgorithm));
  }
  auto svg = packing_box::export_box_result_svg(result->output.project, *layout);
  if (!svg) return std::unexpected(svg.error().message());
  std::string out;
  platform::JsonWriter(out).string(*svg);
  return out;
}

Reply list_box_jobs(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(service, box_of(**state));
  return wire::respond_jobs(outcome(jobs::box_service_list_jobs(**service, *project_id)));
}

}  // namespace desktop::commands
