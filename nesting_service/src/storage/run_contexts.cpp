// Run contexts and stop reasons.
#include "nesting_service/storage/run_contexts.hpp"

#include "row_access.hpp"

namespace nesting_service::storage {

namespace {

using detail::failure;

}  // namespace

// Keeps what a run was given next to its job row, notes why it stopped, and reads the input back.
// insert_job_with_run_context writes the job and its context in one transaction,
// set_run_stop_reason later updates that context row, and load_run_context prefers it. For a job
// with no context row, the loader falls back to the project stored inside the job's result JSON.
// Each function takes the handle's lock for as long as it uses the connection.
ServiceResult<void> insert_job_with_run_context(const DatabaseHandle& db, ProjectFamily family, bool selected,
                                                const wire::JobSnapshot& snapshot, platform::JsonValue project,
                                                std::string algorithm, std::uint64_t time_limit_seconds) {
  const FamilyTables t = family_tables(family);
  // Both JSON texts are built before the lock is taken, so other users of the database do not wait
  // for serialisation.
  const std::string snapshot_json = wire::write_job_snapshot_json(snapshot);
  const std::string context_json = wire::write_run_context_json(
      wire::RunContext{family, std::move(project), std::move(algorithm), time_limit_seconds});

  auto locked = db.lock();
  if (!locked) return std::unexpected(failure(locked.error()));
  // This reference is reached through the lock object, so it must not outlive it. The transaction
  // is declared later still and is therefore destroyed first, while the connection is still
  // locked.
  Connection& c = locked->connection();
  auto tx = c.begin();
  if (!tx) return std::unexpected(failure(tx.error()));
  // The check runs inside the same transaction as the inserts. selected_jobs has no foreign key to
  // a project table, so without this a selected job could be stored for a project that does not
  // exist. For the family tables it turns what would be a constraint error into project_not_found.
  auto exists = detail::project_row_exists(c, family, snapshot.project_id);
  if (!exists) return std::unexpected(failure(exists.error()));
  if (!*exists) return std::unexpected(ServiceError::project_not_found(snapshot.project_id));
  // Selected jobs of every family share one table and need the family column; other jobs go to the
  // family's own table, which has none. A table name cannot be an SQL parameter, hence the
  // concatenation. Neither insert sets result_json, so it starts as NULL, and the update time
  // starts as the submission time.
  StorageResult<void> job =
      selected ? c.execute("INSERT INTO selected_jobs(id,family,project_id,snapshot_json,updated_at_ms) "
                           "VALUES(?1,?2,?3,?4,?5)",
                           snapshot.id, t.family_text, snapshot.project_id, snapshot_json, snapshot.submitted_at_ms)
               : c.execute("INSERT INTO " + t.job_table +
                               "(id,project_id,snapshot_json,updated_at_ms) VALUES(?1,?2,?3,?4)",
                           snapshot.id, snapshot.project_id, snapshot_json, snapshot.submitted_at_ms);
  if (!job) return std::unexpected(failure(job.error()));
  // job_id alone is the primary key here, so an id already used by a job of another family fails
  // too. The return then comes before the commit, and the job row just inserted is not committed
  // either.
  auto ctx = c.execute("INSERT INTO run_contexts(job_id,family,project_id,context_json) VALUES(?1,?2,?3,?4)",
                       snapshot.id, t.family_text, snapshot.project_id, context_json);
  if (!ctx) return std::unexpected(failure(ctx.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(failure(done.error()));
  return {};
}

// Best effort: the caller learns nothing of a failed lock or update. An id without a context row
// matches nothing and no row is created. While the column is NULL, the run history derives a
// reason from the job status instead.
void set_run_stop_reason(const DatabaseHandle& db, const std::string& job_id, StopReason reason) {
  auto locked = db.lock();
  if (!locked) return;
  (void)locked->connection().execute("UPDATE run_contexts SET stop_reason=?1 WHERE job_id=?2",
                                         platform::enum_text(reason), job_id);
}

namespace {

// A context rebuilt from a selected job's stored run: its project, algorithm and the external
// record's time limit.
std::optional<wire::RunContext> context_from_selected_result(ProjectFamily family, const platform::JsonValue& v) {
  if (!v.is_object()) return std::nullopt;
  auto project = v.find("project");
  if (project == v.end() || !project->is_object()) return std::nullopt;
  wire::RunContext c;
  c.family = family;
  c.project = *project;
  auto algorithm = v.find("algorithm");
  // A missing or non-text algorithm does not reject the result; only a missing project object
  // does.
  c.algorithm = (algorithm != v.end() && algorithm->is_string()) ? algorithm->get<std::string>() : "tree_packer";
  auto external = v.find("external");
  if (external != v.end() && external->is_object()) {
    auto limit = external->find("time_limit_seconds");
    // Only an unsigned number is accepted: 60 is taken, while -5 or "60" leaves the limit at its
    // default.
    if (limit != external->end() && limit->is_number_unsigned()) c.time_limit_seconds = limit->get<std::uint64_t>();
  }
  return c;
}

}  // namespace

// Tries the stored context, then a selected job's result, then, for boxes, the box job's result.
// An empty optional means no source held a project, whereas an error means that the database or a
// stored text could not be read.
ServiceResult<std::optional<wire::RunContext>> load_run_context(const DatabaseHandle& db, ProjectFamily family,
                                                                const std::string& job_id) {
  const FamilyTables t = family_tables(family);
  auto locked = db.lock();
  if (!locked) return std::unexpected(failure(locked.error()));
  Connection& c = locked->connection();

  auto stored = detail::select_first_optional_text(
      c, "SELECT context_json FROM run_contexts WHERE job_id=?1 AND family=?2", job_id, t.family_text);
  if (!stored) return std::unexpected(failure(stored.error()));
  // A stored context that cannot be decoded ends the search with an error; the result JSON is not
  // tried in its place.
  if (*stored) {
    auto context = wire::read_run_context_json(**stored);
    if (!context) return std::unexpected(failure(detail::json_failure(context.error())));
    return std::optional<wire::RunContext>(std::move(*context));
  }

  auto selected = detail::select_first_optional_text(
      c, "SELECT result_json FROM selected_jobs WHERE id=?1 AND family=?2", job_id, t.family_text);
  if (!selected) return std::unexpected(failure(selected.error()));
  if (*selected) {
    auto value = platform::parse_json_value(**selected);
    if (!value) return std::unexpected(failure(detail::json_failure(value.error())));
    // A result that parses but holds no project object is not an error, so control goes on to the
    // box lookup.
    if (auto rebuilt = context_from_selected_result(family, *value)) return rebuilt;
  }

  if (family != ProjectFamily::boxes) return std::optional<wire::RunContext>();
  auto box = detail::select_first_optional_text(c, "SELECT result_json FROM box_jobs WHERE id=?1", job_id);
  if (!box) return std::unexpected(failure(box.error()));
  if (!*box) return std::optional<wire::RunContext>();
  auto value = platform::parse_json_value(**box);
  if (!value) return std::unexpected(failure(detail::json_failure(value.error())));
  // A box result keeps its project one level down: {"output":{"project":{}}} yields a context,
  // {"project":{}} does not. Algorithm and limit are not read from it, so the refined algorithm
  // and no limit are filled in.
  if (value->is_object()) {
    auto output = value->find("output");
    if (output != value->end() && output->is_object()) {
      auto project = output->find("project");
      if (project != output->end() && project->is_object()) {
        return std::optional<wire::RunContext>(
            wire::RunContext{ProjectFamily::boxes, *project, std::string(wire::kRefinedAlgorithm), std::nullopt});
      }
    }
  }
  return std::optional<wire::RunContext>();
}

}  // namespace nesting_service::storage
