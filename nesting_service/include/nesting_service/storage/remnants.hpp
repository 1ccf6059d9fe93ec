// File: nesting_service/storage/remnants.hpp
// The remnant inventory and the reservations of rectangle jobs.
#pragma once

#include <string>

#include "nesting_service/storage/database.hpp"

namespace nesting_service::storage {

// True when any job of the rectangle project holds an active remnant allocation.
[[nodiscard]] StorageResult<bool> project_has_reserved_remnants(Connection& connection,
                                                                const std::string& project_id);

}  // namespace nesting_service::storage
