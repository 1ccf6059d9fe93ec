// File: platform/json_reader.hpp
//
// The one-pass JSON text reader: a cursor over the text that the record codecs (platform/json.hpp)
// drive token by token, without building a value tree first. Hand-written codecs use the same
// calls. Errors carry the line and column of the place where reading stopped; syntax faults give
// the offending byte, value faults the end of the value.
//
//   platform::JsonReader r(text);
//   if (r.peek() == '[') { ... }
//   auto s = r.skip_value();           // any value, however deep, without recursion
//   auto end = r.finish();             // only white space may follow
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_error.hpp"

namespace platform {

// The size bound of the entry points that take text from outside (order files, command
// arguments); the generic readers apply it only when asked to.
inline constexpr std::size_t kMaxOutsideDocumentBytes = std::size_t{2} * 1024 * 1024;

// platform::JsonReadLimits: bounds of one reading.
struct JsonReadLimits {
  std::size_t max_bytes = 0;  // 0: no size bound (depth is always bounded)
};

// A JSON number as written: non-negative integers as u64, negative ones as i64, everything
// else (fraction, exponent, outside both integer ranges, and -0) as f64.
struct JsonNumber {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// platform::JsonReader: cursor over one JSON text.
class JsonReader {
 public:
  // Records, lists, maps and enumeration objects may nest 127 deep; the 128th level is refused.
  static constexpr int kDepthLimit = 128;

  explicit JsonReader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space (space, tab, line feed, carriage return); returns the next byte without
  // taking it, or -1 at the end of the text.
  int peek() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    return p_ == end_ ? -1 : static_cast<unsigned char>(*p_);
  }
  // Takes the byte that `peek` returned.
  void advance() { ++p_; }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  // A copy of this reader moved to `offset`, a place it has already passed: reads a value whose
  // reading had to wait (the members of a tagged value, read once the tag is known) with the
  // positions of the whole text and this reader's nesting level.
  [[nodiscard]] JsonReader at(std::size_t offset) const {
    JsonReader copy = *this;
    copy.p_ = begin_ + offset;
    return copy;
  }

  // An error positioned after the last byte taken.
  JsonError error(JsonErrc code) const;
  // An error positioned at the next byte (included in the column).
  JsonError peek_error(JsonErrc code) const;
  // `e` with the current position, unless it has one already.
  JsonError positioned(JsonError e) const;

  // Scalars; each expects the value at the cursor (white space is skipped first).
  JsonStatus read_null();
  JsonResult<bool> read_bool();      // the literal true or false (the caller checked the byte)
  JsonResult<JsonNumber> read_number();
  // A JSON string: a view of the text when it holds no escape, else of `scratch`, which receives
  // the decoded content. Invalid UTF-8, lone surrogates and raw control characters are refused.
  JsonResult<std::string_view> read_string(std::string& scratch);
  // Reads a string into `out` (replacing its content).
  JsonStatus read_string_into(std::string& out);

  // The refusal "invalid type: <found>, expected <expected>" for the value at the cursor; takes
  // scalars (to describe them) but not arrays or objects; syntax faults come first.
  JsonError invalid_type(std::string_view expected);

  // Containers. `enter` takes '[' or '{' and counts a level (refusing the 128th); `leave` ends it.
  JsonStatus enter();
  void leave() { ++remaining_depth_; }
  // Inside an array after `enter`: true when an element follows (the cursor is then at it);
  // false after taking the closing bracket. `first` starts true.
  JsonResult<bool> next_element(bool& first);
  // After the last element a record in array form expects: the closing bracket is taken;
  // another element is "trailing characters".
  JsonStatus end_array();
  // Inside an object after `enter`: true when a key follows (`key` then holds it, a view valid
  // until the next string is read; the colon is not taken); false after taking the closing brace.
  JsonResult<bool> next_key(bool& first, std::string_view& key);
  // Takes the colon after a key.
  JsonStatus object_colon();
  // Takes the closing brace of an enumeration object.
  JsonStatus end_enum_object();

  // Skips one value of any kind, checking only that it is well-formed; nesting is unlimited and
  // handled without recursion.
  JsonStatus skip_value();
  // Refuses anything but white space up to the end of the text.
  JsonStatus finish();

 private:
  JsonError error_at(JsonErrc code, const char* at) const;
  JsonStatus parse_ident(std::string_view rest);
  JsonResult<std::uint32_t> read_hex4();
  JsonStatus scan_number(bool& is_float);

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = kDepthLimit;
  std::string key_scratch_;
  std::string skip_scratch_;
  std::vector<std::uint64_t> skip_stack_;
};

// A member of an object whose reading waits for a later member: its key, the offset just past
// the key, and the offset of its value (see `JsonReader::at`).
struct JsonHeldMember {
  std::string key;
  std::size_t key_end = 0;
  std::size_t value_at = 0;
};

// "string \"...\"", "integer `5`", "floating point `1.5`" ...: how messages name a found value.
std::string describe_found_string(std::string_view s);
std::string describe_found_u64(std::uint64_t v);
std::string describe_found_i64(std::int64_t v);
std::string describe_found_f64(double v);
std::string describe_found_bool(bool v);
// The shortest text that reads back as `v`, with ".0" when it shows no decimal point; no exponent.
std::string float_display_text(double v);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how messages list accepted names.
std::string expected_names_text(const std::string_view* names, std::size_t count);

}  // namespace platform
