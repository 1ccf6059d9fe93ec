// The progress event's JSON text, from its field table.
#include "nesting_service/wire/job_event.hpp"

#include "platform/json.hpp"

namespace nesting_service::wire {

// Builds a progress event and writes it as JSON: id, status and evaluation counters are copied
// from the snapshot, while kind, sequence, time and message are taken from the caller without
// being checked against it.
JobEvent job_event_from_snapshot(const JobSnapshot& snapshot, JobEventKind kind, std::uint64_t sequence,
                                 std::uint64_t timestamp_ms, std::string message) {
  return JobEvent{snapshot.id,         sequence, kind, snapshot.status, timestamp_ms, snapshot.decoder_evaluations,
                  snapshot.feasible_evaluations, std::move(message)};
}

std::string write_job_event_json(const JobEvent& event) { return platform::to_json_text(event); }

}  // namespace nesting_service::wire
