// File: nesting_service/storage/project_metadata.hpp
// Display names and archive flags of projects, and the paged, filtered project list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "platform/json_value.hpp"

namespace nesting_service::storage {

// nesting_service::storage::ProjectLibraryEntry: one project as the project manager sees it.
struct ProjectLibraryEntry {
  std::string id;
  std::string name;  // the stored name when not empty, else the id
  std::int64_t updated_at_ms = 0;
  std::uint64_t part_count = 0;  // summed quantities; 0 where not computed
  std::uint64_t type_count = 0;  // entries of the part or item list; 0 where not computed
  bool archived = false;

  friend bool operator==(const ProjectLibraryEntry&, const ProjectLibraryEntry&) = default;
};

// nesting_service::storage::ProjectLibraryPage
struct ProjectLibraryPage {
  std::vector<ProjectLibraryEntry> items;
  std::int64_t total = 0;  // every project matching the filter
};

// nesting_service::storage::ProjectQuery: the request of a project page; members left out of
// the request take these defaults.
struct ProjectQuery {
  std::string search;  // substring of "<id> <stored name>", ASCII letters case-folded
  bool archived = false;
  std::string sort;  // "name", else most recently saved first
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;  // 25 when absent, at most 100, 0 taken as 1

  friend bool operator==(const ProjectQuery&, const ProjectQuery&) = default;
};

// nesting_service::storage::ProjectMetadataChange: what a metadata update changes.
struct ProjectMetadataChange {
  std::optional<std::string> name;
  std::optional<bool> archived;
};

// The text of the one refusal of a project name.
inline constexpr std::string_view kProjectNameRule = "Project name must contain 1\u2013120 printable characters";

// Trims Unicode White_Space from both ends; none when the result breaks the name rule
// (empty, above 120 scalar values, a control character, or not UTF-8).
[[nodiscard]] std::optional<std::string> normalized_project_name(std::string_view name);

// The name the rules allow of a project id: without its control characters (and bytes that are no
// UTF-8), trimmed, its first 120 scalar values; empty when nothing printable is left.
[[nodiscard]] std::string name_from_id(std::string_view id);

// Counts of a stored project document: the "items" (boxes) or "parts" list's length, and the
// sum of its elements' non-negative integer "quantity" members, saturating.
struct PieceCounts {
  std::uint64_t part_count = 0;
  std::uint64_t type_count = 0;
};
[[nodiscard]] PieceCounts count_project_pieces(ProjectFamily family, const platform::JsonValue& project);

[[nodiscard]] ServiceResult<ProjectLibraryEntry> load_project_metadata(const DatabaseHandle& db,
                                                                       ProjectFamily family,
                                                                       const std::string& project_id);

[[nodiscard]] ServiceResult<ProjectLibraryEntry> update_project_metadata_row(const DatabaseHandle& db,
                                                                             ProjectFamily family,
                                                                             const std::string& project_id,
                                                                             const ProjectMetadataChange& change);

[[nodiscard]] ServiceResult<ProjectLibraryPage> load_project_page(const DatabaseHandle& db, ProjectFamily family,
                                                                  const ProjectQuery& query);

}  // namespace nesting_service::storage
