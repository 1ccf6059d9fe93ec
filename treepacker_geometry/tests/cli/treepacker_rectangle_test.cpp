// The treepacker_rectangle executable driven as the external runner drives it: CSV files in, a
// certificate out, exit codes; every certificate is checked by an independent geometry check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../treepacker/tests/support/placement_check.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One piece with a single copy; its index in the vector is the id expected in the certificate.
// `oriented` forbids the quarter turn.
struct Item {
  std::int64_t w, h;
  bool oriented;
};
// One sheet type, whose index in the vector is the type id used by BIN rows. `copies` is the stock
// and `cost` applies to each sheet used.
struct Bin {
  std::int64_t w, h, copies, cost;
};

// One run of the executable in a directory of its own. Inputs are written first, then the process
// is run, then the certificate and error log are read. The destructor deletes the directory, so
// results must be read while the object lives. The process id and the counter in the name keep
// parallel test processes, and several runs in one test, apart.
class SolverRun {
 public:
  SolverRun() : dir_(fs::path(::testing::TempDir()) / ("tp_cli_" + std::to_string(::getpid()) + "_" +
                                                 std::to_string(counter_++))) {
    // Process ids are reused, so a directory left by an earlier process could carry the same name;
    // an old certificate in it would pass for a new one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~SolverRun() { fs::remove_all(dir_); }

  // Every item is written with COPIES 1, which lets the certificate check treat each id as a
  // single piece. Both streams close at the end of the function, so the files are whole before the
  // process starts.
  void write_inputs(const std::vector<Item>& items, const std::vector<Bin>& bins) {
    std::ofstream i(dir_ / "items.csv");
    i << "WIDTH,HEIGHT,COPIES,ORIENTED\n";
    for (const Item& it : items) i << it.w << ',' << it.h << ",1," << (it.oriented ? 1 : 0) << '\n';
    std::ofstream b(dir_ / "bins.csv");
    b << "WIDTH,HEIGHT,COPIES,COST\n";
    for (const Bin& bn : bins) b << bn.w << ',' << bn.h << ',' << bn.copies << ',' << bn.cost << '\n';
  }
  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }

  // Each flag is directly followed by its value, and tests rely on this when they look up a flag
  // and overwrite the next element. `profile_q` sets both the main queue size and the one of the
  // knapsack subproblems.
  std::vector<std::string> args(const std::string& objective, const std::string& profile_q = "64") {
    return {"--items", (dir_ / "items.csv").string(), "--bins", (dir_ / "bins.csv").string(),
            "--objective", objective, "--certificate", certificate().string(),
            "--verbosity-level", "0", "--optimization-mode", "not-anytime",
            "--not-anytime-tree-search-queue-size", profile_q,
            "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", profile_q,
            "--not-anytime-sequential-value-correction-number-of-iterations", "4",
            "--not-anytime-tree-search-maximal-spaces-queue-size", "8",
            "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size",
            "64"};
  }

