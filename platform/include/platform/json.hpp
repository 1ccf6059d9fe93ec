// File: platform/json.hpp
//
// The JSON record layer: one generic reader (from JSON text in one pass, or from a `JsonValue`),
// one writer (compact text, keys in declaration order) and one value-tree conversion, driven by
// the field table each record declares (platform/json_record.hpp) and by the text table of each
// enumeration (platform/json_enum.hpp).
//
// Usage:
//
//   struct Cut { std::uint64_t position = 0; CutAxis axis = CutAxis::vertical;
//                std::optional<std::string> note; };
//   constexpr auto json_record(std::type_identity<Cut>) {
//     using platform::field; using platform::kDefault;
//     return platform::record<Cut>("Cut", field("position", &Cut::position),
//                                  field("axis", &Cut::axis), field("note", &Cut::note, kDefault));
//   }
//
//   platform::JsonResult<Cut> c = platform::read_json<Cut>(R"({"axis":"vertical","position":4})");
//   // errors: c.error().message() == "missing field `position` at line 1 column 20" ...
//   std::string text = platform::to_json_text(*c);        // {"position":4,"axis":"vertical","note":null}
//   platform::JsonValue tree = platform::to_json_value(*c);  // keys sorted: axis, note, position
//   auto back = platform::read_json_value<Cut>(std::move(tree));
//
//   // Hand-written parts of a format use the same codecs member by member:
//   platform::JsonWriter w(out); w.begin_object(); platform::write_member(w, "cut", *c); w.end_object();
//
// Reading rules (both sources): a record is an object (keys in any order; unknown keys skipped
// with their value; a key given twice in text refused; absent keys take their field's default or
// are refused, the first missing one in declaration order named) or an array (values in
// declaration order; a short array refused at the first missing field without default; a long
// one refused). Enumerations are their text or a one-key object whose value is null. Integers
// refuse fractions, exponents, signs and values beyond their width. Texts must be valid UTF-8.
// The first refusal ends the reading with one `JsonError`.
//
// Types with a codec: bool; every integer type (u8 ... u64, i8 ... i64); double ("f64");
// std::string; std::optional<T>; std::vector<T>; std::array<T, N> ("an array of length N");
// std::map<std::string, T> ("a map"); JsonValue (any JSON);
// enumerations with a text table; records with a field table; `UsizeCodec` and `U128TextCodec`
// for fields that ask for them. A type may also specialise `platform::JsonCodec<T>` itself with
// the four static functions `read`, `read_value`, `write`, `to_value` (see IntegerCodec).
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/int128.hpp"
#include "platform/json_enum.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_record.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace platform {

// "<k> elements in sequence" ("1 element in sequence"): how the members of a tagged value given
// as an array name the length they allow.
inline std::string elements_in_sequence_text(std::size_t k) {
  return std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence");
}

// platform::JsonCodec<T>: reading and writing of one type; specialised below.
template <class T>
struct JsonCodec;

namespace json_detail {

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  }
}

// Converts a number that was read to `T`, or the refusal naming it.
template <class T>
std::expected<T, JsonError> integer_from(const JsonNumber& n, std::string_view expected) {
  switch (n.kind) {
    case JsonNumber::Kind::u64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(JsonError::invalid_value(describe_found_u64(n.u), expected));
      }
      return static_cast<T>(n.u);
    case JsonNumber::Kind::i64:
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(JsonError::invalid_value(describe_found_i64(n.i), expected));
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return std::unexpected(JsonError::invalid_value(describe_found_i64(n.i), expected));
        }
        return static_cast<T>(n.i);
      }
    case JsonNumber::Kind::f64:
      return std::unexpected(JsonError::invalid_type(describe_found_f64(n.f), expected));
  }
  return std::unexpected(JsonError::invalid_type(describe_found_f64(n.f), expected));
}

template <class T>
JsonStatus read_integer(JsonReader& r, T& out, std::string_view expected) {
  const int c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type(expected));
  auto n = r.read_number();
  if (!n) return std::unexpected(n.error());
  auto v = integer_from<T>(*n, expected);
  if (!v) return std::unexpected(r.positioned(std::move(v.error())));
  out = *v;
  return {};
}

template <class T>
JsonStatus read_integer_value(const JsonValue& v, T& out, std::string_view expected) {
  JsonNumber n;
  if (v.is_number_unsigned()) {
    n.kind = JsonNumber::Kind::u64;
    n.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) {
      n.kind = JsonNumber::Kind::u64;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.kind = JsonNumber::Kind::i64;
      n.i = i;
    }
  } else if (v.is_number_float()) {
    n.kind = JsonNumber::Kind::f64;
    n.f = v.get<double>();
  } else {
    return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
  }
  auto r = integer_from<T>(n, expected);
  if (!r) return std::unexpected(std::move(r.error()));
  out = *r;
  return {};
}

