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
  // How the block is made, which gives its items (`for_each_block_item`): a grid of its item type
  // when homogeneous, otherwise library blocks `first` and `second`, the second right of the first
  // when `beside`, on top of it otherwise. A list of every item in every block held a grid's
  // copies once per grid size tried: ten gigabytes for a sheet of 100,000 small parts.
  std::int32_t first = -1;
  std::int32_t second = -1;
  bool beside = false;
  std::int32_t number_of_items = 0;
};

using BlockLibrary = std::vector<Block>;

// Calls `f(const SolutionItem&)` for each item of block `index` of `library` (the library of a bin
// type of `instance`), its corner relative to the block's corner, in placement order: a grid column
// by column, each column from the bottom; a pair the first block's items, then the second's.
template <class F>
void for_each_block_item(const Instance& instance, const BlockLibrary& library, std::size_t index, F&& f) {
  struct Part {
    std::size_t index;
    Length x;
    Length y;
  };
  // Pairs nest as deep as the library is long, so the parts wait on a list, not on the call stack.
  std::vector<Part> parts{{index, 0, 0}};
  while (!parts.empty()) {
    const Part part = parts.back();
    parts.pop_back();
    const Block& b = library[part.index];
    if (b.homogeneous) {
      const ItemType& t = instance.item_type(b.item_type_id);
      const Length w = b.rotate ? t.y : t.x;
      const Length h = b.rotate ? t.x : t.y;
      for (Length x = 0; x < b.x; x += w)
        for (Length y = 0; y < b.y; y += h) f(SolutionItem{b.item_type_id, Point{part.x + x, part.y + y}, b.rotate});
      continue;
    }
    const Block& first = library[static_cast<std::size_t>(b.first)];
    parts.push_back({static_cast<std::size_t>(b.second), part.x + (b.beside ? first.x : 0),
                     part.y + (b.beside ? 0 : first.y)});
    parts.push_back({static_cast<std::size_t>(b.first), part.x, part.y});
  }
}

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
