// How far past its time limit a box job ends, storing included, and where the time goes: the
// solver's return and the stored finish against the job's start (wall milliseconds), for limits
// of 1 and 2 s, as means over five jobs and the latest end. A job should end no later than
// max(5% of its limit, 50 ms) past it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/solvers.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/database.hpp"
#include "packing_box/random_factory.hpp"
#include "platform/wall_clock.hpp"

namespace {

namespace fs = std::filesystem;
namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;

void BM_BoxJobLimit(benchmark::State& state) {
  const auto limit_s = static_cast<std::uint64_t>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("brivane-job-limits-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = st::open_database(dir / "nesting.db");
  if (!db || !st::create_schema(*db)) {
    state.SkipWithError("no database");
    return;
  }
  packing_box::RandomOptions o;
  o.seed = 3;
  o.item_count = 400;
  o.container = {2400, 2400, 2400};
  o.scenario = packing_box::RandomScenario::mixed;
  o.type_count = 30;
  auto order = packing_box::build_random_box_project(o);
  order->id = "limits";
  (void)st::save_box_project_row(*db, *order, 1);
  std::atomic<std::uint64_t> solver_returned_ms{0};
  auto refined = desktop::refined_box_solver();
  jobs::RefinedBoxSolver timed = [&](auto project, auto profile, auto seed, auto cancel, auto progress, auto limit,
                                     bool final_run) {
    auto out = refined(std::move(project), profile, seed, std::move(cancel), std::move(progress), limit, final_run);
    solver_returned_ms.store(platform::now_unix_ms());
    return out;
  };
  auto service = jobs::box_service_start(*db, 1, std::nullopt, timed);
  double over = 0, after_solver = 0, solver_over = 0, latest = -1e9;
  std::uint64_t runs = 0;
  for (auto _ : state) {
    jobs::BoxSubmitRequest r{"limits", nesting_service::wire::SolveProfile::strong, runs + 1, false, limit_s};
    auto job = jobs::box_service_submit(**service, r);
    nesting_service::wire::JobSnapshot s;
    for (;;) {
      auto got = jobs::box_service_get_job(**service, job->id);
      if (got && nesting_service::wire::is_terminal(got->status)) {
        s = *got;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double started = static_cast<double>(*s.started_at_ms);
    const double past = static_cast<double>(*s.finished_at_ms) - started - 1000.0 * limit_s;
    over += past;
    latest = std::max(latest, past);
    solver_over += static_cast<double>(solver_returned_ms.load()) - started - 1000.0 * limit_s;
    after_solver += static_cast<double>(*s.finished_at_ms) - static_cast<double>(solver_returned_ms.load());
    ++runs;
  }
  state.counters["end_past_limit_ms"] = over / static_cast<double>(runs);
  state.counters["latest_end_past_limit_ms"] = latest;
  state.counters["solver_past_limit_ms"] = solver_over / static_cast<double>(runs);
  state.counters["solver_to_stored_ms"] = after_solver / static_cast<double>(runs);
  (*service)->frame->close_and_join();
  fs::remove_all(dir);
}
BENCHMARK(BM_BoxJobLimit)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
