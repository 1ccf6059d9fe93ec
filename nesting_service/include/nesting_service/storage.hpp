// File: nesting_service/storage.hpp
// Project storage: the SQLite database "nesting.db", its rows and queries, restart recovery,
// the external solver runtimes and admission control.
#pragma once

#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/error.hpp"
