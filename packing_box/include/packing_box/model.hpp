// File: packing_box/model.hpp
//
// The records of a box packing order (`BoxProject` with its box types, container types, entrance
// face and base-support rule) and of its results (`BoxResult`, the job output, the search
// diagnostics, the external run), each described once by its field table. Whether a record
// refuses unknown keys is a flag of its table: the order, the result, its parts and the metrics
// refuse them; the job output, the progress, the diagnostics and the external run skip them.
//
//   auto order = packing_box::read_box_project_json(text);      // packing_box/formats.hpp
//   std::string back = packing_box::write_box_project_json(*order);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "nesting_core/model/enums.hpp"
#include "platform/json_enum.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_record.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace packing_box {

using nesting_core::SolveProfile;

// packing_box::EntranceFace: the loading wall of every container of an order.
enum class EntranceFace : std::uint8_t { x_max = 0, x_min = 1, y_max = 2, y_min = 3 };
constexpr auto json_enum_texts(std::type_identity<EntranceFace>) {
  return std::array{platform::EnumText{EntranceFace::x_max, "x_max"}, platform::EnumText{EntranceFace::x_min, "x_min"},
                    platform::EnumText{EntranceFace::y_max, "y_max"}, platform::EnumText{EntranceFace::y_min, "y_min"}};
}

// packing_box::BoxOrientation: which stated extent lies along the placed X, Y and Z axes.
enum class BoxOrientation : std::uint8_t { xyz = 0, yxz = 1, zyx = 2, yzx = 3, xzy = 4, zxy = 5 };
constexpr auto json_enum_texts(std::type_identity<BoxOrientation>) {
  return std::array{platform::EnumText{BoxOrientation::xyz, "xyz"}, platform::EnumText{BoxOrientation::yxz, "yxz"},
                    platform::EnumText{BoxOrientation::zyx, "zyx"}, platform::EnumText{BoxOrientation::yzx, "yzx"},
                    platform::EnumText{BoxOrientation::xzy, "xzy"}, platform::EnumText{BoxOrientation::zxy, "zxy"}};
}

// packing_box::Dimensions: x, y, z in millimetres, z vertical; also the origin of a placed box.
struct Dimensions {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t z = 0;
  bool operator==(const Dimensions&) const = default;
};
constexpr auto json_record(std::type_identity<Dimensions>) {
  using platform::field;
  return platform::record<Dimensions>("Dimensions", field("x", &Dimensions::x), field("y", &Dimensions::y),
                                      field("z", &Dimensions::z))
      .deny_unknown_fields();
}

// The extents of `d` along the container's x, y and z axes when placed in orientation `o`.
constexpr Dimensions rotated(const Dimensions& d, BoxOrientation o) {
  switch (o) {
    case BoxOrientation::xyz: return {d.x, d.y, d.z};
    case BoxOrientation::yxz: return {d.y, d.x, d.z};
    case BoxOrientation::zyx: return {d.z, d.y, d.x};
    case BoxOrientation::yzx: return {d.y, d.z, d.x};
    case BoxOrientation::xzy: return {d.x, d.z, d.y};
    case BoxOrientation::zxy: return {d.z, d.x, d.y};
  }
  return d;
}

// packing_box::SupportMode: the base-support rule's variant; the value is its stored code.
enum class SupportMode : std::uint8_t { full_base = 0, none = 1, partial_base = 2 };
constexpr auto json_enum_texts(std::type_identity<SupportMode>) {
  return std::array{platform::EnumText{SupportMode::full_base, "full_base"},
                    platform::EnumText{SupportMode::none, "none"},
                    platform::EnumText{SupportMode::partial_base, "partial_base"}};
}

// packing_box::SupportPolicy: the base-support rule, a variant tagged by `mode` in JSON; the
// percentage exists only for partial_base (0 otherwise, so equal rules compare equal).
struct SupportPolicy {
  SupportMode mode = SupportMode::full_base;
  std::uint8_t minimum_area_percent = 0;
  bool operator==(const SupportPolicy&) const = default;
};

}  // namespace packing_box

namespace platform {
template <class T>
struct JsonCodec;
}  // namespace platform

// The support rule is a tagged variant, not a record: it has a codec of its own.
template <>
struct platform::JsonCodec<packing_box::SupportPolicy> {
  static JsonStatus read(JsonReader& r, packing_box::SupportPolicy& out);
  static JsonStatus read_value(JsonValue&& v, packing_box::SupportPolicy& out);
  static void write(JsonWriter& w, const packing_box::SupportPolicy& v);
  static JsonValue to_value(const packing_box::SupportPolicy& v);
};

