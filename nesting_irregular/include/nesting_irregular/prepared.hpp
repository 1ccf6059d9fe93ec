// File: nesting_irregular/prepared.hpp
//
// The prepared form of a polygon order that every consumer works on: per part type its
// normalised outline and, per allowed orientation, the rotated outline with bounds, doubled area,
// contour length and shared collision geometry; the expansion of part types into instances; and
// the order validator those rest on.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_geometry/collision.hpp"
#include "nesting_geometry/normalization.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_irregular/model/result.hpp"
#include "platform/stop.hpp"

namespace nesting_irregular {

using nesting_geometry::IntegerPolygon;
using nesting_geometry::NormalizationError;
using nesting_geometry::NormalizedPolygon;
using nesting_geometry::PolygonError;
using nesting_geometry::PreparedPolygon;
using platform::i128;

// The checks of a polygon order, every rule in its fixed order; never stops at the first.
ValidationReport validate_irregular_project(const IrregularNestingProject& project);

// One orientation of one part type, rotated about the origin and not moved back.
struct PreparedOrientation {
  IntegerPolygon polygon;
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  u128 area_twice = 0;
  std::shared_ptr<const PreparedPolygon> collision;  // shared by every copy of the project
  std::uint64_t contour_length = 0;
  std::int32_t angle_mdeg = 0;
  std::uint16_t orientation_id = 0;
  std::uint8_t quarter_turns = 0;
};

struct PreparedPartType {
  std::string part_id;
  NormalizedPolygon normalized;
  std::vector<PreparedOrientation> orientations;
  std::size_t part_type_index = 0;

  // The first orientation with this id, or null.
  const PreparedOrientation* find_orientation(std::uint16_t id) const {
    for (const auto& o : orientations) {
      if (o.orientation_id == id) return &o;
    }
    return nullptr;
  }
};

inline constexpr std::array<std::uint32_t, 2> kGeometryStamp{2, 1};

struct PreparedIrregularProject {
  std::vector<PreparedPartType> parts;
  std::array<std::uint32_t, 2> geometry_stamp = kGeometryStamp;
};

// One copy of a part type; the list of them is the index space of every instance order.
struct IrregularPartInstance {
  std::string instance_id;
  std::string part_id;
  std::string label;
  std::vector<std::uint16_t> orientation_ids;
  std::optional<std::string> material_id;
  std::optional<std::string> order_id;
  std::size_t part_type_index = 0;
  GrainDirection grain_direction = GrainDirection::none;
};

// Stopped: the stop handed to the preparation fell (`past_deadline` tells the deadline from a cancel).
enum class IrregularGeometryErrorKind { InvalidProject, InvalidGeometry, InvalidCollisionGeometry, Overflow, Stopped };

// The error of preparation.
struct IrregularGeometryError {
  IrregularGeometryErrorKind kind = IrregularGeometryErrorKind::Overflow;
  std::vector<std::string> messages;       // InvalidProject
  std::string part_id;                     // InvalidGeometry, InvalidCollisionGeometry
  std::optional<NormalizationError> normalization;
  std::optional<PolygonError> polygon;
  std::string stage;                       // Overflow
  bool past_deadline = false;              // Stopped

  std::string message() const;
};

enum class CandidateGeometryErrorKind {
  VersionMismatch,
  PreparedGeometryMismatch,
  ConvexCacheRequiresConvexPart,
  UnknownPartTypeIndex,
  UnknownOrientation,
  Overflow,
  Polygon,
  CacheInvariant,
  Stopped,  // a builder saw its decode's stop; `index` is 1 past the deadline, 0 when cancelled
};

// The error of the candidate geometry cache and of whatever builds on it.
struct CandidateGeometryError {
  CandidateGeometryErrorKind kind = CandidateGeometryErrorKind::CacheInvariant;
  std::string text;  // mismatch text, part id, or overflow stage
  std::uint64_t index = 0;
  std::uint16_t orientation_id = 0;
  std::optional<PolygonError> polygon;

  static CandidateGeometryError overflow(std::string stage) {
    return {CandidateGeometryErrorKind::Overflow, std::move(stage), 0, 0, std::nullopt};
  }
  std::string message() const;
};

// Validates, normalises every part outline and prepares each allowed orientation. With a stop
// (a decode's cancel flag and deadline) the preparation asks it before each orientation after the
// first and during each triangulation, and ends with a Stopped error when it falls.
std::expected<PreparedIrregularProject, IrregularGeometryError> prepare_irregular_project(
    const IrregularNestingProject& project, const platform::Stop* stop = nullptr);

// Prepares one orientation of a normalised outline (a step of prepare_irregular_project).
std::expected<PreparedOrientation, IrregularGeometryError> prepare_part_orientation(
    const std::string& part_id, const IntegerPolygon& normalized, const OrientationSpec& entry,
    const platform::Stop* stop = nullptr);

// Part types in order, copies numbered from 1 ("id#n").
std::vector<IrregularPartInstance> expand_irregular_part_instances(const IrregularNestingProject& project);

// Grain rule shared by the validators and the decoder: both set means the (possibly swapped)
// part grain must equal the stock's.
bool grain_allows(GrainDirection part, GrainDirection stock, std::uint8_t quarter_turns);

}  // namespace nesting_irregular
