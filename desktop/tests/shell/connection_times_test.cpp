// What slow, silent and sloppy clients get from the shell, on a clock the test moves: held
// heads, silent connections and slow bodies are closed when their time passes, and commands on
// new connections are answered while any number of them are held.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/manual_clock.hpp"
#include "../support/raw_connection.hpp"
#include "../support/stream.hpp"
#include "desktop/assets.hpp"
#include "desktop/connection_gate.hpp"
#include "desktop/shell.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

TEST(RequestHeadTest, TheHeadEndsAtItsBlankLineOrAtALineEndedByLfAlone) {
  struct Row {
    const char* what;
    std::string_view bytes;
    std::size_t length;
  };
  constexpr auto npos = std::string_view::npos;
  const Row rows[] = {
      {"nothing yet", "", npos},
      {"a request line", "GET / HTTP/1.1\r\n", npos},
      {"a head", "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
      {"a head without fields", "GET / HTTP/1.1\r\n\r\n", 18},
      // Such a head is refused as soon as that line is in.
      {"a blank line ended by LF alone", "GET / HTTP/1.1\r\nHost: a\r\n\nX: b\r\n\r\n", 26},
      {"a field line ended by LF alone", "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", 24},
      {"a request line ended by LF alone", "GET / HTTP/1.1\nHost: a\r\n\r\n", 15},
      {"a CR alone ends no line", "GET / HTTP/1.1\r\nX: a\r\r\nY: b\r\n\r\nbody", 31},
      {"a blank request line", "\r\n\r\n", 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(desktop::request_head_length(row.bytes), row.length);
    // A search that goes on as more comes finds the same end, wherever the bytes were split, and
    // when they come one at a time; it looks at each byte up to the end once, and at none after.
    const std::size_t looked = row.length == npos ? row.bytes.size() : row.length;
    for (std::size_t cut = 0; cut <= row.bytes.size(); ++cut) {
      desktop::HeadSearch search;
      const std::size_t first = search.length(row.bytes.substr(0, cut));
      EXPECT_EQ(first != npos ? first : search.length(row.bytes), row.length) << "cut at " << cut;
      EXPECT_EQ(search.looked_at(), looked) << "cut at " << cut;
    }
    desktop::HeadSearch dripped;
    std::size_t found = npos;
    for (std::size_t size = 0; size <= row.bytes.size() && found == npos; ++size) {
      found = dripped.length(row.bytes.substr(0, size));
    }
    EXPECT_EQ(found, row.length);
    EXPECT_EQ(dripped.looked_at(), looked);
  }
}

TEST(RequestHeadTest, ADrippedHeadIsLookedAtOnceWhateverItsLength) {
  // A long request line, then a long header line, each sent a byte at a time, and the head ended
  // by its blank line or by a line ended by LF alone: every read of the gate looks at the new
  // byte, never again at the whole line.
  constexpr std::size_t kLine = 32 * 1024;
  for (const std::string_view end : {"\r\n\r\n", "\r\nX-Lf-Only: c\n"}) {
    SCOPED_TRACE(end.size());
    const std::string head =
        "GET /" + std::string(kLine, 'a') + " HTTP/1.1\r\nX-Long: " + std::string(kLine, 'b') + std::string(end);
    desktop::HeadSearch search;
    std::size_t found = std::string::npos;
    for (std::size_t size = 1; size <= head.size() && found == std::string::npos; ++size) {
      found = search.length(std::string_view(head).substr(0, size));
    }
    EXPECT_EQ(found, head.size());
    EXPECT_EQ(search.looked_at(), head.size()) << "the search looked again at what it had seen";
  }
}

TEST(RequestHeadTest, ABodyEarnsASecondBeyondItsTimeForEveryLeastRateBytes) {
  const desktop::ConnectionTimes times{.idle = 5s, .head = 10s, .body = 10s, .body_least_rate = 1000};
  const desktop::ShellClock::time_point at{1h};
  EXPECT_EQ(desktop::body_deadline(times, at, 0), at + 10s);
  EXPECT_EQ(desktop::body_deadline(times, at, 100), at + 10100ms);
  EXPECT_EQ(desktop::body_deadline(times, at, 2500), at + 12500ms);
  // The earned time stops at a year, whatever the count.
  EXPECT_EQ(desktop::body_deadline(times, at, UINT64_MAX), at + 10s + std::chrono::hours(24 * 365));
  desktop::ConnectionTimes no_rate = times;
  no_rate.body_least_rate = 0;
  EXPECT_EQ(desktop::body_deadline(no_rate, at, 1'000'000), at + 10s);
}

TEST(RequestHeadTest, ACompressedReplysWriteWaitsItsExpansionTimesTheWriteTime) {
  struct Row {
    const char* what;
    std::uint64_t sent;
    std::uint64_t decoded;
    std::chrono::milliseconds wait;
  };
  const Row rows[] = {
      {"a plain reply", 1000, 1000, 5s},
      {"fewer bytes decoded than sent", 1000, 10, 5s},
      {"twice its bytes", 1000, 2000, 10s},
      {"a fraction rounds down to the millisecond", 3, 7, 11666ms},
      {"64 times its bytes", 1000, 64000, 320s},
      {"beyond 64 times, held there", 1000, 64001, 320s},
      {"a text of any length", 1, UINT64_MAX, 320s},
      {"nothing sent", 0, 1000, 5s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(desktop::answer_write_time(5s, row.sent, row.decoded), row.wait);
  }
  // A write time of hours gives its own multiple, without overflow.
  EXPECT_EQ(desktop::answer_write_time(std::chrono::hours(1), 10, 1000), std::chrono::hours(64));
}

// The gate's refusal of a pipelined head comes behind an answer that its client has not taken
// yet, however full the system's buffers are: what they do not take is written as they make
// room, also to a client that has closed its sending side. The test serves the first request
// itself and fills its connection's buffers before giving the connection back; the clock never
// moves.
TEST(ConnectionGateTest, ARefusalBehindAnAnswerNotYetTakenComesAfterIt) {
  constexpr std::string_view kRefusal = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  for (const bool shut_sending : {false, true}) {
    SCOPED_TRACE(shut_sending ? "the client has closed its sending side" : "the client reads on");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    const auto close_stop = [](const int* fd) { ::close(*fd); };
    const std::unique_ptr<const int, decltype(close_stop)> stop_closed(&stop, close_stop);

    std::mutex mutex;
    std::condition_variable handed_cv;
    std::optional<desktop::HeldConnection> handed;
    // A head that names "X-Unreadable" cannot be read.
    desktop::ConnectionGate gate(
        listener, desktop::GateOptions{}, std::make_shared<ManualShellClock>(), stop,
        [](std::string_view head) { return desktop::HeadPlan{.readable = !head.contains("X-Unreadable")}; },
        [&](desktop::HeldConnection c) {
          std::lock_guard lock(mutex);
          handed = std::move(c);
          handed_cv.notify_all();
        });
    // Stopped and joined however the test ends, before the gate goes.
    struct Running {
      int stop;
      std::thread thread;
      ~Running() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop, &one, sizeof one);
        thread.join();
      }
    } running{stop, std::thread([&] { gate.run(); })};

    RawConnection client(ntohs(address.sin_port));
    ASSERT_TRUE(client.connected());
    client.give_up_after(std::chrono::seconds(60));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    desktop::HeldConnection served;
    {
      std::unique_lock lock(mutex);
      // A guard against a gate that never hands on, not a measure.
      ASSERT_TRUE(handed_cv.wait_for(lock, std::chrono::minutes(1), [&] { return handed.has_value(); }));
      served = std::move(*handed);
    }
    // The first answer: all that the system takes while the client reads nothing.
    const std::string chunk(64 * 1024, 'a');
    std::size_t answered = 0;
    for (;;) {
      const ssize_t n = ::send(served.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answered += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    // Far more than the client's window: so much stays unsent until the client reads, and with a
    // low-water mark of one unsent byte the system takes nothing more until then, whatever
    // acknowledgements come meanwhile.
    const int one_byte = 1;
    ASSERT_EQ(::setsockopt(served.fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &one_byte, sizeof one_byte), 0);
    if (shut_sending) client.shut_sending();
    gate.take_back(desktop::HeldConnection{.fd = served.fd,
                                           .bytes = "GET / HTTP/1.1\r\nX-Unreadable : 1\r\n\r\n",
                                           .requests_left = 4});
    const std::string reply = client.read_until_closed();
    EXPECT_TRUE(client.ended());
    EXPECT_EQ(reply.size(), answered + kRefusal.size());
    EXPECT_EQ(reply.find_first_not_of('a'), answered);
    EXPECT_TRUE(reply.ends_with(kRefusal)) << reply.substr(answered, 80);
  }
}

// A shell of two connection threads (one kept ready, room for one event stream) on a manual
// clock, whose every command answers `reply_` ({"ok":true}) and notes the size of its body.
class ConnectionTimesTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    if (shell_) shell_->stop();
    shell_.reset();
  }

  void start(desktop::ShellOptions options) {
    if (shell_) shell_->stop();
    shell_.reset();
    options.assets = &desktop::embedded_asset_table();
    options.threads = 1;
    options.max_streams = 1;
    options.times = times_;
    options.clock = clock_;
    auto started = desktop::ShellServer::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    shell_ = std::move(*started);
    shell_->open_commands([this](const desktop::CommandCall& call) -> desktop::CommandAnswer {
      ++dispatched_;
      std::lock_guard lock(bodies_mutex_);
      bodies_.push_back(call.body.size());
      return std::expected<std::string, std::string>(reply_);
    });
  }

  [[nodiscard]] std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(shell_->port()) + "\r\n"; }
  [[nodiscard]] std::string token_line() const { return "X-Brivane-Token: " + shell_->token().text() + "\r\n"; }
  // The head of a command up to (not with) its blank line.
  [[nodiscard]] std::string command_head(std::size_t body_bytes) const {
    return "POST /api/invoke/health HTTP/1.1\r\n" + host_line() + token_line() +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n";
  }
  std::unique_ptr<RawConnection> connect() {
    auto c = std::make_unique<RawConnection>(shell_->port());
    EXPECT_TRUE(c->connected());
    c->give_up_after(60s);
    return c;
  }
  // A command on a new connection: its whole answer.
  std::string command_answer() {
    auto c = connect();
    EXPECT_TRUE(c->send(command_head(2) + "Connection: close\r\n\r\n{}"));
    return c->read_until_closed();
  }
  // A request whose head frames its body, and what the shell makes of it.
  struct FramedRequest {
    const char* what;
    std::string request;
    const char* status;    // its answer's first line begins so
    std::size_t body = 0;  // of an accepted request: what its command is given
    // Of a refused request: commands with a body of 2 bytes sent ahead of it on its connection
    // (pipelined), each answered 200 before its refusal.
    std::size_t ahead = 0;
  };
  // Sends `c` on a connection of its own and another command after it. Accepted, both are
  // answered, the first with all of its body; refused, it is answered as it stands (after the
  // commands ahead of it), without waiting for more, with the connection's end, and what follows
  // is not read as a request. The whole answer, or the answers ahead and the refusal.
  std::string expect_framed(const FramedRequest& c) {
    const std::string next = command_head(2) + "Connection: close\r\n\r\n{}";
    const int before = dispatched_.load();
    {
      std::lock_guard lock(bodies_mutex_);
      bodies_.clear();
    }
    auto connection = connect();
    if (c.body > 0) {
      EXPECT_TRUE(connection->send(c.request + next));
      const std::string reply = connection->read_until_closed();
      EXPECT_TRUE(reply.starts_with(c.status)) << reply.substr(0, 80);
      EXPECT_NE(reply.find("HTTP/1.1 200", 1), std::string::npos) << reply;
      EXPECT_EQ(dispatched_.load(), before + 2);
      std::lock_guard lock(bodies_mutex_);
      EXPECT_EQ(bodies_, (std::vector<std::size_t>{c.body, 2}));
      return reply;
    }
    EXPECT_TRUE(connection->send(c.request));
    // The head of each answer ahead, its body (no blank line in it), and the refusal's head.
    const std::string head = connection->read_until("\r\n\r\n", c.ahead + 1);
    EXPECT_TRUE(connection->send(next));
    const std::string reply = head + connection->read_until_closed();
    EXPECT_TRUE(connection->ended());
    std::size_t refusal = 0;
    for (std::size_t k = 0; k < c.ahead; ++k) {
      EXPECT_EQ(reply.find("HTTP/1.1 200", refusal), refusal) << reply;
      refusal = reply.find("HTTP/1.1 ", refusal + 1);
      if (refusal == std::string::npos) return reply;
    }
    const std::string_view refused = std::string_view(reply).substr(refusal);
    EXPECT_TRUE(refused.starts_with(c.status)) << refused.substr(0, 80);
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    EXPECT_EQ(refused.find("Keep-Alive"), std::string::npos) << reply;
    EXPECT_EQ(refused.find("HTTP/1.1 ", 1), std::string::npos) << reply;
    EXPECT_EQ(dispatched_.load(), before + static_cast<int>(c.ahead));
    std::lock_guard lock(bodies_mutex_);
    EXPECT_EQ(bodies_, std::vector<std::size_t>(c.ahead, 2));
    return reply;
  }
  // The server ended `c` without a word.
  static void expect_closed_silently(RawConnection& c, const std::string& what) {
    EXPECT_EQ(c.read_until_closed(), "") << what;
    EXPECT_TRUE(c.ended()) << what << ": still open";
  }

  desktop::ConnectionTimes times_{.idle = 5s, .head = 10s, .body = 10s, .body_least_rate = 1000};
  std::shared_ptr<ManualShellClock> clock_ = std::make_shared<ManualShellClock>();
  std::unique_ptr<desktop::ShellServer> shell_;
  std::atomic<int> dispatched_{0};
  std::mutex bodies_mutex_;
  std::vector<std::size_t> bodies_;  // each command's body size, in order
  std::string reply_ = R"({"ok":true})";
};

