// File: nesting_service/wire/irregular.hpp
//
// The command layer's side of the polygon workspace: the readers of the polygon order's records
// in command arguments (the part list with its tagged geometry, orientations and points, the
// random generator's settings and preset, the whole order of "save_irregular_project"), and the
// replies that carry polygon orders, the review of an imported shape document and job results.
// Readers and writers are the polygon formats' own record codecs (nesting_irregular/formats.hpp):
// a reply is the same text the storage keeps.
//
//   auto order = wire::read_irregular_project_argument(in);   // "save_irregular_project"
//   if (!order) return order.error().message();
//   return wire::respond_irregular_project(std::move(saved));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "nesting_irregular/formats.hpp"
#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/replies.hpp"
#include "platform/json_record.hpp"

namespace nesting_service::wire {

using nesting_irregular::GeometryImportRecord;
using nesting_irregular::IrregularNestingProject;
using nesting_irregular::IrregularPartType;
using nesting_irregular::IrregularRandomFactoryMetadata;
using nesting_irregular::IrregularSolveJobResult;
using nesting_irregular::NormalizationWarning;
using nesting_irregular::OrientationSpec;
using nesting_irregular::PartGeometry;
using nesting_irregular::Point;

// --- Readers of the polygon part records (each consumes the value) --------------------------------
// Unknown members are skipped; the first faulty member in ascending key order wins; inside a
// geometry the tag "kind" is tested before any other member.

[[nodiscard]] JsonResult<std::vector<IrregularPartType>> read_irregular_part_type_list_value(JsonValue value);
[[nodiscard]] JsonResult<IrregularPartType> read_irregular_part_type_value(JsonValue value);
[[nodiscard]] JsonResult<PartGeometry> read_part_geometry_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<OrientationSpec>> read_orientation_spec_list_value(JsonValue value);
// A point inside a tagged value (a ring vertex, a warning's translation): surplus array elements
// are refused as "2 elements in sequence".
[[nodiscard]] JsonResult<Point> read_point_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<Point>> read_point_list_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<std::vector<Point>>> read_hole_list_value(JsonValue value);
// Null gives none.
[[nodiscard]] JsonResult<std::optional<IrregularRandomFactoryMetadata>> read_random_factory_metadata_value(
    JsonValue value);

// The argument `project` of "save_irregular_project". A generator seed the page could not hold
// exactly (above 2^53 - 1) is refused as an invalid value, as job seeds are, so the order the
// page shows and saves again is the one stored.
[[nodiscard]] ArgumentResult<IrregularNestingProject> read_irregular_project_argument(CommandArguments arguments);

// --- Replies ---------------------------------------------------------------------------------------

// The review of a shape document is the geometry library's record (its table is with the order's).
using nesting_irregular::GeometryImportReview;
using nesting_irregular::ImportedContour;

// "get_irregular_project", "save_irregular_project", "generate_irregular_random_project": the
// order with its header as held.
[[nodiscard]] Reply respond_irregular_project(Outcome<IrregularNestingProject> outcome);
// "list_irregular_projects".
[[nodiscard]] Reply respond_irregular_projects(Outcome<std::vector<IrregularNestingProject>> outcome);
// "review_irregular_import".
[[nodiscard]] Reply respond_geometry_import_review(Outcome<GeometryImportReview> outcome);
// "get_irregular_result": the stored job result's own text.
[[nodiscard]] Reply respond_irregular_job_result(Outcome<IrregularSolveJobResult> outcome);

}  // namespace nesting_service::wire
