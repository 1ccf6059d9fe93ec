// File: platform/json_error.hpp
//
// The one error type of the JSON record layer. A reader stops at the first fault and returns one
// `JsonError`; `message()` renders its English text, followed by " at line L column C" when the
// fault was found in JSON text (value-tree readers and checks added by a record give no position).
//
//   auto order = platform::read_json<Order>(text);
//   if (!order) log(order.error().message());  // "missing field `id` at line 1 column 2"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// platform::JsonErrc: what went wrong; each value renders one fixed text (see `JsonError`).
enum class JsonErrc : std::uint8_t {
  // Record rules; `detail` and `expected` fill the placeholders.
  missing_field,         // missing field `{detail}`
  duplicate_field,       // duplicate field `{detail}`
  unknown_field,         // unknown field `{detail}`, expected {expected} (or: there are no fields)
  invalid_type,          // invalid type: {detail}, expected {expected}
  invalid_value,         // invalid value: {detail}, expected {expected}
  invalid_length,        // invalid length {count}, expected {expected}
  unknown_variant,       // unknown variant `{detail}`, expected {expected} (or: there are no variants)
  // Unsigned 128-bit decimal texts.
  decimal_empty,         // cannot parse integer from empty string
  decimal_invalid_digit, // invalid digit found in string
  decimal_too_large,     // number too large to fit in target type
  // Syntax of JSON text.
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  expected_double_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,  // also invalid UTF-8 inside a string
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
  // Bounds of the entry points that take outside text.
  document_too_large,    // JSON document of {count} bytes exceeds the limit of {expected} bytes
  // A check that a record adds after reading; the text is `detail` alone.
  check_failed,
};

// platform::JsonError: one refusal of a reader, with the values its message names.
struct JsonError {
  JsonErrc code = JsonErrc::check_failed;
  std::string detail;    // key, found value, variant text or check text, per `code`
  std::string expected;  // what was expected, per `code`
  std::uint64_t count = 0;  // element count of invalid_length, byte count of document_too_large
  std::size_t line = 0;     // 1-based; 0 when the error carries no position
  std::size_t column = 0;

  // The English text, with " at line L column C" when positioned.
  [[nodiscard]] std::string message() const;
  // The English text without position.
  [[nodiscard]] std::string reason() const;
  [[nodiscard]] bool has_position() const { return line != 0; }

  // Constructors for the common cases.
  static JsonError check(std::string text) { return JsonError{JsonErrc::check_failed, std::move(text)}; }
  static JsonError missing_field(std::string_view key) {
    return JsonError{JsonErrc::missing_field, std::string(key)};
  }
  static JsonError invalid_type(std::string found, std::string_view expected) {
    return JsonError{JsonErrc::invalid_type, std::move(found), std::string(expected)};
  }
  static JsonError invalid_value(std::string found, std::string_view expected) {
    return JsonError{JsonErrc::invalid_value, std::move(found), std::string(expected)};
  }
  static JsonError invalid_length(std::uint64_t n, std::string_view expected) {
    return JsonError{JsonErrc::invalid_length, {}, std::string(expected), n};
  }

  bool operator==(const JsonError&) const = default;
};

// The outcome of a reading step that produces nothing.
using JsonStatus = std::expected<void, JsonError>;

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace platform
