// The bottom-left scheme's insertions against the rules applied one placement at a time: every
// item type, band and turn placed by a walk over every band of the front, then the defects, the
// unloading rule, the staircase, the fixed layout, weight and resources checked in full. Random
// walks down the tree on random instances must see the same insertions in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>

#include "platform/look.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;
using treepacker::UnloadingConstraint;
using Scheme = BranchingScheme;

// Rebuilds the list the scheme should give for a node, one candidate at a time and with no
// shortcuts. `of` walks the candidates in the scheme's order, `item` slides one to its place and
// `item_at` tests one at a given point. Both append to `out_` or return without a trace, so the
// order of the calls is the order of the list.
class PlainInsertions {
 public:
  // Keeps references to the scheme and the instance, so both must outlive this object. The
  // parameters are copied, but `fixed_solution` in them is still a pointer to the caller's
  // solution.
  PlainInsertions(const Scheme& s, const Instance& in, const Scheme::Parameters& p)
      : s_(s), in_(in), tr_(build_transposed_instance(in)), p_(p) {}

  // Works out which types and turns may be placed at all, then tries the open bin, and goes on to
  // new bins only if nothing fitted there. The result is a copy, so it stays valid after the next
  // call clears `out_`.
  std::vector<Scheme::Insertion> of(const Scheme::Node& node) {
    out_.clear();
    const ItemTypeId n = in_.number_of_item_types();
    // A mask per item type: 1 lets the type be placed at all, 2 lets it be placed unturned, 4
    // turned. All three bits start set, and dominating types clear some of them below.
    std::vector<std::uint8_t> allowed(static_cast<std::size_t>(n), 7);
    for (ItemTypeId j = 0; j < n; ++j) {
      const ItemType& a = in_.item_type(j);
      for (ItemTypeId k = 0; k < n; ++k) {
        const ItemType& b = in_.item_type(k);
        // Only another type of the same group with copies left can stand in for j; once its last
        // copy is placed, j gets its bits back.
        if (k == j || a.group_id != b.group_id || !left(node, k)) continue;
        // When two types dominate each other, only the one with the higher index gives way.
        // Without this tie rule each would rule out the other and neither would be placed.
        if (!(s_.dominates(k, j) && (j >= k || !s_.dominates(j, k)))) continue;
        const bool same = a.x == b.x && a.y == b.y, turned = b.x == a.y && b.y == a.x;
        auto& m = allowed[static_cast<std::size_t>(j)];
        // Every placement of j is also one of k here, so bit 1 goes and j is skipped entirely.
        if ((same && a.oriented == b.oriented) || (turned && !a.oriented && !b.oriented)) m &= 6;
        // k is fixed in the unturned shape of j, so only that shape of j is redundant; its turned
        // shape stays.
        if (same && !a.oriented && b.oriented) m &= 5;
        // The opposite case: with j a turnable 4 by 6 and k an oriented 6 by 4, j turned is the
        // same as k, so j keeps only its unturned placement.
        if (turned && !a.oriented && b.oriented) m &= 3;
      }
    }
    const Solution* fixed = p_.fixed_solution;
    if (node.number_of_bins > 0) {
      // Sizes, defects and front of the open bin are all read in the frame the bin was started in,
      // which may be the transposed one.
      const Instance& f = frame(node.direction);
      const BinType& b = f.bin_type(s_.bin_type_id(node.number_of_bins - 1));
      for (ItemTypeId j : b.item_type_ids) {
        const std::uint8_t a = allowed[static_cast<std::size_t>(j)];
        if (!(a & 1) || !left(node, j)) continue;
        const ItemType& t = f.item_type(j);
        // The order is item type, then band, then turn, and the defects after all bands.
        // `expect_same` compares index by index, so swapping these loops would fail the test even
        // with the same set of placements.
        for (std::size_t i = 0; i < node.front.size(); ++i) {
          for (int turn = 0; turn < 2; ++turn) {
            const bool r = turn == 1;
            if ((!r && !(a & 2)) || (r && (t.oriented || !(a & 4)))) continue;
            item(node, j, r, 0, -1, static_cast<std::int64_t>(i), -1);
            // `item` drops whatever would start left of the fixed items' right end. The next two
            // tries fill the steps there: on top of band i, or right under it, starting at that
            // band's right end.
            if (fixed == nullptr) continue;
            const Length h = r ? t.x : t.y;
            // Only where the band above ends left of the fixed items' right end is there a step to
            // fill.
            if (i + 1 < node.front.size() && node.front[i + 1].xe < fixed->x_max())
              item_at(node, j, r, node.front[i].xe, node.front[i].ye);
            // Here the item's top touches the bottom of band i. The y may come out negative, as
            // with a band from 4 and an item 6 high, and `item_at` refuses that.
            if (i > 0 && node.front[i - 1].xe < fixed->x_max())
              item_at(node, j, r, node.front[i].xe, node.front[i].ys - h);
          }
        }
        for (std::size_t d = 0; d < b.defects.size(); ++d) {
          if (a & 2) item(node, j, false, 0, -1, -1, static_cast<std::int64_t>(d));
          if (!t.oriented && (a & 4)) item(node, j, true, 0, -1, -1, static_cast<std::int64_t>(d));
        }
      }
    }
    // The condition on `out_` is read once per position, so all placements of the first bin
    // position that takes anything are collected and later positions are not tried.
    for (std::int64_t pos = node.number_of_bins; out_.empty() && pos < s_.number_of_bin_positions(); ++pos) {
      // 1 starts the bin in the instance's own frame, 2 in the transposed one; `item` picks the
      // frame from this value.
      std::int8_t nb = 1;
      if (p_.direction == 1) {
        nb = 2;
      } else if (p_.direction != 0) {
        const BinType& b0 = in_.bin_type(s_.bin_type_id(pos));
        // With neither direction given, the total item height over the bin's height is set against
        // the same ratio of widths. Heights of 200 in 100 give 2 and widths of 90 in 60 give 1.5,
        // so the bin is started untransposed; a tie goes the same way.
        nb = static_cast<double>(in_.total_item_height()) / static_cast<double>(b0.y) >=
                     static_cast<double>(in_.total_item_width()) / static_cast<double>(b0.x)
                 ? 1
                 : 2;
      }
      const Instance& f = frame(nb == 1 ? 0 : 1);
      const BinType& b = f.bin_type(s_.bin_type_id(pos));
      for (ItemTypeId j : b.item_type_ids) {
        const std::uint8_t a = allowed[static_cast<std::size_t>(j)];
        if (!(a & 1) || !left(node, j)) continue;
        const bool turnable = !f.item_type(j).oriented && (a & 4);
        // Band 0 stands for the corner of the empty bin: `item` then takes a bottom of 0 and
        // ignores the node's front, which belongs to the previous bin.
        if (a & 2) item(node, j, false, nb, pos, 0, -1);
        if (turnable) item(node, j, true, nb, pos, 0, -1);
        for (std::size_t d = 0; d < b.defects.size(); ++d) {
          if (a & 2) item(node, j, false, nb, pos, -1, static_cast<std::int64_t>(d));
          if (turnable) item(node, j, true, nb, pos, -1, static_cast<std::int64_t>(d));
        }
      }
    }
    return out_;
  }

