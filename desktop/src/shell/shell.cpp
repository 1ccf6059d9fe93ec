// The loopback HTTP server of the desktop shell.
#include "desktop/shell.hpp"

#include <brotli/encode.h>
#include <httplib.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop/connection_threads.hpp"
#include "platform/json_writer.hpp"

namespace desktop {

std::string command_body_limit_text(std::size_t limit) {
  return "command arguments exceed the limit of " + std::to_string(limit) + " bytes";
}

std::string command_error_body(std::string_view text) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  w.key("error");
  w.string(text);
  w.end_object();
  return out;
}

namespace {

// True when the Accept-Encoding list names `coding` with a weight above zero.
bool accepts_coding(std::string_view header, std::string_view coding) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != coding) continue;
    while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
    // "q=0", "q=0.0", "q=0.000": refused.
    if (params.starts_with("q=0") && params.find_first_not_of("0.", 2) == std::string_view::npos) return false;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> fast_reply_encoding(std::string_view accept_encoding, std::string_view body) {
  if (body.size() < kFastCompressionFloor || !accepts_coding(accept_encoding, "br")) return std::nullopt;
  std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      BrotliEncoderCompress(kFastBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                            reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

namespace {

constexpr std::string_view kInvokePrefix = "/api/invoke/";
constexpr std::string_view kEventsPrefix = "/api/events/";
// How long an event stream waits before it writes a comment, which also finds a closed page.
constexpr auto kStreamPulse = std::chrono::seconds(2);

void common_headers(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

void refuse(httplib::Response& res, int status) {
  res.status = status;
  common_headers(res);
  res.set_content(status == 403 ? "forbidden" : "not found", "text/plain; charset=utf-8");
}

// The value of cookie `name` in a Cookie header, or empty.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
  }
  return {};
}

bool is_entry_path(std::string_view path) { return path == "/" || path == "/index.html"; }

// How many `key` parameters the query of `target` names. The library's own list keeps one of
// several equal parameters ("token=T&token=T" reads as one token) and reads "token=T;token=T" as
// one token "T", so each part between separators ('&' and ';') is read here on its own, with the
// library's reading of names.
std::size_t query_parameter_count(std::string_view target, const std::string& key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return 0;
  std::string_view query = target.substr(question + 1);
  std::size_t count = 0;
  for (;;) {
    const auto separator = query.find_first_of("&;");
    httplib::Params one;
    httplib::detail::parse_query_text(std::string(query.substr(0, separator)), one);
    count += one.count(key);
    if (separator == std::string_view::npos) return count;
    query.remove_prefix(separator + 1);
  }
}

// The mark the connection layer puts on a request whose head names Host or Origin more than
// once, or Origin without a value. It replaces any header of that name the request brought.
constexpr const char* kHeadRefusedMark = "BRIVANE_HEAD_REFUSED";

// Whether a request head as it arrived (request line, header lines, blank line) names Host or
// Origin more than once, or Origin with an empty value. The library drops a header line without
// a value before any handler sees it, so an empty Origin would pass as no Origin at all.
bool head_refused(std::string_view head) {
  auto same_name = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
  };
  int hosts = 0;
  int origins = 0;
  bool empty_origin = false;
  bool first = true;  // the request line
  while (!head.empty()) {
    const auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      continue;
    }
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    if (same_name(name, "Host")) ++hosts;
    if (same_name(name, "Origin")) {
      ++origins;
      empty_origin = empty_origin || value.empty();
    }
  }
  return hosts > 1 || origins > 1 || empty_origin;
}

}  // namespace

