// The base-support test and the exact centre-in-hull test of the partial rule.
#include "packing_box/support.hpp"

#include <algorithm>

#include "platform/int128.hpp"

namespace packing_box {
namespace {

using I = __int128;
using Point = std::pair<I, I>;

I cross(const Point& o, const Point& a, const Point& b) {
  return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

}  // namespace

bool support_center_inside_contact_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                        std::span<const ContactRect> contacts, SupportScratch& scratch) {
  auto& pts = scratch.points;
  pts.clear();
  for (const auto& c : contacts) {
    const I xl = I(c.xl) * 2, xh = I(c.xh) * 2, yl = I(c.yl) * 2, yh = I(c.yh) * 2;
    pts.push_back({xl, yl});
    pts.push_back({xl, yh});
    pts.push_back({xh, yl});
    pts.push_back({xh, yh});
  }
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return false;
  auto& hull = scratch.hull;
  hull.clear();
  // Monotone chain: lower hull, then upper hull, each without its last point.
  for (const auto& p : pts) {
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  const std::size_t lower = hull.size() + 1;
  for (std::size_t k = pts.size() - 1; k-- > 0;) {
    const auto& p = pts[k];
    while (hull.size() >= lower && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  hull.pop_back();
  if (hull.size() < 3) return false;
  const Point c{I(x0) + I(x1), I(y0) + I(y1)};
  for (std::size_t k = 0; k < hull.size(); ++k) {
    const auto& a = hull[k];
    const auto& b = hull[(k + 1) % hull.size()];
    if (cross(a, b, c) <= 0) return false;
  }
  return true;
}

bool support_center_inside_contact_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                        std::span<const ContactRect> contacts) {
  thread_local SupportScratch scratch;
  return support_center_inside_contact_hull(x0, y0, x1, y1, contacts, scratch);
}

bool check_box_support(SupportMode mode, std::uint8_t minimum_area_percent, const SpaceBox& box,
                       std::span<const SpaceBox> placed, SupportScratch& scratch) {
  if (mode == SupportMode::none) return true;
  if (box.z0 == 0) return true;
  auto& contacts = scratch.contacts;
  contacts.clear();
  platform::u128 area = 0;
  for (const auto& b : placed) {
    if (b.z1 != box.z0) continue;
    const std::uint64_t xl = std::max(box.x0, b.x0), xh = std::min(box.x1, b.x1);
    const std::uint64_t yl = std::max(box.y0, b.y0), yh = std::min(box.y1, b.y1);
    if (xl >= xh || yl >= yh) continue;
    contacts.push_back({xl, xh, yl, yh});
    area += platform::u128(xh - xl) * (yh - yl);
  }
  const platform::u128 base = platform::u128(box.x1 - box.x0) * (box.y1 - box.y0);
  if (mode == SupportMode::full_base) return area == base;
  if (area * 100 < platform::u128(minimum_area_percent) * base) return false;
  return support_center_inside_contact_hull(box.x0, box.y0, box.x1, box.y1, contacts, scratch);
}

bool check_box_support(SupportMode mode, std::uint8_t minimum_area_percent, const SpaceBox& box,
                       std::span<const SpaceBox> placed) {
  thread_local SupportScratch scratch;
  return check_box_support(mode, minimum_area_percent, box, placed, scratch);
}

}  // namespace packing_box