TEST_F(ConnectionTimesTest, HeldHeadsAndSilentConnectionsCloseAtTheirTimeWhileCommandsAreAnswered) {
  // More held heads than the shell has threads, and connections that send nothing.
  constexpr int kHeads = 6;
  std::vector<std::unique_ptr<RawConnection>> silent, heads;
  for (int i = 0; i < 3; ++i) silent.push_back(connect());
  for (int i = 0; i < kHeads; ++i) {
    heads.push_back(connect());
    ASSERT_TRUE(heads.back()->send("POST /api/invoke/health HTTP/1.1\r\n" + host_line()));
  }
  ASSERT_TRUE(clock_->settle(1));  // the gate alone waits: every byte sent is read

  const std::string answer = command_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
  EXPECT_NE(answer.find(R"({"ok":true})"), std::string::npos);
  EXPECT_EQ(dispatched_.load(), 1);

  // The idle time ends the silent ones; the heads begun go on.
  ASSERT_TRUE(clock_->settle(1));
  clock_->advance(5s);
  for (auto& c : silent) expect_closed_silently(*c, "silent");
  ASSERT_TRUE(clock_->settle(1));
  clock_->advance(4s);  // 9 s after the heads' first bytes
  // One head finishes in time and is answered; another sends one more line, which gains it no
  // time: the head time counts from its first byte.
  ASSERT_TRUE(heads[0]->send(token_line() + "Content-Type: application/json\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\n{}"));
  const std::string late = heads[0]->read_until_closed();
  EXPECT_TRUE(late.starts_with("HTTP/1.1 200")) << late.substr(0, 80);
  EXPECT_EQ(dispatched_.load(), 2);
  ASSERT_TRUE(heads[1]->send("X-Dripped: 1\r\n"));
  ASSERT_TRUE(clock_->settle(1));
  clock_->advance(1s);
  for (int i = 1; i < kHeads; ++i) expect_closed_silently(*heads[i], "head " + std::to_string(i));
  EXPECT_EQ(dispatched_.load(), 2);

  // A kept-open connection that sends nothing of its next request closes after the idle time.
  auto kept = connect();
  ASSERT_TRUE(kept->send(command_head(2) + "\r\n{}"));
  EXPECT_TRUE(kept->read_reply().ends_with(R"({"ok":true})"));
  ASSERT_TRUE(clock_->settle(1));
  clock_->advance(5s);
  const std::string rest = kept->read_until_closed();
  EXPECT_TRUE(kept->ended());
  EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << rest;
}

