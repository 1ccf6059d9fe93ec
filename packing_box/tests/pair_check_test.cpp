// The pair tests of the result check, in both their forms (the pairwise one of small containers
// and the sweeps of large ones) and with the choice between them left to the check, against the
// plain pairwise form kept here: every box against every later box for an overlap, every box
// against every box for its contacts, the union of the contacts by vertical strips. Random and
// adversarial layouts (touching faces, equal boxes, stacked columns, many boxes on one floor,
// crossing strips, one late overlap), each in several list orders, under every support rule and
// with the support test on and off, must give the same texts in the same order and the same
// verdict; so must whole results whose containers lie on both sides of the choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/pair_check.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validate.hpp"
#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace box_test {
namespace {

using Boxes = std::vector<SpaceBox>;

// ---- the plain pairwise form ---------------------------------------------------------------------

std::uint64_t plain_union_area(const std::vector<ContactRect>& rects) {
  if (rects.empty()) return 0;
  std::vector<std::uint64_t> xs;
  for (const auto& r : rects) {
    xs.push_back(r.xl);
    xs.push_back(r.xh);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  platform::u128 area = 0;
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    const std::uint64_t xa = xs[k], xb = xs[k + 1];
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const auto& r : rects) {
      if (r.xl <= xa && r.xh >= xb) spans.emplace_back(r.yl, r.yh);
    }
    std::sort(spans.begin(), spans.end());
    std::uint64_t reached = 0, covered = 0;
    for (const auto& [lo, hi] : spans) {
      const std::uint64_t from = std::max(lo, reached);
      if (hi > from) covered += hi - from;
      reached = std::max(reached, hi);
    }
    area += platform::u128(covered) * (xb - xa);
  }
  return platform::sat_u64(area);
}

std::string plain_one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Appends the texts; true when an overlap ended the tests.
bool plain_container_pairs(const Boxes& boxes, const SupportPolicy& support, bool check_support,
                           const std::string& id, std::uint64_t copy, std::vector<std::string>& errors) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const SpaceBox& a = boxes[i];
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const SpaceBox& b = boxes[j];
      if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1 && a.z0 < b.z1 && b.z0 < a.z1) {
        errors.emplace_back("Positive-volume overlap");
        return true;
      }
    }
    if (!check_support || support.mode == SupportMode::none || a.z0 == 0) continue;
    std::vector<ContactRect> contacts;
    for (const auto& o : boxes) {
      if (o.z1 != a.z0) continue;
      const std::uint64_t xl = std::max(a.x0, o.x0), xh = std::min(a.x1, o.x1);
      const std::uint64_t yl = std::max(a.y0, o.y0), yh = std::min(a.y1, o.y1);
      if (xl < xh && yl < yh) contacts.push_back({xl, xh, yl, yh});
    }
    const std::uint64_t area = plain_union_area(contacts);
    const std::uint64_t base = (a.x1 - a.x0) * (a.y1 - a.y0);
    if (support.mode == SupportMode::full_base) {
      if (area < base) errors.emplace_back("Item base is not fully supported");
      continue;
    }
    const std::uint8_t p = support.minimum_area_percent;
    const bool centre = support_center_inside_contact_hull(a.x0, a.y0, a.x1, a.y1, contacts);
    if (!(centre && platform::u128(area) * 100 >= platform::u128(p) * base)) {
      const double share = static_cast<double>(area) * 100.0 / static_cast<double>(base);
      errors.push_back("Container " + id + " copy " + std::to_string(copy + 1) + ", box at (" + std::to_string(a.x0) +
                       "," + std::to_string(a.y0) + "," + std::to_string(a.z0) + "): support " +
                       plain_one_decimal(share) + "% (minimum " + std::to_string(p) +
                       "%), center inside support polygon: " + (centre ? "true" : "false"));
    }
  }
  return false;
}

// ---- layouts ---------------------------------------------------------------------------------------

