// The working-set estimate refuses orders whose part copies or whose outlines' geometry need more
// than the polygon solvers allow, naming the part and the field.
#include <gtest/gtest.h>

#include <cmath>

#include "../../platform/tests/storage_support/scoped_env.hpp"
#include "core_fixture.hpp"
#include "estimate_orders.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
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
    EXPECT_EQ(irregular_copy_refusals(project, c.allowance), c.refusals);
  }
  // The joined text of this process, whose copies are allowed 1024 MiB whatever the machine.
  const auto huge = project_with({stock("S", 1000, 1000)}, {part("P", rect(10, 10), 4294967295u), part("Q", rect(5, 5), 4294967295u)});
  EXPECT_EQ(irregular_working_set_refusal(huge, IrregularLatticeBuild::built),
            "part P quantity 4294967295 needs an estimated 8421376 MiB working set; the polygon solvers allow 1024 MiB; "
            "part Q quantity 4294967295 needs an estimated 8421376 MiB working set; the polygon solvers allow 1024 MiB");
  EXPECT_EQ(irregular_part_working_set(part("P", rect(10, 10), 7)), 7u * 2056);
}

// The copies are allowed 1024 MiB whatever the geometry's allowance, the machine's or the
// variable's.
TEST(WorkingSet, TheCopiesAreAllowed1024MiBWhateverTheGeometryIs) {
  const auto order = project_with({stock("S", 1000, 1000)}, {part("AB", rect(10, 10), 300000), part("CD", rect(10, 10), 300000)});
  const std::vector<std::string> refused{
      "total part quantity 600000 needs an estimated 1182 MiB working set; the polygon solvers allow 1024 MiB"};
  for (const auto lattice : {IrregularLatticeBuild::none, IrregularLatticeBuild::built}) {
    EXPECT_EQ(irregular_working_set_refusals(order, std::uint64_t{12} << 30, lattice), refused);
    EXPECT_EQ(irregular_working_set_refusals(order, kIrregularWorkingSetAllowance, lattice), refused);
  }
  const platform_test::ScopedEnv allowance(kIrregularMemoryVariable, "1048576");
  EXPECT_EQ(irregular_working_set_refusals(order, IrregularLatticeBuild::none), refused);
  // Within 1024 MiB, the variable's large allowance takes the geometry.
  const auto fewer = project_with({stock("S", 1000, 1000)}, {part("AB", rect(10, 10), 200000), part("CD", rect(10, 10), 200000)});
  EXPECT_TRUE(irregular_working_set_refusals(fewer, IrregularLatticeBuild::built).empty());
}

}  // namespace

namespace {

using namespace core_test;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A gear of `teeth` teeth, four vertices each (root, tip, tip, root), tips at `outer`, roots 300
// further in, around (c, c).
std::vector<Point> gear(std::int64_t teeth, std::int64_t outer, std::int64_t c) {
  std::vector<Point> p;
  const double step = 2 * M_PI / static_cast<double>(teeth);
  for (std::int64_t k = 0; k < teeth; ++k) {
    const double radius[4] = {static_cast<double>(outer - 300), static_cast<double>(outer),
                              static_cast<double>(outer), static_cast<double>(outer - 300)};
    for (int q = 0; q < 4; ++q) {
      const double t = step * (static_cast<double>(k) + 0.25 * q);
      p.push_back({c + std::llround(radius[q] * std::cos(t)), c + std::llround(radius[q] * std::sin(t))});
    }
  }
  return p;
}

// A garment-like outline: `n` vertices on a wavy closed curve around (c, c), concave at the waves.
std::vector<Point> garment(std::int64_t n, std::int64_t r, std::int64_t c, int waves) {
  std::vector<Point> p;
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    const double rr = static_cast<double>(r) * (1 + 0.25 * std::sin(waves * t) + 0.1 * std::sin(7 * t));
    p.push_back({c + std::llround(rr * std::cos(t)), c + std::llround(rr * std::sin(t))});
  }
  return p;
}

