// The block library builder ranks its candidates by values taken once per block, looks keys up
// without copying them, builds new candidates in what evicted ones held and passes over pairings
// that fit neither way before anything else, and keeps how each block is made rather than its
// items. Built here the plain way (ranks computed at every comparison, an ordered key set, every
// pairing tested in full, every block's items listed), the library must come out the same, block
// for block and item for item.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "treepacker/rectangle/blocks.hpp"

using namespace treepacker::rectangle;

namespace {

using Counts = std::vector<std::pair<ItemTypeId, std::int32_t>>;

double plain_density(const Block& b) { return b.profit / static_cast<double>(b.x * b.y); }

bool plain_worse(const Block& a, const Block& b) {
  const bool as = a.number_of_items == 1;
  const bool bs = b.number_of_items == 1;
  if (as != bs) return !as;
  const double da = plain_density(a);
  const double db = plain_density(b);
  if (da != db) return da < db;
  return a.number_of_items > b.number_of_items;
}

// A block of the plain build with its items listed in full.
struct PlainBlock {
  Block block;
  std::vector<SolutionItem> items;
};
bool plain_worse(const PlainBlock& a, const PlainBlock& b) { return plain_worse(a.block, b.block); }

// The library of a bin without resources, built without any shortcut.
std::vector<PlainBlock> plain_library(const Instance& instance, std::int32_t block_limit) {
  const BinType& bin = instance.bin_type(0);
  const auto limit = static_cast<std::size_t>(std::max<std::int32_t>(block_limit, 0));
  std::vector<PlainBlock> storage;
  auto cmp = [&storage](std::size_t a, std::size_t b) { return plain_worse(storage[a], storage[b]); };
  std::multiset<std::size_t, decltype(cmp)> candidates(cmp);
  std::set<std::tuple<Length, Length, Counts>> keys;
  auto enter = [&](PlainBlock&& block) {
    keys.insert({block.block.x, block.block.y, block.block.item_counts});
    storage.push_back(std::move(block));
    candidates.insert(storage.size() - 1);
    if (candidates.size() > limit) {
      const Block& worst = storage[*candidates.begin()].block;
      keys.erase({worst.x, worst.y, worst.item_counts});
      candidates.erase(candidates.begin());
    }
  };
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    const ItemType& it = instance.item_type(j);
    if (it.copies <= 0) continue;
    for (int turn = 0; turn < (it.oriented ? 1 : 2); ++turn) {
      const bool rotate = turn == 1;
      const Length w = rotate ? it.y : it.x;
      const Length h = rotate ? it.x : it.y;
      for (std::int64_t nx = 1; nx <= std::min<std::int64_t>(bin.x / w, it.copies); ++nx) {
        for (std::int64_t ny = 1; ny <= std::min<std::int64_t>(bin.y / h, it.copies / nx); ++ny) {
          Block block;
          const auto c = static_cast<std::int32_t>(nx * ny);
          block.x = nx * w;
          block.y = ny * h;
          block.item_area = c * it.x * it.y;
          block.profit = c * it.profit;
          block.weight = c * it.weight;
          block.homogeneous = true;
          block.item_type_id = j;
          block.rotate = rotate;
          block.item_counts = {{j, c}};
          block.number_of_items = c;
          if (block.weight > bin.maximum_weight) continue;
          if (keys.count({block.x, block.y, block.item_counts}) != 0) continue;
          PlainBlock grid{std::move(block), {}};
          for (std::int64_t i = 0; i < nx; ++i)
            for (std::int64_t k = 0; k < ny; ++k) grid.items.push_back(SolutionItem{j, Point{i * w, k * h}, rotate});
          enter(std::move(grid));
        }
      }
    }
  }
  std::vector<PlainBlock> library;
  const bool few_types = instance.number_of_item_types() <= 3;
  while (!candidates.empty() && library.size() < limit) {
    const std::size_t index = *std::prev(candidates.end());
    candidates.erase(std::prev(candidates.end()));
    PlainBlock pb = storage[index];
    const Block& b = pb.block;
    if (few_types && b.item_area != b.x * b.y) continue;
    for (std::size_t ai = 0; ai < library.size(); ++ai) {
      const Block& a = library[ai].block;
      if (b.homogeneous && a.homogeneous && a.item_type_id == b.item_type_id && a.rotate == b.rotate) continue;
      if (a.weight + b.weight > bin.maximum_weight) continue;
      for (int dir = 0; dir < 2; ++dir) {
        const bool side = dir == 0;
        const Length x = side ? b.x + a.x : std::max(b.x, a.x);
        const Length y = side ? std::max(b.y, a.y) : b.y + a.y;
        if (x > bin.x || y > bin.y) continue;
        const double profit = a.profit + b.profit;
        const std::int32_t count = a.number_of_items + b.number_of_items;
        if (candidates.size() >= limit && !candidates.empty()) {
          const PlainBlock& w = storage[*candidates.begin()];
          if (w.block.number_of_items == 1) continue;
          const double d = profit / static_cast<double>(x * y);
          if (!(d > plain_density(w.block) || (d == plain_density(w.block) && count < w.block.number_of_items)))
            continue;
        }
        Counts merged;
        for (const auto& e : b.item_counts) merged.push_back(e);
        for (const auto& [t, c] : a.item_counts) {
          auto at = std::lower_bound(merged.begin(), merged.end(), std::pair<ItemTypeId, std::int32_t>{t, 0});
          if (at != merged.end() && at->first == t) {
            at->second += c;
          } else {
            merged.insert(at, {t, c});
          }
        }
        bool over = false;
        for (const auto& [t, c] : merged) over = over || c > instance.item_type(t).copies;
        if (over || keys.count({x, y, merged}) != 0) continue;
        PlainBlock made;
        Block& n = made.block;
        n.x = x;
        n.y = y;
        n.item_area = a.item_area + b.item_area;
        n.profit = profit;
        n.weight = a.weight + b.weight;
        n.item_counts = merged;
        n.number_of_items = count;
        made.items = pb.items;
        for (SolutionItem item : library[ai].items) {
          (side ? item.bl_corner.x : item.bl_corner.y) += side ? b.x : b.y;
          made.items.push_back(item);
        }
        enter(std::move(made));
      }
    }
    library.push_back(std::move(pb));
  }
  return library;
}

