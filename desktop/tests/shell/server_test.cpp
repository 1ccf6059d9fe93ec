// The loopback server as a browser and a foreign local page would meet it.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/raw_connection.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/stream.hpp"
#include "nesting_service/wire/args.hpp"
#include "platform/thread_start.hpp"

namespace desktop_test {
namespace {

using ServerTest = ShellFixture;

TEST_F(ServerTest, EntryRequestChecksTheQueryTokenAndSetsTheCookie) {
  const auto page = get("/?token=" + shell_->token().text(), {});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, read_text(test_data("page/index.html")));
  const auto cookie = page.headers.find("Set-Cookie");
  ASSERT_NE(cookie, page.headers.end());
  EXPECT_EQ(cookie->second, "brivane_token=" + shell_->token().text() + "; HttpOnly; SameSite=Strict; Path=/");
  const auto csp = page.headers.find("Content-Security-Policy");
  ASSERT_NE(csp, page.headers.end());
  EXPECT_NE(csp->second.find("script-src 'self' 'sha256-"), std::string::npos);

  // The cookie alone then carries every other request.
  const auto script = get("/assets/index-test.js", {{"Cookie", "a=b; brivane_token=" + shell_->token().text()}});
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, read_text(test_data("page/assets/index-test.js")));
  EXPECT_EQ(script.headers.find("Content-Security-Policy"), script.headers.end());
  EXPECT_EQ(get("/index.html?token=" + shell_->token().text(), {}).status, 200);
}

TEST_F(ServerTest, RequestsWithoutTheTokenOrFromElsewhereAreRefusedAndChangeNothing) {
  const std::string token = shell_->token().text();
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string save = R"({"remnant":{"id":"r1","material_id":"m","width":5,"height":5,"quantity":1}})";
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"no token", {{"Origin", "http://" + host()}}},
      {"wrong token", {{"X-Brivane-Token", wrong}}},
      {"wrong cookie", {{"Cookie", "brivane_token=" + wrong}}},
      {"short token", {{"X-Brivane-Token", token.substr(0, 31)}}},
      {"foreign host", {{"X-Brivane-Token", token}, {"Host", "evil.example:" + std::to_string(shell_->port())}}},
      {"other port", {{"X-Brivane-Token", token}, {"Host", "127.0.0.1:1"}}},
      {"foreign origin", {{"X-Brivane-Token", token}, {"Origin", "http://evil.example"}}},
      {"origin of another port", {{"X-Brivane-Token", token}, {"Origin", "http://127.0.0.1:1"}}},
      {"null origin", {{"X-Brivane-Token", token}, {"Origin", "null"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post("/api/invoke/save_remnant", save, c.headers).status, 403) << c.what;
    EXPECT_EQ(get("/index.html", c.headers).status, 403) << c.what;
    EXPECT_EQ(get("/api/events/abc", c.headers).status, 403) << c.what;
  }
  EXPECT_EQ(get("/?token=" + wrong, {}).status, 403);
  EXPECT_EQ(get("/?token=" + token + "&token=" + wrong, {}).status, 403);
  EXPECT_EQ(dispatched_.load(), 0);
  EXPECT_EQ(ok("list_remnants", "{}"), "[]");

  // The same request with the token and the page's origin goes through.
  EXPECT_EQ(invoke("save_remnant", save).status, 200);
  EXPECT_NE(ok("list_remnants", "{}"), "[]");
  EXPECT_EQ(post("/api/invoke/list_remnants", "{}", {{"X-Brivane-Token", token}, {"Host", "localhost:" + std::to_string(shell_->port())}}).status, 200);
}

TEST_F(ServerTest, OnlyAssetsCommandsAndChannelsAreServed) {
  const auto headers = page_headers();
  EXPECT_EQ(get("/missing.js", headers).status, 404);
  EXPECT_EQ(get("/assets/../index.html", headers).status, 404);
  EXPECT_EQ(get("/INDEX.HTML", headers).status, 404);
  EXPECT_EQ(get("/api/invoke/health", headers).status, 404);
  EXPECT_EQ(get("/api/other", headers).status, 404);
  EXPECT_EQ(post("/assets/index-test.js", "{}", headers).status, 404);
  EXPECT_EQ(get("/api/events/bad id", headers).status, 404);
  EXPECT_EQ(get("/api/events/" + std::string(65, 'a'), headers).status, 404);
  const auto unknown = invoke("Health", "{}");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, R"({"error":"Command Health not found"})");
}

