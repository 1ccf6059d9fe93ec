// File: platform/json_record.hpp
//
// The record-descriptor template of the JSON record layer: a record declares, once, its table of
// fields {json name, member pointer, required or default}, and the generic reader, writer and
// value-tree conversions of platform/json.hpp follow that table. This header is light (no JSON
// parser), so that model headers can declare their tables next to their structs.
//
//   struct Margins { std::uint64_t left = 0, right = 0, top = 0, bottom = 0; };
//   constexpr auto json_record(std::type_identity<Margins>) {
//     using platform::field; using platform::kDefault;
//     return platform::record<Margins>("Margins",
//         field("left", &Margins::left, kDefault), field("right", &Margins::right, kDefault),
//         field("top", &Margins::top, kDefault), field("bottom", &Margins::bottom, kDefault));
//   }
//
// `json_record` is found by argument-dependent lookup, so it lives beside the struct. Defaults are
// the struct's own member initialisers: reading starts from a value-initialised record.
//
// Field kinds (what an absent key, or an array form that ends before the field, gives):
//   kRequired         refused ("missing field `x`" / "invalid length i, expected struct R with N elements")
//   kDefault          the member's default (none for an optional member)
//   kElementRequired  none in the object form, refused when the array form ends before it
// Null is accepted only by std::optional members (null gives none), whatever the kind.
//
// Options of a field: a codec other than the member type's own (`field<platform::UsizeCodec>(...)`
// for a count or index named "usize" in messages, `field<platform::U128TextCodec>(...)` for a
// 128-bit value carried as decimal text), and `kOmitIfDefault` to leave the key out on writing
// when the member equals its default (for formats that omit absent values).
//
// Options of a record:
//   .deny_unknown_fields()  unknown keys are refused ("unknown field `x`, expected `a` or `b`")
//   .with_check(fn)         fn(const T&, const Extra&) -> JsonStatus runs on the complete record
//                           (before the trailing-characters test); its error is given as is.
//   record<T, Extra>(...)   fields may name members of `Extra`, a side record read along with T
//                           and dropped afterwards; the writers write a value-initialised Extra.
//                           Document headers that exist only in JSON use this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/json_error.hpp"

namespace platform {

enum class FieldKind : std::uint8_t { required, defaulted, element_required };
inline constexpr FieldKind kRequired = FieldKind::required;
inline constexpr FieldKind kDefault = FieldKind::defaulted;
inline constexpr FieldKind kElementRequired = FieldKind::element_required;

enum class WriteRule : std::uint8_t { always, omit_if_default };
inline constexpr WriteRule kAlwaysWrite = WriteRule::always;
inline constexpr WriteRule kOmitIfDefault = WriteRule::omit_if_default;

// Marks a field that uses the codec of its member type.
struct MemberCodec;
// A count or index: an unsigned 64-bit integer named "usize" in refusal messages.
struct UsizeCodec;
// An unsigned 128-bit integer carried as a JSON string of decimal digits.
struct U128TextCodec;
// A large value a document may hold more than once, copied from its first text (json.hpp).
template <class T>
struct JsonCodec;
template <class T, class Inner = JsonCodec<T>>
struct RepeatedTextCodec;
// A value stored as the index of an equal element of a list written before (json.hpp).
template <class T, class Inner = JsonCodec<T>>
struct ElementReferenceCodec;

// platform::Field: one row of a record's table.
template <class Owner, class M, class Codec>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec_type = Codec;
  std::string_view name;
  M Owner::*member;
  FieldKind kind;
  WriteRule write;
};

template <class Codec = MemberCodec, class Owner, class M>
constexpr Field<Owner, M, Codec> field(std::string_view name, M Owner::*member,
                                       FieldKind kind = kRequired, WriteRule write = kAlwaysWrite) {
  return {name, member, kind, write};
}

// The side record of a record without one.
struct NoExtra {
  bool operator==(const NoExtra&) const = default;
};

template <class T, class Extra>
using RecordCheck = JsonStatus (*)(const T&, const Extra&);

// platform::Record: the descriptor of a record type `T`.
template <class T, class Extra, class... F>
struct Record {
  using value_type = T;
  using extra_type = Extra;
  static constexpr std::size_t field_count = sizeof...(F);

  std::string_view name;  // "PartType": messages say "struct PartType"
  std::tuple<F...> fields;
  bool deny_unknown = false;
  RecordCheck<T, Extra> check = nullptr;

  constexpr Record deny_unknown_fields() const {
    Record r = *this;
    r.deny_unknown = true;
    return r;
  }
  constexpr Record with_check(RecordCheck<T, Extra> fn) const {
    Record r = *this;
    r.check = fn;
    return r;
  }
};

template <class T, class Extra = NoExtra, class... F>
constexpr Record<T, Extra, F...> record(std::string_view name, F... fields) {
  static_assert(((std::is_same_v<typename F::owner_type, T> ||
                  std::is_same_v<typename F::owner_type, Extra>) && ...),
                "every field must be a member of the record or of its side record");
  return {name, std::tuple<F...>{fields...}};
}

// platform::JsonRecordType: a type with a record descriptor.
template <class T>
concept JsonRecordType = requires { json_record(std::type_identity<T>{}); };

template <JsonRecordType T>
constexpr auto record_of() {
  return json_record(std::type_identity<T>{});
}

}  // namespace platform
