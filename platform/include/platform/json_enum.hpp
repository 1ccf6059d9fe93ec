// File: platform/json_enum.hpp
//
// The one enumeration template of the JSON record layer: an enumeration declares its texts once,
// in declaration order, and gets text conversion, reading and writing from that table.
//
//   enum class CutAxis { vertical, horizontal };
//   constexpr auto json_enum_texts(std::type_identity<CutAxis>) {
//     return std::array{platform::EnumText{CutAxis::vertical, "vertical"},
//                       platform::EnumText{CutAxis::horizontal, "horizontal"}};
//   }
//   platform::enum_text(CutAxis::vertical) == "vertical";
//   platform::enum_from_text<CutAxis>("horizontal") == CutAxis::horizontal;
//
// `json_enum_texts` is found by argument-dependent lookup, so it lives beside the enumeration.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace platform {

// platform::EnumText: one value of an enumeration with its fixed text.
template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// platform::JsonEnumeration: an enumeration with a text table.
template <class E>
concept JsonEnumeration = std::is_enum_v<E> && requires {
  { json_enum_texts(std::type_identity<E>{}) };
};

// The text table of `E`, in declaration order.
template <JsonEnumeration E>
constexpr auto enum_texts() {
  return json_enum_texts(std::type_identity<E>{});
}

// The text of `value`; empty for a value outside the table (a broken invariant).
template <JsonEnumeration E>
constexpr std::string_view enum_text(E value) {
  for (const auto& entry : enum_texts<E>()) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// The value whose text equals `text` byte for byte, or none.
template <JsonEnumeration E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& entry : enum_texts<E>()) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace platform
