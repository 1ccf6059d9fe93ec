// The running brivane under the probes that once broke it: signals while an external solver
// runs, many open event streams, a second process on the same data directory.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "../support/child_process.hpp"
#include "../support/shell_fixture.hpp"
#include "platform/testing/resident_peak.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

// Has to match the whole line the application prints: group 1 is the port, group 2 the token of at
// least 32 lowercase hex digits.
const std::regex kEntryLine(R"(.*http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32,}).*)");

// The parent pid and state of `pid` from /proc, or none when it is gone.
struct ProcState {
  pid_t ppid = 0;
  char state = '?';
};
std::optional<ProcState> proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The second field is the program's name in parentheses, and it may itself hold spaces or
  // parentheses. Splitting after the last ')' keeps the fields aligned: from "41 (a) b) S 7" the
  // rest is " S 7", which gives state S and parent 7.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcState s;
  long ppid = 0;
  rest >> s.state >> ppid;
  s.ppid = static_cast<pid_t>(ppid);
  return s;
}

// A zombie (Z) has already ended and waits for its parent to collect it, so it counts as not
// running, like a process without a /proc entry.
bool running(pid_t pid) {
  const auto s = proc_state(pid);
  return s && s->state != 'Z' && s->state != 'X';
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kernel separates the arguments with NUL bytes. Spaces in their place make the text fit for
  // messages. The text is empty when the process is gone.
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Every living descendant of `root`.
std::set<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process may end between the listing and this read. It then has no state and is left out.
    if (auto s = proc_state(pid); s && s->state != 'Z') parent[pid] = s->ppid;
  }
  std::set<pid_t> out;
  // The map is ordered by pid, and a child can have a lower pid than its parent, so one pass is
  // not enough. With root 100, 300 started by 100 and 200 started by 300, the first pass skips 200
  // and adds 300, the second adds 200, and the third adds nothing and ends the loop. The root
  // itself is not part of the result.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if ((ppid == root || out.contains(ppid)) && out.insert(pid).second) grew = true;
    }
  }
  return out;
}

// A brivane serving on its own data directory.
struct App {
  // Starts the application and waits up to 20 s for its first line. When no line comes or it does
  // not match, the port stays 0 and the token empty, so callers must check serving() before they
  // invoke anything. The line is kept for failure messages.
  App(const fs::path& data, std::map<std::string, std::string> extra = {})
      : process(BRIVANE_APP_PATH, {"--serve"}, env(data, std::move(extra))) {
    line = process.read_line(20s);
    std::smatch m;
    if (line && std::regex_match(*line, m, kEntryLine)) {
      port = std::stoi(m[1]);
      token = m[2];
    }
  }
  // The fixed entries are written after the caller's, so they win over an entry of the same name
  // in `extra`.
  static std::map<std::string, std::string> env(const fs::path& data, std::map<std::string, std::string> extra) {
    extra["BRIVANE_DATA_DIR"] = data.string();
    extra["DISPLAY"] = "";
    extra["WAYLAND_DISPLAY"] = "";
    return extra;
  }
  [[nodiscard]] bool serving() const { return port > 0; }
  // A command's reply, or none when it did not come within `timeout`.
  std::optional<httplib::Result> invoke(const std::string& name, const std::string& body,
                                        std::chrono::seconds timeout = 15s) const {
    // Each call uses a client of its own, so calls share no connection. A reply with an error
    // status is still a reply: callers have to check both that there is one and that its status is
    // 200.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(timeout.count(), 0);
    client.set_connection_timeout(timeout.count(), 0);
    auto r = client.Post(("/api/invoke/" + name).c_str(), {{"X-Brivane-Token", token}}, body, "application/json");
    if (!r) return std::nullopt;
    return r;
  }
  ChildProcess process;
  std::optional<std::string> line;
  int port = 0;
  std::string token;
};

