// File: nesting_irregular/working_set.hpp
//
// The working-set estimate of a polygon order, checked before any work. Two things bound what a
// solve holds: the records of every part copy (instance lists, decode orders, layouts, search
// states), and the geometry its decoders' candidate geometry cache keeps (counted as the cache
// counts its entries, `cached_pair_bytes`): for every ordered pair of oriented outlines of which
// one at least is concave, the contact list (fixed × moving vertices × the spacing stencil + 8
// translations), kept for the solve where that fits the allowance, else held to the pairs one
// decode meets; for two convex outlines, the no-fit polygons one decode meets, up to the cache's
// share for them, 256 MiB, past which the cache lets the longest-held go, and, for a caller that
// runs the local moves, the largest contact list of two convex outlines; and, for a caller that
// computes them, the no-fit polygons of an outline with itself for the lattice patterns of a part
// type of 17 or more copies (no solver does: a tree-search instance leaves them uncomputed). One decode
// meets a pair of a fixed and a moving part type in each orientation of the moving type against
// the orientations the fixed type's copies lie in (no more than its copies), and two part types
// of one copy each one way only. An order whose copies or whose geometry need more than the
// polygon solvers allow is refused with a text that names the part and the field, instead of
// running out of memory.
//
// The copies are checked against 1024 MiB. The geometry's allowance follows the machine: half
// its physical memory (or of its container's limit), at least 1024 MiB, unless
// BRIVANE_POLYGON_MEMORY_MIB gives it in MiB.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "nesting_irregular/model/order.hpp"

namespace nesting_irregular {

// What the polygon solvers allow the copies of one order: 1024 MiB; also the least geometry
// allowance, and the one of a machine that does not tell its memory.
inline constexpr std::uint64_t kIrregularWorkingSetAllowance = std::uint64_t{1024} << 20;
inline constexpr const char* kIrregularMemoryVariable = "BRIVANE_POLYGON_MEMORY_MIB";

// Whether the caller that checks an order builds the lattice patterns of its part types of 17 or
// more copies (`built`: Instance::compute_missing_lattice_patterns); every solver path passes
// `none`, since none of them computes the patterns.
enum class IrregularLatticeBuild : std::uint8_t { none, built };

// Whether the caller's solve runs the local moves (`run`: the refined solver's relocations, sheet
// crossovers and contact-pair blocks), which build contact lists for two convex outlines too;
// a decode alone (`none`: the selected baseline, the external solver's order check) builds none.
enum class IrregularLocalMoves : std::uint8_t { none, run };

// The geometry allowance from the variable's text (none: unset) and the machine's memory.
std::expected<std::uint64_t, std::string> irregular_working_set_allowance(const char* text,
                                                                         std::uint64_t physical_bytes);
// The geometry allowance of this process: the variable as it is now and this machine.
std::expected<std::uint64_t, std::string> irregular_working_set_allowance();

// What the tree searches of one polygon solve may hold at once, their nodes and the nodes' lists
// (the native path's construction, its moves' searches and the stand-alone solver's portfolio):
// a fixed share of the geometry allowance, a sixteenth (256 MiB on a machine of 8 GiB). A search
// that reaches it ends as at its deadline, with what it found.
inline constexpr std::uint64_t kIrregularSearchShareDivisor = 16;
[[nodiscard]] constexpr std::uint64_t irregular_search_memory_budget(std::uint64_t geometry_allowance) {
  return geometry_allowance / kIrregularSearchShareDivisor;
}
// The same under this process's geometry allowance (the least when its variable names none).
std::uint64_t irregular_search_memory_budget();

// The number of part copies of an order, counted from its quantities (saturating): what the
// length of its expanded instance list would be, without making the list.
std::uint64_t irregular_part_copy_count(const IrregularNestingProject& project);

// The estimate of one part type's copies: quantity × (2048 + 8 × the byte length of its id),
// saturating.
std::uint64_t irregular_part_working_set(const IrregularPartType& part);

// The share of a candidate geometry cache that the no-fit polygons of convex pairs may fill
// before the longest-held go: 256 MiB, some 700,000 of them for outlines of a few vertices.
inline constexpr std::uint64_t kIrregularNoFitShare = std::uint64_t{256} << 20;

// The most a candidate geometry cache of the order keeps under a geometry allowance (saturating):
// the contact lists of concave pairs (every ordered pair of oriented outlines that keeps one where
// the estimate that keeps them all fits `allowance`, else those one decode meets), the no-fit
// polygons one decode meets up to the share, and under the local moves the largest list of two
// convex outlines. Without an allowance: this process's (the least when its variable names none).
std::uint64_t irregular_geometry_cache_limit(const IrregularNestingProject& project, std::uint64_t allowance,
                                             IrregularLocalMoves moves = IrregularLocalMoves::run);
std::uint64_t irregular_geometry_cache_limit(const IrregularNestingProject& project,
                                             IrregularLocalMoves moves = IrregularLocalMoves::run);

// The geometry estimate of an order under a geometry allowance (saturating): what its cache keeps,
// the no-fit polygons once more (the construction's cache a solve keeps beside its search's), the
// concave pairs' lists once more where the cache holds them to one decode's (likewise), the
// largest contact list once more (it is sorted through a second one), plus, when `lattice` is
// `built`, the largest lattice build. `part`: only the pairs of that part type with itself (the
// lesser of its two ways of holding its lists) and, likewise, its own lattice build.
std::uint64_t irregular_geometry_working_set(const IrregularNestingProject& project, IrregularLatticeBuild lattice,
                                             std::uint64_t allowance,
                                             IrregularLocalMoves moves = IrregularLocalMoves::run);
std::uint64_t irregular_part_geometry_working_set(const IrregularNestingProject& project, std::size_t part,
                                                  IrregularLatticeBuild lattice,
                                                  IrregularLocalMoves moves = IrregularLocalMoves::run);

// The copies' refusals, empty when they pass (an estimate equal to the allowance passes): one
// text for each part type whose copies exceed the allowance, and when none does but their sum
// does, one for the total.
std::vector<std::string> irregular_copy_refusals(const IrregularNestingProject& project,
                                                 std::uint64_t allowance = kIrregularWorkingSetAllowance);

// The refusals of an order: the copies' against 1024 MiB, then the geometry's, likewise on its
// own, against `geometry_allowance`: one text for each part type whose outline's pairs (and
// lattice) exceed it ("part {id} outline vertices {n} needs ..."), and when none does but the
// whole order's do, one for the total.
std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        std::uint64_t geometry_allowance,
                                                        IrregularLatticeBuild lattice,
                                                        IrregularLocalMoves moves = IrregularLocalMoves::run);
// The same under this process's geometry allowance; a variable that names none refuses with its
// fault.
std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        IrregularLatticeBuild lattice,
                                                        IrregularLocalMoves moves = IrregularLocalMoves::run);

// The refusals under this process's allowance joined with "; " as one text, or empty when the
// order passes.
std::string irregular_working_set_refusal(const IrregularNestingProject& project, IrregularLatticeBuild lattice,
                                          IrregularLocalMoves moves = IrregularLocalMoves::run);

}  // namespace nesting_irregular
