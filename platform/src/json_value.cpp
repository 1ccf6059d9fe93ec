// Reading JSON text into a value tree and writing a tree as compact text.
#include "platform/json_value.hpp"

#include <utility>

#include "platform/json_size.hpp"

namespace platform {
namespace {

// Recursion is bounded by the reader's level count (127 levels at most).
JsonStatus read_into(JsonReader& r, JsonValue& out) {
  // Chooses by the first byte of the value. On failure out may be left partly filled;
  // read_json_value_tree then returns only the error.
  switch (r.peek()) {
    case -1: return std::unexpected(r.peek_error(JsonErrc::eof_while_parsing_value));
    case 'n':
      if (auto s = r.read_null(); !s) return s;
      out = nullptr;
      return {};
    case 't':
    case 'f': {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      out = *b;
      return {};
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = r.read_number();
      if (!n) return std::unexpected(n.error());
      switch (n->kind) {
        case JsonNumber::Kind::u64: out = n->u; break;
        case JsonNumber::Kind::i64: out = n->i; break;
        case JsonNumber::Kind::f64: out = n->f; break;
      }
      return {};
    }
    case '"': {
      std::string s;
      if (auto st = r.read_string_into(s); !st) return st;
      out = std::move(s);
      return {};
    }
    case '[': {
      if (auto s = r.enter(); !s) return s;
      out = JsonValue::array();
      // arr refers to the array stored inside out, so out must not be assigned again while the
      // elements are read.
      auto& arr = out.get_ref<JsonValue::array_t&>();
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        arr.emplace_back();
        // The element is read in place, without a temporary. arr.back() stays valid because the
        // recursive call adds only to the element, never to arr.
        if (auto s = read_into(r, arr.back()); !s) return s;
      }
      r.leave();
      return {};
    }
    case '{': {
      if (auto s = r.enter(); !s) return s;
      out = JsonValue::object();
      auto& obj = out.get_ref<JsonValue::object_t&>();
      bool first = true;
      std::string key;
      for (;;) {
        std::string_view k;
        auto more = r.next_key(first, k);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // The copy must be made before the value is read: k may point into the reader's key
        // buffer, which a nested object's keys can overwrite.
        key.assign(k);
        if (auto s = r.object_colon(); !s) return s;
        // The value is completed before it is inserted, so a failed read adds no member.
        JsonValue v;
        if (auto s = read_into(r, v); !s) return s;
        obj.insert_or_assign(key, std::move(v));  // a repeated key keeps its last value
      }
      r.leave();
      return {};
    }
    default: return std::unexpected(r.peek_error(JsonErrc::expected_value));
  }
}

}  // namespace

// Reads one value and leaves the reader behind it. Text that follows is not checked, so the caller
// can go on reading or call finish().
JsonResult<JsonValue> read_json_value_tree(JsonReader& reader) {
  JsonValue v;
  if (auto s = read_into(reader, v); !s) return std::unexpected(s.error());
  return v;
}

JsonResult<JsonValue> parse_json_value(std::string_view text, JsonReadLimits limits) {
  // The size is tested before any parsing. A max_bytes of 0 means no limit, and a text of exactly
  // max_bytes is accepted.
  if (limits.max_bytes != 0 && text.size() > limits.max_bytes) {
    JsonError e{JsonErrc::document_too_large, {}, std::to_string(limits.max_bytes), text.size()};
    return std::unexpected(std::move(e));
  }
  JsonReader r(text);
  auto v = read_json_value_tree(r);
  if (!v) return v;
  // Makes the value the whole document: "{} x" parses as an object first and fails here.
  if (auto s = r.finish(); !s) return std::unexpected(s.error());
  return v;
}

