// The decoder's sort of large point lists under its stop, shared by the contact builder and the
// candidate generation.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "nesting_geometry/polygon.hpp"
#include "platform/look.hpp"

namespace nesting_irregular::detail {

// Sorts `points` by x, then y, into the order std::sort gives them (platform::sort_looking),
// calling `look` while it works (none for `small` points or fewer, or without `look`) and
// returning false, the points partly sorted, at the first look that says stop. `merged` is the
// second list the merges go through.
bool sort_points_looking(std::vector<nesting_geometry::Point>& points, std::vector<nesting_geometry::Point>& merged,
                         std::size_t small, const std::function<bool()>& look);

}  // namespace nesting_irregular::detail
