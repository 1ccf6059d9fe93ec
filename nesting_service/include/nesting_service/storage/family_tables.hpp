// File: nesting_service/storage/family_tables.hpp
// The fixed tables of each workspace family. Table names reach SQL only from here, chosen by
// the family enumeration, never from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "nesting_service/storage/database.hpp"
#include "nesting_service/wire/enums.hpp"

namespace nesting_service::storage {

using wire::ProjectFamily;

// nesting_service::storage::FamilyTables
struct FamilyTables {
  std::string_view family_text;  // the value stored in `family` columns (bound, never spliced)
  SqlLiteral project_table;
  SqlLiteral job_table;
};

constexpr FamilyTables family_tables(ProjectFamily family) {
  switch (family) {
    case ProjectFamily::rectangles: return {"rectangles", "projects", "jobs"};
    case ProjectFamily::polygons: return {"polygons", "irregular_projects", "irregular_jobs"};
    case ProjectFamily::boxes: return {"boxes", "box_projects", "box_jobs"};
  }
  return {"rectangles", "projects", "jobs"};
}

// Page bounds of the paged lists: limit 25 when absent, at most 100, 0 taken as 1; the offset
// capped at the largest signed 64-bit value.
struct PageBounds {
  std::int64_t limit = 25;
  std::int64_t offset = 0;
};

constexpr PageBounds page_bounds(std::optional<std::uint64_t> limit, std::uint64_t offset) {
  std::uint64_t l = limit.value_or(25);
  if (l > 100) l = 100;
  if (l == 0) l = 1;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  return {static_cast<std::int64_t>(l), static_cast<std::int64_t>(offset > kMax ? kMax : offset)};
}

}  // namespace nesting_service::storage