  // Starts the executable in the run directory with standard error to a file.
  pid_t start(const std::vector<std::string>& a) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string err = (dir_ / "error.log").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {TREEPACKER_RECTANGLE_EXE};
    all.insert(all.end(), a.begin(), a.end());
    // The pointers lead into the strings of `all`, so that vector must not change until the spawn
    // is done. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A fatal assertion cannot be used in a function that returns a value, so a failed spawn is
    // only recorded.
    EXPECT_EQ(posix_spawn(&pid, TREEPACKER_RECTANGLE_EXE, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Death by a signal is mapped above 128 as a shell does: SIGTERM, 15, gives 143. A crash thus
  // cannot be taken for the exit code 2 that refused input is expected to give.
  int wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int run(const std::vector<std::string>& a) { return wait(start(a)); }

  fs::path certificate() const { return dir_ / "certificate.csv"; }
  std::string error_log() const {
    std::ifstream f(dir_ / "error.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  const fs::path& dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
};

// Returning only a fault leaves the counts at zero. An item that was not placed is no fault, so
// tests compare `items` with the number they expect.
struct Parsed {
  std::string fault;  // empty when sound
  std::size_t items = 0;
  std::size_t bins = 0;
  std::int64_t cost = 0;  // of the bins used
};

// Reads a certificate as the runner does (columns by name, one row per bin and item) and checks
// it: bins declared before use, extents matching an item or its allowed turn, geometry sound.
Parsed check_certificate(const fs::path& path, const std::vector<Item>& items,
                         const std::vector<Bin>& bins) {
  Parsed out;
  std::ifstream f(path);
  if (!f) return {"no certificate"};
  std::string line;
  std::getline(f, line);
  std::vector<std::string> header;
  {
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) header.push_back(c);
  }
  auto col = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::map<std::int64_t, std::int64_t> bin_type;  // bin number -> type
  std::map<std::int64_t, std::int64_t> used;      // type -> bins used
  std::vector<bool> seen(items.size(), false);
  std::map<std::int64_t, std::vector<placement_check::Placed>> per_bin;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    std::vector<std::string> v;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) v.push_back(c);
    if (v.size() != header.size()) return {"field count"};
    std::int64_t id = std::stoll(v[col("ID")]);
    std::int64_t bin = std::stoll(v[col("BIN")]);
    if (v[col("COPIES")] != "1") return {"copies"};
    if (v[col("TYPE")] == "BIN") {
      // A bin number may be declared once, and its type must be an index into the given bins.
      if (bin_type.count(bin) || id < 0 || id >= static_cast<std::int64_t>(bins.size())) return {"bin row"};
      bin_type[bin] = id;
      // Counts the sheet before comparing: with 2 copies in stock, the third BIN row of that type
      // is the fault.
      if (++used[id] > bins[static_cast<std::size_t>(id)].copies) return {"bin copies exceeded"};
    } else if (v[col("TYPE")] == "ITEM") {
      if (!bin_type.count(bin)) return {"item before its bin"};
      // Each item may appear at most once, as it was written with one copy.
      if (id < 0 || id >= static_cast<std::int64_t>(items.size()) || seen[static_cast<std::size_t>(id)]) {
        return {"item id"};
      }
      seen[static_cast<std::size_t>(id)] = true;
      const Item& it = items[static_cast<std::size_t>(id)];
      std::int64_t lx = std::stoll(v[col("LX")]);
      std::int64_t ly = std::stoll(v[col("LY")]);
      // Extents equal to the item's own count as unturned, so a square is never seen as rotated. A
      // 20 by 30 item listed as 30 by 20 is rotated, which is accepted only if it is not oriented;
      // any other pair of extents is a fault.
      bool rotated = !(lx == it.w && ly == it.h);
      if (rotated && (it.oriented || lx != it.h || ly != it.w)) return {"extent"};
      per_bin[bin].push_back({static_cast<std::int32_t>(id), static_cast<std::int32_t>(id),
                              std::stoll(v[col("X")]), std::stoll(v[col("Y")]), rotated});
      ++out.items;
    } else {
      return {"row type"};
    }
  }
  out.bins = bin_type.size();
  // Every declared bin is charged, even one without items: two sheets at 500 and one at 1500 give
  // 2500.
  for (const auto& [type, count] : used) out.cost += count * bins[static_cast<std::size_t>(type)].cost;
  // The specs keep the order of the items, so the ids stored in the placements index them
  // directly.
  std::vector<placement_check::ItemSpec> specs;
  for (const Item& it : items) specs.push_back({it.w, it.h, it.oriented, 1});
  // Geometry is checked sheet by sheet against the size of the sheet's type. The first fault found
  // is returned.
  for (const auto& [bin, placed] : per_bin) {
    const Bin& b = bins[static_cast<std::size_t>(bin_type[bin])];
    std::string fault = placement_check::check(b.w, b.h, specs, placed);
    if (!fault.empty()) return {fault};
  }
  return out;
}

// Makes a repeatable list: the same seed gives the same items, and a larger `n` only extends it.
// Widths run from 20 to 199 and heights from 20 to 139. Items 0, 4, 8 and so on are oriented, so
// 16 items hold 4 of them.
std::vector<Item> mixed_items(int n, int seed) {
  std::vector<Item> out;
  unsigned s = static_cast<unsigned>(seed);
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps by definition, which the generator relies on. The low 8 bits are
    // shifted out because they repeat after short periods in generators of this kind.
    s = s * 1103515245U + 12345U;
    std::int64_t w = 20 + (s >> 8) % 180;
    s = s * 1103515245U + 12345U;
    std::int64_t h = 20 + (s >> 8) % 120;
    out.push_back({w, h, i % 4 == 0});
  }
  return out;
}

TEST(TreePackerRectangle, OneSheetTypePlacesEverything) {
  SolverRun run;
  std::vector<Item> items = mixed_items(16, 1);
  std::vector<Bin> bins = {{600, 400, 30, 1000}};
  run.write_inputs(items, bins);
  ASSERT_EQ(run.run(run.args("bin-packing-with-leftovers", "16")), 0) << run.error_log();
  Parsed p = check_certificate(run.certificate(), items, bins);
  EXPECT_EQ(p.fault, "");
  EXPECT_EQ(p.items, items.size());
  // A finished run must leave only the certificate, with no partial file beside it.
  EXPECT_FALSE(fs::exists(run.certificate().string() + ".partial"));
}

