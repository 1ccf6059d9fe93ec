// The rectangle project save, the submission of rectangle jobs, their inventory reservations
// and the remnant inventory (get, cancel, result and watch: job_commands.hpp).
#include "job_commands.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/remnant.hpp"

namespace desktop::commands {

namespace storage = nesting_service::storage;
namespace wire = nesting_service::wire;

namespace jobs = nesting_service::jobs;

namespace {

// Turns the page's rectangle commands into calls on the rectangle job service, covering project
// saves, job submission, inventory reservations and remnants. Each handler decodes its arguments
// first and looks up the service last, then hands over the decoded values and wraps the result or
// the error text as a reply. This reader is the decoding step of the project save and passes on
// the size limit for documents that come from outside. The two reservation commands share one body
// and differ only in a flag.
platform::JsonResult<nesting_core::NestingProjectWire> read_rectangle_project(std::string_view text) {
  return nesting_core::read_nesting_project_json(text, {platform::kMaxOutsideDocumentBytes});
}

}  // namespace

Reply save_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project, args.read_with<nesting_core::NestingProjectWire>("project", read_rectangle_project));
  BRIVANE_ARGUMENT(service, job_service_of<RectangleJobs>(**state));
  // The service gets the project before the reply moves it away. Swapping the two steps would save
  // an emptied project.
  if (auto saved = jobs::rectangle_service_save_project(**service, *project); !saved) {
    return std::unexpected(service_error_message(saved.error()));
  }
  return wire::respond_project(std::move(*project));
}

Reply submit_job(const CommandArguments& args, const CommandContext& context) {
  // The first argument that fails to decode decides the error text, so changing this order changes
  // which message a call with several bad arguments gets.
  BRIVANE_ARGUMENT(time_limit, args.optional_u64("timeLimitSeconds"));
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(profile, args.record<wire::SolveProfile>("profile"));
  BRIVANE_ARGUMENT(seed, args.seed("seed"));
  BRIVANE_ARGUMENT(remnant_ids, args.record<std::vector<std::string>>("remnantIds"));
  BRIVANE_ARGUMENT(waste, args.record<wire::WasteOptimization>("wasteOptimization"));
  BRIVANE_ARGUMENT(service, job_service_of<RectangleJobs>(**state));
  // The values are matched to the request's fields by position, so their order must follow the
  // struct. A time limit that was not given becomes 0, which the service cannot tell from an
  // explicit 0; a given 30 stays 30.
  jobs::RectangleSubmitRequest request{std::move(*project_id), *profile, *seed, std::move(*remnant_ids),
                                       std::move(*waste), time_limit->value_or(0)};
  return wire::respond_job(outcome(jobs::rectangle_service_submit(**service, request)));
}

namespace {

// The body of both reservation commands: `reserve` true takes the inventory for the job `id`,
// false gives it back. Either way the reply is a job result, so the page handles both answers
// alike.
Reply set_reservation(const CommandArguments& args, const CommandContext& context, bool reserve) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, job_service_of<RectangleJobs>(**state));
  return wire::respond_rectangle_job_result(
      outcome(jobs::rectangle_service_set_inventory_reservation(**service, *id, reserve)));
}

}  // namespace

Reply reserve_inventory(const CommandArguments& args, const CommandContext& context) {
  return set_reservation(args, context, true);
}
Reply release_inventory(const CommandArguments& args, const CommandContext& context) {
  return set_reservation(args, context, false);
}

Reply list_remnants(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(service, job_service_of<RectangleJobs>(**state));
  return wire::respond_remnants(outcome(jobs::rectangle_service_list_remnants(**service)));
}

Reply save_remnant(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(remnant, args.record<wire::Remnant>("remnant"));
  BRIVANE_ARGUMENT(service, job_service_of<RectangleJobs>(**state));
  // On success the reply repeats the remnant as it was decoded, so it is moved only after the
  // service has used it.
  if (auto saved = jobs::rectangle_service_save_remnant(**service, *remnant); !saved) {
    return std::unexpected(service_error_message(saved.error()));
  }
  return wire::respond_remnant(std::move(*remnant));
}

}  // namespace desktop::commands
