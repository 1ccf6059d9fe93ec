// File: packing_box/support.hpp
//
// The base-support test: whether a box standing at a position is carried well enough by the
// boxes whose tops lie exactly at its base height, under an order's support rule. Pure integer
// geometry (exact 128-bit products), no masses.
//
//   std::vector<SpaceBox> placed = {{0, 0, 0, 100, 100, 50}};
//   check_box_support(SupportMode::full_base, 0, {0, 0, 50, 100, 100, 90}, placed);   // true
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "packing_box/model.hpp"

namespace packing_box {

// packing_box::SpaceBox: an axis-aligned block, lower corner (x0, y0, z0), upper (x1, y1, z1).
struct SpaceBox {
  std::uint64_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
  bool operator==(const SpaceBox&) const = default;
};

// packing_box::ContactRect: part of a base resting on a box top (x low, x high, y low, y high).
struct ContactRect {
  std::uint64_t xl = 0, xh = 0, yl = 0, yh = 0;
};

// packing_box::SupportScratch: reusable buffers of the test, so repeated tests allocate nothing.
struct SupportScratch {
  std::vector<ContactRect> contacts;
  std::vector<std::pair<__int128, __int128>> points;
  std::vector<std::pair<__int128, __int128>> hull;
};

// packing_box::UnionScratch: reusable buffers of `contact_union_area`.
struct UnionScratch {
  struct Edge {
    std::uint64_t x;
    std::uint32_t lo, hi;  // the edge's y extent as indexes into `ys`
    bool opens;
  };
  std::vector<std::uint64_t> ys;
  std::vector<Edge> edges;
  std::vector<std::uint32_t> cover;   // per node: edges that open over the node's whole span
  std::vector<std::uint64_t> length;  // per node: the covered length inside its span
};

// Whether `box` is supported among `placed` (boxes that are not supporters are ignored); the
// percent is read only for partial_base.
[[nodiscard]] bool check_box_support(SupportMode mode, std::uint8_t minimum_area_percent, const SpaceBox& box,
                                     std::span<const SpaceBox> placed, SupportScratch& scratch);
[[nodiscard]] bool check_box_support(SupportMode mode, std::uint8_t minimum_area_percent, const SpaceBox& box,
                                     std::span<const SpaceBox> placed);

// The exact area of the union of `contacts` (they may overlap each other): a sweep along x over
// a tree of the y spans, O(m log m) for m rectangles.
[[nodiscard]] std::uint64_t contact_union_area(std::span<const ContactRect> contacts, UnionScratch& scratch);

// Whether the centre of the base [x0, x1] × [y0, y1] lies strictly inside the convex hull of the
// corners of `contacts`.
[[nodiscard]] bool support_center_inside_contact_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                                                      std::uint64_t y1, std::span<const ContactRect> contacts,
                                                      SupportScratch& scratch);
[[nodiscard]] bool support_center_inside_contact_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                                                      std::uint64_t y1, std::span<const ContactRect> contacts);

}  // namespace packing_box
