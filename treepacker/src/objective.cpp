#include "treepacker/objective.hpp"

namespace treepacker {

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
  return "";
}

std::ostream& treepacker_write_objective(std::ostream& os, Objective objective) {
  return os << objective_name(objective);
}

std::string objective_text(Objective objective) { return objective_name(objective); }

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

const char* leftover_mode_name(LeftoverMode mode) {
  switch (mode) {
    case LeftoverMode::Area: return "Area";
    case LeftoverMode::X: return "X";
    case LeftoverMode::Y: return "Y";
  }
  return "";
}

}  // namespace treepacker