TEST_F(ConnectionTimesTest, SlowBodiesCloseBelowTheirLeastRateWhileCommandsAreAnswered) {
  // Bodies held by the gate (commands that carry the token), more than the threads, each 100
  // bytes into its 5,000; and one chunked body, which its thread reads against the same rate.
  constexpr int kBodies = 4;
  std::vector<std::unique_ptr<RawConnection>> bodies;
  for (int i = 0; i < kBodies; ++i) {
    bodies.push_back(connect());
    ASSERT_TRUE(bodies.back()->send(command_head(5000) + "\r\n" + std::string(100, ' ')));
  }
  auto chunked = connect();
  ASSERT_TRUE(chunked->send("POST /api/invoke/health HTTP/1.1\r\n" + host_line() + token_line() +
                            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" +
                            std::string(100, ' ') + "\r\n"));
  ASSERT_TRUE(clock_->settle(2));  // the gate, and the chunked body's thread

  const std::string answer = command_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
  EXPECT_EQ(dispatched_.load(), 1);

  // 100 bytes at 1,000 bytes a second earn 100 ms beyond the body time of 10 s. One body sends
  // 2,000 bytes more at 9 s, which earns it 2 s more.
  ASSERT_TRUE(clock_->settle(2));
  clock_->advance(9s);
  ASSERT_TRUE(bodies[0]->send(std::string(2000, ' ')));
  ASSERT_TRUE(clock_->settle(2));
  clock_->advance(1150ms);
  for (int i = 1; i < kBodies; ++i) expect_closed_silently(*bodies[i], "body " + std::to_string(i));
  expect_closed_silently(*chunked, "chunked body");
  EXPECT_EQ(dispatched_.load(), 1);
  ASSERT_TRUE(bodies[0]->send(std::string(2899, ' ') + "1"));
  const std::string finished = bodies[0]->read_reply_head();
  EXPECT_TRUE(finished.starts_with("HTTP/1.1 200")) << finished.substr(0, 80);
  EXPECT_EQ(dispatched_.load(), 2);
}

