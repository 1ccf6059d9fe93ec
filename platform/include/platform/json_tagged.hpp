// File: platform/json_tagged.hpp
//
// Enumerations whose variants carry data, tagged by a member (`kind` of a part geometry or a
// normalisation warning, `mode` of a support rule), on the record layer: each variant is a record
// with its own field table, named "variant <Enum>::<Variant>", and the enumeration declares its
// tag member and the tags in variant order. A format then only adds tables:
//
//   struct Rect { std::uint64_t width = 0, height = 0; };        // + json_record named
//   struct Poly { std::vector<Point> outer; };                    //   "variant Shape::Rect" ...
//   using Shape = std::variant<Rect, Poly>;
//   struct ShapeTags {
//     static constexpr std::string_view name = "Shape", tag = "kind";
//     static constexpr std::array<std::string_view, 2> tags{"rectangle", "polygon"};
//   };
//   using ShapeCodec = platform::TaggedCodec<Shape, ShapeTags>;  // field<ShapeCodec>("geometry", ...)
//
// Reading takes two steps, since the tag may follow the variant's members. First the tag: an
// object names its variant by the tag member, whose value must be a string ("invalid type: ...,
// expected variant identifier"), one of the tags ("unknown variant"), present ("missing field
// `kind`") and given once; an array holds the tag first ("missing field `kind`" when empty). Any
// other value gives "invalid type: ..., expected internally tagged enum <Enum>". The other members
// (elements) are only held back. Then they are read as the variant's record: object members by
// name, unknown ones ignored, a name given twice refused; array elements by position, surplus
// ones giving "invalid length <n>, expected <k> elements in sequence".
//
// From text the held members are spans of the text, read in document order where they stand (so
// errors carry their own position, and an unknown member is only skipped, however deep); from a
// value tree they are the tree's members, read in key order. Writing gives an object whose first
// member is the tag.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json.hpp"

namespace platform {

// A record read inside a tagged variant's members: given as an array with surplus elements it
// is refused with "<n> elements in sequence" wording (k its field count) instead of "fewer
// elements in array" or "trailing characters". Use it in the variant's table, also as the
// element codec of a list:
//   field<platform::ListCodec<Point, platform::InSequenceCodec<Point>>>("outer", &Polygon::outer)
template <JsonRecordType T>
struct InSequenceCodec {
  using C = RecordCodec<T>;
  static JsonStatus read_value(JsonValue&& v, T& out) {
    const std::size_t length = v.is_array() ? v.size() : 0;
    if (auto s = C::read_value(v.is_array() && length > C::N ? truncated(std::move(v)) : std::move(v), out); !s) {
      return s;
    }
    if (length > C::N) return std::unexpected(JsonError::invalid_length(length, elements_in_sequence_text(C::N)));
    return {};
  }
  static JsonStatus read(JsonReader& r, T& out) {
    if (r.peek() != '[') return C::read(r, out);
    typename C::Extra extra{};
    return C::read_array_form(r, out, extra, C::Surplus::in_sequence);
  }
  static void write(JsonWriter& w, const T& v) { C::write(w, v); }
  static JsonValue to_value(const T& v) { return C::to_value(v); }

 private:
  // The first N elements, read before the surplus is refused (as the text reader does).
  static JsonValue truncated(JsonValue&& v) {
    auto& arr = v.get_ref<JsonValue::array_t&>();
    arr.resize(C::N);
    return std::move(v);
  }
};

template <class V, class Tags>
struct TaggedCodec;

template <class... A, class Tags>
struct TaggedCodec<std::variant<A...>, Tags> {
  using V = std::variant<A...>;
  static constexpr std::size_t count = sizeof...(A);
  static_assert(Tags::tags.size() == count, "one tag per variant");

  static std::string enum_text() { return "internally tagged enum " + std::string(Tags::name); }

  static JsonError unknown_variant(std::string_view text) {
    return JsonError{JsonErrc::unknown_variant, std::string(text), expected_names_text(Tags::tags.data(), count)};
  }
  static std::optional<std::size_t> match(std::string_view text) {
    for (std::size_t i = 0; i < count; ++i) {
      if (Tags::tags[i] == text) return i;
    }
    return std::nullopt;
  }

  // The variant index of a tag value in a tree, or the refusal.
  static JsonResult<std::size_t> tag_index(const JsonValue& tag) {
    if (!tag.is_string()) return std::unexpected(JsonError::invalid_type(describe_json_value(tag), "variant identifier"));
    const auto& text = tag.get_ref<const std::string&>();
    if (auto i = match(text)) return *i;
    return std::unexpected(unknown_variant(text));
  }

