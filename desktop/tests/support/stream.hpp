// The whole event stream of one page channel, read on a thread until the server ends it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "desktop/channels.hpp"

namespace desktop_test {

// Waits until the server has attached a page's stream to `hub`'s channel `id`; false when that
// does not happen within 20 s, a guard against a test that would hang, not a measure.
inline bool wait_attached(desktop::ChannelHub& hub, const std::string& id) {
  return hub.wait_attached(id, true, std::chrono::steady_clock::now() + std::chrono::seconds(20));
}

// Waits until `hub`'s channel `id` has no stream attached: the stream ended (the same guard).
inline bool wait_detached(desktop::ChannelHub& hub, const std::string& id) {
  return hub.wait_attached(id, false, std::chrono::steady_clock::now() + std::chrono::seconds(20));
}

// Every event carries a higher sequence number than the one before it.
inline void expect_rising_sequences(const std::vector<nlohmann::json>& events) {
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LT(events[i - 1]["sequence"].get<std::uint64_t>(), events[i]["sequence"].get<std::uint64_t>());
  }
}

struct Stream {
  std::string text;
  std::thread thread;
  // Returns once the server has attached the stream to `hub`'s channel `id`, so a watch that
  // follows finds the page already listening, however slow the machine.
  Stream(std::uint16_t port, const std::string& id, httplib::Headers headers, desktop::ChannelHub& hub) {
    thread = std::thread([this, port, id, headers] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      c.Get(("/api/events/" + id).c_str(), headers, [this](const char* d, std::size_t n) {
        text.append(d, n);
        return true;
      });
    });
    EXPECT_TRUE(wait_attached(hub, id)) << "the stream of " << id << " did not attach";
  }
  ~Stream() {
    if (thread.joinable()) thread.join();
  }
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    std::size_t at = 0;
    while ((at = text.find("data: {", at)) != std::string::npos) {
      const auto end = text.find('\n', at);
      out.push_back(nlohmann::json::parse(text.substr(at + 6, end - at - 6)));
      at = end;
    }
    return out;
  }
};

}  // namespace desktop_test
