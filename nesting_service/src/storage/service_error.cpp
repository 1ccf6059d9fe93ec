// The English texts of ServiceError.
#include "nesting_service/storage/service_error.hpp"

namespace nesting_service::storage {

// Builds the English text for a ServiceError by switching on its kind; depending on the kind, the
// text draws on id, the texts list or the nested storage error, so whoever creates the error must
// fill the matching member.
std::string ServiceError::message() const {
  switch (kind) {
    case ServiceErrc::InvalidProject: {
      std::string out = "invalid project: ";
      // The separator goes before every entry but the first: texts "a" and "b" give "invalid
      // project: a; b", and an empty list leaves the prefix alone.
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += "; ";
        out += texts[i];
      }
      return out;
    }
    case ServiceErrc::ProjectNotFound: return "project not found: " + id;
    case ServiceErrc::ProjectHasUnfinishedJobs:
      return "Project " + id + " has unfinished jobs. Wait for completion or stop them before deleting.";
    case ServiceErrc::ProjectHasReservedRemnants:
      return "Project " + id + " has reserved remnants. Release the reservations before deleting.";
    case ServiceErrc::JobNotFound: return "job not found: " + id;
    case ServiceErrc::JobAlreadyFinished: return "job is already finished: " + id;
    case ServiceErrc::JobNotCompleted: return "job is not completed: " + id;
    case ServiceErrc::InventoryAlreadyReserved: return "job inventory is already reserved: " + id;
    case ServiceErrc::InventoryNotReserved: return "job inventory is not reserved: " + id;
    case ServiceErrc::QueueClosed: return "solver queue is closed";
    case ServiceErrc::QueueFull: return "solver queue is full; retry after a job finishes";
    case ServiceErrc::Storage: return storage.message();
  }
  // Reached only when kind holds a value outside the cases above.
  return {};
}

}  // namespace nesting_service::storage
