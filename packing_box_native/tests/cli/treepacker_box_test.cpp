// The treepacker_box executable on generated orders: it accepts the runner's command lines and
// files, every certificate it writes (each text it logs as it writes it, the last being the file
// it leaves) reads back as a packing of the order that passes the box result check, it ends by
// itself at its time limit or when its work is done, exiting 0, and it refuses bad input with
// exit code 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packing_box/external.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validate.hpp"
#include "platform/process.hpp"
#include "platform/testing/watched_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace packing_box;
using Clock = std::chrono::steady_clock;

using platform::testing::read_text_file;

// Each test gets its own scratch directory, named after the test. Calls of `run` within one test
// share it and overwrite each other's files.
class TreePackerBoxTest : public ::testing::Test {
 protected:

  // What one execution left behind. After a failed set-up step it comes back with no certificates,
  // which the tests then report themselves.
  struct Run {
    platform::ExitStatus status;
    // False when the watcher had to stop the process at the limit, which separates a hang from a
    // normal end.
    bool ended_by_itself = false;
    std::vector<std::string> certificates;  // every text written, in order
    std::string error;
  };
  // Runs the executable over `order` with `extra` after the common arguments and the certificate
  // log asked for; stopped after `limit` if it has not ended.
  Run run(const BoxProject& order, std::vector<std::string> extra, std::chrono::seconds limit) {
    Run out;
    auto files = write_treepacker_box_csv(order);
    EXPECT_TRUE(files.has_value());
    // EXPECT only records a failure, so this return keeps `files` from being dereferenced while
    // empty. The braces around the two streams below close both files before the process starts,
    // so it reads complete input.
    if (!files) return out;
    { std::ofstream(dir_ / "items.csv") << files->items; }
    { std::ofstream(dir_ / "bins.csv") << files->bins; }
    const fs::path certificate = dir_ / "certificate.csv";
    // A test may call `run` several times in one directory; a certificate left by the previous
    // call would be mistaken for this one's.
    fs::remove(certificate);
    platform::ProcessCommand command;
    command.program = TREEPACKER_BOX_EXE;
    // The objective follows the number of container types, not their quantity: one type is packed
    // with leftovers, two or more as variable-sized bins.
    command.args = {"--items", (dir_ / "items.csv").string(), "--bins", (dir_ / "bins.csv").string(), "--objective",
                    order.containers.size() == 1 ? "bin-packing-with-leftovers" : "variable-sized-bin-packing",
                    "--certificate", certificate.string(), "--verbosity-level", "0", "--memory-limit", "1024"};
    // The extra arguments come last, which lets a test end the command line on a flag that lacks
    // its value.
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.working_dir = dir_;
    command.stderr_stream = platform::ChildStream::file(dir_ / "error.log");
    auto watched = platform::testing::run_logging_writes(command, certificate, limit);
    // As above, the expectation alone would not stop the function from reading an absent result.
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
    // Moved only after the comparison with `final_text`, which still needs the last text.
    out.certificates = std::move(watched->texts);
    out.error = read_text_file(dir_ / "error.log");
    return out;
  }

