// File: nesting_service/wire/enums.hpp
//
// Every enumeration that crosses the command layer or the service records, each with its one
// text table (declaration order: the code of a value and the order of the texts in refusal
// messages). The rectangle and polygon formats' own enumerations live with their models and are
// named here too.
#pragma once

#include <array>
#include <string_view>
#include <type_traits>

#include "nesting_core/model/enums.hpp"
#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/order.hpp"
#include "platform/json.hpp"
#include "platform/json_enum.hpp"

namespace nesting_service::wire {

using nesting_core::CutAxis;
using nesting_core::GeometryMode;
using nesting_core::GrainDirection;
using nesting_core::OptimalityPolicy;
using nesting_core::ProblemFamily;
using nesting_core::ResidualOracleKind;
using nesting_core::SolveProfile;
using nesting_core::WasteObjective;
// The polygon formats' own enumerations.
using nesting_irregular::GeometryImportFormat;
using nesting_irregular::IrregularSearchStatus;
using nesting_irregular::RandomFactoryPreset;

// JobStatus: where a job stands; the last three are terminal.
enum class JobStatus { queued, running, cancel_requested, completed, cancelled, failed };
constexpr auto json_enum_texts(std::type_identity<JobStatus>) {
  return std::array{platform::EnumText{JobStatus::queued, "queued"},
                    platform::EnumText{JobStatus::running, "running"},
                    platform::EnumText{JobStatus::cancel_requested, "cancel_requested"},
                    platform::EnumText{JobStatus::completed, "completed"},
                    platform::EnumText{JobStatus::cancelled, "cancelled"},
                    platform::EnumText{JobStatus::failed, "failed"}};
}

// True for "completed", "cancelled" and "failed": nothing follows such a status.
constexpr bool is_terminal(JobStatus status) {
  switch (status) {
    case JobStatus::queued:
    case JobStatus::running:
    case JobStatus::cancel_requested: return false;
    case JobStatus::completed:
    case JobStatus::cancelled:
    case JobStatus::failed: return true;
  }
  return false;
}

// JobEventKind: what a progress event reports (independent of the job's status).
enum class JobEventKind { queued, started, progress, cancel_requested, completed, cancelled, failed };
constexpr auto json_enum_texts(std::type_identity<JobEventKind>) {
  return std::array{platform::EnumText{JobEventKind::queued, "queued"},
                    platform::EnumText{JobEventKind::started, "started"},
                    platform::EnumText{JobEventKind::progress, "progress"},
                    platform::EnumText{JobEventKind::cancel_requested, "cancel_requested"},
                    platform::EnumText{JobEventKind::completed, "completed"},
                    platform::EnumText{JobEventKind::cancelled, "cancelled"},
                    platform::EnumText{JobEventKind::failed, "failed"}};
}

// ProjectFamily: the workspace of a project, a job or a database row.
enum class ProjectFamily { rectangles, polygons, boxes };
constexpr auto json_enum_texts(std::type_identity<ProjectFamily>) {
  return std::array{platform::EnumText{ProjectFamily::rectangles, "rectangles"},
                    platform::EnumText{ProjectFamily::polygons, "polygons"},
                    platform::EnumText{ProjectFamily::boxes, "boxes"}};
}

// SelectedAlgorithm: the one algorithm a selected-algorithm job runs. "refined" is deliberately
// absent: refined runs go through the refined job services, and "refined" stays free text.
enum class SelectedAlgorithm { tree_packer, baseline, maxrects_bssf, skyline_bottom_left, guillotine_bssf };
constexpr auto json_enum_texts(std::type_identity<SelectedAlgorithm>) {
  return std::array{platform::EnumText{SelectedAlgorithm::tree_packer, "tree_packer"},
                    platform::EnumText{SelectedAlgorithm::baseline, "baseline"},
                    platform::EnumText{SelectedAlgorithm::maxrects_bssf, "maxrects_bssf"},
                    platform::EnumText{SelectedAlgorithm::skyline_bottom_left, "skyline_bottom_left"},
                    platform::EnumText{SelectedAlgorithm::guillotine_bssf, "guillotine_bssf"}};
}

// EntranceFace: the loading face of the containers of a box order.
enum class EntranceFace { x_max, x_min, y_max, y_min };
constexpr auto json_enum_texts(std::type_identity<EntranceFace>) {
  return std::array{platform::EnumText{EntranceFace::x_max, "x_max"},
                    platform::EnumText{EntranceFace::x_min, "x_min"},
                    platform::EnumText{EntranceFace::y_max, "y_max"},
                    platform::EnumText{EntranceFace::y_min, "y_min"}};
}

// BoxOrientation: which sides of a box lie along the container's X, Y and Z axes.
enum class BoxOrientation { xyz, yxz, zyx, yzx, xzy, zxy };
constexpr auto json_enum_texts(std::type_identity<BoxOrientation>) {
  return std::array{platform::EnumText{BoxOrientation::xyz, "xyz"}, platform::EnumText{BoxOrientation::yxz, "yxz"},
                    platform::EnumText{BoxOrientation::zyx, "zyx"}, platform::EnumText{BoxOrientation::yzx, "yzx"},
                    platform::EnumText{BoxOrientation::xzy, "xzy"}, platform::EnumText{BoxOrientation::zxy, "zxy"}};
}

// RandomScenario: the kind of box order the random generator makes.
enum class RandomScenario { legacy, mixed, repeated, small_parcels };
constexpr auto json_enum_texts(std::type_identity<RandomScenario>) {
  return std::array{platform::EnumText{RandomScenario::legacy, "legacy"},
                    platform::EnumText{RandomScenario::mixed, "mixed"},
                    platform::EnumText{RandomScenario::repeated, "repeated"},
                    platform::EnumText{RandomScenario::small_parcels, "small_parcels"}};
}

// NormalizationWarningKind: the tag (`kind`) of a polygon normalisation warning; read as a plain
// string only, never in the one-key object shape.
enum class NormalizationWarningKind {
  closing_vertex_removed,
  duplicate_adjacent_vertices_removed,
  collinear_vertices_removed,
  winding_reversed,
  origin_translated,
};
constexpr auto json_enum_texts(std::type_identity<NormalizationWarningKind>) {
  return std::array{
      platform::EnumText{NormalizationWarningKind::closing_vertex_removed, "closing_vertex_removed"},
      platform::EnumText{NormalizationWarningKind::duplicate_adjacent_vertices_removed,
                         "duplicate_adjacent_vertices_removed"},
      platform::EnumText{NormalizationWarningKind::collinear_vertices_removed, "collinear_vertices_removed"},
      platform::EnumText{NormalizationWarningKind::winding_reversed, "winding_reversed"},
      platform::EnumText{NormalizationWarningKind::origin_translated, "origin_translated"}};
}

// The value of an enumeration text kept outside JSON (a database column, for instance): an exact
// match of one of its texts, else "unknown variant `<text>`, expected <the texts in order>".
template <platform::JsonEnumeration E>
[[nodiscard]] platform::JsonResult<E> enum_value_from_text(std::string_view text) {
  if (auto value = platform::enum_from_text<E>(text)) return *value;
  return std::unexpected(platform::EnumCodec<E>::unknown_variant(text));
}

}  // namespace nesting_service::wire
