// File: packing_refined/operators.hpp
//
// The operators on packing programs: the moves (exchange, orientation, container order, rule,
// relocation), generated one at a time per operator from a cursor per (program, operator) over a
// neighbourhood ordered from the entrance side of the decoded layout; the local improvement (a
// short best-improvement descent); and the whole-program generators (perturbation, Local
// proposals, crossover) with the distance of two programs.
//
//   auto moves = next_packing_move(ctx, program, 1);           // at most one move
//   if (!moves.empty() && apply_packing_move(ctx, program, moves[0])) ...
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "packing_refined/context.hpp"

namespace packing_refined {

// packing_refined::PackingMoveKind: the kind codes of a move.
enum class PackingMoveKind : std::uint8_t {
  SwapCopies = 0,
  SetOrientation = 1,
  SwapContainerTypes = 2,
  SetRule = 3,
  Relocate = 4,
  Physical = 5,
};

// packing_refined::PackingMove: one move; `a` and `b` are the copies, the copy and gene, the two
// container types, or the copy and target position; `rule` for SetRule and Relocate with rule.
struct PackingMove {
  PackingMoveKind kind = PackingMoveKind::SwapCopies;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  bool with_rule = false;
  std::uint8_t rule = 0;
  bool operator==(const PackingMove&) const = default;

  static PackingMove swap_copies(std::uint64_t x, std::uint64_t y) { return {PackingMoveKind::SwapCopies, x, y}; }
  static PackingMove set_orientation(std::uint64_t c, std::uint64_t g) {
    return {PackingMoveKind::SetOrientation, c, g};
  }
  static PackingMove swap_container_types(std::uint64_t u, std::uint64_t v) {
    return {PackingMoveKind::SwapContainerTypes, u, v};
  }
  static PackingMove set_rule(std::uint8_t r) { return {PackingMoveKind::SetRule, 0, 0, false, r}; }
  static PackingMove relocate(std::uint64_t c, std::uint64_t t, bool with_rule, std::uint8_t r) {
    return {PackingMoveKind::Relocate, c, t, with_rule, with_rule ? r : std::uint8_t{0}};
  }
  static PackingMove physical() { return {PackingMoveKind::Physical}; }
};

// The operator id a move is counted under (1 exchanges and plain relocations, 2 orientations,
// 3 rules, 4 relocations with rule, 5 container order, 6 physical).
[[nodiscard]] std::uint16_t packing_move_operator(const PackingMove& m);

using EntranceKey = std::array<std::uint64_t, 3>;
[[nodiscard]] EntranceKey placement_entrance_key(const BoxSearchContext& ctx, const packing_box::PackedContainer& c,
                                                 const packing_box::Placement& p);
// Sorts placements of one container by entrance key, larger first (stable).
void order_placements_by_entrance(const BoxSearchContext& ctx, const packing_box::PackedContainer& c,
                                  std::vector<const packing_box::Placement*>& list);

// Unplaced copies, then the last container's nearest the entrance and highest first, and so on
// back to the first container; then the sequence's remaining copies. Cached per program.
[[nodiscard]] std::vector<std::uint64_t> entrance_copy_order(const BoxSearchContext& ctx, const PackingProgram& program);

// The next move of operator `op` for the program: at most one.
[[nodiscard]] std::vector<PackingMove> next_packing_move(const BoxSearchContext& ctx, const PackingProgram& program,
                                                         std::uint16_t op);

void pin_decoded_orientations(const BoxSearchContext& ctx, PackingProgram& program);

// True when the program changed (it is then the changed program, canonical); `Physical` is a
// fault of the caller.
[[nodiscard]] bool apply_packing_move(const BoxSearchContext& ctx, PackingProgram& program, const PackingMove& m);

// packing_refined::ImproveSettings / ImproveCall: what the engine passes with an improvement.
struct ImproveSettings {
  std::optional<std::uint64_t> evaluation_limit;
  std::uint64_t passes = 0;
};
struct ImproveCall {
  std::uint64_t first_counter = 0;
  std::uint64_t second_counter = 0;
  std::uint8_t stage = 0;  // 4: the final state of a run
};

// packing_refined::ImprovementReport
struct ImprovementReport {
  PackingProgram program;
  std::uint64_t evaluations = 0;
  std::uint64_t improving_passes = 0;
  std::uint64_t rejected = 0;
  std::map<std::uint16_t, std::uint64_t> by_kind;
};

[[nodiscard]] ImprovementReport improve_packing_program(const BoxSearchContext& ctx, PackingProgram program,
                                                        const ImproveSettings& settings, const ImproveCall& call);

// ---- whole-program generators ------------------------------------------------------------------

// The run generator's draw (xorshift64*), advanced in place.
std::uint64_t box_draw(std::uint64_t& state);

[[nodiscard]] std::uint64_t packing_program_distance(const BoxSearchContext& ctx, const PackingProgram& a,
                                                     const PackingProgram& b);

// mode = (iteration + index) mod 3: 0 shuffles the whole sequence, 1 and 2 make min(strength, n)
// remove-and-insert steps and redraw a third of the genes.
[[nodiscard]] std::pair<PackingProgram, bool> perturb_packing_program(const BoxSearchContext& ctx,
                                                                      PackingProgram program, std::uint64_t strength,
                                                                      std::uint64_t& generator, std::uint64_t iteration,
                                                                      std::uint64_t index);

[[nodiscard]] std::vector<PackingProgram> box_local_proposals(const BoxSearchContext& ctx,
                                                              const PackingProgram& program,
                                                              std::uint64_t candidate_limit, std::uint64_t step_size);

[[nodiscard]] std::vector<PackingProgram> recombine_packing_programs(const BoxSearchContext& ctx,
                                                                     const PackingProgram& a, const PackingProgram& b,
                                                                     std::uint64_t attempts, std::uint64_t& generator);

}  // namespace packing_refined
