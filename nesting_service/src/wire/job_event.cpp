// The progress event's JSON text, from its field table.
#include "nesting_service/wire/job_event.hpp"

#include "platform/json.hpp"

namespace nesting_service::wire {

std::string write_job_event_json(const JobEvent& event) { return platform::to_json_text(event); }

}  // namespace nesting_service::wire
