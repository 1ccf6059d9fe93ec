// A `brivane --serve` child with a data folder of its own, and a client that sends it commands
// with the token it printed.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "shell_fixture.hpp"

namespace desktop_test {

class ServedApp {
 public:
  ServedApp()
      : data_(dir_.path() / "data"),
        app_(BRIVANE_APP_PATH, {"--serve"},
             {{"BRIVANE_DATA_DIR", data_.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}) {}

  // Reads the entry line and connects; a failure says what the child printed instead.
  ::testing::AssertionResult start() {
    using namespace std::chrono_literals;
    const auto entry = app_.read_line(15s);
    if (!entry) return ::testing::AssertionFailure() << "no entry line";
    std::smatch m;
    const std::regex line(R"(.*http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32,}).*)");
    if (!std::regex_match(*entry, m, line)) return ::testing::AssertionFailure() << *entry;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
    client_->set_read_timeout(30, 0);
    headers_ = {{"X-Brivane-Token", m[2].str()}};
    return ::testing::AssertionSuccess();
  }

  // The status and the parsed reply of one command (0 and null when no reply came).
  std::pair<int, nlohmann::json> send(const std::string& command, const std::string& body) {
    auto res = client_->Post(("/api/invoke/" + command).c_str(), headers_, body, "application/json");
    EXPECT_TRUE(res) << command;
    if (!res) return {0, nlohmann::json()};
    return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
  }

  const fs::path& data() const { return data_; }
  ChildProcess& process() { return app_; }

 private:
  TempDir dir_;
  fs::path data_;
  ChildProcess app_;
  std::unique_ptr<httplib::Client> client_;
  httplib::Headers headers_;
};

}  // namespace desktop_test
