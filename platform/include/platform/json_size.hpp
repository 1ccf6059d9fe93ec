// File: platform/json_size.hpp
//
// Upper bounds of compact JSON text lengths, for sizing a document before it exists: a job
// service counts the largest result an order can have from its counts, and refuses an order
// whose result could not be stored. Every figure saturates.
//
//   std::uint64_t per_copy = platform::json_string_bound(part.id) + platform::kJsonNumberBound;
//   per_copy += platform::json_record_keys<Placement>(form);  // nothing in the array form
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/json_record.hpp"
#include "platform/json_writer.hpp"
#include "platform/saturating.hpp"

namespace platform {

// The most characters an integer of 64 bits takes, its sign included.
inline constexpr std::uint64_t kJsonNumberBound = 20;

// The most `s` takes written as a JSON string, quotes included: a control character escaped
// as \u00xx, a quotation mark or backslash escaped, a byte outside UTF-8 replaced by U+FFFD.
constexpr std::uint64_t json_string_bound(std::string_view s) {
  std::uint64_t n = 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    n += c < 0x20 ? 6 : c == '"' || c == '\\' ? 2 : c >= 0x80 ? 3 : 1;
  }
  return n;
}

// The most an optional text takes as written: the string, or null.
template <class OptionalText>
constexpr std::uint64_t json_optional_string_bound(const OptionalText& text) {
  return text ? json_string_bound(*text) : 4;
}

// The decimal digits of `v`.
constexpr std::uint64_t decimal_digits(std::uint64_t v) {
  std::uint64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// `count` copies of `each` bytes, added to `total`.
constexpr void add_json_copies(std::uint64_t& total, std::uint64_t count, std::uint64_t each) {
  sat_add_to(total, sat_mul(count, each));
}

namespace json_size_detail {
template <class M>
struct Keyed {
  using type = M;
};
template <class M>
struct Keyed<std::optional<M>> {
  using type = M;
};
}  // namespace json_size_detail

// What the object form of a `T` writes beyond its array form: each field's key with its quotes
// and colon, and the keys of the records it holds (an optional one counted as present). The
// elements of its lists are not counted: a caller counts each element where it counts its values.
template <JsonRecordType T>
constexpr std::uint64_t json_record_key_bytes() {
  constexpr auto desc = record_of<T>();
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::uint64_t n = 0;
    (
        [&] {
          constexpr auto f = std::get<I>(desc.fields);
          using M = typename json_size_detail::Keyed<typename std::remove_cvref_t<decltype(f)>::member_type>::type;
          n += json_string_bound(f.name) + 1;
          if constexpr (JsonRecordType<M>) n += json_record_key_bytes<M>();
        }(),
        ...);
    return n;
  }(std::make_index_sequence<std::tuple_size_v<decltype(desc.fields)>>{});
}

// The key bytes of a `T` written in `form`: none for arrays.
template <JsonRecordType T>
constexpr std::uint64_t json_record_keys(RecordForm form) {
  return form == RecordForm::objects ? json_record_key_bytes<T>() : 0;
}

}  // namespace platform