  // The variant index of the tag at the cursor, or the refusal.
  static JsonResult<std::size_t> read_tag(JsonReader& r) {
    if (r.peek() != '"') return std::unexpected(r.invalid_type("variant identifier"));
    std::string scratch;
    auto text = r.read_string(scratch);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto i = match(*text)) return *i;
    return std::unexpected(r.positioned(unknown_variant(*text)));
  }

  static JsonStatus read_value(JsonValue&& v, V& out) {
    if (v.is_object()) {
      auto& members = v.get_ref<JsonValue::object_t&>();
      const auto tag = members.find(std::string(Tags::tag));
      if (tag == members.end()) return std::unexpected(JsonError::missing_field(Tags::tag));
      auto index = tag_index(tag->second);
      if (!index) return std::unexpected(std::move(index.error()));
      members.erase(tag);
      return with_alternative(*index, [&]<class R>(R& record) { return RecordCodec<R>::read_value(std::move(v), record); },
                              out);
    }
    if (v.is_array()) {
      auto& elements = v.get_ref<JsonValue::array_t&>();
      if (elements.empty()) return std::unexpected(JsonError::missing_field(Tags::tag));
      auto index = tag_index(elements.front());
      if (!index) return std::unexpected(std::move(index.error()));
      elements.erase(elements.begin());
      return with_alternative(*index, [&]<class R>(R& record) { return InSequenceCodec<R>::read_value(std::move(v), record); },
                              out);
    }
    return std::unexpected(JsonError::invalid_type(describe_json_value(v), enum_text()));
  }

  static JsonStatus read(JsonReader& r, V& out) {
    const int c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return std::unexpected(r.invalid_type(enum_text()));
  }

  static void write(JsonWriter& w, const V& v) {
    std::visit(
        [&]<class R>(const R& record) {
          w.begin_object();
          w.key(Tags::tag);
          w.string(Tags::tags[index_of<R>()]);
          RecordCodec<R>::write_members(w, record);
          w.end_object();
        },
        v);
  }

  static JsonValue to_value(const V& v) {
    return std::visit(
        [&]<class R>(const R& record) {
          JsonValue out = RecordCodec<R>::to_value(record);
          out[std::string(Tags::tag)] = std::string(Tags::tags[index_of<R>()]);
          return out;
        },
        v);
  }

 private:
  static JsonStatus read_object(JsonReader& r, V& out) {
    if (auto s = r.enter(); !s) return s;
    std::optional<std::size_t> index;
    std::vector<JsonHeldMember> held;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (key == Tags::tag) {
        if (index) return std::unexpected(r.positioned(JsonError{JsonErrc::duplicate_field, std::string(Tags::tag)}));
        if (auto s = r.object_colon(); !s) return s;
        auto i = read_tag(r);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
        continue;
      }
      JsonHeldMember& m = held.emplace_back();
      m.key.assign(key);
      m.key_end = r.offset();
      if (auto s = r.object_colon(); !s) return s;
      r.peek();
      m.value_at = r.offset();
      if (auto s = r.skip_value(); !s) return s;
    }
    const JsonReader base = r;  // inside the object: the held members' nesting level
    r.leave();
    if (!index) return std::unexpected(r.positioned(JsonError::missing_field(Tags::tag)));
    return with_alternative(
        *index, [&]<class R>(R& record) { return RecordCodec<R>::read_held_members(base, held, r, record); }, out);
  }

  static JsonStatus read_array(JsonReader& r, V& out) {
    if (auto s = r.enter(); !s) return s;
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      r.leave();
      return std::unexpected(r.positioned(JsonError::missing_field(Tags::tag)));
    }
    auto index = read_tag(r);
    if (!index) return std::unexpected(std::move(index.error()));
    std::vector<std::size_t> held;
    for (;;) {
      more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      held.push_back(r.offset());
      if (auto s = r.skip_value(); !s) return s;
    }
    const JsonReader base = r;
    r.leave();
    return with_alternative(
        *index, [&]<class R>(R& record) { return RecordCodec<R>::read_held_elements(base, held, r, record); }, out);
  }

  // Reads the alternative `index` with `read(record)` and stores it in `out`.
  template <class F>
  static JsonStatus with_alternative(std::size_t index, F&& read, V& out) {
    JsonStatus status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (status = [&] {
                              std::variant_alternative_t<I, V> record{};
                              if (auto s = read(record); !s) return s;
                              out.template emplace<I>(std::move(record));
                              return JsonStatus{};
                            }(),
                            true)
                         : false) ||
             ...);
    }(std::make_index_sequence<count>{});
    return status;
  }

  template <class R>
  static constexpr std::size_t index_of() {
    std::size_t index = 0;
    std::size_t i = 0;
    ((std::is_same_v<R, A> ? (index = i, ++i) : ++i), ...);
    return index;
  }
};

}  // namespace platform
