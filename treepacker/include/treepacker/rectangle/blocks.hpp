// File: treepacker/rectangle/blocks.hpp
//
// The block library of the maximal-spaces scheme: per bin type, ready-made rectangular
// arrangements of items, first homogeneous grids, then pairs of blocks side by side or stacked,
// keeping at most "block limit" candidates and preferring dense, simple blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "treepacker/rectangle/instance.hpp"

namespace treepacker::rectangle {

struct Block {
  Length x = 0;
  Length y = 0;
  Area item_area = 0;
  double profit = 0;
  double weight = 0;
  std::vector<double> resource_usage;
  bool homogeneous = false;
  ItemTypeId item_type_id = -1;
  bool rotate = false;
  std::vector<std::pair<ItemTypeId, std::int32_t>> item_counts;  // sorted by item type id
  std::vector<SolutionItem> items;  // corners relative to the block's corner
  std::int32_t number_of_items = 0;
};

using BlockLibrary = std::vector<Block>;

// Per item type and resource of the bin type: running sums of the per-copy consumptions.
std::vector<std::vector<std::vector<double>>> resource_prefix_sums(const Instance& instance,
                                                                   BinTypeId bin_type_id);
// False when a hard resource exceeds its capacity (with the usual 1e-9 relative slack).
bool resources_within_capacity(const BinType& bin_type, const std::vector<double>& usage);

// `stop`, when set, is polled before each extraction: a stopped build keeps what it has.
BlockLibrary build_bin_type_blocks(const Instance& instance, BinTypeId bin_type_id,
                                   std::int32_t block_limit,
                                   const std::function<bool()>& stop = {});
// For tests: whether the pairing screen may take the processor's eight-lane vectors where it
// has them (the default), or keeps to four lanes. The library is the same either way.
void set_wide_pair_screen(bool enabled);

std::vector<BlockLibrary> build_blocks(const Instance& instance, std::int32_t block_limit,
                                       const std::function<bool()>& stop = {});

}  // namespace treepacker::rectangle