 private:
  const Instance& frame(std::int32_t d) const { return d == 0 ? in_ : tr_; }
  // Tells whether copies of type k remain to be placed, counted over all bins of the node.
  bool left(const Scheme::Node& node, ItemTypeId k) const {
    return node.item_copies[static_cast<std::size_t>(k)] != in_.item_type(k).copies;
  }

  // Tells whether the unloading rule forbids an item at this place. `xs` matters only to the
  // increasing-x rule; the other one looks at the heights alone.
  bool blocked_by_unloading(const Instance& f, const Scheme::Node& node, const ItemType& t, Length xs,
                            Length ys, Length ye) const {
    switch (f.unloading_constraint()) {
      case UnloadingConstraint::None: return false;
      case UnloadingConstraint::OnlyXMovements:
        // A band beside the item that holds an item of a lower group blocks it. Bands with item
        // type -1 hold no item and have no group to compare.
        for (const auto& s : node.front)
          if (s.ye > ys && s.ys < ye && s.item_type_id != -1 && f.item_type(s.item_type_id).group_id < t.group_id)
            return true;
        return false;
      case UnloadingConstraint::IncreasingX:
        // Higher groups must lie to the left and lower ones to the right. An item of group 1 at 10
        // is blocked if group 2 has an item starting at 12, or group 0 one starting at 8; equal
        // starts are allowed.
        for (std::size_t g = 0; g < node.group_states.size(); ++g) {
          const auto gi = static_cast<std::int32_t>(g);
          if (gi > t.group_id && xs < node.group_states[g].x_max) return true;
          if (gi < t.group_id && xs > node.group_states[g].x_min) return true;
        }
        return false;
      default: throw std::logic_error("unloading rule of the other axis");
    }
  }

