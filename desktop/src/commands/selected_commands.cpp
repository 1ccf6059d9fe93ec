// The commands of selected-algorithm jobs (one chosen algorithm for any workspace) beside the
// shared get, cancel, result and watch (job_commands.hpp): each takes the state and its
// arguments, calls one operation of the selected-algorithm service, and answers its reply or its
// failure text unchanged.
#include "job_commands.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/wire/replies.hpp"
#include "nesting_service/wire/requests.hpp"
#include "platform/json_writer.hpp"

namespace desktop::commands {

namespace jobs = nesting_service::jobs;
namespace wire = nesting_service::wire;

Reply submit_selected_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(request, args.record<wire::SelectedSolveRequest>("request"));
  BRIVANE_ARGUMENT(service, job_service_of<SelectedJobs>(**state));
  return wire::respond_job(outcome(jobs::selected_service_submit(**service, std::move(*request))));
}

Reply list_selected_jobs(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(service, job_service_of<SelectedJobs>(**state));
  return wire::respond_jobs(outcome(jobs::selected_service_list_jobs(**service, *family, *project_id)));
}

Reply export_selected_svg(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, job_service_of<SelectedJobs>(**state));
  // The export's own texts, unchanged: they are not service errors.
  auto svg = jobs::export_selected_svg_document(**service, *id);
  if (!svg) return std::unexpected(std::move(svg.error()));
  std::string out;
  platform::JsonWriter(out).string(*svg);
  return out;
}

}  // namespace desktop::commands
