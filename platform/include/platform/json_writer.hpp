// File: platform/json_writer.hpp
//
// The compact JSON text writer: no white space anywhere, texts escaped as the formats require
// (quotation mark and backslash with a backslash; \b \t \n \f \r; other control characters as
// \u00xx in lower case; everything else, non-ASCII included, as raw UTF-8). Commas are placed
// automatically. Writing cannot fail.
//
//   std::string out;
//   platform::JsonWriter w(out);
//   w.begin_object(); w.key("valid"); w.boolean(true); w.key("errors"); w.begin_array();
//   w.end_array(); w.end_object();   // {"valid":true,"errors":[]}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// platform::RecordForm: how the record layer writes a record: as an object of its keys, or as
// the array of its values in field order (the array form every record reader accepts, a third
// of the text where the values are short).
enum class RecordForm : unsigned char { objects, arrays };

// platform::JsonWriter: appends JSON tokens to a text.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, RecordForm form = RecordForm::objects) : out_(out), form_(form) {}

  void begin_object() { value_start(); out_.push_back('{'); need_comma_ = false; }
  void end_object() { out_.push_back('}'); need_comma_ = true; }
  void begin_array() { value_start(); out_.push_back('['); need_comma_ = false; }
  void end_array() { out_.push_back(']'); need_comma_ = true; }
  // A member key; the next value written is its value.
  void key(std::string_view k) {
    if (need_comma_) out_.push_back(',');
    append_string(out_, k);
    out_.push_back(':');
    need_comma_ = false;
  }
  void null() { value_start(); out_ += "null"; need_comma_ = true; }
  void boolean(bool v) { value_start(); out_ += v ? "true" : "false"; need_comma_ = true; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // A float; `null` when not finite.
  void f64(double v);
  void string(std::string_view s) { value_start(); append_string(out_, s); need_comma_ = true; }
  // JSON text written elsewhere, taken as one value.
  void raw(std::string_view json) { value_start(); out_ += json; need_comma_ = true; }

  std::string& out() { return out_; }
  [[nodiscard]] RecordForm record_form() const { return form_; }

  // Where the next value starts, once the comma it needs is written.
  std::size_t value_offset() {
    value_start();
    need_comma_ = false;
    return out_.size();
  }
  // A copy of the value this text holds at [begin, begin + size), as the next value.
  void repeat(std::size_t begin, std::size_t size) {
    value_start();
    out_.append(out_, begin, size);
    need_comma_ = true;
  }

  // Appends `s` as a JSON string with the escapes above.
  static void append_string(std::string& out, std::string_view s);
  // The shortest text that reads back as `v` (finite), as JSON writes floats: "1.5", "2.0", "1e300".
  static std::string float_text(double v);

 private:
  void value_start() {
    if (need_comma_) out_.push_back(',');
  }
  std::string& out_;
  RecordForm form_;
  bool need_comma_ = false;
};

// platform::ScratchText: the calling thread's reusable text for building a whole document that
// is then copied out at its exact size; growing a fresh text to megabytes costs several times
// more than the one copy. A nested use on the same thread gets a text of its own.
//
//   platform::ScratchText scratch;
//   platform::write_json(scratch.text(), record);
//   return scratch.take();
class ScratchText {
 public:
  ScratchText();
  ~ScratchText();
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;

  std::string& text() { return *text_; }
  // The text written, as a text of its own.
  [[nodiscard]] std::string take();

 private:
  std::string* text_;
  std::string own_;
  bool borrowed_;
};

// platform::JsonTextReuse: while it lives, a value written into `text` by RepeatedTextCodec that
// equals one written there before is appended as a copy of that one's text. A job's result holds
// the same layout more than once (among its baselines, as its baseline and in its result): written
// again, a million-part layout costs a second or more, its text copied a small part of that.
// Scopes nest; a scope sees only its own text, so a nested document is written in full.
class JsonTextReuse {
 public:
  explicit JsonTextReuse(std::string& text);
  ~JsonTextReuse();
  JsonTextReuse(const JsonTextReuse&) = delete;
  JsonTextReuse& operator=(const JsonTextReuse&) = delete;

  // A value written once: its object (alive for the scope's life), its type, its text's place.
  struct Written {
    const void* value;
    const void* type;
    std::size_t begin;
    std::size_t size;
  };
  // Values whose text is shorter are not kept: comparing costs about what writing them does.
  static constexpr std::size_t kShortestKept = 4096;

  // The scope of this thread that writes `text`; none when there is none.
  [[nodiscard]] static JsonTextReuse* of(const std::string& text);
  [[nodiscard]] const std::vector<Written>& written() const { return written_; }
  void keep(Written w) {
    if (w.size >= kShortestKept) written_.push_back(w);
  }

 private:
  const std::string* text_;
  std::vector<Written> written_;
  JsonTextReuse* outer_;
};

// The shortest decimal digits that read back as a finite `v`: value = d.ddd × 10^exponent.
struct FloatDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
FloatDigits shortest_float_digits(double v);
// The digits written without exponent, with ".0" when they show no decimal point.
std::string positional_float_text(const FloatDigits& digits);

}  // namespace platform