template <class F>
using codec_of = std::conditional_t<std::is_same_v<typename F::codec_type, MemberCodec>,
                                    JsonCodec<typename F::member_type>, typename F::codec_type>;

// The member a field names, in the record or in its side record.
template <class F, class T, class Extra>
constexpr auto& member_of(const F& f, T& obj, Extra& extra) {
  if constexpr (std::is_same_v<typename F::owner_type, std::remove_const_t<T>>) {
    return obj.*(f.member);
  } else {
    return extra.*(f.member);
  }
}

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

}  // namespace json_detail

// Integers of every width: a JSON number without fraction or exponent within the type's range.
template <class T>
struct IntegerCodec {
  static constexpr std::string_view expected = json_detail::integer_name<T>();
  static JsonStatus read(JsonReader& r, T& out) { return json_detail::read_integer(r, out, expected); }
  static JsonStatus read_value(JsonValue&& v, T& out) {
    return json_detail::read_integer_value(v, out, expected);
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_unsigned_v<T>) {
      w.u64(v);
    } else {
      w.i64(v);
    }
  }
  static JsonValue to_value(T v) {
    if constexpr (std::is_unsigned_v<T>) {
      return JsonValue(static_cast<std::uint64_t>(v));
    } else if (v >= 0) {
      return JsonValue(static_cast<std::uint64_t>(v));
    } else {
      return JsonValue(static_cast<std::int64_t>(v));
    }
  }
};

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct JsonCodec<T> : IntegerCodec<T> {};

// A count or index: u64 named "usize".
struct UsizeCodec {
  static constexpr std::string_view expected = "usize";
  static JsonStatus read(JsonReader& r, std::uint64_t& out) { return json_detail::read_integer(r, out, expected); }
  static JsonStatus read_value(JsonValue&& v, std::uint64_t& out) {
    return json_detail::read_integer_value(v, out, expected);
  }
  static void write(JsonWriter& w, std::uint64_t v) { w.u64(v); }
  static JsonValue to_value(std::uint64_t v) { return JsonValue(v); }
};

// An unsigned 128-bit integer as a JSON string of decimal digits.
struct U128TextCodec {
  static constexpr std::string_view expected = "a string";
  static JsonError decimal_error(DecimalError e) {
    switch (e) {
      case DecimalError::empty: return JsonError{JsonErrc::decimal_empty};
      case DecimalError::invalid_digit: return JsonError{JsonErrc::decimal_invalid_digit};
      case DecimalError::too_large: return JsonError{JsonErrc::decimal_too_large};
    }
    return JsonError{JsonErrc::decimal_invalid_digit};
  }
  static JsonStatus read(JsonReader& r, u128& out);
  static JsonStatus read_value(JsonValue&& v, u128& out);
  static void write(JsonWriter& w, u128 v) { w.string(to_decimal(v)); }
  static JsonValue to_value(u128 v) { return JsonValue(to_decimal(v)); }
};

inline JsonStatus U128TextCodec::read(JsonReader& r, u128& out) {
  if (r.peek() != '"') return std::unexpected(r.invalid_type(expected));
  std::string scratch;
  auto s = r.read_string(scratch);
  if (!s) return std::unexpected(s.error());
  auto v = parse_u128_decimal(*s);
  if (!v) return std::unexpected(r.positioned(decimal_error(v.error())));
  out = *v;
  return {};
}

