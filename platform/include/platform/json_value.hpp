// File: platform/json_value.hpp
//
// `JsonValue`, the in-memory JSON value tree: null, boolean, number (held as unsigned 64-bit for
// integers from 0 up, signed 64-bit for negative integers, 64-bit float for everything else),
// text, list and object. Objects keep their keys sorted in ascending byte order, and putting a
// key that is present replaces its value. It is nlohmann::json; this header adds reading JSON
// text into a tree (by the record layer's syntax rules and messages, objects nested 128 or more
// levels deep refused, a repeated key keeping its last value) and writing a tree as compact text.
//
//   auto tree = platform::parse_json_value(R"({"b":1,"a":[true]})");
//   std::string text = platform::json_value_text(*tree);   // {"a":[true],"b":1}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_writer.hpp"

namespace platform {

using JsonValue = nlohmann::json;

// Reads one whole JSON text into a tree; only white space may follow the value.
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::string_view text, JsonReadLimits limits = {});
// Reads the value at the reader's cursor into a tree (nesting counted with the reader's levels).
[[nodiscard]] JsonResult<JsonValue> read_json_value_tree(JsonReader& reader);

// Writes a tree as compact text; object entries in the tree's (sorted) order, floats that are
// not finite as null.
void write_json_value(JsonWriter& writer, const JsonValue& value);
[[nodiscard]] std::string json_value_text(const JsonValue& value);
// The most bytes json_value_text(value) takes (saturating), counted without writing it: a value
// kept whole in a stored document is sized before the document exists.
[[nodiscard]] std::uint64_t json_value_text_bound(const JsonValue& value);

// How refusal messages name a value of a tree: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_json_value(const JsonValue& value);

}  // namespace platform
