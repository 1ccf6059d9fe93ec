// Detached, named worker threads on POSIX threads.
#include "platform/named_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  try {
    start->body();
  } catch (...) {
    // The body owns its failures; whatever still escapes ends this thread alone.
  }
  return nullptr;
}

}  // namespace

std::string thread_name_for_system(std::string_view name) { return std::string(name.substr(0, 15)); }

std::expected<void, std::string> start_named_thread(std::string name, std::size_t stack_bytes,
                                                    std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(std::string(std::strerror(rc)));
    }
  }
  auto start = std::make_unique<Start>(Start{thread_name_for_system(name), std::move(body)});
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &run_start, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  (void)start.release();
  return {};
}

std::string current_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform
