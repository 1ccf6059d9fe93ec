// File: platform/named_thread.hpp
//
// Detached worker threads with a name (as the system shows it, at most 15 bytes: longer names
// are cut) and an optional stack size. The body runs inside a catch-all: an exception that
// escapes it ends that thread only, never the process.
//
//   auto started = platform::start_named_thread("nesting-solver-0", 0, [state] { worker(state); });
//   if (!started) return std::unexpected(started.error());   // "could not start a thread: ..."
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The name as the system keeps it: the first 15 bytes.
[[nodiscard]] std::string thread_name_for_system(std::string_view name);

// Starts a detached thread (through `start_thread`, thread_start.hpp); `stack_bytes` 0 keeps the
// system's default. The error is `start_thread`'s text, which names the cause.
[[nodiscard]] std::expected<void, std::string> start_named_thread(std::string name, std::size_t stack_bytes,
                                                                  std::function<void()> body);

// The calling thread's system name.
[[nodiscard]] std::string current_thread_name();

}  // namespace platform
