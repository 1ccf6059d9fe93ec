// The treepacker_irregular executable on generated orders, given the instance the runner writes
// (spacings widened by the guard where it applies, the source order member) and the runner's
// command line: every certificate it writes (each text it logs as it writes it, the last being
// the file it leaves) reads back onto the order as a valid layout, ranks above the one before under the runner's order and
// never below the contact decoder's baseline; its first certificate is that baseline. It ends by itself,
// exiting 0, within its work bound or its time limit, and refuses bad input with exit code 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "platform/int128.hpp"
#include "platform/json_value.hpp"
#include "platform/process.hpp"
#include "platform/testing/watched_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nesting_irregular;
using Clock = std::chrono::steady_clock;

using platform::testing::read_text_file;

// The runner's ranking of certificates: smaller is better.
auto runner_rank(const IrregularSolveResult& r, const IrregularPackingAnalysis& a) {
  return std::tuple{r.unplaced_part_ids.size(), r.metrics.material_cost_micros, r.metrics.used_sheet_count,
                    platform::kU128Max - a.waste.largest_reusable_rect_area_twice};
}

std::vector<std::string> profile_arguments(const char* queue, const char* iterations) {
  return {"--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size", queue,
          "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", queue,
          "--not-anytime-sequential-value-correction-number-of-iterations", iterations};
}

class TreePackerIrregularTest : public ::testing::Test {
 protected:

  struct Run {
    platform::ExitStatus status;
    bool ended_by_itself = false;
    std::vector<std::string> certificates;  // every text written, in order
    std::string error;
    std::uint64_t guard = 0;
  };
  // Runs the executable over `order` as the runner does, with `extra` after the common arguments
  // and the certificate log asked for; stopped after `limit` if it has not ended.
  Run run(const IrregularNestingProject& order, std::vector<std::string> extra, std::chrono::seconds limit) {
    Run out;
    auto instance = write_treepacker_irregular_instance(order);
    EXPECT_TRUE(instance.has_value());
    if (!instance) return out;
    out.guard = complete_treepacker_runner_instance(order, *instance);
    { std::ofstream(dir_ / "input.json") << platform::json_value_text(*instance); }
    const fs::path certificate = dir_ / "certificate.json";
    fs::remove(certificate);
    platform::ProcessCommand command;
    command.program = TREEPACKER_IRREGULAR_EXE;
    command.args = {"--input",         (dir_ / "input.json").string(), "--output", (dir_ / "output.json").string(),
                    "--certificate",   certificate.string(),           "--seed",   "42",
                    "--verbosity-level", "0"};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.stderr_stream = platform::ChildStream::file(dir_ / "error.log");
    auto watched = platform::testing::run_logging_writes(command, certificate, limit);
    EXPECT_TRUE(watched.has_value());
    if (!watched) return out;
    out.status = watched->status;
    out.ended_by_itself = watched->ended_by_itself;
    EXPECT_EQ(watched->log_error, "");
    // The log adds nothing the runner sees: its one file holds the last certificate written.
    if (watched->texts.empty()) {
      EXPECT_FALSE(fs::exists(certificate));
    } else {
      EXPECT_EQ(watched->final_text, watched->texts.back());
    }
    out.certificates = std::move(watched->texts);
    out.error = read_text_file(dir_ / "error.log");
    return out;
  }

  platform::testing::ScratchDirectory scratch_{"brivane-tpirr", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& dir_ = scratch_.path();
};

IrregularNestingProject generated(RandomFactoryPreset preset, std::uint64_t seed, std::uint64_t types,
                                  std::uint32_t qmax) {
  IrregularRandomOptions o;
  o.preset = preset;
  o.seed = seed;
  o.part_type_count = types;
  o.quantity_min = 1;
  o.quantity_max = qmax;
  auto p = generate_random_irregular_project(o);
  EXPECT_TRUE(p.has_value());
  return p ? *p : IrregularNestingProject{};
}

TEST_F(TreePackerIrregularTest, EveryCertificateIsValidImprovesAndStartsFromTheBaseline) {
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::uint64_t guard;  // the integer grid guard the runner adds to the instance's spacings
  };
  std::vector<Case> cases;
  {
    auto o = generated(RandomFactoryPreset::small, 5, 5, 3);
    o.minimum_reusable_width = o.minimum_reusable_height = 0;
    cases.push_back({"small order, no reusable size", o, 0});
  }
  {
    auto o = generated(RandomFactoryPreset::medium, 7, 8, 3);
    o.stock[0].cost_micros = 2500000;
    cases.push_back({"priced sheets", o, 0});
  }
  // The generator's orders have a smallest reusable size (a fifth of the sheet) that steers the
  // decoder, slanted edges and spacings: from 25 parts on the guard widens the instance.
  auto at_least_three = [](IrregularNestingProject o) {
    for (auto& part : o.parts) part.quantity = std::max<std::uint32_t>(part.quantity, 3);
    for (auto& sheet : o.stock) sheet.available_quantity.reset();  // supply for the new quantities
    return o;
  };
  cases.push_back({"medium order, guarded", at_least_three(generated(RandomFactoryPreset::medium, 1, 10, 4)), 2});
  cases.push_back({"about fifty parts, guarded", generated(RandomFactoryPreset::medium, 2, 16, 5), 2});
  {
    auto o = at_least_three(generated(RandomFactoryPreset::large, 4, 12, 4));
    o.kerf = 3;
    o.item_boundary_clearance = 5;
    o.stock[0].margins = {7, 4, 2, 9};
    cases.push_back({"large sheets with margins, guarded", o, 2});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& order = c.order;
    auto baseline = decode_irregular_baseline(order, 20000, 4000, {});
    ASSERT_TRUE(baseline.has_value()) << baseline.error().message();
    ASSERT_TRUE(baseline->result.unplaced_part_ids.empty());
    const auto baseline_rank = runner_rank(baseline->result, baseline->analysis);

    const Run r = run(order, profile_arguments("64", "4"), std::chrono::seconds(300));
    EXPECT_EQ(r.guard, c.guard);
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_TRUE(r.status.success()) << r.status.text() << " " << r.error;
    ASSERT_FALSE(r.certificates.empty());
    std::optional<std::remove_const_t<decltype(baseline_rank)>> before;
    for (std::size_t k = 0; k < r.certificates.size(); ++k) {
      auto value = platform::parse_json_value(r.certificates[k]);
      ASSERT_TRUE(value.has_value());
      auto read = read_treepacker_irregular_certificate(order, *value);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_TRUE(read->result.validation.valid);
      auto analysis = analyze_irregular_result(order, read->result);
      ASSERT_TRUE(analysis.has_value());
      const auto rank = runner_rank(read->result, *analysis);
      if (before) {
        EXPECT_LT(rank, *before) << "certificate " << k << " does not improve";
      }
      EXPECT_LE(rank, baseline_rank) << "certificate " << k << " is worse than the baseline";
      before = rank;
      if (k == 0) {
        // The baseline's own layout: the same parts, orientations and positions, sheet by sheet.
        EXPECT_EQ(rank, baseline_rank);
        ASSERT_EQ(read->result.sheets.size(), baseline->result.sheets.size());
        for (std::size_t s = 0; s < read->result.sheets.size(); ++s) {
          const auto& got = read->result.sheets[s].placements;
          const auto& want = baseline->result.sheets[s].placements;
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].part_type_id, want[i].part_type_id);
            EXPECT_EQ(got[i].orientation_id, want[i].orientation_id);
            EXPECT_EQ(got[i].translation, want[i].translation);
          }
        }
      }
    }
  }
}