TEST(TreePackerRectangle, SeveralSheetTypesRespectCopies) {
  SolverRun run;
  std::vector<Item> items = mixed_items(14, 2);
  // Stock differs by type, so the copies check matters here: a third 300 by 200 sheet or a second
  // 700 by 500 one would be reported as a fault.
  std::vector<Bin> bins = {{300, 200, 2, 500}, {700, 500, 1, 5000}, {400, 400, 3, 1500}};
  run.write_inputs(items, bins);
  ASSERT_EQ(run.run(run.args("variable-sized-bin-packing", "16")), 0) << run.error_log();
  Parsed p = check_certificate(run.certificate(), items, bins);
  EXPECT_EQ(p.fault, "");
  EXPECT_EQ(p.items, items.size());
}

// Small items on a large sheet take the maximal-spaces knapsack searches in the value correction,
// whose work the arguments bound. A run with the larger profile's arguments does the smaller
// profile's work first, so it never ends with more sheets; both place everything.
TEST(TreePackerRectangle, LargerArgumentsNeverEndWorse) {
  std::vector<Item> items = mixed_items(32, 7);
  std::vector<Bin> bins = {{700, 500, 30, 1000}};
  std::size_t sheets[2] = {0, 0};
  for (int larger = 0; larger < 2; ++larger) {
    SCOPED_TRACE(larger ? "larger" : "smaller");
    SolverRun run;
    run.write_inputs(items, bins);
    std::vector<std::string> a = run.args("bin-packing-with-leftovers", larger ? "32" : "16");
    if (larger) {
      // The bound `i + 1` keeps the overwritten value inside the list. Only the larger run changes
      // these values; the smaller one keeps those from `args`.
      for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        if (a[i] == "--not-anytime-sequential-value-correction-number-of-iterations") a[i + 1] = "6";
        if (a[i] == "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size")
          a[i + 1] = "96";
      }
    }
    ASSERT_EQ(run.run(a), 0) << run.error_log();
    Parsed p = check_certificate(run.certificate(), items, bins);
    EXPECT_EQ(p.fault, "");
    EXPECT_EQ(p.items, items.size());
    sheets[larger] = p.bins;
  }
  // Without this, a first run that reported no sheets would leave the comparison below without
  // meaning.
  EXPECT_GT(sheets[0], 0u);
  EXPECT_LE(sheets[1], sheets[0]);
}

// The arguments of a smaller run are a step of the ladder every run climbs, so a run with the next
// step's arguments does the smaller run's whole work first: with several sheet types it never
// ends with fewer items placed or a higher cost.
TEST(TreePackerRectangle, NextProfileNeverCostsMoreWithSeveralSheetTypes) {
  struct Step {
    const char* name;
    const char* queue;
    const char* iterations;
    const char* spaces;
    const char* knapsack_spaces;
  };
  // The second row has the same values that `args` sets for a queue of 64; the first lowers all
  // four.
  const Step steps[] = {{"cheapest", "4", "2", "1", "4"}, {"quick", "64", "4", "8", "64"}};
  const std::vector<Item> items = mixed_items(40, 11);
  const std::vector<Bin> bins = {{300, 200, 20, 600}, {700, 500, 10, 2500}, {450, 350, 15, 1400}};
  std::vector<Parsed> ends;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    SolverRun run;
    run.write_inputs(items, bins);
    std::vector<std::string> a = run.args("variable-sized-bin-packing", step.queue);
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
      if (a[i] == "--not-anytime-sequential-value-correction-number-of-iterations") a[i + 1] = step.iterations;
      if (a[i] == "--not-anytime-tree-search-maximal-spaces-queue-size") a[i + 1] = step.spaces;
      if (a[i] == "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size")
        a[i + 1] = step.knapsack_spaces;
    }
    ASSERT_EQ(run.run(a), 0) << run.error_log();
    Parsed p = check_certificate(run.certificate(), items, bins);
    EXPECT_EQ(p.fault, "");
    // Both runs must place all items, otherwise a lower cost could come simply from leaving some
    // out.
    EXPECT_EQ(p.items, items.size());
    ends.push_back(p);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_GT(ends[0].cost, 0);
  EXPECT_LE(ends[1].cost, ends[0].cost);
}