TEST_F(ServerTest, ABodyAboveTheOneCapIsRefusedWithItsLimitBeforeAnyCommandRuns) {
  EXPECT_EQ(nesting_service::wire::kMaxCommandArgumentBytes, 50'397'184u);
  const std::string body(nesting_service::wire::kMaxCommandArgumentBytes + 1, ' ');
  const auto a = invoke("health", body);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, R"({"error":"command arguments exceed the limit of 50397184 bytes"})");
  EXPECT_EQ(dispatched_.load(), 0);
  // At the cap the body reaches its command.
  const std::string at = "{" + std::string(nesting_service::wire::kMaxCommandArgumentBytes - 2, ' ') + "}";
  EXPECT_EQ(invoke("health", at).status, 200);
  EXPECT_EQ(dispatched_.load(), 1);
}

TEST_F(ServerTest, AHalfSentBodyOfTwoHundredThousandKeysHoldsNoOtherCommand) {
  std::string body = "{";
  for (int i = 0; i < 200'000; ++i) body += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  body += "}";
  RawConnection slow(shell_->port());
  ASSERT_TRUE(slow.connected());
  const std::string head = "POST /api/invoke/health HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-Brivane-Token: " + shell_->token().text() +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  const std::size_t half = body.size() / 2;
  ASSERT_TRUE(slow.send(head));
  ASSERT_TRUE(slow.send(std::string_view(body).substr(0, half)));
  // The rest is held until another command has been answered.
  const auto health = invoke("health", "{}");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_EQ(dispatched_.load(), 1);
  ASSERT_TRUE(slow.send(std::string_view(body).substr(half)));
  const std::string reply = slow.read_reply_head();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 200);
  EXPECT_EQ(dispatched_.load(), 2);
}

// Only the first Host and Origin were read, an empty Origin passed as none, and the server
// library kept one of two equal token parameters, so "/?token=T&token=T" answered 200.
TEST_F(ServerTest, ARepeatedHostOrOriginAnEmptyOriginOrATokenGivenTwiceIsRefused) {
  const std::string token = shell_->token().text();
  const std::string host_line = "Host: " + host() + "\r\n";
  const std::string origin_line = "Origin: http://" + host() + "\r\n";
  const std::string token_line = "X-Brivane-Token: " + token + "\r\n";
  auto request = [](const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\n" + headers + "Content-Length: 0\r\nConnection: close\r\n\r\n";
  };
  auto page = [&](const std::string& headers) { return request("GET", "/index.html", headers); };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"one Host, one Origin", page(host_line + origin_line + token_line), 200},
      {"the entry with one token", request("GET", "/?token=" + token, host_line), 200},
      {"Host twice", page(host_line + host_line + token_line), 403},
      {"Host twice, spelt apart", page("host: " + host() + "\r\nHOST: " + host() + "\r\n" + token_line), 403},
      {"a foreign Host after this one", page(host_line + "Host: evil.example\r\n" + token_line), 403},
      {"Origin twice", page(host_line + origin_line + origin_line + token_line), 403},
      {"an empty Origin", page(host_line + "Origin:\r\n" + token_line), 403},
      {"an Origin of blanks", page(host_line + "Origin: \t \r\n" + token_line), 403},
      {"an empty Origin beside this one", page(host_line + origin_line + "Origin:\r\n" + token_line), 403},
      {"a command with an empty Origin", request("POST", "/api/invoke/list_remnants", host_line + "Origin:\r\n" + token_line), 403},
      {"the entry with the token twice", request("GET", "/?token=" + token + "&token=" + token, host_line), 403},
      {"the page with the token twice", request("GET", "/index.html?token=" + token + "&token=" + token, host_line), 403},
      {"the token twice, once escaped", request("GET", "/?token=" + token + "&%74oken=" + token, host_line), 403},
      {"the token twice apart by ';'", request("GET", "/?token=" + token + ";token=" + token, host_line), 403},
      {"a wrong token, then this one apart by ';'", request("GET", "/?token=x;token=" + token, host_line), 403},
      {"the page with the token twice apart by ';'",
       request("GET", "/index.html?a=1&token=" + token + ";token=" + token, host_line), 403},
  };
  for (const auto& c : cases) {
    RawConnection connection(shell_->port());
    ASSERT_TRUE(connection.connected()) << c.what;
    ASSERT_TRUE(connection.send(c.request)) << c.what;
    const std::string reply = connection.read_reply_head();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.what << ": " << reply.substr(0, 40);
  }
  EXPECT_EQ(dispatched_.load(), 0);

  // Each request of a kept connection is judged by its own head.
  RawConnection kept(shell_->port());
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send("GET /index.html HTTP/1.1\r\n" + host_line + origin_line + token_line + "\r\n"));
  EXPECT_TRUE(kept.read_reply_head().starts_with("HTTP/1.1 200"));
  ASSERT_TRUE(kept.send(page(host_line + "Origin:\r\n" + token_line)));
  EXPECT_TRUE(kept.read_until_closed().find("HTTP/1.1 403") != std::string::npos);

  // A command refused before its body was read does not leave that body to be read as the next
  // request of the connection (it answered 400, as a browser that reuses connections saw): its
  // connection ends.
  RawConnection reused(shell_->port());
  ASSERT_TRUE(reused.connected());
  ASSERT_TRUE(reused.send("POST /api/invoke/list_remnants HTTP/1.1\r\n" + host_line +
                          "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
  const std::string refused = reused.read_until_closed();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << refused.substr(0, 80);
  EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("HTTP/1.1 400"), std::string::npos);
  EXPECT_EQ(dispatched_.load(), 0);
  // The page's next request goes on a connection of its own.
  RawConnection next(shell_->port());
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.send(page(host_line + token_line)));
  EXPECT_TRUE(next.read_until_closed().starts_with("HTTP/1.1 200"));
}

// The entry compared what followed the last "token=" of the raw query, so a parameter whose
// value held the token after an encoded or unparted separator answered 200 with a cookie.
TEST_F(ServerTest, TheEntryTakesTheTokenOnlyAsTheWholeValueOfItsOneParameter) {
  const std::string t = shell_->token().text();
  std::string encoded;  // every byte of the token as %XX
  for (const unsigned char c : t) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    encoded += '%';
    encoded += kHex[c >> 4];
    encoded += kHex[c & 15];
  }
  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string query;
    int status;
  };
  const Case cases[] = {
      {"token=" + t, 200},
      {"a=1&token=" + t + "&b=2", 200},
      {"a=1;token=" + t, 200},
      {"token=" + encoded, 200},
      {"%74oken=" + t, 200},
      {"token=x%26token=" + t, 403},
      {"token=x,token=" + t, 403},
      {"token=x%3Btoken=" + t, 403},
      {"token=x%3btoken=" + t, 403},
      {"token=x%20token=" + t, 403},
      {"token=x%09token=" + t, 403},
      {"token=" + t + "%26token=" + t, 403},
      {"token=" + t + "%3Btoken=" + t, 403},
      {"token=" + t + "%00", 403},
      {"token=" + t + "+", 403},
      {"token=" + t + "%", 403},
      {"token=" + t + "=", 403},
      {"token=%25" + encoded.substr(1), 403},
      {"token=" + upper, 403},
      {"token=", 403},
      {"token", 403},
      {"tokens=" + t, 403},
      {"xtoken=" + t, 403},
      {"token=" + t + "&token=" + t, 403},
      {"token=" + t + ";token=" + t, 403},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/", "/index.html"}) {
      const std::string target = std::string(path) + "?" + c.query;
      RawConnection connection(shell_->port());
      ASSERT_TRUE(connection.connected());
      ASSERT_TRUE(connection.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
      const std::string reply = connection.read_until_closed();
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status))) << target << ": " << reply.substr(0, 40);
      EXPECT_EQ(reply.find("Set-Cookie") != std::string::npos, c.status == 200) << target;
    }
  }
  EXPECT_EQ(dispatched_.load(), 0);
}

