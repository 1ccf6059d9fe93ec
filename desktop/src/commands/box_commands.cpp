// The box workspace's own commands: box projects, the Random Factory, the submission and list of
// box jobs and the SVG plan view of a result (get, cancel, result and watch: job_commands.hpp).
#include "job_commands.hpp"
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

constexpr std::string_view kNoExternalPacking = "No validated external packing is available";
constexpr std::string_view kUnknownAlgorithm = "Unknown packing algorithm";

// Reads under the `kMaxOutsideDocumentBytes` limit. It has the shape `read_with` expects, so a
// project that cannot be read is reported like any other bad argument.
platform::JsonResult<packing_box::BoxProject> read_box_project(std::string_view text) {
  return packing_box::read_box_project_json(text, {platform::kMaxOutsideDocumentBytes});
}

}  // namespace

// `outcome` turns a service error into its text, and the responder receives either that text or
// the list.
Reply list_box_projects(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(service, job_service_of<BoxJobs>(**state));
  return wire::respond_box_projects(outcome(jobs::box_service_list_projects(**service)));
}

// Loads straight from the state's database, so it answers even when the box job service is not
// running, unlike listing and saving, which go through that service.
Reply get_box_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  auto loaded = storage::load_box_project((*state)->database, *id);
  // Two different failures follow: the outer result fails when storage could not be read, and the
  // inner optional is empty when no project has this id.
  if (!loaded) return std::unexpected(service_error_message(storage::ServiceError::from_storage(loaded.error())));
  if (!*loaded) return std::unexpected(service_error_message(storage::ServiceError::project_not_found(*id)));
  return wire::respond_box_project(std::move(**loaded));
}

// The project is decoded before the service is looked up, so an unreadable project is reported
// first even when the service is not running.
Reply save_box_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project, args.read_with<packing_box::BoxProject>("project", read_box_project));
  BRIVANE_ARGUMENT(service, job_service_of<BoxJobs>(**state));
  if (auto saved = jobs::box_service_save_project(**service, *project); !saved) {
    return std::unexpected(service_error_message(saved.error()));
  }
  // The reply is the decoded project that was handed to the save, without loading it again, and it
  // is sent only after the save succeeded.
  return wire::respond_box_project(std::move(*project));
}

// Builds the project from the options alone and stores nothing; keeping it takes a separate
// `save_box_project` call.
Reply generate_box_random_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(options, args.record<packing_box::RandomOptions>("options"));
  auto project = packing_box::build_random_box_project(*options);
  if (!project) return std::unexpected(project.error().message());
  return wire::respond_box_project(std::move(*project));
}

// Arguments are read one after another and the first failure ends the call, so a request with a
// bad `profile` and a bad `seed` reports only the profile. Nothing is submitted until all of them
// and the service are available.
Reply submit_box_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(profile, args.record<wire::SolveProfile>("profile"));
  BRIVANE_ARGUMENT(seed, args.seed("seed"));
  BRIVANE_ARGUMENT(compare, args.optional_bool("compareTreePacker"));
  BRIVANE_ARGUMENT(time_limit, args.optional_u64("timeLimitSeconds"));
  BRIVANE_ARGUMENT(service, job_service_of<BoxJobs>(**state));
  // An omitted `compareTreePacker` becomes false and an omitted `timeLimitSeconds` becomes 0, so
  // the service cannot tell an explicit 0 from a missing limit. `project_id` is moved from here
  // and must not be read afterwards.
  jobs::BoxSubmitRequest request{std::move(*project_id), *profile, *seed, compare->value_or(false),
                                 time_limit->value_or(0)};
  return wire::respond_job(outcome(jobs::box_service_submit(**service, request)));
}

Reply export_box_svg(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(algorithm, args.text("algorithm"));
  BRIVANE_ARGUMENT(service, job_service_of<BoxJobs>(**state));
  // The same fetch as "get_box_result": a job without a result fails before the algorithm is read.
  BRIVANE_ARGUMENT(result, job_result<BoxJobs>(**service, *id));
  // Points into `result`, so `result` has to stay alive and unmoved until the SVG has been built.
  const packing_box::BoxResult* layout = nullptr;
  // Names are matched exactly, including case: `Baseline` ends in the unknown-algorithm text.
  if (*algorithm == "baseline") {
    layout = &result->output.baseline;
  } else if (*algorithm == "refined") {
    layout = &result->output.refined;
  } else if (*algorithm == "tree_packer") {
    // The tree packer's layout is optional within a stored result, so its absence gets its own
    // text, distinct from that of an unknown name.
    if (!result->tree_packer) return std::unexpected(std::string(kNoExternalPacking));
    layout = &result->tree_packer->result;
  } else {
    return std::unexpected(std::string(kUnknownAlgorithm));
  }
  auto svg = packing_box::export_box_result_svg(result->output.project, *layout);
  if (!svg) return std::unexpected(svg.error().message());
  // A reply is JSON text, so the SVG goes out as one JSON string with its quotes escaped: `<svg
  // a="1">` becomes `"<svg a=\"1\">"`.
  std::string out;
  platform::JsonWriter(out).string(*svg);
  return out;
}

// Does not check that the project exists; what an unknown id gives is left to the service.
Reply list_box_jobs(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(service, job_service_of<BoxJobs>(**state));
  return wire::respond_jobs(outcome(jobs::box_service_list_jobs(**service, *project_id)));
}

}  // namespace desktop::commands