// An order large enough that the external solver works on it for a long while.
std::string large_order() {
  nlohmann::json order = nlohmann::json::parse(read_text(test_data("orders/small.json")));
  // The submission in the test below names the order by this id.
  order["id"] = "large";
  auto& parts = order["parts"];
  parts = nlohmann::json::array();
  for (int i = 0; i < 60; ++i) {
    // The remainders spread the sizes without randomness: widths lie between 37 and 347, heights
    // between 29 and 311. Part 0 is 37 by 29, part 1 is 90 by 126 and part 6 is 44 by 45. With a
    // quantity of 5 the 60 parts make 300 pieces.
    nlohmann::json p = {{"id", "p" + std::to_string(i)}, {"material_id", "birch"}, {"label", "P"},
                        {"width", 37 + (i * 53) % 311}, {"height", 29 + (i * 97) % 283}, {"quantity", 5},
                        {"rotation_allowed", true}, {"grain_direction", "none"}, {"order_id", nullptr}};
    parts.push_back(p);
  }
  return order.dump();
}

#ifdef TREEPACKER_RECTANGLE_EXE
// Each signal gets a new directory and a new application. The signal is sent only after the solver
// has been seen among the descendants, since otherwise the test could pass with nothing to clean
// up.
TEST(Reliability, NoExternalSolverOutlivesTheApplicationWhateverSignalEndsIt) {
  for (int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    App app(dir.path() / "data");
    ASSERT_TRUE(app.serving()) << (app.line ? *app.line : app.process.state());
    auto saved = app.invoke("save_project", R"({"project":)" + large_order() + "}");
    ASSERT_TRUE(saved && (*saved)->status == 200) << (saved ? (*saved)->body : "no reply");
    auto submitted = app.invoke(
        "submit_selected_job",
        R"({"request":{"family":"rectangles","algorithm":"tree_packer","project_id":"large","profile":"strong","seed":1}})");
    ASSERT_TRUE(submitted && (*submitted)->status == 200) << (submitted ? (*submitted)->body : "no reply");
    // The solver runs: the application's descendants include it.
    std::set<pid_t> seen;
    bool solver = false;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!solver && std::chrono::steady_clock::now() < until) {
      for (pid_t p : descendants(app.process.pid())) {
        // Descendants are collected over all the passes while the application lives. Once it has
        // ended, its children get another parent and can no longer be found from its pid.
        seen.insert(p);
        solver = solver || command_line(p).find("treepacker_rectangle") != std::string::npos;
      }
      if (!solver) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(solver) << "the external solver never ran";
    ASSERT_EQ(::kill(app.process.pid(), sig), 0);
    const int code = app.process.wait();
    // An end by signal is expected as 128 plus its number: 137 for SIGKILL (9), 143 for SIGTERM
    // (15).
    EXPECT_EQ(code, 128 + sig) << "the application did not end by the signal";
    // Every process it had started ends with it.
    const auto gone_by = std::chrono::steady_clock::now() + 10s;
    // The 10 s are shared by all the processes, not granted to each one.
    for (pid_t p : seen) {
      while (running(p) && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(running(p)) << "process " << p << " (" << command_line(p) << ") outlived the application";
      // A process that outlived the application is killed here, so that a failed run leaves no
      // solver behind. The check above must stay non-fatal for this line to be reached.
      if (running(p)) ::kill(p, SIGKILL);
    }
    // Its run directory goes with the next start.
    App next(dir.path() / "data");
    // Waiting for the new application to serve ensures that its start-up has got that far before
    // the directory is looked for.
    ASSERT_TRUE(next.serving());
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "selected-solvers"));
  }
}
#endif

