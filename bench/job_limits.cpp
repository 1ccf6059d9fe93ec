// How far past its time limit a job ends, storing included, for every family: refined rectangle,
// polygon and box jobs (strong) and selected "tree_packer" jobs of the three families (strong,
// this build's executables), each with limits of 1 and 2 s, over a few jobs of an order large
// enough to run into its limit. A job's lateness is its stored finish against its stored start
// (wall milliseconds) less the limit; the means and the latest end are printed, and for box jobs
// also where the time goes (the solver's return against the limit, and from there to the stored
// finish). A job should end no later than max(5% of its limit, 50 ms) past it.
//
// The "Large" rows run the largest orders of every family, one job per child process (so the
// peak memory of one does not reach the next), each under a 10 s limit and once more cancelled
// 1.5 s after its start: how far past the limit the job's end is seen (the final save done) and
// how far its stored finish is, how long from the solve's end to the job's end, how long a read
// of the job and a save of another order wait while the result is stored, how long a cancel
// takes to end the job, and the child's peak resident memory. A child is held to 8 GiB of
// address space.
//
//   build-o2/bench/bench_job_limits --benchmark_counters_tabular=true
//   build-o2/bench/bench_job_limits --benchmark_filter=Large --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../nesting_irregular/tests/core_fixture.hpp"
#include "../nesting_irregular/tests/estimate_orders.hpp"
#include "../nesting_refined/tests/support.hpp"
#include "../nesting_service/tests/storage/records_fixture.hpp"
#include "../platform/tests/storage_support/scoped_env.hpp"
#include "box_orders.hpp"
#include "child_process.hpp"
#include "sync_log.hpp"
#include "desktop/solvers.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/setup/app_setup.hpp"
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

