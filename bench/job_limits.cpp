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
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "../nesting_irregular/tests/core_fixture.hpp"
#include "../nesting_refined/tests/support.hpp"
#include "../platform/tests/storage_support/scoped_env.hpp"
#include "box_orders.hpp"
#include "desktop/solvers.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/working_set.hpp"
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
};

// Wall milliseconds at which the child's solve returned (0: not yet); the solvers the rows bind
// are wrapped to set it, selected jobs set it from their run's own runtime.
std::atomic<std::uint64_t> g_solve_end_ms{0};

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
  nesting_irregular::IrregularRandomOptions o;
  o.preset = nesting_irregular::RandomFactoryPreset::medium;
  o.seed = 3;
  o.part_type_count = 32;
  auto p = nesting_irregular::generate_random_irregular_project(o);
  if (!p) return std::nullopt;
  // The generator holds quantities to 20, so the copies are set here, and the stock grows with
  // them: as many sheets per copy as the generator gave its own quantities.
  std::uint64_t generated = 0;
  for (auto& part : p->parts) {
    generated += part.quantity;
    part.quantity = 15000;
  }
  auto& stock = p->stock.front();
  if (stock.available_quantity && generated != 0) {
    const std::uint64_t copies = 15000ull * p->parts.size();
    stock.available_quantity =
        static_cast<std::uint32_t>((std::uint64_t{*stock.available_quantity} * copies + generated - 1) / generated);
  }
  return std::move(*p);
}

// The child's end: its report, then nothing torn down.
[[noreturn]] void report_and_end(int out, const LargeReport& report) {
  (void)!::write(out, &report, sizeof report);
  ::_exit(0);
}

