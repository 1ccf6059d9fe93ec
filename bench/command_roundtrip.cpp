// Command round trips over the loopback shell, as the page makes them: an HTTP request with the
// token to the started server, the dispatcher, the handler and the reply body back. "health"
// reads only the state; "get_project" reads, parses and writes a stored order of about 2 MiB.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/dispatcher.hpp"
#include "desktop/shell.hpp"
#include "desktop/solvers.hpp"
#include "desktop/state.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/project_rows.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = nesting_service::storage;

// An order whose JSON text is just over 2 MiB: one sheet type and many part types.
nesting_core::NestingProjectWire large_order() {
  nesting_core::NestingProjectWire p;
  p.id = "large";
  nesting_core::StockSheetType s;
  s.id = "S";
  s.width = 3000;
  s.height = 2000;
  p.stock.push_back(s);
  int i = 0;
  while (nesting_core::write_nesting_project_json(p).size() < 2u * 1024 * 1024) {
    for (int k = 0; k < 500; ++k, ++i) {
      nesting_core::PartType t;
      t.id = "part-" + std::to_string(i);
      t.label = "Cabinet side panel " + std::to_string(i);
      t.width = 100 + i % 700;
      t.height = 50 + i % 400;
      t.quantity = 1;
      p.parts.push_back(std::move(t));
    }
  }
  return p;
}

// One started shell over a fresh data directory, shared by the benchmarks of this program.
struct Served {
  fs::path dir;
  std::unique_ptr<desktop::CommandState> state;
  std::unique_ptr<desktop::ShellServer> shell;
  std::size_t order_bytes = 0;

  Served() {
    dir = fs::temp_directory_path() / ("brivane-bench-roundtrip-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto db = st::open_database(dir / "nesting.db");
    if (!db || !st::create_schema(*db)) throw std::runtime_error("database");
    const auto order = large_order();
    order_bytes = nesting_core::write_nesting_project_json(order).size();
    if (!st::save_rectangle_project_row(*db, order, 1)) throw std::runtime_error("save");
    state = std::make_unique<desktop::CommandState>(desktop::CommandState{.database = *db, .data_dir = dir});
    auto rectangle = nesting_service::jobs::rectangle_service_start(*db, 1, nullptr, desktop::refined_rectangle_solver());
    if (!rectangle) throw std::runtime_error(rectangle.error());
    state->rectangle = std::move(*rectangle);
    auto started = desktop::ShellServer::start({});
    if (!started) throw std::runtime_error(started.error());
    shell = std::move(*started);
    desktop::ChannelHub* hub = shell->channels().get();
    desktop::CommandState* s = state.get();
    shell->open_commands(
        [s, hub](const desktop::CommandCall& call) { return desktop::invoke_dispatcher(call, {s, hub}); });
  }
  ~Served() {
    shell->stop();
    shell.reset();
    state.reset();
    fs::remove_all(dir);
  }
};

Served& served() {
  static Served s;
  return s;
}

void round_trips(benchmark::State& bench, const char* command, const std::string& body) {
  Served& s = served();
  httplib::Client client("127.0.0.1", s.shell->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  client.set_read_timeout(30, 0);
  const httplib::Headers headers{{"X-Brivane-Token", s.shell->token().text()}};
  const std::string path = std::string("/api/invoke/") + command;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto res = client.Post(path.c_str(), headers, body, "application/json");
    if (!res || res->status != 200) {
      bench.SkipWithError("command failed");
      return;
    }
    bytes += res->body.size();
  }
  bench.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  bench.counters["reply_bytes"] = static_cast<double>(bytes) / static_cast<double>(bench.iterations());
}

void BM_Health(benchmark::State& bench) { round_trips(bench, "health", "{}"); }
BENCHMARK(BM_Health)->UseRealTime();

void BM_GetProjectOf2MiB(benchmark::State& bench) {
  round_trips(bench, "get_project", R"({"id":"large"})");
  bench.counters["order_bytes"] = static_cast<double>(served().order_bytes);
}
BENCHMARK(BM_GetProjectOf2MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