  // Tries one candidate: `fi` names the band it rests on or `di` the defect it lies on top of, and
  // the other is -1. `new_bin` 0 means the open bin, whose position replaces the `pos` passed in.
  // The bottom follows from the band or defect, and the left end is the smallest that clears front
  // and defects.
  void item(const Scheme::Node& node, ItemTypeId j, bool r, std::int8_t new_bin, std::int64_t pos,
            std::int64_t fi, std::int64_t di) {
    const Instance& f = frame(new_bin == 0 ? node.direction : (new_bin == 1 ? 0 : 1));
    if (new_bin == 0) pos = node.number_of_bins - 1;
    const BinTypeId bt = s_.bin_type_id(pos);
    const BinType& b = f.bin_type(bt);
    const ItemType& t = f.item_type(j);
    const Length w = r ? t.y : t.x, h = r ? t.x : t.y;
    Length ys = 0;
    // Band 0 needs no lookup, as it rests on the bin's bottom. That also keeps new bins from
    // reading the old front.
    if (fi > 0) ys = node.front[static_cast<std::size_t>(fi)].ys;
    if (di != -1) ys = b.defects[static_cast<std::size_t>(di)].y + b.defects[static_cast<std::size_t>(di)].height;
    const Length ye = ys + h;
    if (ye > b.y) return;
    // A new bin starts with no weight; in the open bin the first group state carries the load so
    // far. The factor on the limit leaves room for rounding in the sums.
    const double weight = new_bin == 0 && !node.group_states.empty() ? node.group_states[0].weight : 0;
    if (weight + t.weight > b.maximum_weight * 1.000000001) return;
    // Soft resources never refuse a placement. A hard one is charged for this very copy, since
    // each further copy in the bin may consume another amount; entries absent from the node's
    // vectors count as zero.
    for (ResourceId rid : t.resource_ids[static_cast<std::size_t>(bt)]) {
      const Resource& res = b.resources[static_cast<std::size_t>(rid)];
      if (res.soft) continue;
      std::int64_t copy = 0;
      double usage = 0;
      if (new_bin == 0 && static_cast<std::size_t>(j) < node.bin_item_copies.size())
        copy = node.bin_item_copies[static_cast<std::size_t>(j)];
      if (new_bin == 0 && static_cast<std::size_t>(rid) < node.resource_usage.size())
        usage = node.resource_usage[static_cast<std::size_t>(rid)];
      if (usage + res.consumption(j, copy) > res.capacity * 1.000000001) return;
    }
    Length xs = 0;
    // The item starts at the furthest right end among the bands it overlaps in height. With bands
    // 0 to 10 ending at 8 and 10 to 20 ending at 3, an item from 10 to 15 starts at 3, one from 5
    // to 15 at 8. Bands that only touch do not count.
    if (new_bin == 0)
      for (const auto& s : node.front)
        if (s.ys < ye && s.ye > ys) xs = std::max(xs, s.xe);
    // The unloading rule sees the left end given by the front, before any defect pushes the item
    // further right, so this check must stay ahead of the loop below.
    if (blocked_by_unloading(f, node, t, xs, ys, ye)) return;
    // Passing one defect can run the item into another listed earlier, so the passes repeat until
    // one moves nothing. An item 5 wide at 0 misses a defect at 6 to 8, is pushed to 5 by one at 3
    // to 5, and only the second pass pushes it on to 8. Each move increases `xs`, so the loop
    // ends.
    for (bool moved = true; moved;) {
      moved = false;
      for (const Defect& d : b.defects)
        if (d.x < xs + w && xs < d.x + d.width && d.y < ye && ys < d.y + d.height) {
          xs = d.x + d.width;
          moved = true;
        }
    }
    if (xs + w > b.x) return;
    // In the staircase mode a band wholly above the item, not touching its top, may not reach
    // further right than the item's start. Placements on defects and in new bins are exempt.
    if (p_.staircase && new_bin == 0 && fi != -1)
      for (const auto& s : node.front)
        if (s.ys > ye && s.xe > xs) return;
    // The item must reach past the left end of the band below, or it would not lie over that band
    // at all: above a band starting at 10, an item from 4 to 10 is dropped.
    if (fi > 0 && xs + w <= node.front[static_cast<std::size_t>(fi - 1)].xs) return;
    if (di != -1) {
      const Defect& d = b.defects[static_cast<std::size_t>(di)];
      // The front and other defects may have pushed the item clear of the defect it was meant to
      // lie on; then it no longer belongs to this candidate.
      if (!(xs + w > d.x && xs < d.x + d.width)) return;
    }
    if (p_.fixed_solution != nullptr && xs < p_.fixed_solution->x_max()) return;
    out_.push_back({j, r, new_bin, xs, ys, pos});
    // The position was needed above to find the bin, but insertions in the open bin carry -1 in
    // the list.
    if (new_bin == 0) out_.back().bin_pos = -1;
  }