// The machine's load over the last minute, printed beside every row's figures: on a loaded
// machine the times are upper bounds.
double load_1m() {
  double load[1] = {-1};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
void note_load(benchmark::State& state) { state.counters["load_1m"] = load_1m(); }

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
using ServiceText = std::expected<std::string, std::string>;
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
  note_load(state);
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
        return id_of(jobs::irregular_service_submit(**service, {kOrderId, wire::SolveProfile::strong, seed, limit}));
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
  jobs::RefinedBoxSolver timed = [&](jobs::BoxProject project, const jobs::BoxSolveRequest& request) {
    auto out = refined(std::move(project), request);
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

// ---- what a box job waits on between its solve and its end -------------------------------------
//
// BoxWait/limit_s:<s>/jobs:<n>: that many box jobs of the 400-box order (strong, no comparison), each
// under the limit, through a box service of four workers with four jobs in flight, in a database
// whose every file sync is logged (sync_log.hpp). For each job: when its solver was called and
// returned, and when its terminal event reached a watcher (the job's end). Printed: the time from
// the solve's return to the end (median, 99th percentile, longest, how many above 100 ms), how
// much of the slow ones the worker's own syncs, other threads' syncs (which hold the database's
// one lock), the worker's time on a processor and its wait for one explain, the syncs' own
// durations, and how many jobs ended past their allowance, max(5% of the limit, 50 ms), by their
// event and by their stored finish. Each job whose end came more than 100 ms after its solve is
// listed with its split.

// A thread's time on a processor and waiting for one, in ns, from the scheduler's statistics.
struct SchedTimes {
  std::int64_t on_cpu_ns = 0, runqueue_ns = 0;
};
SchedTimes sched_times(pid_t tid) {
  SchedTimes t;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    long long cpu = 0, wait = 0;
    if (std::fscanf(f, "%lld %lld", &cpu, &wait) == 2) t = {cpu, wait};
    std::fclose(f);
  }
  return t;
}

struct BoxWaitJob {
  std::uint32_t worker = 0;                              // the worker thread's sync-log number
  pid_t worker_tid = 0;
  std::int64_t call_ns = 0, return_ns = 0, end_ns = 0;  // solver called, returned; end seen
  std::int64_t limit_ns = 0;                             // what the solve was given
  std::uint64_t runtime_ms = 0;                          // the output's own runtime
  std::uint64_t return_at_ms = 0, started_at_ms = 0, finished_at_ms = 0, event_at_ms = 0;
  SchedTimes at_return, at_end;                          // the worker's
  bool ended = false, completed = false;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_BoxWait(benchmark::State& state) {
  const auto limit_s = static_cast<std::uint64_t>(state.range(0));
  const auto total = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kWorkers = 4;
  bench_sync::install_as_default();
  Scratch scratch("box-wait");
  bench_sync::restore_default();
  if (!scratch.db) return state.SkipWithError("no database");

  std::mutex times_mutex;
  std::unordered_map<const void*, BoxWaitJob> times;  // by the job's cancel flag
  auto refined = desktop::refined_box_solver();
  jobs::RefinedBoxSolver timed = [&](jobs::BoxProject project, const jobs::BoxSolveRequest& request) {
    BoxWaitJob t;
    t.worker = bench_sync::thread_number();
    t.limit_ns = request.extras.time_limit.value_or(std::chrono::nanoseconds::zero()).count();
    t.call_ns = bench_sync::steady_ns();
    auto out = refined(std::move(project), request);
    t.return_ns = bench_sync::steady_ns();
    t.return_at_ms = platform::now_unix_ms();
    t.worker_tid = static_cast<pid_t>(::gettid());
    t.at_return = sched_times(t.worker_tid);
    if (out) t.runtime_ms = out->runtime_ms;
    std::lock_guard lock(times_mutex);
    times[request.stop.cancel.get()] = t;
    return out;
  };
  auto service = jobs::box_service_start(*scratch.db, kWorkers, std::nullopt, timed);
  if (!service) return state.SkipWithError(service.error().c_str());
  const std::size_t sync_mark = bench_sync::mark();

  // The solver's record of a job, once its solve returned.
  auto read_times = [&](const void* flag) -> std::optional<BoxWaitJob> {
    std::lock_guard lock(times_mutex);
    auto it = times.find(flag);
    return it == times.end() ? std::nullopt : std::optional(it->second);
  };
  std::vector<BoxWaitJob> done(total);
  std::atomic<std::size_t> next{0};
  std::mutex submit_mutex;  // one command at a time, as the window thread runs them
  auto drive = [&] {
    for (std::size_t k = next++; k < total; k = next++) {
      std::string id;
      std::optional<jobs::JobWatch> watch;
      // Held to the job's end, so no later job's flag takes its address.
      std::shared_ptr<jobs::BoxJobEntry> entry;
      const void* flag = nullptr;
      {
        std::lock_guard lock(submit_mutex);
        auto submitted_job =
            jobs::box_service_submit(**service, {kOrderId, wire::SolveProfile::strong, k + 1, false, limit_s});
        if (!submitted_job) continue;
        id = submitted_job->id;
        auto watched = jobs::box_service_watch(**service, id);
        if (!watched) continue;
        watch.emplace(std::move(*watched));
        entry = (*service)->frame->find(id);
        if (entry) flag = entry->cancel_flag().get();
      }
      BoxWaitJob& job = done[k];
      if (!wire::is_terminal(watch->snapshot.status)) {
        for (;;) {
          auto got = watch->events.recv();
          if (got.status == platform::RecvStatus::closed) break;
          if (got.status != platform::RecvStatus::value || !wire::is_terminal(got.value->status)) continue;
          job.end_ns = bench_sync::steady_ns();
          job.event_at_ms = got.value->timestamp_ms;
          if (auto entry_times = read_times(flag)) job.at_end = sched_times(entry_times->worker_tid);
          job.ended = true;
          break;
        }
      }
      auto s = jobs::box_service_get_job(**service, id);
      {
        std::lock_guard lock(times_mutex);
        if (auto it = times.find(flag); it != times.end()) {
          const BoxWaitJob t = it->second;
          times.erase(it);
          job.worker = t.worker;
          job.worker_tid = t.worker_tid;
          job.call_ns = t.call_ns;
          job.return_ns = t.return_ns;
          job.return_at_ms = t.return_at_ms;
          job.limit_ns = t.limit_ns;
          job.runtime_ms = t.runtime_ms;
          job.at_return = t.at_return;
        }
      }
      if (s) {
        job.started_at_ms = s->started_at_ms.value_or(0);
        job.finished_at_ms = s->finished_at_ms.value_or(0);
        job.completed = s->status == wire::JobStatus::completed;
      }
    }
  };
  for (auto _ : state) {
    std::vector<std::jthread> drivers;
    for (std::size_t i = 0; i < kWorkers; ++i) drivers.emplace_back(drive);
  }
  (*service)->frame->close_and_join();

  const auto syncs = bench_sync::since(sync_mark);
  const double limit_ms = 1000.0 * static_cast<double>(limit_s);
  const double allowance_ms = std::max(limit_ms / 20.0, 50.0);
  std::vector<double> gaps, sync_ms, own_counts, own_ms, on_cpu_ms, runqueue_ms, to_finish_ms, finish_to_event_ms;
  double slow_gap = 0, slow_own = 0, slow_foreign = 0, slow_cpu = 0, slow_runqueue = 0, solver_late_max = -1e9;
  std::uint64_t slow = 0, past_by_event = 0, past_by_finish = 0, ended = 0, not_completed = 0;
  for (const auto& s : syncs) sync_ms.push_back(static_cast<double>(s.end_ns - s.begin_ns) / 1e6);
  for (const BoxWaitJob& job : done) {
    if (!job.ended || job.return_ns == 0) continue;
    ++ended;
    if (!job.completed) ++not_completed;
    const double gap = static_cast<double>(job.end_ns - job.return_ns) / 1e6;
    gaps.push_back(gap);
    double own = 0, foreign = 0;
    std::uint64_t own_count = 0;
    for (const auto& s : syncs) {
      const std::int64_t from = std::max(s.begin_ns, job.return_ns), to = std::min(s.end_ns, job.end_ns);
      if (to <= from) continue;
      const double overlap = static_cast<double>(to - from) / 1e6;
      if (s.thread == job.worker) {
        own += overlap;
        ++own_count;
      } else {
        foreign += overlap;
      }
    }
    own_counts.push_back(static_cast<double>(own_count));
    own_ms.push_back(own);
    const double cpu = static_cast<double>(job.at_end.on_cpu_ns - job.at_return.on_cpu_ns) / 1e6;
    const double runqueue = static_cast<double>(job.at_end.runqueue_ns - job.at_return.runqueue_ns) / 1e6;
    on_cpu_ms.push_back(cpu);
    runqueue_ms.push_back(runqueue);
    to_finish_ms.push_back(static_cast<double>(job.finished_at_ms) - static_cast<double>(job.return_at_ms));
    finish_to_event_ms.push_back(static_cast<double>(job.event_at_ms) - static_cast<double>(job.finished_at_ms));
    solver_late_max =
        std::max(solver_late_max, static_cast<double>(job.return_ns - job.call_ns - job.limit_ns) / 1e6);
    const double by_event = static_cast<double>(job.event_at_ms) - static_cast<double>(job.started_at_ms) - limit_ms;
    const double by_finish =
        static_cast<double>(job.finished_at_ms) - static_cast<double>(job.started_at_ms) - limit_ms;
    if (by_event > allowance_ms) ++past_by_event;
    if (by_finish > allowance_ms) ++past_by_finish;
    if (gap > 100.0) {
      ++slow;
      slow_gap += gap;
      slow_own += own;
      slow_foreign += foreign;
      slow_cpu += cpu;
      slow_runqueue += runqueue;
      std::printf(
          "BoxWait/%llu s: solve to end %.0f ms (to the stored finish %.0f, then to the event %.0f): the worker's "
          "syncs %.0f ms (%llu), other threads' syncs %.0f ms, the worker on a processor %.0f ms and waiting for "
          "one %.0f ms; the solver %.0f ms past its deadline; the end %.0f ms past the limit\n",
          static_cast<unsigned long long>(limit_s), gap, to_finish_ms.back(), finish_to_event_ms.back(), own,
          static_cast<unsigned long long>(own_count), foreign, cpu, runqueue,
          static_cast<double>(job.return_ns - job.call_ns - job.limit_ns) / 1e6, by_event);
    }
  }
  state.counters["jobs_ended"] = static_cast<double>(ended);
  state.counters["not_completed"] = static_cast<double>(not_completed);
  state.counters["solve_to_end_median_ms"] = percentile(gaps, 0.5);
  state.counters["solve_to_end_p99_ms"] = percentile(gaps, 0.99);
  state.counters["solve_to_end_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  state.counters["ends_over_100ms"] = static_cast<double>(slow);
  state.counters["slow_own_sync_share"] = slow_gap > 0 ? slow_own / slow_gap : 0;
  state.counters["slow_other_sync_share"] = slow_gap > 0 ? slow_foreign / slow_gap : 0;
  state.counters["slow_on_cpu_share"] = slow_gap > 0 ? slow_cpu / slow_gap : 0;
  state.counters["slow_runqueue_share"] = slow_gap > 0 ? slow_runqueue / slow_gap : 0;
  state.counters["own_sync_median_ms"] = percentile(own_ms, 0.5);
  note_load(state);
  state.counters["on_cpu_median_ms"] = percentile(on_cpu_ms, 0.5);
  state.counters["runqueue_median_ms"] = percentile(runqueue_ms, 0.5);
  state.counters["to_finish_median_ms"] = percentile(to_finish_ms, 0.5);
  state.counters["finish_to_event_median_ms"] = percentile(finish_to_event_ms, 0.5);
  state.counters["syncs_per_end_median"] = percentile(own_counts, 0.5);
  state.counters["sync_median_ms"] = percentile(sync_ms, 0.5);
  state.counters["sync_p99_ms"] = percentile(sync_ms, 0.99);
  state.counters["sync_max_ms"] = sync_ms.empty() ? 0 : *std::max_element(sync_ms.begin(), sync_ms.end());
  state.counters["solver_past_deadline_max_ms"] = ended ? solver_late_max : 0;
  state.counters["past_allowance_by_event"] = static_cast<double>(past_by_event);
  state.counters["past_allowance_by_finish"] = static_cast<double>(past_by_finish);
}

const int box_wait_registered = [] {
  benchmark::RegisterBenchmark("BoxWait", BM_BoxWait)
      ->Args({1, 400})
      ->Args({3, 200})
      ->ArgNames({"limit_s", "jobs"})
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

// Selected "tree_packer" jobs of the family given by the second argument (0 rectangles,
// 1 polygons, 2 boxes), with the executables this build made.
void BM_SelectedJobLimit(benchmark::State& state) {
  const auto family = static_cast<wire::ProjectFamily>(state.range(1));
  Scratch scratch("selected-" + std::to_string(state.range(1)));
  if (!scratch.db) return state.SkipWithError("no database");
  nesting_service::jobs::SelectedServiceConfig config;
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

// ---- the largest orders of every family, one child process per job ---------------------------

enum class Large : int {
  rectangle_refined,
  rectangle_maxrects,
  polygon_refined,
  polygon_huge_quantity,
  polygon_tree_packer_combs,
  box_refined,
  polygon_selected_baseline,
  polygon_decoder_baseline,
  polygon_selected_baseline_combs_40000,
  polygon_selected_baseline_combs_15000,
};

constexpr std::uint64_t kLargeLimitS = 10;
constexpr std::uint64_t kCancelAfterMs = 1500;
// A job still running this long past its limit is left (the child ends with it).
constexpr std::uint64_t kGiveUpPastLimitMs = 120'000;

// What a child reports through its pipe: plain data, written once.
struct LargeReport {
  int status = -1;  // the JobStatus of the end; -1 the submission was refused; -2 given up
  double submit_ms = 0;
  double seen_past_limit_ms = 0;      // the end as a reader sees it (the final save done)
  double finished_past_limit_ms = 0;  // the stored finish against the stored start
  double cancel_to_end_ms = 0;        // from the cancel to the end a reader sees
  double cancel_to_finished_ms = 0;   // from the cancel to the stored finish
  double solve_to_end_ms = -1;        // from the solve's end to the end a reader sees (-1: unknown)
  double longest_get_ms = 0;          // the longest read of the job's state after its solve ended
  double longest_save_ms = 0;         // the longest save of another order after the solve ended
  char text[240] = {};                // the refusal's or the failure's text
  double placed_parts = -1;           // the stored layout's placed parts (-1: not asked)
  double stored_rows = -1;            // job and run-context rows after the job (-1: not asked)
};

// Wall milliseconds at which the child's solve returned (0: not yet); the solvers the rows bind
// are wrapped to set it, selected jobs set it from their run's own runtime.
std::atomic<std::uint64_t> g_solve_end_ms{0};

// `solve` as a service's solver that notes when each solve returns.
template <class Solve>
auto noting_solve_end(Solve solve) {
  return [solve = std::move(solve)]<class Order, class Request>(Order order, const Request& request) {
    auto solved = solve(std::move(order), request);
    g_solve_end_ms = platform::now_unix_ms();
    return solved;
  };
}

struct LargeJob {
  std::function<ServiceText(std::uint64_t limit_s)> submit;
  Look look;
  std::function<void(const std::string& id)> cancel;
  // Saves another, small order as the save_project command does (it takes the database's lock).
  std::function<void()> save_other;
  // When the solve of a finished job ended, for jobs whose solver the row cannot wrap.
  std::function<std::uint64_t(const std::string& id)> solve_end_ms;
  std::shared_ptr<void> service;  // kept for the job's life
  std::function<void()> stop;     // ends the service's workers (set by a row that must)
};

void copy_text(LargeReport& r, const std::string& text) {
  std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
}

// Submits one job under `limit_s`, cancels it `cancel_after_ms` after its start when asked, and
// waits for its end.
LargeReport follow(const LargeJob& job, bool cancel, std::uint64_t limit_s = kLargeLimitS,
                   std::uint64_t cancel_after_ms = kCancelAfterMs) {
  LargeReport r;
  using steady = std::chrono::steady_clock;
  const auto asked = steady::now();
  auto id = job.submit(limit_s);
  r.submit_ms = std::chrono::duration<double, std::milli>(steady::now() - asked).count();
  if (!id) {
    copy_text(r, id.error());
    return r;
  }
  const double limit_ms = 1000.0 * static_cast<double>(limit_s);
  std::optional<steady::time_point> cancelled_at;
  std::uint64_t cancelled_at_ms = 0;
  std::uint64_t saves = 0;
  for (;;) {
    const auto asked_state = steady::now();
    const auto s = job.look(*id);
    const std::uint64_t now_ms = platform::now_unix_ms();
    // While the result is stored: how long a read of the job's state and a save of another
    // order wait (the save, like every command, takes its turn after the reads).
    if (g_solve_end_ms.load() != 0 && !(s && wire::is_terminal(s->status))) {
      r.longest_get_ms =
          std::max(r.longest_get_ms, std::chrono::duration<double, std::milli>(steady::now() - asked_state).count());
      if (job.save_other && saves++ % 10 == 0) {
        const auto asked_save = steady::now();
        job.save_other();
        r.longest_save_ms =
            std::max(r.longest_save_ms, std::chrono::duration<double, std::milli>(steady::now() - asked_save).count());
      }
    }
    const double started = s && s->started_at_ms ? static_cast<double>(*s->started_at_ms) : 0.0;
    if (s && wire::is_terminal(s->status)) {
      r.status = static_cast<int>(s->status);
      r.seen_past_limit_ms = static_cast<double>(now_ms) - started - limit_ms;
      if (g_solve_end_ms.load() == 0 && job.solve_end_ms) g_solve_end_ms = job.solve_end_ms(*id);
      if (g_solve_end_ms.load() != 0)
        r.solve_to_end_ms = static_cast<double>(now_ms) - static_cast<double>(g_solve_end_ms.load());
      r.finished_past_limit_ms = static_cast<double>(s->finished_at_ms.value_or(now_ms)) - started - limit_ms;
      if (cancelled_at) {
        r.cancel_to_end_ms = std::chrono::duration<double, std::milli>(steady::now() - *cancelled_at).count();
        r.cancel_to_finished_ms =
            static_cast<double>(s->finished_at_ms.value_or(now_ms)) - static_cast<double>(cancelled_at_ms);
      }
      if (s->error) copy_text(r, *s->error);
      return r;
    }
    if (s && s->started_at_ms && static_cast<double>(now_ms) > started + limit_ms + kGiveUpPastLimitMs) {
      r.status = -2;
      copy_text(r, "still running 120 s past its limit");
      return r;
    }
    if (cancel && !cancelled_at && s && s->started_at_ms && now_ms >= *s->started_at_ms + cancel_after_ms) {
      cancelled_at_ms = platform::now_unix_ms();
      cancelled_at = steady::now();
      job.cancel(*id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::expected<std::string, std::string> submitted(const jobs::ServiceResult<wire::JobSnapshot>& r) {
  if (!r) return std::unexpected(r.error().message());
  return r->id;
}

// The orders: 1,000,000 rectangle parts (about 286,000 types on one stock type); 32 polygon
// types of 15,000 copies each; one polygon part of the largest quantity; four parts of one
// 15,000-vertex comb; and the box benches' large order, 25,600 boxes in 16 containers.
nesting_core::NestingProjectWire large_rectangle_order() {
  return nesting_refined::test::random_order({.seed = 5, .part_count = 1'000'000, .stock_types = 1});
}

std::optional<nesting_irregular::IrregularNestingProject> large_polygon_order(Large c) {
  if (c == Large::polygon_huge_quantity)
    return core_test::project_with({core_test::stock("S", 2000, 1000)},
                                   {core_test::part("A", core_test::rect(100, 50), 4'294'967'295u)});
  if (c == Large::polygon_tree_packer_combs)
    return core_test::project_with({core_test::stock("S", 75000, 75000)},
                                   {core_test::part("A", core_test::comb(3750), 4, {0, 90000, 180000, 270000})});
  return estimate_orders::many_copies();
}

// The child's end: its report, then nothing torn down.
[[noreturn]] void report_and_end(int out, const LargeReport& report) {
  (void)!::write(out, &report, sizeof report);
  ::_exit(0);
}

// The child's scratch database in `dir`; one that cannot be opened ends the child with a report
// that says so.
st::DatabaseHandle child_database(const fs::path& dir, int out) {
  auto opened = st::open_database(dir / "nesting.db");
  if (!opened || !st::create_schema(*opened)) {
    LargeReport r;
    copy_text(r, "no database");
    report_and_end(out, r);
  }
  return std::move(*opened);
}

// Keeps the started service for the child's life and reads and cancels its jobs through it; a
// service that did not start ends the child with its text.
template <class Started, class Get, class Cancel>
auto* keep_service(LargeJob& job, int out, Started& started, Get get, Cancel cancel_job) {
  if (!started) {
    LargeReport r;
    copy_text(r, started.error());
    report_and_end(out, r);
  }
  auto* s = &**started;
  job.service = std::shared_ptr<void>(std::move(*started));
  job.look = [s, get](const std::string& id) -> std::optional<wire::JobSnapshot> {
    auto got = get(*s, id);
    return got ? std::optional(*got) : std::nullopt;
  };
  job.cancel = [s, cancel_job](const std::string& id) { (void)cancel_job(*s, id); };
  return s;
}

// A polygon job service of one worker whose solver is `solve`, the solve's end noted, and the
// job's submission (quick, seed 1).
jobs::IrregularJobService* bind_polygon_service(LargeJob& job, int out, const st::DatabaseHandle& db,
                                                jobs::IrregularSolver solve) {
  jobs::IrregularServiceOptions options;
  options.solver = noting_solve_end(std::move(solve));
  auto service = jobs::irregular_service_start(db, 1, std::move(options));
  auto* s = keep_service(job, out, service, jobs::irregular_service_get_job, jobs::irregular_service_cancel);
  job.submit = [s](std::uint64_t limit) {
    return submitted(jobs::irregular_service_submit(*s, {kOrderId, wire::SolveProfile::quick, 1, limit}));
  };
  return s;
}

// A rectangle job service of one worker with the refined solver, the solve's end noted, and the
// job's submission (quick, seed 1).
jobs::RectangleJobService* bind_rectangle_service(LargeJob& job, int out, const st::DatabaseHandle& db) {
  auto service = jobs::rectangle_service_start(
      db, 1, nullptr,
      noting_solve_end(desktop::refined_rectangle_solver()));
  auto* s = keep_service(job, out, service, jobs::rectangle_service_get_job, jobs::rectangle_service_cancel);
  job.submit = [s](std::uint64_t limit) {
    jobs::RectangleSubmitRequest q;
    q.project_id = kOrderId;
    q.profile = wire::SolveProfile::quick;
    q.seed = 1;
    q.time_limit_seconds = limit;
    return submitted(jobs::rectangle_service_submit(*s, q));
  };
  return s;
}

// A box job service of one worker with the refined solver, the solve's end noted, and the job's
// submission (quick, seed 1, no comparison).
jobs::BoxJobService* bind_box_service(LargeJob& job, int out, const st::DatabaseHandle& db) {
  auto service = jobs::box_service_start(
      db, 1, std::nullopt,
      noting_solve_end(desktop::refined_box_solver()));
  auto* s = keep_service(job, out, service, jobs::box_service_get_job, jobs::box_service_cancel);
  job.submit = [s](std::uint64_t limit) {
    return submitted(jobs::box_service_submit(*s, {kOrderId, wire::SolveProfile::quick, 1, false, limit}));
  };
  return s;
}

// A selected-algorithm service of `workers` workers (one by default) with `config`, and the submission of a job running
// `algorithm` for `family` (quick, seed 1); the run's runtime ends when its layout is made, before
// it is stored.
jobs::SelectedJobService* bind_selected_service(LargeJob& job, int out, const st::DatabaseHandle& db,
                                                const nesting_service::jobs::SelectedServiceConfig& config,
                                                wire::ProjectFamily family, wire::SelectedAlgorithm algorithm,
                                                std::size_t workers = 1) {
  auto service = jobs::selected_service_start(db, workers, config);
  auto* s = keep_service(job, out, service, jobs::selected_service_get_job, jobs::selected_service_cancel);
  job.solve_end_ms = [s](const std::string& id) -> std::uint64_t {
    auto snapshot = jobs::selected_service_get_job(*s, id);
    auto run = jobs::selected_service_get_result(*s, id);
    if (!snapshot || !snapshot->started_at_ms || !run || !*run) return 0;
    return *snapshot->started_at_ms + (**run).runtime_ms;
  };
  job.submit = [s, family, algorithm](std::uint64_t limit) {
    wire::SelectedSolveRequest q;
    q.project_id = kOrderId;
    q.family = family;
    q.algorithm = algorithm;
    q.profile = wire::SolveProfile::quick;
    q.seed = 1;
    q.time_limit_seconds = limit;
    return submitted(jobs::selected_service_submit(*s, q));
  };
  return s;
}

// The child: one order, its service and one job.
[[noreturn]] void large_child(Large c, bool cancel, const fs::path& dir, int out) {
  st::DatabaseHandle db = child_database(dir, out);
  LargeJob job;
  // A variable a row sets for its service, restored once the service has stopped.
  std::optional<platform_test::ScopedEnv> variable;
  auto take = [&](auto& started, auto get, auto cancel_job) { return keep_service(job, out, started, get, cancel_job); };
  switch (c) {
    case Large::rectangle_refined: {
      auto order = large_rectangle_order();
      order.id = kOrderId;
      (void)st::save_rectangle_project_row(db, order, 1);
      bind_rectangle_service(job, out, db);
      break;
    }
    case Large::rectangle_maxrects:
    case Large::polygon_tree_packer_combs:
    case Large::polygon_selected_baseline: {
      const bool rect = c == Large::rectangle_maxrects;
      // The selected polygon "baseline" runs on the refined rows' 480,000 copies.
      const wire::SelectedAlgorithm algorithm = rect ? wire::SelectedAlgorithm::maxrects_bssf
                                                : c == Large::polygon_selected_baseline ? wire::SelectedAlgorithm::baseline
                                                                                        : wire::SelectedAlgorithm::tree_packer;
      if (rect) {
        auto order = large_rectangle_order();
        order.id = kOrderId;
        (void)st::save_rectangle_project_row(db, order, 1);
      } else if (auto order = large_polygon_order(c == Large::polygon_selected_baseline ? Large::polygon_refined : c)) {
        order->id = kOrderId;
        (void)st::save_irregular_project_row(db, *order, 1);
      }
      nesting_service::jobs::SelectedServiceConfig config;
      config.work_dir = dir / "selected-solvers";
      fs::create_directories(config.work_dir);
      std::error_code ec;
      config.polygon_runtime =
          st::TreePackerRuntime{fs::canonical(BRIVANE_TREEPACKER_IRREGULAR_PATH, ec), config.work_dir, {}};
      bind_selected_service(job, out, db, config, rect ? wire::ProjectFamily::rectangles : wire::ProjectFamily::polygons,
                            algorithm);
      break;
    }
    case Large::polygon_refined:
    case Large::polygon_huge_quantity:
    case Large::polygon_decoder_baseline: {
      // The decoder-baseline solver runs on the refined rows' 480,000 copies.
      if (auto order = large_polygon_order(c == Large::polygon_decoder_baseline ? Large::polygon_refined : c)) {
        order->id = kOrderId;
        (void)st::save_irregular_project_row(db, *order, 1);
      }
      bind_polygon_service(job, out, db,
                           c == Large::polygon_decoder_baseline ? jobs::baseline_irregular_solver()
                                                                : desktop::refined_irregular_solver());
      break;
    }
    case Large::polygon_selected_baseline_combs_40000:
    case Large::polygon_selected_baseline_combs_15000: {
      // The selected polygon "baseline" on four parts of one comb. The 40,000-vertex comb's
      // geometry is refused by the working-set estimate, so its row raises the allowance: what
      // it measures is the preparation of four such outlines under the job's limit and cancel.
      const bool large = c == Large::polygon_selected_baseline_combs_40000;
      if (large) variable.emplace(nesting_irregular::kIrregularMemoryVariable, "1048576");
      const std::int64_t teeth = large ? 10000 : 3750;
      auto order = core_test::project_with({core_test::stock("S", large ? 200000 : 75000, large ? 200000 : 75000)},
                                           {core_test::part("A", core_test::comb(teeth), 4, {0, 90000, 180000, 270000})});
      order.id = kOrderId;
      (void)st::save_irregular_project_row(db, order, 1);
      nesting_service::jobs::SelectedServiceConfig config;
      config.work_dir = dir / "selected-solvers";
      fs::create_directories(config.work_dir);
      auto service = jobs::selected_service_start(db, 1, config);
      auto* s = take(service, jobs::selected_service_get_job, jobs::selected_service_cancel);
      job.stop = [s] { s->frame->close_and_join(); };
      job.submit = [s](std::uint64_t limit) {
        wire::SelectedSolveRequest q;
        q.project_id = kOrderId;
        q.family = wire::ProjectFamily::polygons;
        q.algorithm = wire::SelectedAlgorithm::baseline;
        q.profile = wire::SolveProfile::quick;
        q.seed = 1;
        q.time_limit_seconds = limit;
        return submitted(jobs::selected_service_submit(*s, q));
      };
      break;
    }
    case Large::box_refined: {
      auto order = bench_box::large_order();
      order.id = kOrderId;
      (void)st::save_box_project_row(db, order, 1);
      bind_box_service(job, out, db);
      break;
    }
  }
  job.save_other = [&db] {
    static const nesting_core::NestingProjectWire other = [] {
      auto p = nesting_refined::test::random_order({.seed = 9, .part_count = 20, .stock_types = 1});
      p.id = "another-order";
      return p;
    }();
    (void)st::save_rectangle_project_row(db, other, platform::now_unix_ms());
  };
  const LargeReport report = follow(job, cancel);
  // The variable is restored only after the workers that read it have ended; a job given up may
  // never end, and the child ends with it and its variable.
  if (variable && report.status != -2) {
    job.stop();
    variable.reset();
  }
  report_and_end(out, report);
}

const char* status_text(int status) {
  switch (status) {
    case -2: return "given up";
    case -1: return "refused";
    default: return platform::enum_text(static_cast<wire::JobStatus>(status)).data();
  }
}

// Runs `child_body` (which reports through the pipe it is given and ends) in its own process under an
// 8 GiB address-space cap, and prints its report and peak memory.
void child_job_bench(benchmark::State& state, const std::string& tag, bool cancel,
                     const std::function<void(const fs::path& dir, int out)>& child_body) {
  LargeReport r;
  long peak_kib = 0;
  bool reported = false;
  for (auto _ : state) {
    const fs::path dir = fs::temp_directory_path() / ("brivane-large-job-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto run = bench_child::run<LargeReport>(8ull << 30, [&](int out) { child_body(dir, out); });
    if (!run.started) return state.SkipWithError("no child process");
    r = run.report;
    peak_kib = run.usage.ru_maxrss;
    fs::remove_all(dir);
    reported = run.reported;
    if (!reported) state.SkipWithError(bench_child::end_text(run.wstatus).c_str());
  }
  if (!reported) return;
  state.counters["submit_ms"] = r.submit_ms;
  if (r.status >= 0) {
    if (cancel) {
      state.counters["cancel_to_end_ms"] = r.cancel_to_end_ms;
      state.counters["cancel_to_finished_ms"] = r.cancel_to_finished_ms;
    } else {
      state.counters["seen_past_limit_ms"] = r.seen_past_limit_ms;
      state.counters["finished_past_limit_ms"] = r.finished_past_limit_ms;
      if (r.solve_to_end_ms >= 0) state.counters["solve_to_end_ms"] = r.solve_to_end_ms;
      state.counters["longest_get_ms"] = r.longest_get_ms;
      state.counters["longest_save_ms"] = r.longest_save_ms;
    }
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kib) / 1024.0;
  if (r.placed_parts >= 0) state.counters["placed_parts"] = r.placed_parts;
  if (r.stored_rows >= 0) state.counters["stored_rows"] = r.stored_rows;
  note_load(state);
  state.SetLabel(std::string(status_text(r.status)) + (r.text[0] ? std::string(": ") + r.text : std::string()));
}

void BM_LargeJob(benchmark::State& state, Large c, bool cancel) {
  child_job_bench(state, std::to_string(static_cast<int>(c)), cancel,
                  [c, cancel](const fs::path& dir, int out) { large_child(c, cancel, dir, out); });
}

const int large_registered = [] {
  const std::pair<Large, const char*> cases[] = {
      {Large::rectangle_refined, "rectangle_refined_quick_1000000"},
      {Large::rectangle_maxrects, "rectangle_maxrects_bssf_1000000"},
      {Large::polygon_refined, "polygon_refined_quick_32x15000"},
      {Large::polygon_huge_quantity, "polygon_refined_quick_quantity_4294967295"},
      {Large::polygon_tree_packer_combs, "polygon_tree_packer_4_combs_15000"},
      {Large::box_refined, "box_refined_quick_25600_in_16"},
      {Large::polygon_selected_baseline, "polygon_selected_baseline_32x15000"},
      {Large::polygon_decoder_baseline, "polygon_decoder_baseline_32x15000"},
      {Large::polygon_selected_baseline_combs_40000, "polygon_selected_baseline_4_combs_40000"},
      {Large::polygon_selected_baseline_combs_15000, "polygon_selected_baseline_4_combs_15000"},
  };
  for (const auto& [c, name] : cases)
    for (const bool cancel : {false, true}) {
      // A refused order has nothing to cancel.
      if (cancel && (c == Large::polygon_huge_quantity || c == Large::polygon_selected_baseline_combs_15000)) continue;
      benchmark::RegisterBenchmark((std::string("Large/") + name + (cancel ? "/cancel" : "/limit_10s")).c_str(),
                                   [c, cancel](benchmark::State& s) { BM_LargeJob(s, c, cancel); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  return 0;
}();

// ---- refined polygon jobs whose native instance build is long ---------------------------------
//
// Twenty copies of a gear of 250 teeth (1,000 vertices, outer radius 4,200) in quarter turns on
// one 60,000 x 60,000 stock type, and twenty copies of a comb of 4,000 vertices: from 17 copies
// the native session builds lattice patterns, minutes of no-fit polygons and unions, which the
// stop and the deadline must reach. Quick profile, 10 s limit, and once more cancelled 1.5 s
// after the start; one child process per job as the Large rows run them.

enum class NativeBuildOrder : int { gear_1000_x20, comb_4000_x20 };

nesting_irregular::IrregularNestingProject native_build_order(NativeBuildOrder c) {
  const std::vector<std::int32_t> quarter_turns{0, 90000, 180000, 270000};
  if (c == NativeBuildOrder::gear_1000_x20)
    return core_test::project_with({core_test::stock("S", 60000, 60000)},
                                   {core_test::part("G", core_test::gear(250, 4200, 3900), 20, quarter_turns)});
  return core_test::project_with({core_test::stock("S", 75000, 75000)},
                                 {core_test::part("C", core_test::comb(1000), 20, quarter_turns)});
}

[[noreturn]] void native_build_child(NativeBuildOrder c, bool cancel, const fs::path& dir, int out) {
  st::DatabaseHandle db = child_database(dir, out);
  auto order = native_build_order(c);
  order.id = kOrderId;
  (void)st::save_irregular_project_row(db, order, 1);
  LargeJob job;
  bind_polygon_service(job, out, db, desktop::refined_irregular_solver());
  report_and_end(out, follow(job, cancel));
}

void BM_NativeBuildJob(benchmark::State& state, NativeBuildOrder c, bool cancel) {
  child_job_bench(state, "native-build-" + std::to_string(static_cast<int>(c)), cancel,
                  [c, cancel](const fs::path& dir, int out) { native_build_child(c, cancel, dir, out); });
}

const int native_build_registered = [] {
  const std::pair<NativeBuildOrder, const char*> cases[] = {
      {NativeBuildOrder::gear_1000_x20, "polygon_refined_quick_gear_1000_x20"},
      {NativeBuildOrder::comb_4000_x20, "polygon_refined_quick_comb_4000_x20"},
  };
  for (const auto& [c, name] : cases)
    for (const bool cancel : {false, true})
      benchmark::RegisterBenchmark((std::string("NativeBuild/") + name + (cancel ? "/cancel" : "/limit_10s")).c_str(),
                                   [c, cancel](benchmark::State& s) { BM_NativeBuildJob(s, c, cancel); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  return 0;
}();

// ---- the storing reserve on each family's worst layout shapes: polygons and boxes --------------
//
// Worst/<family>_<job>_<shape>/limit_10s and /cancel: one job per child process, as the Large
// rows run them, on the layout shapes whose results cost most to close and store: polygons, one
// part type of many copies on one sheet (one sheet's layout as large as it gets) and many part
// types on many sheets of many stock types; boxes, one box type of many boxes in one container
// and many box types in many containers of many types. Besides the Large rows' counters:
// `instances`, `reserve_ms` (what the job kept for what follows its solve, order_reserve in
// jobs/time_limits.hpp) and `deadline_to_end_ms` (from the solve's deadline to the end a reader
// sees: the reserve plus seen_past_limit_ms), which the family's cost per instance must cover;
// `allowance_ms` is the lateness a job may show, max(5% of the limit, 50 ms).

enum class WorstShape : int { polygon_one_sheet, polygon_many_sheets, box_one_container, box_many_containers };
enum class WorstJob : int { refined, decoder_baseline, selected_baseline };

constexpr std::uint32_t kPolygonOneSheetCopies = 480'000;
constexpr std::uint64_t kBoxOneContainerSide[3] = {30, 30, 30};  // boxes along x, y and z
constexpr std::uint64_t kBoxManyContainersBoxes = 120'000;

// Polygons: one 20 x 10 rectangle part of 480,000 copies on one 10,000² sheet (room for 500,000);
// or the Large rows' 32 generated types of 15,000 copies on eight stock types of 100% down to 65%
// of the generated sheet, each type with as many sheets as the order could fill alone.
std::optional<nesting_irregular::IrregularNestingProject> worst_polygon_order(WorstShape shape) {
  if (shape == WorstShape::polygon_one_sheet) {
    auto order = core_test::project_with({core_test::stock("S", 10000, 10000)},
                                         {core_test::part("A", core_test::rect(20, 10), kPolygonOneSheetCopies)});
    order.stock.front().available_quantity = 1;
    return order;
  }
  auto order = large_polygon_order(Large::polygon_refined);
  if (!order || order->stock.empty()) return order;
  const auto base = order->stock.front();
  order->stock.clear();
  for (int i = 0; i < 8; ++i) {
    auto sheet = base;
    sheet.id = base.id + "-" + std::to_string(i);
    sheet.width = base.width * static_cast<std::uint64_t>(100 - 5 * i) / 100;
    sheet.height = base.height * static_cast<std::uint64_t>(100 - 5 * i) / 100;
    order->stock.push_back(std::move(sheet));
  }
  return order;
}

// Boxes: one 200 x 150 x 100 mm box type of 27,000 boxes (30 along each side) in one container
// with room for one more row of 900, so the search runs on (an order that fills its container
// exactly ends at its first decode); 27,000 is about the most whose first decode ends within the
// 10 s limit (39,304 end with what their cut first decode placed). Or 120,000 small parcels of 16 types (about the
// most the default 256 MiB allowance accepts) in containers of eight types, from 1200 x 800 x
// 1000 mm down to 65% of each side, 200 of each type.
packing_box::BoxProject worst_box_order(WorstShape shape) {
  if (shape == WorstShape::box_one_container) {
    packing_box::BoxProject order = bench_box::random_order(packing_box::RandomScenario::small_parcels, 1);
    packing_box::BoxItem item;
    item.id = "B";
    item.label = "B";
    item.dimensions = {200, 150, 100};
    item.quantity = kBoxOneContainerSide[0] * kBoxOneContainerSide[1] * kBoxOneContainerSide[2];
    item.weight_grams = 1000;
    item.orientations = {packing_box::BoxOrientation::xyz};
    order.items = {item};
    packing_box::ContainerType container;
    container.id = "C";
    container.dimensions = {200 * (kBoxOneContainerSide[0] + 1), 150 * kBoxOneContainerSide[1], 100 * kBoxOneContainerSide[2]};
    container.quantity = 1;
    container.cost_micros = 1'000'000;
    container.max_weight_grams = 1'000'000'000;
    order.containers = {container};
    return order;
  }
  packing_box::RandomOptions o;
  o.seed = 7;
  o.item_count = kBoxManyContainersBoxes;
  o.container = {1200, 800, 1000};
  o.scenario = packing_box::RandomScenario::small_parcels;
  o.type_count = 16;
  auto order = packing_box::build_random_box_project(o);
  if (!order || order->containers.empty()) return order ? *order : packing_box::BoxProject{};
  const auto base = order->containers.front();
  order->containers.clear();
  for (int i = 0; i < 8; ++i) {
    auto container = base;
    container.id = base.id + "-" + std::to_string(i);
    const std::uint64_t percent = 100 - 5 * static_cast<std::uint64_t>(i);
    container.dimensions = {base.dimensions.x * percent / 100, base.dimensions.y * percent / 100,
                            base.dimensions.z * percent / 100};
    container.quantity = 200;
    container.cost_micros = base.cost_micros * percent / 100;
    container.max_weight_grams = 1'000'000'000;
    order->containers.push_back(std::move(container));
  }
  return *order;
}

bool is_box(WorstShape shape) { return shape == WorstShape::box_one_container || shape == WorstShape::box_many_containers; }

std::uint64_t worst_instances(WorstShape shape) {
  if (is_box(shape)) return jobs::instance_count(worst_box_order(shape).items);
  auto order = worst_polygon_order(shape);
  return order ? jobs::instance_count(order->parts) : 0;
}

[[noreturn]] void worst_child(WorstShape shape, WorstJob kind, bool cancel, const fs::path& dir, int out) {
  st::DatabaseHandle db = child_database(dir, out);
  const wire::ProjectFamily family = is_box(shape) ? wire::ProjectFamily::boxes : wire::ProjectFamily::polygons;
  if (is_box(shape)) {
    auto order = worst_box_order(shape);
    order.id = kOrderId;
    (void)st::save_box_project_row(db, order, 1);
  } else if (auto order = worst_polygon_order(shape)) {
    order->id = kOrderId;
    (void)st::save_irregular_project_row(db, *order, 1);
  }
  LargeJob job;
  // What the end kept, for the label: the pieces left out and the sheets, or the boxes placed and
  // the containers.
  std::function<std::string(const std::string& id)> placed;
  if (kind == WorstJob::selected_baseline) {
    nesting_service::jobs::SelectedServiceConfig config;
    config.work_dir = dir / "selected-solvers";
    fs::create_directories(config.work_dir);
    auto* s = bind_selected_service(job, out, db, config, family, wire::SelectedAlgorithm::baseline);
    placed = [s](const std::string& id) -> std::string {
      auto run = jobs::selected_service_get_result(*s, id);
      if (!run || !*run) return {};
      const auto& solution = (**run).solution;
      auto metrics = solution.find("metrics");
      if (metrics != solution.end() && metrics->contains("packed_items") && metrics->contains("used_containers"))
        return std::to_string((*metrics)["packed_items"].get<std::uint64_t>()) + " placed in " +
               std::to_string((*metrics)["used_containers"].get<std::uint64_t>()) + " containers";
      auto sheets = solution.find("sheets");
      auto unplaced = solution.find("unplaced_part_ids");
      if (sheets == solution.end() || unplaced == solution.end()) return {};
      return std::to_string(unplaced->size()) + " unplaced, " + std::to_string(sheets->size()) + " sheets";
    };
  } else if (is_box(shape)) {
    auto* s = bind_box_service(job, out, db);
    placed = [s](const std::string& id) -> std::string {
      auto result = jobs::box_service_get_result(*s, id);
      if (!result || !*result) return {};
      const auto& m = (**result).output.refined.metrics;
      return std::to_string(m.packed_items) + " placed in " + std::to_string(m.used_containers) + " containers";
    };
  } else {
    auto* s = bind_polygon_service(job, out, db,
                                   kind == WorstJob::decoder_baseline ? jobs::baseline_irregular_solver()
                                                                      : desktop::refined_irregular_solver());
    placed = [s](const std::string& id) -> std::string {
      auto result = jobs::irregular_service_get_result(*s, id);
      if (!result || !*result) return {};
      const auto& refined = (**result).refined;
      return std::to_string(refined.unplaced_part_ids.size()) + " unplaced, " + std::to_string(refined.sheets.size()) +
             " sheets";
    };
  }
  std::string id;
  job.submit = [submit = job.submit, &id](std::uint64_t limit) {
    auto submitted_id = submit(limit);
    if (submitted_id) id = *submitted_id;
    return submitted_id;
  };
  LargeReport report = follow(job, cancel);
  if (report.text[0] == 0 && !id.empty()) copy_text(report, placed(id));
  report_and_end(out, report);
}

void BM_WorstShapeJob(benchmark::State& state, WorstShape shape, WorstJob kind, bool cancel) {
  child_job_bench(state, "worst-" + std::to_string(static_cast<int>(shape)) + "-" + std::to_string(static_cast<int>(kind)),
                  cancel, [=](const fs::path& dir, int out) { worst_child(shape, kind, cancel, dir, out); });
  const std::uint64_t instances = worst_instances(shape);
  const auto limit = std::chrono::seconds(kLargeLimitS);
  const bool selected = kind == WorstJob::selected_baseline;
  const double reserve_ms = std::chrono::duration<double, std::milli>(
                                jobs::order_reserve(limit, instances,
                                                    is_box(shape) ? wire::ProjectFamily::boxes
                                                                  : wire::ProjectFamily::polygons,
                                                    selected))
                                .count();
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["reserve_ms"] = reserve_ms;
  state.counters["allowance_ms"] = std::max(1000.0 * static_cast<double>(kLargeLimitS) / 20.0, 50.0);
  if (!cancel && state.counters.contains("seen_past_limit_ms"))
    state.counters["deadline_to_end_ms"] = state.counters["seen_past_limit_ms"] + reserve_ms;
}

const int worst_registered = [] {
  struct Row {
    WorstShape shape;
    WorstJob kind;
    const char* name;
  };
  const Row rows[] = {
      {WorstShape::polygon_one_sheet, WorstJob::refined, "polygon_refined_quick_one_type_480000_one_sheet"},
      {WorstShape::polygon_one_sheet, WorstJob::decoder_baseline, "polygon_decoder_baseline_one_type_480000_one_sheet"},
      {WorstShape::polygon_one_sheet, WorstJob::selected_baseline, "polygon_selected_baseline_one_type_480000_one_sheet"},
      {WorstShape::polygon_many_sheets, WorstJob::refined, "polygon_refined_quick_32x15000_8_stock_types"},
      {WorstShape::polygon_many_sheets, WorstJob::decoder_baseline, "polygon_decoder_baseline_32x15000_8_stock_types"},
      {WorstShape::polygon_many_sheets, WorstJob::selected_baseline, "polygon_selected_baseline_32x15000_8_stock_types"},
      {WorstShape::box_one_container, WorstJob::refined, "box_refined_quick_one_type_27000_one_container"},
      {WorstShape::box_one_container, WorstJob::selected_baseline, "box_selected_baseline_one_type_27000_one_container"},
      {WorstShape::box_many_containers, WorstJob::refined, "box_refined_quick_16_types_120000_8_container_types"},
      {WorstShape::box_many_containers, WorstJob::selected_baseline, "box_selected_baseline_16_types_120000_8_container_types"},
  };
  for (const Row& row : rows)
    for (const bool cancel : {false, true})
      benchmark::RegisterBenchmark((std::string("Worst/") + row.name + (cancel ? "/cancel" : "/limit_10s")).c_str(),
                                   [row, cancel](benchmark::State& s) { BM_WorstShapeJob(s, row.shape, row.kind, cancel); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  return 0;
}();


// ---- the working-set estimate beside what a job holds ------------------------------------------
//
// The orders of the estimate's table (nesting_irregular/tests/estimate_orders.hpp), each as a
// refined "quick" polygon job under a 10 s limit in a child process, as the NativeBuild rows run
// them: the geometry estimate under this machine's allowance (`estimate_mb`), the cache limit it
// sets (`cache_limit_mb`) and the copies' estimate (`copies_estimate_mb`) beside the child's peak
// resident memory. A refused order ends at once with its text.

enum class EstimateOrder : int {
  convex_2200,
  convex_4000,
  gear_1000_x20,
  comb_4000_x20,
  comb_6800_x4,
  comb_15000_x4,
  copies_480000,
  round_15000_x4,
  round_15000_x4_kerf,
  round_5000_x4_kerf,
  concave_300,
  concave_600,
};

nesting_irregular::IrregularNestingProject estimate_order(EstimateOrder c) {
  switch (c) {
    case EstimateOrder::convex_2200: return estimate_orders::distinct_convex(2200);
    case EstimateOrder::convex_4000: return estimate_orders::distinct_convex(4000);
    case EstimateOrder::gear_1000_x20: return estimate_orders::gears(20);
    case EstimateOrder::comb_4000_x20: return estimate_orders::combs(4000, 20);
    case EstimateOrder::comb_6800_x4: return estimate_orders::combs(6800, 4);
    case EstimateOrder::comb_15000_x4: return estimate_orders::combs(15000, 4);
    case EstimateOrder::round_15000_x4: return estimate_orders::convex_rounds(15000, 4);
    case EstimateOrder::round_15000_x4_kerf: return estimate_orders::convex_rounds(15000, 4, 1);
    case EstimateOrder::round_5000_x4_kerf: return estimate_orders::convex_rounds(5000, 4, 1);
    case EstimateOrder::concave_300: return estimate_orders::distinct_concave(300);
    case EstimateOrder::concave_600: return estimate_orders::distinct_concave(600);
    case EstimateOrder::copies_480000: break;
  }
  return estimate_orders::many_copies().value_or(nesting_irregular::IrregularNestingProject{});
}

[[noreturn]] void estimate_child(EstimateOrder c, const fs::path& dir, int out) {
  st::DatabaseHandle db = child_database(dir, out);
  auto order = estimate_order(c);
  order.id = kOrderId;
  (void)st::save_irregular_project_row(db, order, 1);
  LargeJob job;
  bind_polygon_service(job, out, db, desktop::refined_irregular_solver());
  report_and_end(out, follow(job, false));
}

void BM_EstimateJob(benchmark::State& state, EstimateOrder c) {
  const auto order = estimate_order(c);
  const double mib = 1024.0 * 1024.0;
  child_job_bench(state, "estimate-" + std::to_string(static_cast<int>(c)), false,
                  [c](const fs::path& dir, int out) { estimate_child(c, dir, out); });
  const std::uint64_t allowance =
      nesting_irregular::irregular_working_set_allowance().value_or(nesting_irregular::kIrregularWorkingSetAllowance);
  state.counters["estimate_mb"] =
      static_cast<double>(nesting_irregular::irregular_geometry_working_set(order, nesting_irregular::IrregularLatticeBuild::none,
                                                                            allowance)) /
      mib;
  state.counters["cache_limit_mb"] = static_cast<double>(nesting_irregular::irregular_geometry_cache_limit(order)) / mib;
  std::uint64_t copies = 0;
  for (const auto& part : order.parts) copies += nesting_irregular::irregular_part_working_set(part);
  state.counters["copies_estimate_mb"] = static_cast<double>(copies) / mib;
}

const int estimate_registered = [] {
  const std::pair<EstimateOrder, const char*> cases[] = {
      {EstimateOrder::convex_2200, "polygon_refined_quick_convex_2200_types"},
      {EstimateOrder::convex_4000, "polygon_refined_quick_convex_4000_types"},
      {EstimateOrder::gear_1000_x20, "polygon_refined_quick_gear_1000_x20"},
      {EstimateOrder::comb_4000_x20, "polygon_refined_quick_comb_4000_x20"},
      {EstimateOrder::comb_6800_x4, "polygon_refined_quick_comb_6800_x4"},
      {EstimateOrder::comb_15000_x4, "polygon_refined_quick_comb_15000_x4"},
      {EstimateOrder::copies_480000, "polygon_refined_quick_32x15000"},
      {EstimateOrder::round_15000_x4, "polygon_refined_quick_round_15000_x4"},
      {EstimateOrder::round_15000_x4_kerf, "polygon_refined_quick_round_15000_x4_kerf_1"},
      {EstimateOrder::round_5000_x4_kerf, "polygon_refined_quick_round_5000_x4_kerf_1"},
      {EstimateOrder::concave_300, "polygon_refined_quick_concave_300_types"},
      {EstimateOrder::concave_600, "polygon_refined_quick_concave_600_types"},
  };
  for (const auto& [c, name] : cases)
    benchmark::RegisterBenchmark((std::string("Estimate/") + name + "/limit_10s").c_str(),
                                 [c](benchmark::State& s) { BM_EstimateJob(s, c); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

// ---- the first decode of 25 or more gears and the decode beside it ------------------------------
//
// A refined construction decodes its first layout (from 25 copies with 128 candidates and no
// intersections) and then, on the same cache, the selected baseline's decode (20000/4000) that
// stands beside it. For 24, 25 and 40 copies of the 1,000-vertex gear: each decode's sheets and
// time without a limit (`first_*`, `beside_*`), whether the row's limit (10 s, and 60 s for 25
// copies) from the construction's start cuts the beside decode short (`beside_cut`), and the
// sheets a refined "quick" solve under that limit ends on, on each path (`native_sheets`,
// `local_sheets`).

void BM_BesideDecode(benchmark::State& state) {
  namespace ni = nesting_irregular;
  const auto copies = static_cast<std::uint32_t>(state.range(0));
  const auto limit = std::chrono::seconds(state.range(1));
  const auto order = estimate_orders::gears(copies);
  using steady = std::chrono::steady_clock;
  const auto seconds = [](steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); };
  for (auto _ : state) {
    auto prepared = *ni::prepare_irregular_project(order);
    auto cache = *ni::compute_inner_fit_bounds(order, prepared);
    const auto baseline = ni::baseline_irregular_order(order, prepared);
    const bool large = copies >= 25;
    const auto t0 = steady::now();
    auto first = ni::decode_irregular_order(order, prepared, baseline, large ? 128 : 4000, large ? 0 : 750, cache, {});
    state.counters["first_s"] = seconds(t0);
    const auto t1 = steady::now();
    auto beside = ni::decode_irregular_order(order, prepared, baseline, ni::kSelectedBaselineCandidateBudget,
                                             ni::kSelectedBaselineIntersectionBudget, cache, {});
    state.counters["beside_s"] = seconds(t1);
    if (!first || !beside) return state.SkipWithError("a decode failed");
    state.counters["first_sheets"] = static_cast<double>(first->result.metrics.used_sheet_count);
    state.counters["beside_sheets"] = static_cast<double>(beside->result.metrics.used_sheet_count);
    state.counters["beside_cut"] = seconds(t0) > static_cast<double>(limit.count()) ? 1 : 0;
    for (const auto path : {nesting_refined_irregular::IrregularSolvePath::Native,
                            nesting_refined_irregular::IrregularSolvePath::Local}) {
      nesting_refined_irregular::IrregularSolveOptions options;
      options.path = path;
      auto out = nesting_refined_irregular::solve_refined_irregular(
          order, nesting_refined_irregular::RefinedProfile::quick, 1, nullptr, nullptr, nullptr, nullptr,
          nesting_refined_irregular::Clock::now() + limit, nullptr, options);
      state.counters[path == nesting_refined_irregular::IrregularSolvePath::Native ? "native_sheets" : "local_sheets"] =
          out ? static_cast<double>(out->best_evaluation.used_sheet_count) : -1;
    }
  }
  note_load(state);
}

BENCHMARK(BM_BesideDecode)
    ->Args({24, 10})
    ->Args({25, 10})
    ->Args({40, 10})
    ->Args({25, 60})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);


// ---- one rectangle part type on one sheet ----------------------------------------------------
//
// The rectangle order whose layout is one sheet of many parts: one part type 20 x 10 (turns
// allowed, no kerf) of 1,000,000 or 200,000 copies on one stock type 20,000 x 20,000, which holds
// them all. Each rectangle algorithm (the selected decoders and the refined job, quick) runs it
// under a 10 s and a 2 s limit, and once more under a 30 s limit cancelled 3 s (1,000,000) or
// 1 s (200,000) after its start; one child process per job as the Large rows run them. Every
// check of such a layout (its cut plan, metrics and validation) is one sheet's.

enum class OneSheetAlgorithm : int { maxrects_bssf, skyline_bottom_left, guillotine_bssf, refined, tree_packer };
enum class OneSheetRun : int { limit_10s, limit_2s, cancel };

nesting_core::NestingProjectWire one_sheet_order(std::uint32_t parts) {
  namespace t = nesting_refined::test;
  return t::project({t::stock("S", 20000, 20000, 1'000'000)}, {t::part("P", 20, 10, parts, true)});
}

// One job of `algorithm` on `order` under `limit_s`, cancelled `cancel_after_ms` after its start
// when `cancel`; the report carries the stored layout's placed parts.
[[noreturn]] void rectangle_order_child(OneSheetAlgorithm algorithm, nesting_core::NestingProjectWire order,
                                        std::uint64_t limit_s, bool cancel, std::uint64_t cancel_after_ms,
                                        const fs::path& dir, int out) {
  st::DatabaseHandle db = child_database(dir, out);
  order.id = kOrderId;
  (void)st::save_rectangle_project_row(db, order, 1);
  LargeJob job;
  std::function<double(const std::string& id)> placed;
  if (algorithm == OneSheetAlgorithm::refined) {
    auto* s = bind_rectangle_service(job, out, db);
    placed = [s](const std::string& id) -> double {
      auto stored = jobs::rectangle_service_get_result(*s, id);
      return stored && *stored ? static_cast<double>((**stored).refined.metrics.placed_part_count) : -1;
    };
  } else {
    nesting_service::jobs::SelectedServiceConfig config;
    config.work_dir = dir / "selected-solvers";
    fs::create_directories(config.work_dir);
    std::error_code ec;
    config.rectangle_executable = fs::canonical(BRIVANE_TREEPACKER_RECTANGLE_PATH, ec);
    const wire::SelectedAlgorithm chosen =
        algorithm == OneSheetAlgorithm::maxrects_bssf         ? wire::SelectedAlgorithm::maxrects_bssf
        : algorithm == OneSheetAlgorithm::skyline_bottom_left ? wire::SelectedAlgorithm::skyline_bottom_left
        : algorithm == OneSheetAlgorithm::tree_packer         ? wire::SelectedAlgorithm::tree_packer
                                                              : wire::SelectedAlgorithm::guillotine_bssf;
    auto* s = bind_selected_service(job, out, db, config, wire::ProjectFamily::rectangles, chosen);
    placed = [s](const std::string& id) -> double {
      auto stored = jobs::selected_service_get_result(*s, id);
      if (!stored || !*stored) return -1;
      const auto& solution = (**stored).solution;
      auto metrics = solution.find("metrics");
      if (metrics == solution.end() || !metrics->contains("placed_part_count")) return -1;
      return (*metrics)["placed_part_count"].get<double>();
    };
  }
  // The job is followed by its id, which `submit` gives; the placed parts are read at its end.
  std::string followed;
  auto submit = job.submit;
  job.submit = [&followed, submit](std::uint64_t limit) {
    auto id = submit(limit);
    if (id) followed = *id;
    return id;
  };
  LargeReport report = follow(job, cancel, limit_s, cancel_after_ms);
  if (!followed.empty()) report.placed_parts = placed(followed);
  report.stored_rows = static_cast<double>(
      storage_test::stored_integer(db, "SELECT (SELECT COUNT(*) FROM jobs) + (SELECT COUNT(*) FROM selected_jobs)"
                                       " + (SELECT COUNT(*) FROM run_contexts)"));
  report_and_end(out, report);
}

[[noreturn]] void one_sheet_child(OneSheetAlgorithm algorithm, std::uint32_t parts, OneSheetRun run,
                                  const fs::path& dir, int out) {
  const bool cancel = run == OneSheetRun::cancel;
  const std::uint64_t limit_s = run == OneSheetRun::limit_2s ? 2 : cancel ? 30 : 10;
  rectangle_order_child(algorithm, one_sheet_order(parts), limit_s, cancel, parts >= 1'000'000 ? 3000 : 1000, dir,
                        out);
}

void BM_OneSheetJob(benchmark::State& state, OneSheetAlgorithm algorithm, std::uint32_t parts, OneSheetRun run) {
  child_job_bench(state,
                  "one-sheet-" + std::to_string(static_cast<int>(algorithm)) + "-" + std::to_string(parts) + "-" +
                      std::to_string(static_cast<int>(run)),
                  run == OneSheetRun::cancel,
                  [=](const fs::path& dir, int out) { one_sheet_child(algorithm, parts, run, dir, out); });
}

const int one_sheet_registered = [] {
  const std::pair<OneSheetAlgorithm, const char*> algorithms[] = {
      {OneSheetAlgorithm::maxrects_bssf, "maxrects_bssf"},
      {OneSheetAlgorithm::skyline_bottom_left, "skyline_bottom_left"},
      {OneSheetAlgorithm::guillotine_bssf, "guillotine_bssf"},
      {OneSheetAlgorithm::refined, "refined_quick"},
  };
  const std::pair<OneSheetRun, const char*> runs[] = {
      {OneSheetRun::limit_10s, "limit_10s"}, {OneSheetRun::limit_2s, "limit_2s"}, {OneSheetRun::cancel, "cancel"}};
  for (const std::uint32_t parts : {1'000'000u, 200'000u})
    for (const auto& [algorithm, name] : algorithms)
      for (const auto& [run, run_name] : runs)
        benchmark::RegisterBenchmark(
            ("OneSheet/" + std::string(name) + "_" + std::to_string(parts) + "/" + run_name).c_str(),
            [algorithm, parts, run](benchmark::State& s) { BM_OneSheetJob(s, algorithm, parts, run); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
  return 0;
}();

// ---- a million rectangle parts of ten types; the one-type order under more limits ------------
//
// 1,000,000 parts of ten types (100,000 each, 20 x 10 up to 110 x 55, turns allowed, no kerf) on
// 20,000 x 20,000 sheets, refined (quick) and "maxrects_bssf" under 5 s and 10 s limits; and the
// one-type order above of a million under 5 s and 7 s limits, where the refined job must complete
// wherever a selected decoder does. One child process per job as the Large rows run them.

nesting_core::NestingProjectWire ten_types_order() {
  namespace t = nesting_refined::test;
  std::vector<nesting_core::PartType> parts;
  for (std::uint64_t i = 0; i < 10; ++i)
    parts.push_back(t::part("P" + std::to_string(i), 20 + 10 * i, 10 + 5 * i, 100'000, true));
  return t::project({t::stock("S", 20000, 20000, 1'000'000)}, std::move(parts));
}

const int ten_types_registered = [] {
  const std::pair<OneSheetAlgorithm, const char*> algorithms[] = {
      {OneSheetAlgorithm::maxrects_bssf, "maxrects_bssf"},
      {OneSheetAlgorithm::refined, "refined_quick"},
  };
  // One row: `algorithm` on the order `make` gives, under `limit_s`.
  const auto add = [](const std::string& row, OneSheetAlgorithm algorithm, std::uint64_t limit_s,
                      nesting_core::NestingProjectWire (*make)()) {
    std::string tag = row + "-" + std::to_string(limit_s);  // a directory's name
    std::replace(tag.begin(), tag.end(), '/', '-');
    benchmark::RegisterBenchmark((row + "/limit_" + std::to_string(limit_s) + "s").c_str(), [=](benchmark::State& s) {
      child_job_bench(s, tag, false, [=](const fs::path& dir, int out) {
        rectangle_order_child(algorithm, make(), limit_s, false, 0, dir, out);
      });
    })->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  for (const auto& [algorithm, name] : algorithms) {
    for (const std::uint64_t limit_s : {5u, 10u})
      add("TenTypes/" + std::string(name) + "_1000000", algorithm, limit_s, &ten_types_order);
    for (const std::uint64_t limit_s : {5u, 7u})
      add("OneSheet/" + std::string(name) + "_1000000", algorithm, limit_s, [] { return one_sheet_order(1'000'000); });
  }
  return 0;
}();

// ---- a million rectangle parts of long ids -------------------------------------------------------
//
// LongIds/<algorithm>_1000000/limit_30s: the OneSheet rows' order of a million parts, its part type
// given an id and a label of 400 characters each. Its largest result passes what one stored value
// holds, so every rectangle algorithm's submission is refused at once (`submit_ms`) by its count,
// the TreePacker's by its instance limit, and nothing is stored (`stored_rows`: the job and
// run-context rows after it).

nesting_core::NestingProjectWire long_ids_order() {
  nesting_core::NestingProjectWire order = one_sheet_order(1'000'000);
  order.parts[0].id = std::string(400, 'p');
  order.parts[0].label = std::string(400, 'l');
  return order;
}

const int long_ids_registered = [] {
  const std::pair<OneSheetAlgorithm, const char*> algorithms[] = {
      {OneSheetAlgorithm::maxrects_bssf, "maxrects_bssf"},
      {OneSheetAlgorithm::skyline_bottom_left, "skyline_bottom_left"},
      {OneSheetAlgorithm::guillotine_bssf, "guillotine_bssf"},
      {OneSheetAlgorithm::tree_packer, "tree_packer"},
      {OneSheetAlgorithm::refined, "refined_quick"},
  };
  for (const auto& [algorithm, name] : algorithms) {
    const std::string row = "LongIds/" + std::string(name) + "_1000000";
    benchmark::RegisterBenchmark((row + "/limit_30s").c_str(), [algorithm, name](benchmark::State& s) {
      child_job_bench(s, std::string("long-ids-") + name, false, [=](const fs::path& dir, int out) {
        rectangle_order_child(algorithm, long_ids_order(), 30, false, 0, dir, out);
      });
    })->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

// ---- ten one-sheet jobs on one server -----------------------------------------------------------
//
// TenJobs/maxrects_bssf_1000000/limit_10s and /fetched: ten consecutive selected "maxrects_bssf"
// jobs on the OneSheet rows' 1,000,000-part order, each under a 10 s limit, on one selected service
// with as many workers as the application starts here (so the jobs run on different threads), in
// one child process (the server), held to 8,000,000 KiB of address space. After each job's end
// the child waits 5 s and reads its resident memory (`rss_<k>_mb`, k = 1 … 10); the /fetched row
// first reads each job's result as the page does (and lets it go). `tenth_less_first_mb` is the
// tenth reading less the first: what the server keeps of the jobs it ran. Also the child's peak
// (`peak_rss_mb`), the jobs not completed and the machine's load at the end. Minutes a row.

constexpr int kTenJobs = 10;
constexpr std::uint64_t kTenJobsCapBytes = 8'000'000ull * 1024;

struct TenJobsReport {
  double rss_mb[kTenJobs] = {};
  int jobs_ended = 0;
  int not_completed = 0;
  char text[240] = {};  // the first failure's text
};

// This process's resident memory in MiB, from /proc/self/statm.
double resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (got != 2) return -1;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

[[noreturn]] void ten_jobs_child(bool fetch, const fs::path& dir, int out) {
  st::DatabaseHandle db = child_database(dir, out);
  auto order = one_sheet_order(1'000'000);
  order.id = kOrderId;
  (void)st::save_rectangle_project_row(db, order, 1);
  nesting_service::jobs::SelectedServiceConfig config;
  config.work_dir = dir / "selected-solvers";
  fs::create_directories(config.work_dir);
  LargeJob job;
  // As many workers as the application starts on this machine: each job may run on another.
  const std::size_t workers = nesting_service::setup::setup_worker_count(std::thread::hardware_concurrency());
  auto* s = bind_selected_service(job, out, db, config, wire::ProjectFamily::rectangles,
                                  wire::SelectedAlgorithm::maxrects_bssf, workers);
  TenJobsReport r;
  for (int k = 0; k < kTenJobs; ++k) {
    auto id = job.submit(kLargeLimitS);
    if (!id) {
      std::snprintf(r.text, sizeof r.text, "%s", id.error().c_str());
      break;
    }
    for (;;) {
      const auto state = job.look(*id);
      if (state && wire::is_terminal(state->status)) {
        if (state->status != wire::JobStatus::completed) {
          if (r.not_completed++ == 0 && state->error) std::snprintf(r.text, sizeof r.text, "%s", state->error->c_str());
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fetch) (void)jobs::selected_service_get_result(*s, *id);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    r.rss_mb[k] = resident_mb();
    ++r.jobs_ended;
  }
  (void)!::write(out, &r, sizeof r);
  ::_exit(0);
}

void BM_TenJobs(benchmark::State& state, bool fetch) {
  TenJobsReport r;
  long peak_kib = 0;
  for (auto _ : state) {
    const fs::path dir = fs::temp_directory_path() /
                         ("brivane-ten-jobs-" + std::to_string(::getpid()) + (fetch ? "-fetched" : "-limit"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto run = bench_child::run<TenJobsReport>(kTenJobsCapBytes, [&](int out) { ten_jobs_child(fetch, dir, out); });
    fs::remove_all(dir);
    if (!run.started) return state.SkipWithError("no child process");
    if (!run.reported) return state.SkipWithError(bench_child::end_text(run.wstatus).c_str());
    r = run.report;
    peak_kib = run.usage.ru_maxrss;
  }
  for (int k = 0; k < r.jobs_ended; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "rss_%02d_mb", k + 1);
    state.counters[name] = r.rss_mb[k];
  }
  if (r.jobs_ended == kTenJobs) state.counters["tenth_less_first_mb"] = r.rss_mb[kTenJobs - 1] - r.rss_mb[0];
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["not_completed"] = r.not_completed;
  note_load(state);
  if (r.text[0] != 0) state.SetLabel(r.text);
}

const int ten_jobs_registered = [] {
  for (const bool fetch : {false, true})
    benchmark::RegisterBenchmark(fetch ? "TenJobs/maxrects_bssf_1000000/fetched" : "TenJobs/maxrects_bssf_1000000/limit_10s",
                                 [fetch](benchmark::State& s) { BM_TenJobs(s, fetch); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

BENCHMARK(BM_RectangleJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectedJobLimit)
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
