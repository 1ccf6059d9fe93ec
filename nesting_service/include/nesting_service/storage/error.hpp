// File: nesting_service/storage/error.hpp
// StorageError: the one error value of every storage operation.
#pragma once

#include <expected>
#include <string>

namespace nesting_service::storage {

// nesting_service::storage::StorageErrc
enum class StorageErrc {
  Database,       // the SQL library refused: prepare, bind, step, column, constraint, missing row
  Serialization,  // a record cannot be written, or a stored text cannot be read as its record
  InvalidData,    // a stored value breaks a rule; `detail` names it
  LockPoisoned,   // an operation was abandoned while holding the database lock
};

// nesting_service::storage::StorageError
// Context travels in `detail`; message() renders the one English text.
struct StorageError {
  StorageErrc kind = StorageErrc::Database;
  std::string detail;

  static StorageError database(std::string text) { return {StorageErrc::Database, std::move(text)}; }
  static StorageError serialization(std::string text) {
    return {StorageErrc::Serialization, std::move(text)};
  }
  static StorageError invalid_data(std::string text) { return {StorageErrc::InvalidData, std::move(text)}; }
  static StorageError lock_poisoned() { return {StorageErrc::LockPoisoned, {}}; }

  [[nodiscard]] std::string message() const {
    switch (kind) {
      case StorageErrc::Database: return "database error: " + detail;
      case StorageErrc::Serialization: return "serialization error: " + detail;
      case StorageErrc::InvalidData: return "invalid stored data: " + detail;
      case StorageErrc::LockPoisoned: return "database lock was poisoned";
    }
    return {};
  }

  friend bool operator==(const StorageError&, const StorageError&) = default;
};

template <class T>
using StorageResult = std::expected<T, StorageError>;

}  // namespace nesting_service::storage