  // Tests an item at exactly this point of the open bin, for the steps beside fixed items. Unlike
  // `item` it never slides: any overlap with a band or a defect refuses the placement.
  void item_at(const Scheme::Node& node, ItemTypeId j, bool r, Length x, Length y) {
    const Instance& f = frame(node.direction);
    const BinType& b = f.bin_type(s_.bin_type_id(node.number_of_bins - 1));
    const ItemType& t = f.item_type(j);
    const Length w = r ? t.y : t.x, h = r ? t.x : t.y;
    if (y < 0 || y + h > b.y || x + w > b.x) return;
    const double weight = node.group_states.empty() ? 0 : node.group_states[0].weight;
    if (weight + t.weight > b.maximum_weight * 1.000000001) return;
    // Only bands beside the item whose right end lies past x are in the way; one ending exactly at
    // x touches it.
    for (const auto& s : node.front)
      if (s.ye > y && s.ys < y + h && x < s.xe) return;
    if (blocked_by_unloading(f, node, t, x, y, y + h)) return;
    for (const Defect& d : b.defects)
      if (d.x < x + w && x < d.x + d.width && d.y < y + h && y < d.y + d.height) return;
    out_.push_back({j, r, 0, x, y, -1});
  }

  const Scheme& s_;
  const Instance& in_;
  Instance tr_;
  Scheme::Parameters p_;
  // The list under construction, cleared at the start of each `of`. Its emptiness also decides
  // whether new bins are tried.
  std::vector<Scheme::Insertion> out_;
};