const std::vector<std::int32_t> kQuarterTurns{0, 90000, 180000, 270000};

IrregularNestingProject one_outline(std::vector<Point> outline, std::uint32_t copies, std::uint64_t side) {
  return project_with({stock("S", side, side)}, {part("A", std::move(outline), copies, kQuarterTurns)});
}

// Eight garment-like part types of 120 to 330 vertices, a kerf of 2: `copies` of each, turned by
// `angles`.
IrregularNestingProject garments(std::uint32_t copies, std::vector<std::int32_t> angles) {
  std::vector<IrregularPartType> parts;
  for (int k = 0; k < 8; ++k)
    parts.push_back(part("G" + std::to_string(k), garment(120 + 30 * k, 400 + 40 * k, 1000, 3 + k % 3), copies, angles));
  auto p = project_with({stock("S", 4000, 2000)}, std::move(parts));
  p.kerf = 2;
  return p;
}

// The geometry estimate over the orders that showed the problem, at the allowance of the
// smallest machine this runs on (24 GiB: 12 GiB) and at the least allowance.
TEST(WorkingSet, CountsTheGeometryOfEveryOutlinePairAndLatticeBuild) {
  const std::uint64_t machine = *irregular_working_set_allowance(nullptr, 24 * kGiB);
  ASSERT_EQ(machine, 12 * kGiB);
  const auto refused = [](const char* id, int vertices, std::uint64_t mib, std::uint64_t allowance) {
    return "part " + std::string(id) + " outline vertices " + std::to_string(vertices) + " needs an estimated " +
           std::to_string(mib) + " MiB working set; the polygon solvers allow " + std::to_string(allowance >> 20) +
           " MiB";
  };
  nesting_irregular::IrregularRandomOptions generated;
  generated.preset = nesting_irregular::RandomFactoryPreset::medium;
  generated.seed = 3;
  generated.part_type_count = 32;
  auto medium = nesting_irregular::generate_random_irregular_project(generated);
  ASSERT_TRUE(medium);
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::uint64_t allowance;
    IrregularLatticeBuild lattice;
    std::vector<std::string> refusals;
  };
  constexpr auto built = IrregularLatticeBuild::built;
  constexpr auto decoded = IrregularLatticeBuild::none;
  const Case cases[] = {
      {"a convex 15,000-vertex outline x 4", one_outline(round_outline(15000, 400000000, 400000000, 400000000), 4, 800000000),
       machine, built, {}},
      // 16 orientation pairs of 15,000 x 15,000 translations (no spacing: one stencil offset) and
      // the largest once more: 61,200,002,176 bytes.
      {"comb 15,000 x 4", one_outline(comb(3750), 4, 75000), machine, built, {refused("A", 15000, 58365, machine)}},
      {"comb 15,000 x 8", one_outline(comb(3750), 8, 75000), machine, built, {refused("A", 15000, 58365, machine)}},
      // 17 copies or more: the lattice build, 2 KiB per vertex pair, on top.
      {"comb 4,000 x 20", one_outline(comb(1000), 20, 20000), machine, built, {refused("A", 4000, 35401, machine)}},
      {"comb 40,000 x 4", one_outline(comb(10000), 4, 200000), machine, built, {refused("A", 40000, 415040, machine)}},
      // 256 MB of pairs, 16 MB more for the largest and 2,048 MB of lattice build.
      {"gear 1,000 x 20", one_outline(gear(250, 4200, 4300), 20, 60000), machine, built, {}},
      {"gear 1,000 x 20 at the least allowance", one_outline(gear(250, 4200, 4300), 20, 60000),
       kIrregularWorkingSetAllowance, built, {refused("A", 1000, 2213, kIrregularWorkingSetAllowance)}},
      {"marquetry-like, 8 types x 3 in quarter turns", garments(3, kQuarterTurns), machine, built, {}},
      {"garment-like, 8 types x 12 in half turns", garments(12, {0, 180000}), machine, built, {}},
      {"garment-like, 8 types x 20 in half turns", garments(20, {0, 180000}), machine, built, {}},
      {"the generated medium order", *medium, machine, built, {}},
      // A decoder builds no lattice: the gear's 272 MB of pairs fit the least allowance, and the
      // comb 4,000 x 20's 4,352 MB of pairs the machine's but not the least.
      {"gear 1,000 x 20 decoded, at the least allowance", one_outline(gear(250, 4200, 4300), 20, 60000),
       kIrregularWorkingSetAllowance, decoded, {}},
      {"comb 4,000 x 20 decoded", one_outline(comb(1000), 20, 20000), machine, decoded, {}},
      {"comb 4,000 x 20 decoded, at the least allowance", one_outline(comb(1000), 20, 20000),
       kIrregularWorkingSetAllowance, decoded, {refused("A", 4000, 4151, kIrregularWorkingSetAllowance)}},
      // Under 17 copies the lattice changes nothing.
      {"comb 15,000 x 4 decoded", one_outline(comb(3750), 4, 75000), machine, decoded, {refused("A", 15000, 58365, machine)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(irregular_working_set_refusals(c.order, c.allowance, c.lattice), c.refusals);
  }
  // Part types that pass alone but not together are refused by their total.
  auto two = project_with({stock("S", 75000, 75000)},
                          {part("A", comb(1000), 1, kQuarterTurns), part("B", comb(1000), 1, kQuarterTurns)});
  EXPECT_EQ(irregular_part_geometry_working_set(two, 0, built), 0u);  // one copy never meets itself
  // Kept for the solve where that fits: A and B meet both ways in 16 orientation pairs each, of
  // 4,000 x 4,000 translations, and the largest pair once more: 2 x 16 lists of 16,000,008
  // translations and 16,000,008 x 16 bytes.
  const std::uint64_t mib = std::uint64_t{1} << 20;
  const std::uint64_t list = cached_pair_bytes(16000008), sorted = std::uint64_t{16000008} * 16;
  EXPECT_EQ(irregular_geometry_working_set(two, built, machine), 32 * list + sorted);
  EXPECT_EQ(irregular_geometry_cache_limit(two, machine), 32 * list);
  // Else held to what one decode meets: one copy each, the later placed beside the earlier one
  // way only, in its four orientations: 4 lists, which a solve may hold twice.
  EXPECT_EQ(irregular_geometry_working_set(two, built, 8000 * mib), 8 * list + sorted);
  EXPECT_EQ(irregular_geometry_cache_limit(two, 8000 * mib), 4 * list);
  EXPECT_TRUE(irregular_working_set_refusals(two, 8000 * mib, built).empty());
  EXPECT_EQ(irregular_working_set_refusals(two, 2000 * mib, built),
            std::vector<std::string>{"total part outline vertices 8000 needs an estimated 2198 MiB working set; "
                                     "the polygon solvers allow 2000 MiB"});
  // A spacing makes every vertex pair eight translations.
  two.kerf = 1;
  EXPECT_EQ(irregular_geometry_working_set(two, built, machine), 8 * cached_pair_bytes(128000008) + std::uint64_t{128000008} * 16);
  // The lattice build of a part type of 17 copies or more: 2 KiB per vertex pair of its outline.
  auto lattice = one_outline(comb(1000), 17, 20000);
  EXPECT_EQ(irregular_part_geometry_working_set(lattice, 0, built) - irregular_part_geometry_working_set(lattice, 0, decoded),
            std::uint64_t{2048} * 4000 * 4000);
  EXPECT_EQ(irregular_geometry_working_set(lattice, built, machine) - irregular_geometry_working_set(lattice, decoded, machine),
            std::uint64_t{2048} * 4000 * 4000);
}

// The local moves build contact lists for two convex outlines too, which no decode does: for a
// caller that runs them the estimate counts the largest such list (kept, and once more while it
// is sorted) beside the no-fit polygons, and the cache's limit holds it; a decode alone keeps
// the no-fit polygons, and its check refuses no order for a list it never builds.
TEST(WorkingSet, CountsTheLargestListOfTwoConvexOutlines) {
  const std::uint64_t machine = *irregular_working_set_allowance(nullptr, 24 * kGiB);
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::uint64_t no_fit_polygons;  // the counted bytes of those one decode meets
    std::uint64_t list_points;      // of the largest list of two convex outlines
  };
  // Two copies: the second's four orientations against the first's one, 600 vertices each (and
  // the spacing's four corners); 300 x 300 translations (x 8 with a spacing) and 8 more.
  auto two_types = estimate_orders::convex_rounds(300, 1);
  two_types.parts.push_back(part("B", round_outline(200, 400000000), 1, kQuarterTurns));
  const Case cases[] = {
      {"two copies of one outline", estimate_orders::convex_rounds(300, 2), 4 * cached_pair_bytes(600), 300 * 300 + 8},
      {"with a spacing", estimate_orders::convex_rounds(300, 2, 1), 4 * cached_pair_bytes(604), 300 * 300 * 8 + 8},
      {"one copy never meets itself", estimate_orders::convex_rounds(300, 1), 0, 0},
      // One copy each: the later placed beside the earlier, one way only.
      {"two types of one copy", two_types, 4 * cached_pair_bytes(500), 300 * 200 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : c.order.parts)
      ASSERT_TRUE(nesting_geometry::is_convex_points(std::get<PolygonGeometry>(p.geometry).outer));
    const std::uint64_t list = c.list_points == 0 ? 0 : cached_pair_bytes(c.list_points);
    EXPECT_EQ(irregular_geometry_cache_limit(c.order, machine), c.no_fit_polygons + list);
    EXPECT_EQ(irregular_geometry_working_set(c.order, IrregularLatticeBuild::none, machine),
              2 * c.no_fit_polygons + list + 16 * c.list_points);
    EXPECT_EQ(irregular_geometry_cache_limit(c.order, machine, IrregularLocalMoves::none), c.no_fit_polygons);
    EXPECT_EQ(irregular_geometry_working_set(c.order, IrregularLatticeBuild::none, machine, IrregularLocalMoves::none),
              2 * c.no_fit_polygons);
  }
  // 1.8 billion translations of two copies with a spacing: refused where the local moves run.
  const auto large = estimate_orders::convex_rounds(15000, 4, 1);
  EXPECT_EQ(irregular_working_set_refusals(large, machine, IrregularLatticeBuild::none),
            std::vector<std::string>{"part A outline vertices 15000 needs an estimated 54938 MiB working set; "
                                     "the polygon solvers allow 12288 MiB"});
  EXPECT_TRUE(irregular_working_set_refusals(large, machine, IrregularLatticeBuild::none, IrregularLocalMoves::none).empty());
}

