// Debug names of the storage error, in both forms.
#include <gtest/gtest.h>

#include "nesting_service/wire/storage_debug.hpp"

namespace wire = nesting_service::wire;
using nesting_service::storage::StorageError;

namespace {

TEST(StorageErrorDebug, EveryVariantInBothForms) {
  // The plain form keeps the payload on one line; the alternate form puts it on its own line,
  // indented by four spaces with a trailing comma.
  struct Row {
    StorageError error;
    const char* plain;
    const char* alternate;
  };
  // Quotes and line breaks in a payload must come out escaped in both forms. A variant without a
  // payload reads the same in both.
  const Row rows[] = {
      {StorageError::database("disk I/O error"), R"(Database("disk I/O error"))", "Database(\n    \"disk I/O error\",\n)"},
      {StorageError::serialization("missing field `id`"), R"(Serialization("missing field `id`"))",
       "Serialization(\n    \"missing field `id`\",\n)"},
      {StorageError::invalid_data("project not found: \"p\"\n"), R"(InvalidData("project not found: \"p\"\n"))",
       "InvalidData(\n    \"project not found: \\\"p\\\"\\n\",\n)"},
      {StorageError::lock_poisoned(), "LockPoisoned", "LockPoisoned"},
  };
  for (const Row& row : rows) {
    // The plain form doubles as the row's name in a failure.
    SCOPED_TRACE(row.plain);
    EXPECT_EQ(wire::storage_error_debug(row.error), row.plain);
    EXPECT_EQ(wire::storage_error_debug(row.error, true), row.alternate);
  }
}

}  // namespace
