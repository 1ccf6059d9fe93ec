// The brivane executable: the self-check line, the argument table, and serving without a window.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string_view>

#include "../support/child_process.hpp"
#include "../support/shell_fixture.hpp"
#include "desktop/app.hpp"
#include "platform/sha256.hpp"
#include "platform/thread_start.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

const std::regex kEntryLine(R"(.*(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32,})).*)");

class StartTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"BRIVANE_DATA_DIR", data_.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }
  // The self-check line, read as JSON, of a run that must end with 0.
  nlohmann::json self_check() const {
    ChildProcess check(BRIVANE_APP_PATH, {"--self-check"}, env());
    auto line = nlohmann::json::parse(check.read_all());
    EXPECT_EQ(check.wait(), 0);
    return line;
  }
  // Starts the application serving without a window and connects to the address and token its
  // entry line gives (use under ASSERT_NO_FATAL_FAILURE).
  void serve() {
    served_ = std::make_unique<ChildProcess>(BRIVANE_APP_PATH, std::vector<std::string>{"--serve"}, env());
    const auto entry = served_->read_line(15s);
    ASSERT_TRUE(entry.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*entry, m, kEntryLine)) << *entry;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[2]));
    token_ = m[3].str();
  }
  // One command with an empty argument object, sent to the served application.
  httplib::Result invoke(const std::string& command) {
    return client_->Post("/api/invoke/" + command, {{"X-Brivane-Token", token_}}, "{}", "application/json");
  }
  TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  std::unique_ptr<ChildProcess> served_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
};

TEST_F(StartTest, SelfCheckPrintsOneSortedLineAndStartsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--self-check"}, std::vector<std::string>{"--self-check", "--serve", "x"}}) {
    ChildProcess app(BRIVANE_APP_PATH, args, env());
    ASSERT_TRUE(app.started());
    const std::string out = app.read_all();
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(out, desktop::self_check_line());
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(out.rfind(R"({"delivery_variant":"desktop","tree_packer":{"configured":true,"manifest":{)", 0), 0u) << out;
    EXPECT_NE(out.find(R"(},"target":"linux-x64"},"version":"0.1.0"})"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(data_));
  }
}

#ifdef TREEPACKER_RECTANGLE_EXE
TEST_F(StartTest, TheSelfCheckAndHealthReportTheBuiltRectangleSolver) {
  // The manifest of the self-check names the solver built beside the application by its digest.
  const auto line = self_check();
  EXPECT_EQ(line["tree_packer"]["configured"], true);
  const auto& rectangle = line["tree_packer"]["manifest"]["runtimes"]["rectangle"];
  EXPECT_EQ(rectangle["filename"], fs::path(TREEPACKER_RECTANGLE_EXE).filename().string());
  EXPECT_EQ(rectangle["sha256"], platform::sha256_hex(read_text(TREEPACKER_RECTANGLE_EXE)));

  // The running application finds it, verifies it and offers it.
  ASSERT_NO_FATAL_FAILURE(serve());
  auto health = invoke("health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_NE(health->body.find(R"("tree_packer_rectangle_available":true)"), std::string::npos) << health->body;
}
#endif

#ifdef TREEPACKER_BOX_EXE
TEST_F(StartTest, TheSelfCheckAndHealthReportTheBuiltBoxSolver) {
  const auto line = self_check();
  const auto& box = line["tree_packer"]["manifest"]["runtimes"]["box"];
  EXPECT_EQ(box["filename"], fs::path(TREEPACKER_BOX_EXE).filename().string());
  EXPECT_EQ(box["sha256"], platform::sha256_hex(read_text(TREEPACKER_BOX_EXE)));

  // The running application finds it beside its own folder, verifies it and offers box jobs.
  ASSERT_NO_FATAL_FAILURE(serve());
  auto health = invoke("health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const auto reply = nlohmann::json::parse(health->body);
  EXPECT_EQ(reply["tree_packer_box_available"], true) << health->body;
  EXPECT_GE(reply["box_solver_workers"].get<int>(), 1);
  EXPECT_LE(reply["box_solver_workers"].get<int>(), 4);
  auto projects = invoke("list_box_projects");
  ASSERT_TRUE(projects);
  EXPECT_EQ(projects->status, 200);
  EXPECT_EQ(projects->body, "[]");
}
#endif

#ifdef TREEPACKER_IRREGULAR_EXE
TEST_F(StartTest, TheSelfCheckAndHealthReportTheBuiltPolygonSolver) {
  const auto line = self_check();
  const auto& irregular = line["tree_packer"]["manifest"]["runtimes"]["irregular"];
  EXPECT_EQ(irregular["filename"], fs::path(TREEPACKER_IRREGULAR_EXE).filename().string());
  EXPECT_EQ(irregular["sha256"], platform::sha256_hex(read_text(TREEPACKER_IRREGULAR_EXE)));

  // The running application finds it beside its own folder, verifies it and offers it.
  ASSERT_NO_FATAL_FAILURE(serve());
  auto health = invoke("health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(nlohmann::json::parse(health->body)["tree_packer_irregular_available"], true) << health->body;
}
#endif

TEST_F(StartTest, OtherFirstArgumentsStartTheNormalRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--SELF-CHECK"}, std::vector<std::string>{"--self-check=1"},
        std::vector<std::string>{"--serve", "--self-check"}, std::vector<std::string>{}}) {
    ChildProcess app(BRIVANE_APP_PATH, args, env());
    ASSERT_TRUE(app.started());
    const auto line = app.read_line(15s);
    ASSERT_TRUE(line.has_value()) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(std::regex_match(*line, kEntryLine)) << *line;
    EXPECT_TRUE(fs::exists(data_ / "nesting.db"));
  }
}

TEST_F(StartTest, ServingPrintsTheAddressAndAnswersThePage) {
  ChildProcess app(BRIVANE_APP_PATH, {"--serve"}, env());
  const auto line = app.read_line(15s);
  ASSERT_TRUE(line.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, kEntryLine)) << *line;
  const int port = std::stoi(m[2]);
  const std::string token = m[3];
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
  auto health = client.Post("/api/invoke/health", {{"Cookie", "brivane_token=" + token}}, "{}", "application/json");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_NE(health->body.find(R"("status":"ok")"), std::string::npos);
  EXPECT_EQ(client.Post("/api/invoke/health", "{}", "application/json")->status, 403);
}

TEST_F(StartTest, APinnedPortIsUsedAndASetUpFailureEndsTheStart) {
  ChildProcess first(BRIVANE_APP_PATH, {"--serve"}, env());
  const auto line = first.read_line(15s);
  ASSERT_TRUE(line.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, kEntryLine));
  // The same port again cannot be had.
  ChildProcess second(BRIVANE_APP_PATH, {"--serve", "--port", m[2]}, env());
  EXPECT_FALSE(second.read_line(10s).has_value());
  EXPECT_NE(second.wait(), 0);

  // A data directory that cannot be made.
  { std::ofstream(dir_.path() / "file") << "x"; }
  ChildProcess broken(BRIVANE_APP_PATH, {"--serve"},
                      {{"BRIVANE_DATA_DIR", (dir_.path() / "file" / "sub").string()}, {"DISPLAY", ""}});
  EXPECT_FALSE(broken.read_line(10s).has_value());
  EXPECT_EQ(broken.wait(), 1);
}

// The child of the test below is this test run again in a fresh process of this program, with
// the thread start it refuses in this variable ("name:k").
constexpr const char* kRefusedStartVariable = "BRIVANE_START_TEST_REFUSED_START";

// A thread of the start that cannot be started ends the start with its cause on standard error
// and status 1, never an abort: the stop-signal thread, the context's, the shell's gate, and a
// worker of the first and of the last job service started.
TEST_F(StartTest, AThreadOfTheStartThatCannotStartEndsItWithTheCause) {
  if (const char* refused = std::getenv(kRefusedStartVariable)) {
    const std::string_view spec(refused);
    const auto colon = spec.rfind(':');
    platform::refuse_thread_start(std::stoul(std::string(spec.substr(colon + 1))), spec.substr(0, colon));
    ::dup2(1, 2);  // the parent reads standard output only
    char name[] = "brivane";
    char serve[] = "--serve";
    char* argv[] = {name, serve, nullptr};
    std::_Exit(desktop::app_user_main(2, argv));
  }
  const std::string cause = "could not start a thread: Resource temporarily unavailable";
  struct Row {
    const char* refused;
    std::string text;
  };
  const Row rows[] = {
      {"stop-signals:1", cause},
      {"app-context:1", "unable to create thread with 8MiB stack"},
      {"shell-gate:1", cause},
      {"selected-solver-:1", "Failed to setup app: selected solver worker should start: " + cause},
      {"irregular-nesting-solver-:1", "Failed to setup app: dedicated irregular nesting worker should start: " + cause},
  };
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refused);
    auto with = env();
    with[kRefusedStartVariable] = row.refused;
    ChildProcess app(self, {filter}, with);
    ASSERT_TRUE(app.started());
    std::string out;
    // Until the child ends; a start that went on serves instead, and is stopped here.
    while (auto line = app.read_line(20s)) {
      out += *line + "\n";
      if (line->find("Brivane is serving at") != std::string::npos) {
        ::kill(app.pid(), SIGKILL);
        break;
      }
    }
    EXPECT_EQ(app.wait(), 1) << out;
    EXPECT_NE(out.find(row.text + "\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace desktop_test
