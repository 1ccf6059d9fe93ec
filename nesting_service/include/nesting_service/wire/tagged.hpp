// File: nesting_service/wire/tagged.hpp
//
// Enumerations whose variants carry data, tagged by a member (`kind` of a part geometry or a
// normalisation warning, `mode` of a support rule), over the record layer: each variant is a
// record with its own field table, named "variant <Enum>::<Variant>", and the enumeration
// declares its tag member and the tags in variant order. A format then only adds tables:
//
//   struct Rect { std::uint64_t width = 0, height = 0; };        // + json_record named
//   struct Poly { std::vector<Point> outer; };                    //   "variant Shape::Rect" ...
//   using Shape = std::variant<Rect, Poly>;
//   struct ShapeTags {
//     static constexpr std::string_view name = "Shape", tag = "kind";
//     static constexpr std::array<std::string_view, 2> tags{"rectangle", "polygon"};
//   };
//   using ShapeCodec = wire::TaggedCodec<Shape, ShapeTags>;     // field<ShapeCodec>("geometry", ...)
//
// Reading (text or value tree; text is first read into a tree, since the tag may follow the
// variant's members): an object names its variant by the tag member, whose value must be a
// string ("invalid type: ..., expected variant identifier"), one of the tags ("unknown variant"),
// and present ("missing field `kind`"); the tag is checked before any other member, the others
// are then read as the variant's record. An array holds the tag first and the variant's members
// by position; surplus elements give "invalid length n, expected k elements in sequence". Any
// other value gives "invalid type: ..., expected internally tagged enum <Enum>". Writing gives an
// object whose first member is the tag. Read from text, a key repeated in any object of a tagged
// value is refused ("duplicate field `x`"), as records refuse it, although the value tree would
// keep only the last one.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/json.hpp"

namespace nesting_service::wire {

// The expectation "<k> elements in sequence" of a variant array with surplus elements.
[[nodiscard]] std::string elements_in_sequence_text(std::size_t k);

// Scans the value at the cursor of a copy of `reader` and refuses the first key repeated within
// one of its objects, positioned at that key. Syntax faults are left to the reading that follows.
[[nodiscard]] platform::JsonStatus refuse_repeated_keys(platform::JsonReader reader);

// A record read inside a tagged variant's members: given as an array with surplus elements it
// is refused with "<k> elements in sequence" (k its field count) instead of "fewer elements in
// array". Use it in the variant's table, also as the element codec of a list:
//   field<platform::ListCodec<Point, wire::InSequenceCodec<Point>>>("outer", &Polygon::outer)
template <platform::JsonRecordType T>
struct InSequenceCodec {
  using C = platform::RecordCodec<T>;
  static platform::JsonStatus read_value(platform::JsonValue&& v, T& out) {
    if (v.is_array() && v.size() > C::N) {
      return std::unexpected(platform::JsonError::invalid_length(v.size(), elements_in_sequence_text(C::N)));
    }
    return C::read_value(std::move(v), out);
  }
  static platform::JsonStatus read(platform::JsonReader& r, T& out) {
    if (r.peek() != '[') return C::read(r, out);
    if (auto s = refuse_repeated_keys(r); !s) return s;
    auto tree = platform::read_json_value_tree(r);
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (auto s = read_value(std::move(*tree), out); !s) return std::unexpected(r.positioned(std::move(s.error())));
    return {};
  }
  static void write(platform::JsonWriter& w, const T& v) { C::write(w, v); }
  static platform::JsonValue to_value(const T& v) { return C::to_value(v); }
};

template <class V, class Tags>
struct TaggedCodec;

template <class... A, class Tags>
struct TaggedCodec<std::variant<A...>, Tags> {
  using V = std::variant<A...>;
  static constexpr std::size_t count = sizeof...(A);
  static_assert(Tags::tags.size() == count, "one tag per variant");

  static std::string enum_text() { return "internally tagged enum " + std::string(Tags::name); }