// Many small items over one to three bins, so fronts get many bands; defects, weights, resources,
// groups and fixed items as `round` asks.
Instance random_instance(std::mt19937_64& rng, int round, UnloadingConstraint unloading) {
  // Draws from lo to hi, both included, so hi must not be below lo. Every draw advances the shared
  // generator: one more or one fewer changes all later instances and the counts the tests expect.
  auto pick = [&](Length lo, Length hi) { return lo + static_cast<Length>(rng() % static_cast<std::uint64_t>(hi - lo + 1)); };
  InstanceBuilder ib;
  ib.set_objective(round % 4 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
  ib.set_unloading_constraint(unloading);
  const Length bx = pick(40, 120), by = pick(30, 90);
  const int bin_types = round % 5 == 0 ? 2 : 1;
  for (int k = 0; k < bin_types; ++k) {
    const BinTypeId bt = ib.add_bin_type(k == 0 ? bx : pick(30, 100), k == 0 ? by : pick(30, 80));
    ib.set_bin_type_copies(bt, pick(1, 3));
    if (round % 3 == 1) {
      for (int d = 0, m = static_cast<int>(pick(1, 3)); d < m; ++d) {
        const Length w = pick(2, 12), h = pick(2, 12);
        ib.add_defect(bt, pick(0, bx / 2), pick(0, by / 2), w, h);
      }
    }
    // Items of these rounds weigh at most 15 and the limit is at least 30, so the limit takes
    // effect only after some items are in the bin.
    if (round % 7 == 2) ib.set_bin_type_maximum_weight(bt, static_cast<double>(pick(30, 80)));
  }
  const int types = static_cast<int>(pick(2, 9));
  // From the third type on, both sides are drawn from 4 to 6, only nine shapes, so equal and
  // turned pairs are common and the masks in `of` get work.
  const bool similar = round % 6 == 3;  // equal and turned sizes, so dominance masks matter
  for (int j = 0; j < types; ++j) {
    Length x = pick(2, bx / 3), y = pick(2, by / 3);
    if (similar && j % 2 == 1) std::swap(x, y);
    if (similar && j >= 2) {
      x = pick(4, 6);
      y = pick(4, 6);
    }
    const ItemTypeId id = ib.add_item_type(x, y, rng() % 3 == 0);
    ib.set_item_type_copies(id, static_cast<std::int32_t>(pick(1, 6)));
    ib.set_item_type_profit(id, static_cast<double>(pick(1, 40)));
    if (unloading != UnloadingConstraint::None || round % 4 == 1)
      ib.set_item_type_group(id, static_cast<std::int32_t>(pick(0, 2)));
    if (round % 7 == 2) ib.set_item_type_weight(id, static_cast<double>(pick(1, 15)));
  }
  if (round % 7 == 5) {
    // The two copies of a type consume separately drawn amounts: 3 for the first and 4 for the
    // second exceed the hard capacity of 6, though either alone fits. The soft resource must leave
    // the list unchanged.
    const ResourceId hard = ib.add_bin_type_resource(0, 6, false, 0);
    const ResourceId soft = ib.add_bin_type_resource(0, 3, true, 5);
    for (int j = 0; j < types; ++j) {
      ib.add_resource_consumption(0, hard, j, 0, static_cast<double>(pick(0, 3)));
      ib.add_resource_consumption(0, hard, j, 1, static_cast<double>(pick(1, 4)));
      ib.add_resource_consumption(0, soft, j, 0, 1);
    }
  }
  return ib.build();
}

// A column of up to two fixed items against the left side of the first bin, the second a step out.
Solution fixed_items(std::mt19937_64& rng, const Instance& in) {
  // Builds the column upwards and stops at the first item that leaves the bin or meets a defect,
  // so there are no gaps in it. If the first item already fails, the solution has a bin without
  // items.
  auto pick = [&](Length lo, Length hi) { return lo + static_cast<Length>(rng() % static_cast<std::uint64_t>(hi - lo + 1)); };
  SolutionBuilder sb(in);
  const auto bin = sb.add_bin(in.bin_type_id(0), 1);
  Length y = 0;
  for (ItemTypeId j = 0; j < in.number_of_item_types() && j < 2; ++j) {
    const ItemType& t = in.item_type(j);
    // The step makes the column's right side uneven, which opens the places `item_at` is there
    // for.
    const Length x = j == 1 ? pick(0, 6) : 0;
    if (y + t.y > in.bin_type(in.bin_type_id(0)).y || x + t.x > in.bin_type(in.bin_type_id(0)).x) break;
    bool clear = true;
    for (const Defect& d : in.bin_type(in.bin_type_id(0)).defects)
      clear = clear && !(d.x < x + t.x && x < d.x + d.width && d.y < y + t.y && y < d.y + d.height);
    if (!clear) break;
    sb.add_item(bin, j, Point{x, y}, false);
    y += t.y;
  }
  return sb.build();
}

// Order counts as well as content. The size is asserted first so that the loop cannot read past
// the end of `got`; that failure leaves only this helper, so callers look at `HasFatalFailure`
// themselves. `front_below` is not compared, as the plain rules do not set it.
void expect_same(const std::vector<Scheme::Insertion>& got, const std::vector<Scheme::Insertion>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].item_type_id, want[k].item_type_id);
    EXPECT_EQ(got[k].rotate, want[k].rotate);
    EXPECT_EQ(got[k].new_bin, want[k].new_bin);
    EXPECT_EQ(got[k].x, want[k].x);
    EXPECT_EQ(got[k].y, want[k].y);
    EXPECT_EQ(got[k].bin_pos, want[k].bin_pos);
  }
}