// The 500 by 10 item is longer than the sheet and can never be placed. The two 50 by 50 items fit
// together, while the 90 by 90 one leaves strips only 10 wide, so it stands alone. That bounds the
// result to one or two items. Items left over are not an error: the exit code is still 0.
TEST(TreePackerRectangle, TooLittleStockPlacesWhatFits) {
  SolverRun run;
  std::vector<Item> items = {{50, 50, false}, {50, 50, false}, {90, 90, true}, {500, 10, true}};
  std::vector<Bin> bins = {{100, 100, 1, 0}};
  run.write_inputs(items, bins);
  ASSERT_EQ(run.run(run.args("bin-packing-with-leftovers")), 0) << run.error_log();
  Parsed p = check_certificate(run.certificate(), items, bins);
  EXPECT_EQ(p.fault, "");
  EXPECT_GE(p.items, 1u);
  EXPECT_LE(p.items, 2u);
}

// Each row has one reason for refusal, and the message is matched as a part of the error log, so
// the test fails if the input is refused for another reason. Refusal means exit code 2 and no
// certificate.
TEST(TreePackerRectangle, BadInputIsRefused) {
  struct Row {
    const char* name;
    std::string items;
    std::string bins;
    std::string objective;
    const char* message;
  };
  const std::string good_items = "WIDTH,HEIGHT,COPIES,ORIENTED\n10,10,1,0\n";
  const std::string good_bins = "WIDTH,HEIGHT,COPIES,COST\n100,100,1,5\n";
  const Row rows[] = {
      {"missing column", "WIDTH,HEIGHT,COPIES\n10,10,1\n", good_bins, "bin-packing-with-leftovers",
       "missing column ORIENTED"},
      {"negative width", "WIDTH,HEIGHT,COPIES,ORIENTED\n-10,10,1,0\n", good_bins,
       "bin-packing-with-leftovers", "is not an unsigned integer"},
      {"short row", "WIDTH,HEIGHT,COPIES,ORIENTED\n10,10,1\n", good_bins,
       "bin-packing-with-leftovers", "fields"},
      {"zero height", "WIDTH,HEIGHT,COPIES,ORIENTED\n10,0,1,0\n", good_bins,
       "bin-packing-with-leftovers", "not a valid item"},
      {"two bins for leftovers", good_items, good_bins + "50,50,1,1\n", "bin-packing-with-leftovers",
       "exactly one bin type"},
      {"objective", good_items, good_bins, "knapsack", "unsupported objective"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SolverRun run;
    run.write_file("items.csv", row.items);
    run.write_file("bins.csv", row.bins);
    EXPECT_EQ(run.run(run.args(row.objective)), 2);
    EXPECT_NE(run.error_log().find(row.message), std::string::npos) << run.error_log();
    EXPECT_FALSE(fs::exists(run.certificate()));
  }
  // The inputs here are accepted ones, which leaves the added argument as the reason for the
  // refusal.
  SolverRun run;
  run.write_file("items.csv", good_items);
  run.write_file("bins.csv", good_bins);
  auto a = run.args("bin-packing-with-leftovers");
  a.push_back("--time-limit");
  a.push_back("5");
  EXPECT_EQ(run.run(a), 2);
  EXPECT_NE(run.error_log().find("unknown argument --time-limit"), std::string::npos);
}

TEST(TreePackerRectangle, TerminatedRunLeavesTheLastWholeCertificate) {
  SolverRun run;
  // The large item count and queue are meant to keep the search busy after its first certificate,
  // so that the signal arrives during work.
  std::vector<Item> items = mixed_items(150, 3);
  std::vector<Bin> bins = {{1200, 800, 400, 1}};
  run.write_inputs(items, bins);
  pid_t pid = run.start(run.args("bin-packing-with-leftovers", "1024"));
  // Terminated as a deadline or cancel would, once a first certificate exists.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The wait is bounded: if no certificate appears within 15 seconds, the process is still
  // terminated and the check below fails with "no certificate" instead of hanging.
  while (!fs::exists(run.certificate()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  // Waiting reaps the child and makes sure that it no longer writes when the certificate is read.
  // The exit status is not checked, since the process may end by the signal or have finished by
  // itself before it.
  run.wait(pid);
  Parsed p = check_certificate(run.certificate(), items, bins);
  EXPECT_EQ(p.fault, "");
  // Only some placed items are required, because an early certificate need not hold them all.
  EXPECT_GT(p.items, 0u);
}

}  // namespace