// The allowance follows the machine (half its memory, at least 1024 MiB) unless the variable
// gives it; a variable that names none is its own refusal.
TEST(WorkingSet, TheAllowanceFollowsTheMachineUnlessTheVariableGivesIt) {
  struct Case {
    const char* text;
    std::uint64_t physical;
    std::expected<std::uint64_t, std::string> allowance;
  };
  const Case cases[] = {
      {nullptr, 24 * kGiB, 12 * kGiB},
      {nullptr, 64 * kGiB + 3, 32 * kGiB},
      {nullptr, kGiB, kIrregularWorkingSetAllowance},
      {nullptr, 0, kIrregularWorkingSetAllowance},
      {"2048", 24 * kGiB, 2 * kGiB},
      {"+1", 24 * kGiB, std::uint64_t{1} << 20},
      {"0", 24 * kGiB, std::unexpected("BRIVANE_POLYGON_MEMORY_MIB is outside the supported byte range")},
      {"12GB", 24 * kGiB, std::unexpected("BRIVANE_POLYGON_MEMORY_MIB must be a positive integer")},
      {"", 24 * kGiB, std::unexpected("BRIVANE_POLYGON_MEMORY_MIB must be a positive integer")},
      {"\xFF", 24 * kGiB, std::unexpected("BRIVANE_POLYGON_MEMORY_MIB is not valid text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    EXPECT_EQ(irregular_working_set_allowance(c.text, c.physical), c.allowance);
  }
  const platform_test::ScopedEnv bad(kIrregularMemoryVariable, "lots");
  EXPECT_EQ(irregular_working_set_refusal(simple_project(), IrregularLatticeBuild::none),
            "BRIVANE_POLYGON_MEMORY_MIB must be a positive integer");
  const platform_test::ScopedEnv small(kIrregularMemoryVariable, "1");
  EXPECT_EQ(irregular_working_set_refusal(one_outline(gear(250, 4200, 4300), 20, 60000), IrregularLatticeBuild::built),
            "part A outline vertices 1000 needs an estimated 2213 MiB working set; the polygon solvers allow 1 MiB");
}

}  // namespace

namespace {

using namespace core_test;

// What a cache holds after one complete decode of the order from its baseline order: its
// counted bytes, how many entries it let go, and the layout.
struct Decoded {
  std::uint64_t held = 0;
  std::uint64_t evictions = 0;
  std::uint64_t misses = 0;
  std::uint64_t largest = 0;     // the counted bytes of its largest entry
  std::uint64_t list_bytes = 0;  // of its contact lists
  std::size_t lists = 0;
  IrregularSolveResult result;
};

Decoded decode_once(const IrregularNestingProject& project, std::uint64_t candidates, std::uint64_t intersections,
                    std::optional<std::uint64_t> limit = std::nullopt) {
  Decoded d;
  auto prepared = prepare_irregular_project(project);
  if (!prepared) {
    ADD_FAILURE() << prepared.error().message();
    return d;
  }
  auto cache = compute_inner_fit_bounds(project, *prepared);
  if (!cache) {
    ADD_FAILURE() << cache.error().message();
    return d;
  }
  EXPECT_EQ(cache->byte_limit, irregular_geometry_cache_limit(project, IrregularLocalMoves::none));
  if (limit) cache->byte_limit = *limit;
  auto out = decode_irregular_order(project, *prepared, baseline_irregular_order(project, *prepared), candidates,
                                    intersections, *cache, platform::Stop{});
  if (!out) {
    ADD_FAILURE() << out.error().message();
    return d;
  }
  d.held = cache->held_bytes;
  d.evictions = cache->evictions;
  d.misses = cache->nfp_cache_misses + cache->contact_cache_misses;
  for (const auto& [key, n] : cache->no_fit_polygons)
    d.largest = std::max(d.largest, cached_pair_bytes(n->polygon.points.capacity()));
  for (const auto& [key, c] : cache->contacts) {
    d.largest = std::max(d.largest, cached_pair_bytes(c->translations.capacity()));
    d.list_bytes += cached_pair_bytes(c->translations.capacity());
  }
  d.lists = cache->contacts.size();
  d.result = std::move(out->result);
  return d;
}

// The estimate over the orders that showed what it must count, at the allowance of the smallest
// machine this runs on (24 GiB: 12 GiB) and of an 8 GiB one (4 GiB): accepted, or refused with its
// text; and where one complete decode is quick enough for a test, no less than what the decode's
// cache holds (its counted bytes, which it never had to let go) and at most five times that: an
// outline's four orientations all count where a decode may place every copy in one, and a solve
// keeps the no-fit polygons of its construction beside its search's. Distinct convex types decode
// at the selected baseline's budgets; the gears and combs at the refined solve's first-decode
// budgets for their copies (the baseline's budgets meet the same pairs: a gear's contact list
// fills any budget from its first placed part), since the 1,000-vertex gear takes half a minute
// at 20000.
TEST(WorkingSet, CoversWhatOneDecodeKeepsWithinAFactorOfFive) {
  const std::uint64_t machine = *irregular_working_set_allowance(nullptr, 24 * kGiB);
  const std::uint64_t small_machine = *irregular_working_set_allowance(nullptr, 8 * kGiB);
  ASSERT_EQ(small_machine, 4 * kGiB);
  const auto refused = [](int vertices, std::uint64_t mib, std::uint64_t allowance) {
    return std::vector<std::string>{"part A outline vertices " + std::to_string(vertices) + " needs an estimated " +
                                    std::to_string(mib) + " MiB working set; the polygon solvers allow " +
                                    std::to_string(allowance >> 20) + " MiB"};
  };
  struct Budgets {
    std::uint64_t candidates, intersections;
  };
  constexpr Budgets kSelected{kSelectedBaselineCandidateBudget, kSelectedBaselineIntersectionBudget};
  constexpr Budgets kMedium{4000, 750}, kLarge{128, 0};
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::vector<std::string> at_machine, at_small_machine;
    std::optional<Budgets> decode;  // none: too slow for a test
  };
  const auto refused_total = [](int vertices, std::uint64_t mib, std::uint64_t allowance) {
    return std::vector<std::string>{"total part outline vertices " + std::to_string(vertices) + " needs an estimated " +
                                    std::to_string(mib) + " MiB working set; the polygon solvers allow " +
                                    std::to_string(allowance >> 20) + " MiB"};
  };
  auto many = estimate_orders::many_copies();
  ASSERT_TRUE(many);
  const std::vector<std::string> none;
  const Case cases[] = {
      // 256 MiB of no-fit polygons (the cache's share; a decode meets about 20 million), twice.
      {"2,200 distinct convex types", estimate_orders::distinct_convex(2200), none, none, std::nullopt},
      {"4,000 distinct convex types", estimate_orders::distinct_convex(4000), none, none, std::nullopt},
      {"60 distinct convex types", estimate_orders::distinct_convex(60), none, none, kSelected},
      {"200 distinct convex types", estimate_orders::distinct_convex(200), none, none, kSelected},
      // 16 lists of a million translations and the largest once more: 260 MiB.
      {"gear 1,000 x 20", estimate_orders::gears(20), none, none, kMedium},
      {"gear 240 x 25", estimate_orders::gears(25, 60), none, none, kLarge},
      {"comb 400 x 6", estimate_orders::combs(400, 6), none, none, kMedium},
      {"comb 4,000 x 20", estimate_orders::combs(4000, 20), none, refused(4000, 4151, small_machine), std::nullopt},
      {"comb 6,800 x 4", estimate_orders::combs(6800, 4), none, refused(6800, 11995, small_machine), std::nullopt},
      {"comb 15,000 x 4", estimate_orders::combs(15000, 4), refused(15000, 58365, machine),
       refused(15000, 58365, small_machine), std::nullopt},
      {"480,000 copies of 32 generated types", *many, none, none, std::nullopt},
      // The local moves' list of two copies, 225 million translations (1.8 billion with a
      // spacing), kept and sorted through a second one.
      {"convex 15,000 x 4", estimate_orders::convex_rounds(15000, 4), none, refused(15000, 6872, small_machine),
       std::nullopt},
      {"convex 15,000 x 4 with a kerf", estimate_orders::convex_rounds(15000, 4, 1), refused(15000, 54938, machine),
       refused(15000, 54938, small_machine), std::nullopt},
      {"convex 5,000 x 4 with a kerf", estimate_orders::convex_rounds(5000, 4, 1), none,
       refused(5000, 6106, small_machine), std::nullopt},
      // Kept for the solve where that fits, else held to one decode's pairs: one copy each meets
      // the others one way only, four orientations against one.
      {"40 distinct concave types", estimate_orders::distinct_concave(40), none, none, kSelected},
      {"300 distinct concave types", estimate_orders::distinct_concave(300), none, none, std::nullopt},
      {"600 distinct concave types", estimate_orders::distinct_concave(600), none, refused_total(3600, 6965, small_machine),
       std::nullopt},
  };
  // No room beyond the least: each order's cache held to one decode's concave lists where that
  // is less than keeping them all.
  constexpr std::uint64_t kLeast = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(irregular_working_set_refusals(c.order, machine, IrregularLatticeBuild::none), c.at_machine);
    EXPECT_EQ(irregular_working_set_refusals(c.order, small_machine, IrregularLatticeBuild::none), c.at_small_machine);
    const std::uint64_t least = irregular_geometry_working_set(c.order, IrregularLatticeBuild::none, kLeast);
    EXPECT_LE(least, irregular_geometry_working_set(c.order, IrregularLatticeBuild::none, machine));
    if (!c.decode) continue;
    const Decoded d = decode_once(c.order, c.decode->candidates, c.decode->intersections,
                                  irregular_geometry_cache_limit(c.order, kLeast));
    EXPECT_EQ(d.evictions, 0u);
    EXPECT_GT(d.held, 0u);
    EXPECT_GE(least, d.held);
    EXPECT_LE(least, 5 * d.held);
  }
}

