// File: treepacker/shape/writer.hpp
//
// shape::Writer collects labelled shapes and writes them as one JSON document for inspection.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

class Writer {
 public:
  Writer& append_shape(const Shape& shape, const std::string& label);
  Writer& append_shape_with_holes(const ShapeWithHoles& shape, const std::string& label);
  [[nodiscard]] nlohmann::json to_json() const;
  // Writes the document (indent 4, one line end); an empty path writes nothing.
  void write_json(const std::string& file_path) const;

 private:
  std::vector<std::pair<Shape, std::string>> shapes_;
  std::vector<std::pair<ShapeWithHoles, std::string>> shapes_with_holes_;
};

// Writes a debug picture into a work directory when one is given; a failure to write is
// swallowed so that it never hides the error being reported.
void write_debug_picture(const Writer& writer, const std::string& work_directory, const std::string& file_name);

}  // namespace shape
