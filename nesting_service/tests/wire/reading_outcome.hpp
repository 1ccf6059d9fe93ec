// Shared by the reader tests: a reading's outcome as one text, for tables of expected refusals.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace wire_test {

// "ok", or the refusal without its position.
template <class T>
std::string outcome(const platform::JsonResult<T>& r) {
  return r ? std::string("ok") : r.error().reason();
}

// The value tree of a JSON text the test wrote (a text that does not parse fails the test).
inline platform::JsonValue tree(std::string_view text) {
  auto v = platform::parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : platform::JsonValue();
}

}  // namespace wire_test