SpaceBox box_at(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t dx, std::uint64_t dy, std::uint64_t dz) {
  return {x, y, z, x + dx, y + dy, z + dz};
}

// Boxes of sides 1..`side` anywhere in a cube of `extent`: many touch, many overlap.
Boxes soup(std::mt19937_64& rng, std::size_t n, std::uint64_t extent, std::uint64_t side) {
  Boxes out;
  for (std::size_t i = 0; i < n; ++i) {
    auto any = [&](std::uint64_t k) { return rng() % k; };
    out.push_back(box_at(any(extent), any(extent), any(extent), 1 + any(side), 1 + any(side), 1 + any(side)));
  }
  return out;
}

// A grid of equal boxes that touch face to face.
Boxes grid(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::uint64_t dx, std::uint64_t dy, std::uint64_t dz) {
  Boxes out;
  for (std::uint64_t z = 0; z < nz; ++z)
    for (std::uint64_t y = 0; y < ny; ++y)
      for (std::uint64_t x = 0; x < nx; ++x) out.push_back(box_at(x * dx, y * dy, z * dz, dx, dy, dz));
  return out;
}

// Columns of boxes stacked exactly, of random heights; some boxes overhang the one below.
Boxes columns(std::mt19937_64& rng, std::uint64_t count, std::uint64_t height) {
  Boxes out;
  for (std::uint64_t c = 0; c < count; ++c) {
    std::uint64_t z = 0;
    for (std::uint64_t k = 0; k < height; ++k) {
      const std::uint64_t dz = 1 + rng() % 4, shift = rng() % 4 == 0 ? rng() % 3 : 0;
      out.push_back(box_at(c * 10 + shift, 0, z, 6, 6, dz));
      z += dz;
    }
  }
  return out;
}

// Boxes of several heights on one floor, with boxes of partial bases above the cracks.
Boxes floor_with_tops(std::mt19937_64& rng, std::uint64_t nx, std::uint64_t ny) {
  Boxes out;
  for (std::uint64_t y = 0; y < ny; ++y)
    for (std::uint64_t x = 0; x < nx; ++x) out.push_back(box_at(x * 4, y * 4, 0, 4, 4, 2 + (x + y) % 2));
  for (std::uint64_t y = 0; y + 1 < ny; y += 2)
    for (std::uint64_t x = 0; x + 1 < nx; x += 2) out.push_back(box_at(x * 4 + 2, y * 4 + rng() % 3, 3, 4, 4, 2));
  return out;
}

// Strips along x, and on them strips along y: every upper strip rests on every lower one.
Boxes crossing_strips(std::uint64_t n) {
  Boxes out;
  for (std::uint64_t k = 0; k < n; ++k) out.push_back(box_at(0, 2 * k, 0, 2 * n, 2, 1));
  for (std::uint64_t k = 0; k < n; ++k) out.push_back(box_at(2 * k, 0, 1, 2, 2 * n - (k % 3 == 0 ? 1 : 0), 1));
  return out;
}

struct Case {
  std::string name;
  Boxes boxes;
};

