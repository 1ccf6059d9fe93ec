// The random polygon order generator.
#include "nesting_irregular/random_factory.hpp"

#include <algorithm>

#include "nesting_irregular/prepared.hpp"

namespace nesting_irregular {
namespace {

// Builds a random nesting project from optional settings. Each setting missing from the options
// comes from a preset row, and most are then limited to a workable range. One seeded generator is
// drawn from in a fixed sequence for every part type, so adding, dropping or reordering a draw
// changes every project made from the same seed. The parts' areas add up along the way to a sheet
// estimate, which sets the stock quantity before the finished project is validated.
struct Preset {
  std::uint64_t width, height, types;
  std::uint32_t qmin, qmax;
  std::uint64_t min_size, max_size;
  std::uint8_t concave;
};

// The row is picked by casting the preset enum to int, so the rows must follow the enum's values
// and a new enumerator needs a row of its own.
constexpr Preset kPresets[] = {
    {800, 500, 4, 1, 3, 60, 180, 30},
    {1200, 800, 12, 3, 7, 100, 330, 45},
    {2000, 1200, 32, 6, 12, 150, 500, 55},
};

class Lcg {
 public:
  // The two halves of the seed are folded by xor, so seeds 1 and 1 << 32 start the same sequence.
  // Seeds with equal halves fold to zero and share the fixed start state.
  explicit Lcg(std::uint64_t seed) {
    state_ = static_cast<std::uint32_t>(seed >> 32) ^ static_cast<std::uint32_t>(seed);
    if (state_ == 0) state_ = 2654435769u;
  }
  // Unsigned wrap-around supplies the modulus of 2^32, so the state must stay a 32-bit unsigned
  // type for the sequence to hold.
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }

 private:
  std::uint32_t state_;
};

std::string two_digits(std::uint64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string RandomPolygonError::message() const {
  if (kind == RandomPolygonErrorKind::Overflow) return "random polygon generation overflowed";
  std::string out = "random polygon project is invalid: ";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) out += "; ";
    out += messages[i];
  }
  return out;
}

