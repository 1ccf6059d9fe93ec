// The commands of selected-algorithm jobs (one chosen algorithm for any workspace).
#include "handlers.hpp"
#include "nesting_service/wire/requests.hpp"

namespace desktop::commands {

namespace wire = nesting_service::wire;

namespace {

constexpr std::string_view kSelectedServicePending = "the selected-algorithm job service is not running in this build";

Reply selected_by_id(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  return std::unexpected(std::string(kSelectedServicePending));
}

}  // namespace

Reply submit_selected_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(request, args.record<wire::SelectedSolveRequest>("request"));
  return std::unexpected(std::string(kSelectedServicePending));
}

Reply get_selected_job(const CommandArguments& args, const CommandContext& context) {
  return selected_by_id(args, context);
}
Reply get_selected_result(const CommandArguments& args, const CommandContext& context) {
  return selected_by_id(args, context);
}
Reply cancel_selected_job(const CommandArguments& args, const CommandContext& context) {
  return selected_by_id(args, context);
}
Reply export_selected_svg(const CommandArguments& args, const CommandContext& context) {
  return selected_by_id(args, context);
}

Reply list_selected_jobs(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  return std::unexpected(std::string(kSelectedServicePending));
}

}  // namespace desktop::commands