std::vector<Case> layouts() {
  std::mt19937_64 rng(20240611);
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one raised box", {box_at(0, 0, 3, 2, 2, 2)}});
  for (int k = 0; k < 12; ++k) {
    cases.push_back({"dense soup " + std::to_string(k), soup(rng, 6 + k, 6, 3)});
    cases.push_back({"sparse soup " + std::to_string(k), soup(rng, 40 + 10 * k, 60, 8)});
  }
  cases.push_back({"touching grid", grid(6, 5, 4, 3, 2, 5)});
  Boxes late = grid(8, 8, 3, 2, 2, 2);
  late.push_back(box_at(1, 1, 1, 2, 2, 2));  // the last box overlaps eight others
  cases.push_back({"late overlap", late});
  for (int k = 0; k < 8; ++k) {
    // A few overlaps far apart in a large valid grid: the first box of any of them is found, not
    // merely one of them.
    Boxes sparse = grid(12, 10, 4, 3, 3, 2);
    for (int m = 0; m < 1 + k % 4; ++m) {
      SpaceBox& b = sparse[rng() % sparse.size()];
      const std::uint64_t dx = 1 + rng() % 2;
      b.x0 += dx;
      b.x1 += dx;
    }
    cases.push_back({"sparse overlaps " + std::to_string(k), sparse});
  }
  // An overlap at the grid's low corner, which the sweeps meet first, and one at its high corner,
  // whose boxes come first in the list.
  Boxes layers = grid(12, 10, 4, 3, 3, 2);
  std::reverse(layers.begin(), layers.end());
  for (const std::size_t k : {std::size_t{1}, layers.size() - 1}) {
    layers[k].x0 += 1;
    layers[k].x1 += 1;
  }
  cases.push_back({"overlaps in two layers", layers});
  // The same on one floor, each overlap inside a row of boxes that meet in x and z.
  Boxes rows = grid(24, 24, 1, 3, 3, 2);
  std::reverse(rows.begin(), rows.end());
  rows[1].y0 -= 1, rows[1].y1 -= 1;
  rows.back().y0 += 1, rows.back().y1 += 1;
  cases.push_back({"overlaps in two rows", rows});
  for (int k = 0; k < 8; ++k) {
    Boxes floor = grid(24, 24, 1, 3, 3, 2);
    std::shuffle(floor.begin(), floor.end(), rng);
    for (int m = 0; m < 2 + k % 3; ++m) {
      SpaceBox& b = floor[rng() % floor.size()];
      if (b.y0 > 0) b.y0 -= 1, b.y1 -= 1;
    }
    cases.push_back({"overlaps on one floor " + std::to_string(k), floor});
  }
  Boxes equal = grid(5, 5, 2, 3, 3, 3);
  for (int k = 0; k < 4; ++k) equal.insert(equal.begin() + 7 * k + 3, equal[17]);  // equal boxes
  cases.push_back({"equal boxes", equal});
  cases.push_back({"same box many times", Boxes(30, box_at(2, 2, 2, 3, 3, 3))});
  cases.push_back({"stacked columns", columns(rng, 6, 40)});
  cases.push_back({"one tall column", columns(rng, 1, 300)});
  cases.push_back({"floor with tops", floor_with_tops(rng, 14, 12)});
  cases.push_back({"many on one floor", grid(30, 20, 1, 3, 3, 2)});
  cases.push_back({"crossing strips", crossing_strips(25)});
  Boxes floating = grid(4, 4, 1, 5, 5, 5);
  for (auto& b : floating) b.z0 += 1, b.z1 += 1;  // nothing under them
  cases.push_back({"floating", floating});
  // Half a base on one box: the centre on the contact's edge.
  cases.push_back({"half base", {box_at(0, 0, 0, 10, 5, 4), box_at(0, 0, 4, 10, 10, 3), box_at(0, 5, 0, 10, 5, 3)}});
  return cases;
}

const SupportPolicy kRules[] = {{SupportMode::full_base, 0},     {SupportMode::none, 0},
                                {SupportMode::partial_base, 50}, {SupportMode::partial_base, 80},
                                {SupportMode::partial_base, 100}};

