// File: nesting_irregular/model/order.hpp
//
// The records of a polygon nesting order, each with its field table on the record layer: part
// types with a rectangle or polygon geometry and their allowed orientations, the records of the
// shape imports that filled the order with their normalisation warnings, the settings of the
// random generator that made it, and the order itself. The readers check JSON shape, kinds and
// integer widths only; whether an order can be solved is its validator's concern.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "nesting_core/model/enums.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_geometry/import.hpp"
#include "nesting_irregular/model/point.hpp"
#include "platform/json_enum.hpp"
#include "platform/json_record.hpp"
#include "platform/json_tagged.hpp"

namespace nesting_irregular {

using nesting_core::GeometryMode;
using nesting_core::GrainDirection;
using nesting_core::MachineConfig;
using nesting_core::ProblemFamily;
using nesting_core::StockSheetType;

// The format and geometry versions this system writes.
inline constexpr std::uint32_t kIrregularSchemaVersion = 2;
inline constexpr std::uint32_t kGeometryVersion = 1;

// A list of points inside a tagged value (a ring of a part geometry): a point given as an array
// with surplus elements is refused as elements in sequence.
using RingCodec = platform::ListCodec<Point, platform::InSequenceCodec<Point>>;
using RingListCodec = platform::ListCodec<std::vector<Point>, RingCodec>;

// --- Part types ----------------------------------------------------------------------------------

// RectangleGeometry: an axis-parallel rectangle part, extents in the order's unit.
struct RectangleGeometry {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const RectangleGeometry&) const = default;
};
constexpr auto json_record(std::type_identity<RectangleGeometry>) {
  using platform::field;
  return platform::record<RectangleGeometry>("variant PartGeometry::Rectangle",
      field("width", &RectangleGeometry::width),
      field("height", &RectangleGeometry::height));
}

// PolygonGeometry: an outer ring and hole rings, vertices kept exactly as given.
struct PolygonGeometry {
  std::vector<Point> outer;
  std::vector<std::vector<Point>> holes;
  bool operator==(const PolygonGeometry&) const = default;
};
constexpr auto json_record(std::type_identity<PolygonGeometry>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<PolygonGeometry>("variant PartGeometry::Polygon",
      field<RingCodec>("outer", &PolygonGeometry::outer),
      field<RingListCodec>("holes", &PolygonGeometry::holes, kDefault));
}

// PartGeometry: the shape of a part type, tagged by "kind".
using PartGeometry = std::variant<RectangleGeometry, PolygonGeometry>;
struct PartGeometryTags {
  static constexpr std::string_view name = "PartGeometry";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> tags{"rectangle", "polygon"};
};
using PartGeometryCodec = platform::TaggedCodec<PartGeometry, PartGeometryTags>;

// OrientationSpec: one rotation a part may be placed in; placements name it by `id`.
struct OrientationSpec {
  std::uint16_t id = 0;
  std::int32_t angle_mdeg = 0;  // 90000 is a quarter turn
  bool operator==(const OrientationSpec&) const = default;
};
constexpr auto json_record(std::type_identity<OrientationSpec>) {
  using platform::field;
  return platform::record<OrientationSpec>("OrientationSpec",
      field("id", &OrientationSpec::id),
      field("angle_mdeg", &OrientationSpec::angle_mdeg));
}

// IrregularPartType: one kind of part a polygon order asks for.
struct IrregularPartType {
  std::string id;
  std::optional<std::string> material_id;
  std::string label;
  PartGeometry geometry;
  std::vector<OrientationSpec> allowed_orientations;  // required: no default set of rotations
  std::uint32_t quantity = 0;
  GrainDirection grain_direction = GrainDirection::none;
  std::optional<std::string> order_id;
  bool operator==(const IrregularPartType&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularPartType>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<IrregularPartType>("IrregularPartType",
      field("id", &IrregularPartType::id),
      field("material_id", &IrregularPartType::material_id, kDefault),
      field("label", &IrregularPartType::label, kDefault),
      field<PartGeometryCodec>("geometry", &IrregularPartType::geometry),
      field("allowed_orientations", &IrregularPartType::allowed_orientations),
      field("quantity", &IrregularPartType::quantity),
      field("grain_direction", &IrregularPartType::grain_direction, kDefault),
      field("order_id", &IrregularPartType::order_id, kDefault));
}

// --- Shape imports -------------------------------------------------------------------------------

// The records of a shape import are the geometry library's own (it builds them); their field
// tables sit in its namespace, where the record layer looks them up.
}  // namespace nesting_irregular

