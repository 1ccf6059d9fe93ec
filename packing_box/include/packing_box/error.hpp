// File: packing_box/error.hpp
//
// The error of the box core: one fixed English text (or the texts of a failed check joined with
// "; "), carried as a value.
//
//   packing_box::PackingResult<BoxResult> r = decode_packing_program(order, program, stop);
//   if (!r) show(r.error().message());   // "Invalid packing program"
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace packing_box {

// packing_box::PackingError: why a box operation refused or stopped.
struct PackingError {
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }
  bool operator==(const PackingError&) const = default;
};

template <class T>
using PackingResult = std::expected<T, PackingError>;

inline std::unexpected<PackingError> packing_error(std::string text) {
  return std::unexpected(PackingError{std::move(text)});
}

// The texts of a failed check joined with "; ".
inline std::string join_errors(const std::vector<std::string>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i != 0) out += "; ";
    out += errors[i];
  }
  return out;
}

inline constexpr std::string_view kPackingInterrupted = "Packing interrupted";

}  // namespace packing_box
