// The box Random Factory.
#include "packing_box/random_factory.hpp"

#include <algorithm>
#include <string>

#include "packing_box/validate.hpp"
#include "platform/int128.hpp"
#include "platform/json.hpp"

namespace packing_box {
namespace {

// The largest integer up to which a double holds every whole number exactly.
constexpr std::uint64_t kMaxExact = (std::uint64_t{1} << 53) - 1;

// Knuth's MMIX linear congruential generator; a draw is the upper 32 bits modulo the range.
struct Draws {
  std::uint64_t s;
  // The multiply and add wrap modulo 2^64, which is the generator's own modulus. The low bits of
  // such a state repeat after short periods, hence the shift. `range` must not be zero.
  std::uint64_t draw(std::uint64_t range) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (s >> 32) % range;
  }
};

// A range of whole percents, both ends included.
struct Bounds {
  std::uint64_t lo, hi;
};

// Percent ranges of the container's x, y and z sides for type `i`. The mixed scenario cycles
// through four shapes, so types 0, 4 and 8 share one. Legacy sizes its boxes elsewhere and gets
// zeros here.
std::array<Bounds, 3> percent_bounds(RandomScenario scenario, std::uint64_t i) {
  switch (scenario) {
    case RandomScenario::mixed:
      switch (i % 4) {
        case 0: return {{{25, 50}, {25, 50}, {20, 50}}};
        case 1: return {{{25, 50}, {20, 50}, {8, 18}}};
        case 2: return {{{12, 25}, {12, 25}, {30, 65}}};
        default: return {{{12, 30}, {12, 30}, {12, 30}}};
      }
    case RandomScenario::repeated: return {{{15, 40}, {15, 40}, {15, 40}}};
    case RandomScenario::small_parcels: return {{{6, 18}, {8, 20}, {10, 28}}};
    case RandomScenario::legacy: break;
  }
  return {};
}

const std::vector<BoxOrientation>& all_orientations() {
  static const std::vector<BoxOrientation> all{BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx,
                                               BoxOrientation::yzx, BoxOrientation::xzy, BoxOrientation::zxy};
  return all;
}

}  // namespace

