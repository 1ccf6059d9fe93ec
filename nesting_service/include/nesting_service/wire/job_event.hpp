// File: nesting_service/wire/job_event.hpp
//
// The progress event every job streams to its watchers, and its one JSON form: compact, the
// eight members in declaration order, none ever null.
//
//   wire::JobEvent e{"job-1-1", 1, wire::JobEventKind::queued, wire::JobStatus::queued, now, 0, 0, "solve queued"};
//   auto sent = wire::serialize_job_event(std::move(e), channel);   // channel.send_json(text)
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "nesting_service/wire/enums.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "platform/json_record.hpp"

namespace nesting_service::wire {

// JobEvent: one progress event of a job; its status and counters are the snapshot's at the
// moment it was published.
struct JobEvent {
  std::string job_id;
  std::uint64_t sequence = 0;  // 1 for a job's first event, then one more per event
  JobEventKind kind = JobEventKind::queued;
  JobStatus status = JobStatus::queued;
  std::uint64_t timestamp_ms = 0;  // wall clock, ms since the Unix epoch; 0 before it
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::string message;

  bool operator==(const JobEvent&) const = default;
};
constexpr auto json_record(std::type_identity<JobEvent>) {
  using platform::field;
  using E = JobEvent;
  return platform::record<E>("JobEvent", field("job_id", &E::job_id), field("sequence", &E::sequence),
                             field("kind", &E::kind), field("status", &E::status),
                             field("timestamp_ms", &E::timestamp_ms),
                             field("decoder_evaluations", &E::decoder_evaluations),
                             field("feasible_evaluations", &E::feasible_evaluations),
                             field("message", &E::message));
}

// The event of `kind` for a job: id, status and counters from its snapshot (taken under the
// job's lock, so that they belong together), the sequence number the job's counter gave out.
[[nodiscard]] JobEvent job_event_from_snapshot(const JobSnapshot& snapshot, JobEventKind kind, std::uint64_t sequence,
                                               std::uint64_t timestamp_ms, std::string message);

// The event's JSON text, e.g.
// {"job_id":"j","sequence":1,"kind":"queued","status":"queued","timestamp_ms":5,
//  "decoder_evaluations":0,"feasible_evaluations":0,"message":"solve queued"}
[[nodiscard]] std::string write_job_event_json(const JobEvent& event);

// A watcher's event channel: takes one JSON text (the page parses it as JSON, not as bytes) and
// reports whether it was delivered.
template <class C>
concept JsonEventChannel = requires(C& channel, std::string text) { channel.send_json(std::move(text)); };

// Writes the event (consumed) and hands its text to the channel; returns the channel's result.
// Writing cannot fail, so the channel is always reached.
template <JsonEventChannel C>
auto serialize_job_event(JobEvent event, C& channel) -> decltype(channel.send_json(std::string{})) {
  std::string text = write_job_event_json(event);
  event = JobEvent{};  // the event's texts are released before delivery
  return channel.send_json(std::move(text));
}

}  // namespace nesting_service::wire