TEST(PairCheck, AgreesWithThePairwiseForm) {
  std::mt19937_64 rng(7);
  PairCheck chosen;
  PairCheck swept(PairCheck::kContactBatch, 0);
  PairCheck batched(3, 0);  // contacts of one height held three at a time
  PairCheck pairwise(PairCheck::kContactBatch, std::size_t{1} << 20);
  std::size_t overlaps = 0, support_texts = 0;
  for (const Case& c : layouts()) {
    Boxes boxes = c.boxes;
    for (int order = 0; order < 4; ++order) {
      if (order == 1) std::reverse(boxes.begin(), boxes.end());
      if (order >= 2) std::shuffle(boxes.begin(), boxes.end(), rng);
      for (const SupportPolicy& rule : kRules) {
        for (const bool check_support : {true, false}) {
          if (!check_support && rule.mode != SupportMode::full_base) continue;  // the rule is not read
          SCOPED_TRACE(c.name + ", order " + std::to_string(order) + ", rule " +
                       std::to_string(static_cast<int>(rule.mode)) + "/" + std::to_string(rule.minimum_area_percent) +
                       (check_support ? "" : ", no support test"));
          std::vector<std::string> plain;
          const bool overlap = plain_container_pairs(boxes, rule, check_support, "C-1", 4, plain);
          for (PairCheck* check : {&chosen, &swept, &batched, &pairwise}) {
            std::vector<std::string> got;
            CheckLook never(nullptr);
            const PairVerdict verdict = check->run(boxes, rule, check_support, "C-1", 4, got, never);
            EXPECT_EQ(verdict, overlap ? PairVerdict::overlap : PairVerdict::clear);
            EXPECT_EQ(got, plain);
          }
          overlaps += overlap ? 1 : 0;
          support_texts += plain.size() - (overlap ? 1 : 0);
        }
      }
    }
  }
  // The layouts reach both kinds of finding often.
  EXPECT_GT(overlaps, 200u);
  EXPECT_GT(support_texts, 1000u);
}

TEST(PairCheck, UnionAreaAgreesWithStrips) {
  std::mt19937_64 rng(3);
  UnionScratch scratch;
  for (int k = 0; k < 400; ++k) {
    std::vector<ContactRect> rects;
    const std::size_t n = static_cast<std::size_t>(rng() % 12);
    const std::uint64_t extent = 2 + rng() % 30;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t xl = rng() % extent, yl = rng() % extent;
      rects.push_back({xl, xl + 1 + rng() % extent, yl, yl + 1 + rng() % extent});
    }
    SCOPED_TRACE(k);
    EXPECT_EQ(contact_union_area(rects, scratch), plain_union_area(rects));
  }
  // Coordinates near the container limit and one rectangle inside another.
  const std::vector<ContactRect> nested = {{0, 20000, 0, 20000}, {5, 7, 5, 9}, {19999, 20000, 0, 1}};
  EXPECT_EQ(contact_union_area(nested, scratch), 400'000'000u);
}

