// The sizes counted before a document exists hold for what the writer then writes: a value tree's
// text bound, and the keys a record's object form adds to its array form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_size.hpp"
#include "test_records.hpp"

namespace json_size_test {

// A record holding records: one plain, one optional, and a list of them.
struct Corner {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Corner&) const = default;
};
constexpr auto json_record(std::type_identity<Corner>) {
  return platform::record<Corner>("Corner", platform::field("x", &Corner::x), platform::field("y", &Corner::y));
}
struct Frame {
  std::string name;
  Corner low;
  std::optional<Corner> high;
  std::vector<Corner> marks;
  bool shown = false;
  bool operator==(const Frame&) const = default;
};
constexpr auto json_record(std::type_identity<Frame>) {
  using platform::field;
  return platform::record<Frame>("Frame", field("name", &Frame::name), field("low", &Frame::low),
                                 field("high", &Frame::high, platform::kDefault),
                                 field("marks", &Frame::marks, platform::kDefault),
                                 field("shown_on_every_sheet", &Frame::shown, platform::kDefault));
}

namespace {

TEST(JsonSize, RecordKeysAreWhatTheObjectFormAddsToTheArrayForm) {
  struct Row {
    const char* name;
    Frame frame;
    std::uint64_t extra_keys;  // keys of list elements, counted by a caller per element
  };
  const std::vector<Row> rows = {
      {"nested and optional records present", {"f", {1, -2}, Corner{3, 4}, {}, true}, 0},
      {"a list of records: each element's keys are the caller's", {"g", {}, Corner{}, {{5, 6}, {7, 8}}, false},
       2 * platform::json_record_key_bytes<Corner>()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string objects = platform::to_json_text(row.frame);
    const std::string arrays = platform::to_json_array_text_reusing(row.frame);
    EXPECT_EQ(objects.size(), arrays.size() + platform::json_record_key_bytes<Frame>() + row.extra_keys) << objects;
    EXPECT_EQ(platform::json_record_keys<Frame>(platform::RecordForm::arrays), 0u);
    EXPECT_EQ(platform::json_record_keys<Frame>(platform::RecordForm::objects), platform::json_record_key_bytes<Frame>());
  }
  // Counted at compile time, where the record layer's tables are.
  static_assert(platform::json_record_key_bytes<Corner>() == 8);
}

TEST(JsonSize, AValueTreeNeverWritesMoreThanItsBound) {
  const std::string odd = std::string("q\"\\\x01\x1f\t") + "\xC3\xA9" + "\xE2\x82\xAC" + "\xF0\x9F\x98\x80" + "\xFF\xC3";
  struct Row {
    const char* name;
    platform::JsonValue value;
  };
  std::vector<Row> rows = {
      {"null", nullptr},
      {"booleans", platform::JsonValue::array({true, false})},
      {"integers at both ends", platform::JsonValue::array({std::numeric_limits<std::uint64_t>::max(),
                                                            std::numeric_limits<std::int64_t>::min(), 0, -1, 7})},
      {"floats long and short", platform::JsonValue::array({-1.2345678901234567e-308, -0.00001234567890123456, 1.5,
                                                           1e300, -2.2250738585072014e-308, 123456789012345.6,
                                                           std::nan("")})},
      {"escaped and non-ASCII texts, bytes outside UTF-8", platform::JsonValue::array({odd, std::string(400, '"'), ""})},
      {"objects in lists in objects", platform::JsonValue::object({{odd, {{"a", platform::JsonValue::array()},
                                                                           {"b", platform::JsonValue::object()},
                                                                           {"c", {1, {{"d", odd}}}}}}})},
      {"empty containers", platform::JsonValue::array({platform::JsonValue::array(), platform::JsonValue::object()})},
      {"a record's tree", platform::to_json_value(json_test::Rec{.id = odd, .tail = odd})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = platform::json_value_text(row.value);
    EXPECT_LE(text.size(), platform::json_value_text_bound(row.value)) << text;
    // Tight enough to size a stored document by: within a few bytes a value.
    EXPECT_LE(platform::json_value_text_bound(row.value), 2 * text.size() + 64) << text;
  }
}

}  // namespace
}  // namespace json_size_test