  // The variant index of the tag value, or the refusal.
  static platform::JsonResult<std::size_t> tag_index(const platform::JsonValue& tag) {
    if (!tag.is_string()) {
      return std::unexpected(platform::JsonError::invalid_type(platform::describe_json_value(tag), "variant identifier"));
    }
    const auto& text = tag.get_ref<const std::string&>();
    for (std::size_t i = 0; i < count; ++i) {
      if (Tags::tags[i] == text) return i;
    }
    return std::unexpected(platform::JsonError{platform::JsonErrc::unknown_variant, text,
                                               platform::expected_names_text(Tags::tags.data(), count)});
  }

  // Reads the variant `index` from its members (an object without the tag, or an array of the
  // values after the tag).
  static platform::JsonStatus read_variant(std::size_t index, platform::JsonValue&& members, V& out) {
    platform::JsonStatus status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (status = read_alternative<I>(std::move(members), out), true) : false) || ...);
    }(std::make_index_sequence<count>{});
    return status;
  }

  template <std::size_t I>
  static platform::JsonStatus read_alternative(platform::JsonValue&& members, V& out) {
    using R = std::variant_alternative_t<I, V>;
    using C = platform::RecordCodec<R>;
    if (members.is_array() && members.size() > C::N) {
      return std::unexpected(platform::JsonError::invalid_length(members.size(), elements_in_sequence_text(C::N)));
    }
    R record{};
    if (auto s = C::read_value(std::move(members), record); !s) return s;
    out.template emplace<I>(std::move(record));
    return {};
  }

  static platform::JsonStatus read_value(platform::JsonValue&& v, V& out) {
    if (v.is_object()) {
      auto& members = v.get_ref<platform::JsonValue::object_t&>();
      const auto tag = members.find(std::string(Tags::tag));
      if (tag == members.end()) return std::unexpected(platform::JsonError::missing_field(Tags::tag));
      auto index = tag_index(tag->second);
      if (!index) return std::unexpected(std::move(index.error()));
      members.erase(tag);
      return read_variant(*index, std::move(v), out);
    }
    if (v.is_array()) {
      auto& elements = v.get_ref<platform::JsonValue::array_t&>();
      if (elements.empty()) return std::unexpected(platform::JsonError::missing_field(Tags::tag));
      auto index = tag_index(elements.front());
      if (!index) return std::unexpected(std::move(index.error()));
      elements.erase(elements.begin());
      return read_variant(*index, std::move(v), out);
    }
    return std::unexpected(platform::JsonError::invalid_type(platform::describe_json_value(v), enum_text()));
  }

  static platform::JsonStatus read(platform::JsonReader& r, V& out) {
    const int c = r.peek();
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type(enum_text()));
    if (auto s = refuse_repeated_keys(r); !s) return s;
    auto tree = platform::read_json_value_tree(r);
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (auto s = read_value(std::move(*tree), out); !s) return std::unexpected(r.positioned(std::move(s.error())));
    return {};
  }

  static void write(platform::JsonWriter& w, const V& v) {
    std::visit(
        [&]<class R>(const R& record) {
          constexpr std::size_t index = index_of<R>();
          const std::string members = platform::to_json_text(record);  // "{...}"
          std::string text = "{";
          platform::JsonWriter::append_string(text, Tags::tag);
          text += ':';
          platform::JsonWriter::append_string(text, Tags::tags[index]);
          if (members.size() > 2) text += ',';
          text.append(members, 1, std::string::npos);
          w.raw(text);
        },
        v);
  }

  static platform::JsonValue to_value(const V& v) {
    return std::visit(
        [&]<class R>(const R& record) {
          platform::JsonValue out = platform::to_json_value(record);
          out[std::string(Tags::tag)] = std::string(Tags::tags[index_of<R>()]);
          return out;
        },
        v);
  }

 private:
  template <class R>
  static constexpr std::size_t index_of() {
    std::size_t index = 0;
    std::size_t i = 0;
    ((std::is_same_v<R, A> ? (index = i, ++i) : ++i), ...);
    return index;
  }
};

}  // namespace nesting_service::wire