struct LibraryCase {
  const char* name;
  int types;
  Length largest_side;
  std::int32_t most_copies;
  bool weights;
  bool equal_profits;  // profit by area: many equal densities, so ties decide
  std::int32_t limit;
  Length grid = 0;  // sides and bin on a grid of this step, so that blocks fit exactly
  // Widths of the bin and the items multiplied by this: past 2^31 the pairings are all tested
  // in full, without the prefilter.
  Length x_scale = 1;
  // Profits multiplied by this: far from 1, the densities leave the range the float screen of
  // the pairings runs in.
  double profit_scale = 1;
};

Instance library_order(const LibraryCase& lc, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  const Length g = lc.grid;
  const Length bin_x = g > 0 ? g * (8 + static_cast<Length>(rng() % 8)) : 120 + static_cast<Length>(rng() % 300);
  const Length bin_y = g > 0 ? g * (5 + static_cast<Length>(rng() % 6)) : 80 + static_cast<Length>(rng() % 200);
  const auto bin = ib.add_bin_type(bin_x * lc.x_scale, bin_y);
  if (lc.weights) ib.set_bin_type_maximum_weight(bin, 40 + static_cast<double>(rng() % 60));
  for (int j = 0; j < lc.types; ++j) {
    const Length x = g > 0 ? g * (1 + static_cast<Length>(rng() % (lc.largest_side / g)))
                           : 2 + static_cast<Length>(rng() % lc.largest_side);
    const Length y = g > 0 ? g * (1 + static_cast<Length>(rng() % (lc.largest_side / g)))
                           : 2 + static_cast<Length>(rng() % lc.largest_side);
    const auto id = ib.add_item_type(x * lc.x_scale, y, rng() % 3 == 0);
    ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % lc.most_copies));
    ib.set_item_type_profit(id, lc.profit_scale * (lc.equal_profits ? static_cast<double>(x * lc.x_scale * y)
                                                                    : static_cast<double>(1 + rng() % 500)));
    if (lc.weights) ib.set_item_type_weight(id, static_cast<double>(1 + rng() % 9));
  }
  return ib.build();
}

}  // namespace

