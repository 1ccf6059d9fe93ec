// The four watch commands: the job's snapshot as the reply, its later events on the page's
// channel through a forwarding task.
#include <thread>

#include "desktop/forwarding.hpp"
#include "handlers.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/jobs/selected_service.hpp"

namespace desktop::commands {

namespace wire = nesting_service::wire;

namespace {

// Decodes the state, `id` and `onEvent`, and opens the sender; a watch that starts no task
// drops the sender, which ends the page's stream at once.
struct WatchStart {
  const CommandState* state = nullptr;
  std::string id;
  ChannelSender sender;
};

std::expected<WatchStart, std::string> start_watch(const CommandArguments& args, const CommandContext& context) {
  auto state = state_of(args, context);
  if (!state) return std::unexpected(state.error());
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error().message());
  auto channel = args.channel("onEvent");
  if (!channel) return std::unexpected(channel.error().message());
  WatchStart start{*state, std::move(*id), {}};
  if (context.channels != nullptr) start.sender = context.channels->open_sender(*channel);
  return start;
}

// Starts the forwarding task of a watched job: every later event to the page's channel, the
// job's current point when the receiver lags. A finished job starts no task: its stream
// ends at once when the sender goes.
template <class Service>
void forward_in_background(std::shared_ptr<Service> service, std::string id, nesting_service::jobs::JobWatch watched,
                           ChannelSender sender) {
  if (nesting_service::wire::is_terminal(watched.snapshot.status) || sender.empty()) return;
  std::thread([service = std::move(service), id = std::move(id), receiver = std::move(watched.events),
               sender = std::move(sender)]() mutable {
    try {
      forward_job_events(receiver, sender, [&] { return service->frame->current_point(id); });
    } catch (...) {
      // The page's channel ends with the sender; the job is not affected.
    }
  }).detach();
}

}  // namespace

Reply watch_job(const CommandArguments& args, const CommandContext& context) {
  namespace jobs = nesting_service::jobs;
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  std::shared_ptr<jobs::RectangleJobService> service = start->state->rectangle;
  if (!service) return std::unexpected(std::string("the rectangle job service is not running"));
  // The snapshot and the receiver are taken together: no event falls between them.
  auto watched = jobs::rectangle_service_watch(*service, start->id);
  if (!watched) return std::unexpected(service_error_message(watched.error()));
  auto snapshot = watched->snapshot;
  forward_in_background(service, start->id, std::move(*watched), std::move(start->sender));
  return wire::respond_job(std::move(snapshot));
}

Reply watch_selected_job(const CommandArguments& args, const CommandContext& context) {
  namespace jobs = nesting_service::jobs;
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  std::shared_ptr<jobs::SelectedJobService> service = start->state->selected;
  if (!service) return std::unexpected(std::string("the selected-algorithm job service is not running"));
  auto watched = jobs::selected_service_watch(*service, start->id);
  if (!watched) return std::unexpected(service_error_message(watched.error()));
  auto snapshot = watched->snapshot;
  forward_in_background(service, start->id, std::move(*watched), std::move(start->sender));
  return wire::respond_job(std::move(snapshot));
}

Reply watch_irregular_job(const CommandArguments& args, const CommandContext& context) {
  namespace jobs = nesting_service::jobs;
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  std::shared_ptr<jobs::IrregularJobService> service = start->state->irregular;
  if (!service) return std::unexpected(std::string("the polygon job service is not running"));
  auto watched = jobs::irregular_service_watch(*service, start->id);
  if (!watched) return std::unexpected(service_error_message(watched.error()));
  auto snapshot = watched->snapshot;
  forward_in_background(service, start->id, std::move(*watched), std::move(start->sender));
  return wire::respond_job(std::move(snapshot));
}

Reply watch_box_job(const CommandArguments& args, const CommandContext& context) {
  namespace jobs = nesting_service::jobs;
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  std::shared_ptr<jobs::BoxJobService> service = start->state->box;
  if (!service) return std::unexpected(std::string("the box job service is not running"));
  auto watched = jobs::box_service_watch(*service, start->id);
  if (!watched) return std::unexpected(service_error_message(watched.error()));
  auto snapshot = watched->snapshot;
  forward_in_background(service, start->id, std::move(*watched), std::move(start->sender));
  return wire::respond_job(std::move(snapshot));
}

}  // namespace desktop::commands
