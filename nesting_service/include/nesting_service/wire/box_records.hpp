// File: nesting_service/wire/box_records.hpp
//
// The box workspace's command arguments and replies: the readers of the box order, its parts
// and the Random Factory options (unknown members refused, every member required, enumerations
// as a text or a one-key object with null), and the reply writers of box orders and job results.
// The records and their tables are the box model's (packing_box/model.hpp).
//
//   auto order = wire::read_box_project_argument(in);      // "save_box_project", key `project`
//   if (!order) return order.error().message();           // "invalid args `project` for ..."
//   wire::Reply reply = wire::respond_box_project(std::move(*order));
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/replies.hpp"
#include "packing_box/model.hpp"
#include "packing_box/random_factory.hpp"

namespace nesting_service::wire {

using packing_box::BoxItem;
using packing_box::BoxJobResult;
using packing_box::BoxProject;
using packing_box::BoxResult;
using packing_box::ContainerType;
using packing_box::Dimensions;
using packing_box::PackingMetrics;
using packing_box::PackingSearchDiagnostics;
using packing_box::RandomOptions;
using packing_box::SupportPolicy;

[[nodiscard]] JsonResult<Dimensions> read_dimensions_value(JsonValue value);
[[nodiscard]] JsonResult<BoxItem> read_box_item_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<BoxItem>> read_box_item_list_value(JsonValue value);
[[nodiscard]] JsonResult<ContainerType> read_container_type_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<ContainerType>> read_container_type_list_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<BoxOrientation>> read_box_orientation_list_value(JsonValue value);
[[nodiscard]] JsonResult<SupportPolicy> read_support_policy_value(JsonValue value);
[[nodiscard]] JsonResult<BoxProject> read_box_project_value(JsonValue value);
[[nodiscard]] JsonResult<RandomOptions> read_random_options_value(JsonValue value);

// The argument `project` of "save_box_project".
[[nodiscard]] ArgumentResult<BoxProject> read_box_project_argument(CommandArguments arguments);
// The argument `options` of "generate_box_random_project".
[[nodiscard]] ArgumentResult<RandomOptions> read_random_options_argument(CommandArguments arguments);

// Replies: a box order ("get_box_project", "save_box_project", "generate_box_random_project"),
// a list of them ("list_box_projects") and a box job result ("get_box_result"); an error outcome
// becomes the reply's error unchanged.
[[nodiscard]] Reply respond_box_project(Outcome<BoxProject> outcome);
[[nodiscard]] Reply respond_box_projects(Outcome<std::vector<BoxProject>> outcome);
[[nodiscard]] Reply respond_box_job_result(Outcome<BoxJobResult> outcome);

// Members of box replies written by hand-made replies: `key` and the record.
void write_box_result_json(platform::JsonWriter& writer, std::string_view key, const BoxResult& result);
void write_packing_metrics_json(platform::JsonWriter& writer, const PackingMetrics& metrics);
void write_packing_search_diagnostics_json(platform::JsonWriter& writer, const PackingSearchDiagnostics& search);

}  // namespace nesting_service::wire