inline JsonStatus U128TextCodec::read_value(JsonValue&& v, u128& out) {
  if (!v.is_string()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
  auto n = parse_u128_decimal(v.get_ref<const std::string&>());
  if (!n) return std::unexpected(decimal_error(n.error()));
  out = *n;
  return {};
}

template <>
struct JsonCodec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static JsonStatus read(JsonReader& r, bool& out) {
    const int c = r.peek();
    if (c != 't' && c != 'f') return std::unexpected(r.invalid_type(expected));
    auto b = r.read_bool();
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
  }
  static JsonStatus read_value(JsonValue&& v, bool& out) {
    if (!v.is_boolean()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
    out = v.get<bool>();
    return {};
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static JsonValue to_value(bool v) { return JsonValue(v); }
};

template <>
struct JsonCodec<std::string> {
  static constexpr std::string_view expected = "a string";
  static JsonStatus read(JsonReader& r, std::string& out) {
    if (r.peek() != '"') return std::unexpected(r.invalid_type(expected));
    return r.read_string_into(out);
  }
  static JsonStatus read_value(JsonValue&& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
    out = std::move(v.get_ref<std::string&>());
    return {};
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
};

// Any JSON value, kept as a tree.
template <>
struct JsonCodec<JsonValue> {
  static JsonStatus read(JsonReader& r, JsonValue& out) {
    auto v = read_json_value_tree(r);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
  static JsonStatus read_value(JsonValue&& v, JsonValue& out) {
    out = std::move(v);
    return {};
  }
  static void write(JsonWriter& w, const JsonValue& v) { write_json_value(w, v); }
  static JsonValue to_value(const JsonValue& v) { return v; }
};

// A 64-bit float: any JSON number (integers converted); written as the shortest text that reads
// back, null when not finite.
template <>
struct JsonCodec<double> {
  static constexpr std::string_view expected = "f64";
  static JsonStatus read(JsonReader& r, double& out) {
    const int c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type(expected));
    auto n = r.read_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
      case JsonNumber::Kind::u64: out = static_cast<double>(n->u); break;
      case JsonNumber::Kind::i64: out = static_cast<double>(n->i); break;
      case JsonNumber::Kind::f64: out = n->f; break;
    }
    return {};
  }
  static JsonStatus read_value(JsonValue&& v, double& out) {
    if (!v.is_number()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
    out = v.get<double>();
    return {};
  }
  static void write(JsonWriter& w, double v) { w.f64(v); }
  static JsonValue to_value(double v) { return JsonValue(v); }
};

// A fixed-length array: exactly N elements.
template <class T, std::size_t N>
struct JsonCodec<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static JsonStatus read(JsonReader& r, std::array<T, N>& out) {
    if (r.peek() != '[') return std::unexpected(r.invalid_type(expected()));
    if (auto s = r.enter(); !s) return s;
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(r.positioned(JsonError::invalid_length(i, expected())));
      if (auto s = JsonCodec<T>::read(r, out[i]); !s) return s;
    }
    if (auto s = r.end_array(); !s) return s;
    r.leave();
    return {};
  }
  static JsonStatus read_value(JsonValue&& v, std::array<T, N>& out) {
    if (!v.is_array()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected()));
    auto& arr = v.get_ref<JsonValue::array_t&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= arr.size()) return std::unexpected(JsonError::invalid_length(i, expected()));
      if (auto s = JsonCodec<T>::read_value(std::move(arr[i]), out[i]); !s) return s;
    }
    if (arr.size() > N) return std::unexpected(JsonError::invalid_length(arr.size(), "fewer elements in array"));
    return {};
  }
  static void write(JsonWriter& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) JsonCodec<T>::write(w, e);
    w.end_array();
  }
  static JsonValue to_value(const std::array<T, N>& v) {
    JsonValue out = JsonValue::array();
    for (const auto& e : v) out.push_back(JsonCodec<T>::to_value(e));
    return out;
  }
};

// An optional value: null gives none, anything else is read as the inner type.
template <class T, class Inner = JsonCodec<T>>
struct OptionalCodec {
  static JsonStatus read(JsonReader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    return Inner::read(r, out.emplace());
  }
  static JsonStatus read_value(JsonValue&& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return Inner::read_value(std::move(v), out.emplace());
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) Inner::write(w, *v); else w.null();
  }
  static JsonValue to_value(const std::optional<T>& v) { return v ? Inner::to_value(*v) : JsonValue(nullptr); }
};

template <class T>
struct JsonCodec<std::optional<T>> : OptionalCodec<T> {};

// A list: a JSON array whose every element is read by the element's codec.
template <class T, class Inner = JsonCodec<T>>
struct ListCodec {
  static constexpr std::string_view expected = "a sequence";
  static JsonStatus read(JsonReader& r, std::vector<T>& out) {
    if (r.peek() != '[') return std::unexpected(r.invalid_type(expected));
    if (auto s = r.enter(); !s) return s;
    out.clear();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto s = Inner::read(r, out.emplace_back()); !s) return s;
    }
    r.leave();
    return {};
  }
  static JsonStatus read_value(JsonValue&& v, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
    auto& arr = v.get_ref<JsonValue::array_t&>();
    out.clear();
    out.reserve(arr.size());
    for (auto& e : arr) {
      if (auto s = Inner::read_value(std::move(e), out.emplace_back()); !s) return s;
    }
    return {};
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Inner::write(w, e);
    w.end_array();
  }
  static JsonValue to_value(const std::vector<T>& v) {
    JsonValue out = JsonValue::array();
    auto& arr = out.get_ref<JsonValue::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(Inner::to_value(e));
    return out;
  }
};

template <class T>
struct JsonCodec<std::vector<T>> : ListCodec<T> {};

