// File: nesting_service/wire/storage_debug.hpp
//
// The debug form of a storage error: the variant name, and for the variants that carry data the
// data's debug form in parentheses (their texts shown quoted and escaped). It reaches a user only
// in the text with which the process ends when storage fails during start-up.
//
//   storage_error_debug(StorageError::invalid_data("x"))        == R"(InvalidData("x"))"
//   storage_error_debug(StorageError::lock_poisoned(), true)    == "LockPoisoned"
#pragma once

#include <string>

#include "nesting_service/storage/error.hpp"

namespace nesting_service::wire {

// `alternate`: the multi-line form, the data on its own indented line followed by a comma.
[[nodiscard]] std::string storage_error_debug(const storage::StorageError& error, bool alternate = false);

}  // namespace nesting_service::wire