  // Declared before `dir_`, which refers to the path inside it: members are initialised in
  // declaration order.
  platform::testing::ScratchDirectory scratch_{"brivane-tpbox", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& dir_ = scratch_.path();
};

// Runs four kinds of order in both optimization modes and puts every text written through the
// reader and the result check, not just the last one.
TEST_F(TreePackerBoxTest, EveryCertificateOfGeneratedOrdersPassesTheResultCheck) {
  struct Case {
    const char* name;
    RandomOptions options;
    std::vector<std::string> mode;
  };
  const Case cases[] = {
      {"legacy, anytime", {3, 24, {1200, 1000, 1000}, RandomScenario::legacy, std::nullopt, EntranceFace::x_max},
       {"--optimization-mode", "anytime", "--time-limit", "1", "--use-tree-search", "true"}},
      {"mixed, quick profile", {5, 40, {1500, 1200, 1200}, RandomScenario::mixed, 6, std::nullopt},
       {"--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size", "64",
        "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", "64",
        "--not-anytime-sequential-value-correction-number-of-iterations", "4",
        "--not-anytime-tree-search-maximal-spaces-queue-size", "8",
        "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size", "64",
        "--use-tree-search", "true"}},
      {"repeated, two container types", {7, 60, {1000, 800, 800}, RandomScenario::repeated, 3, EntranceFace::y_min},
       {"--optimization-mode", "anytime", "--time-limit", "1"}},
      {"small parcels", {11, 80, {1200, 800, 600}, RandomScenario::small_parcels, std::nullopt, std::nullopt},
       {"--optimization-mode", "anytime", "--time-limit", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = build_random_box_project(c.options);
    ASSERT_TRUE(order.has_value()) << order.error().message();
    // The case name is what triggers the second container type, so renaming that case would
    // quietly drop it. With two types in the order, `run` also switches to the variable-sized
    // objective.
    if (std::string(c.name).find("two container") != std::string::npos) {
      // Half the first type's cost plus one: 1000001 becomes 500001, and even a cost of 0 would
      // give 1, so the second type is never free.
      order->containers.push_back(ContainerType{"second", {1400, 900, 900}, 2, order->containers[0].cost_micros / 2 + 1,
                                                order->containers[0].max_weight_grams});
    }
    // Checked after the order has been changed, so a later failure points at the executable and
    // not at the input.
    ASSERT_TRUE(validate_box_project(*order).valid);
    // The 60 seconds are only a guard against a hang; the anytime cases ask the executable itself
    // to finish after 1 second.
    const Run r = run(*order, c.mode, std::chrono::seconds(60));
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_TRUE(r.status.success()) << r.status.text() << " " << r.error;
    // Without a certificate the loop below would check nothing.
    ASSERT_FALSE(r.certificates.empty());
    // Starts at 0, so the first text passes the comparison whatever it packs; the check after the
    // loop demands that at least one box was packed in the end.
    std::uint64_t packed = 0;
    for (const auto& text : r.certificates) {
      auto result = read_treepacker_box_certificate(*order, text);
      ASSERT_TRUE(result.has_value()) << result.error().message() << "\n" << text;
      EXPECT_TRUE(validate_box_result(*order, *result, false).valid);
      // Each rewrite is at least as full as the one before.
      EXPECT_GE(result->metrics.packed_items, packed);
      packed = result->metrics.packed_items;
    }
    EXPECT_GT(packed, 0u);
  }
}

// The runner's first keys (smaller is better): more boxes, more volume, lower cost, fewer
// containers, less unused volume.
auto runner_keys(const BoxResult& r) {
  const auto& m = r.metrics;
  // The complement reverses the order of the two values where more is better: 10 boxes rank before
  // 9 because ~10 is less than ~9. Tuples compare from the left, so volume matters only when the
  // box counts are equal, and cost only when both are.
  return std::tuple{~m.packed_items, ~m.packed_volume, m.cost_micros, m.used_containers, m.unused_volume};
}

// Stricter than the previous test: each text has to beat the one before it on `runner_keys`, and
// every packing is checked under the support rule its case sets.
TEST_F(TreePackerBoxTest, SingleContainerOrdersPackUnderTheirRuleAndEveryRewriteImproves) {
  // No time limit here: the small queue sizes and the iteration count bound the work, so the
  // executable has to end because it is done.
  const std::vector<std::string> quick = {
      "--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size", "64",
      "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", "64",
      "--not-anytime-sequential-value-correction-number-of-iterations", "4",
      "--not-anytime-tree-search-maximal-spaces-queue-size", "8",
      "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size", "64",
      "--use-tree-search", "true"};
  const std::vector<std::string> anytime = {"--optimization-mode", "anytime", "--time-limit", "2", "--use-tree-search",
                                            "true"};
  struct Case {
    const char* name;
    RandomOptions options;
    std::optional<std::uint64_t> containers;  // none: the generator's count
    SupportPolicy support;
    // Points at one of the two lists above, which outlive the cases; the lists are shared, not
    // copied into each case.
    const std::vector<std::string>* mode;
  };
  const Case cases[] = {
      {"mixed, one container, quick", {21, 300, {2400, 1200, 1200}, RandomScenario::mixed, 12, EntranceFace::x_max}, 1,
       {SupportMode::full_base, 0}, &quick},
      {"parcels, one container, anytime", {22, 400, {1200, 1000, 1000}, RandomScenario::small_parcels, 8, std::nullopt},
       1, {SupportMode::full_base, 0}, &anytime},
      {"repeated, enough containers, quick", {23, 60, {1000, 800, 800}, RandomScenario::repeated, 4, EntranceFace::y_min},
       std::nullopt, {SupportMode::full_base, 0}, &quick},
      {"legacy, partial base", {24, 30, {1200, 1000, 1000}, RandomScenario::legacy, std::nullopt, std::nullopt}, 2,
       {SupportMode::partial_base, 80}, &anytime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = build_random_box_project(c.options);
    ASSERT_TRUE(order.has_value()) << order.error().message();
    // Without a value the generated quantity stays; a value of 1 forces the search to choose which
    // boxes to leave out if they do not all fit.
    if (c.containers) order->containers[0].quantity = *c.containers;
    // Set before the validation and the run, so the order that is written, read back and checked
    // carries the same rule.
    order->support = c.support;
    ASSERT_TRUE(validate_box_project(*order).valid);
    const Run r = run(*order, *c.mode, std::chrono::seconds(120));
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_TRUE(r.status.success()) << r.status.text() << " " << r.error;
    ASSERT_FALSE(r.certificates.empty());
    // Empty until the first certificate has been read, since that one has no predecessor to beat.
    std::optional<decltype(runner_keys(BoxResult{}))> before;
    for (const auto& text : r.certificates) {
      auto result = read_treepacker_box_certificate(*order, text);
      ASSERT_TRUE(result.has_value()) << result.error().message();
      // The reader leaves support to the report; the packing holds under the order's rule.
      const Validation v = validate_box_result(*order, *result, true);
      EXPECT_TRUE(v.valid) << (v.errors.empty() ? "" : v.errors.front());
      // The reader attaches a validation of its own to the result; it has to agree with the
      // separate check above.
      EXPECT_TRUE(result->validation.valid);
      const auto keys = runner_keys(*result);
      // Strictly less, so rewriting an equally good packing fails too, not only a worse one.
      if (before) EXPECT_LT(keys, *before) << "a rewrite that does not improve";
      before = keys;
    }
  }
}

// Guards against code that sizes its work by the number of containers available instead of the
// number it needs.
TEST_F(TreePackerBoxTest, AnOrderOfTheLargestContainerCountGetsAValidPacking) {
  auto order = build_random_box_project({5, 12, {1200, 1000, 1000}, RandomScenario::mixed, 3, std::nullopt});
  ASSERT_TRUE(order.has_value());
  // This is 9007199254740991. Every whole number up to it is exact in a double, so the quantity
  // survives a conversion to floating point unchanged.
  order->containers[0].quantity = (std::uint64_t{1} << 53) - 1;
  ASSERT_TRUE(validate_box_project(*order).valid);
  for (const auto* mode : {"anytime", "not-anytime"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> extra = {"--optimization-mode", mode, "--use-tree-search", "true"};
    // Only the anytime mode is given a time limit; the other mode has to finish without one.
    if (std::string(mode) == "anytime") extra.insert(extra.end(), {"--time-limit", "1"});
    const Run r = run(*order, extra, std::chrono::seconds(60));
    EXPECT_TRUE(r.status.success()) << r.status.text() << " " << r.error;
    ASSERT_FALSE(r.certificates.empty());
    // Only the last text is judged here, because the order has to be complete at the end, not at
    // each step.
    auto result = read_treepacker_box_certificate(*order, r.certificates.back());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(result->validation.valid);
    // With so many containers there is no reason to leave a box out, so anything below the full
    // number of copies is a failure.
    EXPECT_EQ(result->metrics.packed_items, total_box_copies(*order));
  }
}

// Each bad argument follows an otherwise valid command line and valid files, so the refusal can
// only come from that argument.
TEST_F(TreePackerBoxTest, BadInputIsRefusedWithExitCodeTwo) {
  auto order = build_random_box_project({1, 4, {1000, 1000, 1000}});
  ASSERT_TRUE(order.has_value());
  // In order: a value that is not a number, a mode that does not exist, an unknown flag, and a
  // known flag without its value, which works as a case because nothing follows it on the command
  // line.
  const std::vector<std::vector<std::string>> bad = {
      {"--time-limit", "soon"},
      {"--optimization-mode", "sometimes"},
      {"--unknown-flag", "1"},
      {"--time-limit"},
  };
  for (const auto& extra : bad) {
    SCOPED_TRACE(extra.front());
    const Run r = run(*order, extra, std::chrono::seconds(30));
    // A refusal has to be prompt and its own: being stopped by the watcher would also count as
    // unsuccessful, but not as a refusal.
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_FALSE(r.status.success());
    EXPECT_NE(r.status.text().find("2"), std::string::npos) << r.status.text();
    // Arguments must be rejected before any output; `run` has then also checked that no
    // certificate file exists.
    EXPECT_TRUE(r.certificates.empty());
    // The message goes to standard error and starts with the program's name, so a crash or a
    // library's own message does not pass as a refusal.
    EXPECT_TRUE(r.error.starts_with("treepacker_box: ")) << r.error;
  }
}

}  // namespace
