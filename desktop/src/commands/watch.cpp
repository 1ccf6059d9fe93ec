// The four watch commands: the job's snapshot as the reply, its later events on the page's
// channel through a forwarding task.
#include "desktop/forwarding.hpp"
#include "handlers.hpp"

namespace desktop::commands {

namespace {

constexpr std::string_view kWatchPending = "the job services are not running in this build";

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

}  // namespace

Reply watch_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  return std::unexpected(std::string(kWatchPending));
}

Reply watch_selected_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  return std::unexpected(std::string(kWatchPending));
}

Reply watch_irregular_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  return std::unexpected(std::string(kPolygonUnavailable));
}

Reply watch_box_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(start, start_watch(args, context));
  return std::unexpected(std::string(kBoxUnavailable));
}

}  // namespace desktop::commands
