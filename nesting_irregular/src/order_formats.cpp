// The named conversions of the polygon order, instantiated once over its field tables, and the
// JSON form of the normalisation warning.
#include "nesting_irregular/formats.hpp"

#include "platform/json.hpp"

namespace nesting_irregular {

namespace warning_json {

// Keeps only what the kind needs: the two removal kinds that carry a number take `count`, the
// translation kind takes `translation`, and the other fields of the warning are not read.
// `warning_of` is the way back, so a new kind needs a case here and an overload there.
Payload payload_of(const NormalizationWarning& w) {
  switch (w.kind) {
    case NormalizationWarningKind::ClosingVertexRemoved: return ClosingVertexRemoved{};
    case NormalizationWarningKind::DuplicateAdjacentVerticesRemoved: return DuplicateAdjacentVerticesRemoved{w.count};
    case NormalizationWarningKind::CollinearVerticesRemoved: return CollinearVerticesRemoved{w.count};
    case NormalizationWarningKind::WindingReversed: return WindingReversed{};
    case NormalizationWarningKind::OriginTranslated: return OriginTranslated{w.translation};
  }
  // Reached only when `kind` holds a value that has no case above. Such a warning would be written
  // as a removed closing vertex, so a kind added without its case changes meaning instead of
  // failing.
  return ClosingVertexRemoved{};
}

// `std::visit` picks the overload by the alternative held in the payload, and each overload goes
// through the factory of its kind. An alternative that no overload accepts stops the build, which
// keeps this direction complete.
NormalizationWarning warning_of(const Payload& p) {
  struct Convert {
    NormalizationWarning operator()(const ClosingVertexRemoved&) const {
      return NormalizationWarning::closing_vertex_removed();
    }
    NormalizationWarning operator()(const DuplicateAdjacentVerticesRemoved& v) const {
      return NormalizationWarning::duplicate_adjacent_vertices_removed(v.count);
    }
    NormalizationWarning operator()(const CollinearVerticesRemoved& v) const {
      return NormalizationWarning::collinear_vertices_removed(v.count);
    }
    NormalizationWarning operator()(const WindingReversed&) const { return NormalizationWarning::winding_reversed(); }
    NormalizationWarning operator()(const OriginTranslated& v) const {
      return NormalizationWarning::origin_translated(v.translation);
    }
  };
  return std::visit(Convert{}, p);
}

}  // namespace warning_json

// Reads into a local payload first and assigns `out` last, so a failed read returns its status and
// leaves `out` as the caller had it.
platform::JsonStatus NormalizationWarningCodec::read(platform::JsonReader& r, NormalizationWarning& out) {
  warning_json::Payload payload;
  if (auto s = warning_json::PayloadCodec::read(r, payload); !s) return s;
  out = warning_json::warning_of(payload);
  return {};
}
// Same order as `read`: `out` is assigned only after the payload was accepted. The value comes in
// as an rvalue and is handed on, so the caller should not rely on its content afterwards.
platform::JsonStatus NormalizationWarningCodec::read_value(platform::JsonValue&& v, NormalizationWarning& out) {
  warning_json::Payload payload;
  if (auto s = warning_json::PayloadCodec::read_value(std::move(v), payload); !s) return s;
  out = warning_json::warning_of(payload);
  return {};
}
// Writing goes through the same payload type as reading, so both directions share one set of field
// tables.
void NormalizationWarningCodec::write(platform::JsonWriter& w, const NormalizationWarning& v) {
  warning_json::PayloadCodec::write(w, warning_json::payload_of(v));
}
platform::JsonValue NormalizationWarningCodec::to_value(const NormalizationWarning& v) {
  return warning_json::PayloadCodec::to_value(warning_json::payload_of(v));
}

JsonResult<IrregularNestingProject> read_irregular_project_json(std::string_view text, platform::JsonReadLimits limits) {
  return platform::read_json<IrregularNestingProject>(text, limits);
}
JsonResult<IrregularNestingProject> read_irregular_project_value(JsonValue value) {
  return platform::read_json_value<IrregularNestingProject>(std::move(value));
}
JsonValue irregular_project_to_json_value(const IrregularNestingProject& order) {
  return platform::to_json_value(order);
}
void write_irregular_project_json(std::string& out, const IrregularNestingProject& order) {
  platform::write_json(out, order);
}
std::string write_irregular_project_json(const IrregularNestingProject& order) {
  return platform::to_json_text(order);
}

// One unreadable row does not end the listing: its id and error go to `unreadable`, and the loop
// goes on. Both lists keep the order of the rows, but positions in `projects` shift past failures:
// with three rows of which the second fails, the third row's order is `projects[1]`.
IrregularProjectListing read_irregular_project_rows(const std::vector<StoredProjectRow>& rows) {
  IrregularProjectListing listing;
  for (const StoredProjectRow& row : rows) {
    auto order = read_irregular_project_json(row.project_json);
    if (order) {
      listing.projects.push_back(std::move(*order));
    } else {
      listing.unreadable.push_back({row.id, std::move(order.error())});
    }
  }
  return listing;
}

}  // namespace nesting_irregular