// A field codec for a large value a document may hold more than once: inside a JsonTextReuse
// scope of the text written, a value equal to one written before is written as a copy of that
// one's text (see to_json_text_reusing); outside one, as `Inner` writes it. Only for types whose
// equal values write equal texts: no floating-point member (0.0 and -0.0 are equal).
template <class T, class Inner>
struct RepeatedTextCodec : Inner {
  static constexpr bool keeps_its_values = true;  // a record's own members only (write_members)
  static inline constexpr char tag = 0;           // its address names T among the values kept
  static void write(JsonWriter& w, const T& v) {
    JsonTextReuse* reuse = JsonTextReuse::of(w.out());
    if (!reuse) return Inner::write(w, v);
    const std::size_t begin = w.value_offset();
    for (const JsonTextReuse::Written& before : reuse->written()) {
      if (before.type == &tag && *static_cast<const T*>(before.value) == v) return w.repeat(before.begin, before.size);
    }
    Inner::write(w, v);
    reuse->keep({&v, &tag, begin, w.out().size() - begin});
  }
};

// platform::ElementReference: while one lives on this thread, a field written with
// ElementReferenceCodec in the array form (the stored form) whose value equals an element of
// `list` is written as that element's index, and an index read there is a copy of that element.
// A job's result holds its chosen layout once more beside the baselines it was chosen from: stored
// as a reference, a million-part layout costs a few bytes. The list must be read before the field
// (the array form reads in table order); without a scope, and from a value tree, a field reads and
// writes only its value.
template <class T>
class ElementReference {
 public:
  explicit ElementReference(const std::vector<T>& list) : list_(&list), outer_(current_) { current_ = this; }
  ~ElementReference() { current_ = outer_; }
  ElementReference(const ElementReference&) = delete;
  ElementReference& operator=(const ElementReference&) = delete;

  static const std::vector<T>* list() { return current_ ? current_->list_ : nullptr; }

 private:
  const std::vector<T>* list_;
  ElementReference* outer_;
  static inline thread_local ElementReference* current_ = nullptr;
};

template <class T, class Inner>
struct ElementReferenceCodec : Inner {
  // A record's own form is an object or an array, never a number, so an index cannot be mistaken.
  static_assert(JsonRecordType<T>);
  static constexpr std::string_view reference_expected = "an index of an element written before";
  static JsonStatus read(JsonReader& r, T& out) {
    const std::vector<T>* list = ElementReference<T>::list();
    const int c = r.peek();
    if (list == nullptr || c < '0' || c > '9') return Inner::read(r, out);
    std::uint64_t index = 0;
    if (auto s = json_detail::read_integer(r, index, reference_expected); !s) return s;
    return copy_of(*list, index, out);
  }
  static void write(JsonWriter& w, const T& v) {
    if (const std::vector<T>* list = ElementReference<T>::list(); list && w.record_form() == RecordForm::arrays) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i] == v) return w.u64(i);
      }
    }
    Inner::write(w, v);
  }

 private:
  static JsonStatus copy_of(const std::vector<T>& list, std::uint64_t index, T& out) {
    if (index >= list.size()) {
      return std::unexpected(JsonError::invalid_value(std::to_string(index), reference_expected));
    }
    out = list[index];
    return {};
  }
};

// A map with text keys: a JSON object, written in key order; in text a repeated key keeps its
// last value.
template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  static JsonStatus read(JsonReader& r, std::map<std::string, T>& out) {
    if (r.peek() != '{') return std::unexpected(r.invalid_type(expected));
    if (auto s = r.enter(); !s) return s;
    out.clear();
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::string k(key);
      if (auto s = r.object_colon(); !s) return s;
      T value{};
      if (auto s = JsonCodec<T>::read(r, value); !s) return s;
      out.insert_or_assign(std::move(k), std::move(value));
    }
    r.leave();
    return {};
  }
  static JsonStatus read_value(JsonValue&& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return std::unexpected(JsonError::invalid_type(describe_json_value(v), expected));
    out.clear();
    for (auto& [k, e] : v.get_ref<JsonValue::object_t&>()) {
      T value{};
      if (auto s = JsonCodec<T>::read_value(std::move(e), value); !s) return s;
      out.emplace(k, std::move(value));
    }
    return {};
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      JsonCodec<T>::write(w, e);
    }
    w.end_object();
  }
  static JsonValue to_value(const std::map<std::string, T>& v) {
    JsonValue out = JsonValue::object();
    for (const auto& [k, e] : v) out[k] = JsonCodec<T>::to_value(e);
    return out;
  }
};

// An enumeration: its text, or an object with exactly that one key whose value is null; always
// written as the text.
template <JsonEnumeration E>
struct EnumCodec {
  static constexpr auto table = enum_texts<E>();
  static constexpr std::size_t count = table.size();
  static constexpr std::array<std::string_view, count> names = [] {
    std::array<std::string_view, count> n{};
    for (std::size_t i = 0; i < count; ++i) n[i] = table[i].text;
    return n;
  }();