// Bytes read beyond a request were dropped, so of two requests written at once only the first
// was answered and the connection waited for more; a refused request's body past the first read
// was read as the next request, which ran.
TEST_F(ServerTest, EveryRequestOfAKeptConnectionIsAnsweredInOrderAndARefusedOneEndsIt) {
  const std::string token_line = "X-Brivane-Token: " + shell_->token().text() + "\r\n";
  const std::string host_line = "Host: " + host() + "\r\n";
  auto command = [&](const std::string& name, const std::string& body, const std::string& more) {
    return "POST /api/invoke/" + name + " HTTP/1.1\r\n" + host_line + token_line +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + more +
           "\r\n" + body;
  };
  const std::string save = R"({"remnant":{"id":"r1","material_id":"m","width":5,"height":5,"quantity":1}})";

  // Three requests in one write: each is answered, in order, and the last ends the connection.
  RawConnection pipelined(shell_->port());
  ASSERT_TRUE(pipelined.connected());
  ASSERT_TRUE(pipelined.send(command("list_remnants", "{}", "") + command("save_remnant", save, "") +
                             "GET /index.html HTTP/1.1\r\n" + host_line + token_line + "Connection: close\r\n\r\n"));
  const std::string replies = pipelined.read_until_closed();
  const auto empty_list = replies.find("\r\n\r\n[]");
  const auto saved = replies.find("HTTP/1.1 200", empty_list);
  const auto page = replies.find(read_text(test_data("page/index.html")), saved);
  EXPECT_TRUE(replies.starts_with("HTTP/1.1 200")) << replies.substr(0, 80);
  EXPECT_NE(empty_list, std::string::npos) << replies;
  EXPECT_NE(saved, std::string::npos) << replies;
  EXPECT_NE(page, std::string::npos) << replies;
  std::size_t answers = 0;
  for (auto at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1)) ++answers;
  EXPECT_EQ(answers, 3u);
  EXPECT_EQ(dispatched_.load(), 2);
  const std::string listed = ok("list_remnants", "{}");
  EXPECT_NE(listed.find(R"("id":"r1")"), std::string::npos) << listed;
  const int before = dispatched_.load();

  // A refused command whose body holds a whole request where the first read of the connection
  // ends (4,096 bytes): the refusal ends the connection, and nothing in the body runs.
  const std::string other = R"({"remnant":{"id":"r2","material_id":"m","width":5,"height":5,"quantity":1}})";
  const std::string inner = command("save_remnant", other, "Connection: close\r\n");
  std::string head = "POST /api/invoke/list_remnants HTTP/1.1\r\n" + host_line +
                     "Content-Type: application/json\r\nContent-Length: ";
  const std::size_t padding_at = head.size() + std::string("00000\r\n\r\n").size();
  ASSERT_LT(padding_at, 4096u);
  const std::string body = std::string(4096 - padding_at, ' ') + inner + std::string(7000, ' ');
  ASSERT_EQ(std::to_string(body.size()).size(), 5u);
  head += std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(head.size(), padding_at);
  RawConnection refused(shell_->port());
  ASSERT_TRUE(refused.connected());
  ASSERT_TRUE(refused.send(head + body));
  const std::string reply = refused.read_until_closed();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply.substr(0, 80);
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Keep-Alive"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("HTTP/1.1 ", 1), std::string::npos) << reply;
  EXPECT_EQ(dispatched_.load(), before);
  EXPECT_EQ(ok("list_remnants", "{}"), listed);

  // A request whose body the server library does not read (a GET's) ends its connection too.
  RawConnection get_with_body(shell_->port());
  ASSERT_TRUE(get_with_body.connected());
  const std::string page_with_body = "GET /index.html HTTP/1.1\r\n" + host_line + token_line +
                                     "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner;
  ASSERT_TRUE(get_with_body.send(page_with_body));
  const std::string page_reply = get_with_body.read_until_closed();
  EXPECT_TRUE(page_reply.starts_with("HTTP/1.1 200")) << page_reply.substr(0, 80);
  EXPECT_EQ(page_reply.find("HTTP/1.1 ", 1), std::string::npos) << page_reply;
  EXPECT_EQ(dispatched_.load(), before + 1);
  EXPECT_EQ(ok("list_remnants", "{}"), listed);
}

TEST(ServerCommands, ArgumentsAreReadOutsideTheCommandsTurn) {
  desktop::ShellOptions options;
  options.assets = &desktop::embedded_asset_table();
  auto started = desktop::ShellServer::start(std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& shell = **started;
  // "read" stays in its reading until "quick" has run; were reading inside the commands' turn,
  // "quick" would wait for it and neither would end.
  std::promise<void> quick_ran, read_began;
  auto quick_done = quick_ran.get_future().share();
  auto read_begun = read_began.get_future();
  std::vector<std::string> order;
  std::mutex order_mutex;
  shell.open_prepared_commands([&](const desktop::CommandCall& call) -> desktop::PreparedCommand {
    const std::string name(call.name);
    if (name == "read") {
      read_began.set_value();
      const bool in_time = quick_done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      std::lock_guard lock(order_mutex);
      order.push_back(in_time ? "read after quick" : "read alone");
    }
    return [&, name]() -> desktop::CommandAnswer {
      {
        std::lock_guard lock(order_mutex);
        order.push_back("run " + name);
      }
      if (name == "quick") quick_ran.set_value();
      return std::expected<std::string, std::string>(std::string("{}"));
    };
  });
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  const httplib::Headers headers{{"X-Brivane-Token", shell.token().text()}, {"Origin", "http://" + host}};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", shell.port());
    c.set_read_timeout(30, 0);
    auto r = c.Post("/api/invoke/read", headers, "{}", "application/json");
    EXPECT_TRUE(r && r->status == 200);
  });
  // "quick" goes once "read" is in its reading.
  EXPECT_EQ(read_begun.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  httplib::Client client("127.0.0.1", shell.port());
  client.set_read_timeout(30, 0);
  auto quick = client.Post("/api/invoke/quick", headers, "{}", "application/json");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);
  reader.join();
  // Under its lock: the reply that ordered "run read" before this came through a socket.
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"run quick", "read after quick", "run read"}));
  shell.stop();
}

