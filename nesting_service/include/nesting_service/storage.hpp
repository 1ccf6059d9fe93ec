// File: nesting_service/storage.hpp
// Project storage: the SQLite database "nesting.db" (schema, rows, queries), restart recovery,
// the external solver runtimes and admission control.
#pragma once

#include "nesting_service/storage/admission.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/deletion.hpp"
#include "nesting_service/storage/error.hpp"
#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/project_metadata.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/recovery.hpp"
#include "nesting_service/storage/remnants.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/run_history.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "nesting_service/storage/selected_jobs.hpp"
#include "nesting_service/storage/service_error.hpp"
