// File: nesting_irregular/svg.hpp
//
// The SVG drawing of a polygon layout: sheets stacked top to bottom, every placed part filled in
// its part type's colour. The layout is validated again before it is drawn.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nesting_irregular/prepared.hpp"

namespace nesting_irregular {

enum class IrregularSvgErrorKind { InvalidResult, Geometry, MissingPart, MissingOrientation, CanvasOverflow };

struct IrregularSvgError {
  IrregularSvgErrorKind kind = IrregularSvgErrorKind::CanvasOverflow;
  std::vector<std::string> messages;  // InvalidResult
  std::optional<IrregularGeometryError> geometry;
  std::string part_type_id;
  std::uint16_t orientation_id = 0;

  std::string message() const;
};

std::expected<std::string, IrregularSvgError> render_irregular_layout_svg(const IrregularNestingProject& project,
                                                                          const IrregularSolveResult& result);

}  // namespace nesting_irregular