TEST(BranchingScheme, InsertionsFollowThePlacementRulesOneByOne) {
  std::mt19937_64 rng(3907);
  const UnloadingConstraint rules[] = {UnloadingConstraint::None, UnloadingConstraint::OnlyXMovements,
                                       UnloadingConstraint::IncreasingX};
  std::int64_t compared = 0, with_fixed = 0, with_staircase = 0, turned = 0;
  for (int round = 0; round < 84; ++round) {
    SCOPED_TRACE(round);
    // Every third round takes the next rule in turn: round 0 none, 3 the x movements, 6 the
    // increasing x, 9 none again. These rounds use direction 0, the frame in which the x rules are
    // checked.
    const UnloadingConstraint rule = round % 3 == 0 ? rules[(round / 3) % 3] : UnloadingConstraint::None;
    const Instance in = random_instance(rng, round, rule);
    // Declared before the scheme and the plain rules because both get a pointer into it through
    // the parameters, and it must outlive them.
    std::optional<Solution> fixed;
    if (round % 4 == 2 || round % 6 == 1) fixed.emplace(fixed_items(rng, in));
    Scheme::Parameters sp;
    sp.direction = rule == UnloadingConstraint::None ? round % 3 : 0;
    sp.staircase = round % 2 == 1;
    sp.group_mode = round % 2;
    sp.fixed_solution = fixed ? &*fixed : nullptr;
    Scheme s(in, sp);
    PlainInsertions plain(s, in, sp);
    for (int walk = 0; walk < 3; ++walk) {
      auto node = s.root();
      while (!s.leaf(node)) {
        const auto want = plain.of(*node);
        // The scheme reuses one list, so `got` has to be compared before the scheme is asked about
        // anything else.
        const auto& got = s.insertions(node);
        expect_same(got, want);
        if (::testing::Test::HasFatalFailure()) return;
        ++compared;
        with_fixed += sp.fixed_solution != nullptr;
        with_staircase += sp.staircase;
        for (const auto& ins : want) turned += ins.rotate;
        const auto kids = s.children(node);
        // A node that is not a leaf may still have no place for any item left; the walk ends
        // there.
        if (kids.empty()) break;
        node = kids[rng() % kids.size()];
      }
    }
  }
  // The walks went deep and met fixed items, staircases and turned items, not only plain bins.
  EXPECT_GT(compared, 2000);
  // Guards against a test that passes without meeting the cases: a changed generator or seed could
  // leave them out unnoticed.
  EXPECT_GT(with_fixed, 500);
  EXPECT_GT(with_staircase, 1000);
  EXPECT_GT(turned, 5000);
}

// The placements within a bin refuse an unloading rule of the other axis instead of ignoring it.
TEST(BranchingScheme, InsertionsRefuseAnUnloadingRuleOfTheOtherAxis) {
  std::mt19937_64 rng(11);
  const Instance in = random_instance(rng, 3, UnloadingConstraint::OnlyYMovements);
  Scheme::Parameters sp;
  sp.direction = 0;
  Scheme s(in, sp);
  // The rule is checked for placements within a bin, so the node needs one open. A hand-made
  // insertion puts item 0 in the corner of the first bin, without asking the scheme for the root's
  // list.
  const auto node = std::make_shared<Scheme::Node>(s.child_tmp(s.root(), Scheme::Insertion{0, false, 1, 0, 0, 0}));
  EXPECT_THROW(s.insertions(node), std::logic_error);
}

// The list of one node is written over the entries of the node asked before, and grows or is
// cut to its size: nodes asked in random order, after nodes of longer and shorter lists, with
// and without defects, must get the placements of the rules and the front hints a scheme asked
// of that node alone gives.
TEST(BranchingScheme, InsertionsDoNotDependOnTheNodeAskedBefore) {
  std::mt19937_64 rng(7703);
  std::int64_t compared = 0, after_longer = 0, after_shorter = 0;
  for (int round = 0; round < 42; ++round) {
    SCOPED_TRACE(round);
    const UnloadingConstraint rule = round % 3 == 0 ? UnloadingConstraint::OnlyXMovements : UnloadingConstraint::None;
    const Instance in = random_instance(rng, round, rule);
    Scheme::Parameters sp;
    sp.direction = rule == UnloadingConstraint::None ? round % 3 : 0;
    sp.staircase = round % 4 == 1;
    Scheme s(in, sp);
    PlainInsertions plain(s, in, sp);
    std::vector<Scheme::NodePtr> nodes;
    for (int walk = 0; walk < 2; ++walk) {
      auto node = s.root();
      while (!s.leaf(node)) {
        nodes.push_back(node);
        const auto kids = s.children(node);
        if (kids.empty()) break;
        node = kids[rng() % kids.size()];
      }
    }
    // Shuffling mixes nodes of different depth, so long lists follow short ones and the reverse;
    // in walk order the sizes would change more evenly.
    std::shuffle(nodes.begin(), nodes.end(), rng);
    std::size_t last = 0;
    for (const auto& node : nodes) {
      // A fresh scheme has no earlier list to leave anything behind, so its front hints serve as
      // the reference for the shared scheme's.
      Scheme alone(in, sp);
      const std::vector<Scheme::Insertion> want = alone.insertions(node);
      const auto& got = s.insertions(node);
      expect_same(got, plain.of(*node));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k].front_below, want[k].front_below) << k;
      if (::testing::Test::HasFatalFailure()) return;
      ++compared;
      // `last` is the size of the list that was overwritten; these counts show that both cutting
      // and growing took place.
      after_longer += last > got.size();
      after_shorter += last < got.size();
      last = got.size();
    }
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(after_longer, 100);
  EXPECT_GT(after_shorter, 100);
}

