// The debug form of a storage error.
#include "nesting_service/wire/storage_debug.hpp"

#include "platform/json_writer.hpp"

namespace nesting_service::wire {

namespace {

// With detail x, the alternate form spreads over three lines, the value indented by four spaces
// and followed by a comma, and the plain form stays on one line.
std::string with_data(const char* name, const std::string& detail, bool alternate) {
  std::string quoted;
  platform::JsonWriter::append_string(quoted, detail);
  if (alternate) return std::string(name) + "(\n    " + quoted + ",\n)";
  return std::string(name) + "(" + quoted + ")";
}

}  // namespace

std::string storage_error_debug(const storage::StorageError& error, bool alternate) {
  using storage::StorageErrc;
  switch (error.kind) {
    case StorageErrc::Database: return with_data("Database", error.detail, alternate);
    case StorageErrc::Serialization: return with_data("Serialization", error.detail, alternate);
    case StorageErrc::InvalidData: return with_data("InvalidData", error.detail, alternate);
    // This kind carries no detail, so both forms give the same text.
    case StorageErrc::LockPoisoned: return "LockPoisoned";
  }
  // Reached when kind matches none of the cases above; its detail is then dropped.
  return "LockPoisoned";
}

}  // namespace nesting_service::wire