namespace packing_box {

// packing_box::BoxItem: one box type (SKU).
struct BoxItem {
  std::string id;
  std::string label;
  Dimensions dimensions;
  std::uint64_t quantity = 0;
  std::uint64_t weight_grams = 0;
  std::vector<BoxOrientation> orientations;
  bool operator==(const BoxItem&) const = default;
};
constexpr auto json_record(std::type_identity<BoxItem>) {
  using platform::field;
  return platform::record<BoxItem>("BoxItem", field("id", &BoxItem::id), field("label", &BoxItem::label),
                                   field("dimensions", &BoxItem::dimensions), field("quantity", &BoxItem::quantity),
                                   field("weight_grams", &BoxItem::weight_grams),
                                   field("orientations", &BoxItem::orientations))
      .deny_unknown_fields();
}

// packing_box::ContainerType: one container type.
struct ContainerType {
  std::string id;
  Dimensions dimensions;
  std::uint64_t quantity = 0;
  std::uint64_t cost_micros = 0;
  std::uint64_t max_weight_grams = 0;
  bool operator==(const ContainerType&) const = default;
};
constexpr auto json_record(std::type_identity<ContainerType>) {
  using platform::field;
  return platform::record<ContainerType>(
             "ContainerType", field("id", &ContainerType::id), field("dimensions", &ContainerType::dimensions),
             field("quantity", &ContainerType::quantity), field("cost_micros", &ContainerType::cost_micros),
             field("max_weight_grams", &ContainerType::max_weight_grams))
      .deny_unknown_fields();
}

// packing_box::BoxProject: one box packing order. A missing `entrance` means none, a missing
// `support` full_base; both are left out on writing when so, and both must be present in the
// array form.
struct BoxProject {
  std::uint32_t schema_version = 0;
  std::string problem_family;
  std::string unit;
  std::string id;
  std::optional<EntranceFace> entrance;
  SupportPolicy support;
  std::vector<BoxItem> items;
  std::vector<ContainerType> containers;
  bool operator==(const BoxProject&) const = default;
};
constexpr auto json_record(std::type_identity<BoxProject>) {
  using platform::field;
  using platform::kElementRequired;
  using platform::kOmitIfDefault;
  return platform::record<BoxProject>(
             "BoxProject", field("schema_version", &BoxProject::schema_version),
             field("problem_family", &BoxProject::problem_family), field("unit", &BoxProject::unit),
             field("id", &BoxProject::id), field("entrance", &BoxProject::entrance, kElementRequired, kOmitIfDefault),
             field("support", &BoxProject::support, kElementRequired, kOmitIfDefault),
             field("items", &BoxProject::items), field("containers", &BoxProject::containers))
      .deny_unknown_fields();
}

// packing_box::ItemRef: one requested box copy.
struct ItemRef {
  std::string item_id;
  std::uint64_t copy_index = 0;
  bool operator==(const ItemRef&) const = default;
};
constexpr auto json_record(std::type_identity<ItemRef>) {
  using platform::field;
  return platform::record<ItemRef>("ItemRef", field("item_id", &ItemRef::item_id),
                                   field("copy_index", &ItemRef::copy_index))
      .deny_unknown_fields();
}

// packing_box::Placement: one box copy in a container copy; `origin` is its lowest corner.
struct Placement {
  ItemRef item;
  BoxOrientation orientation = BoxOrientation::xyz;
  Dimensions origin;
  bool operator==(const Placement&) const = default;
};
constexpr auto json_record(std::type_identity<Placement>) {
  using platform::field;
  return platform::record<Placement>("Placement", field("item", &Placement::item),
                                     field("orientation", &Placement::orientation),
                                     field("origin", &Placement::origin))
      .deny_unknown_fields();
}

// packing_box::PackedContainer: one used container copy with its boxes.
struct PackedContainer {
  std::string container_id;
  std::uint64_t copy_index = 0;
  std::vector<Placement> placements;
  bool operator==(const PackedContainer&) const = default;
};
constexpr auto json_record(std::type_identity<PackedContainer>) {
  using platform::field;
  return platform::record<PackedContainer>("PackedContainer", field("container_id", &PackedContainer::container_id),
                                           field("copy_index", &PackedContainer::copy_index),
                                           field("placements", &PackedContainer::placements))
      .deny_unknown_fields();
}

// packing_box::Validation: the outcome of a box check; valid exactly when no error was found.
struct Validation {
  bool valid = false;
  std::vector<std::string> errors;
  bool operator==(const Validation&) const = default;
};
constexpr auto json_record(std::type_identity<Validation>) {
  using platform::field;
  return platform::record<Validation>("Validation", field("valid", &Validation::valid),
                                      field("errors", &Validation::errors))
      .deny_unknown_fields();
}

// packing_box::PackingMetrics: the figures of one packing; `entrance_free_volume` exists exactly
// when the order names an entrance, and is left out of the text when absent.
struct PackingMetrics {
  std::uint64_t packed_items = 0;
  std::uint64_t requested_items = 0;
  std::uint64_t used_containers = 0;
  std::uint64_t cost_micros = 0;
  std::uint64_t packed_volume = 0;
  std::uint64_t container_volume = 0;
  std::uint64_t unused_volume = 0;
  std::uint64_t guaranteed_free_volume = 0;
  std::optional<std::uint64_t> entrance_free_volume;
  std::uint64_t occupied_extent_volume = 0;
  std::uint64_t packed_weight_grams = 0;
  std::uint64_t utilization_ppm = 0;
  bool operator==(const PackingMetrics&) const = default;
};
constexpr auto json_record(std::type_identity<PackingMetrics>) {
  using platform::field;
  using M = PackingMetrics;
  return platform::record<M>(
             "PackingMetrics", field("packed_items", &M::packed_items), field("requested_items", &M::requested_items),
             field("used_containers", &M::used_containers), field("cost_micros", &M::cost_micros),
             field("packed_volume", &M::packed_volume), field("container_volume", &M::container_volume),
             field("unused_volume", &M::unused_volume), field("guaranteed_free_volume", &M::guaranteed_free_volume),
             field("entrance_free_volume", &M::entrance_free_volume, platform::kElementRequired,
                   platform::kOmitIfDefault),
             field("occupied_extent_volume", &M::occupied_extent_volume),
             field("packed_weight_grams", &M::packed_weight_grams), field("utilization_ppm", &M::utilization_ppm))
      .deny_unknown_fields();
}

// packing_box::BoxResult: one packing of a box order.
struct BoxResult {
  std::uint32_t schema_version = 0;
  std::string problem_family;
  std::string project_id;
  std::string algorithm;
  bool complete = false;
  std::vector<PackedContainer> containers;
  std::vector<ItemRef> unplaced;
  PackingMetrics metrics;
  Validation validation;
  bool operator==(const BoxResult&) const = default;
};
constexpr auto json_record(std::type_identity<BoxResult>) {
  using platform::field;
  return platform::record<BoxResult>(
             "BoxResult", field("schema_version", &BoxResult::schema_version),
             field("problem_family", &BoxResult::problem_family), field("project_id", &BoxResult::project_id),
             field("algorithm", &BoxResult::algorithm), field("complete", &BoxResult::complete),
             field("containers", &BoxResult::containers), field("unplaced", &BoxResult::unplaced),
             field("metrics", &BoxResult::metrics), field("validation", &BoxResult::validation))
      .deny_unknown_fields();
}

// packing_box::PackingProgress: the evaluation counters of a refined box search.
struct PackingProgress {
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::uint64_t cache_hits = 0;
  bool operator==(const PackingProgress&) const = default;
};
constexpr auto json_record(std::type_identity<PackingProgress>) {
  using platform::field;
  return platform::record<PackingProgress>("PackingProgress",
                                           field("decoder_evaluations", &PackingProgress::decoder_evaluations),
                                           field("feasible_evaluations", &PackingProgress::feasible_evaluations),
                                           field("cache_hits", &PackingProgress::cache_hits));
}

// packing_box::PackingSearchDiagnostics: what a refined box search did; every member defaults to
// zero or empty.
struct PackingSearchDiagnostics {
  std::uint64_t native_calls = 0;
  std::array<std::uint64_t, 6> native_modes{};
  std::uint64_t native_max_width = 0;
  std::uint64_t native_expanded_nodes = 0;
  std::uint64_t native_children = 0;
  std::uint64_t native_support_rejections = 0;
  std::uint64_t native_candidates = 0;
  std::uint64_t native_improvements = 0;
  std::vector<std::string> native_errors;
  std::uint64_t native_runtime_ms = 0;
  std::uint64_t recombined_layouts = 0;
  std::uint64_t completed_profile_stages = 0;
  std::vector<PackingMetrics> stage_metrics;
  std::map<std::string, std::uint64_t> operator_family_evaluations;
  std::uint64_t iterations = 0;
  std::uint64_t kicks = 0;
  std::uint64_t repair_calls = 0;
  std::uint64_t recombination_calls = 0;
  std::uint64_t learning_order_changes = 0;
  std::uint64_t learning_key_entries = 0;
  std::uint64_t distinct_layouts = 0;
  std::uint64_t seed_decodes = 0;
  std::uint64_t local_decodes = 0;
  bool operator==(const PackingSearchDiagnostics&) const = default;
};
constexpr auto json_record(std::type_identity<PackingSearchDiagnostics>) {
  using platform::field;
  using platform::kDefault;
  using D = PackingSearchDiagnostics;
  return platform::record<D>(
      "PackingSearchDiagnostics", field("native_calls", &D::native_calls, kDefault),
      field("native_modes", &D::native_modes, kDefault), field("native_max_width", &D::native_max_width, kDefault),
      field("native_expanded_nodes", &D::native_expanded_nodes, kDefault),
      field("native_children", &D::native_children, kDefault),
      field("native_support_rejections", &D::native_support_rejections, kDefault),
      field("native_candidates", &D::native_candidates, kDefault),
      field("native_improvements", &D::native_improvements, kDefault),
      field("native_errors", &D::native_errors, kDefault), field("native_runtime_ms", &D::native_runtime_ms, kDefault),
      field("recombined_layouts", &D::recombined_layouts, kDefault),
      field("completed_profile_stages", &D::completed_profile_stages, kDefault),
      field("stage_metrics", &D::stage_metrics, kDefault),
      field("operator_family_evaluations", &D::operator_family_evaluations, kDefault),
      field("iterations", &D::iterations, kDefault), field("kicks", &D::kicks, kDefault),
      field("repair_calls", &D::repair_calls, kDefault),
      field("recombination_calls", &D::recombination_calls, kDefault),
      field("learning_order_changes", &D::learning_order_changes, kDefault),
      field("learning_key_entries", &D::learning_key_entries, kDefault),
      field("distinct_layouts", &D::distinct_layouts, kDefault), field("seed_decodes", &D::seed_decodes, kDefault),
      field("local_decodes", &D::local_decodes, kDefault));
}

// packing_box::PackingOutput: what the refined box solver returns for one job.
struct PackingOutput {
  BoxProject project;
  BoxResult baseline;
  BoxResult refined;
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  PackingProgress progress;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  std::uint64_t runtime_ms = 0;
  bool cancelled = false;
  bool budget_exhausted = false;
  bool time_limit_reached = false;
  bool primary_objective_certified = false;
  PackingSearchDiagnostics search;
  // The time limit cut the first decode short: `refined` is that decode's packing, which keeps
  // the boxes placed by then (what the job's remark says; not a member of the stored record).
  bool first_layout_cut = false;
  bool operator==(const PackingOutput&) const = default;
};
constexpr auto json_record(std::type_identity<PackingOutput>) {
  using platform::field;
  using platform::kDefault;
  using O = PackingOutput;
  return platform::record<O>(
      "PackingOutput", field("project", &O::project), field("baseline", &O::baseline), field("refined", &O::refined),
      field("profile", &O::profile), field("seed", &O::seed), field("progress", &O::progress),
      field("candidate_states", &O::candidate_states), field("local_search_evaluations", &O::local_search_evaluations),
      field("runtime_ms", &O::runtime_ms), field("cancelled", &O::cancelled),
      field("budget_exhausted", &O::budget_exhausted), field("time_limit_reached", &O::time_limit_reached, kDefault),
      field("primary_objective_certified", &O::primary_objective_certified), field("search", &O::search, kDefault));
}

// packing_box::BoxExternalRun: one run of the external box solver.
struct BoxExternalRun {
  BoxResult result;
  std::uint64_t runtime_ms = 0;
  std::uint64_t time_limit_seconds = 0;
  bool time_limit_reached = false;
  std::string upstream_commit;
  std::string executable_sha256;
  std::string certificate_sha256;
  std::string support_semantics;
  std::string native_objective;
  std::string optimization_mode;
  bool operator==(const BoxExternalRun&) const = default;
};
constexpr auto json_record(std::type_identity<BoxExternalRun>) {
  using platform::field;
  using platform::kDefault;
  using E = BoxExternalRun;
  return platform::record<E>(
      "BoxExternalRun", field("result", &E::result), field("runtime_ms", &E::runtime_ms),
      field("time_limit_seconds", &E::time_limit_seconds), field("time_limit_reached", &E::time_limit_reached, kDefault),
      field("upstream_commit", &E::upstream_commit), field("executable_sha256", &E::executable_sha256),
      field("certificate_sha256", &E::certificate_sha256), field("support_semantics", &E::support_semantics),
      field("native_objective", &E::native_objective, kDefault),
      field("optimization_mode", &E::optimization_mode, kDefault));
}

// packing_box::BoxJobResult: the stored result of a box job.
struct BoxJobResult {
  PackingOutput output;
  std::optional<BoxExternalRun> tree_packer;
  std::optional<std::string> tree_packer_error;
  bool operator==(const BoxJobResult&) const = default;
};
constexpr auto json_record(std::type_identity<BoxJobResult>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<BoxJobResult>("BoxJobResult", field("output", &BoxJobResult::output),
                                        field("tree_packer", &BoxJobResult::tree_packer, kDefault),
                                        field("tree_packer_error", &BoxJobResult::tree_packer_error, kDefault));
}

}  // namespace packing_box