// A connection's socket as the server reads and writes it, keeping the head of the request being
// read as it arrived, for head_refused.
class HeadKeepingStream final : public httplib::Stream {
 public:
  HeadKeepingStream(int sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override { return buffered() || ready(POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return ready(POLLOUT, write_timeout_ms_); }
  ssize_t read(char* ptr, std::size_t size) override {
    if (!buffered()) {
      if (!ready(POLLIN, read_timeout_ms_)) return -1;
      ssize_t n = 0;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(size, end_ - begin_);
    keep(buffer_ + begin_, take);
    std::memcpy(ptr, buffer_ + begin_, take);
    begin_ += take;
    return static_cast<ssize_t>(take);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n = 0;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

  // Waits up to `timeout_ms` for the next request to begin, in short steps so that a server that
  // stops (`running` false) is seen at once; then keeps that request's head from its first byte.
  template <class Running>
  bool next_request(int timeout_ms, const Running& running) {
    for (int waited = 0; !buffered(); waited += kStepMs) {
      if (!running() || waited >= timeout_ms) return false;
      pollfd p{sock_, POLLIN, 0};
      const int r = ::poll(&p, 1, kStepMs);
      if (r < 0 && errno != EINTR) return false;
      if (r > 0) break;
    }
    head_.clear();
    keeping_ = true;
    after_head_ = 0;
    return running();
  }
  [[nodiscard]] const std::string& head() const { return head_; }
  // The bytes of the request being read that came after its head: its body as far as read.
  // What was read beyond the request stays buffered for the next one (pipelined requests).
  [[nodiscard]] std::uint64_t after_head() const { return after_head_; }

 private:
  static constexpr int kStepMs = 50;

  [[nodiscard]] bool buffered() const { return begin_ < end_; }
  bool ready(short events, int timeout_ms) const {
    pollfd p{sock_, events, 0};
    int r = 0;
    do {
      r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  // The head ends at its blank line; the body after it is not kept, only counted.
  void keep(const char* bytes, std::size_t n) {
    if (!keeping_) {
      after_head_ += n;
      return;
    }
    const std::size_t from = head_.size() < 3 ? 0 : head_.size() - 3;
    head_.append(bytes, n);
    const auto crlf = head_.find("\r\n\r\n", from);
    const auto lf = head_.find("\n\n", from);
    const auto end = std::min(crlf == std::string::npos ? std::string::npos : crlf + 4,
                              lf == std::string::npos ? std::string::npos : lf + 2);
    if (end != std::string::npos) {
      after_head_ += head_.size() - end;
      head_.resize(end);
      keeping_ = false;
    }
  }
  template <class Name>
  void address(Name name, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (name(sock_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host;
    port = std::atoi(service);
  }

  int sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string head_;
  bool keeping_ = false;
  std::uint64_t after_head_ = 0;
};

// The server library with its connections read through a HeadKeepingStream, so every request
// carries the mark of head_refused; the rest of a request's handling is the library's. A request
// that `refused` names is answered with "Connection: close" and ends its connection: its body is
// never read, so nothing after its head can be taken for a request.
class HeadCheckingServer final : public httplib::Server {
 public:
  void refuse_when(std::function<bool(const httplib::Request&)> refused) { refused_ = std::move(refused); }
  // The library listens with a backlog of 5: of many connections opened at once (a page's event
  // streams and a command) the rest were dropped and retried by the client a second or more
  // later. Listening again on the bound socket sets the system's largest backlog.
  bool widen_backlog() { return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, SOMAXCONN) == 0; }

 private:
  // How a request's head frames its body.
  struct BodyFraming {
    bool chunked = false;
    std::size_t lengths = 0;  // Content-Length headers
    std::string length;       // the first one's value
  };

  static BodyFraming body_framing(const httplib::Request& req) {
    return {.chunked = req.has_header("Transfer-Encoding"),
            .lengths = req.get_header_value_count("Content-Length"),
            .length = req.get_header_value("Content-Length")};
  }

  // Whether a request framed as `f` left part of its body unread after `after_head` bytes: the
  // next request of its connection would begin inside that body (the server library reads no
  // body of a GET). A framing not read here counts as left, so the connection ends rather than
  // guess where the next request starts.
  static bool body_left(const BodyFraming& f, std::uint64_t after_head) {
    if (f.chunked) return after_head == 0;
    if (f.lengths == 0) return after_head != 0;
    std::uint64_t length = 0;
    const char* end = f.length.data() + f.length.size();
    const auto read = std::from_chars(f.length.data(), end, length);
    return f.lengths != 1 || read.ec != std::errc{} || read.ptr != end || after_head != length;
  }

  std::function<bool(const httplib::Request&)> refused_;

  bool process_and_close_socket(socket_t sock) override {
    auto millis = [](time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); };
    HeadKeepingStream stream(sock, millis(read_timeout_sec_, read_timeout_usec_),
                             millis(write_timeout_sec_, write_timeout_usec_));
    const auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!stream.next_request(static_cast<int>(keep_alive_timeout_sec_ * 1000), running)) break;
      bool closed = false;
      bool refused = false;
      std::optional<BodyFraming> framing;
      ok = process_request(stream, left == 1, closed, [&](httplib::Request& req) {
        req.headers.erase(kHeadRefusedMark);
        if (head_refused(stream.head())) req.set_header(kHeadRefusedMark, "1");
        refused = !refused_ || refused_(req);
        if (refused) {
          req.headers.erase("Connection");
          req.set_header("Connection", "close");
        }
        framing = body_framing(req);
      });
      if (!ok || closed || refused || !framing || body_left(*framing, stream.after_head())) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

namespace {

// The server library's queue of accepted connections, served by ConnectionThreads. An event
// stream holds its connection's thread while it runs, and streams are bounded below the limit,
// so commands always find a thread however many streams are open.
class ConnectionQueue final : public httplib::TaskQueue {
 public:
  ConnectionQueue(std::size_t keep, std::size_t limit) : threads_(keep, limit) {}

  void enqueue(std::function<void()> fn) override { threads_.enqueue(std::move(fn)); }
  void shutdown() override { threads_.shutdown(); }

 private:
  ConnectionThreads threads_;
};

}  // namespace

struct ShellServer::Impl {
  ShellOptions options;
  SessionToken token = SessionToken::from_text({});
  std::uint16_t port = 0;
  std::string host_ip, host_name, origin_ip, origin_name;
  std::shared_ptr<ChannelHub> hub = std::make_shared<ChannelHub>();
  HeadCheckingServer server;
  std::thread listener;
  std::atomic<bool> stopped{false};

  std::atomic<std::size_t> streams{0};  // event streams open now
  std::mutex command_mutex;  // one command at a time
  std::mutex ready_mutex;
  std::condition_variable ready_cv;
  CommandPreparer handler;
  std::function<bool(std::string_view)> runs_apart;

  // Exactly one Host, naming this server; at most one Origin, never empty, this server's.
  bool head_allowed(const httplib::Request& req) const { return !req.has_header(kHeadRefusedMark); }
  bool host_allowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    const auto host = req.get_header_value("Host");
    return host == host_ip || host == host_name;
  }
  bool origin_allowed(const httplib::Request& req) const {
    const std::size_t origins = req.get_header_value_count("Origin");
    if (origins == 0) return true;
    if (origins != 1) return false;
    const auto origin = req.get_header_value("Origin");
    return origin == origin_ip || origin == origin_name;
  }
  // The token of the request: the entry's query, else the cookie or the header.
  bool token_allowed(const httplib::Request& req) const {
    if (req.method == "GET" && is_entry_path(req.path) && req.has_param("token")) {
      return query_parameter_count(req.target, "token") == 1 && token.matches(req.get_param_value("token"));
    }
    if (req.has_header(std::string(kTokenHeader).c_str())) {
      return token.matches(req.get_header_value(std::string(kTokenHeader).c_str()));
    }
    const auto cookies = req.get_header_value("Cookie");
    return token.matches(cookie_value(cookies, kTokenCookie));
  }
  // Refused with 403 and nothing done.
  bool refused(const httplib::Request& req) const {
    return !head_allowed(req) || !host_allowed(req) || !origin_allowed(req) || !token_allowed(req);
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res, bool set_cookie) {
    // A folder's address serves its index page ("/manual/en/").
    const std::string path = is_entry_path(req.path) ? "/index.html"
                             : req.path.ends_with('/') ? req.path + "index.html"
                                                       : req.path;
    const EmbeddedAsset* asset = options.assets ? find_asset(*options.assets, path) : nullptr;
    if (asset == nullptr) return refuse(res, 404);
    auto body = decode_asset(*asset);
    if (!body) {
      res.status = 500;
      common_headers(res);
      res.set_content(body.error(), "text/plain; charset=utf-8");
      return;
    }
    common_headers(res);
    if (is_html_path(path)) res.set_header("Content-Security-Policy", content_security_policy(*options.assets));
    if (set_cookie) {
      res.set_header("Set-Cookie",
                     std::string(kTokenCookie) + "=" + token.text() + "; HttpOnly; SameSite=Strict; Path=/");
    }
    res.status = 200;
    res.set_content(std::move(*body), std::string(asset_content_type(path)));
  }

  void serve_command(const httplib::Request& req, httplib::Response& res) {
    const std::string_view name = std::string_view(req.path).substr(kInvokePrefix.size());
    const auto type = req.get_header_value("Content-Type");
    const bool json = type.rfind("application/json", 0) == 0;
    CommandPreparer h;
    bool apart = false;
    {
      std::unique_lock lock(ready_mutex);
      ready_cv.wait(lock, [&] { return handler != nullptr || stopped.load(); });
      h = handler;
      apart = runs_apart && runs_apart(name);
    }
    common_headers(res);
    if (!h) return refuse(res, 404);
    // The body was read on this request's thread; its arguments are read here too, before the
    // command's turn, so only the handler itself waits for the others.
    const PreparedCommand work = h(CommandCall{name, req.body, json});
    CommandAnswer answer;
    if (!work) {
      answer = std::nullopt;
    } else if (apart) {
      answer = work();
    } else {
      std::lock_guard lock(command_mutex);
      answer = work();
    }
    const bool refusal_in_body = req.get_header_value(std::string(kRefusalHeader).c_str()) == kRefusalInBody;
    auto refuse_command = [&](const std::string& text) {
      if (refusal_in_body) {
        res.status = 200;
        res.set_header(std::string(kRefusedHeader).c_str(), "1");
      } else {
        res.status = 422;
      }
      res.set_content(command_error_body(text), "application/json");
    };
    if (!answer) return refuse_command("Command " + std::string(name) + " not found");
    if (!*answer) return refuse_command(answer->error());
    res.status = 200;
    send_reply(req, res, std::move(**answer), "application/json");
  }

  // A large reply is compressed here and sent with its length, which the server library passes
  // on untouched; a small one is left to the library.
  static void send_reply(const httplib::Request& req, httplib::Response& res, std::string body, const char* type) {
    auto compressed = fast_reply_encoding(req.get_header_value("Accept-Encoding"), body);
    if (!compressed) {
      res.set_content(std::move(body), type);
      return;
    }
    auto bytes = std::make_shared<const std::string>(std::move(*compressed));
    res.set_header("Content-Encoding", "br");
    res.set_header("Vary", "Accept-Encoding");
    res.set_content_provider(bytes->size(), type,
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes->data() + offset, length);
                             });
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    const std::string_view id = std::string_view(req.path).substr(kEventsPrefix.size());
    if (!is_channel_id(id)) return refuse(res, 404);
    if (streams.fetch_add(1) >= options.max_streams) {
      streams.fetch_sub(1);
      res.status = 503;
      common_headers(res);
      res.set_content("too many event streams", "text/plain; charset=utf-8");
      return;
    }
    auto channel = hub->attach(id);
    if (!channel) {
      streams.fetch_sub(1);
      res.status = 409;
      common_headers(res);
      res.set_content("channel unavailable", "text/plain; charset=utf-8");
      return;
    }
    common_headers(res);
    res.set_header("X-Accel-Buffering", "no");
    auto hub_ref = hub;
    res.set_chunked_content_provider(
        "text/event-stream",
        [channel](std::size_t, httplib::DataSink& sink) {
          std::string text;
          switch (channel->next(text, kStreamPulse)) {
            case EventChannel::Step::message: {
              std::string frame;
              frame.reserve(text.size() + 8);
              // One data line per line of the text (event texts are compact JSON: one line).
              std::size_t start = 0;
              for (;;) {
                const auto nl = text.find('\n', start);
                frame += "data: ";
                frame.append(text, start, nl == std::string::npos ? std::string::npos : nl - start);
                frame += '\n';
                if (nl == std::string::npos) break;
                start = nl + 1;
              }
              frame += '\n';
              if (!sink.write(frame.data(), frame.size())) {
                channel->stream_lost();
                return false;
              }
              return true;
            }
            case EventChannel::Step::idle: {
              static constexpr std::string_view kPulse = ":\n\n";
              if (!sink.write(kPulse.data(), kPulse.size())) {
                channel->stream_lost();
                return false;
              }
              return true;
            }
            case EventChannel::Step::ended: {
              static constexpr std::string_view kEnd = "event: end\ndata: null\n\n";
              sink.write(kEnd.data(), kEnd.size());
              sink.done();
              return true;
            }
          }
          return false;
        },
        [this, channel, hub_ref](bool) {
          hub_ref->release(channel);
          streams.fetch_sub(1);
        });
  }
};

ShellServer::ShellServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShellServer::~ShellServer() {
  stop();
  wait();
}

std::expected<std::unique_ptr<ShellServer>, std::string> ShellServer::start(ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->token = options.token ? *options.token : SessionToken::generate();
  impl->options = std::move(options);
  Impl* self = impl.get();
  auto& server = impl->server;
  const std::size_t threads = self->options.threads;
  const std::size_t limit = self->options.max_streams + self->options.threads;
  server.new_task_queue = [threads, limit] { return new ConnectionQueue(threads, limit); };
  server.set_payload_max_length(self->options.max_body_bytes);
  server.set_keep_alive_timeout(5);
  // No SO_REUSEPORT: another process must not be able to listen on the same port beside us.
  // No delayed small writes: a reply's header and body go out at once instead of waiting for
  // the page's delayed acknowledgement (tens of milliseconds per command otherwise).
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server.set_tcp_nodelay(true);

  // The connection layer closes the connection of a refused request, which the handler refuses.
  server.refuse_when([self](const httplib::Request& req) { return self->refused(req); });
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    if (self->refused(req)) {
      refuse(res, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post(R"(/api/invoke/.*)", [self](const httplib::Request& req, httplib::Response& res) {
    self->serve_command(req, res);
  });
  server.Get(R"(/api/events/.*)", [self](const httplib::Request& req, httplib::Response& res) {
    self->serve_events(req, res);
  });
  server.Get(R"(/.*)", [self](const httplib::Request& req, httplib::Response& res) {
    if (std::string_view(req.path).starts_with("/api/")) return refuse(res, 404);
    self->serve_asset(req, res, is_entry_path(req.path) && req.has_param("token"));
  });
  server.set_error_handler([limit = self->options.max_body_bytes](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413) {
      common_headers(res);
      res.set_content(command_error_body(command_body_limit_text(limit)), "application/json");
    }
  });

  int port = 0;
  if (self->options.port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  } else {
    if (!server.bind_to_port("127.0.0.1", self->options.port)) {
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(self->options.port));
    }
    port = self->options.port;
  }
  self->port = static_cast<std::uint16_t>(port);
  const std::string p = std::to_string(port);
  self->host_ip = "127.0.0.1:" + p;
  self->host_name = "localhost:" + p;
  self->origin_ip = "http://127.0.0.1:" + p;
  self->origin_name = "http://localhost:" + p;
  if (!server.widen_backlog()) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  self->listener = std::thread([self] { self->server.listen_after_bind(); });
  // A stop before the loop runs would be missed by the server: return only once it serves.
  for (int i = 0; i < 5000 && !self->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<ShellServer>(new ShellServer(std::move(impl)));
}

std::uint16_t ShellServer::port() const { return impl_->port; }
const SessionToken& ShellServer::token() const { return impl_->token; }
std::string ShellServer::entry_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token.text();
}
const std::shared_ptr<ChannelHub>& ShellServer::channels() const { return impl_->hub; }

void ShellServer::open_commands(CommandHandler handler, std::function<bool(std::string_view)> runs_apart) {
  open_prepared_commands(
      [handler = std::move(handler)](const CommandCall& call) -> PreparedCommand {
        return [handler, call] { return handler(call); };
      },
      std::move(runs_apart));
}

void ShellServer::open_prepared_commands(CommandPreparer prepare, std::function<bool(std::string_view)> runs_apart) {
  {
    std::lock_guard lock(impl_->ready_mutex);
    impl_->handler = std::move(prepare);
    impl_->runs_apart = std::move(runs_apart);
  }
  impl_->ready_cv.notify_all();
}

void ShellServer::stop() {
  {
    std::lock_guard lock(impl_->ready_mutex);
    if (impl_->stopped.exchange(true)) return;
  }
  impl_->ready_cv.notify_all();
  impl_->server.stop();
}

void ShellServer::wait() {
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace desktop
