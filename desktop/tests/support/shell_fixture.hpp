// A started shell over a fresh data directory: the real server, dispatcher and database, and
// an HTTP client that speaks to it as the page does.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/assets.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/shell.hpp"
#include "desktop/solvers.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/storage/database.hpp"

namespace desktop_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline fs::path test_data(const std::string& relative) { return fs::path(BRIVANE_TEST_DATA_DIR) / relative; }

class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("brivane-desktop-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  httplib::Headers headers;
};

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = nesting_service::storage::open_database(dir_.path() / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(nesting_service::storage::create_schema(*db).has_value());
    state_ = std::make_unique<desktop::CommandState>(desktop::CommandState{.database = *db, .data_dir = dir_.path()});
    auto rectangle = nesting_service::jobs::rectangle_service_start(*db, 1, nullptr, desktop::refined_rectangle_solver());
    ASSERT_TRUE(rectangle.has_value()) << rectangle.error();
    state_->rectangle = std::move(*rectangle);
    state_->solver_workers = state_->rectangle->worker_count();
    auto irregular = nesting_service::jobs::irregular_service_start(*db, 1);
    ASSERT_TRUE(irregular.has_value()) << irregular.error();
    state_->irregular = std::move(*irregular);
    state_->irregular_solver_workers = state_->irregular->worker_count();
    desktop::ShellOptions options;
    options.assets = &desktop::embedded_asset_table();
    auto shell = desktop::ShellServer::start(std::move(options));
    ASSERT_TRUE(shell.has_value()) << shell.error();
    shell_ = std::move(*shell);
    desktop::ChannelHub* hub = shell_->channels().get();
    desktop::CommandState* state = state_.get();
    shell_->open_commands([this, state, hub](const desktop::CommandCall& call) {
      ++dispatched_;
      std::shared_lock reading(state_change_);
      return desktop::invoke_dispatcher(call, desktop::CommandContext{state, hub});
    }, desktop::command_runs_apart);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->port());
    client_->set_read_timeout(20, 0);
  }
  void TearDown() override {
    client_.reset();
    if (shell_) shell_->stop();
    shell_.reset();
    state_.reset();
  }

  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(shell_->port()); }
  [[nodiscard]] httplib::Headers page_headers() const {
    return {{"X-Brivane-Token", shell_->token().text()}, {"Origin", "http://" + host()}};
  }

  HttpAnswer post(const std::string& path, const std::string& body, const httplib::Headers& headers,
                  const char* type = "application/json") {
    auto res = client_->Post(path.c_str(), headers, body, type);
    if (!res) return {};
    return {res->status, res->body, res->headers};
  }
  HttpAnswer get(const std::string& path, const httplib::Headers& headers) {
    auto res = client_->Get(path.c_str(), headers);
    if (!res) return {};
    return {res->status, res->body, res->headers};
  }

  // A command as the page sends it.
  HttpAnswer invoke(const std::string& command, const std::string& body) {
    return post("/api/invoke/" + command, body, page_headers());
  }
  // The reply JSON of a command that must succeed.
  std::string ok(const std::string& command, const std::string& body) {
    auto a = invoke(command, body);
    EXPECT_EQ(a.status, 200) << command << " " << body << " -> " << a.body;
    return a.body;
  }
  // The failure text of a command that must fail.
  std::string failure(const std::string& command, const std::string& body) {
    auto a = invoke(command, body);
    EXPECT_EQ(a.status, 422) << command << " " << body << " -> " << a.body;
    auto parsed = nlohmann::json::parse(a.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("error")) return "<no error body: " + a.body + ">";
    return parsed["error"].get<std::string>();
  }
  // Polls `get_command` for the job every 25 ms, at most `attempts` times, until it has ended;
  // its final status, or "unfinished".
  std::string wait_job_finished(const std::string& get_command, const std::string& id, int attempts) {
    for (int i = 0; i < attempts; ++i) {
      auto s = nlohmann::json::parse(ok(get_command, R"({"id":")" + id + R"("})"));
      const auto status = s["status"].get<std::string>();
      if (status == "completed" || status == "cancelled" || status == "failed") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "unfinished";
  }

  TempDir dir_;
  std::unique_ptr<desktop::CommandState> state_;
  // A test that changes the state after the server started does so under this lock, which every
  // dispatch reads under: the product sets its state once, before serving, and the socket round
  // trip that orders a test's write before the next command is invisible to race detectors.
  std::shared_mutex state_change_;
  std::unique_ptr<desktop::ShellServer> shell_;
  std::unique_ptr<httplib::Client> client_;
  std::atomic<int> dispatched_{0};
};

}  // namespace desktop_test