// Compares the front band by band, then the copies and the totals. Doubles are compared exactly:
// with or without a hint the child must come from the same arithmetic. The nodes' ids are left
// out.
void expect_same_child(const Scheme::Node& got, const Scheme::Node& want) {
  ASSERT_EQ(got.front.size(), want.front.size());
  for (std::size_t i = 0; i < want.front.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.front[i].item_type_id, want.front[i].item_type_id);
    EXPECT_EQ(got.front[i].xs, want.front[i].xs);
    EXPECT_EQ(got.front[i].xe, want.front[i].xe);
    EXPECT_EQ(got.front[i].xe_dominance, want.front[i].xe_dominance);
    EXPECT_EQ(got.front[i].ys, want.front[i].ys);
    EXPECT_EQ(got.front[i].ye, want.front[i].ye);
  }
  EXPECT_EQ(got.item_copies, want.item_copies);
  EXPECT_EQ(got.number_of_bins, want.number_of_bins);
  EXPECT_EQ(got.waste, want.waste);
  EXPECT_EQ(got.current_area, want.current_area);
  EXPECT_EQ(got.load_area, want.load_area);
  EXPECT_EQ(got.xe_max, want.xe_max);
  EXPECT_EQ(got.ye_max, want.ye_max);
  EXPECT_EQ(got.xs_max, want.xs_max);
  EXPECT_EQ(got.profit, want.profit);
  EXPECT_EQ(got.leftover_value, want.leftover_value);
  // Both the same number or both not one (0/0 of a guide).
  EXPECT_TRUE(got.guide == want.guide || (got.guide != got.guide && want.guide != want.guide));
}

// An insertion made within a bin tells the child where it splits the parent's front; the child
// must be the one the insertion makes without that hint, and a wrong hint must be refused.
// Over random walks with defects, staircases, fixed items and every guide.
TEST(BranchingScheme, FrontHintsGiveTheChildrenOfPlainInsertions) {
  std::mt19937_64 rng(5101);
  std::int64_t hinted = 0, beside_several = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const Instance in = random_instance(rng, round, UnloadingConstraint::None);
    std::optional<Solution> fixed;
    if (round % 5 == 2) fixed.emplace(fixed_items(rng, in));
    Scheme::Parameters sp;
    sp.direction = round % 3;
    sp.staircase = round % 2 == 1;
    sp.guide_id = static_cast<std::int16_t>(round % 7);
    sp.fixed_solution = fixed ? &*fixed : nullptr;
    Scheme s(in, sp);
    for (int walk = 0; walk < 3; ++walk) {
      auto node = s.root();
      while (!s.leaf(node)) {
        // A copy, so the loop does not depend on the scheme's own list while children are built
        // from its entries.
        const std::vector<Scheme::Insertion> list = s.insertions(node);
        for (std::size_t k = 0; k < list.size(); ++k) {
          SCOPED_TRACE(k);
          const Scheme::Insertion& ins = list[k];
          Scheme::Insertion plain = ins;
          plain.front_below = Scheme::Insertion::kNoFrontHint;
          Scheme::Insertion wrong = ins;
          // Any index from 0 to one past the front's size: with 3 bands, 0 to 4. It covers hints
          // beyond the front and is now and then the right one by chance, which must give the same
          // child too.
          wrong.front_below = static_cast<std::uint32_t>(rng() % (node->front.size() + 2));
          const Scheme::Node want = s.child_tmp(node, plain);
          expect_same_child(s.child_tmp(node, ins), want);
          expect_same_child(s.child_tmp(node, wrong), want);
          if (::testing::Test::HasFatalFailure()) return;
          if (ins.front_below != Scheme::Insertion::kNoFrontHint) {
            ++hinted;
            // More than one band beside the item: the split's upper end is searched too.
            std::size_t beside = 0;
            const Length h = ins.rotate ? in.item_type(ins.item_type_id).x : in.item_type(ins.item_type_id).y;
            const Length w = ins.rotate ? in.item_type(ins.item_type_id).y : in.item_type(ins.item_type_id).x;
            // The insertion's y is in the bin's frame but the sizes come from the original
            // instance, so in a transposed bin the item's width is its extent along y: an unturned
            // 8 by 3 item takes 3 in direction 0 and 8 in direction 1.
            const Length ys = ins.y, ye = ins.y + (node->direction == 0 ? h : w);
            for (const auto& b : node->front) beside += b.ye > ys && b.ys < ye;
            beside_several += beside > 1;
          }
        }
        const auto kids = s.children(node);
        if (kids.empty()) break;
        node = kids[rng() % kids.size()];
      }
    }
  }
  // The hints were met often, and so were items beside several bands.
  EXPECT_GT(hinted, 5000);
  EXPECT_GT(beside_several, 1000);
}

