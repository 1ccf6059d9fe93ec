// The stand-in event of a forwarding task that lost events.
#include "desktop/forwarding.hpp"

namespace desktop {

namespace wire = nesting_service::wire;

// There is no default case, so a compiler can warn when a new status is not mapped. The return
// after the switch covers values outside the listed ones.
wire::JobEventKind event_kind_for(wire::JobStatus status) {
  switch (status) {
    case wire::JobStatus::queued: return wire::JobEventKind::queued;
    case wire::JobStatus::running: return wire::JobEventKind::progress;
    case wire::JobStatus::cancel_requested: return wire::JobEventKind::cancel_requested;
    case wire::JobStatus::completed: return wire::JobEventKind::completed;
    case wire::JobStatus::cancelled: return wire::JobEventKind::cancelled;
    case wire::JobStatus::failed: return wire::JobEventKind::failed;
  }
  return wire::JobEventKind::progress;
}

wire::JobEvent catch_up_event(const wire::JobSnapshot& snapshot, std::uint64_t sequence) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A finished job's own word: a failed one's error, a completed one's remark.
  const std::optional<std::string>& word = snapshot.error ? snapshot.error : snapshot.remark;
  // The job's own word is used only once it is terminal. A running job that already has a remark
  // still gets `kEventsSkippedMessage`.
  std::string message = word && wire::is_terminal(snapshot.status) ? *word : std::string(kEventsSkippedMessage);
  // A system clock set before 1970 gives a negative count, which is held at 0; converted directly,
  // -1 would become 18446744073709551615.
  return wire::job_event_from_snapshot(snapshot, event_kind_for(snapshot.status), sequence,
                                       now < 0 ? 0 : static_cast<std::uint64_t>(now), std::move(message));
}

}  // namespace desktop
