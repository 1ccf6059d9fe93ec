// The working-set estimate refuses orders whose part copies alone need more than the polygon
// solvers allow, naming the field.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nesting_irregular/working_set.hpp"

namespace {

using namespace core_test;

TEST(WorkingSet, RefusesOnlyPastTheAllowanceAndNamesTheField) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint32_t>> parts;
    std::uint64_t allowance;
    std::vector<std::string> refusals;
  };
  const std::uint64_t mib = std::uint64_t{1} << 20;
  const Case cases[] = {
      {"the largest quantity", {{"P", 4294967295u}}, kIrregularWorkingSetAllowance,
       {"part P quantity 4294967295 needs an estimated 8421376 MiB working set; the polygon solvers allow 1024 MiB"}},
      {"a small order", {{"P", 3}, {"Q", 40}}, kIrregularWorkingSetAllowance, {}},
      // 2056 bytes a copy of "P": an estimate equal to the allowance passes, one copy more does not.
      {"at the allowance", {{"P", 1020}}, 2056 * 1020, {}},
      {"one copy past it", {{"P", 1021}}, 2056 * 1020,
       {"part P quantity 1021 needs an estimated 3 MiB working set; the polygon solvers allow 1 MiB"}},
      {"each part alone", {{"AB", 300000}, {"CD", 300000}}, 1024 * mib,
       {"total part quantity 600000 needs an estimated 1182 MiB working set; the polygon solvers allow 1024 MiB"}},
      {"two parts past it", {{"A", 4000000}, {"B", 1}, {"C", 4000000}}, 1024 * mib,
       {"part A quantity 4000000 needs an estimated 7844 MiB working set; the polygon solvers allow 1024 MiB",
        "part C quantity 4000000 needs an estimated 7844 MiB working set; the polygon solvers allow 1024 MiB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IrregularPartType> parts;
    for (const auto& [id, quantity] : c.parts) parts.push_back(part(id, rect(10, 10), quantity));
    const auto project = project_with({stock("S", 1000, 1000)}, parts);
    EXPECT_EQ(irregular_working_set_refusals(project, c.allowance), c.refusals);
  }
  // The joined text of the default allowance.
  const auto huge = project_with({stock("S", 1000, 1000)}, {part("P", rect(10, 10), 4294967295u), part("Q", rect(5, 5), 4294967295u)});
  EXPECT_EQ(irregular_working_set_refusal(huge),
            "part P quantity 4294967295 needs an estimated 8421376 MiB working set; the polygon solvers allow 1024 MiB; "
            "part Q quantity 4294967295 needs an estimated 8421376 MiB working set; the polygon solvers allow 1024 MiB");
  EXPECT_EQ(irregular_part_working_set(part("P", rect(10, 10), 7)), 7u * 2056);
}

}  // namespace
