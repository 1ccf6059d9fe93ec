// The box workspace's argument readers and reply writers, over the box model's record tables.
#include "nesting_service/wire/box_records.hpp"

#include "packing_box/formats.hpp"
#include "platform/json.hpp"
#include "respond.hpp"

namespace nesting_service::wire {

// Connects the box commands to the JSON functions of packing_box. Value readers forward their
// argument unchanged, and the two argument readers add the command and key names under which a
// value is looked up. On the way out, the respond functions turn an outcome into JSON text or pass
// its error on. The field writers append to a writer owned by the caller.
JsonResult<Dimensions> read_dimensions_value(JsonValue value) { return packing_box::read_dimensions_value(std::move(value)); }
JsonResult<BoxItem> read_box_item_value(JsonValue value) { return packing_box::read_box_item_value(std::move(value)); }
JsonResult<std::vector<BoxItem>> read_box_item_list_value(JsonValue value) {
  return packing_box::read_box_item_list_value(std::move(value));
}
JsonResult<ContainerType> read_container_type_value(JsonValue value) {
  return packing_box::read_container_type_value(std::move(value));
}
JsonResult<std::vector<ContainerType>> read_container_type_list_value(JsonValue value) {
  return packing_box::read_container_type_list_value(std::move(value));
}
JsonResult<std::vector<BoxOrientation>> read_box_orientation_list_value(JsonValue value) {
  return packing_box::read_box_orientation_list_value(std::move(value));
}
JsonResult<SupportPolicy> read_support_policy_value(JsonValue value) {
  return packing_box::read_support_policy_value(std::move(value));
}
JsonResult<BoxProject> read_box_project_value(JsonValue value) {
  return packing_box::read_box_project_value(std::move(value));
}
JsonResult<RandomOptions> read_random_options_value(JsonValue value) {
  return packing_box::read_random_options_value(std::move(value));
}

// The value reader is passed as a function pointer, so the shared lookup can find the "project"
// member first and parse it afterwards.
ArgumentResult<BoxProject> read_box_project_argument(CommandArguments arguments) {
  return read_command_argument<BoxProject>("save_box_project", "project", arguments, &read_box_project_value);
}
// Differs from the project reader in both names: the member is "options" and the command is
// "generate_box_random_project". A wrong name here would make the lookup miss or the error point
// at another command.
ArgumentResult<RandomOptions> read_random_options_argument(CommandArguments arguments) {
  return read_command_argument<RandomOptions>("generate_box_random_project", "options", arguments,
                                              &read_random_options_value);
}

// The error is tested and moved out before the outcome is dereferenced, since a failed outcome
// holds no project. A single project is written by packing_box's own project writer, not by the
// generic respond_with.
Reply respond_box_project(Outcome<BoxProject> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return packing_box::write_box_project_json(*outcome);
}
// The list goes through respond_with, so its elements are written by the generic record writer; a
// change made only inside write_box_project_json may not show up here.
Reply respond_box_projects(Outcome<std::vector<BoxProject>> outcome) {
  return detail::respond_with(std::move(outcome));
}
Reply respond_box_job_result(Outcome<BoxJobResult> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return packing_box::write_box_job_result_json(*outcome);
}

// Passes the key along with the result, so the caller must not write the key itself beforehand.
void write_box_result_json(platform::JsonWriter& writer, std::string_view key, const BoxResult& result) {
  packing_box::json_write_box_result(writer, key, result);
}
void write_packing_metrics_json(platform::JsonWriter& writer, const PackingMetrics& metrics) {
  packing_box::json_write_packing_metrics(writer, metrics);
}
void write_packing_search_diagnostics_json(platform::JsonWriter& writer, const PackingSearchDiagnostics& search) {
  packing_box::write_packing_search_diagnostics_json(writer, search);
}

}  // namespace nesting_service::wire