// A cache held to a limit lets its longest-held entries go and rebuilds them when asked again:
// it never holds more than the limit (or its one entry larger than the limit), and the decode
// places every part where the unbounded cache does.
TEST(WorkingSet, ACacheHeldToALimitRebuildsTheSameGeometry) {
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::uint64_t candidates, intersections;
    bool asks_again;  // whether a decode asks for a pair twice: one copy of each type never does
  };
  const Case cases[] = {
      {"60 distinct convex types", estimate_orders::distinct_convex(60), kSelectedBaselineCandidateBudget,
       kSelectedBaselineIntersectionBudget, false},
      {"comb 400 x 6", estimate_orders::combs(400, 6), 4000, 750, true},
      {"gear 240 x 25", estimate_orders::gears(25, 60), 128, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded whole = decode_once(c.order, c.candidates, c.intersections);
    ASSERT_EQ(whole.evictions, 0u);
    // A tenth of what the decode keeps; an entry's own size, so that one is kept at a time; none.
    for (const std::uint64_t limit : {whole.held / 10, whole.largest, std::uint64_t{0}}) {
      SCOPED_TRACE(limit);
      const Decoded held = decode_once(c.order, c.candidates, c.intersections, limit);
      EXPECT_GT(held.evictions, 0u);
      if (c.asks_again) EXPECT_GT(held.misses, whole.misses);
      EXPECT_LE(held.held, std::max(limit, held.largest));
      EXPECT_EQ(held.result.sheets, whole.result.sheets);
    }
  }
  // Room for every contact list and a tenth of the no-fit polygons: the no-fit polygons go, the
  // lists, slow to rebuild, stay.
  auto mixed = estimate_orders::distinct_convex(40);
  mixed.parts.push_back(part("A", comb(100), 3, estimate_orders::kQuarterTurns));
  const Decoded whole = decode_once(mixed, 4000, 750);
  ASSERT_GT(whole.lists, 0u);
  ASSERT_GT(whole.held, whole.list_bytes);
  const Decoded held = decode_once(mixed, 4000, 750, whole.list_bytes + (whole.held - whole.list_bytes) / 10);
  EXPECT_GT(held.evictions, 0u);
  EXPECT_EQ(held.lists, whole.lists);
  EXPECT_EQ(held.list_bytes, whole.list_bytes);
  EXPECT_EQ(held.result.sheets, whole.result.sheets);
}

}  // namespace