TEST(ServerCommands, CommandsThatTakeTurnsRunOnOneThreadWhateverTheirConnections) {
  desktop::ShellOptions options;
  options.assets = &desktop::embedded_asset_table();
  auto started = desktop::ShellServer::start(std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& shell = **started;
  std::mutex ran_mutex;
  std::vector<std::pair<std::string, std::thread::id>> ran;
  shell.open_commands(
      [&](const desktop::CommandCall& call) -> desktop::CommandAnswer {
        std::lock_guard lock(ran_mutex);
        ran.emplace_back(std::string(call.name), std::this_thread::get_id());
        return std::expected<std::string, std::string>(std::string("{}"));
      },
      [](std::string_view name) { return name == "apart"; });
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  const httplib::Headers headers{{"X-Brivane-Token", shell.token().text()}, {"Origin", "http://" + host}};
  // Four connections at once, each with its turns and one command apart.
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      httplib::Client c("127.0.0.1", shell.port());
      c.set_read_timeout(30, 0);
      for (const char* name : {"turn", "apart", "turn", "turn"}) {
        auto r = c.Post((std::string("/api/invoke/") + name).c_str(), headers, "{}", "application/json");
        EXPECT_TRUE(r && r->status == 200) << name;
      }
    });
  }
  for (auto& t : clients) t.join();
  std::lock_guard lock(ran_mutex);
  ASSERT_EQ(ran.size(), 16u);
  std::set<std::thread::id> turns, apart;
  for (const auto& [name, id] : ran) (name == "turn" ? turns : apart).insert(id);
  // What the commands build stays with one thread's memory; a command apart runs on its request's.
  EXPECT_EQ(turns.size(), 1u);
  EXPECT_EQ(apart.count(*turns.begin()), 0u);
  shell.stop();
}

// Each thread of the shell that cannot be started fails what needed it alone, with the cause: the
// shell's start (its gate), a connection (503), a command that takes turns (refused with the
// text), a compression (the reply goes as it is); the next of each is served.
TEST(ServerThreads, AShellThreadThatCannotStartFailsWhatNeededItAlone) {
  const std::string cause = "could not start a thread: Resource temporarily unavailable";
  desktop::ShellOptions options;
  options.assets = &desktop::embedded_asset_table();
  platform::refuse_thread_start(1, "shell-gate");
  auto refused = desktop::ShellServer::start(options);
  platform::refuse_thread_start(0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), cause);
  auto started = desktop::ShellServer::start(std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& shell = **started;
  std::string big;
  while (big.size() <= desktop::kFastCompressionFloor) big += "\"part " + std::to_string(big.size()) + "\",";
  big = "[" + big + "0]";
  std::atomic<int> turns{0};
  shell.open_commands(
      [&](const desktop::CommandCall& call) -> desktop::CommandAnswer {
        if (call.name == "turn") ++turns;
        return std::expected<std::string, std::string>(call.name == "big" ? big : std::string("{}"));
      },
      [](std::string_view name) { return name == "apart"; });
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  const httplib::Headers headers{{"X-Brivane-Token", shell.token().text()}, {"Origin", "http://" + host}};
  httplib::Client client("127.0.0.1", shell.port());
  client.set_read_timeout(20, 0);
  auto invoke = [&](const char* name) {
    httplib::Headers with = headers;
    if (std::string_view(name) == "big") with.emplace("Accept-Encoding", "br");
    auto r = client.Post((std::string("/api/invoke/") + name).c_str(), with, "{}", "application/json");
    EXPECT_TRUE(r) << name;
    return r ? *r : httplib::Response();
  };

  platform::refuse_thread_start(1, "shell-requests");
  const auto unserved = invoke("apart");
  EXPECT_EQ(platform::thread_start_refusal_left(), 0U);
  platform::refuse_thread_start(0);
  EXPECT_EQ(unserved.status, 503);
  EXPECT_EQ(unserved.body, cause);
  EXPECT_EQ(invoke("apart").status, 200);

  platform::refuse_thread_start(1, "shell-commands");
  const auto no_turn = invoke("turn");
  EXPECT_EQ(platform::thread_start_refusal_left(), 0U);
  platform::refuse_thread_start(0);
  EXPECT_EQ(no_turn.status, 422);
  EXPECT_EQ(no_turn.body, R"({"error":")" + cause + R"("})");
  EXPECT_EQ(turns.load(), 0);  // the command never ran
  EXPECT_EQ(invoke("turn").status, 200);
  EXPECT_EQ(turns.load(), 1);

  // The reply the compression's thread could not take is left to the server library, as a
  // small one is: it arrives whole all the same.
  platform::refuse_thread_start(1, "shell-compress");
  const auto left_to_library = invoke("big");
  EXPECT_EQ(platform::thread_start_refusal_left(), 0U);  // refused, not left unreached
  platform::refuse_thread_start(0);
  EXPECT_EQ(left_to_library.status, 200);
  EXPECT_TRUE(left_to_library.body == big);
  const auto packed = invoke("big");
  EXPECT_EQ(packed.status, 200);
  EXPECT_TRUE(packed.body == big);
  shell.stop();
}

