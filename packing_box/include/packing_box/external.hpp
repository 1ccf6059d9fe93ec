// File: packing_box/external.hpp
//
// The external box solver's files: the items and bins CSV texts written from an order, and the
// certificate CSV read back into a checked `BoxResult` ("treepacker_box"). Type and container
// indexes (rows of the two input files, from 0) link the three files.
//
//   auto files = write_treepacker_box_csv(order);   // {items text, bins text}
//   auto result = read_treepacker_box_certificate(order, certificate_text);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"

namespace packing_box {

// packing_box::TreePackerBoxFiles: the two input texts.
struct TreePackerBoxFiles {
  std::string items;
  std::string bins;
};

[[nodiscard]] PackingResult<TreePackerBoxFiles> write_treepacker_box_csv(const BoxProject& project);

[[nodiscard]] PackingResult<BoxResult> read_treepacker_box_certificate(const BoxProject& project,
                                                                       std::string_view certificate);

// An optional "+" and one or more ASCII digits, at most 2^64 - 1.
[[nodiscard]] PackingResult<std::uint64_t> parse_certificate_u64(const std::vector<std::string_view>& fields,
                                                                 std::size_t index);

}  // namespace packing_box
