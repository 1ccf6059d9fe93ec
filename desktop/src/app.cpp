// Process start: self-check, context, set-up and the two ways of running.
#include "desktop/app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <iostream>

#include "desktop/dispatcher.hpp"
#include "desktop/shell.hpp"
#include "desktop/solvers.hpp"
#include "desktop/window.hpp"
#include "nesting_service/external/rectangle_runtime.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_treepacker_task.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "nesting_service/wire/args.hpp"
#include "platform/data_dir.hpp"
#include "platform/json_value.hpp"
#include "platform/process.hpp"
#include "platform/solver_priority.hpp"
#include "platform/thread_start.hpp"

namespace desktop {

namespace storage = nesting_service::storage;

std::string self_check_line() {
  platform::JsonValue line = platform::JsonValue::object();
  line["version"] = std::string(kVersion);
  line["delivery_variant"] = std::string(kDeliveryVariant);
  line["tree_packer"] = storage::treepacker_runtime_report();
  return platform::json_value_text(line) + "\n";
}

std::expected<AppContext, std::string> app_context(const AssetTable& table) {
  AppContext context;
  const EmbeddedAsset* start = find_asset(table, "/" + context.window.page);
  if (start == nullptr) return std::unexpected(std::string("the asset table has no start page"));
  if (auto page = decode_asset(*start); !page) return std::unexpected(page.error());
  context.content_security_policy = content_security_policy(table);
  context.assets = &table;
  return context;
}

std::expected<std::expected<AppContext, std::string>, std::string> build_context_on_thread(const AssetTable& table) {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
  auto thread = platform::start_thread(
      [&] {
        try {
          result = app_context(table);
        } catch (const std::exception& e) {
          result = std::unexpected(std::string(e.what()));
        }
      },
      {.name = "app-context", .stack_bytes = kContextThreadStack});
  if (!thread) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  thread->join();
  return result;
}

CommandState command_state(std::shared_ptr<nesting_service::setup::AppState> app) {
  CommandState state{.database = app->database, .data_dir = app->data_dir};
  state.rectangle = app->rectangle_service;
  if (state.rectangle) state.solver_workers = state.rectangle->worker_count();
  state.irregular = app->polygon_service;
  if (state.irregular) {
    state.irregular_solver_workers = state.irregular->worker_count();
    state.tree_packer_irregular_available = state.irregular->tree_packer_runtime.has_value();
  }
  state.selected = app->selected_service;
  if (state.selected) state.tree_packer_rectangle = state.selected->config.rectangle_executable;
  state.box = app->box_service;
  if (state.box) {
    state.box_solver_workers = state.box->worker_count();
    state.tree_packer_box_available = state.box->tree_packer_available;
  }
  state.app = std::move(app);
  return state;
}

std::expected<std::unique_ptr<CommandState>, std::string> app_setup() {
  // The services and the rectangle tree-search runner; each family's job service runs the refined
  // solver bound here (solvers.hpp).
  nesting_service::setup::AppSetupOptions options;
  options.starters.selected = nesting_service::jobs::selected_service_starter();
  options.starters.native_geometry = nesting_service::jobs::check_treepacker_runtime_with_geometry;
  options.starters.box = nesting_service::jobs::box_service_starter(refined_box_solver());
  options.starters.rectangle = nesting_service::jobs::rectangle_service_starter(refined_rectangle_solver());
  // Polygon jobs of 25 or more parts run the verified polygon TreePacker beside the refined search.
  options.starters.polygon = nesting_service::jobs::irregular_service_starter(
      refined_irregular_solver(), nesting_service::jobs::irregular_treepacker_task_factory());
  auto app = nesting_service::setup::app_setup(std::move(options));
  if (!app) return std::unexpected(app.error());
  for (const auto& warning : (*app)->warnings) std::cerr << "Brivane: " << warning << std::endl;
  return std::make_unique<CommandState>(command_state(std::move(*app)));
}

std::expected<RunOptions, std::string> parse_run_options(int argc, const char* const* argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--port") {
      if (i + 1 >= argc) return std::unexpected(std::string("--port needs a port number"));
      const std::string_view value = argv[++i];
      unsigned port = 0;
      bool ok = !value.empty() && value.size() <= 5;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        if (ok) port = port * 10 + static_cast<unsigned>(c - '0');
      }
      if (!ok || port == 0 || port > 65535) return std::unexpected("invalid port " + std::string(value));
      options.port = static_cast<std::uint16_t>(port);
    }
  }
  if (!window_available()) options.serve = true;
  return options;
}