// A bin of many defects: every placement on top of a defect looks at all of them, so a node's
// insertions read the stop as they go, in a new bin and in the bin alike. A stop that never says
// stop is asked there and changes nothing; one that says stop leaves the node it stops with no
// children, after one question.
TEST(BranchingScheme, InsertionsOverManyDefectsReadTheStop) {
  InstanceBuilder ib;
  ib.set_objective(Objective::BinPackingWithLeftovers);
  const BinTypeId bt = ib.add_bin_type(1200, 1200);
  ib.set_bin_type_copies(bt, 1);
  constexpr int kDefects = 900;  // 30 rows of 30, each with room for an item above it
  // Column d % 30 and row d / 30 at a pitch of 40: defect 31 lies at (40, 40). The last ones end
  // at 1180, and the gaps of 20 leave room for the item either way up.
  for (int d = 0; d < kDefects; ++d) ib.add_defect(bt, (d % 30) * 40, (d / 30) * 40, 20, 20);
  const ItemTypeId item = ib.add_item_type(8, 6, false);
  ib.set_item_type_copies(item, 4);
  ib.set_item_type_profit(item, 1);
  const Instance in = ib.build();

  // The children found in each expansion and the questions asked: `asked` runs over both,
  // `asked_in_new_bin` is its value after the root alone.
  struct Expanded {
    std::size_t new_bin = 0, in_bin = 0;
    int asked_in_new_bin = 0, asked = 0;
  };
  // The children of the root (a new bin) and of its first child (in the bin), under a stop that
  // says stop from its `say_stop_from`th question on.
  const auto expand = [&](int say_stop_from) {
    // Each call has its own scheme, so no steps counted in an earlier run shift the moment of the
    // first question.
    Scheme s(in, Scheme::Parameters{});
    Expanded e;
    s.set_stop([&e, say_stop_from] { return ++e.asked >= say_stop_from; });
    const auto kids = s.children(s.root());
    e.new_bin = kids.size();
    e.asked_in_new_bin = e.asked;
    // If the root was stopped there is no child to expand, and `in_bin` stays 0.
    if (!kids.empty()) e.in_bin = s.children(kids.front()).size();
    return e;
  };
  Scheme plain(in, Scheme::Parameters{});
  const auto plain_kids = plain.children(plain.root());
  ASSERT_GT(plain_kids.size(), 2u);  // placements on top of defects besides the corner's
  const std::size_t plain_in_bin = plain.children(plain_kids.front()).size();
  ASSERT_GT(plain_in_bin, 2u);

  const Expanded never = expand(std::numeric_limits<int>::max());
  EXPECT_EQ(never.new_bin, plain_kids.size());
  EXPECT_EQ(never.in_bin, plain_in_bin);
  // Each expansion tries every defect, each try looking at all 900: a question at least every
  // ⌈4096 / 900⌉ tries.
  const int looks = static_cast<int>(platform::kStepsPerLook);
  // With 4096 steps per look this is 900 / 5 = 180 questions: five tries of 900 steps each are the
  // first to reach 4096.
  const int per_expansion = kDefects / ((looks + kDefects - 1) / kDefects);
  EXPECT_GE(never.asked_in_new_bin, per_expansion);
  // The difference leaves the questions of the second expansion alone, so a stop read only in new
  // bins would fail here.
  EXPECT_GE(never.asked - never.asked_in_new_bin, per_expansion);

  const Expanded at_once = expand(1);
  EXPECT_EQ(at_once.new_bin, 0u);
  EXPECT_EQ(at_once.asked, 1);

  // The first question after those of the root says stop: the root keeps all its children, while
  // the expansion within the bin ends at its first question and gives none.
  const Expanded in_the_bin = expand(never.asked_in_new_bin + 1);
  EXPECT_EQ(in_the_bin.new_bin, plain_kids.size());
  EXPECT_EQ(in_the_bin.in_bin, 0u);
  EXPECT_EQ(in_the_bin.asked, never.asked_in_new_bin + 1);
}

}  // namespace