TEST_F(ConnectionTimesTest, ABodyAboveTheLimitIsAnsweredWithItsEndAndTheRequestAfterItIsNotRead) {
  auto c = connect();
  const std::string next = command_head(2) + "\r\n{}";
  ASSERT_TRUE(c->send(command_head(60'000'000) + "\r\n" + std::string(1000, ' ') + next));
  // The clock never moves: the end comes from the answer itself.
  const std::string reply = c->read_until_closed();
  EXPECT_TRUE(c->ended());
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 80);
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Keep-Alive"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"({"error":"command arguments exceed the limit of 50397184 bytes"})"), std::string::npos);
  EXPECT_EQ(reply.find("HTTP/1.1 ", 1), std::string::npos) << reply;
  EXPECT_EQ(dispatched_.load(), 0);
  // What the client still sends is read and dropped, so it can finish sending.
  ASSERT_TRUE(c->send(std::string(100'000, ' ')));
  EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
}

TEST_F(ConnectionTimesTest, AnswersGivenWithoutReadingTheRequestWholeEndTheirConnection) {
  const std::string host = host_line();
  const std::string token = token_line();
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"a head the library cannot read", "NOT A REQUEST\r\n\r\n" + command_head(2) + "\r\n{}", "HTTP/1.1 400"},
      {"a request line ended by LF alone", "GET /index.html HTTP/1.1\n" + host + token, "HTTP/1.1 400"},
      {"a head longer than 64 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(70'000, 'a'), "HTTP/1.1 431"},
      {"a page request with a body", "GET /index.html HTTP/1.1\r\n" + host + token + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 200"},
      {"a refused command", "POST /api/invoke/health HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 403"},
      // The library would read these bodies whole, chunked or to the connection's end.
      {"a body sent elsewhere", "POST /index.html HTTP/1.1\r\n" + host + token + "Transfer-Encoding: chunked\r\n\r\n" +
                                    "ffffff\r\n",
       "HTTP/1.1 404"},
      {"a body put", "PUT /api/invoke/health HTTP/1.1\r\n" + host + token + "\r\n" + command_head(2) + "\r\n{}",
       "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    auto connection = connect();
    ASSERT_TRUE(connection->send(c.request)) << c.what;
    const std::string reply = connection->read_until_closed();
    EXPECT_TRUE(connection->ended()) << c.what;
    EXPECT_TRUE(reply.starts_with(c.status)) << c.what << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.what << ": " << reply;
    EXPECT_EQ(reply.find("Keep-Alive"), std::string::npos) << c.what << ": " << reply;
    EXPECT_EQ(reply.find("HTTP/1.1 ", 1), std::string::npos) << c.what << ": " << reply;
  }
  EXPECT_EQ(dispatched_.load(), 0);
}

TEST_F(ConnectionTimesTest, AClientStillSendingAHeadTooLargeReadsTheWholeAnswer) {
  // Far more than the gate reads before it answers: most of the head comes after the answer and
  // is drained, so the client finishes sending and finds the answer and then the connection's
  // end, not a reset. The clock never moves.
  auto c = connect();
  ASSERT_TRUE(c->send("GET / HTTP/1.1\r\n" + host_line() + "X-Long: " + std::string(std::size_t{4} << 20, 'a')))
      << "the shell stopped reading the head it had answered";
  const std::string reply = c->read_until_closed();
  EXPECT_TRUE(c->ended());
  EXPECT_EQ(reply, "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
}

TEST_F(ConnectionTimesTest, AnEventStreamWritesEachTextAsItComes) {
  // The clock never moves, so no pulse ever comes: only the channel's bell wakes the stream.
  desktop::ChannelHub& hub = *shell_->channels();
  auto sender = hub.open_sender("live");
  ASSERT_TRUE(sender.send(R"({"n":1})"));  // before the stream: kept for it
  auto stream = connect();
  ASSERT_TRUE(stream->send("GET /api/events/live HTTP/1.1\r\n" + host_line() + token_line() + "\r\n"));
  const std::string first = stream->read_until("data: {\"n\":1}\n\n");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first.substr(0, 80);
  EXPECT_NE(first.find("data: {\"n\":1}\n\n"), std::string::npos);
  for (int n = 2; n <= 4; ++n) {
    ASSERT_TRUE(clock_->settle(2));  // the gate, and the stream waiting on its bell and socket
    const std::string text = R"({"n":)" + std::to_string(n) + "}";
    ASSERT_TRUE(sender.send(text));
    EXPECT_NE(stream->read_until("data: " + text + "\n\n").find("data: " + text + "\n\n"), std::string::npos) << n;
  }
  ASSERT_TRUE(clock_->settle(2));
  sender.reset();
  EXPECT_NE(stream->read_until("event: end\n").find("event: end\n"), std::string::npos);
}

TEST_F(ConnectionTimesTest, BeyondItsHoldTheGateClosesTheConnectionHeldLongest) {
  desktop::ShellOptions options;
  options.max_held = 3;
  start(std::move(options));
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect());
  // The command is the fourth: the first silent connection gives way, and the command is served.
  EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
  expect_closed_silently(*silent[0], "held longest");
  ASSERT_TRUE(silent[1]->send(command_head(2) + "Connection: close\r\n\r\n{}"));
  EXPECT_TRUE(silent[1]->read_until_closed().starts_with("HTTP/1.1 200"));
}

TEST_F(ConnectionTimesTest, AnEventStreamFreesItsPlaceAsSoonAsItsClientCloses) {
  // One place for a stream, and a clock that never moves: no pulse ever writes to a stream, so
  // only the wait that watches the socket can see its client go.
  const std::string request_tail = " HTTP/1.1\r\n" + host_line() + token_line() + "\r\n";
  desktop::ChannelHub& hub = *shell_->channels();
  for (int round = 0; round < 3; ++round) {
    const std::string id = "s-" + std::to_string(round);
    auto sender = hub.open_sender(id);
    auto stream = connect();
    ASSERT_TRUE(stream->send("GET /api/events/" + id + request_tail));
    EXPECT_TRUE(stream->read_reply_head().starts_with("HTTP/1.1 200")) << id;
    ASSERT_TRUE(wait_attached(hub, id)) << id;
    // The place is taken.
    auto refused = connect();
    ASSERT_TRUE(refused->send("GET /api/events/other" + request_tail));
    EXPECT_TRUE(refused->read_reply_head().starts_with("HTTP/1.1 503")) << id;
    stream->close();
    ASSERT_TRUE(wait_detached(hub, id)) << id;
    EXPECT_FALSE(sender.send("{}")) << id;
  }
}

// The body of `sizes` in chunks, each of spaces, and its last chunk.
std::string chunked_body(std::initializer_list<std::size_t> sizes) {
  std::string out;
  for (const std::size_t n : sizes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + std::string(n, ' ') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(ConnectionTimesTest, AChunkedBodyIsRefusedPastTheCapOfADeclaredOne) {
  // At the shell's own cap, a chunk's size line alone is refused: its bytes are never read.
  {
    auto c = connect();
    ASSERT_TRUE(c->send("POST /api/invoke/health HTTP/1.1\r\n" + host_line() + token_line() +
                        "Transfer-Encoding: chunked\r\n\r\n3010001\r\n"));  // 50,397,185
    const std::string reply = c->read_until_closed();
    EXPECT_TRUE(c->ended());
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 80);
    EXPECT_NE(reply.find(R"({"error":"command arguments exceed the limit of 50397184 bytes"})"), std::string::npos);
  }

  constexpr std::size_t kCap = 1000;
  desktop::ShellOptions options;
  options.max_body_bytes = kCap;
  start(std::move(options));
  const std::string chunked = "POST /api/invoke/health HTTP/1.1\r\n" + host_line() + token_line() +
                              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  // Each request is followed by another on its connection, answered only when the first was
  // read whole.
  const FramedRequest cases[] = {
      {"declared, at the cap", command_head(kCap) + "\r\n" + spaces(kCap), "HTTP/1.1 200", kCap},
      {"chunked, at the cap in three chunks", chunked + chunked_body({300, 300, 400}), "HTTP/1.1 200", kCap},
      {"chunked, with an extension and a trailer", chunked + "a;x=y\r\n" + spaces(10) + "\r\n0\r\nX-T: 1\r\n\r\n",
       "HTTP/1.1 200", 10},
      {"declared, one byte past", command_head(kCap + 1) + "\r\n" + spaces(kCap + 1), "HTTP/1.1 413"},
      {"chunked, one byte past in one chunk", chunked + chunked_body({kCap + 1}), "HTTP/1.1 413"},
      {"chunked, one byte past in its last chunk", chunked + chunked_body({600, 401}), "HTTP/1.1 413"},
      {"chunked, a size line past the cap with nothing after it", chunked + "3e9\r\n", "HTTP/1.1 413"},
      {"chunked, a size beyond any count", chunked + "1ffffffffffffffffffff\r\n", "HTTP/1.1 413"},
      {"chunked, a size line longer than a line may be", chunked + "1;" + std::string(5000, 'x') + "\r\n",
       "HTTP/1.1 400"},
      {"chunked, size lines that outgrow their data", chunked + [] {
         // one-byte chunks whose extensions would earn the body time without nearing the cap
         std::string lines;
         for (int k = 0; k < 20; ++k) lines += "1;" + std::string(4000, 'x') + "\r\n \r\n";
         return lines + "0\r\n\r\n";
       }(), "HTTP/1.1 400"},
      {"chunked, a size that is no number", chunked + "zz\r\n \r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"chunked, a chunk longer than its size", chunked + "1\r\n  \r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"encoded", command_head(2) + "Content-Encoding: gzip\r\n\r\n{}", "HTTP/1.1 415"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = expect_framed(c);
    if (std::string_view(c.status) == "HTTP/1.1 413") {
      EXPECT_NE(reply.find(R"({"error":"command arguments exceed the limit of 1000 bytes"})"), std::string::npos);
    }
  }
}

// Transfer codings frame a body only when chunked comes last, alone, in an HTTP/1.1 request
// without a Content-Length (else 400 and the connection ends); chunked after another coding asks
// for a decoding the shell does not do (501); coding names are compared without case, and the
// lines of a repeated field make one list. A head with a line that is not a name, a colon and a
// value ended by CR LF, or a Content-Length not in digits, is refused (400) before its body is
// read, so a body that holds a whole command never runs as the next request. The clock never
// moves: every answer comes at once.
TEST_F(ConnectionTimesTest, TransferAndContentCodingsAreReadByTheirRules) {
  const std::string host = host_line();
  const std::string token = token_line();
  // A command whose head has `fields` and then `body`.
  const auto coded = [&](const std::string& fields, const std::string& body) {
    return "POST /api/invoke/health HTTP/1.1\r\n" + host + token + "Content-Type: application/json\r\n" + fields +
           "\r\n" + body;
  };
  const std::string chunked_body = "2\r\n{}\r\n0\r\n\r\n";
  // A whole command, with the token, that would store a project if it ran.
  const std::string save = R"({"project":{"id":"from-a-body","name":"From a body"}})";
  const std::string inner = "POST /api/invoke/save_project HTTP/1.1\r\n" + host + token +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(save.size()) +
                            "\r\n\r\n" + save;
  const std::string n = std::to_string(inner.size());
  // A command whose head's last field line is `line`, its body the command above.
  const auto smuggled = [&](const std::string& line) { return coded(line, inner); };
  const FramedRequest cases[] = {
      {"chunked", coded("Transfer-Encoding: chunked\r\n", chunked_body), "HTTP/1.1 200", 2},
      {"Chunked, in another case", coded("Transfer-Encoding: Chunked\r\n", chunked_body), "HTTP/1.1 200", 2},
      {"CHUNKED among blanks", coded("Transfer-Encoding:  CHUNKED \t\r\n", chunked_body), "HTTP/1.1 200", 2},
      {"an empty element before chunked", coded("Transfer-Encoding: , chunked\r\n", chunked_body), "HTTP/1.1 200", 2},
      {"Content-Encoding IDENTITY", command_head(2) + "Content-Encoding: IDENTITY\r\n\r\n{}", "HTTP/1.1 200", 2},
      {"Content-Encoding identity on two lines",
       command_head(2) + "Content-Encoding: identity\r\nContent-Encoding: Identity\r\n\r\n{}", "HTTP/1.1 200", 2},
      {"identity with a Content-Length", command_head(2) + "Transfer-Encoding: identity\r\n\r\n{}", "HTTP/1.1 400"},
      {"gzip alone", coded("Transfer-Encoding: gzip\r\n", "{}"), "HTTP/1.1 400"},
      {"chunked before another coding", coded("Transfer-Encoding: chunked, gzip\r\n", chunked_body), "HTTP/1.1 400"},
      {"chunked twice, on two lines",
       coded("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked_body), "HTTP/1.1 400"},
      {"chunked beside a Content-Length", command_head(2) + "Transfer-Encoding: chunked\r\n\r\n" + chunked_body,
       "HTTP/1.1 400"},
      {"a Transfer-Encoding without a coding", coded("Transfer-Encoding: \r\n", "{}"), "HTTP/1.1 400"},
      {"chunked in an HTTP/1.0 request",
       "POST /api/invoke/health HTTP/1.0\r\n" + host + token + "Transfer-Encoding: chunked\r\n\r\n" + chunked_body,
       "HTTP/1.1 400"},
      {"identity on a page request without the token",
       "GET /index.html HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400"},
      {"gzip, chunked", coded("Transfer-Encoding: gzip, chunked\r\n", chunked_body), "HTTP/1.1 501"},
      {"gzip and chunked on two lines", coded("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked_body),
       "HTTP/1.1 501"},
      {"chunked with a parameter", coded("Transfer-Encoding: chunked;q=1\r\n", chunked_body), "HTTP/1.1 501"},
      {"Content-Encoding gzip after identity",
       command_head(2) + "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n\r\n{}", "HTTP/1.1 415"},
      {"Content-Encoding identity, br", command_head(2) + "Content-Encoding: identity, br\r\n\r\n{}", "HTTP/1.1 415"},
      {"a Content-Length among blanks", coded("Content-Length: \t 2 \t\r\n", "{}"), "HTTP/1.1 200", 2},
      {"an empty Content-Length", smuggled("Content-Length: \r\n"), "HTTP/1.1 400"},
      {"a Content-Length of blanks", smuggled("Content-Length:   \r\n"), "HTTP/1.1 400"},
      {"a Content-Length not in digits", smuggled("Content-Length: +" + n + "\r\n"), "HTTP/1.1 400"},
      {"a blank before the colon", smuggled("Content-Length : " + n + "\r\n"), "HTTP/1.1 400"},
      {"a tab before the colon", smuggled("Content-Length\t: " + n + "\r\n"), "HTTP/1.1 400"},
      {"a NUL before the colon", smuggled(std::string("Content-Length\0: ", 17) + n + "\r\n"), "HTTP/1.1 400"},
      {"an obs-fold", smuggled("Content-Length:\r\n " + n + "\r\n"), "HTTP/1.1 400"},
      {"a line ended by LF alone", smuggled("Content-Length: " + n + "\n"), "HTTP/1.1 400"},
      {"a line without a colon", smuggled("Content-Length " + n + "\r\n"), "HTTP/1.1 400"},
      {"a NUL in a value", smuggled(std::string("X-Note: a\0b\r\n", 13) + "Content-Length: " + n + "\r\n"),
       "HTTP/1.1 400"},
      {"a bare CR in a value", smuggled("X-Note: a\rb\r\nContent-Length: " + n + "\r\n"), "HTTP/1.1 400"},
      {"a DEL in a value", smuggled("X-Note: a\x7f" "b\r\nContent-Length: " + n + "\r\n"), "HTTP/1.1 400"},
      {"a bare CR in the request line",
       "POST /api/invoke/health\r HTTP/1.1\r\n" + host + token + "Content-Length: " + n + "\r\n\r\n" + inner,
       "HTTP/1.1 400"},
      // The refusal comes from the gate, which takes the connection back with the head that
      // followed the first command's body.
      {"an unreadable head pipelined after a command",
       command_head(2) + "\r\n{}" + smuggled("Content-Length : " + n + "\r\n"), "HTTP/1.1 400", 0, 1},
      {"the blank line ended by LF alone",
       "POST /api/invoke/health HTTP/1.1\r\n" + host + token + "Content-Length: " + n + "\r\n\n" + inner,
       "HTTP/1.1 400"},
      // Read by its Content-Length, an empty chunked body and then the command.
      {"Transfer-Encoding with a blank before the colon, beside a Content-Length",
       coded("Transfer-Encoding : chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n" + inner),
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = expect_framed(c);
    if (std::string_view(c.status) == "HTTP/1.1 501") {
      EXPECT_TRUE(reply.ends_with("\r\n\r\ntransfer coding not implemented")) << reply;
    }
  }
}

TEST_F(ConnectionTimesTest, AReaderTooSlowForItsReplyIsClosedAtTheReplysDeadline) {
  // The reply must be taken as a body must come: 10 s and a second for every 1 MiB of it here.
  // A write may wait for the client as long as it likes, so only that deadline counts.
  times_.body_least_rate = std::size_t{1} << 20;
  desktop::ShellOptions options;
  options.write_time = std::chrono::hours(1);
  start(std::move(options));
  // 32 MiB, more than the sockets between the two hold: its deadline is 42 s after it began.
  reply_ = "\"" + std::string((std::size_t{32} << 20) - 2, 'a') + "\"";
  auto c = connect();
  ASSERT_TRUE(c->send(command_head(2) + "\r\n{}"));
  const std::string head = c->read_reply_head();
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head.substr(0, 80);
  ASSERT_NE(head.find("\r\nContent-Length: 33554432\r\n"), std::string::npos) << head;
  std::size_t got = head.size() - (head.find("\r\n\r\n") + 4);
  // The client takes 256 KiB every 4 s, and the reply goes on: it is behind, not stopped.
  for (int step = 0; step < 10; ++step) {
    ASSERT_TRUE(clock_->settle(2));  // the gate, and the reply's thread waiting for the client
    clock_->advance(4s);
    got += c->read_count(256 * 1024);
  }
  ASSERT_TRUE(clock_->settle(2));
  clock_->advance(1999ms);
  ASSERT_TRUE(clock_->settle(2)) << "the reply ended before its deadline";
  clock_->advance(1ms);
  ASSERT_TRUE(clock_->settle(1)) << "the reply's thread still holds it";
  got += c->read_until_closed().size();
  EXPECT_TRUE(c->ended());
  EXPECT_LT(got, reply_.size());
  reply_ = R"({"ok":true})";
  EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
}

// A JSON text of `bytes` random characters of the first `symbols` of "0123456789abcdef": a
// reply that compresses to about log2(symbols) / 8 of itself.
std::string random_text(std::size_t bytes, std::size_t symbols) {
  std::string text(bytes, '0');
  std::uint64_t x = 88172645463325252ull;
  for (char& ch : text) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    ch = "0123456789abcdef"[x % symbols];
  }
  text.front() = '"';
  text.back() = '"';
  return text;
}

// The bytes a compressed reply's head says it sends.
std::size_t compressed_length(const std::string& head) {
  EXPECT_NE(head.find("\r\nContent-Encoding: br\r\n"), std::string::npos) << head.substr(0, 300);
  const auto at = head.find("\r\nContent-Length: ");
  EXPECT_NE(at, std::string::npos) << head;
  return at == std::string::npos ? 0 : std::stoull(head.substr(at + 18));
}

TEST_F(ConnectionTimesTest, ACompressedReplyIsGivenTheTimeOfTheTextItDecodesTo) {
  // 10 s and a second for every 1 MiB of the 32 MiB text, which compresses to about half: a
  // client that decodes the reply as it reads may fall behind the bytes sent, not the text, and
  // take nothing for longer than the write time (5 s) while it decodes what it took.
  times_.body_least_rate = std::size_t{1} << 20;
  start({});
  reply_ = random_text(std::size_t{32} << 20, 16);
  auto c = connect();
  ASSERT_TRUE(c->send(command_head(2) + "Accept-Encoding: br\r\n\r\n{}"));
  const std::string head = c->read_reply_head();
  const std::size_t sent = compressed_length(head);
  // its own bytes would be given 10 s and about 16 s more
  ASSERT_LT(sent, (std::size_t{20} << 20));
  // a write waits up to the write time times the text's expansion, more than 8 s here
  ASSERT_GT(desktop::answer_write_time(5s, sent, reply_.size()), 8s);
  std::size_t got = head.size() - (head.find("\r\n\r\n") + 4);
  // The client takes 1 MiB every 8 s, 40 s in all: past the deadline of the compressed bytes,
  // each pause longer than the write time.
  for (int step = 0; step < 5; ++step) {
    ASSERT_TRUE(clock_->settle(2));  // the gate, and the reply's thread waiting for the client
    clock_->advance(8s);
    got += c->read_count(std::size_t{1} << 20);
  }
  ASSERT_TRUE(clock_->settle(2)) << "the reply ended at the deadline of its compressed bytes";
  got += c->read_count(sent - got);
  EXPECT_EQ(got, sent);
  reply_ = R"({"ok":true})";
  EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
}

TEST_F(ConnectionTimesTest, AClientThatTakesNothingOfACompressedReplyIsClosedAtItsWriteTimeTimesItsExpansion) {
  // Deadlines of 42 s and 58 s (10 s and a second for every 1 MiB of text): a client that takes
  // nothing is closed long before, when a write has waited the write time times the reply's
  // expansion (about 2 and 4 here), and its thread is free for others.
  times_.body_least_rate = std::size_t{1} << 20;
  struct Row {
    const char* what;
    std::size_t bytes;
    std::size_t symbols;
  };
  const Row rows[] = {{"32 MiB of 16 symbols", std::size_t{32} << 20, 16}, {"48 MiB of 4 symbols", std::size_t{48} << 20, 4}};
  std::vector<std::chrono::milliseconds> waits;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    start({});
    reply_ = random_text(row.bytes, row.symbols);
    auto c = connect();
    ASSERT_TRUE(c->send(command_head(2) + "Accept-Encoding: br\r\n\r\n{}"));
    const std::string head = c->read_reply_head();
    const std::size_t sent = compressed_length(head);
    ASSERT_GT(sent, std::size_t{8} << 20) << "more than the sockets between the two hold";
    const auto wait = desktop::answer_write_time(5s, sent, reply_.size());
    waits.push_back(wait);
    ASSERT_LT(wait, 10s + std::chrono::seconds(row.bytes >> 20)) << "the deadline would come first";
    std::size_t got = head.size() - (head.find("\r\n\r\n") + 4);
    ASSERT_TRUE(clock_->settle(2));  // the gate, and the reply's thread waiting for the client
    clock_->advance(wait - 1ms);
    ASSERT_TRUE(clock_->settle(2)) << "the reply ended before its write time";
    clock_->advance(1ms);
    ASSERT_TRUE(clock_->settle(1)) << "the reply's thread still holds it";
    got += c->read_until_closed().size();
    EXPECT_TRUE(c->ended());
    EXPECT_LT(got, sent);
    reply_ = R"({"ok":true})";
    EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
  }
  // the more the reply expands, the longer its client may pause
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GT(waits[1], waits[0] + 5s);
}

TEST_F(ConnectionTimesTest, AHalfClosedEventStreamStaysUntilItsClientGoes) {
  desktop::ChannelHub& hub = *shell_->channels();
  auto sender = hub.open_sender("half");
  auto stream = connect();
  ASSERT_TRUE(stream->send("GET /api/events/half HTTP/1.1\r\n" + host_line() + token_line() + "\r\n"));
  EXPECT_TRUE(stream->read_reply_head().starts_with("HTTP/1.1 200"));
  ASSERT_TRUE(wait_attached(hub, "half"));
  // The client has said all it will say, and reads on: a pulse looks for it at once, and the
  // stream goes on writing what comes.
  stream->shut_sending();
  EXPECT_NE(stream->read_until(":\n\n").find(":\n\n"), std::string::npos);
  ASSERT_TRUE(clock_->settle(2));  // the gate, and the stream waiting on its bell
  ASSERT_TRUE(sender.send(R"({"n":1})"));
  EXPECT_NE(stream->read_until("data: {\"n\":1}\n\n").find("data: {\"n\":1}\n\n"), std::string::npos);
  ASSERT_TRUE(clock_->settle(2));
  clock_->advance(2s);
  EXPECT_NE(stream->read_until(":\n\n").find(":\n\n"), std::string::npos) << "no pulse";
  ASSERT_TRUE(clock_->settle(2));
  EXPECT_TRUE(sender.send(R"({"n":2})"));
  EXPECT_NE(stream->read_until("data: {\"n\":2}\n\n").find("data: {\"n\":2}\n\n"), std::string::npos);
  // Gone: the next write meets the closed socket, and the stream ends and frees its place.
  ASSERT_TRUE(clock_->settle(2));
  stream->close();
  clock_->advance(2s);
  ASSERT_TRUE(wait_detached(hub, "half"));
  EXPECT_FALSE(sender.send("{}"));
}

TEST_F(ConnectionTimesTest, AFailedWaitOfTheGateEndsOneConnectionNotTheGate) {
  std::vector<std::unique_ptr<RawConnection>> silent;
  silent.push_back(connect());
  ASSERT_TRUE(clock_->settle(1));
  clock_->advance(1s);
  silent.push_back(connect());
  ASSERT_TRUE(clock_->settle(1));
  // The gate watches its stop, its bell, the listener and each connection: with a third
  // connection, its next wait watches six, and fails.
  clock_->fail_next_wait_of(6);
  auto third = connect();
  expect_closed_silently(*silent[0], "held longest");
  // The gate goes on: a new connection, and those it still held, are served.
  EXPECT_TRUE(command_answer().starts_with("HTTP/1.1 200"));
  for (RawConnection* c : {silent[1].get(), third.get()}) {
    ASSERT_TRUE(c->send(command_head(2) + "Connection: close\r\n\r\n{}"));
    EXPECT_TRUE(c->read_until_closed().starts_with("HTTP/1.1 200"));
  }
}

}  // namespace
}  // namespace desktop_test
