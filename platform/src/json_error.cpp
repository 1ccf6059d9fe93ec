// Renders the one English text of each JSON reading error.
#include "platform/json_error.hpp"

#include <string>

#include "platform/int128.hpp"

namespace platform {

// Builds the text without the position; code decides which of detail, expected and count are used.
// message() adds the position.
std::string JsonError::reason() const {
  switch (code) {
    case JsonErrc::missing_field: return "missing field `" + detail + "`";
    case JsonErrc::duplicate_field: return "duplicate field `" + detail + "`";
    case JsonErrc::unknown_field:
      // An empty expected means there are no names to offer, which is what expected_names_text
      // returns for a count of 0. With two names the text reads, for example, "unknown field `x`,
      // expected `a` or `b`".
      if (expected.empty()) return "unknown field `" + detail + "`, there are no fields";
      return "unknown field `" + detail + "`, expected " + expected;
    case JsonErrc::invalid_type: return "invalid type: " + detail + ", expected " + expected;
    case JsonErrc::invalid_value: return "invalid value: " + detail + ", expected " + expected;
    case JsonErrc::invalid_length:
      return "invalid length " + std::to_string(count) + ", expected " + expected;
    case JsonErrc::unknown_variant:
      if (expected.empty()) return "unknown variant `" + detail + "`, there are no variants";
      return "unknown variant `" + detail + "`, expected " + expected;
    // The platform:: qualifier is needed: inside a member function a plain message would find
    // JsonError::message(), which hides the namespace function taking a DecimalError.
    case JsonErrc::decimal_empty: return std::string(platform::message(DecimalError::empty));
    case JsonErrc::decimal_invalid_digit: return std::string(platform::message(DecimalError::invalid_digit));
    case JsonErrc::decimal_too_large: return std::string(platform::message(DecimalError::too_large));
    case JsonErrc::eof_while_parsing_list: return "EOF while parsing a list";
    case JsonErrc::eof_while_parsing_object: return "EOF while parsing an object";
    case JsonErrc::eof_while_parsing_string: return "EOF while parsing a string";
    case JsonErrc::eof_while_parsing_value: return "EOF while parsing a value";
    case JsonErrc::expected_colon: return "expected `:`";
    case JsonErrc::expected_list_comma_or_end: return "expected `,` or `]`";
    case JsonErrc::expected_object_comma_or_end: return "expected `,` or `}`";
    case JsonErrc::expected_ident: return "expected ident";
    case JsonErrc::expected_value: return "expected value";
    case JsonErrc::expected_double_quote: return "expected `\"`";
    case JsonErrc::invalid_escape: return "invalid escape";
    case JsonErrc::invalid_number: return "invalid number";
    case JsonErrc::number_out_of_range: return "number out of range";
    case JsonErrc::invalid_unicode_code_point: return "invalid unicode code point";
    case JsonErrc::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonErrc::key_must_be_a_string: return "key must be a string";
    case JsonErrc::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case JsonErrc::trailing_comma: return "trailing comma";
    case JsonErrc::trailing_characters: return "trailing characters";
    case JsonErrc::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case JsonErrc::recursion_limit_exceeded: return "recursion limit exceeded";
    // count holds the size of the document, and expected the limit already turned into decimal
    // text, as parse_json_value fills them.
    case JsonErrc::document_too_large:
      return "JSON document of " + std::to_string(count) + " bytes exceeds the limit of " + expected +
             " bytes";
    // The detail is the whole text here, with nothing put around it.
    case JsonErrc::check_failed: return detail;
  }
  // Reached only when code holds a value that matches no case above.
  return detail;
}

std::string JsonError::message() const {
  std::string text = reason();
  if (line != 0) {
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  return text;
}

}  // namespace platform