// Reads a whole event stream (until the server closes it) on a thread of its own.
struct StreamReader {
  std::string text;
  std::thread thread;
  StreamReader(std::uint16_t port, std::string path, httplib::Headers headers) {
    thread = std::thread([this, port, path = std::move(path), headers = std::move(headers)] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      c.Get(path.c_str(), headers, [this](const char* data, std::size_t n) {
        text.append(data, n);
        return true;
      });
    });
  }
  ~StreamReader() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(ServerTest, ChannelTextsArriveInOrderAndTheStreamEnds) {
  auto sender = shell_->channels()->open_sender("c-1");
  ASSERT_TRUE(sender.send(R"({"n":1})"));  // before the stream attaches: kept for it
  {
    StreamReader reader(shell_->port(), "/api/events/c-1", page_headers());
    ASSERT_TRUE(desktop_test::wait_attached(*shell_->channels(), "c-1"));
    EXPECT_EQ(get("/api/events/c-1", page_headers()).status, 409);  // one stream per channel
    ASSERT_TRUE(sender.send(R"({"n":2})"));
    ASSERT_TRUE(sender.send(R"({"n":3})"));
    sender.reset();
    reader.thread.join();
    EXPECT_EQ(reader.text, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: {\"n\":3}\n\nevent: end\ndata: null\n\n");
  }
  // The stream forgets its channel right after its last write.
  ASSERT_TRUE(desktop_test::wait_detached(*shell_->channels(), "c-1"));
  EXPECT_EQ(shell_->channels()->size(), 0u);
}

// A server with `threads` kept ready and room for `max_streams` streams, whose every command
// answers `reply`; none when it did not start.
std::unique_ptr<desktop::ShellServer> start_answering(std::size_t threads, std::size_t max_streams, std::string reply) {
  desktop::ShellOptions options;
  options.assets = &desktop::embedded_asset_table();
  options.threads = threads;
  options.max_streams = max_streams;
  auto started = desktop::ShellServer::start(std::move(options));
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  (*started)->open_commands([reply = std::move(reply)](const desktop::CommandCall&) -> desktop::CommandAnswer {
    return std::expected<std::string, std::string>(reply);
  });
  return std::move(*started);
}

TEST(ServerStreams, StreamsAreBoundedAndNeverTakeTheCommandsThreads) {
  // One thread kept ready and room for three streams: the streams hold theirs while commands are
  // answered on threads made for them.
  const auto server = start_answering(1, 3, "{}");
  ASSERT_NE(server, nullptr);
  auto& shell = *server;
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  const httplib::Headers headers{{"X-Brivane-Token", shell.token().text()}, {"Origin", "http://" + host}};
  std::vector<desktop::ChannelSender> senders;
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < 3; ++i) {
    const std::string id = "s-" + std::to_string(i);
    senders.push_back(shell.channels()->open_sender(id));
    readers.push_back(std::make_unique<StreamReader>(shell.port(), "/api/events/" + id, headers));
    ASSERT_TRUE(wait_attached(*shell.channels(), id)) << id;
  }
  httplib::Client client("127.0.0.1", shell.port());
  client.set_read_timeout(10, 0);
  auto refused = client.Get("/api/events/s-3", headers);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "too many event streams");
  for (int i = 0; i < 3; ++i) {
    auto answer = client.Post("/api/invoke/health", headers, "{}", "application/json");
    ASSERT_TRUE(answer) << "no answer to a command while the streams hold their threads";
    EXPECT_EQ(answer->status, 200);
  }
  // A stream that ends gives its place to a new one.
  senders[0].reset();
  readers[0]->thread.join();
  EXPECT_EQ(readers[0]->text, "event: end\ndata: null\n\n");
  auto sender = shell.channels()->open_sender("s-4");
  StreamReader again(shell.port(), "/api/events/s-4", headers);
  EXPECT_TRUE(wait_attached(*shell.channels(), "s-4")) << "the freed place was not given to a new stream";
  sender.reset();
  for (auto& s : senders) s.reset();
  again.thread.join();
  for (auto& r : readers) {
    if (r->thread.joinable()) r->thread.join();
  }
  shell.stop();
}

