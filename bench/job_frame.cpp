// The job-service frame: jobs per second with a stub solver (frame alone, and the rectangle
// service with its database), and event latency from publish to subscriber (p50 / p99).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "nesting_service/jobs/frame.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/storage/project_rows.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {};
struct Message {
  std::shared_ptr<jobs::JobEntry<Result>> entry;
};
using Frame = jobs::JobFrame<Result, Message>;

// A database in a fresh temporary directory, removed afterwards.
struct TempDatabase {
  TempDatabase() {
    dir = fs::temp_directory_path() / ("brivane-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    db.emplace(*st::open_database(dir / "nesting.db"));
    (void)st::create_schema(*db);
  }
  ~TempDatabase() {
    db.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::optional<st::DatabaseHandle> db;
};

wire::JobSnapshot snapshot_for(std::uint64_t n) {
  wire::JobSnapshot s;
  s.id = "bench-" + std::to_string(n);
  s.project_id = "p";
  return s;
}

// Frame overhead alone: the store keeps nothing, the body finishes at once.
void BM_FrameJobsPerSecond(benchmark::State& state) {
  TempDatabase temp;
  jobs::JobStore<Result> store{[](const st::DatabaseHandle&, wire::ProjectFamily, const wire::JobSnapshot&,
                                  const Result*) -> st::StorageResult<void> { return {}; },
                               [](const st::DatabaseHandle&, const std::string&)
                                   -> st::StorageResult<std::optional<jobs::StoredJob<Result>>> { return std::nullopt; }};
  std::atomic<std::uint64_t> finished{0};
  jobs::FrameConfig config;
  config.thread_prefix = "bench-";
  config.worker_count = static_cast<std::size_t>(state.range(0));
  auto frame = *Frame::start(*temp.db, config, store, [&](Frame& f, Message& m) {
    {
      auto held = m.entry->snapshot.lock();
      held->status = wire::JobStatus::running;
      m.entry->publish_locked(*held, wire::JobEventKind::started, "started");
    }
    f.finish(*m.entry, Result{}, true, [](wire::JobSnapshot& s) { s.status = wire::JobStatus::completed; },
             wire::JobEventKind::completed, "solve completed");
    finished.fetch_add(1, std::memory_order_release);
  });
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto entry = frame->make_entry(snapshot_for(++n));
    frame->insert(entry);
    entry->publish(wire::JobEventKind::queued, "solve queued");
    Message m{entry};
    (void)frame->enqueue(m);
  }
  while (finished.load(std::memory_order_acquire) < n) std::this_thread::yield();
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  frame->close_and_join();
}
BENCHMARK(BM_FrameJobsPerSecond)->Arg(1)->Arg(4)->UseRealTime();

// The rectangle service end to end with a stub solver: submission, worker, every database write.
void BM_RectangleServiceJobsPerSecond(benchmark::State& state) {
  TempDatabase temp;
  nesting_core::NestingProjectWire project;
  project.id = "p";
  project.stock.push_back({});
  project.stock[0].id = "s";
  project.stock[0].width = 100;
  project.stock[0].height = 100;
  project.parts.push_back({});
  project.parts[0].id = "a";
  project.parts[0].width = 10;
  project.parts[0].height = 10;
  project.parts[0].quantity = 1;
  (void)st::save_rectangle_project_row(*temp.db, project, 1);
  std::atomic<std::uint64_t> solved{0};
  auto stub = [&](nesting_core::NestingProjectWire p, wire::SolveProfile, std::uint64_t,
                  const jobs::RectangleSolveOptions& options) -> jobs::RectangleSolveResult {
    options.progress({1, 1});
    jobs::RectangleSolveOutput out;
    out.refined.project_id = p.id;
    solved.fetch_add(1, std::memory_order_relaxed);
    return out;
  };
  auto service = *jobs::rectangle_service_start(*temp.db, static_cast<std::size_t>(state.range(0)), nullptr, stub);
  jobs::RectangleSubmitRequest request;
  request.project_id = "p";
  std::vector<std::string> ids;
  for (auto _ : state) {
    auto submitted = jobs::rectangle_service_submit(*service, request);
    if (!submitted) {
      state.SkipWithError(submitted.error().message().c_str());
      break;
    }
    ids.push_back(submitted->id);
  }
  for (const auto& id : ids) {
    auto watch = jobs::rectangle_service_watch(*service, id);
    if (watch) {
      while (watch->events.recv().status != platform::RecvStatus::closed) {
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(ids.size()));
  service->frame->close_and_join();
}
BENCHMARK(BM_RectangleServiceJobsPerSecond)->Arg(1)->Arg(4)->UseRealTime()->Iterations(300);

// Publish to receive, per event, with `range(0)` subscribers each on its own thread.
void BM_EventLatency(benchmark::State& state) {
  const std::size_t subscribers = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kEvents = 2000;
  std::vector<double> latencies_us;
  for (auto _ : state) {
    jobs::JobEntry<Result> entry(snapshot_for(1), wire::ProjectFamily::rectangles, 256);
    std::vector<Clock::time_point> sent(kEvents + 2);
    std::vector<std::vector<double>> seen(subscribers);
    std::vector<std::thread> readers;
    std::atomic<std::size_t> ready{0};
    for (std::size_t s = 0; s < subscribers; ++s) {
      auto rx = std::make_shared<jobs::JobEventReceiver>(entry.subscribe());
      readers.emplace_back([&, s, rx] {
        ready.fetch_add(1);
        for (;;) {
          auto got = rx->recv();
          if (got.status == platform::RecvStatus::closed) return;
          if (got.status != platform::RecvStatus::value) continue;
          const auto now = Clock::now();
          seen[s].push_back(std::chrono::duration<double, std::micro>(now - sent[got.value->sequence]).count());
        }
      });
    }
    while (ready.load() < subscribers) std::this_thread::yield();
    for (std::size_t i = 1; i <= kEvents; ++i) {
      {
        auto held = entry.snapshot.lock();
        sent[i] = Clock::now();
        entry.publish_locked(*held, wire::JobEventKind::progress, "progress");
      }
      // Paced like a solver's reports, so the latency is not a queue of back-to-back sends.
      const auto until = Clock::now() + std::chrono::microseconds(20);
      while (Clock::now() < until) {
      }
    }
    entry.close_events();
    for (auto& t : readers) t.join();
    for (auto& v : seen) latencies_us.insert(latencies_us.end(), v.begin(), v.end());
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["events"] = static_cast<double>(latencies_us.size());
  }
}
BENCHMARK(BM_EventLatency)->Arg(1)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
