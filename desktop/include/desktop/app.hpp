// File: desktop/app.hpp
//
// Process start: the self-check mode, the application context, the set-up of storage, and the
// two ways of running (the window on the served page, or serving only, printing the address).
//
//   int main(int argc, char** argv) { return desktop::app_user_main(argc, argv); }
//
//   brivane --self-check          one JSON line, exit 0, nothing started
//   brivane                       the window "Brivane" (serving only when there is no display)
//   brivane --serve [--port N]    serving only: prints "… http://127.0.0.1:N/?token=T" on one line
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/assets.hpp"
#include "desktop/state.hpp"

namespace desktop {

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kDeliveryVariant = "desktop";
// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

// desktop::WindowConfig: the one window of the application.
struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Brivane";
  int width = 1500;
  int height = 940;
  int min_width = 1120;
  int min_height = 720;
};

// desktop::AppContext: what the start builds before anything runs.
struct AppContext {
  WindowConfig window;
  std::string content_security_policy;
  const AssetTable* assets = nullptr;
};

// The self-check line, newline included: {"delivery_variant":…,"tree_packer":…,"version":…}.
[[nodiscard]] std::string self_check_line();

// Builds the context from the table; fails when the start page is missing or does not decode.
[[nodiscard]] std::expected<AppContext, std::string> app_context(const AssetTable& table);
// Builds it on a thread with an 8 MiB stack; the outer error is the thread's creation.
[[nodiscard]] std::expected<std::expected<AppContext, std::string>, std::string> build_context_on_thread(
    const AssetTable& table);

// Opens the data directory and the database, creates the schema and recovers interrupted jobs.
[[nodiscard]] std::expected<std::unique_ptr<CommandState>, std::string> app_setup();

// desktop::RunOptions: what the command line asks of a normal run.
struct RunOptions {
  bool serve = false;      // --serve, or no display
  std::uint16_t port = 0;  // --port N
};
[[nodiscard]] std::expected<RunOptions, std::string> parse_run_options(int argc, const char* const* argv);

// The process entry; returns the exit code.
int app_user_main(int argc, char** argv);

}  // namespace desktop