  static JsonError unknown_variant(std::string_view text) {
    return JsonError{JsonErrc::unknown_variant, std::string(text), expected_names_text(names.data(), count)};
  }
  static std::optional<E> match(std::string_view text) { return enum_from_text<E>(text); }

  static JsonStatus read(JsonReader& r, E& out) {
    const int c = r.peek();
    if (c == '"') {
      std::string scratch;
      auto s = r.read_string(scratch);
      if (!s) return std::unexpected(s.error());
      auto v = match(*s);
      if (!v) return std::unexpected(r.positioned(unknown_variant(*s)));
      out = *v;
      return {};
    }
    if (c == '{') {
      if (auto s = r.enter(); !s) return s;
      const int k = r.peek();
      if (k == -1) return std::unexpected(r.peek_error(JsonErrc::eof_while_parsing_value));
      if (k == '}') return std::unexpected(r.peek_error(JsonErrc::expected_value));
      if (k != '"') return std::unexpected(r.peek_error(JsonErrc::key_must_be_a_string));
      std::string scratch;
      auto s = r.read_string(scratch);
      if (!s) return std::unexpected(s.error());
      auto v = match(*s);
      if (!v) return std::unexpected(r.positioned(unknown_variant(*s)));
      if (auto st = r.object_colon(); !st) return st;
      if (r.peek() != 'n') return std::unexpected(r.invalid_type("unit"));
      if (auto st = r.read_null(); !st) return st;
      if (auto st = r.end_enum_object(); !st) return st;
      r.leave();
      out = *v;
      return {};
    }
    if (c == -1) return std::unexpected(r.peek_error(JsonErrc::eof_while_parsing_value));
    return std::unexpected(r.peek_error(JsonErrc::expected_value));
  }

  static JsonStatus read_value(JsonValue&& v, E& out) {
    if (v.is_string()) {
      auto e = match(v.get_ref<const std::string&>());
      if (!e) return std::unexpected(unknown_variant(v.get_ref<const std::string&>()));
      out = *e;
      return {};
    }
    if (v.is_object()) {
      const auto& obj = v.get_ref<const JsonValue::object_t&>();
      if (obj.size() != 1) return std::unexpected(JsonError::invalid_value("map", "map with a single key"));
      const auto& [key, value] = *obj.begin();
      auto e = match(key);
      if (!e) return std::unexpected(unknown_variant(key));
      if (!value.is_null()) return std::unexpected(JsonError::invalid_type(describe_json_value(value), "unit"));
      out = *e;
      return {};
    }
    return std::unexpected(JsonError::invalid_type(describe_json_value(v), "string or map"));
  }
  static void write(JsonWriter& w, E v) { w.string(enum_text(v)); }
  static JsonValue to_value(E v) { return JsonValue(std::string(enum_text(v))); }
};

template <JsonEnumeration E>
struct JsonCodec<E> : EnumCodec<E> {};

// A record with a field table (platform/json_record.hpp).
template <JsonRecordType T>
struct RecordCodec {
  static constexpr auto desc = record_of<T>();
  using Desc = std::remove_cvref_t<decltype(desc)>;
  using Extra = typename Desc::extra_type;
  static constexpr std::size_t N = Desc::field_count;

  static constexpr std::array<std::string_view, N> names = [] {
    std::array<std::string_view, N> n{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((n[I] = std::get<I>(desc.fields).name), ...);
    }(std::make_index_sequence<N>{});
    return n;
  }();

  static std::string struct_text() { return "struct " + std::string(desc.name); }
  static std::string array_text() {
    return "struct " + std::string(desc.name) + " with " + std::to_string(N) +
           (N == 1 ? " element" : " elements");
  }

