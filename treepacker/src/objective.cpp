/*
 * Turns the packing enums into text and reads an objective back from a stream. Writing and
 * objective_text both go through objective_name, whose spellings are also among those the reader
 * accepts, so a written objective can be read again. The reader reports an unknown word through
 * the stream's state, while the name functions answer an unknown value with an empty string.
 */
#include "treepacker/objective.hpp"

#include <istream>
#include <string>

namespace treepacker {

// There is no default case, so compilers that check switches over enums can point out an
// enumerator left without a name.
const char* objective_name(Objective objective) {
  switch (objective) {
    case Objective::Default: return "Default";
    case Objective::BinPacking: return "BinPacking";
    case Objective::BinPackingWithLeftovers: return "BinPackingWithLeftovers";
    case Objective::OpenDimensionX: return "OpenDimensionX";
    case Objective::OpenDimensionY: return "OpenDimensionY";
    case Objective::OpenDimensionZ: return "OpenDimensionZ";
    case Objective::OpenDimensionXY: return "OpenDimensionXY";
    case Objective::Knapsack: return "Knapsack";
    case Objective::VariableSizedBinPacking: return "VariableSizedBinPacking";
    case Objective::SequentialOneDimensionalRectangleSubproblem:
      return "SequentialOneDimensionalRectangleSubproblem";
    case Objective::Feasibility: return "Feasibility";
    case Objective::BinPackingCuttingCost: return "BinPackingCuttingCost";
  }
  // An empty string and not a null pointer, because objective_text builds a std::string from the
  // result.
  return "";
}

std::ostream& treepacker_write_objective(std::ostream& os, Objective objective) {
  return os << objective_name(objective);
}

std::string objective_text(Objective objective) { return objective_name(objective); }

// Takes one whitespace-delimited word and matches it exactly, including case: "BPPL" and
// "bin-packing-with-leftovers" give the same objective, while "bpp" is refused. On failure the
// objective keeps its former value.
std::istream& treepacker_read_objective(std::istream& is, Objective& objective) {
  struct Texts {
    Objective value;
    const char* kebab;
    const char* camel;
    const char* short_form;
  };
  // The camel column has to agree with objective_name, or written objectives could no longer be
  // read. A null short form means that there is none.
  static constexpr Texts table[] = {
      {Objective::Default, "default", "Default", nullptr},
      {Objective::BinPacking, "bin-packing", "BinPacking", "BPP"},
      {Objective::BinPackingWithLeftovers, "bin-packing-with-leftovers", "BinPackingWithLeftovers", "BPPL"},
      {Objective::OpenDimensionX, "open-dimension-x", "OpenDimensionX", "ODX"},
      {Objective::OpenDimensionY, "open-dimension-y", "OpenDimensionY", "ODY"},
      {Objective::OpenDimensionZ, "open-dimension-z", "OpenDimensionZ", "ODZ"},
      {Objective::OpenDimensionXY, "open-dimension-xy", "OpenDimensionXY", "ODXY"},
      {Objective::Knapsack, "knapsack", "Knapsack", "KP"},
      {Objective::VariableSizedBinPacking, "variable-sized-bin-packing", "VariableSizedBinPacking", "VBPP"},
      {Objective::SequentialOneDimensionalRectangleSubproblem, "sequential-onedimensional-rectangle-subproblem",
       "SequentialOneDimensionalRectangleSubproblem", "BDRS"},
      {Objective::Feasibility, "feasibility", "Feasibility", "F"},
      {Objective::BinPackingCuttingCost, "bin-packing-cutting-cost", "BinPackingCuttingCost", "BPPCC"},
  };
  std::string word;
  is >> word;
  if (!word.empty()) {
    for (const Texts& t : table) {
      // The null test must come first, since comparing a std::string with a null pointer is
      // undefined.
      if (word == t.kebab || word == t.camel || (t.short_form != nullptr && word == t.short_form)) {
        objective = t.value;
        return is;
      }
    }
  }
  // Reached for an unknown word and for a stream with no word left.
  is.setstate(std::ios::failbit);
  return is;
}

// Gives the enumerator's own spelling, or an empty string for a value outside the listed ones.
const char* unloading_constraint_name(UnloadingConstraint constraint) {
  switch (constraint) {
    case UnloadingConstraint::None: return "None";
    case UnloadingConstraint::OnlyXMovements: return "OnlyXMovements";
    case UnloadingConstraint::OnlyYMovements: return "OnlyYMovements";
    case UnloadingConstraint::IncreasingX: return "IncreasingX";
    case UnloadingConstraint::IncreasingY: return "IncreasingY";
  }
  return "";
}

// Follows the same pattern, so the result can be streamed without a null check.
const char* leftover_mode_name(LeftoverMode mode) {
  switch (mode) {
    case LeftoverMode::Area: return "Area";
    case LeftoverMode::X: return "X";
    case LeftoverMode::Y: return "Y";
  }
  return "";
}

}  // namespace treepacker