PackingResult<BoxProject> build_random_box_project(const RandomOptions& o) {
  const Dimensions& c = o.container;
  // The lower limit keeps the divisors and ranges derived from a side above zero: a side of 100
  // still gives a rounding step of 5 and a legacy range of 33.
  auto side_ok = [](std::uint64_t v) { return v >= 100 && v <= 20000; };
  if (o.item_count == 0 || o.item_count > kMaxExact || !side_ok(c.x) || !side_ok(c.y) || !side_ok(c.z)) {
    return packing_error(
        "Random Factory requires a positive exact integer box count and container dimensions of 100..20000 mm");
  }
  // One generator serves the whole project, so equal options repeat it exactly. Adding, dropping
  // or reordering a draw changes all that follow.
  Draws rng{static_cast<std::uint64_t>(o.seed) + 1};
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  ContainerType container{"container", c, 0, 1000000, 0};
  if (o.scenario == RandomScenario::legacy) {
    if (o.item_count > 128 || o.type_count) {
      return packing_error("Legacy factory supports at most 128 unique boxes; choose a new scenario");
    }
    for (std::uint64_t n = 1; n <= o.item_count; ++n) {
      BoxItem item;
      item.id = "box-" + std::to_string(n);
      item.label = "Box " + std::to_string(n);
      // For a side of 1000 this gives 200 to 532, so a legacy box is always smaller than its
      // container.
      item.dimensions.x = rng.draw(c.x / 3) + c.x / 5;
      item.dimensions.y = rng.draw(c.y / 3) + c.y / 5;
      item.dimensions.z = rng.draw(c.z / 3) + c.z / 5;
      item.weight_grams = rng.draw(5000) + 500;
      item.quantity = 1;
      item.orientations = all_orientations();
      p.items.push_back(std::move(item));
    }
    p.id = "packing-" + std::to_string(o.seed) + "-" + std::to_string(o.item_count);
    container.quantity = o.item_count;
    container.max_weight_grams = 100000000;
    p.entrance = o.entrance;
  } else {
    const std::uint64_t t = o.type_count ? *o.type_count : std::min<std::uint64_t>(o.item_count, 32);
    // Every type starts with one box, so more types than boxes would overshoot the count.
    if (t == 0 || t > 128 || t > o.item_count) {
      return packing_error("SKU count must be 1..128 and no larger than the box count");
    }
    for (std::uint64_t i = 0; i < t; ++i) {
      BoxItem item;
      item.id = "sku-" + std::to_string(i + 1);
      item.label = "SKU " + std::to_string(i + 1);
      const auto bounds = percent_bounds(o.scenario, i);
      const std::uint64_t sides[3] = {c.x, c.y, c.z};
      std::uint64_t d[3];
      for (int a = 0; a < 3; ++a) {
        const std::uint64_t pct = bounds[a].lo + rng.draw(bounds[a].hi - bounds[a].lo + 1);
        d[a] = pct * sides[a] / 100;
        if (o.scenario == RandomScenario::repeated) {
          // Rounding down to twentieths of the side makes sizes recur: with a side of 1000, 37%
          // gives 370, then 350. At 15% or more, at least three steps remain, never zero.
          const std::uint64_t step = sides[a] / 20;
          d[a] = d[a] / step * step;
        }
      }
      item.dimensions = {d[0], d[1], d[2]};
      // A fifth of a gram per cubic centimetre: 200 x 200 x 300 mm weighs 2400 g.
      item.weight_grams = std::max<std::uint64_t>(100, d[0] * d[1] * d[2] / 5000);
      item.quantity = 1;
      // In every scenario here, each fourth type gets only the two orientations that keep z last;
      // in the mixed one that is the tall shape.
      item.orientations =
          i % 4 == 2 ? std::vector<BoxOrientation>{BoxOrientation::xyz, BoxOrientation::yxz} : all_orientations();
      p.items.push_back(std::move(item));
    }
    const std::uint64_t extra = o.item_count - t;
    // Small remainders are dealt box by box; larger ones by weight, so the work follows the type
    // count rather than the box count.
    if (extra <= 4096) {
      for (std::uint64_t k = 0; k < extra; ++k) p.items[rng.draw(t)].quantity += 1;
    } else {
      std::vector<std::uint64_t> weights(t);
      platform::u128 total = 0;
      for (auto& w : weights) {
        w = rng.draw(51) + 75;
        total += w;
      }
      std::uint64_t handed = 0;
      for (std::uint64_t i = 0; i < t; ++i) {
        // Shares round down: 5000 extra boxes over weights 75, 100 and 125 give 1250, 1666 and
        // 2083, one short.
        const auto share = static_cast<std::uint64_t>(platform::u128(extra) * weights[i] / total);
        p.items[i].quantity += share;
        handed += share;
      }
      // Fewer than `t` boxes are left over, so no type gets more than one of them.
      for (std::uint64_t i = 0; handed < extra; i = (i + 1) % t, ++handed) p.items[i].quantity += 1;
    }
    const char* name = o.scenario == RandomScenario::mixed      ? "mixed"
                       : o.scenario == RandomScenario::repeated ? "repeated"
                                                                : "parcels";
    p.id = "packing-" + std::string(name) + "-" + std::to_string(o.seed) + "-" + std::to_string(o.item_count) + "-" +
           std::to_string(t);
    // A quarter of the box count, rounded up: 10 boxes get 3 containers.
    container.quantity = o.item_count / 4 + (o.item_count % 4 != 0 ? 1 : 0);
    const platform::u128 volume = platform::u128(c.x) * c.y * c.z / 1000;
    container.max_weight_grams =
        static_cast<std::uint64_t>(std::clamp<platform::u128>(volume, 1000, 1000000000));
    p.entrance = o.entrance ? o.entrance : std::optional<EntranceFace>(EntranceFace::x_max);
  }
  p.containers.push_back(container);
  const Validation v = validate_box_project(p);
  if (!v.valid) return packing_error(join_errors(v.errors));
  return p;
}

platform::JsonResult<RandomOptions> read_random_options_value(platform::JsonValue value) {
  return platform::read_json_value<RandomOptions>(std::move(value));
}
platform::JsonResult<RandomScenario> read_random_scenario_value(platform::JsonValue value) {
  return platform::read_json_value<RandomScenario>(std::move(value));
}

}  // namespace packing_box
