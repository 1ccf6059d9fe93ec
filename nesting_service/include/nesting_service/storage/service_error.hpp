// File: nesting_service/storage/service_error.hpp
// ServiceError: the error of every job service operation and of the storage operations that
// answer for a service (job existence, project deletion, run contexts, pages, admission).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nesting_service/storage/error.hpp"

namespace nesting_service::storage {

// nesting_service::storage::ServiceErrc
enum class ServiceErrc {
  InvalidProject,              // texts
  ProjectNotFound,             // id = project id
  ProjectHasUnfinishedJobs,    // id = project id
  ProjectHasReservedRemnants,  // id = project id
  JobNotFound,                 // id = job id
  JobAlreadyFinished,          // id = job id
  JobNotCompleted,             // id = job id
  InventoryAlreadyReserved,    // id = job id
  InventoryNotReserved,        // id = job id
  QueueClosed,
  QueueFull,
  Storage,  // storage: rendered unchanged
};

// nesting_service::storage::ServiceError
struct ServiceError {
  ServiceErrc kind = ServiceErrc::Storage;
  std::vector<std::string> texts;
  std::string id;
  StorageError storage;

  static ServiceError invalid_project(std::vector<std::string> texts) {
    return {ServiceErrc::InvalidProject, std::move(texts), {}, {}};
  }
  static ServiceError with_id(ServiceErrc kind, std::string id) { return {kind, {}, std::move(id), {}}; }
  static ServiceError project_not_found(std::string id) { return with_id(ServiceErrc::ProjectNotFound, std::move(id)); }
  static ServiceError job_not_found(std::string id) { return with_id(ServiceErrc::JobNotFound, std::move(id)); }
  static ServiceError queue_full() { return {ServiceErrc::QueueFull, {}, {}, {}}; }
  static ServiceError queue_closed() { return {ServiceErrc::QueueClosed, {}, {}, {}}; }
  static ServiceError from_storage(StorageError e) { return {ServiceErrc::Storage, {}, {}, std::move(e)}; }

  [[nodiscard]] std::string message() const;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

// The text the command layer shows for `error`.
[[nodiscard]] inline std::string service_error_display(const ServiceError& error) { return error.message(); }

template <class T>
using ServiceResult = std::expected<T, ServiceError>;

// Carries a storage failure into a service result unchanged.
template <class T>
ServiceResult<T> to_service(StorageResult<T> r) {
  if (!r) return std::unexpected(ServiceError::from_storage(std::move(r.error())));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// A project loaded by id: the storage failure carried over, a missing row as ProjectNotFound.
template <class T>
ServiceResult<T> require_project(StorageResult<std::optional<T>> loaded, const std::string& project_id) {
  if (!loaded) return std::unexpected(ServiceError::from_storage(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(project_id));
  return std::move(**loaded);
}

}  // namespace nesting_service::storage
