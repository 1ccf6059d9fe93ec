// File: packing_box/validate.hpp
//
// The box checks: the order check every box order passes before it is stored, packed or used,
// and the independent check of a packing, which re-derives every box from the order's own data.
// Both collect every problem as a fixed English text, in a fixed order.
//
//   Validation v = validate_box_project(order);
//   if (!v.valid) return join_errors(v.errors);
//   Validation r = validate_box_result(order, result, /*check_support=*/true);
//   auto cut = validate_box_result(order, result, true, stop);   // "Packing interrupted" on a stop
#pragma once

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"

namespace packing_box {

[[nodiscard]] Validation validate_box_project(const BoxProject& project);

// With `check_support` false the base-support test is skipped (the external certificate reader).
[[nodiscard]] Validation validate_box_result(const BoxProject& project, const BoxResult& result, bool check_support);
// The same check on a decode's or a search's way: it looks at `stop` when it starts and every few
// thousand boxes or pair steps, and fails with "Packing interrupted" once the stop holds (a
// cancel or a passed deadline), keeping nothing of what it found.
[[nodiscard]] PackingResult<Validation> validate_box_result(const BoxProject& project, const BoxResult& result,
                                                            bool check_support, const PackingStop& stop);

// The identifier rule of order, box type and container ids: at most 96 bytes, something left
// after trimming white space, no control character.
[[nodiscard]] bool is_valid_box_identifier(std::string_view text);
// The label rule: no control character, no U+FFFE or U+FFFF.
[[nodiscard]] bool is_valid_box_label_text(std::string_view text);

}  // namespace packing_box
