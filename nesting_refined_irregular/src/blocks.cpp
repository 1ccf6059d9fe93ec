// Contact-pair blocks: each part type as a block of two touching copies and a block of one,
// packed by a rectangle decoder and expanded back into polygon placements.
#include "nesting_refined_irregular/problem.hpp"

bool nesting_refined_irregular::IrregularRefinedProblem::construct_contact_pair_blocks(State&, std::uint8_t) const {
  return false;
}
