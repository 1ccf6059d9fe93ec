// Detached, named worker threads on POSIX threads.
#include "platform/named_thread.hpp"

#include <pthread.h>

#include <utility>

#include "platform/thread_start.hpp"

namespace platform {

// Linux holds a thread name in 16 bytes with its ending null, so 15 are kept: "kept-solver" (11)
// passes whole.
std::string thread_name_for_system(std::string_view name) { return std::string(name.substr(0, 15)); }

// The thread is detached before this returns, so no caller can join it: `body` must keep alive
// whatever it uses.
std::expected<void, std::string> start_named_thread(std::string name, std::size_t stack_bytes,
                                                    std::function<void()> body) {
  auto started = start_thread(std::move(body), {.name = std::move(name), .stack_bytes = stack_bytes});
  if (!started) return std::unexpected(std::move(started.error()));
  started->detach();
  return {};
}

std::string current_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform
