// The whole event stream of one page channel, read on a thread until the server ends it.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace desktop_test {

struct Stream {
  std::string text;
  std::thread thread;
  Stream(std::uint16_t port, const std::string& id, httplib::Headers headers) {
    thread = std::thread([this, port, id, headers] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      c.Get(("/api/events/" + id).c_str(), headers, [this](const char* d, std::size_t n) {
        text.append(d, n);
        return true;
      });
    });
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
