// The polygon records of command arguments and replies, on the polygon formats' record codecs.
#include "nesting_service/wire/irregular.hpp"

#include "platform/json.hpp"
#include "platform/json_tagged.hpp"
#include "respond.hpp"

namespace nesting_service::wire {

namespace {

// Reads polygon records from command arguments and writes polygon outcomes as replies. Types whose
// default reader fits go through platform::read_json_value, while read_with serves those that need
// a particular codec. The project argument gets one more check after parsing, on its random
// factory seed. Replies use either a dedicated project or job result writer or the generic
// respond_with, and pass a failed outcome's error through unchanged.
template <class Codec, class T>
JsonResult<T> read_with(JsonValue&& value) {
  T out{};
  if (auto s = Codec::read_value(std::move(value), out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

using detail::respond_with;

}  // namespace

JsonResult<std::vector<IrregularPartType>> read_irregular_part_type_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<IrregularPartType>>(std::move(value));
}
JsonResult<IrregularPartType> read_irregular_part_type_value(JsonValue value) {
  return platform::read_json_value<IrregularPartType>(std::move(value));
}
// The codec is named outright, so the geometry is read by PartGeometryCodec whatever reader
// read_json_value would pick for the type.
JsonResult<PartGeometry> read_part_geometry_value(JsonValue value) {
  return read_with<nesting_irregular::PartGeometryCodec, PartGeometry>(std::move(value));
}
JsonResult<std::vector<OrientationSpec>> read_orientation_spec_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<OrientationSpec>>(std::move(value));
}
// InSequenceCodec is chosen here for a single point; the ring readers below rely on their own
// codecs, so changing this one line does not change how rings are read.
JsonResult<Point> read_point_value(JsonValue value) {
  return read_with<platform::InSequenceCodec<Point>, Point>(std::move(value));
}
JsonResult<std::vector<Point>> read_point_list_value(JsonValue value) {
  return read_with<nesting_irregular::RingCodec, std::vector<Point>>(std::move(value));
}
JsonResult<std::vector<std::vector<Point>>> read_hole_list_value(JsonValue value) {
  return read_with<nesting_irregular::RingListCodec, std::vector<std::vector<Point>>>(std::move(value));
}
// An empty optional is a valid outcome, meaning that no metadata was read, and is separate from
// the error case.
JsonResult<std::optional<IrregularRandomFactoryMetadata>> read_random_factory_metadata_value(JsonValue value) {
  return platform::read_json_value<std::optional<IrregularRandomFactoryMetadata>>(std::move(value));
}

ArgumentResult<IrregularNestingProject> read_irregular_project_argument(CommandArguments arguments) {
  static constexpr std::string_view kCommand = "save_irregular_project";
  static constexpr std::string_view kKey = "project";
  auto order = read_command_argument<IrregularNestingProject>(kCommand, kKey, arguments,
                                                              &nesting_irregular::read_irregular_project_value);
  // The project reader does not decide the seed limit, so it is enforced here. The tests run in
  // this order because a failed read has no project and a project may have no random_factory; in
  // both cases the read result is returned as it is. A seed equal to kMaxSeed is accepted.
  if (order && order->random_factory && order->random_factory->seed > kMaxSeed) {
    // Reported as an unreadable argument with SeedCodec's expected text, so a too large seed
    // inside a project reads the same as one refused by SeedCodec.
    return std::unexpected(argument_error(
        ArgumentError::Kind::unreadable, kCommand, kKey,
        JsonError::invalid_value(platform::describe_found_u64(order->random_factory->seed), SeedCodec::expected)));
  }
  return order;
}

// Moves the error on before touching the value, then uses the project's dedicated writer; the list
// reply below goes through the generic one.
Reply respond_irregular_project(Outcome<IrregularNestingProject> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nesting_irregular::write_irregular_project_json(*outcome);
}
Reply respond_irregular_projects(Outcome<std::vector<IrregularNestingProject>> outcome) {
  return respond_with(std::move(outcome));
}
Reply respond_geometry_import_review(Outcome<GeometryImportReview> outcome) { return respond_with(std::move(outcome)); }
Reply respond_irregular_job_result(Outcome<IrregularSolveJobResult> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nesting_irregular::write_irregular_solve_job_result_json(*outcome);
}

}  // namespace nesting_service::wire