std::expected<IrregularNestingProject, RandomPolygonError> generate_random_irregular_project(
    const IrregularRandomOptions& o) {
  const RandomFactoryPreset preset = o.preset.value_or(RandomFactoryPreset::small);
  const Preset& pr = kPresets[static_cast<int>(preset)];
  const std::uint64_t width = o.stock_width ? std::clamp<std::uint64_t>(*o.stock_width, 200, 1000000) : pr.width;
  const std::uint64_t height = o.stock_height ? std::clamp<std::uint64_t>(*o.stock_height, 200, 1000000) : pr.height;
  const std::uint64_t s = std::min(width, height);
  // Part sides stay within three quarters of the shorter stock side, whichever way a part is
  // turned: a 800 by 500 sheet gives 375. As stock sides are at least 200, this is at least 150,
  // which keeps it above the floor of 10 used next.
  const std::uint64_t ceiling = 3 * s / 4;
  const std::uint64_t min_raw = o.minimum_part_size.value_or(pr.min_size);
  const std::uint64_t min_size = min_raw < 10 ? 10 : std::min(min_raw, ceiling);
  const std::uint64_t max_raw = o.maximum_part_size.value_or(pr.max_size);
  const std::uint64_t max_size = max_raw < min_size ? min_size : std::min(max_raw, std::max(ceiling, min_size));
  const std::uint32_t qmin_raw = o.quantity_min.value_or(pr.qmin);
  const std::uint32_t qmin = qmin_raw == 0 ? 1 : std::min<std::uint32_t>(qmin_raw, 20);
  const std::uint32_t qmax_raw = o.quantity_max.value_or(pr.qmax);
  // A maximum below the minimum is raised to it, so 1 <= qmin <= qmax <= 20 holds from here on.
  const std::uint32_t qmax = qmax_raw < qmin ? qmin : std::min<std::uint32_t>(qmax_raw, 20);
  // An explicit seed of 0 counts as no seed.
  const std::uint64_t seed = o.seed.value_or(0) == 0 ? kDefaultRandomSeed : *o.seed;
  const std::uint64_t types_raw = o.part_type_count.value_or(pr.types);
  const std::uint64_t types = types_raw == 0 ? 1 : std::min<std::uint64_t>(types_raw, 32);
  const std::uint8_t concave_percent = o.concave_percent ? std::min<std::uint8_t>(*o.concave_percent, 100) : pr.concave;

  Lcg rng(seed);
  IrregularNestingProject project;
  u128 total_area = 0;
  std::uint32_t total_quantity = 0;
  for (std::uint64_t j = 0; j < types; ++j) {
    std::int64_t W = static_cast<std::int64_t>(min_size), H = W;
    // Equal limits use up no draws, so the later draws of this part shift forward in the sequence.
    if (max_size > min_size) {
      const std::uint64_t n = max_size - min_size + 1;
      // Separate statements fix which draw becomes the width and which the height.
      const std::uint32_t a = rng.next();
      const std::uint32_t b = rng.next();
      W = static_cast<std::int64_t>(min_size + a % n);
      H = static_cast<std::int64_t>(min_size + b % n);
    }
    // The strict comparison makes 0 percent never concave and 100 percent always concave.
    const bool concave = rng.next() % 100 < concave_percent;
    const std::int64_t m = std::min(W, H);
    std::vector<Point> pts;
    if (concave) {
      // Odd j gives a U and even j an L, both with arms k thick. Since 3k is at most the shorter
      // side, the notch stays open: a 100 by 60 U has k = 20 and a notch 60 wide and 40 deep.
      const std::int64_t k = std::max<std::int64_t>(m / 3, 2);
      if (j % 2 == 1) {
        pts = {{0, 0}, {W, 0}, {W, H}, {W - k, H}, {W - k, k}, {k, k}, {k, H}, {0, H}};
      } else {
        pts = {{0, 0}, {W, 0}, {W, k}, {k, k}, {k, H}, {0, H}};
      }
    } else if (j % 3 == 0) {
      pts = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    } else if (j % 3 == 1) {
      // The edge at y = 0 loses g at both ends: 100 by 60 gives g = 12 and a short edge of 76.
      const std::int64_t g = std::max<std::int64_t>(m / 5, 1);
      pts = {{g, 0}, {W - g, 0}, {W, H}, {0, H}};
    } else {
      const std::int64_t e = std::max<std::int64_t>(m / 6, 1);
      pts = {{e, 0}, {W - e, 0}, {W, e}, {W, H - e}, {W - e, H}, {e, H}, {0, H - e}, {0, e}};
    }
    std::uint32_t quantity = qmin;
    if (qmax > qmin) quantity = qmin + rng.next() % (qmax - qmin + 1);
    const std::uint32_t r = rng.next();
    const std::uint32_t count = 2 + r % 3;
    IrregularPartType part;
    part.id = "part-" + two_digits(j + 1);
    part.label = std::string(concave ? "Concave" : "Convex") + " part " + two_digits(j + 1);
    part.quantity = quantity;
    part.order_id = "random-order-" + two_digits(j % 3 + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      part.allowed_orientations.push_back(OrientationSpec{static_cast<std::uint16_t>(i), static_cast<std::int32_t>(i * 90000)});
    }
    // The shoelace sum is twice the signed area. A 100 by 60 rectangle gives 12000, three copies
    // 36000, and halving with the odd unit rounded up adds 18000 to the total.
    i128 sum = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Point p = pts[i], q = pts[(i + 1) % pts.size()];
      sum += static_cast<i128>(p.x) * q.y - static_cast<i128>(q.x) * p.y;
    }
    const u128 doubled = static_cast<u128>(sum < 0 ? -sum : sum);
    const u128 product = (quantity != 0 && doubled > ~u128{0} / quantity) ? ~u128{0} : doubled * quantity;
    const u128 contribution = product / 2 + product % 2;
    total_area = total_area > ~u128{0} - contribution ? ~u128{0} : total_area + contribution;
    total_quantity = total_quantity > UINT32_MAX - quantity ? UINT32_MAX : total_quantity + quantity;
    // The points are moved out here, so the area has to be summed before this.
    part.geometry = PolygonGeometry{std::move(pts), {}};
    project.parts.push_back(std::move(part));
  }
  const std::uint64_t margin = s / 100;
  const u128 uw = width > 2 * margin ? width - 2 * margin : 0;
  const u128 uh = height > 2 * margin ? height - 2 * margin : 0;
  const u128 usable = uw * uh;
  u128 estimate = 0;
  if (usable != 0 && total_area != 0) {
    const u128 numerator = total_area > ~u128{0} / 5 ? ~u128{0} : total_area * 5;
    const u128 denominator = usable * 3;
    // Rounds up total area over 60 percent of the usable sheet area. With 387100 usable and 400000
    // of parts, 2000000 / 1161300 becomes 2 sheets.
    estimate = numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
  }
  // One sheet per copy is the upper limit and one sheet the lower. The two spare sheets are
  // included in the check below, so the later cast to 32 bits loses nothing.
  const u128 sheets = std::min<u128>(std::max<u128>(total_quantity, 1), std::max<u128>(estimate, 1));
  if (sheets + 2 > UINT32_MAX) return std::unexpected(RandomPolygonError{RandomPolygonErrorKind::Overflow, {}});

  project.id = "random-irregular-" + std::to_string(seed) + "-" + std::to_string(types);
  project.unit = "mm";
  project.kerf = 2;
  project.item_item_clearance = 2;
  project.item_boundary_clearance = s / 200;
  project.minimum_reusable_width = width / 5;
  project.minimum_reusable_height = height / 5;
  project.random_factory =
      IrregularRandomFactoryMetadata{preset, seed, types, qmin, qmax, concave_percent, min_size, max_size};
  StockSheetType stock;
  stock.id = "stock-" + std::to_string(width) + "x" + std::to_string(height);
  stock.width = width;
  stock.height = height;
  stock.available_quantity = static_cast<std::uint32_t>(sheets + 2);
  stock.cost_micros = 1000000;
  stock.margins = {margin, margin, margin, margin};
  project.stock.push_back(std::move(stock));
  auto report = validate_irregular_project(project);
  if (!report.valid) {
    return std::unexpected(RandomPolygonError{RandomPolygonErrorKind::InvalidProject, std::move(report.errors)});
  }
  return project;
}

}  // namespace nesting_irregular