namespace nesting_geometry {

constexpr auto json_enum_texts(std::type_identity<GeometryImportFormat>) {
  return std::array{platform::EnumText{GeometryImportFormat::SvgPolygon, "svg_polygon"},
                    platform::EnumText{GeometryImportFormat::DxfLwPolyline, "dxf_lw_polyline"}};
}

constexpr auto json_record(std::type_identity<CoordinateScale>) {
  using platform::field;
  return platform::record<CoordinateScale>("CoordinateScale",
      field("numerator", &CoordinateScale::numerator),
      field("denominator", &CoordinateScale::denominator));
}

constexpr auto json_record(std::type_identity<SvgViewBox>) {
  using platform::field;
  return platform::record<SvgViewBox>("SvgViewBox",
      field("min_x", &SvgViewBox::min_x),
      field("min_y", &SvgViewBox::min_y),
      field("width", &SvgViewBox::width),
      field("height", &SvgViewBox::height));
}

using NormalizationWarningListCodec =
    platform::ListCodec<NormalizationWarning, nesting_irregular::NormalizationWarningCodec>;

constexpr auto json_record(std::type_identity<ImportedPolygonWarnings>) {
  using platform::field;
  return platform::record<ImportedPolygonWarnings>("ImportedPolygonWarnings",
      field("source_id", &ImportedPolygonWarnings::source_id),
      field<NormalizationWarningListCodec>("warnings", &ImportedPolygonWarnings::warnings));
}

// A document that declares no unit keeps `source_unit` none.
constexpr auto json_record(std::type_identity<GeometryImportRecord>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<GeometryImportRecord>("GeometryImportRecord",
      field("geometry_version", &GeometryImportRecord::geometry_version),
      field("format", &GeometryImportRecord::format),
      field("coordinate_scale", &GeometryImportRecord::coordinate_scale),
      field("source_unit", &GeometryImportRecord::source_unit, kDefault),
      field("svg_view_box", &GeometryImportRecord::svg_view_box, kDefault),
      field("source_identifiers", &GeometryImportRecord::source_identifiers),
      field("polygon_warnings", &GeometryImportRecord::polygon_warnings));
}

// The request of a shape-import review; the content is taken exactly as sent.
constexpr auto json_record(std::type_identity<GeometryImportReviewRequest>) {
  using platform::field;
  using R = GeometryImportReviewRequest;
  return platform::record<R>("GeometryImportReviewRequest", field("format", &R::format),
                             field("content", &R::content), field("coordinate_scale", &R::coordinate_scale));
}

// One contour of a reviewed document: its source identifier, normalised outline, the shift
// normalisation applied and the warnings it raised.
constexpr auto json_record(std::type_identity<ImportedContour>) {
  using platform::field;
  using C = ImportedContour;
  return platform::record<C>("ImportedContour", field("source_id", &C::source_id), field("outer", &C::outer),
                             field("source_translation", &C::source_translation),
                             field<NormalizationWarningListCodec>("warnings", &C::warnings));
}

// The review the import replies with.
constexpr auto json_record(std::type_identity<GeometryImportReview>) {
  using platform::field;
  using R = GeometryImportReview;
  return platform::record<R>("GeometryImportReview", field("record", &R::record), field("contours", &R::contours));
}

}  // namespace nesting_geometry

