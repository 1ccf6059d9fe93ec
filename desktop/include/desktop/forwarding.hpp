// File: desktop/forwarding.hpp
//
// The forwarding task of a watch command: copies a job's events from its receiver to the
// page's channel, one JSON text each, in order, until the job's terminal event has gone out,
// the job's channel closes or the page can no longer be reached. A receiver that fell behind
// (lost events) sends the job's current snapshot as one "progress" event (or as the terminal
// event when the job has ended), numbered as the last event the job had published when that
// snapshot was taken, and then only the events after it, so the page never silently stops
// hearing and the numbers it sees keep rising. A job no longer in memory has closed its channel;
// the events still kept, its terminal one among them, then end the stream.
//
//   auto task = platform::start_thread([rx = std::move(receiver), tx = std::move(sender), &service, id] mutable {
//     desktop::forward_job_events(rx, tx, [&] { return service.current_point(id); });
//   });
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "desktop/channels.hpp"
#include "nesting_service/wire/job_event.hpp"

namespace desktop {

// The message of the event that stands in for lost ones.
inline constexpr std::string_view kEventsSkippedMessage = "events skipped; current state";

// The event kind a snapshot of this status stands for.
[[nodiscard]] nesting_service::wire::JobEventKind event_kind_for(nesting_service::wire::JobStatus status);

// The stand-in event for lost events: the snapshot's status and counters, with `sequence`, the
// number of the last event published before the snapshot was taken.
[[nodiscard]] nesting_service::wire::JobEvent catch_up_event(const nesting_service::wire::JobSnapshot& snapshot,
                                                             std::uint64_t sequence);

// Runs the loop. `Receiver` has recv() giving a value with `status` (value, lagged, closed),
// `value` (optional JobEvent) and `skipped`; `current` gives the job's optional current point, a
// value with `snapshot` and `last_sequence` (as `jobs::JobPoint`).
template <class Receiver, class Current>
void forward_job_events(Receiver& receiver, ChannelSender& channel, Current current) {
  namespace wire = nesting_service::wire;
  std::uint64_t last_sequence = 0;
  for (;;) {
    auto got = receiver.recv();
    using Status = decltype(got.status);
    if (got.status == Status::closed) return;
    if (got.status == Status::lagged) {
      auto point = current();
      if (!point || point->last_sequence <= last_sequence) continue;
      last_sequence = point->last_sequence;
      if (!channel.send(wire::write_job_event_json(catch_up_event(point->snapshot, last_sequence)))) return;
      if (wire::is_terminal(point->snapshot.status)) return;
      continue;
    }
    if (got.status != Status::value || !got.value) continue;
    // Kept events the catch-up already stands for.
    if (got.value->sequence <= last_sequence) continue;
    const bool terminal = wire::is_terminal(got.value->status);
    last_sequence = got.value->sequence;
    if (!channel.send(wire::write_job_event_json(*got.value))) return;
    if (terminal) return;
  }
}

}  // namespace desktop
