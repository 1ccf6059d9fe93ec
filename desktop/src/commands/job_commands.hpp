// The get, cancel, result and watch commands of a job family, written once over the family's
// service, whose frame answers them; a family is one record of its service, refusal texts and
// result writer (private to the command layer).
//
//   {"get_box_job", commands::get_job_command<commands::BoxJobs>},   // a row of the command table
//   auto service = job_service_of<BoxJobs>(state);                    // the family's other commands
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "handlers.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/wire/box_records.hpp"
#include "nesting_service/wire/irregular.hpp"
#include "nesting_service/wire/replies.hpp"

namespace desktop::commands {

// commands::JobFamily: what the shared job commands need of a family's record: its service, whose
// frame gets, cancels, watches and gives the results of its jobs.
template <class F>
concept JobFamily = requires(typename F::Service& service, const std::string& id, const CommandState& state) {
  { (state.*F::state_member).get() } -> std::same_as<typename F::Service*>;
  { F::missing } -> std::convertible_to<std::string_view>;
  { service.frame->get_job(id) } -> std::same_as<nesting_service::storage::ServiceResult<nesting_service::jobs::JobSnapshot>>;
  { service.frame->cancel(id) } -> std::same_as<nesting_service::storage::ServiceResult<nesting_service::jobs::JobSnapshot>>;
  { service.frame->watch(id) } -> std::same_as<nesting_service::storage::ServiceResult<nesting_service::jobs::JobWatch>>;
  service.frame->get_result(id);
  { F::result_missing(id) } -> std::same_as<std::string>;
};

// The rectangle family's refined jobs ("get_job", "cancel_job", "get_result", "watch_job").
struct RectangleJobs {
  using Service = nesting_service::jobs::RectangleJobService;
  static constexpr auto state_member = &CommandState::rectangle;
  static constexpr std::string_view missing = "the rectangle job service is not running";
  static std::string result_missing(const std::string& id) { return "result is not available for job " + id; }
  static constexpr auto write_result = &nesting_service::wire::respond_rectangle_job_result;
};

// The polygon family's refined jobs (the "_irregular_" commands).
struct PolygonJobs {
  using Service = nesting_service::jobs::IrregularJobService;
  static constexpr auto state_member = &CommandState::irregular;
  static constexpr std::string_view missing = "the polygon job service is not running";
  static std::string result_missing(const std::string& id) { return "result is not available for irregular job " + id; }
  static constexpr auto write_result = &nesting_service::wire::respond_irregular_job_result;
};

// The box family's refined jobs (the "_box_" commands); its result fetch also serves
// "export_box_svg".
struct BoxJobs {
  using Service = nesting_service::jobs::BoxJobService;
  static constexpr auto state_member = &CommandState::box;
  static constexpr std::string_view missing = "the box job service is not running";
  static std::string result_missing(const std::string&) { return "Packing result is not ready"; }
  static constexpr auto write_result = &nesting_service::wire::respond_box_job_result;
};

// The selected-algorithm jobs of every family (the "_selected_" commands).
struct SelectedJobs {
  using Service = nesting_service::jobs::SelectedJobService;
  static constexpr auto state_member = &CommandState::selected;
  static constexpr std::string_view missing = "the selected-algorithm job service is not running";
  static std::string result_missing(const std::string&) { return std::string(nesting_service::jobs::kResultNotReady); }
  static constexpr auto write_result = &nesting_service::wire::respond_selected_run;
};

// The family's running service, or its not-running text.
template <JobFamily F>
[[nodiscard]] std::expected<typename F::Service*, std::string> job_service_of(const CommandState& state) {
  typename F::Service* service = (state.*F::state_member).get();
  if (service == nullptr) return std::unexpected(std::string(F::missing));
  return service;
}

// What the family's service stores as a job's result.
template <JobFamily F>
using JobResultOf = typename std::remove_cvref_t<decltype(*std::declval<typename F::Service&>().frame->get_result(
    std::declval<const std::string&>()))>::value_type;

// The stored result of a job of the family, or the family's text while it has none.
template <JobFamily F>
[[nodiscard]] std::expected<JobResultOf<F>, std::string> job_result(typename F::Service& service, const std::string& id) {
  auto result = service.frame->get_result(id);
  if (!result) return std::unexpected(service_error_message(result.error()));
  if (!*result) return std::unexpected(F::result_missing(id));
  return std::move(**result);
}

template <JobFamily F>
Reply get_job_command(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, job_service_of<F>(**state));
  return nesting_service::wire::respond_job(outcome((*service)->frame->get_job(*id)));
}

template <JobFamily F>
Reply cancel_job_command(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, job_service_of<F>(**state));
  return nesting_service::wire::respond_job(outcome((*service)->frame->cancel(*id)));
}

template <JobFamily F>
Reply get_result_command(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, job_service_of<F>(**state));
  BRIVANE_ARGUMENT(result, job_result<F>(**service, *id));
  return F::write_result(std::move(*result));
}

// A watch's decoded state, `id` and opened `onEvent` sender; a watch that starts no task drops
// the sender, which ends the page's stream at once.
struct WatchStart {
  const CommandState* state = nullptr;
  std::string id;
  ChannelSender sender;
};

[[nodiscard]] std::expected<WatchStart, std::string> start_watch(const CommandArguments& args, const CommandContext& context);

// Starts the forwarding task of a watched job: every later event to the page's channel, the
// job's current point (`current`) when the receiver lags. A finished job starts no task: its
// stream ends at once when the sender goes. The error is the cause of a task whose thread could
// not be started; the sender is gone then too.
[[nodiscard]] std::expected<void, std::string> forward_in_background(
    nesting_service::jobs::JobWatch watched, ChannelSender sender,
    std::function<std::optional<nesting_service::jobs::JobPoint>()> current);

// The watch command: the job's snapshot as the reply, its later events on the page's channel.
template <JobFamily F>
Reply watch_job_command(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  std::shared_ptr<typename F::Service> service = (*start->state).*F::state_member;
  if (!service) return std::unexpected(std::string(F::missing));
  // The snapshot and the receiver are taken together: no event falls between them.
  auto watched = service->frame->watch(start->id);
  if (!watched) return std::unexpected(service_error_message(watched.error()));
  auto snapshot = watched->snapshot;
  // A watch whose task cannot be started fails alone; the job runs on.
  if (auto forwarding = forward_in_background(std::move(*watched), std::move(start->sender),
                                              [service, id = start->id] { return service->frame->current_point(id); });
      !forwarding) {
    return std::unexpected(std::move(forwarding.error()));
  }
  return nesting_service::wire::respond_job(std::move(snapshot));
}

}  // namespace desktop::commands