// A raw connection that opens one event stream and keeps it open.
struct RawStream {
  // Connects and sends one GET request, with the token in a cookie. If a step fails, `connected`
  // stays false and the caller has to check it. The object owns the descriptor and closes it when
  // destroyed.
  RawStream(int port, const std::string& token, const std::string& id) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request = "GET /api/events/" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nCookie: brivane_token=" + token + "\r\nAccept: text/event-stream\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test program. A request sent in part counts as not connected.
    connected = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~RawStream() {
    if (fd >= 0) ::close(fd);
  }
  // Reads until `marker` arrives, the stream closes or `limit` passes; whether it arrived.
  bool read_until(const std::string& marker, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The text is kept from call to call and searched as a whole, so a marker split between two
    // reads is found, and one that came with an earlier read is found without waiting.
    while (text.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // Waits no longer than the time left. After a timeout or an interrupted wait the loop goes
      // round again, and the check of the remaining time decides whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // The peer has closed the stream or the read failed, so no more text will come.
      if (n <= 0) return text.find(marker) != std::string::npos;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  int fd = -1;
  bool connected = false;
  std::string text;
};

TEST(Reliability, CommandsAreAnsweredWhileSixtyEventStreamsAreOpen) {
  TempDir dir;
  App app(dir.path() / "data");
  ASSERT_TRUE(app.serving());
  // Held by pointer so that each descriptor keeps a single owner while the vector grows.
  std::vector<std::unique_ptr<RawStream>> streams;
  for (int i = 0; i < 60; ++i) {
    streams.push_back(std::make_unique<RawStream>(app.port, app.token, "probe-" + std::to_string(i)));
    ASSERT_TRUE(streams.back()->connected) << i;
  }
  // Each stream is being served (its headers came) before the commands go.
  for (auto& s : streams) ASSERT_TRUE(s->read_until("\r\n\r\n", 20s)) << s->text;
  // The streams remain open during these calls, because the vector holds them to the end of the
  // test.
  for (int i = 0; i < 5; ++i) {
    auto health = app.invoke("health", "{}", 15s);
    ASSERT_TRUE(health.has_value()) << "no reply to a command within 15 s while 60 streams are open";
    EXPECT_EQ((*health)->status, 200);
  }
  // No job is behind these streams: they end soon, well before the channels' time-to-live.
  EXPECT_TRUE(streams.front()->read_until("event: end", 30s)) << streams.front()->text;
}

TEST(Reliability, ASecondProcessOnTheSameDataDirectoryIsRefusedAndChangesNothing) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  App first(data);
  ASSERT_TRUE(first.serving());
  auto saved = first.invoke("save_project", R"({"project":)" + read_text(test_data("orders/small.json")) + "}");
  ASSERT_TRUE(saved && (*saved)->status == 200);
  // Taken after the save, so the comparison below covers just the time in which the second process
  // starts and ends.
  const auto db_before = fs::last_write_time(data / "nesting.db");

  App second(data);
  EXPECT_FALSE(second.serving()) << "a second process serves the same data directory";
  // The second process has to have ended before the files are compared, or a late write of its own
  // could be missed.
  EXPECT_EQ(second.process.wait(), 1);
  EXPECT_EQ(fs::last_write_time(data / "nesting.db"), db_before);
  // The lock file still names the first process: its pid in decimal and a newline.
  EXPECT_EQ(read_text(data / "brivane.lock"), std::to_string(first.process.pid()) + "\n");
  auto health = first.invoke("health", "{}");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ((*health)->status, 200);
  // The data directory and the database are the user's alone.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "nesting.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Submits a quick refined job of the stored order `project_id`; its id, or none after a failure.
std::string submit_quick_job(App& app, const std::string& project_id, int seed) {
  // The id is put into the JSON text as it is, so it must not contain characters that need
  // escaping.
  auto submitted = app.invoke(
      "submit_job", R"({"projectId":")" + project_id + R"(","profile":"quick","seed":)" + std::to_string(seed) +
                        R"(,"remnantIds":[],)"
                        R"("wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":0,"minimum_reusable_height":0}})");
  // The failure is recorded here and an empty id returned, so callers must stop on an empty id
  // before they ask for the job.
  if (!submitted || (*submitted)->status != 200) {
    ADD_FAILURE() << "the job was not submitted: " << (submitted ? (*submitted)->body : "no reply");
    return {};
  }
  return nlohmann::json::parse((*submitted)->body)["id"];
}

// The job's status once it has ended, read every 100 ms for at most 120 s; `alive` is asked before
// each read and ends the wait, as a failure, when it says no.
template <class Alive>
std::string status_at_end(App& app, const std::string& id, Alive alive) {
  std::string status;
  // If the reads run out, the last status seen is returned, such as that of a job still at work.
  // Callers therefore compare the result with "completed".
  for (int i = 0; i < 1200 && status != "completed" && status != "failed" && status != "cancelled"; ++i) {
    std::this_thread::sleep_for(100ms);
    // Asked before the command, so that an application that has ended is reported as such and not
    // as a job that could not be read.
    if (!alive()) {
      ADD_FAILURE() << "the application ended during the job";
      return status;
    }
    auto job = app.invoke("get_job", R"({"id":")" + id + R"("})");
    if (!job || (*job)->status != 200) {
      ADD_FAILURE() << "the job could not be read";
      return status;
    }
    status = nlohmann::json::parse((*job)->body)["status"];
  }
  return status;
}

TEST(Reliability, AQuickRefinedJobOnAVeryWideSheetStaysSmall) {
  TempDir dir;
  App app(dir.path() / "data");
  ASSERT_TRUE(app.serving());
  nlohmann::json order = nlohmann::json::parse(read_text(test_data("orders/small.json")));
  order["id"] = "wide";
  // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
  order["stock"][0]["width"] = 2147483648LL;
  order["stock"][0]["height"] = 1000;
  order["parts"] = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) {
    // Widths run from 300000000 to 580000000 and add up to 2200000000, more than the sheet's
    // width. Heights run from 200 to 400 and add up to 1500, more than its 1000. The five parts
    // therefore fit neither in one row nor in one stack.
    order["parts"].push_back({{"id", "w" + std::to_string(i)}, {"material_id", "birch"}, {"label", "W"},
                              {"width", 300000000 + 70000000 * i}, {"height", 200 + 50 * i}, {"quantity", 1},
                              {"rotation_allowed", false}, {"grain_direction", "none"}, {"order_id", nullptr}});
  }
  auto saved = app.invoke("save_project", R"({"project":)" + order.dump() + "}");
  ASSERT_TRUE(saved && (*saved)->status == 200) << (saved ? (*saved)->body : "no reply");
  const std::string id = submit_quick_job(app, "wide", 1);
  ASSERT_FALSE(id.empty());
  const std::string status = status_at_end(app, id, [&] { return running(app.process.pid()); });
  EXPECT_EQ(status, "completed");
  // The peak is read by pid while the application still runs. The bound is 200 shifted by 20 bits,
  // 209715200 bytes or 200 MiB.
  EXPECT_LT(platform::testing::resident_peak_bytes(app.process.pid()), std::uint64_t{200} << 20) << "peak resident memory of the application";
}

// The application binds the refined solver to rectangle jobs: a quick job's refined layout carries
// the refined label, not the decoder baseline's.
TEST(Reliability, ARectangleJobOfTheApplicationRunsTheRefinedSolver) {
  TempDir dir;
  App app(dir.path() / "data");
  ASSERT_TRUE(app.serving());
  auto saved = app.invoke("save_project", R"({"project":)" + read_text(test_data("orders/small.json")) + "}");
  ASSERT_TRUE(saved && (*saved)->status == 200) << (saved ? (*saved)->body : "no reply");
  const std::string id = submit_quick_job(app, "p1", 7);
  ASSERT_FALSE(id.empty());
  // No separate check that the application is alive: if it ends, the status command fails and the
  // wait stops with that failure.
  ASSERT_EQ(status_at_end(app, id, [] { return true; }), "completed");
  auto result = app.invoke("get_result", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(result && (*result)->status == 200);
  const std::string decoder = nlohmann::json::parse((*result)->body)["refined"]["decoder"];
  // Only the start of the label is fixed, including the profile the job was submitted with. What
  // follows the plus sign may vary.
  EXPECT_TRUE(decoder.starts_with("refined_quick+")) << decoder;
}

}  // namespace
}  // namespace desktop_test
