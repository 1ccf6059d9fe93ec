// Helpers of the rectangle record tests: reading outcomes as one text, and test data files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nesting_core/model.hpp"
#include "platform/json.hpp"

namespace model_test {

// "=" and the written text of the record read, or the refusal's text without its position
// (positions are the record layer's own business and are tested there).
template <class T>
std::string text_outcome(const std::string& input) {
  auto r = platform::read_json<T>(input);
  return r ? "=" + platform::to_json_text(*r) : r.error().reason();
}

// The same input read into a value tree first, then into the record.
template <class T>
std::string value_outcome(const std::string& input) {
  auto tree = platform::parse_json_value(input);
  if (!tree) return tree.error().message();
  auto r = platform::read_json_value<T>(std::move(*tree));
  return r ? "=" + platform::to_json_text(*r) : r.error().message();
}

using Outcome = std::string (*)(const std::string&);

// One row of a reading table: `value` empty means the value path gives the same as the text path;
// "-" means the record has no value-tree form and that path is not checked.
struct Row {
  const char* name;
  Outcome text_path;
  Outcome value_path;
  std::string input;
  std::string text;
  std::string value;
};

template <class T>
Row row(const char* name, std::string input, std::string text, std::string value = {}) {
  return Row{name, &text_outcome<T>, &value_outcome<T>, std::move(input), std::move(text), std::move(value)};
}

inline void check_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.text_path(r.input), r.text);
    if (r.value != "-") {
      EXPECT_EQ(r.value_path(r.input), r.value.empty() ? r.text : r.value);
    }
  }
}

inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(BRIVANE_TEST_DATA_DIR) + "/model/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace model_test
