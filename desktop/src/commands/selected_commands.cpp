// The commands of selected-algorithm jobs (one chosen algorithm for any workspace): each takes
// the state and its arguments, calls one operation of the selected-algorithm service, and
// answers its reply or its failure text unchanged.
#include "handlers.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/wire/replies.hpp"
#include "nesting_service/wire/requests.hpp"
#include "platform/json_writer.hpp"

namespace desktop::commands {

namespace jobs = nesting_service::jobs;
namespace wire = nesting_service::wire;

namespace {

constexpr std::string_view kSelectedServiceMissing = "the selected-algorithm job service is not running";

std::expected<jobs::SelectedJobService*, std::string> selected_of(const CommandState& state) {
  if (!state.selected) return std::unexpected(std::string(kSelectedServiceMissing));
  return state.selected.get();
}

}  // namespace

Reply submit_selected_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(request, args.record<wire::SelectedSolveRequest>("request"));
  BRIVANE_ARGUMENT(service, selected_of(**state));
  return wire::respond_job(outcome(jobs::selected_service_submit(**service, std::move(*request))));
}

Reply get_selected_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, selected_of(**state));
  return wire::respond_job(outcome(jobs::selected_service_get_job(**service, *id)));
}

Reply get_selected_result(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, selected_of(**state));
  auto result = jobs::selected_service_get_result(**service, *id);
  if (!result) return std::unexpected(service_error_message(result.error()));
  if (!*result) return std::unexpected(std::string(jobs::kResultNotReady));
  return wire::respond_selected_run(std::move(**result));
}

Reply cancel_selected_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, selected_of(**state));
  return wire::respond_job(outcome(jobs::selected_service_cancel(**service, *id)));
}

Reply list_selected_jobs(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(service, selected_of(**state));
  return wire::respond_jobs(outcome(jobs::selected_service_list_jobs(**service, *family, *project_id)));
}

Reply export_selected_svg(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, selected_of(**state));
  // The export's own texts, unchanged: they are not service errors.
  auto svg = jobs::export_selected_svg_document(**service, *id);
  if (!svg) return std::unexpected(std::move(svg.error()));
  std::string out;
  platform::JsonWriter(out).string(*svg);
  return out;
}

}  // namespace desktop::commands
