// Pinned values of the stable hashes this library exposes: a change to the hash code (or to the
// shared hash header) that alters them shows here.
#include <gtest/gtest.h>

#include <string>

#include "nesting_core/analysis.hpp"
#include "nesting_core/svg.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

TEST(StableHashes, FreeRegionIdsArePinned) {
  auto s = test::stock("S", 100, 60);
  const auto p = test::project({s}, {test::part("A", 30, 20, 2)});
  SolveResultWire r;
  r.project_id = "order-1";
  // Both sheets have the same stock and the same corner part; they differ in sheet index, stock
  // copy and instance id. The four pinned ids are all distinct.
  r.sheets = {test::sheet_of(s, 0, {placed("A#1", 0, 0, 30, 20)}), test::sheet_of(s, 1, {placed("A#2", 0, 0, 30, 20)}, 1)};
  const auto a = rectangle_insertion_analysis(p, r, {});
  ASSERT_GE(a.free_regions.size(), 2u);
  std::vector<std::uint64_t> ids;
  for (const auto& f : a.free_regions) ids.push_back(f.region_id);
  // Compared as a list, so the order of the regions is pinned along with their ids.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x24970edf0a385fd3ULL, 0x3ec660aee1b2883cULL, 0x4e0203d9612cbe1fULL, 0x98cde4e0adddb810ULL}));
}

TEST(StableHashes, PartColoursArePinned) {
  auto s = test::stock("S", 100, 60);
  // This type id has non-ASCII bytes and a '#' of its own, so the type in its instance id ends at
  // the last '#', not the first.
  const auto p = test::project({s}, {test::part("A", 30, 20), test::part("P\xc3\xa9#10", 10, 10)});
  SolveResultWire r;
  r.project_id = "order-1";
  r.sheets = {test::sheet_of(s, 0, {placed("A#1", 0, 0, 30, 20), placed("P\xc3\xa9#10#1", 40, 0, 10, 10)})};
  const std::string svg = render_rectangle_layout_svg(p, r);
  std::string hues;
  // Takes the text between "hsl(" and the next space, which is the hue. A further hsl colour
  // anywhere in the drawing would lengthen the list and fail the test.
  for (std::size_t at = svg.find("hsl("); at != std::string::npos; at = svg.find("hsl(", at + 1))
    hues += svg.substr(at + 4, svg.find(' ', at) - at - 4) + ";";
  EXPECT_EQ(hues, "228;13;");
}

}  // namespace
}  // namespace nesting_core
