// What every watch command shares: decoding its arguments and starting the forwarding task
// that carries the job's later events to the page's channel.
#include "desktop/forwarding.hpp"
#include "job_commands.hpp"
#include "platform/thread_start.hpp"

namespace desktop::commands {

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

std::expected<void, std::string> forward_in_background(
    nesting_service::jobs::JobWatch watched, ChannelSender sender,
    std::function<std::optional<nesting_service::jobs::JobPoint>()> current) {
  if (nesting_service::wire::is_terminal(watched.snapshot.status) || sender.empty()) return {};
  auto started = platform::start_thread(
      // A failure ends this thread alone (start_thread's frame); the page's channel ends with the
      // sender, and the job is not affected.
      [current = std::move(current), receiver = std::move(watched.events), sender = std::move(sender)]() mutable {
        forward_job_events(receiver, sender, current);
      },
      {.name = "job-watch"});
  // Not started: the task, and with it the sender, is gone, which ends the page's stream.
  if (!started) return std::unexpected(std::move(started.error()));
  started->detach();
  return {};
}

}  // namespace desktop::commands