// Whole results of several containers, of sizes on both sides of the check's choice of form
// (one box, just below, at and just above `kPairwiseBoxes`, several times it), each with raised
// boxes that fail the support rule and some with an overlap: the texts are the plain form's,
// container by container, up to and including the first overlap, whose container ends the check.
TEST(PairCheck, ResultsOfSmallAndLargeContainersAgreeWithThePairwiseForm) {
  constexpr std::size_t kAt = PairCheck::kPairwiseBoxes;
  struct Table {
    std::string name;
    std::vector<std::size_t> sizes;  // boxes per container, in result order
    std::vector<bool> overlaps;      // per container: its last box overlaps the one in the middle
  };
  const std::vector<Table> table = {
      {"small only", {1, 5, kAt - 1, kAt}, {false, false, false, false}},
      {"large only", {kAt + 1, 3 * kAt}, {false, false}},
      {"small then large", {kAt, kAt + 1, 2, 4 * kAt}, {false, false, false, false}},
      {"overlap in a small one", {kAt + 1, kAt, kAt + 1}, {false, true, false}},
      {"overlap in a large one", {3, kAt + 1, kAt}, {false, true, false}},
      {"overlaps in both", {kAt, kAt + 1}, {true, true}},
  };
  std::mt19937_64 rng(29);
  for (const Table& t : table) {
    for (const SupportPolicy& rule : kRules) {
      SCOPED_TRACE(t.name + ", rule " + std::to_string(static_cast<int>(rule.mode)) + "/" +
                   std::to_string(rule.minimum_area_percent));
      BoxProject p = two_box_order(std::nullopt);
      p.support = rule;
      p.items.clear();
      p.containers = {container_type("c", {1000, 1000, 1000}, t.sizes.size(), 1000, 1'000'000'000)};
      std::vector<PackedContainer> packed;
      std::vector<std::string> plain;
      bool ended = false;
      std::uint64_t boxes_used = 0, overlaps_used = 0;
      for (std::size_t k = 0; k < t.sizes.size(); ++k) {
        // Columns of boxes on a 5 × 5 floor, raised boxes overhanging the one below by a twentieth or
        // by half, a few at a column's top floating.
        Boxes boxes;
        for (std::size_t i = 0; i < t.sizes[k]; ++i) {
          const std::uint64_t col = i % 25, level = i / 25;
          const bool top = i + 25 >= t.sizes[k];
          const std::uint64_t lift = level > 0 && top && rng() % 7 == 0 ? 3 : 0;
          const std::uint64_t roll = rng() % 10, shift = level == 0 ? 0 : roll == 0 ? 40 : roll < 3 ? 4 : 0;
          boxes.push_back(box_at(col % 5 * 130 + shift, col / 5 * 130, level * 40 + lift, 80, 80, 40));
        }
        if (t.overlaps[k]) {
          const SpaceBox& mid = boxes[boxes.size() / 2];
          boxes.back() = box_at(mid.x0 + 10, mid.y0, mid.z0, 50, 50, 50);
        }
        PackedContainer pc{"c", k, {}};
        for (const SpaceBox& b : boxes) {
          const bool column = b.x1 - b.x0 == 80;
          pc.placements.push_back({{column ? "b" : "o", column ? boxes_used++ : overlaps_used++}, BoxOrientation::xyz, {b.x0, b.y0, b.z0}});
        }
        packed.push_back(std::move(pc));
        if (!ended) ended = plain_container_pairs(boxes, rule, true, "c", k, plain);
      }
      p.items = {box_type("b", {80, 80, 40}, boxes_used, 1), box_type("o", {50, 50, 50}, std::max<std::uint64_t>(overlaps_used, 1), 1)};
      std::vector<ItemRef> unplaced;
      if (overlaps_used == 0) unplaced.push_back({"o", 0});
      const BoxResult r = assemble_box_result(p, packed, unplaced, "x");
      EXPECT_EQ(r.validation.errors, plain);
      const bool any_overlap = std::find(t.overlaps.begin(), t.overlaps.end(), true) != t.overlaps.end();
      EXPECT_EQ(ended, any_overlap);
      if (rule.mode != SupportMode::none) {
        EXPECT_GT(plain.size(), any_overlap ? 1u : 0u);  // support texts too
      }
    }
  }
}

// The whole check of one container: the texts of the pair tests are its only texts when the rest
// of the result is sound, so it agrees with the pairwise form too.
TEST(PairCheck, ResultCheckAgreesWithThePairwiseForm) {
  std::mt19937_64 rng(11);
  for (int k = 0; k < 40; ++k) {
    const Boxes boxes = k % 2 == 0 ? soup(rng, 30, 12, 4) : floor_with_tops(rng, 6, 6);
    BoxProject p = two_box_order(std::nullopt);
    p.support = kRules[static_cast<std::size_t>(k) % 5];
    p.items.clear();
    PackedContainer pc{"c", 0, {}};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const SpaceBox& b = boxes[i];
      p.items.push_back(box_type("b" + std::to_string(i), {b.x1 - b.x0, b.y1 - b.y0, b.z1 - b.z0}, 1, 1));
      pc.placements.push_back({{"b" + std::to_string(i), 0}, BoxOrientation::xyz, {b.x0, b.y0, b.z0}});
    }
    SCOPED_TRACE(k);
    const BoxResult r = assemble_box_result(p, {pc}, {}, "x");
    std::vector<std::string> plain;
    plain_container_pairs(boxes, p.support, true, "c", 0, plain);
    EXPECT_EQ(r.validation.errors, plain);
    EXPECT_EQ(r.validation.valid, plain.empty());
  }
}

}  // namespace
}  // namespace box_test