// Threads woken for earlier connections still counted as free, so of many streams opened at
// once some were queued behind streams that held every thread, and a command after them waited
// until streams ended; and the server listened with a backlog of 5, so connections beyond it
// were dropped and retried by the client a second or more later (8 s, for 60 streams).
TEST(ServerStreams, ACommandIsAnsweredWhileManyStreamsOpenedAtOnceAreOpen) {
  const auto server = start_answering(16, 128, R"({"ok":true})");
  ASSERT_NE(server, nullptr);
  auto& shell = *server;
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  const std::string head_lines = "Host: " + host + "\r\nX-Brivane-Token: " + shell.token().text() +
                                 "\r\nConnection: close\r\n";
  auto stream_request = [&](const std::string& id) { return "GET /api/events/" + id + " HTTP/1.1\r\n" + head_lines + "\r\n"; };

  // The kept threads, made one stream at a time and then idle, as a page leaves them.
  {
    std::vector<desktop::ChannelSender> senders;
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 16; ++i) {
      const std::string id = "k-" + std::to_string(i);
      senders.push_back(shell.channels()->open_sender(id));
      streams.push_back(std::make_unique<RawConnection>(shell.port()));
      ASSERT_TRUE(streams.back()->connected());
      ASSERT_TRUE(streams.back()->send(stream_request(id)));
      ASSERT_TRUE(wait_attached(*shell.channels(), id)) << id;
    }
    senders.clear();
    for (auto& s : streams) EXPECT_NE(s->read_until_closed().find("event: end"), std::string::npos);
  }

  // Sixty streams on sixty sockets opened at once, then a command.
  constexpr int kStreams = 60;
  std::vector<desktop::ChannelSender> senders;
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < kStreams; ++i) senders.push_back(shell.channels()->open_sender("s-" + std::to_string(i)));
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawConnection>(shell.port()));
    ASSERT_TRUE(streams.back()->connected());
    ASSERT_TRUE(streams.back()->send(stream_request("s-" + std::to_string(i))));
  }
  RawConnection command(shell.port());
  ASSERT_TRUE(command.connected());
  ASSERT_TRUE(command.send("POST /api/invoke/health HTTP/1.1\r\n" + head_lines +
                           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
  // The streams cannot end while their senders live, so an answer here came while they were open.
  command.give_up_after(std::chrono::seconds(60));
  const std::string answer = command.read_until_closed();
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "no answer while the streams were open: " << answer.substr(0, 80);
  EXPECT_NE(answer.find(R"({"ok":true})"), std::string::npos);
  // Every stream has its thread: each attaches to its channel while all the others stay open.
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(wait_attached(*shell.channels(), "s-" + std::to_string(i))) << i;
  }
  senders.clear();
  for (auto& s : streams) {
    const std::string text = s->read_until_closed();
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200")) << text.substr(0, 80);
    EXPECT_NE(text.find("event: end"), std::string::npos);
  }
  shell.stop();
}

}  // namespace
}  // namespace desktop_test