TEST(BlockLibrary, BuilderMatchesThePlainBuild) {
  const LibraryCase cases[] = {
      {"few types, whole blocks only", 3, 50, 12, false, true, 200},
      {"many types, small limit", 25, 60, 4, false, false, 40},
      {"many types, large limit", 25, 60, 4, false, false, 600},
      {"equal densities", 12, 30, 6, false, true, 300},
      {"weights", 14, 50, 5, true, false, 300},
      {"long pieces", 10, 150, 3, false, false, 250},
      {"limit of one", 8, 40, 3, false, false, 1},
      {"sides on a grid", 10, 100, 4, false, false, 300, 10},
      {"sides on a grid, equal densities", 8, 80, 5, false, true, 200, 20},
      // Small items and a large limit: the candidates stay full over most pairings, so the worst
      // one's density rises while an extracted block is paired.
      {"small items, candidates full", 30, 40, 3, false, false, 700},
      {"small items, equal densities, candidates full", 20, 40, 3, false, true, 600},
      {"small items with weights, candidates full", 30, 40, 3, true, false, 600},
      {"wide bin", 20, 60, 4, false, false, 400, 0, Length{1} << 25},
      {"wide bin, equal densities", 12, 40, 4, false, true, 400, 0, Length{1} << 25},
      // Sides past 2^24 in a bin below 2^31, on an odd scale so that sides, sums and areas are
      // inexact as floats: the float screen runs on rounded values, and ties of density sit
      // inside its margin (a screen without the margin drops pairings here).
      {"sides past float precision", 20, 40, 3, false, false, 600, 0, 1048573},
      {"sides past float precision, equal densities", 20, 40, 3, false, true, 600, 0, 1048573},
      {"sides past float precision, equal densities of 0.1", 20, 40, 3, false, true, 600, 0, 1048573, 0.1},
      {"equal densities of 0.3", 20, 40, 3, false, true, 600, 0, 1, 0.3},
      // Densities whose floats are subnormal: the screen must leave them to the doubles.
      {"float-subnormal densities", 20, 40, 3, false, true, 600, 0, 1, 1e-42},
      // More types than the pairing screen keeps copy bits for.
      {"more than 64 types", 90, 40, 3, false, false, 700},
      {"tiny profits", 30, 40, 3, false, false, 600, 0, 1, 1e-35},
      {"huge profits", 30, 40, 3, false, false, 600, 0, 1, 1e35},
  };
  std::size_t blocks = 0, paired = 0;
  // The pairing screen's eight-lane vectors where the processor has them, then its four lanes.
  struct WideAgain {
    ~WideAgain() { set_wide_pair_screen(true); }
  } wide_again;
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "eight lanes" : "four lanes");
    set_wide_pair_screen(wide);
    for (const LibraryCase& lc : cases) {
      SCOPED_TRACE(lc.name);
      for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const Instance in = library_order(lc, seed);
        const BlockLibrary fast = build_bin_type_blocks(in, 0, lc.limit);
        const std::vector<PlainBlock> plain = plain_library(in, lc.limit);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t k = 0; k < fast.size(); ++k) {
          SCOPED_TRACE(k);
          const Block& f = fast[k];
          const Block& p = plain[k].block;
          ASSERT_EQ(f.x, p.x);
          ASSERT_EQ(f.y, p.y);
          EXPECT_EQ(f.item_area, p.item_area);
          EXPECT_EQ(f.profit, p.profit);
          EXPECT_EQ(f.weight, p.weight);
          EXPECT_EQ(f.homogeneous, p.homogeneous);
          EXPECT_EQ(f.item_type_id, p.item_type_id);
          EXPECT_EQ(f.rotate, p.rotate);
          EXPECT_EQ(f.number_of_items, p.number_of_items);
          EXPECT_EQ(f.item_counts, p.item_counts);
          // The items the block's making gives are those the plain build listed, in its order.
          std::vector<SolutionItem> items;
          for_each_block_item(in, fast, k, [&](const SolutionItem& item) { items.push_back(item); });
          const std::vector<SolutionItem>& listed = plain[k].items;
          ASSERT_EQ(items.size(), listed.size());
          ASSERT_EQ(items.size(), static_cast<std::size_t>(f.number_of_items));
          for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].item_type_id, listed[i].item_type_id);
            EXPECT_EQ(items[i].bl_corner.x, listed[i].bl_corner.x);
            EXPECT_EQ(items[i].bl_corner.y, listed[i].bl_corner.y);
            EXPECT_EQ(items[i].rotate, listed[i].rotate);
          }
          ++blocks;
          if (!f.homogeneous) ++paired;
        }
      }
    }
  }
  EXPECT_GT(blocks, 2000u);
  EXPECT_GT(paired, 500u);  // most libraries reached their pairs, not just the grids
}

// One small item type of many copies in a large bin: the grids tried hold up to 100,000 copies
// each. The builder keeps how each block is made, not its items, so this library takes under a
// second and a few hundred megabytes; listing every candidate's items took 24 GB and 44 s before
// the system ended the process.
TEST(BlockLibrary, GridsOfManyCopiesAreKeptByHowTheyAreMade) {
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  ib.add_bin_type(20000, 20000);
  const auto id = ib.add_item_type(20, 10, false);
  ib.set_item_type_copies(id, 100000);
  ib.set_item_type_profit(id, 200);
  const Instance in = ib.build();
  const BlockLibrary library = build_bin_type_blocks(in, 0, 10000);
  ASSERT_FALSE(library.empty());
  std::int64_t largest = 0;
  for (const Block& b : library) largest = std::max<std::int64_t>(largest, b.number_of_items);
  EXPECT_GT(largest, 500);
  // The largest block's items follow from its making: every copy inside the block, none twice.
  std::vector<SolutionItem> items;
  std::size_t at = 0;
  for (std::size_t k = 0; k < library.size(); ++k)
    if (library[k].number_of_items == largest) at = k;
  for_each_block_item(in, library, at, [&](const SolutionItem& item) { items.push_back(item); });
  ASSERT_EQ(static_cast<std::int64_t>(items.size()), largest);
  std::set<std::pair<Length, Length>> corners;
  for (const SolutionItem& item : items) {
    const Length w = item.rotate ? 10 : 20, h = item.rotate ? 20 : 10;
    EXPECT_GE(item.bl_corner.x, 0);
    EXPECT_GE(item.bl_corner.y, 0);
    EXPECT_LE(item.bl_corner.x + w, library[at].x);
    EXPECT_LE(item.bl_corner.y + h, library[at].y);
    corners.insert({item.bl_corner.x, item.bl_corner.y});
  }
  EXPECT_EQ(corners.size(), items.size());
}
