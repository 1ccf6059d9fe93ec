// Reading a polygon record on both paths: JSON text read in one pass, and the same text parsed
// into a value tree first. An outcome is "=" and the record written back as text, or the
// refusal's message without position.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_irregular/formats.hpp"
#include "platform/json.hpp"

namespace irregular_test {

template <class T>
std::string text_outcome(std::string_view input) {
  auto r = platform::read_json<T>(input);
  return r ? "=" + platform::to_json_text(*r) : r.error().reason();
}

template <class T>
std::string value_outcome(std::string_view input) {
  auto tree = platform::parse_json_value(input);
  if (!tree) return "unparsable: " + tree.error().message();
  auto r = platform::read_json_value<T>(std::move(*tree));
  return r ? "=" + platform::to_json_text(*r) : r.error().reason();
}

// One case: the outcome on text, and on a value tree when that differs (or "-" where the record
// has no value reader).
struct Row {
  const char* name;
  std::string input;
  std::string expected;
  std::string value_expected = {};
};

template <class T>
void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SCOPED_TRACE(row.input);
    EXPECT_EQ(text_outcome<T>(row.input), row.expected);
    if (row.value_expected == "-") continue;
    EXPECT_EQ(value_outcome<T>(row.input), row.value_expected.empty() ? row.expected : row.value_expected);
  }
}

inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(BRIVANE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace irregular_test
