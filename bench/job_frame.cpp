// The job-service frame: jobs per second with a stub solver (frame alone, and the rectangle
// service with its database), event latency from publish to subscriber (p50 / p99), and how long
// readers of a job and another job's save wait while a large result is stored.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "nesting_core/model/formats.hpp"
#include "nesting_service/jobs/frame.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {};
// Holds a share of the entry, so the entry stays alive while its message waits in the queue,
// whatever the submitting loop does with its own pointer.
struct Message {
  std::shared_ptr<jobs::JobEntry<Result>> entry;
};
using Frame = jobs::JobFrame<Result, Message>;

// A database in a fresh temporary directory, removed afterwards.
struct TempDatabase {
  // The directory is named by process id, so two bench processes running at once do not share one.
  // Leftovers under the same name are removed first, and two of these objects must not be alive
  // together in one process, since the second would delete the first one's files.
  TempDatabase() {
    dir = fs::temp_directory_path() / ("brivane-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    db.emplace(*st::open_database(dir / "nesting.db"));
    (void)st::create_schema(*db);
  }
  ~TempDatabase() {
    // The handle is dropped before its directory is deleted, so the files are not removed under a
    // connection this object still holds.
    db.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::optional<st::DatabaseHandle> db;
};

// Distinct numbers give distinct job ids (7 gives "bench-7"), so callers must not reuse a number
// within one database. The project id "p" matches the project row that the storing benchmarks save
// first.
wire::JobSnapshot snapshot_for(std::uint64_t n) {
  wire::JobSnapshot s;
  s.id = "bench-" + std::to_string(n);
  s.project_id = "p";
  return s;
}

// Frame overhead alone: the store keeps nothing, the body finishes at once.
void BM_FrameJobsPerSecond(benchmark::State& state) {
  TempDatabase temp;
  // The callables are, in order: result to text, load a job by id, and save a snapshot with its
  // optional result text. An empty load and a save that reports success keep the database out of
  // the measured work.
  jobs::JobStore<Result> store{[](const Result&) { return std::string(); },
                               [](const st::DatabaseHandle&, const std::string&)
                                   -> st::StorageResult<std::optional<jobs::StoredJob<Result>>> { return std::nullopt; },
                               [](const st::DatabaseHandle&, wire::ProjectFamily, const wire::JobSnapshot&,
                                  const std::string*) -> st::StorageResult<void> { return {}; }};
  // Counted up by the workers and read by this thread after the loop. The release increment pairs
  // with the acquire load there, so once the count reaches `n` the effects of each counted finish
  // are visible.
  std::atomic<std::uint64_t> finished{0};
  jobs::FrameConfig config;
  config.thread_prefix = "bench-";
  config.worker_count = static_cast<std::size_t>(state.range(0));
  auto frame = *Frame::start(*temp.db, config, store, [&](Frame& f, Message& m) {
    {
      // The status change and its event are made under one hold of the snapshot lock, so no other
      // holder of the lock sees the job running before "started" is published. The block ends the
      // hold before `finish` is called.
      auto held = m.entry->snapshot.lock();
      held->status = wire::JobStatus::running;
      m.entry->publish_locked(*held, wire::JobEventKind::started, "started");
    }
    f.finish(*m.entry, Result{}, true, [](wire::JobSnapshot& s) { s.status = wire::JobStatus::completed; },
             wire::JobEventKind::completed, "solve completed");
    // Comes after `finish`, so a job is counted once its end has been handled, not when its body
    // starts.
    finished.fetch_add(1, std::memory_order_release);
  });
  // Serves both as the source of job ids (1, 2, 3, …) and as the number of finishes to wait for
  // after the loop.
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto entry = frame->make_entry(snapshot_for(++n));
    // The entry is registered and its "queued" event published before the message is handed over;
    // a worker may take the job at once, and "started" must not come ahead of "queued".
    frame->insert(entry);
    entry->publish(wire::JobEventKind::queued, "solve queued");
    Message m{entry};
    (void)frame->enqueue(m);
  }
  while (finished.load(std::memory_order_acquire) < n) std::this_thread::yield();
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  // The workers use `finished`, the store and the database through references, so they are joined
  // while all of these still exist.
  frame->close_and_join();
}
// The argument is the number of workers. Real time is used because the jobs run on other threads,
// whose work this thread's processor time would not show.
BENCHMARK(BM_FrameJobsPerSecond)->Arg(1)->Arg(4)->UseRealTime();

// The rectangle service end to end with a stub solver: submission, worker, every database write.
void BM_RectangleServiceJobsPerSecond(benchmark::State& state) {
  TempDatabase temp;
  // The smallest useful order: one 10 x 10 part on one 100 x 100 stock type. Its row must be saved
  // before the first submission, which refers to it by the id "p".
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
  // Stands in for the solver: it reports progress once and returns an output holding little more
  // than the project id, so the time measured is the service's own.
  auto stub = [&](nesting_core::NestingProjectWire p, const jobs::RectangleSolveRequest& request) -> jobs::RectangleSolveResult {
    request.progress({1, 1});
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
  // Waits for the accepted jobs one after another by draining each job's events until its channel
  // closes. The order of finishing does not matter: a wait on a job that ended earlier has just
  // its remaining events to read.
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
    // Indexed by event sequence number. The loop below fills slots 1 to 2,000, which relies on the
    // i-th publish of this new entry carrying sequence i.
    std::vector<Clock::time_point> sent(kEvents + 2);
    // Each reader appends to its own vector, and this thread reads them after joining, so no lock
    // is needed that would disturb the latencies.
    std::vector<std::vector<double>> seen(subscribers);
    std::vector<std::thread> readers;
    std::atomic<std::size_t> ready{0};
    for (std::size_t s = 0; s < subscribers; ++s) {
      // Subscribed here rather than inside the thread, so the subscription exists before the first
      // publish. The shared pointer lets the lambda take the receiver by value.
      auto rx = std::make_shared<jobs::JobEventReceiver>(entry.subscribe());
      readers.emplace_back([&, s, rx] {
        ready.fetch_add(1);
        for (;;) {
          auto got = rx->recv();
          if (got.status == platform::RecvStatus::closed) return;
          // A receive that brought neither an event nor the close adds no sample, so events a slow
          // reader missed are absent from the percentiles.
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
        // Taken once the lock is held, so waiting for the lock is not counted, and before the
        // publish, so a reader that gets the event finds its send time already written.
        sent[i] = Clock::now();
        entry.publish_locked(*held, wire::JobEventKind::progress, "progress");
      }
      // Paced like a solver's reports, so the latency is not a queue of back-to-back sends.
      const auto until = Clock::now() + std::chrono::microseconds(20);
      // Spins instead of sleeping, because a sleep this short would usually overrun by more than
      // its own length. 2,000 events therefore take at least 40 ms per iteration.
      while (Clock::now() < until) {
      }
    }
    // Closing is what makes the readers return; joining them first would block forever.
    entry.close_events();
    for (auto& t : readers) t.join();
    for (auto& v : seen) latencies_us.insert(latencies_us.end(), v.begin(), v.end());
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    // Indexes into the sorted samples. With one subscriber, three iterations and nothing missed
    // there are 6,000, so p50 is element 3,000 and p99 element 5,940. The p99 index stays below
    // the size for any non-empty list.
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["events"] = static_cast<double>(latencies_us.size());
  }
}
BENCHMARK(BM_EventLatency)->Arg(1)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A rectangle result of `parts` placements on sheets of 1000, in each of its five places: three
// baselines that differ by their decoder's name, the first chosen (stored as its index), and a
// refined layout of its own, so four are stored whole, as many as a result can hold.
nesting_core::SolveJobResult large_result(std::int64_t parts) {
  nesting_core::SolveResultWire layout;
  layout.project_id = "p";
  layout.decoder = "maxrects_bssf";
  for (std::int64_t i = 0; i < parts; ++i) {
    // Opens a sheet at every 1,000th part: 100,000 parts give 100 sheets, and part 1,000 is the
    // first on the sheet with index 1. Part 0 opens the first sheet, so `back()` below is valid.
    if (i % 1000 == 0) {
      layout.sheets.emplace_back();
      layout.sheets.back().sheet_index = layout.sheets.size() - 1;
      layout.sheets.back().stock_type_id = "s";
      layout.sheets.back().width = 100000;
      layout.sheets.back().height = 100000;
    }
    nesting_core::Placement placement;
    // Cycles through 97 part types and numbers the copies of each from 1: part 0 is "part-0#1",
    // part 97 is "part-0#2" and part 98 is "part-1#2", so no instance id repeats.
    placement.part_type_id = "part-" + std::to_string(i % 97);
    placement.part_instance_id = placement.part_type_id + "#" + std::to_string(i / 97 + 1);
    // Places the parts along the sheet's diagonal. The last one starts at 99,900 and ends at
    // 100,000, the sheet's edge, so the parts neither overlap nor stick out.
    placement.x = static_cast<std::uint64_t>(i % 1000) * 100;
    placement.y = static_cast<std::uint64_t>(i % 1000) * 100;
    placement.width = 100;
    placement.height = 100;
    layout.sheets.back().placements.push_back(std::move(placement));
  }
  nesting_core::SolveJobResult result;
  result.project_id = "p";
  for (const char* decoder : {"maxrects_bssf", "maxrects_baf", "skyline_bottom_left"}) {
    result.baselines.push_back(layout);
    result.baselines.back().decoder = decoder;
  }
  // Copied from the first baseline so that the two are equal, which lets the chosen one be stored
  // as an index.
  result.baseline = result.baselines.front();
  layout.decoder = "refined_quick+treepacker_native_geometry";
  result.refined = std::move(layout);
  return result;
}

// A job finishing with a result of `range(0)` parts while this thread reads the job and another
// saves a second job over and over: the longest get and the longest other save beside what
// writing the result and its row's insert took. Only the insert, which the one connection
// serialises, should show in the waits.
void BM_ReadsWhileALargeResultIsStored(benchmark::State& state) {
  using nesting_core::SolveJobResult;
  struct Job {
    std::shared_ptr<jobs::JobEntry<SolveJobResult>> entry;
  };
  using ResultFrame = jobs::JobFrame<SolveJobResult, Job>;
  using Ms = std::chrono::duration<double, std::milli>;
  const SolveJobResult result = large_result(state.range(0));
  TempDatabase temp;
  nesting_core::NestingProjectWire project;
  project.id = "p";
  (void)st::save_rectangle_project_row(*temp.db, project, 1);
  std::atomic<bool> writing{false};
  std::atomic<double> encode_ms{0}, insert_ms{0};
  std::atomic<std::size_t> result_bytes{0};
  jobs::JobStore<SolveJobResult> store{
      [&](const SolveJobResult& r) {
        // Raised before the encoding starts, so the measuring thread begins its reads and saves
        // while the text is still being written.
        writing.store(true);
        const auto start = Clock::now();
        std::string text = nesting_core::write_solve_job_result_stored_json(r);
        encode_ms.store(Ms(Clock::now() - start).count());
        result_bytes.store(text.size());
        return text;
      },
      // Read back as the rectangle service does, once the job has left memory.
      [](const st::DatabaseHandle& db,
         const std::string& id) -> st::StorageResult<std::optional<jobs::StoredJob<SolveJobResult>>> {
        auto row = st::load_rectangle_job(db, id);
        if (!row) return std::unexpected(row.error());
        // A missing row is an empty result, not an error; storage errors were passed on just
        // above.
        if (!*row) return std::nullopt;
        return jobs::StoredJob<SolveJobResult>{std::move((*row)->snapshot), std::move((*row)->result)};
      },
      [&](const st::DatabaseHandle& db, wire::ProjectFamily family, const wire::JobSnapshot& s,
          const std::string* text) {
        const auto start = Clock::now();
        auto saved = st::save_job_row_text(db, family, false, s, text, 1);
        // Timed when result text comes with the save, so the many saves without a result leave the
        // figure alone.
        if (text != nullptr) insert_ms.store(Ms(Clock::now() - start).count());
        return saved;
      },
      [](const st::DatabaseHandle& db, const std::string& id) {
        return st::load_job_row_snapshot(db, wire::ProjectFamily::rectangles, false, id);
      }};
  jobs::FrameConfig config;
  config.thread_prefix = "bench-";
  auto frame = *ResultFrame::start(*temp.db, config, store, [&](ResultFrame& f, Job& m) {
    f.finish_completed(*m.entry, result, 1, 1, "solve completed");
  });
  // Writes the job's row and run context first and then registers the entry, so later saves and
  // reads of the job find its row.
  auto add_job = [&](std::uint64_t n) {
    const wire::JobSnapshot s = snapshot_for(n);
    (void)st::insert_job_with_run_context(*temp.db, wire::ProjectFamily::rectangles, false, s,
                                          platform::JsonValue::object(), "refined", 0);
    auto entry = frame->make_entry(s);
    frame->insert(entry);
    return entry;
  };
  double longest_get = 0;
  // Written by the saver thread and read here after it is joined, so it needs no atomic;
  // `longest_get` belongs to this thread alone.
  double longest_save = 0;
  double shown_after = 0;
  std::uint64_t round = 0;
  for (auto _ : state) {
    ++round;
    // Round 1 uses jobs 2 and 3, round 2 uses 4 and 5, so no id is inserted twice.
    auto other = add_job(2 * round);
    auto entry = add_job(2 * round + 1);
    // Must be cleared before the job is queued. Cleared afterwards, it could wipe out the worker's
    // signal and leave the wait below spinning forever.
    writing.store(false);
    Job job{entry};
    (void)frame->enqueue(job);
    while (!writing.load()) std::this_thread::yield();
    const auto started = Clock::now();
    std::atomic<bool> ended{false};
    std::thread saver([&] {
      while (!ended.load()) {
        const auto t = Clock::now();
        (void)frame->persist(*other);
        longest_save = std::max(longest_save, Ms(Clock::now() - t).count());
      }
    });
    // Reads the job without a pause, so that a blocked read shows up in full. The read that first
    // shows the job completed is counted too, and a failed read ends the loop.
    for (;;) {
      const auto t = Clock::now();
      auto got = frame->get_job(entry->id());
      longest_get = std::max(longest_get, Ms(Clock::now() - t).count());
      if (!got || got->status == wire::JobStatus::completed) break;
    }
    // Runs from the start of the encoding, not from the submission, to the first read that shows
    // the end.
    shown_after = Ms(Clock::now() - started).count();
    ended.store(true);
    saver.join();
  }
  state.counters["result_mb"] = static_cast<double>(result_bytes.load()) / 1e6;
  state.counters["encode_ms"] = encode_ms.load();
  state.counters["insert_ms"] = insert_ms.load();
  state.counters["longest_get_ms"] = longest_get;
  state.counters["longest_other_save_ms"] = longest_save;
  state.counters["end_shown_after_ms"] = shown_after;
  // The store's callables and the job body refer to locals of this function, so the workers must
  // stop before it returns.
  frame->close_and_join();
}
BENCHMARK(BM_ReadsWhileALargeResultIsStored)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stop reason's write beside a run context of `range(0)` MB (a copy of the order: about
// 100 MB for a million rectangle parts).
void BM_StopReasonWrite(benchmark::State& state) {
  TempDatabase temp;
  nesting_core::NestingProjectWire project;
  project.id = "p";
  (void)st::save_rectangle_project_row(*temp.db, project, 1);
  platform::JsonValue order = platform::JsonValue::object();
  // The argument is shifted into units of 1,048,576 bytes: 100 gives a string of 104,857,600
  // characters.
  order["parts"] = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x');
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Inserting the job with its large run context is left out of the timing; what remains is the
    // stop reason's write alone. A new id in each iteration gives each write its own row.
    state.PauseTiming();
    const wire::JobSnapshot s = snapshot_for(++n);
    (void)st::insert_job_with_run_context(*temp.db, wire::ProjectFamily::rectangles, false, s, order, "refined", 0);
    state.ResumeTiming();
    st::set_run_stop_reason(*temp.db, s.id, st::StopReason::finished_after_limit);
  }
}
BENCHMARK(BM_StopReasonWrite)->Arg(1)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
