// How far past its time limit a job ends, storing included, for every family: refined rectangle,
// polygon and box jobs (strong) and selected "tree_packer" jobs of the three families (strong,
// this build's executables), each with limits of 1 and 2 s, over a few jobs of an order large
// enough to run into its limit. A job's lateness is its stored finish against its stored start
// (wall milliseconds) less the limit; the means and the latest end are printed, and for box jobs
// also where the time goes (the solver's return against the limit, and from there to the stored
// finish). A job should end no later than max(5% of its limit, 50 ms) past it.
//
//   build-o2/bench/bench_job_limits --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "../nesting_refined/tests/support.hpp"
#include "desktop/solvers.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "packing_box/random_factory.hpp"
#include "platform/wall_clock.hpp"

namespace {

namespace fs = std::filesystem;
namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;

constexpr const char* kOrderId = "limits";

// A fresh database holding the three orders under one id, in their own tables.
struct Scratch {
  fs::path dir;
  std::optional<st::DatabaseHandle> db;

  explicit Scratch(const std::string& name)
      : dir(fs::temp_directory_path() / ("brivane-job-limits-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = st::open_database(dir / "nesting.db");
    if (!opened || !st::create_schema(*opened)) return;
    db.emplace(std::move(*opened));

    auto rect = nesting_refined::test::random_order({.seed = 5, .part_count = 400, .stock_types = 2});
    rect.id = kOrderId;
    (void)st::save_rectangle_project_row(*db, rect, 1);

    nesting_irregular::IrregularRandomOptions po;
    po.preset = nesting_irregular::RandomFactoryPreset::medium;
    po.seed = 3;
    if (auto poly = nesting_irregular::generate_random_irregular_project(po)) {
      poly->id = kOrderId;
      (void)st::save_irregular_project_row(*db, *poly, 1);
    }

    packing_box::RandomOptions bo;
    bo.seed = 3;
    bo.item_count = 400;
    bo.container = {2400, 2400, 2400};
    bo.scenario = packing_box::RandomScenario::mixed;
    bo.type_count = 30;
    if (auto box = packing_box::build_random_box_project(bo)) {
      box->id = kOrderId;
      (void)st::save_box_project_row(*db, *box, 1);
    }
  }
  ~Scratch() { fs::remove_all(dir); }
};

using Submit = std::function<std::optional<std::string>(std::uint64_t seed, std::uint64_t limit_s)>;
using Look = std::function<std::optional<wire::JobSnapshot>(const std::string& id)>;

// Runs one job per iteration and prints how far past the limit the jobs ended.
void measure(benchmark::State& state, const Submit& submit, const Look& look,
             const std::atomic<std::uint64_t>* solver_returned_ms = nullptr) {
  const auto limit_s = static_cast<std::uint64_t>(state.range(0));
  double over = 0, latest = -1e9, solver_over = 0, after_solver = 0;
  std::uint64_t runs = 0, failed = 0;
  for (auto _ : state) {
    auto id = submit(runs + 1, limit_s);
    if (!id) {
      state.SkipWithError("submission refused");
      return;
    }
    wire::JobSnapshot s;
    for (;;) {
      auto got = look(*id);
      if (got && wire::is_terminal(got->status)) {
        s = *got;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (s.status != wire::JobStatus::completed) ++failed;
    const double started = static_cast<double>(s.started_at_ms.value_or(0));
    const double finished = static_cast<double>(s.finished_at_ms.value_or(0));
    const double past = finished - started - 1000.0 * static_cast<double>(limit_s);
    over += past;
    latest = std::max(latest, past);
    if (solver_returned_ms) {
      const double returned = static_cast<double>(solver_returned_ms->load());
      solver_over += returned - started - 1000.0 * static_cast<double>(limit_s);
      after_solver += finished - returned;
    }
    ++runs;
  }
  const double n = static_cast<double>(std::max<std::uint64_t>(runs, 1));
  state.counters["end_past_limit_ms"] = over / n;
  state.counters["latest_end_past_limit_ms"] = latest;
  state.counters["not_completed"] = static_cast<double>(failed);
  if (solver_returned_ms) {
    state.counters["solver_past_limit_ms"] = solver_over / n;
    state.counters["solver_to_stored_ms"] = after_solver / n;
  }
}

std::optional<std::string> id_of(const jobs::ServiceResult<wire::JobSnapshot>& r) {
  if (!r) return std::nullopt;
  return r->id;
}

void BM_RectangleJobLimit(benchmark::State& state) {
  Scratch scratch("rectangles");
  if (!scratch.db) return state.SkipWithError("no database");
  auto service = jobs::rectangle_service_start(*scratch.db, 1, nullptr, desktop::refined_rectangle_solver());
  if (!service) return state.SkipWithError(service.error().c_str());
  measure(
      state,
      [&](std::uint64_t seed, std::uint64_t limit) {
        jobs::RectangleSubmitRequest r;
        r.project_id = kOrderId;
        r.profile = wire::SolveProfile::strong;
        r.seed = seed;
        r.time_limit_seconds = limit;
        return id_of(jobs::rectangle_service_submit(**service, r));
      },
      [&](const std::string& id) -> std::optional<wire::JobSnapshot> {
        auto s = jobs::rectangle_service_get_job(**service, id);
        return s ? std::optional(*s) : std::nullopt;
      });
  (*service)->frame->close_and_join();
}

void BM_PolygonJobLimit(benchmark::State& state) {
  Scratch scratch("polygons");
  if (!scratch.db) return state.SkipWithError("no database");
  jobs::IrregularServiceOptions options;
  options.solver = desktop::refined_irregular_solver();
  auto service = jobs::irregular_service_start(*scratch.db, 1, std::move(options));
  if (!service) return state.SkipWithError(service.error().c_str());
  measure(
      state,
      [&](std::uint64_t seed, std::uint64_t limit) {
        return id_of(jobs::irregular_service_submit(**service, kOrderId, wire::SolveProfile::strong, seed, limit));
      },
      [&](const std::string& id) -> std::optional<wire::JobSnapshot> {
        auto s = jobs::irregular_service_get_job(**service, id);
        return s ? std::optional(*s) : std::nullopt;
      });
  (*service)->frame->close_and_join();
}

void BM_BoxJobLimit(benchmark::State& state) {
  Scratch scratch("boxes");
  if (!scratch.db) return state.SkipWithError("no database");
  std::atomic<std::uint64_t> solver_returned_ms{0};
  auto refined = desktop::refined_box_solver();
  jobs::RefinedBoxSolver timed = [&](auto project, auto profile, auto seed, auto cancel, auto progress, auto limit,
                                     bool final_run) {
    auto out = refined(std::move(project), profile, seed, std::move(cancel), std::move(progress), limit, final_run);
    solver_returned_ms.store(platform::now_unix_ms());
    return out;
  };
  auto service = jobs::box_service_start(*scratch.db, 1, std::nullopt, timed);
  if (!service) return state.SkipWithError(service.error().c_str());
  measure(
      state,
      [&](std::uint64_t seed, std::uint64_t limit) {
        return id_of(jobs::box_service_submit(**service, {kOrderId, wire::SolveProfile::strong, seed, false, limit}));
      },
      [&](const std::string& id) -> std::optional<wire::JobSnapshot> {
        auto s = jobs::box_service_get_job(**service, id);
        return s ? std::optional(*s) : std::nullopt;
      },
      &solver_returned_ms);
  (*service)->frame->close_and_join();
}

// Selected "tree_packer" jobs of the family given by the second argument (0 rectangles,
// 1 polygons, 2 boxes), with the executables this build made.
void BM_SelectedJobLimit(benchmark::State& state) {
  const auto family = static_cast<wire::ProjectFamily>(state.range(1));
  Scratch scratch("selected-" + std::to_string(state.range(1)));
  if (!scratch.db) return state.SkipWithError("no database");
  nesting_service::setup::SelectedSolverConfig config;
  config.work_dir = scratch.dir / "selected-solvers";
  fs::create_directories(config.work_dir);
  std::error_code ec;
  config.rectangle_executable = fs::canonical(BRIVANE_TREEPACKER_RECTANGLE_PATH, ec);
  config.polygon_runtime = st::TreePackerRuntime{fs::canonical(BRIVANE_TREEPACKER_IRREGULAR_PATH, ec), config.work_dir, {}};
  config.box_runtime = st::TreePackerRuntime{fs::canonical(BRIVANE_TREEPACKER_BOX_PATH, ec), config.work_dir, {}};
  auto service = jobs::selected_service_start(*scratch.db, 1, config);
  if (!service) return state.SkipWithError(service.error().c_str());
  measure(
      state,
      [&](std::uint64_t seed, std::uint64_t limit) {
        wire::SelectedSolveRequest r;
        r.project_id = kOrderId;
        r.family = family;
        r.algorithm = wire::SelectedAlgorithm::tree_packer;
        r.profile = wire::SolveProfile::strong;
        r.seed = seed;
        r.time_limit_seconds = limit;
        return id_of(jobs::selected_service_submit(**service, r));
      },
      [&](const std::string& id) -> std::optional<wire::JobSnapshot> {
        auto s = jobs::selected_service_get_job(**service, id);
        return s ? std::optional(*s) : std::nullopt;
      });
  (*service)->frame->close_and_join();
}

BENCHMARK(BM_RectangleJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectedJobLimit)
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