namespace nesting_irregular {

using nesting_geometry::CoordinateScale;
using nesting_geometry::GeometryImportFormat;
using nesting_geometry::GeometryImportRecord;
using nesting_geometry::GeometryImportReview;
using nesting_geometry::GeometryImportReviewRequest;
using nesting_geometry::ImportedContour;
using nesting_geometry::ImportedPolygonWarnings;
using nesting_geometry::SvgViewBox;

// --- Random generator settings -------------------------------------------------------------------

// RandomFactoryPreset: the size class a generated polygon order started from.
enum class RandomFactoryPreset { small, medium, large };
constexpr auto json_enum_texts(std::type_identity<RandomFactoryPreset>) {
  return std::array{platform::EnumText{RandomFactoryPreset::small, "small"},
                    platform::EnumText{RandomFactoryPreset::medium, "medium"},
                    platform::EnumText{RandomFactoryPreset::large, "large"}};
}

// IrregularRandomFactoryMetadata: the values the generator used for the order it made.
struct IrregularRandomFactoryMetadata {
  RandomFactoryPreset preset = RandomFactoryPreset::small;
  std::uint64_t seed = 0;
  std::uint64_t part_type_count = 0;
  std::uint32_t quantity_min = 0;
  std::uint32_t quantity_max = 0;
  std::uint8_t concave_percent = 0;
  std::uint64_t minimum_part_size = 0;
  std::uint64_t maximum_part_size = 0;
  bool operator==(const IrregularRandomFactoryMetadata&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularRandomFactoryMetadata>) {
  using platform::field;
  using M = IrregularRandomFactoryMetadata;
  return platform::record<M>("IrregularRandomFactoryMetadata",
      field("preset", &M::preset),
      field("seed", &M::seed),
      field<platform::UsizeCodec>("part_type_count", &M::part_type_count),
      field("quantity_min", &M::quantity_min),
      field("quantity_max", &M::quantity_max),
      field("concave_percent", &M::concave_percent),
      field("minimum_part_size", &M::minimum_part_size),
      field("maximum_part_size", &M::maximum_part_size));
}

// --- The order -----------------------------------------------------------------------------------

// IrregularNestingProject: a polygon nesting order. Its header is kept as read: whether it is a
// polygon order this system solves is the validator's concern.
struct IrregularNestingProject {
  std::uint32_t schema_version = kIrregularSchemaVersion;
  ProblemFamily problem_family = ProblemFamily::sheet_2d;
  GeometryMode geometry_mode = GeometryMode::irregular;
  std::uint32_t geometry_version = kGeometryVersion;
  std::string id;
  std::string unit = nesting_core::default_unit_mm();
  std::uint64_t kerf = 0;
  std::uint64_t item_item_clearance = 0;
  std::uint64_t item_boundary_clearance = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;
  MachineConfig machine;
  std::vector<GeometryImportRecord> imports;
  std::optional<IrregularRandomFactoryMetadata> random_factory;  // none: not generated
  std::vector<StockSheetType> stock;
  std::vector<IrregularPartType> parts;
  bool operator==(const IrregularNestingProject&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularNestingProject>) {
  using platform::field;
  using platform::kDefault;
  using P = IrregularNestingProject;
  return platform::record<P>("IrregularNestingProject",
      field("schema_version", &P::schema_version),
      field("problem_family", &P::problem_family),
      field("geometry_mode", &P::geometry_mode),
      field("geometry_version", &P::geometry_version),
      field("id", &P::id),
      field("unit", &P::unit, kDefault),
      field("kerf", &P::kerf, kDefault),
      field("item_item_clearance", &P::item_item_clearance, kDefault),
      field("item_boundary_clearance", &P::item_boundary_clearance, kDefault),
      field("minimum_reusable_width", &P::minimum_reusable_width, kDefault),
      field("minimum_reusable_height", &P::minimum_reusable_height, kDefault),
      field("machine", &P::machine, kDefault),
      field("imports", &P::imports, kDefault),
      field("random_factory", &P::random_factory, kDefault),
      field("stock", &P::stock),
      field("parts", &P::parts));
}

}  // namespace nesting_irregular