  static int match(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  static JsonError unknown_field(std::string_view key) {
    return JsonError{JsonErrc::unknown_field, std::string(key), expected_names_text(names.data(), N)};
  }

  template <std::size_t I>
  static JsonStatus read_field(JsonReader& r, T& out, Extra& extra) {
    constexpr auto f = std::get<I>(desc.fields);
    using C = json_detail::codec_of<std::remove_cvref_t<decltype(f)>>;
    return C::read(r, json_detail::member_of(f, out, extra));
  }
  template <std::size_t I>
  static JsonStatus read_field_value(JsonValue&& v, T& out, Extra& extra) {
    constexpr auto f = std::get<I>(desc.fields);
    using C = json_detail::codec_of<std::remove_cvref_t<decltype(f)>>;
    return C::read_value(std::move(v), json_detail::member_of(f, out, extra));
  }

  // Reads field `index` (known at run time) from the text.
  static JsonStatus dispatch(std::size_t index, JsonReader& r, T& out, Extra& extra) {
    JsonStatus status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (status = read_field<I>(r, out, extra), true) : false) || ...);
    }(std::make_index_sequence<N>{});
    return status;
  }
  static JsonStatus dispatch_value(std::size_t index, JsonValue&& v, T& out, Extra& extra) {
    JsonStatus status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (status = read_field_value<I>(std::move(v), out, extra), true) : false) || ...);
    }(std::make_index_sequence<N>{});
    return status;
  }

  static constexpr FieldKind kind(std::size_t i) {
    FieldKind k = FieldKind::required;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (k = std::get<I>(desc.fields).kind, 0) : 0), ...);
    }(std::make_index_sequence<N>{});
    return k;
  }

  // The first field not seen whose absence is refused in the object form.
  static std::optional<std::size_t> first_missing(const std::bitset<N>& seen) {
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && kind(i) == FieldKind::required) return i;
    }
    return std::nullopt;
  }

  static JsonStatus run_check(const T& out, const Extra& extra) {
    if (desc.check != nullptr) return desc.check(out, extra);
    return {};
  }

  static JsonStatus read(JsonReader& r, T& out) {
    Extra extra{};
    return read_with(r, out, extra);
  }

  static JsonStatus read_with(JsonReader& r, T& out, Extra& extra) {
    out = T{};
    const int c = r.peek();
    if (c == '{') {
      if (auto s = r.enter(); !s) return s;
      std::bitset<N> seen;
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = r.next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const int idx = match(key);
        if (idx < 0) {
          if (desc.deny_unknown) return std::unexpected(r.positioned(unknown_field(key)));
          if (auto s = r.object_colon(); !s) return s;
          if (auto s = r.skip_value(); !s) return s;
          continue;
        }
        const auto i = static_cast<std::size_t>(idx);
        if (seen[i]) return std::unexpected(r.positioned(JsonError{JsonErrc::duplicate_field, std::string(key)}));
        if (auto s = r.object_colon(); !s) return s;
        if (auto s = dispatch(i, r, out, extra); !s) return s;
        seen[i] = true;
      }
      r.leave();
      if (auto m = first_missing(seen)) {
        return std::unexpected(r.positioned(JsonError::missing_field(names[*m])));
      }
      return run_check(out, extra);
    }
    if (c == '[') return read_array_form(r, out, extra, Surplus::trailing_characters);
    return std::unexpected(r.invalid_type(struct_text()));
  }

  // How the array form refuses elements beyond the last field: as text after the record, or,
  // for a record inside the members of a tagged value, as "invalid length <n>, expected <N>
  // elements in sequence" (<n> the array's length).
  enum class Surplus : std::uint8_t { trailing_characters, in_sequence };

  // The array form at the cursor ('[' not yet taken).
  static JsonStatus read_array_form(JsonReader& r, T& out, Extra& extra, Surplus surplus) {
    out = T{};
    if (auto s = r.enter(); !s) return s;
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        r.leave();
        if (auto s = settle_short_array(i, r); !s) return s;
        return run_check(out, extra);
      }
      if (auto s = dispatch(i, r, out, extra); !s) return s;
    }
    if (surplus == Surplus::trailing_characters) {
      if (auto s = r.end_array(); !s) return s;
    } else {
      std::size_t length = N;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = r.skip_value(); !s) return s;
        ++length;
      }
      if (length > N) {
        return std::unexpected(r.positioned(JsonError::invalid_length(length, elements_in_sequence_text(N))));
      }
    }
    r.leave();
    return run_check(out, extra);
  }

  // The array form ended before field `i`: the remaining fields take their defaults up to the
  // first without one, which is refused (`at` positions the refusal).
  static JsonStatus settle_short_array(std::size_t i, const JsonReader& at) {
    for (std::size_t j = i; j < N; ++j) {
      if (kind(j) != FieldKind::defaulted) {
        return std::unexpected(at.positioned(JsonError::invalid_length(j, array_text())));
      }
    }
    return {};
  }

  // The object form from members held back by a first pass over the text (the members of a
  // tagged value): each is read where it stands, through copies of `base`; a missing field is
  // refused at the position of `closing` (after the object's closing brace).
  static JsonStatus read_held_members(const JsonReader& base, const std::vector<JsonHeldMember>& held,
                                      const JsonReader& closing, T& out) {
    out = T{};
    Extra extra{};
    std::bitset<N> seen;
    for (const JsonHeldMember& m : held) {
      const int idx = match(m.key);
      if (idx < 0) {
        if (desc.deny_unknown) return std::unexpected(base.at(m.key_end).positioned(unknown_field(m.key)));
        continue;
      }
      const auto i = static_cast<std::size_t>(idx);
      if (seen[i]) {
        return std::unexpected(base.at(m.key_end).positioned(JsonError{JsonErrc::duplicate_field, m.key}));
      }
      JsonReader value = base.at(m.value_at);
      if (auto s = dispatch(i, value, out, extra); !s) return s;
      seen[i] = true;
    }
    if (auto m = first_missing(seen)) return std::unexpected(closing.positioned(JsonError::missing_field(names[*m])));
    return run_check(out, extra);
  }

  // The array form from elements held back by a first pass (their offsets), surplus elements
  // refused as elements in sequence.
  static JsonStatus read_held_elements(const JsonReader& base, const std::vector<std::size_t>& held,
                                       const JsonReader& closing, T& out) {
    out = T{};
    Extra extra{};
    for (std::size_t i = 0; i < N && i < held.size(); ++i) {
      JsonReader value = base.at(held[i]);
      if (auto s = dispatch(i, value, out, extra); !s) return s;
    }
    if (held.size() < N) {
      if (auto s = settle_short_array(held.size(), closing); !s) return s;
    } else if (held.size() > N) {
      return std::unexpected(closing.positioned(JsonError::invalid_length(held.size(), elements_in_sequence_text(N))));
    }
    return run_check(out, extra);
  }

  static JsonStatus read_value(JsonValue&& v, T& out) {
    Extra extra{};
    return read_value_with(std::move(v), out, extra);
  }

  static JsonStatus read_value_with(JsonValue&& v, T& out, Extra& extra) {
    out = T{};
    if (v.is_object()) {
      std::bitset<N> seen;
      for (auto& [key, value] : v.get_ref<JsonValue::object_t&>()) {
        const int idx = match(key);
        if (idx < 0) {
          if (desc.deny_unknown) return std::unexpected(unknown_field(key));
          continue;
        }
        const auto i = static_cast<std::size_t>(idx);
        if (auto s = dispatch_value(i, std::move(value), out, extra); !s) return s;
        seen[i] = true;
      }
      if (auto m = first_missing(seen)) return std::unexpected(JsonError::missing_field(names[*m]));
      return run_check(out, extra);
    }
    if (v.is_array()) {
      auto& arr = v.get_ref<JsonValue::array_t&>();
      for (std::size_t i = 0; i < N; ++i) {
        if (i < arr.size()) {
          if (auto s = dispatch_value(i, std::move(arr[i]), out, extra); !s) return s;
          continue;
        }
        if (kind(i) != FieldKind::defaulted) return std::unexpected(JsonError::invalid_length(i, array_text()));
      }
      if (arr.size() > N) return std::unexpected(JsonError::invalid_length(arr.size(), "fewer elements in array"));
      return run_check(out, extra);
    }
    return std::unexpected(JsonError::invalid_type(describe_json_value(v), struct_text()));
  }

  template <std::size_t I>
  static bool omitted(const T& v, const Extra& extra) {
    constexpr auto f = std::get<I>(desc.fields);
    if constexpr (f.write == WriteRule::omit_if_default) {
      static const T default_record{};
      static const Extra default_extra{};
      return json_detail::member_of(f, v, extra) == json_detail::member_of(f, default_record, default_extra);
    } else {
      return false;
    }
  }

  static void write(JsonWriter& w, const T& v) {
    if (w.record_form() == RecordForm::arrays) {
      // The array form: every field's value in table order, none left out (a position cannot be).
      w.begin_array();
      write_fields(w, v, false);
      w.end_array();
      return;
    }
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  // The members alone, inside an object the caller opened (a tagged value writes its tag first).
  static void write_members(JsonWriter& w, const T& v) { write_fields(w, v, true); }

  // Each field's value, after its key when `keyed` (then a field that omits its default may be
  // left out).
  static void write_fields(JsonWriter& w, const T& v, bool keyed) {
    const Extra extra{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            constexpr auto f = std::get<I>(desc.fields);
            using C = json_detail::codec_of<std::remove_cvref_t<decltype(f)>>;
            // A kept value must outlive the document: a side record's members are a local copy.
            if constexpr (requires { C::keeps_its_values; })
              static_assert(std::is_same_v<typename std::remove_cvref_t<decltype(f)>::owner_type, T>);
            if (keyed) {
              if (omitted<I>(v, extra)) return;
              w.key(f.name);
            }
            C::write(w, json_detail::member_of(f, v, extra));
          }(),
          ...);
    }(std::make_index_sequence<N>{});
  }

  static JsonValue to_value(const T& v) {
    const Extra extra{};
    JsonValue out = JsonValue::object();
    auto& obj = out.get_ref<JsonValue::object_t&>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            constexpr auto f = std::get<I>(desc.fields);
            using C = json_detail::codec_of<std::remove_cvref_t<decltype(f)>>;
            if (omitted<I>(v, extra)) return;
            obj.insert_or_assign(std::string(f.name), C::to_value(json_detail::member_of(f, v, extra)));
          }(),
          ...);
    }(std::make_index_sequence<N>{});
    return out;
  }
};

