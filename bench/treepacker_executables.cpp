// The stand-alone TreePacker executables as the runners start them, on generated orders: the wall
// time of one run per profile and the quality of its last certificate. Box: single-container
// orders of up to 1,400 boxes, one container (not every box fits) or as many as the generator
// gives; boxes packed and whether the packing holds under full-base support. Polygon: generated
// orders of 10 to 100 parts without a time limit; sheets against the contact decoder's baseline.
// The programs are those of this build unless TREEPACKER_BOX / TREEPACKER_IRREGULAR name others
// (to time an earlier build); a run still going after 300 s is stopped and counted as stopped.
//
//   build/bench/bench_treepacker_executables --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "packing_box/external.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validate.hpp"
#include "platform/json_value.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A variable that is set but empty counts as unset, so the built path is used then too.
fs::path program(const char* variable, const char* built) {
  const char* named = std::getenv(variable);
  return named != nullptr && *named != '\0' ? fs::path(named) : fs::path(built);
}

// A file that can't be opened yields an empty string rather than an error, so after a run that
// wrote no certificate the reader gets empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives an empty directory for one case. The process id keeps benches running at the same time
// apart, and the removal clears what an earlier process with the same id left behind. Within one
// process the same name gives the same directory, so a case must be done with it before the next
// one asks.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("brivane-bench-exe-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// What one run of a program came to. A child that could not be started leaves the defaults: 0
// seconds and both flags false.
struct Outcome {
  double seconds = 0;
  bool stopped = false;
  bool ok = false;
};

// Starts the program in dir and waits for it. The clock is read before the start, so creating the
// process counts towards the time, and the 300 s deadline is measured from the same moment.
Outcome run(const fs::path& exe, std::vector<std::string> args, const fs::path& dir) {
  platform::ProcessCommand command;
  command.program = exe;
  command.args = std::move(args);
  command.working_dir = dir;
  const auto start = Clock::now();
  auto child = platform::ChildProcess::start(command);
  if (!child) return {};
  auto end = platform::supervise(*child, {.deadline = start + std::chrono::seconds(300)});
  Outcome out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!end) return out;
  // Every end other than Done counts as stopped. The exit status is consulted only for a child
  // that finished by itself.
  out.stopped = end->end != platform::WaitEnd::Done;
  out.ok = out.stopped || end->status.success();
  return out;
}

// Options for a search bounded by queue sizes and iteration counts instead of time. The profile
// indexes the three-entry tables directly, so it must be 0, 1 or 2; profile 1, for example, gives
// queues of 256 and 16 value-correction iterations.
std::vector<std::string> tuning(int profile, bool maximal_spaces) {
  static constexpr const char* kQueue[] = {"64", "256", "1024"};
  static constexpr const char* kIterations[] = {"4", "16", "32"};
  static constexpr const char* kSpaces[] = {"8", "32", "128"};
  std::vector<std::string> out{"--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size",
                               kQueue[profile],
                               "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size",
                               kQueue[profile], "--not-anytime-sequential-value-correction-number-of-iterations",
                               kIterations[profile]};
  // Only the box program is given the maximal-spaces options; the polygon cases pass false.
  if (maximal_spaces) {
    out.insert(out.end(), {"--not-anytime-tree-search-maximal-spaces-queue-size", kSpaces[profile],
                           "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size",
                           kQueue[profile]});
  }
  return out;
}

// --- Box ---------------------------------------------------------------------------------------

packing_box::BoxProject box_order(packing_box::RandomScenario scenario, std::uint64_t boxes, bool one_container) {
  packing_box::RandomOptions o;
  o.seed = 3;
  o.item_count = boxes;
  o.container = {5900, 2350, 2390};
  o.scenario = scenario;
  // The legacy scenario keeps the type count that RandomOptions starts with.
  if (scenario != packing_box::RandomScenario::legacy) o.type_count = 24;
  auto p = packing_box::build_random_box_project(o);
  if (!p) return {};
  // The cap is on the first container entry's quantity; the box count stays as asked, so boxes may
  // be left over. Without it the generator's quantity stands.
  if (one_container) p->containers[0].quantity = 1;
  return *p;
}