namespace desktop_test {
namespace {

// The plain bytes of a Brotli stream, or nothing when it does not decode.
std::optional<std::string> brotli_decoded(const std::string& bytes) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t in_left = bytes.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    std::size_t out_left = sizeof buffer;
    std::uint8_t* next = buffer;
    r = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string brotli_at(int quality, const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string header(const HttpAnswer& a, const std::string& name) {
  const auto it = a.headers.find(name);
  return it == a.headers.end() ? std::string() : it->second;
}

TEST_F(ServerTest, ALargeReplyIsCompressedAtTheFastLevelAndDecodesToTheReply) {
  // A remnant whose metadata makes the remnant list a reply of a few hundred kilobytes.
  std::string note;
  for (int i = 0; note.size() < 300'000; ++i) note += "offcut " + std::to_string(i * 7919 % 100'003) + " ";
  ok("save_remnant", R"({"remnant":{"id":"r1","material_id":"m","width":5,"height":5,"quantity":1,"metadata":{"note":")" +
                         note + R"("}}})");
  client_->set_decompress(false);
  auto headers = page_headers();
  headers.emplace("Accept-Encoding", "identity");
  const auto plain = post("/api/invoke/list_remnants", "{}", headers);
  ASSERT_EQ(plain.status, 200);
  ASSERT_GT(plain.body.size(), desktop::kFastCompressionFloor);
  EXPECT_EQ(header(plain, "Content-Encoding"), "");

  // Coding names and the weight's name compare without case.
  for (const char* accepted : {"gzip, deflate, br", "br", "br;q=1.0, gzip;q=0.8", "BR", "gzip, Br;Q=1"}) {
    SCOPED_TRACE(accepted);
    headers = page_headers();
    headers.emplace("Accept-Encoding", accepted);
    const auto packed = post("/api/invoke/list_remnants", "{}", headers);
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(header(packed, "Content-Encoding"), "br");
    EXPECT_EQ(header(packed, "Content-Type"), "application/json");
    // The fast level's own bytes: the library's slowest level makes other (smaller) bytes.
    EXPECT_EQ(packed.body, brotli_at(desktop::kFastBrotliQuality, plain.body));
    EXPECT_NE(packed.body, brotli_at(BROTLI_MAX_QUALITY, plain.body));
    EXPECT_EQ(brotli_decoded(packed.body), plain.body);
  }

  // A client that refuses Brotli does not get it from this path.
  EXPECT_EQ(desktop::fast_reply_encoding("br;q=0, gzip", plain.body), std::nullopt);
  EXPECT_EQ(desktop::fast_reply_encoding("BR;Q=0.0, gzip", plain.body), std::nullopt);
  EXPECT_EQ(desktop::fast_reply_encoding("gzip", plain.body), std::nullopt);
  EXPECT_EQ(desktop::fast_reply_encoding("br", "[]"), std::nullopt);
  EXPECT_NE(desktop::fast_reply_encoding("gzip, br;q=0.5", plain.body), std::nullopt);
}

TEST_F(ServerTest, APageThatAsksGetsARefusalAsAMarkedSuccessfulReply) {
  auto headers = page_headers();
  headers.emplace("X-Brivane-Refusal", "body");
  const auto probe = post("/api/invoke/project_metadata", R"({"family":"rectangles","id":"unsaved-draft"})", headers);
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(header(probe, "X-Brivane-Refused"), "1");
  EXPECT_EQ(probe.body, R"({"error":"project not found: unsaved-draft"})");
  const auto unknown = post("/api/invoke/Health", "{}", headers);
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(header(unknown, "X-Brivane-Refused"), "1");
  EXPECT_EQ(unknown.body, R"({"error":"Command Health not found"})");
  // A reply that is no refusal is not marked; a caller that does not ask keeps the status.
  const auto health = post("/api/invoke/health", "{}", headers);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(header(health, "X-Brivane-Refused"), "");
  EXPECT_EQ(failure("project_metadata", R"({"family":"rectangles","id":"unsaved-draft"})"), "project not found: unsaved-draft");
}

TEST_F(ServerTest, AFolderAddressServesItsIndexPage) {
  const auto folder = get("/manual/en/", page_headers());
  ASSERT_EQ(folder.status, 200);
  EXPECT_EQ(folder.body, read_text(test_data("page/manual/en/index.html")));
  EXPECT_EQ(header(folder, "Content-Type").rfind("text/html", 0), 0u);
  EXPECT_NE(header(folder, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(get("/manual/en/index.html", page_headers()).body, folder.body);
  // A folder without an index page is not served; neither is the folder without its slash.
  EXPECT_EQ(get("/assets/", page_headers()).status, 404);
  EXPECT_EQ(get("/manual/", page_headers()).status, 404);
}

}  // namespace
}  // namespace desktop_test