template <JsonRecordType T>
struct JsonCodec<T> : RecordCodec<T> {};

// --- Entry points -------------------------------------------------------------------------------

// platform::JsonCodable: a type the layer can read and write.
template <class T>
concept JsonCodable = requires(JsonReader& r, T& t, JsonWriter& w) {
  { JsonCodec<T>::read(r, t) } -> std::same_as<JsonStatus>;
  JsonCodec<T>::write(w, t);
};

// Reads a whole JSON text as a `T`; only white space may follow. A check that the record adds
// runs before that end test. `limits.max_bytes` bounds outside text (kMaxOutsideDocumentBytes).
template <JsonCodable T>
[[nodiscard]] JsonResult<T> read_json(std::string_view text, JsonReadLimits limits = {}) {
  if (limits.max_bytes != 0 && text.size() > limits.max_bytes) {
    return std::unexpected(JsonError{JsonErrc::document_too_large, {}, std::to_string(limits.max_bytes), text.size()});
  }
  JsonReader r(text);
  T out{};
  if (auto s = JsonCodec<T>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Reads the value at the cursor of an enclosing reader as a `T` (for hand-written formats).
template <JsonCodable T>
[[nodiscard]] JsonStatus read_json_at(JsonReader& r, T& out) {
  return JsonCodec<T>::read(r, out);
}

// Reads a `T` from a value tree, which is consumed (texts and lists are moved out).
template <JsonCodable T>
[[nodiscard]] JsonResult<T> read_json_value(JsonValue value) {
  T out{};
  if (auto s = JsonCodec<T>::read_value(std::move(value), out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Appends `v` as compact JSON text.
template <JsonCodable T>
void write_json(JsonWriter& w, const T& v) {
  JsonCodec<T>::write(w, v);
}
template <JsonCodable T>
void write_json(std::string& out, const T& v) {
  JsonWriter w(out);
  JsonCodec<T>::write(w, v);
}
template <JsonCodable T>
[[nodiscard]] std::string to_json_text(const T& v) {
  ScratchText scratch;
  write_json(scratch.text(), v);
  return scratch.take();
}

// The same, where a value written with RepeatedTextCodec that equals one written before in this
// text is copied from that one's text: the text is the same, written faster.
template <JsonCodable T>
[[nodiscard]] std::string to_json_text_reusing(const T& v) {
  ScratchText scratch;
  JsonTextReuse reuse(scratch.text());
  write_json(scratch.text(), v);
  return scratch.take();
}

// The stored form of a large document: as to_json_text_reusing, with every record in its array
// form (platform::RecordForm), which the same readers read back to an equal value.
template <JsonCodable T>
[[nodiscard]] std::string to_json_array_text_reusing(const T& v) {
  ScratchText scratch;
  JsonTextReuse reuse(scratch.text());
  JsonWriter w(scratch.text(), RecordForm::arrays);
  JsonCodec<T>::write(w, v);
  return scratch.take();
}

// The stored form of a record whose ElementReferenceCodec fields may name an element of its list
// `list`, and its reader: as to_json_array_text_reusing and read_json, within that list's scope.
template <JsonCodable T, class E>
[[nodiscard]] std::string to_json_array_text_referring(const T& v, std::vector<E> T::*list) {
  const ElementReference<E> scope(v.*list);
  return to_json_array_text_reusing(v);
}
template <JsonCodable T, class E>
[[nodiscard]] JsonResult<T> read_json_referring(std::string_view text, std::vector<E> T::*list) {
  JsonReader r(text);
  T out{};
  const ElementReference<E> scope(out.*list);  // filled before the fields that refer to it
  if (auto s = JsonCodec<T>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Appends the member `key` with the value `v` to the object being written.
template <JsonCodable T>
void write_member(JsonWriter& w, std::string_view key, const T& v) {
  w.key(key);
  JsonCodec<T>::write(w, v);
}

// `v` as a value tree (objects with sorted keys; none as null; integers unsigned when not negative).
template <JsonCodable T>
[[nodiscard]] JsonValue to_json_value(const T& v) {
  return JsonCodec<T>::to_value(v);
}

// Puts the member `key` with the value `v` into the object `obj`, replacing an earlier value.
template <JsonCodable T>
void json_value_map_insert(JsonValue& obj, std::string_view key, const T& v) {
  obj[std::string(key)] = JsonCodec<T>::to_value(v);
}

}  // namespace platform
