// File: nesting_irregular/working_set.hpp
//
// The working-set estimate of a polygon order. Every solver keeps a record of each part copy in
// its instance lists, decode orders, layouts and search states, so the copies bound the memory a
// solve needs from below; an order whose copies alone need more than the solvers allow is
// refused before any work, with a text that names the field, instead of running out of memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_irregular/model/order.hpp"

namespace nesting_irregular {

// What the polygon solvers allow one order: 1024 MiB.
inline constexpr std::uint64_t kIrregularWorkingSetAllowance = std::uint64_t{1024} << 20;

// The number of part copies of an order, counted from its quantities (saturating): what the
// length of its expanded instance list would be, without making the list.
std::uint64_t irregular_part_copy_count(const IrregularNestingProject& project);

// The estimate of one part type: quantity × (2048 + 8 × the byte length of its id), saturating.
std::uint64_t irregular_part_working_set(const IrregularPartType& part);

// The refusals of an order, empty when it passes (an estimate equal to the allowance passes):
// one text for each part type whose own estimate exceeds the allowance, and when none does but
// the sum over all part types does, one text for the total.
std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        std::uint64_t allowance = kIrregularWorkingSetAllowance);

// The refusals joined with "; " as one text, or empty when the order passes.
std::string irregular_working_set_refusal(const IrregularNestingProject& project);

}  // namespace nesting_irregular
