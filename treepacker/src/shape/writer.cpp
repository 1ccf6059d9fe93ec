// File: shape/writer.cpp
#include <nlohmann/json.hpp>

#include "treepacker/shape/writer.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace shape {

// Collects labelled shapes and writes them as one JSON document, the append calls returning the
// writer so they can be chained.
Writer& Writer::append_shape(const Shape& shape, const std::string& label) {
  shapes_.emplace_back(shape, label);
  return *this;
}

Writer& Writer::append_shape_with_holes(const ShapeWithHoles& shape, const std::string& label) {
  shapes_with_holes_.emplace_back(shape, label);
  return *this;
}

// A key exists only if its list has entries, so an empty writer yields a null document. Indexing
// by i grows each array from 0.
nlohmann::json Writer::to_json() const {
  nlohmann::json doc;
  for (std::size_t i = 0; i < shapes_.size(); ++i) {
    doc["shapes"][i] = shapes_[i].first.to_json();
    doc["shapes"][i]["label"] = shapes_[i].second;
  }
  for (std::size_t i = 0; i < shapes_with_holes_.size(); ++i) {
    doc["shapes_with_holes"][i] = shapes_with_holes_[i].first.to_json();
    doc["shapes_with_holes"][i]["label"] = shapes_with_holes_[i].second;
  }
  return doc;
}

void Writer::write_json(const std::string& file_path) const {
  // An empty path means no output, not an error.
  if (file_path.empty()) return;
  // Replaces an existing file but creates no directories, so a nonexistent directory ends in the
  // throw below.
  std::ofstream file(file_path, std::ios::trunc);
  if (!file)
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + ": unable to open file \"" + file_path + "\".");
  file << to_json().dump(4) << "\n";
}

void write_debug_picture(const Writer& writer, const std::string& work_directory, const std::string& file_name) {
  if (work_directory.empty()) return;
  try {
    writer.write_json((std::filesystem::path(work_directory) / file_name).string());
  } catch (...) {
    // Best effort: the caller's own error is what matters.
  }
}

}  // namespace shape
