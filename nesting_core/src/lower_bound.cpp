// Primary-objective lower bound.
#include "nesting_core/lower_bound.hpp"

#include <numeric>
#include <vector>

#include "nesting_core/stock.hpp"
#include "platform/int128.hpp"

namespace nesting_core {
namespace {

using platform::kU128Max;
using platform::u128;

// Adds with a ceiling: comparing `a` with the room left above `b` keeps the sum from wrapping, and
// a total that hits the ceiling no longer passes `fits64`.
u128 add128(u128 a, u128 b) { return a > kU128Max - b ? kU128Max : a + b; }
u128 mul128(u128 a, u128 b) {
  u128 r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kU128Max : r;
}
bool fits64(u128 v) { return (v >> 64) == 0; }
std::uint64_t low64(u128 v) { return fits64(v) ? static_cast<std::uint64_t>(v) : ~std::uint64_t{0}; }

}  // namespace

std::optional<PrimaryObjectiveLowerBound> compute_primary_lower_bound(const NestingProjectWire& project) {
  u128 area = 0;
  for (const auto& p : project.parts) {
    area = add128(area, mul128(mul128(p.width, p.height), p.quantity));
  }
  struct Usable {
    u128 area;
    u128 cost;
  };
  std::vector<Usable> usable;
  for (const auto& s : project.stock) {
    const auto size = usable_size(s);
    if (!size) continue;
    const u128 a = u128{size->width} * size->height;
    // A sheet without usable area is dropped here because both bounds below divide by one of these
    // areas.
    if (a == 0) continue;
    usable.push_back({a, s.cost_micros});
  }
  if (usable.empty()) return std::nullopt;
  u128 largest = 0;
  for (const auto& u : usable) largest = std::max(largest, u.area);
  Usable best = usable.front();
  for (std::size_t i = 1; i < usable.size(); ++i) {
    const Usable& q = usable[i];
    // Compares cost per area without dividing: q.cost / q.area < best.cost / best.area exactly
    // when q.cost * best.area < best.cost * q.area. On a tie the earlier sheet stays.
    u128 lhs = 0;
    if (__builtin_mul_overflow(q.cost, best.area, &lhs)) continue;  // never replaces
    u128 rhs = 0;
    if (__builtin_mul_overflow(best.cost, q.area, &rhs)) rhs = kU128Max;
    if (lhs < rhs) best = q;
  }
  std::uint64_t granularity = 0;
  for (const auto& s : project.stock) {
    // Since gcd(0, x) is x, the first nonzero cost starts the chain; costs 600 and 400 give 200.
    if (s.cost_micros != 0) granularity = std::gcd(granularity, s.cost_micros);
  }
  u128 cost = 0;
  const u128 ac = mul128(area, best.cost);
  // Rounds up: area 2500 on a best sheet of area 1000 and cost 300 gives (750000 + 999) / 1000 =
  // 750.
  if (ac != 0) cost = add128(ac, best.area - 1) / best.area;
  if (best.cost == 0 || granularity == 0) {
    cost = 0;
  } else {
    // A layout's cost is a sum of sheet costs, so it is a multiple of the granularity: 750 with
    // granularity 200 rises to 800.
    cost = mul128(add128(cost, granularity - 1) / granularity, granularity);
  }
  // Uses the largest sheet, not the cheapest per area, since no layout can need fewer sheets than
  // this: area 2500 on 1000 gives 3.
  const u128 sheets = area == 0 ? 0 : add128(area, largest - 1) / largest;
  PrimaryObjectiveLowerBound bound;
  bound.required_part_area = low64(area);
  bound.material_cost_micros = low64(cost);
  bound.used_sheet_count = low64(sheets);
  bound.cost_granularity_micros = granularity;
  bound.certifiable = fits64(area) && fits64(cost) && fits64(sheets);
  return bound;
}

}  // namespace nesting_core