// Recurses once per nesting level. The recursion has no limit of its own, so its depth is that of
// the tree.
void write_json_value(JsonWriter& w, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded: w.null(); return;
    case JsonValue::value_t::boolean: w.boolean(v.get<bool>()); return;
    case JsonValue::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); return;
    case JsonValue::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      if (i >= 0) w.u64(static_cast<std::uint64_t>(i)); else w.i64(i);
      return;
    }
    case JsonValue::value_t::number_float: w.f64(v.get<double>()); return;
    case JsonValue::value_t::string: w.string(v.get_ref<const std::string&>()); return;
    // Binary data is written as null, and json_value_text_bound counts four bytes for it
    // accordingly.
    case JsonValue::value_t::binary: w.null(); return;
    case JsonValue::value_t::array:
      w.begin_array();
      for (const auto& e : v.get_ref<const JsonValue::array_t&>()) write_json_value(w, e);
      w.end_array();
      return;
    case JsonValue::value_t::object:
      w.begin_object();
      for (const auto& [k, e] : v.get_ref<const JsonValue::object_t&>()) {
        w.key(k);
        write_json_value(w, e);
      }
      w.end_object();
      return;
  }
}

// Writes into the thread's shared buffer, or into a private one if another ScratchText on this
// thread is using it. take() must come after the writing; it copies the text out, or hands over
// the buffer itself when its capacity exceeds kKeptScratchBytes.
std::string json_value_text(const JsonValue& value) {
  ScratchText scratch;
  JsonWriter w(scratch.text());
  write_json_value(w, value);
  return scratch.take();
}

// Gives an upper bound for the text of write_json_value without building it, so the two must
// change together. For [null,null] it is 2 + 2 + 4 + 4 = 12, while the text takes 11 bytes because
// the last element has no comma.
std::uint64_t json_value_text_bound(const JsonValue& v) {
  // The longest float text: a sign, seventeen digits, the point and a three-digit exponent.
  constexpr std::uint64_t kFloatBound = 25;
  switch (v.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
    case JsonValue::value_t::binary: return 4;
    case JsonValue::value_t::boolean: return 5;
    case JsonValue::value_t::number_unsigned: return decimal_digits(v.get<std::uint64_t>());
    case JsonValue::value_t::number_integer: return kJsonNumberBound;
    // Also covers the positional form: a sign, "0.", four zeros and seventeen digits make 24
    // bytes. A value that is not finite is written as null and needs only 4.
    case JsonValue::value_t::number_float: return kFloatBound;
    case JsonValue::value_t::string: return json_string_bound(v.get_ref<const std::string&>());
    case JsonValue::value_t::array: {
      const auto& items = v.get_ref<const JsonValue::array_t&>();
      std::uint64_t n = 2 + items.size();  // brackets and (at most) one comma a value
      for (const auto& e : items) sat_add_to(n, json_value_text_bound(e));
      return n;
    }
    case JsonValue::value_t::object: {
      const auto& members = v.get_ref<const JsonValue::object_t&>();
      std::uint64_t n = 2 + 2 * members.size();  // braces, a colon and a comma a member
      for (const auto& [k, e] : members) sat_add_to(n, sat_add(json_string_bound(k), json_value_text_bound(e)));
      return n;
    }
  }
  return 4;
}

// Names a value in the same words as JsonReader::invalid_type, so type errors found in a tree read
// like those found in text. Scalars show their value; containers show only their kind.
std::string describe_json_value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded: return "null";
    case JsonValue::value_t::boolean: return describe_found_bool(v.get<bool>());
    case JsonValue::value_t::number_unsigned: return describe_found_u64(v.get<std::uint64_t>());
    case JsonValue::value_t::number_integer: return describe_found_i64(v.get<std::int64_t>());
    case JsonValue::value_t::number_float: return describe_found_f64(v.get<double>());
    case JsonValue::value_t::string: return describe_found_string(v.get_ref<const std::string&>());
    // Counts as a sequence here, although write_json_value writes it as null.
    case JsonValue::value_t::binary:
    case JsonValue::value_t::array: return "sequence";
    case JsonValue::value_t::object: return "map";
  }
  return "null";
}

}  // namespace platform