// range(0): scenario, range(1): boxes, range(2): one container (1) or the generator's count,
// range(3): profile 0..2, or 3 for anytime with a 3 s limit.
void Box(benchmark::State& state) {
  // The scenario argument is the enumerator's numeric value, so renumbering RandomScenario would
  // change which orders the cases mean.
  const auto order = box_order(static_cast<packing_box::RandomScenario>(state.range(0)),
                               static_cast<std::uint64_t>(state.range(1)), state.range(2) != 0);
  // Done before the scratch directory is made, so the early return leaves nothing on disk.
  auto files = packing_box::write_treepacker_box_csv(order);
  if (!files) {
    state.SkipWithError(files.error().message().c_str());
    return;
  }
  const fs::path dir = scratch("box");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the child opens them.
  std::ofstream(dir / "items.csv") << files->items;
  std::ofstream(dir / "bins.csv") << files->bins;
  std::vector<std::string> args{"--items",       (dir / "items.csv").string(),       "--bins",
                                (dir / "bins.csv").string(), "--objective",            "bin-packing-with-leftovers",
                                "--certificate", (dir / "certificate.csv").string(), "--verbosity-level",
                                "0",             "--memory-limit",                   "1024"};
  // Profile 3 has no entry in the tuning tables and must take this branch; it is bounded by time
  // instead of by queue sizes.
  if (state.range(3) == 3) {
    args.insert(args.end(), {"--optimization-mode", "anytime", "--time-limit", "3"});
  } else {
    const auto t = tuning(static_cast<int>(state.range(3)), true);
    args.insert(args.end(), t.begin(), t.end());
  }
  args.insert(args.end(), {"--use-tree-search", "true"});
  const fs::path exe = program("TREEPACKER_BOX", BRIVANE_TREEPACKER_BOX_PATH);
  Outcome last;
  for (auto _ : state) {
    // Without this, a run that writes no certificate would be credited with the packing of the run
    // before it.
    fs::remove(dir / "certificate.csv");
    last = run(exe, args, dir);
    // Reports the time measured around the child, which leaves out the file removal. The
    // registration's UseManualTime is what makes this value count.
    state.SetIterationTime(last.seconds);
  }
  // Read against the same order that was written to the CSV files, and after the loop, so parsing
  // and validation stay out of the timing.
  auto result = packing_box::read_treepacker_box_certificate(order, read_file(dir / "certificate.csv"));
  state.counters["seconds"] = last.seconds;
  state.counters["stopped"] = last.stopped ? 1 : 0;
  state.counters["boxes"] = static_cast<double>(packing_box::total_box_copies(order));
  // -1 means no readable certificate, which keeps it apart from a run that packed 0 boxes.
  state.counters["packed"] = result ? static_cast<double>(result->metrics.packed_items) : -1;
  state.counters["containers"] = result ? static_cast<double>(result->metrics.used_containers) : -1;
  // 0 stands both for a packing that fails validation and for a missing result; packed at -1 tells
  // the second case.
  state.counters["full_base_valid"] = result && packing_box::validate_box_result(order, *result, true).valid ? 1 : 0;
  fs::remove_all(dir);
}

// Three scenarios with two sizes and four profiles make 24 cases, and scenario 0 at 120 boxes adds
// four, 28 in all.
void box_cases(benchmark::internal::Benchmark* b) {
  for (std::int64_t scenario : {1, 2, 3}) {
    for (std::int64_t profile : {0, 1, 2, 3}) {
      b->Args({scenario, 1400, 1, profile});
      b->Args({scenario, 400, 0, profile});
    }
  }
  for (std::int64_t profile : {0, 1, 2, 3}) b->Args({0, 120, 0, profile});
}

BENCHMARK(Box)->Apply(box_cases)->ArgNames({"scenario", "boxes", "one", "profile"})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kSecond);

// --- Polygon -----------------------------------------------------------------------------------

namespace ni = nesting_irregular;