namespace {

// The state lives as long as the process: forwarding tasks and the server reach it until exit.
CommandState* g_state = nullptr;

void open_commands(ShellServer& shell, CommandState* state) {
  ChannelHub* hub = shell.channels().get();
  shell.open_prepared_commands(
      [state, hub](const CommandCall& call) { return prepare_dispatcher(call, CommandContext{state, hub}); },
      command_runs_apart);
}

[[noreturn]] void fail_setup(const std::string& text) {
  std::cerr << "Failed to setup app: " << text << std::endl;
  std::_Exit(1);
}

// Termination signals: the handler only writes the signal's number to a pipe; a thread of its
// own then stops every external solver still running (with everything they started) before the
// process ends by the same signal.
int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

// The error is the cause of a stop thread that could not be started; the signals keep their
// default handling then.
std::expected<void, std::string> install_stop_signals() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return {};
  auto stopper = platform::start_thread([] {
    unsigned char byte = 0;
    while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const int sig = byte;
    platform::stop_all_children(std::chrono::seconds(5));
    std::fflush(stdout);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
    std::_Exit(128 + sig);
  }, {.name = "stop-signals"});
  if (!stopper) return std::unexpected(std::move(stopper.error()));
  stopper->detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  return {};
}

int app_run(int argc, char** argv) {
  if (auto installed = install_stop_signals(); !installed) {
    std::cerr << installed.error() << std::endl;
    return 1;
  }
  auto built = build_context_on_thread(embedded_asset_table());
  if (!built) {
    std::cerr << built.error() << std::endl;
    return 1;
  }
  if (!*built) {
    std::cerr << "the generated application context failed during its creation: " << built->error() << std::endl;
    return 101;
  }
  const AppContext context = std::move(**built);

  auto options = parse_run_options(argc, argv);
  if (!options) {
    std::cerr << options.error() << std::endl;
    return 2;
  }
  ShellOptions shell_options;
  shell_options.port = options->port;
  shell_options.assets = context.assets;
  // The window's page keeps its storage under its origin, which holds the port: the window
  // serves on the port of its last start when that port is free, else on a new one.
  std::optional<std::filesystem::path> window_storage;
  std::optional<std::uint16_t> last_port;
  if (!options->serve) {
    if (auto dir = platform::ensure_application_data_dir()) {
      window_storage = window_storage_dir(*dir);
      if (options->port == 0) last_port = remembered_window_port(*dir);
    }
  }
  std::expected<std::unique_ptr<ShellServer>, std::string> shell = std::unexpected(std::string());
  if (last_port) {
    ShellOptions preferred = shell_options;
    preferred.port = *last_port;
    shell = ShellServer::start(std::move(preferred));
  }
  if (!shell) shell = ShellServer::start(std::move(shell_options));
  if (!shell) {
    std::cerr << shell.error() << std::endl;
    return 1;
  }
  ShellServer& server = **shell;

  auto setup_and_open = [&server] {
    auto state = app_setup();
    if (!state) fail_setup(state.error());
    g_state = state->release();
    open_commands(server, g_state);
  };

  if (!options->serve) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    if (window_storage && server.port() != last_port) remember_window_port(window_storage->parent_path(), server.port());
    if (run_window(context.window, server.entry_url(), origin, window_storage, setup_and_open)) {
      // The window was closed: the process ends with its workers, as after any last window.
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  setup_and_open();
  std::cout << "Brivane is serving at " << server.entry_url() << std::endl;
  server.wait();
  return 0;
}

}  // namespace

int app_user_main(int argc, char** argv) {
  // First, so that every thread started from here inherits it; solver threads give it up.
  platform::enter_responsive_slice();
  if (argc >= 2 && std::strcmp(argv[1], "--self-check") == 0) {
    std::fputs(self_check_line().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  return app_run(argc, argv);
}

}  // namespace desktop
