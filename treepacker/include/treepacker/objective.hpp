// File: treepacker/objective.hpp
//
// The packing objective shared by the rectangle, irregular and box tree searches, and the small
// enumerations of the rectangle instance.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace treepacker {

// Stored as a signed 32-bit value; 0..11 have names, anything else writes nothing.
enum class Objective : std::int32_t {
  Default = 0,
  BinPacking = 1,
  BinPackingWithLeftovers = 2,
  OpenDimensionX = 3,
  OpenDimensionY = 4,
  OpenDimensionZ = 5,
  OpenDimensionXY = 6,
  Knapsack = 7,
  VariableSizedBinPacking = 8,
  SequentialOneDimensionalRectangleSubproblem = 9,
  Feasibility = 10,
  BinPackingCuttingCost = 11,
};

// How items of lower groups must be reachable for unloading.
enum class UnloadingConstraint : std::int32_t {
  None = 0,
  OnlyXMovements = 1,
  OnlyYMovements = 2,
  IncreasingX = 3,
  IncreasingY = 4,
};

// How the usable rest of the last bin is measured.
enum class LeftoverMode : std::int32_t { Area = 0, X = 1, Y = 2 };

// The objective's name, empty for a value outside 0..11.
const char* objective_name(Objective objective);
std::ostream& treepacker_write_objective(std::ostream& os, Objective objective);
std::string objective_text(Objective objective);
// Reads one word and matches it exactly against the objective's accepted texts; an unknown word
// fails the stream and leaves the objective unchanged.
std::istream& treepacker_read_objective(std::istream& is, Objective& objective);
inline std::istream& operator>>(std::istream& is, Objective& objective) {
  return treepacker_read_objective(is, objective);
}
// Writes the printed text alone (nothing for a value outside 0..11, no line break).
inline std::ostream& operator<<(std::ostream& os, Objective objective) {
  return treepacker_write_objective(os, objective);
}

const char* unloading_constraint_name(UnloadingConstraint constraint);
const char* leftover_mode_name(LeftoverMode mode);

}  // namespace treepacker