TEST_F(TreePackerIrregularTest, ATimeLimitEndsAStrongRunWithALayout) {
  const auto order = generated(RandomFactoryPreset::medium, 3, 24, 7);
  std::vector<std::string> extra = profile_arguments("1024", "32");
  extra.insert(extra.end(), {"--time-limit", "1"});
  const Run r = run(order, extra, std::chrono::seconds(120));
  EXPECT_TRUE(r.ended_by_itself);
  EXPECT_TRUE(r.status.success()) << r.status.text() << " " << r.error;
  ASSERT_FALSE(r.certificates.empty());
  auto value = platform::parse_json_value(r.certificates.back());
  ASSERT_TRUE(value.has_value());
  auto read = read_treepacker_irregular_certificate(order, *value);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  const auto output = platform::parse_json_value(read_text_file(dir_ / "output.json"));
  ASSERT_TRUE(output.has_value());
}

TEST_F(TreePackerIrregularTest, ItsSearchesEndAtTheirByteBudgetAndTheRunStillEndsWithALayout) {
  // A budget of one byte ends every search at its first test, one of 64 KiB a few nodes in, and
  // the default (the share of the allowance) none on this order; each run ends by itself with a
  // valid layout that is never below the contact decoder's baseline, its first certificate.
  const auto order = generated(RandomFactoryPreset::medium, 3, 12, 3);
  const auto baseline = decode_irregular_baseline(order, kSelectedBaselineCandidateBudget,
                                                  kSelectedBaselineIntersectionBudget, platform::Stop{});
  ASSERT_TRUE(baseline.has_value());
  for (const char* budget : {"1", "65536", ""}) {
    SCOPED_TRACE(std::string("budget ") + budget);
    std::vector<std::string> extra = profile_arguments("64", "2");
    if (*budget != '\0') extra.insert(extra.end(), {"--search-memory-bytes", budget});
    const Run r = run(order, extra, std::chrono::seconds(120));
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_TRUE(r.status.success()) << r.status.text() << " " << r.error;
    ASSERT_FALSE(r.certificates.empty());
    auto value = platform::parse_json_value(r.certificates.back());
    ASSERT_TRUE(value.has_value());
    auto read = read_treepacker_irregular_certificate(order, *value);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(read->result.validation.valid);
    EXPECT_LE(read->result.metrics.used_sheet_count, baseline->result.metrics.used_sheet_count);
    const auto output = platform::parse_json_value(read_text_file(dir_ / "output.json"));
    ASSERT_TRUE(output.has_value());
    const auto stops = output->find("memory_budget_stops");
    ASSERT_NE(stops, output->end());
    if (*budget == '\0') {
      EXPECT_EQ(stops->get<std::uint64_t>(), 0u);
    } else {
      EXPECT_GT(stops->get<std::uint64_t>(), 0u);
    }
  }
}

TEST_F(TreePackerIrregularTest, BadInputIsRefusedWithExitCodeTwo) {
  const auto order = generated(RandomFactoryPreset::small, 1, 2, 1);
  const std::vector<std::vector<std::string>> bad = {
      {"--time-limit", "soon"},
      {"--optimization-mode", "sometimes"},
      {"--unknown-flag", "1"},
      {"--time-limit"},
  };
  for (const auto& extra : bad) {
    SCOPED_TRACE(extra.front());
    const Run r = run(order, extra, std::chrono::seconds(30));
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_FALSE(r.status.success());
    EXPECT_NE(r.status.text().find("2"), std::string::npos) << r.status.text();
    EXPECT_TRUE(r.certificates.empty());
    EXPECT_TRUE(r.error.starts_with("treepacker_irregular: ")) << r.error;
  }
}

}  // namespace
