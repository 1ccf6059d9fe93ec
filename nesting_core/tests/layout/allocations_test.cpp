// The checks and decoders run for every candidate layout: their allocations must not grow with
// the number of placements or part types. This program counts every allocation it makes.
#include <gtest/gtest.h>

#include "platform/testing/allocation_counter.hpp"


#include "nesting_core/decode.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"
#include "support.hpp"


namespace nesting_core {
namespace {

using platform::testing::allocations_of;

// n parts of `types` part types (50 × 50, n / types each) in a grid on one sheet, kerf 4, with
// its plans and metrics: a valid layout.
struct Grid {
  NestingProjectWire project;
  SolveResultWire result;
};

Grid grid(std::size_t n, std::size_t types) {
  Grid g;
  std::size_t side = 1;
  while (side * side < n) ++side;
  g.project = test::project({test::stock("S", side * 54, side * 54)}, {}, 4);
  for (std::size_t t = 0; t < types; ++t) {
    g.project.parts.push_back(test::part("G" + std::to_string(t), 50, 50, static_cast<std::uint32_t>(n / types)));
  }
  SheetLayout sheet = test::sheet_of(g.project.stock[0], 0, {});
  for (std::size_t i = 0; i < n; ++i) {
    sheet.placements.push_back(test::placed("G" + std::to_string(i % types) + "#" + std::to_string(i / types + 1),
                                            (i % side) * 54, (i / side) * 54, 50, 50));
  }
  g.result.project_id = g.project.id;
  g.result.sheets.push_back(std::move(sheet));
  g.result.cut_plans = compute_cut_plans(g.project, g.result.sheets);
  g.result.metrics = compute_solve_metrics(g.project, g.result.sheets, g.result.cut_plans);
  return g;
}

TEST(Allocations, ValidatorsDoNotAllocatePerPlacementOrPartType) {
  const Grid small = grid(100, 10);
  const Grid large = grid(400, 40);
  ASSERT_TRUE(validate_rectangle_layout(small.project, small.result).valid);
  ASSERT_TRUE(validate_rectangle_layout(large.project, large.result).valid);
  EXPECT_EQ(allocations_of([&] { (void)validate_rectangle_project(small.project); }),
            allocations_of([&] { (void)validate_rectangle_project(large.project); }));
  EXPECT_EQ(allocations_of([&] { (void)validate_rectangle_layout(small.project, small.result); }),
            allocations_of([&] { (void)validate_rectangle_layout(large.project, large.result); }));
}

TEST(Allocations, DecodersDoNotAllocatePerPart) {
  const Grid small = grid(100, 1);
  const Grid large = grid(400, 1);
  for (std::uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(int(mode));
    auto decode = [&](const Grid& g) {
      return allocations_of([&] { ASSERT_TRUE(decode_rectangle_layout(g.project, mode)); });
    };
    // Growing buffers add a few allocations; one per part would add 300.
    EXPECT_LT(decode(large) - decode(small), 60);
  }
}

}  // namespace
}  // namespace nesting_core