// Quantities range from 1 to qmax per part type. A generator failure yields an empty project.
ni::IrregularNestingProject polygon_order(std::uint64_t seed, std::uint64_t types, std::uint32_t qmax) {
  ni::IrregularRandomOptions o;
  o.preset = ni::RandomFactoryPreset::medium;
  o.seed = seed;
  o.part_type_count = types;
  o.quantity_min = 1;
  o.quantity_max = qmax;
  auto p = ni::generate_random_irregular_project(o);
  return p ? *p : ni::IrregularNestingProject{};
}

// range(0): seed, range(1): part types, range(2): largest quantity, range(3): profile 0..2.
void Polygon(benchmark::State& state) {
  const auto order = polygon_order(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)),
                                   static_cast<std::uint32_t>(state.range(2)));
  auto instance = ni::write_treepacker_irregular_instance(order);
  if (!instance) {
    state.SkipWithError(instance.error().message().c_str());
    return;
  }
  // Has to come before the write below, since the input file is made from this instance.
  ni::complete_treepacker_runner_instance(order, *instance);
  const fs::path dir = scratch("polygon");
  std::ofstream(dir / "input.json") << platform::json_value_text(*instance);
  std::vector<std::string> args{"--input",         (dir / "input.json").string(),       "--output",
                                (dir / "output.json").string(), "--certificate",        (dir / "certificate.json").string(),
                                "--seed",          "1",                                "--verbosity-level",
                                "0"};
  // No time limit is passed, so a run ends when its bounded search does or at the 300 s stop in
  // run.
  const auto t = tuning(static_cast<int>(state.range(3)), false);
  args.insert(args.end(), t.begin(), t.end());
  const fs::path exe = program("TREEPACKER_IRREGULAR", BRIVANE_TREEPACKER_IRREGULAR_PATH);
  Outcome last;
  for (auto _ : state) {
    fs::remove(dir / "certificate.json");
    last = run(exe, args, dir);
    state.SetIterationTime(last.seconds);
  }
  // Stays -1 unless the certificate both parses as JSON and reads back against the order.
  double sheets = -1;
  if (auto value = platform::parse_json_value(read_file(dir / "certificate.json"))) {
    if (auto r = ni::read_treepacker_irregular_certificate(order, *value)) {
      sheets = static_cast<double>(r->result.metrics.used_sheet_count);
    }
  }
  // Decoded once after the runs, so its cost is not part of the reported seconds.
  auto baseline = ni::decode_irregular_baseline(order, 20000, 4000, {});
  state.counters["seconds"] = last.seconds;
  state.counters["stopped"] = last.stopped ? 1 : 0;
  state.counters["parts"] = static_cast<double>(ni::expand_irregular_part_instances(order).size());
  state.counters["sheets"] = sheets;
  // The baseline's sheet count is given only when it placed every part; a partial layout could use
  // fewer sheets and would not compare with a full one.
  state.counters["baseline"] = baseline && baseline->result.unplaced_part_ids.empty()
                                   ? static_cast<double>(baseline->result.metrics.used_sheet_count)
                                   : -1;
  fs::remove_all(dir);
}

// With a mean quantity of (1 + qmax) / 2 the pairs come to 5 × 2 = 10, 10 × 2.5 = 25, 16 × 3 = 48
// and 24 × 4 = 96 parts. Two seeds and three profiles for each make 24 cases.
void polygon_cases(benchmark::internal::Benchmark* b) {
  struct Shape {
    std::int64_t types, qmax;
  };
  // About 10, 25, 50 and 100 parts.
  for (const Shape s : {Shape{5, 3}, Shape{10, 4}, Shape{16, 5}, Shape{24, 7}}) {
    for (std::int64_t seed : {1, 2}) {
      for (std::int64_t profile : {0, 1, 2}) b->Args({seed, s.types, s.qmax, profile});
    }
  }
}

// One iteration per case, so each reported time is that of a single run of the program.
BENCHMARK(Polygon)->Apply(polygon_cases)->ArgNames({"seed", "types", "qmax", "profile"})->Iterations(1)
    ->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
