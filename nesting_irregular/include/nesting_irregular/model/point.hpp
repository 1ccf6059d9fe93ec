// File: nesting_irregular/model/point.hpp
//
// The JSON form of the geometry values that polygon orders and results carry: the integer point
// {"x":X,"y":Y} (also read as [x, y]), the bounding box, and the normalisation warning, an
// enumeration tagged by "kind" whose payload depends on the kind:
//
//   {"kind":"closing_vertex_removed"}
//   {"kind":"duplicate_adjacent_vertices_removed","count":3}
//   {"kind":"origin_translated","translation":{"x":-40,"y":0}}
//
// The geometry library keeps a warning as one flat struct (kind, count, translation); its JSON
// form is read and written here through one payload record per kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "nesting_geometry/normalization.hpp"
#include "nesting_geometry/polygon.hpp"
#include "platform/json.hpp"
#include "platform/json_record.hpp"
#include "platform/json_tagged.hpp"

// The field tables sit in the geometry types' own namespace, where the record layer looks them up.
namespace nesting_geometry {

constexpr auto json_record(std::type_identity<Point>) {
  using platform::field;
  return platform::record<Point>("Point", field("x", &Point::x), field("y", &Point::y));
}

constexpr auto json_record(std::type_identity<BoundingBox>) {
  using platform::field;
  return platform::record<BoundingBox>("BoundingBox",
      field("min_x", &BoundingBox::min_x),
      field("min_y", &BoundingBox::min_y),
      field("max_x", &BoundingBox::max_x),
      field("max_y", &BoundingBox::max_y));
}

}  // namespace nesting_geometry

namespace nesting_irregular {

using nesting_geometry::BoundingBox;
using nesting_geometry::NormalizationWarning;
using nesting_geometry::NormalizationWarningKind;
using nesting_geometry::Point;

namespace warning_json {

// One payload record per warning kind, in the kinds' order.
struct ClosingVertexRemoved {};
struct DuplicateAdjacentVerticesRemoved {
  std::uint64_t count = 0;
};
struct CollinearVerticesRemoved {
  std::uint64_t count = 0;
};
struct WindingReversed {};
struct OriginTranslated {
  Point translation;
};

constexpr auto json_record(std::type_identity<ClosingVertexRemoved>) {
  return platform::record<ClosingVertexRemoved>("variant NormalizationWarning::ClosingVertexRemoved");
}
constexpr auto json_record(std::type_identity<DuplicateAdjacentVerticesRemoved>) {
  return platform::record<DuplicateAdjacentVerticesRemoved>(
      "variant NormalizationWarning::DuplicateAdjacentVerticesRemoved",
      platform::field<platform::UsizeCodec>("count", &DuplicateAdjacentVerticesRemoved::count));
}
constexpr auto json_record(std::type_identity<CollinearVerticesRemoved>) {
  return platform::record<CollinearVerticesRemoved>(
      "variant NormalizationWarning::CollinearVerticesRemoved",
      platform::field<platform::UsizeCodec>("count", &CollinearVerticesRemoved::count));
}
constexpr auto json_record(std::type_identity<WindingReversed>) {
  return platform::record<WindingReversed>("variant NormalizationWarning::WindingReversed");
}
constexpr auto json_record(std::type_identity<OriginTranslated>) {
  return platform::record<OriginTranslated>(
      "variant NormalizationWarning::OriginTranslated",
      platform::field<platform::InSequenceCodec<Point>>("translation", &OriginTranslated::translation));
}

using Payload = std::variant<ClosingVertexRemoved, DuplicateAdjacentVerticesRemoved, CollinearVerticesRemoved,
                             WindingReversed, OriginTranslated>;
struct Tags {
  static constexpr std::string_view name = "NormalizationWarning";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 5> tags{"closing_vertex_removed",
                                                        "duplicate_adjacent_vertices_removed",
                                                        "collinear_vertices_removed", "winding_reversed",
                                                        "origin_translated"};
};
using PayloadCodec = platform::TaggedCodec<Payload, Tags>;

Payload payload_of(const NormalizationWarning& w);
NormalizationWarning warning_of(const Payload& p);

}  // namespace warning_json

// The codec of a normalisation warning (use as `ListCodec<NormalizationWarning,
// NormalizationWarningCodec>`).
struct NormalizationWarningCodec {
  static platform::JsonStatus read(platform::JsonReader& r, NormalizationWarning& out);
  static platform::JsonStatus read_value(platform::JsonValue&& v, NormalizationWarning& out);
  static void write(platform::JsonWriter& w, const NormalizationWarning& v);
  static platform::JsonValue to_value(const NormalizationWarning& v);
};

}  // namespace nesting_irregular
