// The shape booleans on small grid shapes (rectangles, rings and right triangles decoded from the
// input bytes): union, intersection and difference must not fail on valid shapes, their results
// must be valid, and their areas must satisfy inclusion-exclusion.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "treepacker/shape/boolean.hpp"

namespace {

using brivane_fuzz::require;
using brivane_fuzz::Stages;
using namespace shape;

enum Stage : std::size_t { kInput, kDecoded, kChecked };

// Five bytes per shape: kind, corner x, corner y, width, height (grid 0..15, sides 1..8).
std::vector<ShapeWithHoles> decode(const std::uint8_t* data, std::size_t size) {
  std::vector<ShapeWithHoles> out;
  // Trailing bytes short of a full five are ignored and decoding stops at four shapes: 12 bytes
  // give two shapes, and nothing past byte 20 matters.
  for (std::size_t at = 0; at + 5 <= size && out.size() < 4; at += 5) {
    const double x = data[at + 1] % 16;
    const double y = data[at + 2] % 16;
    // The added 1 keeps each side above zero, so no shape is degenerate: byte 7 gives 8, byte 8
    // wraps round to 1.
    const double w = 1 + data[at + 3] % 8;
    const double h = 1 + data[at + 4] % 8;
    switch (data[at] % 3) {
      case 0:
        out.push_back({build_polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}), {}});
        break;
      case 1: {
        // The hole lies 1 inside each side, so the ring grows by 2: with w = 1 it is 3 wide and
        // its hole still 1 wide.
        const double ww = w + 2;
        const double hh = h + 2;
        out.push_back({build_polygon({{x, y}, {x + ww, y}, {x + ww, y + hh}, {x, y + hh}}),
                       {build_polygon({{x + 1, y + 1}, {x + ww - 1, y + 1}, {x + ww - 1, y + hh - 1}, {x + 1, y + hh - 1}})}});
        break;
      }
      default:
        out.push_back({build_triangle({x, y}, {x + w, y}, {x, y + h}), {}});
        break;
    }
  }
  return out;
}

// A plain sum that counts overlaps twice, so a list whose shapes may overlap is united before it
// is measured.
double area(const std::vector<ShapeWithHoles>& shapes) {
  double a = 0;
  for (const ShapeWithHoles& s : shapes) a += s.compute_area();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kDecoded, "two shapes or more");
  s.name(kChecked, "checked");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  const std::vector<ShapeWithHoles> shapes = decode(data, size);
  if (shapes.size() < 2) return 0;
  Stages::get().reach(kDecoded);
  try {
    const std::vector<ShapeWithHoles> a{shapes[0]};
    const std::vector<ShapeWithHoles> b(shapes.begin() + 1, shapes.end());
    const double area_a = area(a);
    const double area_b = area(compute_union(b));
    const double u = area(compute_union(shapes));
    std::vector<ShapeWithHoles> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    const std::vector<ShapeWithHoles> b_united = compute_union(b);
    std::vector<ShapeWithHoles> pair = a;
    pair.insert(pair.end(), b_united.begin(), b_united.end());
    double i = 0;
    // The call takes one flat list, so A and B are its two operands only when B unites to a single
    // shape; otherwise i stays 0 and the check that uses it is skipped.
    if (b_united.size() == 1) i = area(compute_intersection(pair));
    const double d = area(compute_difference(a, b));
    for (const ShapeWithHoles& s : compute_union(shapes)) require(s.check(), "union result is valid");
    require(u <= area_a + area_b + 1e-9 && u + 1e-9 >= area_a, "union area bounds");
    require(d <= area_a + 1e-9 && d >= -1e-9, "difference area bounds");
    if (b_united.size() == 1) require(std::abs(u + i - area_a - area_b) <= 1e-6, "inclusion-exclusion");
    // Uses no intersection, so it also holds when B is in several pieces. For 4 by 4 squares at
    // (0, 0) and (2, 0), u = 24, i = 8 and d = 8: 24 + 8 - 16 - 16 = 0 above, 8 + (16 + 16 - 24) -
    // 16 = 0 here.
    require(std::abs(d + (area_a + area_b - u) - area_a) <= 1e-6, "difference plus overlap is the first shape");
  } catch (const std::exception& e) {
    // The shapes are valid by construction, so an exception counts as a failed check and its text
    // is passed on.
    require(false, "boolean operation threw on valid shapes", e.what());
  }
  Stages::get().reach(kChecked);
  return 0;
}
