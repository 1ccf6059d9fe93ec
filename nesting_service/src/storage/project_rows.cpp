// Rectangle project rows over the shared per-family row bodies.
#include "nesting_service/storage/project_rows.hpp"

#include "nesting_core/model/formats.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {
// Loads, lists and saves rectangle projects by giving the shared document helpers the rectangle
// family and this JSON reader. The helpers do the locking, the SQL and the turning of parse errors
// into storage errors. A load of an unknown id succeeds with no project, while a list fails as a
// whole if one document does not read.
auto read_rectangle(const std::string& text) { return nesting_core::read_nesting_project_json(text); }
}  // namespace

StorageResult<std::optional<nesting_core::NestingProjectWire>> load_rectangle_project(const DatabaseHandle& db,
                                                                                      const std::string& project_id) {
  return detail::load_project_document<nesting_core::NestingProjectWire>(db, ProjectFamily::rectangles, project_id,
                                                                         read_rectangle);
}

StorageResult<std::vector<nesting_core::NestingProjectWire>> list_rectangle_projects(const DatabaseHandle& db) {
  return detail::list_project_documents<nesting_core::NestingProjectWire>(db, ProjectFamily::rectangles,
                                                                          read_rectangle);
}

StorageResult<void> save_rectangle_project_row(const DatabaseHandle& db, const nesting_core::NestingProjectWire& project,
                                               std::uint64_t saved_at_ms) {
  // Written to text before the helper takes the lock. A project saved again under the same id
  // replaces the stored document and its save time.
  const std::string json = nesting_core::write_nesting_project_json(project);
  return detail::save_project_document(db, ProjectFamily::rectangles, project.id, json, saved_at_ms);
}

}  // namespace nesting_service::storage
