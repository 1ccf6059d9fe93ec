// Small records that exercise every field kind, value type and record option of the layer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/json.hpp"

namespace json_test {

// Gives tests a set of record types with their JSON descriptions, from plain fields to a record
// with a side header and a check of its own. Each type has a constexpr function taking
// std::type_identity of it, kept in the same namespace so that argument-dependent lookup finds it.
// Rec nests Inner and Mode, while Strict is described together with Header, whose version sits
// among the fields of Strict without being stored in it.
enum class Mode { alpha, beta, gamma_ray };
constexpr auto json_enum_texts(std::type_identity<Mode>) {
  return std::array{platform::EnumText{Mode::alpha, "alpha"}, platform::EnumText{Mode::beta, "beta"},
                    platform::EnumText{Mode::gamma_ray, "gamma_ray"}};
}

struct Inner {
  std::uint32_t a = 0;
  std::optional<std::string> b;
  bool operator==(const Inner&) const = default;
};
constexpr auto json_record(std::type_identity<Inner>) {
  return platform::record<Inner>("Inner", platform::field("a", &Inner::a),
                                 platform::field("b", &Inner::b, platform::kDefault));
}

// One field of each kind: required, defaulted (plain and optional), element-required.
struct Rec {
  std::string id;
  std::uint32_t n32 = 0;
  // Starts at 7 so that a reading that keeps this initializer can be told from one that puts zero.
  std::uint64_t n64 = 7;
  std::optional<std::uint64_t> opt;
  Mode mode = Mode::alpha;
  std::vector<Inner> items;
  std::int64_t s = 0;
  bool flag = false;
  platform::JsonValue any;
  std::optional<std::string> tail;
  bool operator==(const Rec&) const = default;
};
constexpr auto json_record(std::type_identity<Rec>) {
  using platform::field;
  using platform::kDefault;
  // The order of fields is the order of elements in the array form, so moving one changes how
  // stored arrays are read.
  return platform::record<Rec>("Rec", field("id", &Rec::id), field("n32", &Rec::n32),
                               field("n64", &Rec::n64, kDefault), field("opt", &Rec::opt, kDefault),
                               field("mode", &Rec::mode, kDefault), field("items", &Rec::items, kDefault),
                               field("s", &Rec::s, kDefault), field("flag", &Rec::flag, kDefault),
                               field("any", &Rec::any, kDefault),
                               field("tail", &Rec::tail, platform::kElementRequired));
}

// Record options: unknown keys refused, default values left out, a side record and a check.
struct Header {
  std::uint32_t version = 1;
  bool operator==(const Header&) const = default;
};
struct Strict {
  bool valid = false;
  std::vector<std::string> errors;
  std::optional<std::uint32_t> entrance;
  std::uint64_t count = 0;
  platform::u128 area_twice = 0;
  std::uint64_t index = 0;
  // std::map iterates in key order, so the order of insertion does not matter.
  std::map<std::string, std::uint32_t> tally;
  bool operator==(const Strict&) const = default;
};
inline platform::JsonStatus check_strict(const Strict& s, const Header& h) {
  // Tested first, so an unsupported version is reported even when the rest disagrees too.
  if (h.version != 1) return std::unexpected(platform::JsonError::check("unsupported strict version"));
  // `valid` must be true exactly when `errors` is empty. False with one error passes; false with
  // none is refused, which is the state of a default Strict.
  if (s.valid != s.errors.empty()) return std::unexpected(platform::JsonError::check("valid disagrees with errors"));
  return {};
}
constexpr auto json_record(std::type_identity<Strict>) {
  using platform::field;
  using platform::kDefault;
  using platform::kOmitIfDefault;
  // Naming Header as second type allows pointers to its members in this list. Only `entrance` and
  // `count` are left out of the object form at their defaults; `index` and `tally` have kDefault
  // alone. As unknown keys are refused, a new key must be listed here before documents may carry
  // it.
  return platform::record<Strict, Header>(
             "Strict", field("version", &Header::version, kDefault), field("valid", &Strict::valid),
             field("errors", &Strict::errors), field("entrance", &Strict::entrance, kDefault, kOmitIfDefault),
             field("count", &Strict::count, kDefault, kOmitIfDefault),
             field<platform::U128TextCodec>("area_twice", &Strict::area_twice, kDefault),
             field<platform::UsizeCodec>("index", &Strict::index, kDefault),
             field("tally", &Strict::tally, kDefault))
      .deny_unknown_fields()
      .with_check(&check_strict);
}

}  // namespace json_test