// The child: one order, its service and one job.
[[noreturn]] void large_child(Large c, bool cancel, const fs::path& dir, int out) {
  LargeReport r;
  auto finish = [&](const LargeReport& report) { report_and_end(out, report); };
  auto opened = st::open_database(dir / "nesting.db");
  if (!opened || !st::create_schema(*opened)) {
    copy_text(r, "no database");
    finish(r);
  }
  st::DatabaseHandle db = std::move(*opened);
  auto look_with = [](auto get) {
    return [get](const std::string& id) -> std::optional<wire::JobSnapshot> {
      auto s = get(id);
      return s ? std::optional(*s) : std::nullopt;
    };
  };
  LargeJob job;
  // A variable a row sets for its service, restored once the service has stopped.
  std::optional<platform_test::ScopedEnv> variable;
  // Keeps the started service for the child's life and reads and cancels its jobs through it.
  auto take = [&](auto& started, auto get, auto cancel_job) {
    if (!started) {
      copy_text(r, started.error());
      finish(r);
    }
    auto* s = &**started;
    job.service = std::shared_ptr<void>(std::move(*started));
    job.look = look_with([s, get](const std::string& id) { return get(*s, id); });
    job.cancel = [s, cancel_job](const std::string& id) { (void)cancel_job(*s, id); };
    return s;
  };
  switch (c) {
    case Large::rectangle_refined: {
      auto order = large_rectangle_order();
      order.id = kOrderId;
      (void)st::save_rectangle_project_row(db, order, 1);
      auto service = jobs::rectangle_service_start(
          db, 1, nullptr,
          [solve = desktop::refined_rectangle_solver()](nesting_core::NestingProjectWire p,
                                                        const jobs::RectangleSolveRequest& request) {
            auto out = solve(std::move(p), request);
            g_solve_end_ms = platform::now_unix_ms();
            return out;
          });
      auto* s = take(service, jobs::rectangle_service_get_job, jobs::rectangle_service_cancel);
      job.submit = [s](std::uint64_t limit) {
        jobs::RectangleSubmitRequest q;
        q.project_id = kOrderId;
        q.profile = wire::SolveProfile::quick;
        q.seed = 1;
        q.time_limit_seconds = limit;
        return submitted(jobs::rectangle_service_submit(*s, q));
      };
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
      nesting_service::setup::SelectedSolverConfig config;
      config.work_dir = dir / "selected-solvers";
      fs::create_directories(config.work_dir);
      std::error_code ec;
      config.polygon_runtime =
          st::TreePackerRuntime{fs::canonical(BRIVANE_TREEPACKER_IRREGULAR_PATH, ec), config.work_dir, {}};
      auto service = jobs::selected_service_start(db, 1, config);
      auto* s = take(service, jobs::selected_service_get_job, jobs::selected_service_cancel);
      // The run's runtime ends when its layout is made, before it is stored.
      job.solve_end_ms = [s](const std::string& id) -> std::uint64_t {
        auto snapshot = jobs::selected_service_get_job(*s, id);
        auto run = jobs::selected_service_get_result(*s, id);
        if (!snapshot || !snapshot->started_at_ms || !run || !*run) return 0;
        return *snapshot->started_at_ms + (**run).runtime_ms;
      };
      job.submit = [s, rect, algorithm](std::uint64_t limit) {
        wire::SelectedSolveRequest q;
        q.project_id = kOrderId;
        q.family = rect ? wire::ProjectFamily::rectangles : wire::ProjectFamily::polygons;
        q.algorithm = algorithm;
        q.profile = wire::SolveProfile::quick;
        q.seed = 1;
        q.time_limit_seconds = limit;
        return submitted(jobs::selected_service_submit(*s, q));
      };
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
      jobs::IrregularServiceOptions options;
      options.solver = [solve = c == Large::polygon_decoder_baseline ? jobs::baseline_irregular_solver()
                                                                     : desktop::refined_irregular_solver()](
                           jobs::IrregularNestingProject order, const jobs::IrregularSolveRequest& request) {
        auto out = solve(std::move(order), request);
        g_solve_end_ms = platform::now_unix_ms();
        return out;
      };
      auto service = jobs::irregular_service_start(db, 1, std::move(options));
      auto* s = take(service, jobs::irregular_service_get_job, jobs::irregular_service_cancel);
      job.submit = [s](std::uint64_t limit) {
        return submitted(jobs::irregular_service_submit(*s, kOrderId, wire::SolveProfile::quick, 1, limit));
      };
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
      nesting_service::setup::SelectedSolverConfig config;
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
      auto service = jobs::box_service_start(
          db, 1, std::nullopt,
          [solve = desktop::refined_box_solver()](packing_box::BoxProject project, const jobs::BoxSolveRequest& request) {
            auto out = solve(std::move(project), request);
            g_solve_end_ms = platform::now_unix_ms();
            return out;
          });
      auto* s = take(service, jobs::box_service_get_job, jobs::box_service_cancel);
      job.submit = [s](std::uint64_t limit) {
        return submitted(jobs::box_service_submit(*s, {kOrderId, wire::SolveProfile::quick, 1, false, limit}));
      };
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
    int fds[2];
    if (::pipe(fds) != 0) return state.SkipWithError("no pipe");
    const fs::path dir = fs::temp_directory_path() / ("brivane-large-job-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      const rlimit cap{8ull << 30, 8ull << 30};
      ::setrlimit(RLIMIT_AS, &cap);
      child_body(dir, fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&r);
    while (got < sizeof r) {
      const ssize_t n = ::read(fds[0], bytes + got, sizeof r - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int wstatus = 0;
    rusage usage{};
    ::wait4(child, &wstatus, 0, &usage);
    peak_kib = usage.ru_maxrss;
    fs::remove_all(dir);
    reported = got == sizeof r;
    if (!reported) {
      const std::string why = WIFSIGNALED(wstatus) ? "child ended by signal " + std::to_string(WTERMSIG(wstatus))
                                                   : "child ended without a report";
      state.SkipWithError(why.c_str());
    }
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
  LargeReport r;
  auto opened = st::open_database(dir / "nesting.db");
  if (!opened || !st::create_schema(*opened)) {
    copy_text(r, "no database");
    report_and_end(out, r);
  }
  st::DatabaseHandle db = std::move(*opened);
  auto order = native_build_order(c);
  order.id = kOrderId;
  (void)st::save_irregular_project_row(db, order, 1);
  jobs::IrregularServiceOptions options;
  options.solver = desktop::refined_irregular_solver();
  auto service = jobs::irregular_service_start(db, 1, std::move(options));
  if (!service) {
    copy_text(r, service.error());
    report_and_end(out, r);
  }
  auto* s = &**service;
  LargeJob job;
  job.submit = [s](std::uint64_t limit) {
    return submitted(jobs::irregular_service_submit(*s, kOrderId, wire::SolveProfile::quick, 1, limit));
  };
  job.look = [s](const std::string& id) -> std::optional<wire::JobSnapshot> {
    auto got = jobs::irregular_service_get_job(*s, id);
    return got ? std::optional(*got) : std::nullopt;
  };
  job.cancel = [s](const std::string& id) { (void)jobs::irregular_service_cancel(*s, id); };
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

// ---- one rectangle part type on one sheet ----------------------------------------------------
//
// The rectangle order whose layout is one sheet of many parts: one part type 20 x 10 (turns
// allowed, no kerf) of 1,000,000 or 200,000 copies on one stock type 20,000 x 20,000, which holds
// them all. Each rectangle algorithm (the selected decoders and the refined job, quick) runs it
// under a 10 s and a 2 s limit, and once more under a 30 s limit cancelled 3 s (1,000,000) or
// 1 s (200,000) after its start; one child process per job as the Large rows run them. Every
// check of such a layout (its cut plan, metrics and validation) is one sheet's.

enum class OneSheetAlgorithm : int { maxrects_bssf, skyline_bottom_left, guillotine_bssf, refined };
enum class OneSheetRun : int { limit_10s, limit_2s, cancel };

nesting_core::NestingProjectWire one_sheet_order(std::uint32_t parts) {
  namespace t = nesting_refined::test;
  return t::project({t::stock("S", 20000, 20000, 1'000'000)}, {t::part("P", 20, 10, parts, true)});
}

// Keeps a started service for the child's life and reads and cancels its jobs through it; a
// service that did not start ends the child with its error.
template <class Started, class Get, class Cancel>
auto* keep_service(LargeJob& job, LargeReport& r, int out, Started& started, Get get, Cancel cancel) {
  if (!started) {
    copy_text(r, started.error());
    report_and_end(out, r);
  }
  auto* s = &**started;
  job.service = std::shared_ptr<void>(std::move(*started));
  job.look = [s, get](const std::string& id) -> std::optional<wire::JobSnapshot> {
    auto got = get(*s, id);
    return got ? std::optional(*got) : std::nullopt;
  };
  job.cancel = [s, cancel](const std::string& id) { (void)cancel(*s, id); };
  return s;
}

[[noreturn]] void one_sheet_child(OneSheetAlgorithm algorithm, std::uint32_t parts, OneSheetRun run,
                                  const fs::path& dir, int out) {
  LargeReport r;
  auto opened = st::open_database(dir / "nesting.db");
  if (!opened || !st::create_schema(*opened)) {
    copy_text(r, "no database");
    report_and_end(out, r);
  }
  st::DatabaseHandle db = std::move(*opened);
  auto order = one_sheet_order(parts);
  order.id = kOrderId;
  (void)st::save_rectangle_project_row(db, order, 1);
  LargeJob job;
  std::function<double(const std::string& id)> placed;
  if (algorithm == OneSheetAlgorithm::refined) {
    auto service = jobs::rectangle_service_start(
        db, 1, nullptr,
        [solve = desktop::refined_rectangle_solver()](nesting_core::NestingProjectWire p,
                                                      const jobs::RectangleSolveRequest& request) {
          auto solved = solve(std::move(p), request);
          g_solve_end_ms = platform::now_unix_ms();
          return solved;
        });
    auto* s = keep_service(job, r, out, service, jobs::rectangle_service_get_job, jobs::rectangle_service_cancel);
    job.submit = [s](std::uint64_t limit) {
      jobs::RectangleSubmitRequest q;
      q.project_id = kOrderId;
      q.profile = wire::SolveProfile::quick;
      q.seed = 1;
      q.time_limit_seconds = limit;
      return submitted(jobs::rectangle_service_submit(*s, q));
    };
    placed = [s](const std::string& id) -> double {
      auto stored = jobs::rectangle_service_get_result(*s, id);
      return stored && *stored ? static_cast<double>((**stored).refined.metrics.placed_part_count) : -1;
    };
  } else {
    nesting_service::setup::SelectedSolverConfig config;
    config.work_dir = dir / "selected-solvers";
    fs::create_directories(config.work_dir);
    auto service = jobs::selected_service_start(db, 1, config);
    auto* s = keep_service(job, r, out, service, jobs::selected_service_get_job, jobs::selected_service_cancel);
    const wire::SelectedAlgorithm chosen =
        algorithm == OneSheetAlgorithm::maxrects_bssf         ? wire::SelectedAlgorithm::maxrects_bssf
        : algorithm == OneSheetAlgorithm::skyline_bottom_left ? wire::SelectedAlgorithm::skyline_bottom_left
                                                              : wire::SelectedAlgorithm::guillotine_bssf;
    job.submit = [s, chosen](std::uint64_t limit) {
      wire::SelectedSolveRequest q;
      q.project_id = kOrderId;
      q.family = wire::ProjectFamily::rectangles;
      q.algorithm = chosen;
      q.profile = wire::SolveProfile::quick;
      q.seed = 1;
      q.time_limit_seconds = limit;
      return submitted(jobs::selected_service_submit(*s, q));
    };
    // The run's runtime ends when its layout is made, before it is stored.
    job.solve_end_ms = [s](const std::string& id) -> std::uint64_t {
      auto snapshot = jobs::selected_service_get_job(*s, id);
      auto stored = jobs::selected_service_get_result(*s, id);
      if (!snapshot || !snapshot->started_at_ms || !stored || !*stored) return 0;
      return *snapshot->started_at_ms + (**stored).runtime_ms;
    };
    placed = [s](const std::string& id) -> double {
      auto stored = jobs::selected_service_get_result(*s, id);
      if (!stored || !*stored) return -1;
      const auto& solution = (**stored).solution;
      auto metrics = solution.find("metrics");
      if (metrics == solution.end() || !metrics->contains("placed_part_count")) return -1;
      return (*metrics)["placed_part_count"].get<double>();
    };
  }
  const bool cancel = run == OneSheetRun::cancel;
  const std::uint64_t limit_s = run == OneSheetRun::limit_2s ? 2 : cancel ? 30 : 10;
  // The job is followed by its id, which `submit` gives; the placed parts are read at its end.
  std::string followed;
  auto submit = job.submit;
  job.submit = [&followed, submit](std::uint64_t limit) {
    auto id = submit(limit);
    if (id) followed = *id;
    return id;
  };
  LargeReport report = follow(job, cancel, limit_s, parts >= 1'000'000 ? 3000 : 1000);
  if (!followed.empty()) report.placed_parts = placed(followed);
  report_and_end(out, report);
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

BENCHMARK(BM_RectangleJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxJobLimit)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectedJobLimit)
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
