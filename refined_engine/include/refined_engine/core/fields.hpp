// File: refined_engine/core/fields.hpp
// Counter records declared from one field list: the list declares the members and drives the
// visitors, so adding, merging, halving and zeroing cannot miss a counter.
//
//   #define MY_FIELDS(X) X(std::uint64_t, hits) X(u128, elapsed_ns)
//   struct My { REFINED_ENGINE_RECORD(My, MY_FIELDS) };
//   counters_add(a, b);   // every field, wrapping
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "refined_engine/core/wide.hpp"

#define REFINED_ENGINE_DECLARE_FIELD(type, name) type name{};
#define REFINED_ENGINE_VISIT_PAIR(type, name) f(a.name, b.name);
#define REFINED_ENGINE_VISIT_ONE(type, name) f(r.name);

// Declares the fields of LIST and the two visitors for_each_field_pair / for_each_field.
#define REFINED_ENGINE_RECORD(Record, LIST)                                               \
  LIST(REFINED_ENGINE_DECLARE_FIELD)                                                      \
  template <class F>                                                                      \
  friend constexpr void for_each_field_pair(Record& a, const Record& b, F&& f) {          \
    LIST(REFINED_ENGINE_VISIT_PAIR)                                                       \
  }                                                                                       \
  template <class F>                                                                      \
  friend constexpr void for_each_field(Record& r, F&& f) {                                \
    LIST(REFINED_ENGINE_VISIT_ONE)                                                        \
  }                                                                                       \
  friend bool operator==(const Record&, const Record&) = default;

namespace refined_engine {

// refined_engine::MaxReported
// The largest value any contributor reported; a merge keeps the larger (signed).
struct MaxReported {
  std::optional<std::int64_t> value;
  constexpr void offer(std::optional<std::int64_t> v) {
    if (v && (!value || *v > *value)) value = v;
  }
  friend bool operator==(const MaxReported&, const MaxReported&) = default;
};

// refined_engine::FirstSet
// A value kept from its first setter: a merge copies it only into a record where it is 0.
struct FirstSet {
  std::uint64_t value = 0;
  friend bool operator==(const FirstSet&, const FirstSet&) = default;
};

// refined_engine::ReportMap
// An ordered report table with the totals of its entries.
template <class K, class V>
struct ReportMap {
  std::map<K, V> entries;
  V totals{};
  friend bool operator==(const ReportMap&, const ReportMap&) = default;
};

template <class T>
concept FieldRecord = requires(T& a, const T& b) {
  for_each_field_pair(a, b, [](auto&, const auto&) {});
};

// counters_add: every counter of the source added into the target (64-bit wrapping, 128-bit
// with carry), maps key by key with missing entries created at zero.
constexpr void counters_add(std::uint64_t& a, std::uint64_t b) { a += b; }
constexpr void counters_add(u128& a, u128 b) { a += b; }
constexpr void counters_add(MaxReported& a, const MaxReported& b) { a.offer(b.value); }
constexpr void counters_add(FirstSet& a, const FirstSet& b) {
  if (a.value == 0) a.value = b.value;
}
template <class T, std::size_t N>
constexpr void counters_add(std::array<T, N>& a, const std::array<T, N>& b);
template <class K, class V, class C>
void counters_add(std::map<K, V, C>& a, const std::map<K, V, C>& b);
template <class K, class V>
void counters_add(ReportMap<K, V>& a, const ReportMap<K, V>& b);
template <FieldRecord R>
constexpr void counters_add(R& a, const R& b);

template <class T, std::size_t N>
constexpr void counters_add(std::array<T, N>& a, const std::array<T, N>& b) {
  for (std::size_t i = 0; i < N; ++i) counters_add(a[i], b[i]);
}
template <class K, class V, class C>
void counters_add(std::map<K, V, C>& a, const std::map<K, V, C>& b) {
  for (const auto& [k, v] : b) counters_add(a[k], v);
}
template <class K, class V>
void counters_add(ReportMap<K, V>& a, const ReportMap<K, V>& b) {
  counters_add(a.entries, b.entries);
  counters_add(a.totals, b.totals);
}
template <FieldRecord R>
constexpr void counters_add(R& a, const R& b) {
  for_each_field_pair(a, b, [](auto& x, const auto& y) { counters_add(x, y); });
}

// counters_halve: every counter shifted right by one bit (the decay of recent statistics).
constexpr void counters_halve(std::uint64_t& v) { v >>= 1; }
constexpr void counters_halve(u128& v) { v >>= 1; }
template <class T, std::size_t N>
constexpr void counters_halve(std::array<T, N>& a) {
  for (auto& v : a) counters_halve(v);
}
template <FieldRecord R>
constexpr void counters_halve(R& r) {
  for_each_field(r, [](auto& v) { counters_halve(v); });
}

}  // namespace refined_engine
