// Small records for the storage tests.
#pragma once

#include <string>

#include "nesting_core/model/formats.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace storage_test {

namespace wire = nesting_service::wire;

// The stop reason stored for a job ("" while none is), or a text in angle brackets saying why
// none could be read.
inline std::string stored_stop_reason(const nesting_service::storage::DatabaseHandle& db, const std::string& id) {
  auto locked = db.lock();
  // ifnull turns a missing reason into an empty text, so a job without a reason can be told from a
  // job that has no run context at all.
  auto q = locked->connection().prepare("SELECT ifnull(stop_reason, '') FROM run_contexts WHERE job_id=?1");
  if (!q || !q->bind(id)) return "<no query>";
  auto row = q->step();
  if (!row || !*row) return "<no row>";
  auto cells = q->row<std::string>();
  return cells ? std::get<0>(*cells) : "<unreadable>";
}

// The one integer `sql` gives (a count, a length), -1 when it gives none.
inline std::int64_t stored_integer(const nesting_service::storage::DatabaseHandle& db,
                                   nesting_service::storage::SqlLiteral sql) {
  auto locked = db.lock();
  // Each failure from here on gives the same -1, so the answer is clear only for queries that
  // cannot give a negative number themselves.
  if (!locked) return -1;
  auto q = locked->connection().prepare(sql);
  if (!q) return -1;
  auto row = q->step();
  // The step can fail, or it can work and find no row; both are checked before the cells are read.
  if (!row || !*row) return -1;
  auto cells = q->row<std::int64_t>();
  return cells ? std::get<0>(*cells) : -1;
}

// Only the id and the quantity vary, so two saves under one id can be told apart by their
// quantity.
inline nesting_core::NestingProjectWire rect_project(const std::string& id, std::uint32_t quantity = 2) {
  nesting_core::NestingProjectWire p;
  p.id = id;
  nesting_core::StockSheetType s;
  s.id = "sheet";
  s.width = 1000;
  s.height = 500;
  p.stock.push_back(s);
  nesting_core::PartType part;
  part.id = "part";
  part.width = 100;
  part.height = 50;
  part.quantity = quantity;
  p.parts.push_back(part);
  return p;
}

// JobRowsTest expects the profile, the seed 7 and the counts 11 and 5 again in results read from
// the older form, so a change here has to be made there too.
inline wire::JobSnapshot snapshot(const std::string& id, const std::string& project_id,
                                  wire::JobStatus status = wire::JobStatus::queued, std::uint64_t submitted = 100) {
  wire::JobSnapshot s;
  s.id = id;
  s.project_id = project_id;
  s.status = status;
  s.profile = wire::SolveProfile::standard;
  s.seed = 7;
  s.submitted_at_ms = submitted;
  s.decoder_evaluations = 11;
  s.feasible_evaluations = 5;
  return s;
}

// Sets just the project id and the decoder; the other fields keep the defaults of the record.
inline nesting_core::SolveResultWire layout(const std::string& project_id) {
  nesting_core::SolveResultWire r;
  r.project_id = project_id;
  r.decoder = "maxrects_bssf";
  return r;
}

// Profile and seed agree with snapshot(), but the evaluation counts are left at their defaults.
inline nesting_core::SolveJobResult job_result(const std::string& project_id) {
  nesting_core::SolveJobResult r;
  r.project_id = project_id;
  r.profile = wire::SolveProfile::standard;
  r.seed = 7;
  r.baselines.push_back(layout(project_id));
  r.baseline = layout(project_id);
  r.refined = layout(project_id);
  return r;
}

}  // namespace storage_test
