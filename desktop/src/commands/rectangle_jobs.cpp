// The rectangle project save, the rectangle jobs and the remnant inventory.
#include <chrono>

#include "handlers.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/remnants.hpp"
#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/remnant.hpp"

namespace desktop::commands {

namespace storage = nesting_service::storage;
namespace wire = nesting_service::wire;

namespace {

// Handles the rectangle commands directly on the database, without a job service. Project and
// remnant saves decode their argument, store it with the current time from this clock helper and
// send the same value back, and the project save also validates first. The remnant list is read
// straight from storage. The job and reservation commands decode their arguments and then answer
// with one fixed refusal text, so they change nothing.
std::uint64_t now_ms() {
  // The wall clock is used because the time is handed to storage; a steady clock's count would
  // mean nothing after a restart.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before the epoch gives a negative count, which the cast alone would wrap: -1 would
  // become 18446744073709551615. Such times are given as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

platform::JsonResult<nesting_core::NestingProjectWire> read_project(std::string_view text) {
  return nesting_core::read_nesting_project_json(text, {platform::kMaxOutsideDocumentBytes});
}

constexpr std::string_view kJobServicePending = "the rectangle job service is not running in this build";

}  // namespace

Reply save_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project, args.read_with<nesting_core::NestingProjectWire>("project", read_project));
  const auto report = nesting_core::validate_rectangle_project(*project);
  // Validation comes before the write, so a project that parses but breaks the rules is refused
  // with the validator's errors and the stored row stays as it was.
  if (!report.valid) return std::unexpected(service_error_message(storage::ServiceError::invalid_project(report.errors)));
  // The row is written from `project` before the reply moves it, so these two steps must keep
  // their order.
  if (auto saved = storage::save_rectangle_project_row((*state)->database, *project, now_ms()); !saved) {
    return std::unexpected(service_error_message(storage::ServiceError::from_storage(saved.error())));
  }
  return wire::respond_project(std::move(*project));
}

Reply submit_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(time_limit, args.optional_u64("timeLimitSeconds"));
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(profile, args.record<wire::SolveProfile>("profile"));
  BRIVANE_ARGUMENT(seed, args.seed("seed"));
  BRIVANE_ARGUMENT(remnant_ids, args.record<std::vector<std::string>>("remnantIds"));
  BRIVANE_ARGUMENT(waste, args.read_with<wire::WasteOptimization>("wasteOptimization", [](std::string_view text) {
    return platform::read_json<wire::WasteOptimization>(text);
  }));
  // The text is copied into a string explicitly, since a string_view does not convert to the
  // reply's error type by itself.
  return std::unexpected(std::string(kJobServicePending));
}

namespace {

// Shared by the five commands that name a job by `id`. State and id are still decoded first, so a
// call without a usable id gets the argument's own error rather than the fixed text.
Reply job_by_id(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  return std::unexpected(std::string(kJobServicePending));
}

}  // namespace

Reply get_job(const CommandArguments& args, const CommandContext& context) { return job_by_id(args, context); }
Reply cancel_job(const CommandArguments& args, const CommandContext& context) { return job_by_id(args, context); }
Reply get_result(const CommandArguments& args, const CommandContext& context) { return job_by_id(args, context); }
Reply reserve_inventory(const CommandArguments& args, const CommandContext& context) {
  return job_by_id(args, context);
}
Reply release_inventory(const CommandArguments& args, const CommandContext& context) {
  return job_by_id(args, context);
}

Reply list_remnants(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  return wire::respond_remnants(outcome(storage::list_remnants_with_availability((*state)->database)));
}

Reply save_remnant(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(remnant, args.record<wire::Remnant>("remnant"));
  // A storage failure is converted to a service error here, so its text is built the same way as
  // for the project save.
  if (auto saved = storage::save_remnant_row((*state)->database, *remnant, now_ms()); !saved) {
    return std::unexpected(service_error_message(storage::ServiceError::from_storage(saved.error())));
  }
  return wire::respond_remnant(std::move(*remnant));
}

}  // namespace desktop::commands
